// A stream buffer that writes gzip into another stream.
#pragma once

#include <cstddef>
#include <memory>
#include <ostream>
#include <streambuf>
#include <vector>

namespace Varnel
{
  /// A stream buffer that gzip-compresses what is written to it into another stream.
  ///
  /// The result is one gzip member. finish() writes the end of the member; until then the target
  /// holds an incomplete stream. A failure to write to the target makes further output fail,
  /// so the std::ostream over this buffer goes bad as for any failed write.
  class GzipOutputBuffer : public std::streambuf
  {
  public:
    /// Compresses into `target` (not owned) at zlib `level` (1 fastest to 9 smallest).
    explicit GzipOutputBuffer(std::ostream& target, int level = 6);
    ~GzipOutputBuffer() override;
    GzipOutputBuffer(const GzipOutputBuffer&) = delete;
    GzipOutputBuffer& operator=(const GzipOutputBuffer&) = delete;

    /// Compresses what is left and writes the member's end; false when any write failed.
    /// Called once; later output fails.
    bool finish();

    /// Uncompressed bytes taken so far.
    std::size_t uncompressedSize() const { return taken_ + std::size_t(pptr() - pbase()); }

  protected:
    int_type overflow(int_type c) override;
    std::streamsize xsputn(const char* s, std::streamsize n) override;
    int sync() override;

  private:
    bool deflate_(const char* data, std::size_t n, int flush);

    struct Stream;
    std::unique_ptr<Stream> z_;
    std::ostream& target_;
    std::vector<char> in_;
    std::vector<char> out_;
    std::size_t taken_ = 0;
    bool failed_ = false;
    bool finished_ = false;
  };
}
