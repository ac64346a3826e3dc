#pragma once

#include <cstdint>
#include <memory>
#include <streambuf>
#include <string>
#include <vector>

struct evp_md_ctx_st; // OpenSSL's digest state, kept out of this header

namespace Varnel::Internal
{
  /// A pass-through stream buffer that counts and SHA-1-hashes every byte written through it.
  ///
  /// Writers of indexed mzML wrap their destination in it:
  ///
  ///     std::ofstream file(name, std::ios::binary);
  ///     Internal::ChecksumStreamBuf checksum(file.rdbuf());
  ///     std::ostream os(&checksum);
  ///     ... write the document to os; MzMLHandlerHelper::writeFooter_(os, ...) ...
  ///     os.flush();   // then check file for errors and close it
  ///
  /// Contract:
  /// - `os.tellp()` gives the exact number of bytes written through this buffer so far (the
  ///   document's byte offset if it starts here); no other seeking is possible.
  /// - `hexDigest()` is the SHA-1 (40 lower-case hex digits) of every byte written so far; it may be
  ///   asked for in the middle of a document and writing may go on afterwards.
  /// - Bytes reach the destination in order, buffered; `sync()` (os.flush()) passes them on and
  ///   flushes the destination. A destination that refuses bytes makes the stream fail (badbit),
  ///   so a full disc is not mistaken for success.
  /// - The destination is not owned and must outlive this buffer; the destructor flushes.
  class ChecksumStreamBuf : public std::streambuf
  {
  public:
    explicit ChecksumStreamBuf(std::streambuf* destination, std::size_t buffer_size = 1 << 16);
    ~ChecksumStreamBuf() override;

    ChecksumStreamBuf(const ChecksumStreamBuf&) = delete;
    ChecksumStreamBuf& operator=(const ChecksumStreamBuf&) = delete;

    /// Bytes written so far, including those still buffered.
    std::uint64_t bytesWritten() const { return flushed_ + std::uint64_t(pptr() - pbase()); }

    /// SHA-1 of every byte written so far, as 40 lower-case hex digits.
    std::string hexDigest();

    /// SHA-1 of `size` bytes at `data`, as 40 lower-case hex digits.
    static std::string sha1Hex(const char* data, std::size_t size);

  protected:
    int_type overflow(int_type ch) override;
    std::streamsize xsputn(const char* s, std::streamsize n) override;
    int sync() override;
    pos_type seekoff(off_type off, std::ios_base::seekdir dir, std::ios_base::openmode which) override;

  private:
    /// Hashes and forwards the buffered bytes; false when the destination refused some.
    bool drain_();
    bool forward_(const char* s, std::size_t n);

    std::streambuf* destination_;
    std::vector<char> buffer_;
    std::unique_ptr<evp_md_ctx_st, void (*)(evp_md_ctx_st*)> hash_;
    std::uint64_t flushed_ = 0;
    bool failed_ = false;
  };
}
