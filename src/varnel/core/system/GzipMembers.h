// The table of members a multi-member gzip file written here carries at its end.
#pragma once

#include <varnel/core/datastructures/String.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace Varnel::Internal
{
  /// Where the independent pieces of a gzip file written here start, in the file and in the
  /// uncompressed stream.
  ///
  /// The writer compresses pieces of 128 KiB each with a deflate stream of its own (so none
  /// refers back into another) and ends each with an empty stored block, which byte-aligns it;
  /// one after another they form the deflate data of a single gzip member, which every gzip
  /// reader reads, and inflating can begin at any piece without a window. Independent members
  /// would do as much, but the converter peer reads only the first member of a file.
  ///
  /// The table travels in one or more trailing members of empty content whose header carries it
  /// as an extra field (subfield "VX"), the way BGZF keeps its block sizes. A trailing member was
  /// chosen over a field in the first header because a writer knows the sizes only once the data
  /// is written and may not seek back (a pipe); readers of plain gzip skip extra fields and
  /// inflate an empty member to nothing (the converter peer stops after the first), so the file
  /// stays one ordinary gzip stream.
  ///
  /// Layout of a table member: a gzip header with FEXTRA, the subfield "VX" holding version (1
  /// byte), number of the first piece it lists (4), pieces listed (4), then for each its
  /// compressed and uncompressed size and CRC-32 (4 + 4 + 4), a CRC-32 of the subfield so far
  /// (4), this table member's whole length (4) and "VXIX"; the header's CRC (FHCRC); an empty
  /// deflate block, CRC and length 0. A member
  /// lists at most kTableEntries; a longer table goes into several table members, each found
  /// from the end of the one after it.
  struct GzipMembers
  {
    static constexpr std::size_t kTableEntries = 5000;
    /// The largest piece a table may claim: far beyond the writer's, far below a memory bound.
    static constexpr std::uint32_t kMaxPiece = std::uint32_t(16) << 20;
    /// The data member's header, which the table's offsets assume.
    static constexpr std::size_t kHeader = 10;

    std::vector<std::uint64_t> in;  ///< compressed offset of each piece
    std::vector<std::uint64_t> out; ///< uncompressed offset of each piece
    std::vector<std::uint32_t> crc; ///< CRC-32 of each piece's uncompressed bytes
    std::uint32_t whole = 0;        ///< CRC-32 of everything (the data member's own)
    std::uint64_t end = 0;          ///< where the pieces end (the final empty block begins)
    std::uint64_t size = 0;         ///< the whole uncompressed size

    /// The gzip header of the data member.
    static std::string header();
    /// What follows the last piece: the final empty block and the member's trailer.
    static std::string trailer(std::uint32_t crc, std::uint64_t size);

    /// The table members for pieces of these compressed and uncompressed sizes.
    static std::string table(const std::vector<std::uint32_t>& compressed, const std::vector<std::uint32_t>& uncompressed,
                             const std::vector<std::uint32_t>& crc);

    /// The table at the end of the open file `fd` of `file_size` bytes, checked against the
    /// data's layout. Nothing when the file has none; a warning naming `path` and nothing when
    /// the table does not fit the file (it is then read as a plain gzip file).
    static std::optional<GzipMembers> read(int fd, std::uint64_t file_size, const String& path);
  };
}
