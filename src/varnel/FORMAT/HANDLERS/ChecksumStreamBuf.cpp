#include <varnel/FORMAT/HANDLERS/ChecksumStreamBuf.h>

#include <algorithm>

namespace Varnel::Internal
{
  ChecksumStreamBuf::ChecksumStreamBuf(std::streambuf* destination, std::size_t buffer_size) :
    destination_(destination), buffer_(std::max<std::size_t>(buffer_size, 1)), hash_(QCryptographicHash::Sha1)
  {
    setp(buffer_.data(), buffer_.data() + buffer_.size());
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
    for (std::size_t done = 0; done < n;)
    {
      const std::size_t piece = std::min<std::size_t>(n - done, std::size_t(1) << 30); // addData takes an int
      hash_.addData(s + done, int(piece));
      done += piece;
    }
    flushed_ += n;
    if (destination_ == nullptr || destination_->sputn(s, std::streamsize(n)) != std::streamsize(n))
    {
      failed_ = true;
    }
    return !failed_;
  }

  bool ChecksumStreamBuf::drain_()
  {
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
    if (off == 0 && dir == std::ios_base::cur && (which & std::ios_base::out))
    {
      return pos_type(off_type(bytesWritten()));
    }
    return pos_type(off_type(-1));
  }

  std::string ChecksumStreamBuf::hexDigest()
  {
    drain_();
    // result() finalises a copy of the state, so hashing can go on afterwards.
    return hash_.result().toHex().toStdString();
  }
}
