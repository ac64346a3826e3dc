// Gzip compression of a stream's output.
#include <varnel/core/system/GzipOutputBuffer.h>

#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>

namespace Varnel
{
  namespace
  {
    constexpr std::size_t kBuffer = std::size_t(1) << 18;
  }

  struct GzipOutputBuffer::Stream
  {
    z_stream z;
  };

  GzipOutputBuffer::GzipOutputBuffer(std::ostream& target, int level) :
    z_(std::make_unique<Stream>()), target_(target), in_(kBuffer), out_(kBuffer)
  {
    std::memset(&z_->z, 0, sizeof z_->z);
    // 15 + 16: a 32 KiB window inside a gzip wrapper.
    if (deflateInit2(&z_->z, std::clamp(level, 1, 9), Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    {
      throw std::bad_alloc();
    }
    setp(in_.data(), in_.data() + in_.size());
  }

  // An abandoned stream is not finished: what it wrote stays recognisably incomplete.
  GzipOutputBuffer::~GzipOutputBuffer() { deflateEnd(&z_->z); }

  bool GzipOutputBuffer::deflate_(const char* data, std::size_t n, int flush)
  {
    z_stream& z = z_->z;
    taken_ += n;
    do
    {
      const uInt chunk = uInt(std::min<std::size_t>(n, UINT_MAX));
      z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
      z.avail_in = chunk;
      const int mode = chunk == n ? flush : Z_NO_FLUSH;
      int ret;
      do
      {
        z.next_out = reinterpret_cast<Bytef*>(out_.data());
        z.avail_out = uInt(out_.size());
        ret = deflate(&z, mode);
        const std::size_t have = out_.size() - z.avail_out;
        if (have > 0 && !failed_)
        {
          target_.write(out_.data(), std::streamsize(have));
          if (!target_) failed_ = true;
        }
      } while (z.avail_out == 0 || (mode == Z_FINISH && ret != Z_STREAM_END && ret != Z_STREAM_ERROR));
      data += chunk;
      n -= chunk;
    } while (n > 0);
    return !failed_;
  }

  GzipOutputBuffer::int_type GzipOutputBuffer::overflow(int_type c)
  {
    if (failed_ || finished_) return traits_type::eof();
    deflate_(pbase(), std::size_t(pptr() - pbase()), Z_NO_FLUSH);
    setp(in_.data(), in_.data() + in_.size());
    if (failed_) return traits_type::eof();
    if (!traits_type::eq_int_type(c, traits_type::eof()))
    {
      *pptr() = traits_type::to_char_type(c);
      pbump(1);
    }
    return traits_type::not_eof(c);
  }

  std::streamsize GzipOutputBuffer::xsputn(const char* s, std::streamsize n)
  {
    if (failed_ || finished_) return 0;
    const std::size_t count = std::size_t(n);
    if (count <= std::size_t(epptr() - pptr()))
    {
      std::memcpy(pptr(), s, count);
      pbump(int(count));
      return n;
    }
    deflate_(pbase(), std::size_t(pptr() - pbase()), Z_NO_FLUSH);
    setp(in_.data(), in_.data() + in_.size());
    if (count >= in_.size())
    {
      deflate_(s, count, Z_NO_FLUSH);
    }
    else
    {
      std::memcpy(pptr(), s, count);
      pbump(int(count));
    }
    return failed_ ? 0 : n;
  }

  // Flushing the stream hands on what is compressed so far; it does not end a deflate block,
  // which would cost compression each time the writer flushes.
  int GzipOutputBuffer::sync()
  {
    if (finished_) return failed_ ? -1 : 0;
    deflate_(pbase(), std::size_t(pptr() - pbase()), Z_NO_FLUSH);
    setp(in_.data(), in_.data() + in_.size());
    if (!failed_) target_.flush();
    return failed_ || !target_ ? -1 : 0;
  }

  bool GzipOutputBuffer::finish()
  {
    if (finished_) return false;
    deflate_(pbase(), std::size_t(pptr() - pbase()), Z_FINISH);
    setp(in_.data(), in_.data()); // no more output
    finished_ = true;
    if (!failed_) target_.flush();
    return !failed_ && bool(target_);
  }
}
