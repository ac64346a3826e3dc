// Reading a gzip file at any offset of its content.
#pragma once

#include <varnel/core/datastructures/String.h>

#include <cstddef>
#include <cstdint>
#include <memory>

namespace Varnel
{
  /// Reads a gzip-compressed file at any offset of its uncompressed bytes.
  ///
  /// Reading goes through the file once from the start, and on that pass a restart point is kept
  /// about every `spacing` bytes of output: where a deflate block begins, the position in the
  /// compressed file, the bits of the byte there and the 32 KiB of output before it (which later
  /// blocks may refer to), kept compressed. A read behind that pass inflates only from the nearest
  /// restart point before it, about half the spacing on average; a read that continues where the
  /// last one ended goes on inflating without a restart. Each point costs its compressed window,
  /// about 18 KiB for mzML text (at most 32 KiB): at the default 256 KiB spacing some 6-8% of the
  /// uncompressed size, held in memory. A wider spacing costs less memory and more time per read.
  ///
  /// A file written here with a table of its pieces (see GzipOutputBuffer) needs no pass: a read
  /// inflates from the start of the piece that holds it (pieces of 128 KiB). A file with a
  /// sidecar of restart points saved by saveRestartPoints() (FILE.gz.gzi, see sidecarName())
  /// that still fits it (same size and modification time) needs none either; a sidecar that does
  /// not fit or is damaged is ignored with a warning.
  ///
  /// The pass checks every member's checksum; damaged compression raises Exception::ParseError
  /// naming the file (as GzipReader does).
  ///
  /// One object may be read from several threads at once. While the pass goes on, reads take
  /// turns; once it has reached the end (size() makes it), each read behind it inflates with an
  /// inflate state of its own, and reads of different threads run side by side.
  class GzipRandomAccess
  {
  public:
    static constexpr std::uint64_t default_spacing = std::uint64_t(256) << 10;

    /// Opens `path` (nothing inflated yet); raises Exception::FileNotFound / FileNotReadable.
    explicit GzipRandomAccess(const String& path, std::uint64_t spacing = default_spacing);
    ~GzipRandomAccess();
    GzipRandomAccess(const GzipRandomAccess&) = delete;
    GzipRandomAccess& operator=(const GzipRandomAccess&) = delete;

    /// Copies up to `n` uncompressed bytes from `offset` into `to`; fewer only at the end.
    std::size_t read(std::uint64_t offset, char* to, std::size_t n);

    /// The uncompressed size; finishes the pass over the file when it is not done yet.
    std::uint64_t size();

    /// How far the pass has come (uncompressed bytes), and whether it reached the end.
    std::uint64_t passed() const;
    bool complete() const;

    /// Whether the restart points came with the file (its table of pieces or a sidecar).
    bool indexed() const;
    /// Whether they came from the file's own table of pieces (see GzipOutputBuffer).
    bool hasTable() const;

    /// Writes the restart points, after a pass over the whole file if needed, to the sidecar
    /// beside the file, for later opens. Raises Exception::UnableToCreateFile when it cannot be
    /// written, and ParseError for broken compression.
    void saveRestartPoints();
    /// The sidecar of the file at `path`: `path` + ".gzi".
    static String sidecarName(const String& path);

    /// Number of restart points kept, and the memory they take.
    std::size_t restartPoints() const;
    std::size_t restartBytes() const;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
  };
}
