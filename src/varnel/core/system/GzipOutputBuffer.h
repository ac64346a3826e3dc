// A stream buffer that writes gzip into another stream.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <ostream>
#include <streambuf>
#include <vector>

namespace Varnel
{
  /// A stream buffer that gzip-compresses what is written to it into another stream.
  ///
  /// The text is cut into independent pieces of kMember uncompressed bytes each, compressed side by
  /// side on WorkerPool::threadCount() threads of the buffer's own and written in order as
  /// the data of one gzip member; finish() ends it and adds the table of pieces (see
  /// Internal::GzipMembers) through which a reader starts at any piece. Any gzip reader reads
  /// the result as one stream. Until
  /// finish() the target holds an incomplete stream. A failure to write to the target makes
  /// further output fail, so the std::ostream over this buffer goes bad as for any failed write.
  class GzipOutputBuffer : public std::streambuf
  {
  public:
    /// Uncompressed bytes of each piece but the last: large enough that cutting costs little
    /// compression (under 1% for mzML), small enough that random access, which inflates and
    /// checks the whole piece that holds what it wants, stays within twice a plain file's time.
    static constexpr std::size_t kMember = std::size_t(1) << 17;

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

    /// Independent pieces written so far.
    std::size_t pieces() const { return compressed_.size(); }

  protected:
    int_type overflow(int_type c) override;
    std::streamsize xsputn(const char* s, std::streamsize n) override;
    int sync() override;

  private:
    /// Moves the full put area into the batch; compresses and writes the batch when it is full
    /// or `all`.
    void take_(bool all);
    /// Writes the pieces compressed so far, in order; `all`: waits for every one handed over.
    void drain_(bool all);
    void header_();
    void piece_(const std::vector<char>& piece, std::uint32_t crc, std::size_t length);
    void write_(const char* data, std::size_t n);

    struct Workers;
    std::unique_ptr<Workers> workers_;

    std::ostream& target_;
    int level_;
    std::vector<char> in_;
    std::vector<std::uint32_t> compressed_, uncompressed_, crcs_;
    std::size_t taken_ = 0;
    std::uint32_t crc_ = 0;
    bool started_ = false;
    bool failed_ = false;
    bool finished_ = false;
  };
}
