// Writing and finding the table of members at the end of a multi-member gzip file.
#include <varnel/core/system/GzipMembers.h>

#include <varnel/core/concept/LogStream.h>

#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace Varnel::Internal
{
  namespace
  {
    // Builds the framing around a gzip file's pieces (header, trailer, table members) and turns
    // such a table back into piece offsets. Writing goes front to back, while reading starts at
    // the file's end: readPart steps back one table member at a time until it meets the one that
    // begins with piece 0. GzipMembers::read then walks those parts in file order, summing sizes
    // into offsets, and compares the result with the data itself. A missing table gives nothing
    // silently; one that is recognised but does not hold up gives nothing with a warning.
    constexpr char kMagic[4] = {'V', 'X', 'I', 'X'};
    constexpr unsigned char kVersion = 1;
    // An empty deflate block, CRC 0, length 0: how every table member ends.
    constexpr unsigned char kEmpty[10] = {0x03, 0x00, 0, 0, 0, 0, 0, 0, 0, 0};
    constexpr std::size_t kTableHead = 10 + 2 + 4; // gzip header, XLEN, subfield id and length
    constexpr std::size_t kTail = 8 + 2 + sizeof kEmpty; // own length, magic, header CRC, the empty end
    // Version, first piece and count make 9 bytes, the CRC 4, the length and magic 8. A table
    // member with n entries is therefore 49 + 12n bytes long: 61 for a single piece.
    constexpr std::size_t kFixed = 9 + 4 + 8;            // the subfield without its entries
    constexpr std::size_t kEntry = 12;
    // How an empty stored block, which ends every piece, looks in the file.
    constexpr unsigned char kPieceEnd[4] = {0x00, 0x00, 0xff, 0xff};

    // Least significant byte first, as gzip stores its own numbers: 131072 (0x00020000) becomes 00
    // 00 02 00.
    void put32(std::string& s, std::uint32_t v)
    {
      for (int i = 0; i < 4; ++i) s.push_back(char((v >> (8 * i)) & 0xff));
    }
    void put16(std::string& s, std::uint32_t v)
    {
      s.push_back(char(v & 0xff));
      s.push_back(char((v >> 8) & 0xff));
    }
    std::uint32_t get32(const unsigned char* p)
    {
      // Each byte is widened before its shift; as a plain int, a top byte of 0x80 or more would be
      // shifted into the sign bit.
      return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
    }
    std::uint32_t get16(const unsigned char* p) { return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8; }

    // Reads exactly `n` bytes or fails; reaching the end of the file early is a failure too. pread
    // leaves the descriptor's own position alone.
    bool readAt(int fd, std::uint64_t at, unsigned char* to, std::size_t n)
    {
      while (n > 0)
      {
        const ssize_t got = ::pread(fd, to, n, off_t(at));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        to += got;
        n -= std::size_t(got);
        at += std::uint64_t(got);
      }
      return true;
    }

    /// One table member's entries, read backwards from `end`.
    struct Part
    {
      // Counted over the whole file; 0 marks the table member at which the backward search ends.
      std::uint32_t first = 0;
      std::vector<std::uint32_t> compressed, uncompressed, crc;
      std::uint64_t start = 0; // where this table member begins
    };

    enum class Found
    {
      // No table member ends here, or its tail could not be read.
      none,
      part,
      // The magic and the empty end are there, but something else in the member is wrong.
      damaged
    };

    Found readPart(int fd, std::uint64_t end, Part& part)
    {
      unsigned char tail[kTail];
      if (end < kTableHead + kFixed + sizeof kEmpty || !readAt(fd, end - kTail, tail, kTail)) return Found::none;
      if (std::memcmp(tail + 4, kMagic, 4) != 0 || std::memcmp(tail + 10, kEmpty, sizeof kEmpty) != 0) return Found::none;
      const std::uint32_t length = get32(tail);
      // Bounds the allocation below by the file's size and keeps `end - length` from wrapping
      // around.
      if (length < kTableHead + kFixed + sizeof kEmpty || length > end) return Found::damaged;
      std::vector<unsigned char> m(length);
      if (!readAt(fd, end - length, m.data(), length)) return Found::damaged;
      const std::uint32_t xlen = get16(m.data() + 10), sublen = get16(m.data() + 14);
      const unsigned char* p = m.data() + kTableHead;
      // The order matters: the lengths are compared before the header CRC is fetched, so that 12 +
      // xlen is known to lie inside the buffer.
      if (m[0] != 0x1f || m[1] != 0x8b || m[2] != 8 || m[3] != 6 || m[12] != 'V' || m[13] != 'X' ||
          xlen != sublen + 4 || 12 + xlen + 2 + sizeof kEmpty != length || p[0] != kVersion ||
          get16(m.data() + 12 + xlen) != (crc32(0, m.data(), uInt(12 + xlen)) & 0xffff))
      {
        return Found::damaged;
      }
      const std::uint32_t count = get32(p + 5);
      // Computed in 64 bits, since a made-up count times 12 could wrap in 32 and match. Once it
      // holds, the CRC and every entry lie within the subfield.
      if (sublen != kFixed + std::uint64_t(count) * kEntry ||
          get32(p + sublen - 12) != std::uint32_t(crc32(0, p, uInt(sublen - 12))))
      {
        return Found::damaged;
      }
      part.first = get32(p + 1);
      for (std::uint32_t i = 0; i < count; ++i)
      {
        part.compressed.push_back(get32(p + 9 + kEntry * i));
        part.uncompressed.push_back(get32(p + 13 + kEntry * i));
        part.crc.push_back(get32(p + 17 + kEntry * i));
      }
      part.start = end - length;
      return Found::part;
    }

    std::optional<GzipMembers> damaged(const String& path, const std::string& why)
    {
      Log::warning("The member table at the end of '" + path + "' " + why + "; it is read as a plain gzip file");
      return std::nullopt;
    }
  }

  std::string GzipMembers::header() { return std::string({char(0x1f), char(0x8b), 8, 0, 0, 0, 0, 0, 0, 3}); }

  std::string GzipMembers::trailer(std::uint32_t crc, std::uint64_t size)
  {
    std::string t = {0x03, 0x00};
    put32(t, crc);
    // Gzip keeps the length modulo 2^32, so 5 GiB is stored as 1073741824.
    put32(t, std::uint32_t(size));
    return t;
  }

  std::string GzipMembers::table(const std::vector<std::uint32_t>& compressed, const std::vector<std::uint32_t>& uncompressed,
                                 const std::vector<std::uint32_t>& crc)
  {
    std::string all;
    std::size_t first = 0;
    // Runs once even without pieces, so an empty text still gets a table, with a count of 0.
    do
    {
      // XLEN has 16 bits: 5000 entries need 25 + 60000 = 60025 bytes, below the limit of 65535.
      const std::size_t count = std::min(kTableEntries, compressed.size() - first);
      const std::size_t sublen = kFixed + count * kEntry;
      // FHCRC: every gzip reader checks the header, table included.
      std::string m = {char(0x1f), char(0x8b), 8, 6, 0, 0, 0, 0, 0, char(0xff)};
      put16(m, std::uint32_t(sublen + 4));
      m += "VX";
      put16(m, std::uint32_t(sublen));
      m.push_back(char(kVersion));
      put32(m, std::uint32_t(first));
      put32(m, std::uint32_t(count));
      for (std::size_t i = first; i < first + count; ++i)
      {
        put32(m, compressed[i]);
        put32(m, uncompressed[i]);
        put32(m, crc[i]);
      }
      put32(m, std::uint32_t(crc32(0, reinterpret_cast<const Bytef*>(m.data() + kTableHead), uInt(m.size() - kTableHead))));
      // What is still to come is added in advance: this field and the magic (8), the header CRC
      // (2) and the empty end. The reader steps back by this number.
      put32(m, std::uint32_t(m.size() + 8 + 2 + sizeof kEmpty));
      m.append(kMagic, 4);
      put16(m, std::uint32_t(crc32(0, reinterpret_cast<const Bytef*>(m.data()), uInt(m.size())) & 0xffff));
      m.append(reinterpret_cast<const char*>(kEmpty), sizeof kEmpty);
      all += m;
      first += count;
    } while (first < compressed.size());
    return all;
  }

  std::optional<GzipMembers> GzipMembers::read(int fd, std::uint64_t file_size, const String& path)
  {
    std::vector<Part> parts;
    std::uint64_t end = file_size;
    while (true)
    {
      Part part;
      const Found found = readPart(fd, end, part);
      if (found == Found::none) break;
      if (found == Found::damaged) return damaged(path, "is damaged");
      end = part.start;
      const bool first = part.first == 0;
      parts.push_back(std::move(part));
      if (first) break;
    }
    if (parts.empty()) return std::nullopt;
    // The search ran into something other than a table member before reaching piece 0.
    if (parts.back().first != 0) return damaged(path, "is incomplete");

    GzipMembers members;
    // Entries hold sizes, not positions; offsets are running sums that begin right after the data
    // member's header.
    std::uint64_t in = kHeader, out = 0;
    for (auto part = parts.rbegin(); part != parts.rend(); ++part)
    {
      // Each part must continue where the previous one stopped: 12000 pieces come as parts
      // starting at 0, 5000 and 10000.
      if (part->first != members.in.size()) return damaged(path, "lists its pieces out of order");
      for (std::size_t i = 0; i < part->compressed.size(); ++i)
      {
        // Deflate gives at most 1032 bytes for one: a table claiming more is not believed, nor
        // pieces far beyond what the writer makes (a read holds a whole piece).
        if (part->uncompressed[i] > kMaxPiece || part->uncompressed[i] > 1032 * std::uint64_t(part->compressed[i]) + 64)
        {
          return damaged(path, "claims pieces larger than deflate or the writer makes");
        }
        members.in.push_back(in);
        members.out.push_back(out);
        members.crc.push_back(part->crc[i]);
        // Derives the CRC of the whole text from those of the pieces without inflating anything;
        // it is compared with the data member's trailer below.
        members.whole = std::uint32_t(crc32_combine(members.whole, part->crc[i], z_off_t(part->uncompressed[i])));
        in += part->compressed[i];
        out += part->uncompressed[i];
      }
    }
    // The data member: its plain header, the pieces each ending byte-aligned, the final empty
    // block and the trailer that gives the length. A table that disagrees is not used.
    const std::string head = header();
    unsigned char first[kHeader], last[10];
    // `end` is now where the first table member begins, so the pieces and the 10 closing bytes
    // must reach exactly that far.
    if (in + 10 != end || !readAt(fd, 0, first, kHeader) || std::memcmp(first, head.data(), kHeader) != 0 ||
        !readAt(fd, in, last, 10) || last[0] != 0x03 || last[1] != 0x00 || get32(last + 2) != members.whole ||
        get32(last + 6) != std::uint32_t(out))
    {
      return damaged(path, "does not match the file");
    }
    // The start of piece i is the end of piece i - 1, whose last four bytes must be the stored
    // block's marker; an offset that is off would rarely land just behind one.
    for (std::size_t i = 1; i < members.in.size(); ++i)
    {
      unsigned char piece_end[4];
      if (members.in[i] - members.in[i - 1] < sizeof piece_end || !readAt(fd, members.in[i] - 4, piece_end, 4) ||
          std::memcmp(piece_end, kPieceEnd, 4) != 0)
      {
        return damaged(path, "does not match piece " + std::to_string(i));
      }
    }
    members.end = in;
    members.size = out;
    return members;
  }
}
