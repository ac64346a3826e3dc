// Gzip compression of a stream's output, as independent members compressed side by side.
#include <varnel/core/system/GzipOutputBuffer.h>

#include <varnel/core/concept/WorkerPool.h>
#include <varnel/core/system/GzipMembers.h>

#include <zlib.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <mutex>
#include <new>
#include <thread>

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

  /// Threads of the buffer's own that compress pieces while the writer goes on: the worker pool
  /// is often held by the reader that feeds the writer (a transform), where a loop of ours would
  /// run alone. Pieces are written in order; at most two per thread wait or are under way.
  struct GzipOutputBuffer::Workers
  {
    struct Slot
    {
      std::vector<char> in, out;
      std::uint32_t crc = 0;
      std::exception_ptr error;
      bool done = false;
    };

    Workers(int level, unsigned threads) : level(level), slots(std::size_t(threads) * 2)
    {
      for (unsigned i = 0; i < threads; ++i) pool.emplace_back([this] { work(); });
    }
    ~Workers()
    {
      {
        std::lock_guard<std::mutex> lock(mutex);
        stop = true;
      }
      wake.notify_all();
      for (std::thread& t : pool) t.join();
    }
    Workers(const Workers&) = delete;
    Workers& operator=(const Workers&) = delete;

    void work()
    {
      std::unique_lock<std::mutex> lock(mutex);
      while (true)
      {
        wake.wait(lock, [&] { return stop || next < submitted; });
        if (stop) return;
        Slot& slot = slots[next++ % slots.size()];
        lock.unlock();
        try
        {
          compressPiece(slot.in, level, slot.out, slot.crc);
        }
        catch (...)
        {
          slot.error = std::current_exception();
        }
        lock.lock();
        slot.done = true;
        finished.notify_all();
      }
    }

    bool full()
    {
      std::lock_guard<std::mutex> lock(mutex);
      return submitted - written == slots.size();
    }

    /// Hands `data` over, leaving the slot's spent buffer in its place; the slot must be free.
    void submit(std::vector<char>& data)
    {
      {
        std::lock_guard<std::mutex> lock(mutex);
        Slot& slot = slots[submitted % slots.size()];
        slot.in.swap(data);
        slot.done = false;
        slot.error = nullptr;
        ++submitted;
      }
      wake.notify_one();
    }

    /// The oldest piece not written yet once compressed; with `wait` false only if it is.
    Slot* oldest(bool wait)
    {
      std::unique_lock<std::mutex> lock(mutex);
      if (written == submitted) return nullptr;
      Slot& slot = slots[written % slots.size()];
      if (!slot.done && !wait) return nullptr;
      finished.wait(lock, [&] { return slot.done; });
      if (slot.error) std::rethrow_exception(slot.error);
      return &slot;
    }
    void writtenOne()
    {
      std::lock_guard<std::mutex> lock(mutex);
      ++written;
    }

    int level;
    std::mutex mutex;
    std::condition_variable wake, finished;
    std::vector<Slot> slots;
    std::size_t submitted = 0, next = 0, written = 0;
    bool stop = false;
    std::vector<std::thread> pool; // last: started once everything they use exists
  };

  // An abandoned stream is not finished: what it wrote stays recognisably incomplete.
  GzipOutputBuffer::~GzipOutputBuffer() = default;

  void GzipOutputBuffer::header_()
  {
    if (started_) return;
    const std::string header = Internal::GzipMembers::header();
    write_(header.data(), header.size());
    started_ = true;
  }

  void GzipOutputBuffer::piece_(const std::vector<char>& piece, std::uint32_t crc, std::size_t length)
  {
    header_();
    write_(piece.data(), piece.size());
    crc_ = std::uint32_t(crc32_combine(crc_, crc, z_off_t(length)));
    compressed_.push_back(std::uint32_t(piece.size()));
    crcs_.push_back(crc);
    uncompressed_.push_back(std::uint32_t(length));
  }

  void GzipOutputBuffer::drain_(bool all)
  {
    if (!workers_) return;
    while (Workers::Slot* slot = workers_->oldest(all || workers_->full()))
    {
      piece_(slot->out, slot->crc, slot->in.size());
      workers_->writtenOne();
    }
  }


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
      const unsigned threads = WorkerPool::threadCount();
      if (threads < 2)
      {
        std::vector<char> piece;
        std::uint32_t crc = 0;
        compressPiece(in_, level_, piece, crc);
        piece_(piece, crc, n);
      }
      else
      {
        if (!workers_) workers_ = std::make_unique<Workers>(level_, threads);
        drain_(false);         // frees the oldest slot when all are taken
        workers_->submit(in_); // takes the text, leaves a spent buffer
      }
      in_.resize(kMember);
      setp(in_.data(), in_.data() + in_.size());
    }
    drain_(all);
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
    drain_(true);
    if (!failed_) target_.flush();
    return failed_ || !target_ ? -1 : 0;
  }

  bool GzipOutputBuffer::finish()
  {
    if (finished_) return false;
    take_(true);
    setp(in_.data(), in_.data()); // no more output
    finished_ = true;
    workers_.reset();
    header_(); // an empty text is still one ordinary member before the table, as gzip writes it
    const std::string end = Internal::GzipMembers::trailer(crc_, taken_);
    write_(end.data(), end.size());
    const std::string table = Internal::GzipMembers::table(compressed_, uncompressed_, crcs_);
    write_(table.data(), table.size());
    if (!failed_) target_.flush();
    return !failed_ && bool(target_);
  }
}
