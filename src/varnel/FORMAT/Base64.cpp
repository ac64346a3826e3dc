#include <varnel/FORMAT/Base64.h>

#include <libdeflate.h>
#include <zlib.h>

#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__)
#include <immintrin.h>
#endif

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>

namespace Varnel
{
  namespace
  {
    constexpr const char* kSource = "FORMAT/Base64";

    /// Two base64 characters for each 12-bit group: one lookup per half of a 3-byte block.
    struct PairTable
    {
      char pairs[4096][2];
    };

    constexpr PairTable makePairTable()
    {
      PairTable t{};
      for (int i = 0; i < 4096; ++i)
      {
        t.pairs[i][0] = Base64::encoder_[i >> 6];
        t.pairs[i][1] = Base64::encoder_[i & 63];
      }
      return t;
    }
    constexpr PairTable kPairs = makePairTable();

    /// Per-position decode tables: or-ing the four entries of a block gives its three bytes in the
    /// low 24 bits (first byte lowest); bit 24 marks a character outside the alphabet.
    constexpr std::uint32_t kBad = 0x01000000u;
    struct DecodeTables
    {
      std::uint32_t d[4][256];
    };

    constexpr int sextet(unsigned char c)
    {
      for (int i = 0; i < 64; ++i)
      {
        if (static_cast<unsigned char>(Base64::encoder_[i]) == c)
        {
          return i;
        }
      }
      return -1;
    }

    constexpr DecodeTables makeDecodeTables()
    {
      DecodeTables t{};
      for (int c = 0; c < 256; ++c)
      {
        int v = sextet(static_cast<unsigned char>(c));
        if (v < 0)
        {
          for (int k = 0; k < 4; ++k)
          {
            t.d[k][c] = kBad;
          }
          continue;
        }
        std::uint32_t u = std::uint32_t(v);
        t.d[0][c] = u << 2;
        t.d[1][c] = (u >> 4) | ((u & 0x0F) << 12);
        t.d[2][c] = ((u >> 2) << 8) | ((u & 0x03) << 22);
        t.d[3][c] = u << 16;
      }
      return t;
    }
    constexpr DecodeTables kDecode = makeDecodeTables();

    /// One decompressor per thread, kept for the life of the thread: it is a few tens of kB
    /// that every array would otherwise allocate again.
    libdeflate_decompressor* decompressor()
    {
      struct Holder
      {
        libdeflate_decompressor* d = libdeflate_alloc_decompressor();
        ~Holder() { libdeflate_free_decompressor(d); }
      };
      thread_local Holder holder;
      return holder.d;
    }

    /// One compressor per thread likewise (several hundred kB of match-finder state). Level 6 is
    /// zlib's default, the level arrays were always written with.
    libdeflate_compressor* compressor()
    {
      struct Holder
      {
        libdeflate_compressor* c = libdeflate_alloc_compressor(6);
        ~Holder() { libdeflate_free_compressor(c); }
      };
      thread_local Holder holder;
      return holder.c;
    }

    bool isSpace(char c)
    {
      return c == ' ' || c == '\n' || c == '\r' || c == '\t';
    }

    [[noreturn]] void invalid(const std::string& why)
    {
      throw Exception::ConversionError(kSource, __LINE__, "<unknown>", "Invalid base64 text: " + why);
    }

#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__)
#define VARNEL_BASE64_SSSE3 1
    /// Decodes whole blocks of 16 characters (12 bytes each) at a time; returns how many
    /// characters it decoded, stopping before the first block with a character outside the
    /// alphabet ('=' included), which the caller then decodes (or rejects) one quad at a time.
    __attribute__((target("ssse3"))) std::size_t decodeBlocksSSSE3(const unsigned char* s, std::size_t n,
                                                                   unsigned char* dst)
    {
      // Classification by low and high nibble: a character is in the alphabet exactly when the
      // two table entries share no bit.
      const __m128i lut_lo =
        _mm_setr_epi8(0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x13, 0x1A, 0x1B, 0x1B, 0x1B, 0x1A);
      const __m128i lut_hi =
        _mm_setr_epi8(0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10);
      // What to add to a character to get its 6-bit value, by high nibble ('/' apart).
      const __m128i lut_roll = _mm_setr_epi8(0, 16, 19, 4, -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0);
      const __m128i nibble = _mm_set1_epi8(0x2f);
      const __m128i slash = _mm_set1_epi8(0x2f);
      const __m128i pack = _mm_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
      std::size_t i = 0;
      for (; i + 16 <= n; i += 16)
      {
        const __m128i in = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
        const __m128i hi = _mm_and_si128(_mm_srli_epi32(in, 4), nibble);
        const __m128i lo = _mm_and_si128(in, nibble);
        const __m128i classes = _mm_and_si128(_mm_shuffle_epi8(lut_lo, lo), _mm_shuffle_epi8(lut_hi, hi));
        if (_mm_movemask_epi8(_mm_cmpgt_epi8(classes, _mm_setzero_si128())) != 0) break;
        const __m128i roll = _mm_shuffle_epi8(lut_roll, _mm_add_epi8(_mm_cmpeq_epi8(in, slash), hi));
        const __m128i sextets = _mm_add_epi8(in, roll);
        // Four 6-bit values to three bytes: pairs into 12 bits, pairs of those into 24.
        const __m128i pairs = _mm_maddubs_epi16(sextets, _mm_set1_epi32(0x01400140));
        const __m128i words = _mm_madd_epi16(pairs, _mm_set1_epi32(0x00011000));
        const __m128i bytes = _mm_shuffle_epi8(words, pack);
        std::memcpy(dst + i / 4 * 3, &bytes, 12);
      }
      return i;
    }

    bool haveSSSE3()
    {
      static const bool have = __builtin_cpu_supports("ssse3");
      return have;
    }
#endif

    /// Decodes a text without white space. Returns false when it meets a character outside the
    /// alphabet, so that the caller can retry without white space; raises for a bad length or bad padding.
    bool decodeClean(const unsigned char* s, std::size_t n, std::string& out)
    {
      if (n % 4 != 0)
      {
        invalid("length " + std::to_string(n) + " is not a multiple of 4");
      }
      if (n == 0)
      {
        out.clear();
        return true;
      }
      std::size_t pad = (s[n - 1] == '=') + (s[n - 1] == '=' && s[n - 2] == '=');
      out.resize(n / 4 * 3 - pad);
      unsigned char* dst = reinterpret_cast<unsigned char*>(&out[0]);
      const std::size_t full = (pad == 0 ? n : n - 4);
      std::size_t i = 0;
#if defined(VARNEL_BASE64_SSSE3)
      if (haveSSSE3())
      {
        i = decodeBlocksSSSE3(s, full, dst);
        dst += i / 4 * 3;
      }
#endif
      for (; i < full; i += 4, dst += 3)
      {
        std::uint32_t x = kDecode.d[0][s[i]] | kDecode.d[1][s[i + 1]] | kDecode.d[2][s[i + 2]] | kDecode.d[3][s[i + 3]];
        if (x & kBad)
        {
          return false;
        }
        dst[0] = static_cast<unsigned char>(x);
        dst[1] = static_cast<unsigned char>(x >> 8);
        dst[2] = static_cast<unsigned char>(x >> 16);
      }
      if (pad != 0)
      {
        const unsigned char* q = s + n - 4;
        std::uint32_t x = kDecode.d[0][q[0]] | kDecode.d[1][q[1]];
        if (pad == 1)
        {
          x |= kDecode.d[2][q[2]];
        }
        if (x & kBad)
        {
          return false;
        }
        dst[0] = static_cast<unsigned char>(x);
        if (pad == 1)
        {
          dst[1] = static_cast<unsigned char>(x >> 8);
        }
      }
      return true;
    }
  }

  void Base64::badByteCount_(std::size_t bytes, std::size_t width, const char* what)
  {
    throw Exception::ConversionError(kSource, __LINE__, "<unknown>",
                                     "Decoded " + std::to_string(bytes) + " bytes, which is not a whole number of " +
                                       std::to_string(width * 8) + "-bit " + what + " values");
  }

  void Base64::encodeBase64(const void* data, std::size_t size, String& out)
  {
    const unsigned char* in = static_cast<const unsigned char*>(data);
    out.resize((size + 2) / 3 * 4);
    if (size == 0)
    {
      return;
    }
    char* dst = &out[0];
    std::size_t i = 0;
    for (; i + 3 <= size; i += 3, dst += 4)
    {
      std::uint32_t n = (std::uint32_t(in[i]) << 16) | (std::uint32_t(in[i + 1]) << 8) | in[i + 2];
      std::memcpy(dst, kPairs.pairs[n >> 12], 2);
      std::memcpy(dst + 2, kPairs.pairs[n & 0xFFF], 2);
    }
    if (i < size)
    {
      std::uint32_t n = std::uint32_t(in[i]) << 16;
      if (i + 1 < size)
      {
        n |= std::uint32_t(in[i + 1]) << 8;
      }
      dst[0] = encoder_[(n >> 18) & 63];
      dst[1] = encoder_[(n >> 12) & 63];
      dst[2] = (i + 1 < size) ? encoder_[(n >> 6) & 63] : '=';
      dst[3] = '=';
    }
  }

  void Base64::decodeBase64(std::string_view text, std::string& out)
  {
    const unsigned char* s = reinterpret_cast<const unsigned char*>(text.data());
    std::size_t n = text.size();
    // Trailing white space (a line feed before </binary>) is common; strip it before the fast path.
    while (n > 0 && isSpace(char(s[n - 1])))
    {
      --n;
    }
    std::size_t b = 0;
    while (b < n && isSpace(char(s[b])))
    {
      ++b;
    }
    if (n - b == 0)
    {
      out.clear();
      return;
    }
    if (n - b >= 4 && (n - b) % 4 == 0 && decodeClean(s + b, n - b, out))
    {
      return;
    }
    // Slow path: drop white space, then every remaining character must be of the alphabet.
    std::string clean(n - b, '\0');
    char* w = &clean[0];
    const unsigned char* p = s + b;
    const unsigned char* const end = s + n;
    while (p < end)
    {
      // Copy a run of alphabet characters at once, then look at what stopped it.
      const unsigned char* q = p;
      while (q < end && (kDecode.d[0][*q] & kBad) == 0)
      {
        ++q;
      }
      std::memcpy(w, p, std::size_t(q - p));
      w += q - p;
      if (q == end)
      {
        break;
      }
      if (*q == '=')
      {
        *w++ = '=';
      }
      else if (!isSpace(char(*q)))
      {
        invalid("character code " + std::to_string(int(*q)) + " at position " + std::to_string(q - s));
      }
      p = q + 1;
    }
    clean.resize(std::size_t(w - clean.data()));
    // '=' only as the last one or two characters.
    std::size_t eq = clean.find('=');
    if (eq != std::string::npos && (eq + 2 < clean.size() || clean.find_first_not_of('=', eq) != std::string::npos))
    {
      invalid("padding '=' inside the text at position " + std::to_string(eq));
    }
    if (!decodeClean(reinterpret_cast<const unsigned char*>(clean.data()), clean.size(), out))
    {
      invalid("padding in a wrong place");
    }
  }

  void Base64::compress(const void* data, std::size_t size, std::string& out)
  {
    libdeflate_compressor* c = compressor();
    if (c == nullptr)
    {
      throw Exception::OutOfMemory(kSource, __LINE__, "<unknown>", 0);
    }
    const std::size_t bound = libdeflate_zlib_compress_bound(c, size);
    if (bound < size)
    {
      throw Exception::OutOfMemory(kSource, __LINE__, "<unknown>", size);
    }
    out.resize(bound);
    const std::size_t written = libdeflate_zlib_compress(c, data, size, &out[0], bound);
    if (written == 0)
    {
      throw Exception::ConversionError(kSource, __LINE__, "<unknown>", "Compression error?");
    }
    out.resize(written);
  }


  std::optional<std::size_t> Base64::inflateInto(const void* data, std::size_t size, void* out, std::size_t capacity)
  {
    libdeflate_decompressor* d = size > 0 ? decompressor() : nullptr;
    if (d == nullptr) return std::nullopt;
    std::size_t produced = 0;
    std::size_t consumed = 0;
    if (libdeflate_zlib_decompress_ex(d, data, size, out, capacity, &consumed, &produced) != LIBDEFLATE_SUCCESS)
      return std::nullopt;
    return produced;
  }

  void Base64::inflate(const void* data, std::size_t size, std::string& out, std::size_t size_hint, std::size_t limit)
  {
    size_hint = std::min(size_hint, limit);
    // One byte beyond the limit tells a stream that goes on past it.
    const std::size_t ceiling = limit == std::numeric_limits<std::size_t>::max() ? limit : limit + 1;
    // Fast path: the whole stream in one call into a buffer of the expected size (arrays
    // know their length). Whatever it cannot finish - a stream that turns out larger than
    // expected, or one that is damaged - goes through zlib below, which grows the buffer as
    // needed and gives the precise error.
    if (libdeflate_decompressor* d = size > 0 ? decompressor() : nullptr)
    {
      out.resize(std::min(ceiling, std::max<std::size_t>(size_hint, 64)));
      std::size_t produced = 0;
      std::size_t consumed = 0;
      if (libdeflate_zlib_decompress_ex(d, data, size, &out[0], out.size(), &consumed, &produced) ==
            LIBDEFLATE_SUCCESS &&
          produced <= limit)
      {
        out.resize(produced);
        return;
      }
    }

    out.clear();
    z_stream zs{};
    if (inflateInit(&zs) != Z_OK)
    {
      throw Exception::OutOfMemory(kSource, __LINE__, "<unknown>");
    }
    struct End
    {
      z_stream* z;
      ~End() { inflateEnd(z); }
    } end{&zs};

    zs.next_in = const_cast<Bytef*>(static_cast<const Bytef*>(data));
    std::size_t remaining_in = size;
    out.resize(std::min(ceiling, std::max<std::size_t>(size_hint, std::max<std::size_t>(64, size * 2))));
    std::size_t produced = 0;
    for (;;)
    {
      if (produced > limit)
      {
        out.clear();
        throw Exception::ConversionError(kSource, __LINE__, "<unknown>",
                                         "zlib data inflates to more than the " + std::to_string(limit) +
                                           " bytes its declared length allows");
      }
      if (produced == out.size())
      {
        out.resize(std::min(ceiling, out.size() * 2));
      }
      const uInt in_chunk = uInt(std::min<std::size_t>(remaining_in, std::numeric_limits<uInt>::max()));
      const uInt out_chunk = uInt(std::min<std::size_t>(out.size() - produced, std::numeric_limits<uInt>::max()));
      zs.avail_in = in_chunk;
      zs.next_out = reinterpret_cast<Bytef*>(&out[produced]);
      zs.avail_out = out_chunk;
      int rc = ::inflate(&zs, Z_NO_FLUSH);
      remaining_in -= in_chunk - zs.avail_in;
      produced += out_chunk - zs.avail_out;
      if (rc == Z_STREAM_END && produced <= limit)
      {
        out.resize(produced);
        return;
      }
      if (rc == Z_STREAM_END) continue; // past the limit: refused above
      if (rc == Z_MEM_ERROR)
      {
        throw Exception::OutOfMemory(kSource, __LINE__, "<unknown>", out.size());
      }
      if (rc == Z_BUF_ERROR && remaining_in == 0 && zs.avail_out != 0)
      {
        throw Exception::ConversionError(kSource, __LINE__, "<unknown>",
                                         "zlib data ends early: the compressed array is truncated");
      }
      if (rc != Z_OK && rc != Z_BUF_ERROR)
      {
        throw Exception::ConversionError(kSource, __LINE__, "<unknown>",
                                         std::string("zlib data does not inflate: ") + (zs.msg ? zs.msg : "corrupt stream"));
      }
      if (rc == Z_OK && remaining_in == 0 && zs.avail_out != 0 && out_chunk - zs.avail_out == 0)
      {
        throw Exception::ConversionError(kSource, __LINE__, "<unknown>",
                                         "zlib data ends early: the compressed array is truncated");
      }
    }
  }

  void Base64::encodeStrings(const std::vector<String>& in, String& out, bool zlib_compression, bool append_null_byte)
  {
    out.clear();
    std::size_t total = 0;
    for (const String& s : in)
    {
      total += s.size() + (append_null_byte ? 1 : 0);
    }
    if (total == 0)
    {
      return;
    }
    std::string bytes;
    bytes.reserve(total);
    for (const String& s : in)
    {
      bytes += s;
      if (append_null_byte)
      {
        bytes += '\0';
      }
    }
    if (zlib_compression)
    {
      std::string packed;
      compress(bytes.data(), bytes.size(), packed);
      bytes.swap(packed);
    }
    encodeBase64(bytes.data(), bytes.size(), out);
  }

  void Base64::decodeStrings(const String& in, std::vector<String>& out, bool zlib_compression)
  {
    out.clear();
    std::string bytes;
    decodeBase64(in, bytes);
    if (zlib_compression && !bytes.empty())
    {
      std::string inflated;
      inflate(bytes.data(), bytes.size(), inflated, bytes.size() * 4);
      bytes.swap(inflated);
    }
    std::size_t start = 0;
    while (start < bytes.size())
    {
      std::size_t zero = bytes.find('\0', start);
      if (zero == std::string::npos)
      {
        out.emplace_back(bytes.substr(start));
        break;
      }
      out.emplace_back(bytes.substr(start, zero - start));
      start = zero + 1;
    }
  }
}
