/*
 * Passes written bytes on to another stream buffer while feeding the same bytes to an OpenSSL
 * SHA-1 state. Characters collect in a put area; overflow, writes that do not fit, flushing and
 * asking for the digest all empty it through one drain step, which hashes and counts before it
 * forwards. Once the destination has refused bytes or failed to flush, a flag stays set and later
 * drains report failure.
 */
#include <varnel/FORMAT/HANDLERS/ChecksumStreamBuf.h>

#include <openssl/evp.h>

#include <algorithm>
#include <new>

namespace Varnel::Internal
{
  namespace
  {
    std::string toHex(const unsigned char* digest, unsigned size)
    {
      static const char hex[] = "0123456789abcdef";
      std::string out;
      out.reserve(2 * size);
      for (unsigned i = 0; i < size; ++i)
      {
        out += hex[digest[i] >> 4];
        out += hex[digest[i] & 0xF];
      }
      return out;
    }

    // EVP_MD_CTX_free accepts null, so one branch serves a failed allocation and a failed start
    // alike.
    EVP_MD_CTX* newSha1()
    {
      EVP_MD_CTX* ctx = EVP_MD_CTX_new();
      if (ctx == nullptr || EVP_DigestInit_ex(ctx, EVP_sha1(), nullptr) != 1)
      {
        EVP_MD_CTX_free(ctx);
        throw std::bad_alloc();
      }
      return ctx;
    }
  }

  // A size of 0 becomes 1, because overflow stores its character right after draining and needs a
  // slot for it.
  ChecksumStreamBuf::ChecksumStreamBuf(std::streambuf* destination, std::size_t buffer_size) :
    destination_(destination), buffer_(std::max<std::size_t>(buffer_size, 1)), hash_(newSha1(), &EVP_MD_CTX_free)
  {
    setp(buffer_.data(), buffer_.data() + buffer_.size());
  }

  std::string ChecksumStreamBuf::sha1Hex(const char* data, std::size_t size)
  {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned length = 0;
    if (EVP_Digest(data, size, digest, &length, EVP_sha1(), nullptr) != 1) throw std::bad_alloc();
    return toHex(digest, length);
  }

  ChecksumStreamBuf::~ChecksumStreamBuf()
  {
    sync();
  }

  bool ChecksumStreamBuf::forward_(const char* s, std::size_t n)
  {
    if (n == 0)
    {
      return !failed_;
    }
    // Hash and count take the bytes before the destination answers, so both include bytes it then
    // refuses.
    EVP_DigestUpdate(hash_.get(), s, n);
    flushed_ += n;
    if (destination_ == nullptr || destination_->sputn(s, std::streamsize(n)) != std::streamsize(n))
    {
      failed_ = true;
    }
    return !failed_;
  }

  bool ChecksumStreamBuf::drain_()
  {
    // The count must be read before setp moves pptr back; setp leaves the bytes themselves in
    // place for forward_.
    const std::size_t n = std::size_t(pptr() - pbase());
    setp(buffer_.data(), buffer_.data() + buffer_.size());
    return forward_(buffer_.data(), n);
  }

  ChecksumStreamBuf::int_type ChecksumStreamBuf::overflow(int_type ch)
  {
    if (!drain_())
    {
      return traits_type::eof();
    }
    if (!traits_type::eq_int_type(ch, traits_type::eof()))
    {
      *pptr() = traits_type::to_char_type(ch);
      pbump(1);
    }
    return traits_type::not_eof(ch);
  }

  std::streamsize ChecksumStreamBuf::xsputn(const char* s, std::streamsize n)
  {
    if (n <= 0)
    {
      return 0;
    }
    const std::size_t count = std::size_t(n);
    // With 65536 bytes of buffer and 65000 in use, 1000 bytes do not fit in the 536 left: the
    // buffer is drained and they are stored. A piece of 70000 would be forwarded directly.
    if (count <= std::size_t(epptr() - pptr()))
    {
      traits_type::copy(pptr(), s, count);
      pbump(int(count));
      return n;
    }
    // Large pieces (base64 arrays) go straight through once the buffer is out of the way.
    if (!drain_())
    {
      return 0;
    }
    if (count < buffer_.size())
    {
      traits_type::copy(pptr(), s, count);
      pbump(int(count));
      return n;
    }
    return forward_(s, count) ? n : 0;
  }

  int ChecksumStreamBuf::sync()
  {
    if (!drain_())
    {
      return -1;
    }
    if (destination_ != nullptr && destination_->pubsync() != 0)
    {
      failed_ = true;
      return -1;
    }
    return 0;
  }

  ChecksumStreamBuf::pos_type ChecksumStreamBuf::seekoff(off_type off, std::ios_base::seekdir dir,
                                                         std::ios_base::openmode which)
  {
    // Answers only the query that tellp makes, offset 0 from the current output position.
    if (off == 0 && dir == std::ios_base::cur && (which & std::ios_base::out))
    {
      return pos_type(off_type(bytesWritten()));
    }
    return pos_type(off_type(-1));
  }

  std::string ChecksumStreamBuf::hexDigest()
  {
    drain_();
    // A copy of the state is finalised, so hashing can go on afterwards.
    std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> copy(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned length = 0;
    if (!copy || EVP_MD_CTX_copy_ex(copy.get(), hash_.get()) != 1 ||
        EVP_DigestFinal_ex(copy.get(), digest, &length) != 1)
      throw std::bad_alloc();
    return toHex(digest, length);
  }
}
