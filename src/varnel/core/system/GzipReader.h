// Reading a gzip file's content from start to end.
#pragma once

#include <varnel/core/datastructures/String.h>

#include <cstddef>
#include <cstdint>
#include <memory>

namespace Varnel
{
  /// Reads a gzip-compressed file as the bytes it holds, from start to end.
  ///
  /// Concatenated members are read as one stream (as `gunzip` does); zero bytes after the last
  /// member are padding. Every member's checksum and length are checked. A stream that is
  /// damaged, cut short or followed by other data raises Exception::ParseError naming the file and
  /// saying that its compression is broken.
  class GzipReader
  {
  public:
    /// Opens `path`; raises Exception::FileNotFound / FileNotReadable when it cannot be opened.
    explicit GzipReader(const String& path);
    ~GzipReader();
    GzipReader(const GzipReader&) = delete;
    GzipReader& operator=(const GzipReader&) = delete;

    /// Fills `to` with up to `n` bytes of the uncompressed stream; 0 only at its end.
    std::size_t read(char* to, std::size_t n);

    /// Uncompressed bytes delivered so far.
    std::uint64_t position() const;

    /// Whether `data` starts like a gzip stream (its two magic bytes).
    static bool hasMagic(const void* data, std::size_t size);
    /// Whether the file at `path` starts like a gzip stream; false when it cannot be read.
    static bool isGzip(const String& path);

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
  };
}
