// Gzip compression of a stream's output, as independent members compressed side by side.
#include <varnel/core/system/GzipOutputBuffer.h>

#include <varnel/core/concept/WorkerPool.h>
#include <varnel/core/system/GzipMembers.h>

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <new>

namespace Varnel
{
  namespace
  {
    /// One piece of the deflate data: `data` compressed on a stream of its own, ended by an empty
    /// stored block so that the next piece starts on a byte of its own.
    void compressPiece(const std::vector<char>& data, int level, std::vector<char>& piece, std::uint32_t& crc)
    {
      z_stream z;
      std::memset(&z, 0, sizeof z);
      if (deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) throw std::bad_alloc();
      piece.resize(deflateBound(&z, uLong(data.size())) + 16);
      z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
      z.avail_in = uInt(data.size());
      z.next_out = reinterpret_cast<Bytef*>(piece.data());
      z.avail_out = uInt(piece.size());
      const int ret = deflate(&z, Z_SYNC_FLUSH);
      const bool whole = ret == Z_OK && z.avail_in == 0 && z.avail_out > 0;
      piece.resize(piece.size() - z.avail_out);
      deflateEnd(&z);
      if (!whole) throw std::bad_alloc(); // the output is sized beyond deflateBound
      crc = std::uint32_t(crc32(0, reinterpret_cast<const Bytef*>(data.data()), uInt(data.size())));
    }
  }

  GzipOutputBuffer::GzipOutputBuffer(std::ostream& target, int level) :
    target_(target), level_(std::clamp(level, 1, 9)), in_(kMember)
  {
    setp(in_.data(), in_.data() + in_.size());
  }

  // An abandoned stream is not finished: what it wrote stays recognisably incomplete.
  GzipOutputBuffer::~GzipOutputBuffer() = default;

  void GzipOutputBuffer::write_(const char* data, std::size_t n)
  {
    if (failed_ || n == 0) return;
    target_.write(data, std::streamsize(n));
    if (!target_) failed_ = true;
  }

  void GzipOutputBuffer::take_(bool all)
  {
    const std::size_t n = std::size_t(pptr() - pbase());
    if (n > 0)
    {
      taken_ += n;
      in_.resize(n);
      batch_.push_back(std::move(in_));
      if (spare_.empty())
      {
        in_.assign(kMember, 0);
      }
      else
      {
        in_ = std::move(spare_.back());
        spare_.pop_back();
        in_.resize(kMember);
      }
      setp(in_.data(), in_.data() + in_.size());
    }
    if (!batch_.empty() && (all || batch_.size() >= WorkerPool::threadCount())) writeBatch_();
  }

  void GzipOutputBuffer::writeBatch_()
  {
    if (compressed_.empty() && !started_)
    {
      const std::string header = Internal::GzipMembers::header();
      write_(header.data(), header.size());
      started_ = true;
    }
    std::vector<std::vector<char>> pieces(batch_.size());
    std::vector<std::uint32_t> crcs(batch_.size());
    WorkerPool::instance().forEach(batch_.size(), [&](std::size_t i) { compressPiece(batch_[i], level_, pieces[i], crcs[i]); });
    for (std::size_t i = 0; i < pieces.size(); ++i)
    {
      write_(pieces[i].data(), pieces[i].size());
      crc_ = std::uint32_t(crc32_combine(crc_, crcs[i], z_off_t(batch_[i].size())));
      compressed_.push_back(std::uint32_t(pieces[i].size()));
      crcs_.push_back(crcs[i]);
      uncompressed_.push_back(std::uint32_t(batch_[i].size()));
      spare_.push_back(std::move(batch_[i]));
    }
    batch_.clear();
  }

  GzipOutputBuffer::int_type GzipOutputBuffer::overflow(int_type c)
  {
    if (failed_ || finished_) return traits_type::eof();
    take_(false);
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
    std::size_t left = std::size_t(n);
    while (left > 0 && !failed_)
    {
      if (pptr() == epptr()) take_(false);
      const std::size_t room = std::min(left, std::size_t(epptr() - pptr()));
      std::memcpy(pptr(), s, room);
      pbump(int(room));
      s += room;
      left -= room;
    }
    return failed_ ? 0 : n;
  }

  // Flushing the stream hands on the members complete so far; it does not cut a member, which
  // would cost compression each time the writer flushes.
  int GzipOutputBuffer::sync()
  {
    if (finished_) return failed_ ? -1 : 0;
    if (!batch_.empty()) writeBatch_();
    if (!failed_) target_.flush();
    return failed_ || !target_ ? -1 : 0;
  }

  bool GzipOutputBuffer::finish()
  {
    if (finished_) return false;
    take_(true);
    setp(in_.data(), in_.data()); // no more output
    finished_ = true;
    if (!started_)
    {
      // An empty text is still one ordinary member before the table, as gzip writes it.
      const std::string header = Internal::GzipMembers::header();
      write_(header.data(), header.size());
      started_ = true;
    }
    const std::string end = Internal::GzipMembers::trailer(crc_, taken_);
    write_(end.data(), end.size());
    const std::string table = Internal::GzipMembers::table(compressed_, uncompressed_, crcs_);
    write_(table.data(), table.size());
    if (!failed_) target_.flush();
    return !failed_ && bool(target_);
  }
}
