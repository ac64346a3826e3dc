// The cut of an mzML document into documents of whole items that the workers check side by side:
// each is the document with every spectrum and chromatogram taken out but for one run of them.
// Only bytes of the file go into a piece, and every cut is at the start of a line, so a piece's
// lines are whole lines of the file.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace Varnel::Cli
{
  /// A stretch of the file's bytes in a piece; the piece that holds it first answers for it.
  struct PieceSegment
  {
    std::uint64_t begin = 0, end = 0;
    bool owned = false;
  };

  struct Piece
  {
    std::vector<PieceSegment> segments;
    bool spectra = true;             ///< a run of spectra, or of chromatograms
    std::uint64_t first_position = 0; ///< the position of its first item in its list
  };

  struct PiecePlan
  {
    std::vector<Piece> pieces;
    bool spectra_cut = false, chromatograms_cut = false; ///< lists whose items are spread over pieces
    /// Every segment bound, ascending (the file's start and end included).
    std::vector<std::uint64_t> bounds;
  };

  /// Cuts `bytes` into about `wanted` pieces; no pieces when the document cannot be cut safely
  /// (markup the byte scan cannot tell apart: comments, CDATA, a DOCTYPE, processing
  /// instructions, prefixed names; lists or items not on lines of their own; fewer than two items).
  PiecePlan planPieces(std::string_view bytes, std::size_t wanted);

  /// The bytes of a piece, in order.
  std::string pieceDocument(std::string_view bytes, const Piece& piece);

  /// A file's bytes mapped into memory, for as long as it lives; empty when it cannot be mapped.
  class MappedBytes
  {
  public:
    explicit MappedBytes(const std::string& path);
    ~MappedBytes();
    MappedBytes(const MappedBytes&) = delete;
    MappedBytes& operator=(const MappedBytes&) = delete;
    std::string_view bytes() const { return {data_, size_}; }

  private:
    const char* data_ = nullptr;
    std::size_t size_ = 0;
  };
}
