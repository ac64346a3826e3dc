// GzipReader and GzipRandomAccess: both inflate with one cursor type over the file.

#include <varnel/core/system/GzipRandomAccess.h>
#include <varnel/core/system/GzipReader.h>

#include <varnel/core/concept/Exception.h>
#include <varnel/core/concept/LogStream.h>
#include <varnel/core/concept/WorkerPool.h>
#include <varnel/core/system/AtomicOutputFile.h>
#include <varnel/core/system/GzipMembers.h>

#include <libdeflate.h>
#include <zlib.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <thread>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <new>
#include <optional>
#include <ostream>
#include <vector>

namespace Varnel
{
  namespace
  {
    constexpr const char* kSource = "core/system/Gzip";
    constexpr std::size_t kInput = std::size_t(1) << 18;
    constexpr unsigned kWindow = 32768;

    [[noreturn]] void broken(const String& path, const std::string& why)
    {
      throw Exception::ParseError(kSource, __LINE__, "<unknown>", path,
                                  "The gzip compression of '" + path + "' is broken: " + why);
    }

    /// A file descriptor that closes itself.
    struct Fd
    {
      int fd = -1;
      explicit Fd(const String& path)
      {
        struct stat st{};
        if (::stat(path.c_str(), &st) != 0)
        {
          throw Exception::FileNotFound(kSource, __LINE__, "<unknown>", path);
        }
        if (S_ISDIR(st.st_mode) || (fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC)) < 0)
        {
          throw Exception::FileNotReadable(kSource, __LINE__, "<unknown>", path);
        }
      }
      ~Fd()
      {
        if (fd >= 0) ::close(fd);
      }
      Fd(const Fd&) = delete;
      Fd& operator=(const Fd&) = delete;
    };

    /// Where inflating can start again in the middle of a member: the compressed position, the
    /// bits still unused of the byte before it, and the output window blocks after it refer to.
    struct Point
    {
      std::uint64_t out = 0;
      std::uint64_t in = 0;
      int bits = 0;
      unsigned char prime = 0;
      std::vector<unsigned char> window; // compressed
      unsigned window_length = 0;        // uncompressed (at most 32 KiB)
    };

    /// One inflating pass over the file from a start of the file or a restart point. With
    /// `points` it records restart points on its way, every `spacing` bytes of output.
    class Inflater
    {
    public:
      Inflater(const String& path, int fd, bool seekable, std::size_t input = kInput) :
        path_(path), fd_(fd), seekable_(seekable), in_(input)
      {
        std::memset(&z_, 0, sizeof z_);
        if (inflateInit2(&z_, 15 + 16) != Z_OK) throw std::bad_alloc();
      }
      ~Inflater() { inflateEnd(&z_); }
      Inflater(const Inflater&) = delete;
      Inflater& operator=(const Inflater&) = delete;

      void recordInto(std::vector<Point>* points, std::uint64_t spacing)
      {
        points_ = points;
        spacing_ = spacing;
      }

      /// Inflating from the very beginning, with the checks of the gzip wrapper.
      void restart()
      {
        inflateReset2(&z_, 15 + 16);
        begin_(0, 0, false);
      }

      void restart(const Point& p)
      {
        inflateReset2(&z_, -15);
        begin_(p.in, p.out, true);
        if (p.bits > 0) inflatePrime(&z_, p.bits, p.prime >> (8 - p.bits));
        if (p.window_length > 0)
        {
          window_.resize(p.window_length);
          uLongf length = p.window_length;
          if (uncompress(window_.data(), &length, p.window.data(), uLong(p.window.size())) != Z_OK ||
              length != p.window_length)
          {
            throw std::bad_alloc(); // only a failed allocation can spoil what compress2 made
          }
          inflateSetDictionary(&z_, window_.data(), uInt(length));
        }
      }

      std::uint64_t out() const { return out_; }
      bool atEnd() const { return end_; }

      std::size_t read(char* to, std::size_t n)
      {
        std::size_t done = 0;
        while (done < n && !end_)
        {
          if (z_.avail_in == 0 && !refill_()) broken(path_, "the file ends inside the compressed data (truncated?)");
          const uInt room = uInt(std::min<std::size_t>(n - done, UINT_MAX));
          z_.next_out = reinterpret_cast<Bytef*>(to + done);
          z_.avail_out = room;
          const uInt before_in = z_.avail_in;
          const int ret = inflate(&z_, points_ ? Z_BLOCK : Z_NO_FLUSH);
          const std::size_t produced = room - z_.avail_out;
          done += produced;
          out_ += produced;
          if (ret == Z_STREAM_END)
          {
            endOfMember_();
          }
          else if (ret == Z_OK || (ret == Z_BUF_ERROR && (produced > 0 || z_.avail_in < before_in)))
          {
            if (points_) record_();
          }
          else if (ret == Z_MEM_ERROR)
          {
            throw std::bad_alloc();
          }
          else
          {
            broken(path_, z_.msg ? std::string(z_.msg) : std::string("invalid compressed data"));
          }
        }
        return done;
      }

      /// Inflates `count` bytes (or up to the end) without keeping them.
      void skip(std::uint64_t count)
      {
        if (scratch_.empty()) scratch_.resize(std::size_t(1) << 16);
        while (count > 0 && !end_)
        {
          count -= read(scratch_.data(), std::size_t(std::min<std::uint64_t>(count, scratch_.size())));
        }
      }

    private:
      void begin_(std::uint64_t in, std::uint64_t out, bool raw)
      {
        in_pos_ = in;
        out_ = out;
        raw_ = raw;
        end_ = false;
        z_.avail_in = 0;
        z_.next_in = in_.data();
      }

      bool refill_()
      {
        if (z_.avail_in > 0) previous_ = z_.next_in[z_.avail_in - 1];
        else if (z_.next_in != nullptr && z_.next_in > in_.data()) previous_ = z_.next_in[-1];
        ssize_t got;
        do
        {
          got = seekable_ ? ::pread(fd_, in_.data(), in_.size(), off_t(in_pos_)) : ::read(fd_, in_.data(), in_.size());
        } while (got < 0 && errno == EINTR);
        if (got < 0)
        {
          throw Exception::ParseError(kSource, __LINE__, "<unknown>", path_,
                                      "Reading '" + path_ + "' failed: " + std::strerror(errno));
        }
        in_pos_ += std::uint64_t(got);
        z_.next_in = in_.data();
        z_.avail_in = uInt(got);
        return got > 0;
      }

      /// After a member: its trailer (already checked in the gzip mode), then zero padding, the
      /// end of the file or the next member.
      void endOfMember_()
      {
        if (raw_)
        {
          for (int left = 8; left > 0;)
          {
            if (z_.avail_in == 0 && !refill_()) broken(path_, "the file ends inside a member's trailer (truncated?)");
            const uInt n = std::min<uInt>(z_.avail_in, uInt(left));
            z_.next_in += n;
            z_.avail_in -= n;
            left -= int(n);
          }
        }
        while (true)
        {
          if (z_.avail_in == 0 && !refill_())
          {
            end_ = true;
            return;
          }
          if (*z_.next_in != 0) break;
          ++z_.next_in;
          --z_.avail_in;
        }
        if (*z_.next_in != 0x1f) broken(path_, "other data follows the compressed stream");
        inflateReset2(&z_, 15 + 16); // the next member, with its own header and checks
        raw_ = false;
      }

      void record_()
      {
        // At the end of a block that is not the last one, or just after a member's header.
        if (!(z_.data_type & 128) || (z_.data_type & 64) || out_ == 0) return;
        const std::uint64_t last = points_->empty() ? 0 : points_->back().out;
        if (out_ < last + spacing_) return;
        Point p;
        p.out = out_;
        p.in = in_pos_ - z_.avail_in;
        p.bits = z_.data_type & 7;
        if (p.bits > 0) p.prime = z_.next_in > in_.data() ? z_.next_in[-1] : previous_;
        std::vector<unsigned char>& window = window_;
        window.resize(kWindow);
        uInt length = kWindow;
        if (inflateGetDictionary(&z_, window.data(), &length) != Z_OK) return;
        // Kept compressed: mzML text shrinks to about half, and a restart inflates it again in
        // a fraction of what the restart itself costs.
        uLongf packed = compressBound(length);
        p.window.resize(packed);
        if (compress2(p.window.data(), &packed, window.data(), length, 1) != Z_OK) return;
        p.window.resize(packed);
        p.window.shrink_to_fit();
        p.window_length = length;
        points_->push_back(std::move(p));
      }

      const String& path_;
      int fd_;
      bool seekable_;
      z_stream z_;
      std::vector<unsigned char> in_;
      std::vector<char> scratch_;
      std::vector<unsigned char> window_;
      std::uint64_t in_pos_ = 0;
      std::uint64_t out_ = 0;
      unsigned char previous_ = 0;
      bool raw_ = false;
      bool end_ = false;
      std::vector<Point>* points_ = nullptr;
      std::uint64_t spacing_ = 0;
    };
  }

  namespace
  {
    /// Piece `i` of a file with a table, inflated whole and checked against the table: its
    /// length, the compressed bytes it takes and its CRC. Damage raises ParseError naming `path`.
    void inflatePiece(const String& path, int fd, const Internal::GzipMembers& t, std::size_t i, std::vector<char>& to)
    {
      const std::uint64_t from = t.in[i], till = i + 1 < t.in.size() ? t.in[i + 1] : t.end;
      const std::uint64_t length = (i + 1 < t.out.size() ? t.out[i + 1] : t.size) - t.out[i];
      std::vector<unsigned char> packed(std::size_t(till - from));
      std::size_t got = 0;
      while (got < packed.size())
      {
        const ssize_t r = ::pread(fd, packed.data() + got, packed.size() - got, off_t(from + got));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) broken(path, "the file ends inside the compressed data (truncated?)");
        got += std::size_t(r);
      }
      // A whole-buffer inflater, some twice as fast as zlib's streaming one. The piece ends with
      // an empty stored block that is not the last; an empty last block after it (two bytes)
      // ends the deflate data there, and all of it must be used, nothing more.
      packed.push_back(0x03);
      packed.push_back(0x00);
      to.resize(std::size_t(length));
      struct Decompressor
      {
        libdeflate_decompressor* d = libdeflate_alloc_decompressor();
        ~Decompressor() { libdeflate_free_decompressor(d); }
      };
      thread_local Decompressor inflater;
      if (inflater.d == nullptr) throw std::bad_alloc();
      std::size_t used = 0, made = 0;
      const libdeflate_result ret = libdeflate_deflate_decompress_ex(inflater.d, packed.data(), packed.size(), to.data(),
                                                                     to.size(), &used, &made);
      if (ret == LIBDEFLATE_INSUFFICIENT_SPACE) broken(path, "a piece is longer than the table of pieces says");
      if (ret != LIBDEFLATE_SUCCESS) broken(path, "invalid compressed data");
      if (used != packed.size() || made != to.size()) broken(path, "a piece does not match the table of pieces");
      if (libdeflate_crc32(0, to.data(), to.size()) != t.crc[i])
      {
        broken(path, "incorrect data check");
      }
    }
  }

  // ---- GzipReader ----

  namespace
  {
    /// Inflates the pieces of a file with a table on threads of its own, a few pieces ahead of
    /// the reader and handed over in order. Threads of its own, not the worker pool: the reader
    /// that consumes the text (a parser) keeps the pool for its own loops.
    class Ahead
    {
    public:
      Ahead(const String& path, int fd, Internal::GzipMembers table, unsigned threads) :
        path_(path), fd_(fd), t_(std::move(table)), slots_(std::size_t(threads) * 2)
      {
        for (unsigned i = 0; i < threads; ++i) threads_.emplace_back([this] { work_(); });
      }
      ~Ahead()
      {
        {
          std::lock_guard<std::mutex> lock(mutex_);
          stop_ = true;
        }
        room_.notify_all();
        for (std::thread& t : threads_) t.join();
      }
      Ahead(const Ahead&) = delete;
      Ahead& operator=(const Ahead&) = delete;

      std::size_t read(char* to, std::size_t n)
      {
        std::size_t done = 0;
        while (done < n)
        {
          if (current_ && at_ == current_->size())
          {
            release_();
            continue;
          }
          if (!current_)
          {
            if (deliver_ == t_.in.size()) break;
            take_();
          }
          const std::size_t count = std::min(n - done, current_->size() - at_);
          std::memcpy(to + done, current_->data() + at_, count);
          at_ += count;
          done += count;
          position_ += count;
        }
        return done;
      }

      std::uint64_t position() const { return position_; }

    private:
      struct Slot
      {
        std::vector<char> data;
        std::exception_ptr error;
        bool ready = false;
      };

      void work_()
      {
        std::unique_lock<std::mutex> lock(mutex_);
        while (true)
        {
          room_.wait(lock, [&] { return stop_ || next_ == t_.in.size() || next_ < deliver_ + slots_.size(); });
          if (stop_ || next_ == t_.in.size()) return;
          const std::size_t i = next_++;
          lock.unlock();
          std::vector<char> data;
          std::exception_ptr error;
          try
          {
            inflatePiece(path_, fd_, t_, i, data);
          }
          catch (...)
          {
            error = std::current_exception();
          }
          lock.lock();
          Slot& slot = slots_[i % slots_.size()];
          slot.data = std::move(data);
          slot.error = error;
          slot.ready = true;
          filled_.notify_all();
        }
      }

      void take_()
      {
        std::unique_lock<std::mutex> lock(mutex_);
        Slot& slot = slots_[deliver_ % slots_.size()];
        filled_.wait(lock, [&] { return slot.ready; });
        if (slot.error) std::rethrow_exception(slot.error);
        current_ = &slot.data;
        at_ = 0;
      }

      void release_()
      {
        {
          std::lock_guard<std::mutex> lock(mutex_);
          Slot& slot = slots_[deliver_ % slots_.size()];
          slot.ready = false;
          slot.data = std::vector<char>();
          ++deliver_;
        }
        current_ = nullptr;
        room_.notify_all();
      }

      const String& path_;
      int fd_;
      const Internal::GzipMembers t_;
      std::mutex mutex_;
      std::condition_variable room_, filled_;
      std::vector<Slot> slots_;
      std::size_t next_ = 0;    // the next piece a thread takes
      std::size_t deliver_ = 0; // the piece the reader is at
      bool stop_ = false;
      const std::vector<char>* current_ = nullptr;
      std::size_t at_ = 0;
      std::uint64_t position_ = 0;
      std::vector<std::thread> threads_; // last: started once everything they use exists
    };

    /// The table of a regular file read on several threads; nothing when there is no use for one.
    std::optional<Internal::GzipMembers> tableToReadAhead(int fd, const String& path)
    {
      struct stat st{};
      if (WorkerPool::threadCount() < 2 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
      auto table = Internal::GzipMembers::read(fd, std::uint64_t(st.st_size), path);
      if (!table || table->in.size() < 2) return std::nullopt;
      return table;
    }
  }

  struct GzipReader::Impl
  {
    String path;
    Fd fd;
    Inflater inflater;
    std::unique_ptr<Ahead> ahead; // for a file with a table of pieces
    explicit Impl(const String& p) : path(p), fd(path), inflater(path, fd.fd, false)
    {
      if (auto table = tableToReadAhead(fd.fd, path))
      {
        ahead = std::make_unique<Ahead>(path, fd.fd, std::move(*table), WorkerPool::threadCount());
      }
      else
      {
        inflater.restart();
      }
    }
  };

  GzipReader::GzipReader(const String& path) : impl_(std::make_unique<Impl>(path)) {}
  GzipReader::~GzipReader() = default;

  std::size_t GzipReader::read(char* to, std::size_t n)
  {
    return impl_->ahead ? impl_->ahead->read(to, n) : impl_->inflater.read(to, n);
  }
  std::uint64_t GzipReader::position() const
  {
    return impl_->ahead ? impl_->ahead->position() : impl_->inflater.out();
  }

  bool GzipReader::hasMagic(const void* data, std::size_t size)
  {
    const auto* b = static_cast<const unsigned char*>(data);
    return size >= 2 && b[0] == 0x1f && b[1] == 0x8b;
  }

  bool GzipReader::isGzip(const String& path)
  {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return false;
    struct stat st{};
    unsigned char head[2] = {0, 0};
    // Only regular files are peeked at: reading a pipe would take its bytes away.
    const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    const bool magic = regular && ::pread(fd, head, 2, 0) == 2 && hasMagic(head, 2);
    ::close(fd);
    return magic;
  }

  // ---- restart points saved beside the file ----

  namespace
  {
    // "VARNEL-GZI 1\n", then little-endian: the .gz's size, its mtime (seconds, nanoseconds),
    // the uncompressed size, the number of points and each point (output and input offset,
    // bits, prime byte, window length, packed length, packed window), then a CRC-32 of all that
    // comes before. The size and mtime tell a sidecar that no longer fits its file.
    constexpr char kSidecarMagic[] = "VARNEL-GZI 1\n";

    struct Stamp
    {
      std::uint64_t size = 0;
      std::int64_t sec = 0, nsec = 0;
      bool operator==(const Stamp& o) const { return size == o.size && sec == o.sec && nsec == o.nsec; }
    };

    Stamp stampOf(int fd)
    {
      struct stat st{};
      Stamp stamp;
      if (::fstat(fd, &st) != 0) return stamp;
      stamp.size = std::uint64_t(st.st_size);
      stamp.sec = std::int64_t(st.st_mtim.tv_sec);
      stamp.nsec = std::int64_t(st.st_mtim.tv_nsec);
      return stamp;
    }

    void put(std::string& s, std::uint64_t v, int bytes = 8)
    {
      for (int i = 0; i < bytes; ++i) s.push_back(char((v >> (8 * i)) & 0xff));
    }

    /// Reads the numbers of a sidecar in order; fails once past the end.
    struct Cursor
    {
      const std::string& s;
      std::size_t at;
      bool ok = true;
      std::uint64_t get(int bytes = 8)
      {
        if (s.size() - at < std::size_t(bytes))
        {
          ok = false;
          return 0;
        }
        std::uint64_t v = 0;
        for (int i = 0; i < bytes; ++i) v |= std::uint64_t(static_cast<unsigned char>(s[at + std::size_t(i)])) << (8 * i);
        at += std::size_t(bytes);
        return v;
      }
    };

    /// The points a sidecar holds for a file of `stamp`; false (after a warning) when it is stale
    /// or damaged.
    bool readSidecar(const String& sidecar, const Stamp& stamp, std::vector<Point>& points, std::uint64_t& size)
    {
      std::ifstream in(sidecar.c_str(), std::ios::binary);
      if (!in) return false;
      const std::string s((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      const std::size_t magic = sizeof kSidecarMagic - 1;
      auto ignored = [&](const std::string& why) {
        Log::warning("Ignored the restart points in '" + sidecar + "': " + why);
        return false;
      };
      if (s.size() < magic + 4 || s.compare(0, magic, kSidecarMagic) != 0) return ignored("not a restart point file of this version");
      Cursor end{s, s.size() - 4};
      const std::uint64_t crc = end.get(4);
      if (crc != crc32(0, reinterpret_cast<const Bytef*>(s.data()), uInt(s.size() - 4))) return ignored("the file is damaged");
      Cursor c{s, magic};
      Stamp saved;
      saved.size = c.get();
      saved.sec = std::int64_t(c.get());
      saved.nsec = std::int64_t(c.get());
      if (!(saved == stamp)) return ignored("the compressed file has changed since (run 'varnel index' again)");
      size = c.get();
      const std::uint64_t count = c.get();
      std::vector<Point> read;
      for (std::uint64_t i = 0; i < count && c.ok; ++i)
      {
        Point p;
        p.out = c.get();
        p.in = c.get();
        p.bits = int(c.get(1));
        p.prime = static_cast<unsigned char>(c.get(1));
        p.window_length = unsigned(c.get(4));
        const std::uint64_t packed = c.get(4);
        if (!c.ok || packed > s.size() - 4 - c.at || p.bits > 7 || p.window_length > kWindow || p.in >= stamp.size ||
            p.out > size || (!read.empty() && p.out <= read.back().out))
        {
          return ignored("the file is damaged");
        }
        p.window.assign(s.begin() + std::ptrdiff_t(c.at), s.begin() + std::ptrdiff_t(c.at + packed));
        c.at += std::size_t(packed);
        read.push_back(std::move(p));
      }
      if (!c.ok || c.at != s.size() - 4) return ignored("the file is damaged");
      points = std::move(read);
      return true;
    }
  }

  // ---- GzipRandomAccess ----

  struct GzipRandomAccess::Impl
  {
    String path;
    Fd fd;
    std::vector<Point> points; // after the start of the file, in output order
    Inflater pass;             // the one pass from the start, which records the points
    // Guards the pass and the points while the pass goes on, and the idle readers.
    std::mutex mutex;
    // Set once the pass has reached the end: the points are then only read, and reads behind
    // the pass need the lock only to take a reader and give it back.
    std::atomic<bool> passed_all{false};
    std::vector<std::unique_ptr<Inflater>> idle;
    std::unique_ptr<Inflater> behind; // reads behind the pass while it goes on
    // The uncompressed size when the points came with the file (its table of pieces or a
    // sidecar): then there is no pass at all.
    std::uint64_t known_size = 0;
    bool indexed = false;
    bool table = false;
    // With a table, reads take whole pieces, each checked, and keep the last few.
    Internal::GzipMembers pieces;
    struct Cached
    {
      std::size_t index;
      std::shared_ptr<std::vector<char>> data;
    };
    std::vector<Cached> cache; // most recent last; guarded by `mutex`
    // Evicted buffers no read holds any more: a piece is as large as the allocator's threshold
    // for a mapping of its own, which a fresh buffer would fault in page by page each time.
    std::vector<std::shared_ptr<std::vector<char>>> spare;
    static constexpr std::size_t kCached = 8;

    std::shared_ptr<const std::vector<char>> piece(std::size_t i)
    {
      {
        std::lock_guard<std::mutex> lock(mutex);
        for (auto c = cache.begin(); c != cache.end(); ++c)
        {
          if (c->index != i) continue;
          Cached hit = *c;
          cache.erase(c);
          cache.push_back(hit);
          return hit.data;
        }
      }
      std::shared_ptr<std::vector<char>> data;
      {
        std::lock_guard<std::mutex> lock(mutex);
        if (!spare.empty())
        {
          data = std::move(spare.back());
          spare.pop_back();
        }
      }
      if (!data) data = std::make_shared<std::vector<char>>();
      inflatePiece(path, fd.fd, pieces, i, *data);
      std::lock_guard<std::mutex> lock(mutex);
      if (cache.size() >= kCached)
      {
        if (cache.front().data.use_count() == 1 && spare.size() < kCached) spare.push_back(std::move(cache.front().data));
        cache.erase(cache.begin());
      }
      cache.push_back({i, data});
      return data;
    }

    std::size_t readPieces(std::uint64_t at, char* to, std::size_t n)
    {
      std::size_t done = 0;
      while (done < n && at + done < known_size)
      {
        const std::uint64_t here = at + done;
        const std::size_t i = std::size_t(std::upper_bound(pieces.out.begin(), pieces.out.end(), here) - pieces.out.begin()) - 1;
        const std::shared_ptr<const std::vector<char>> data = piece(i);
        const std::size_t within = std::size_t(here - pieces.out[i]);
        const std::size_t count = std::min(n - done, data->size() - within);
        std::memcpy(to + done, data->data() + within, count);
        done += count;
      }
      return done;
    }

    Impl(const String& p, std::uint64_t spacing) : path(p), fd(path), pass(path, fd.fd, true)
    {
      pass.recordInto(&points, std::max<std::uint64_t>(spacing, kWindow));
      pass.restart();
      const Stamp stamp = stampOf(fd.fd);
      if (auto found = Internal::GzipMembers::read(fd.fd, stamp.size, path))
      {
        pieces = std::move(*found);
        indexed = table = true;
        known_size = pieces.size;
      }
      else
      {
        indexed = readSidecar(sidecarName(path), stamp, points, known_size);
      }
      if (indexed) passed_all.store(true, std::memory_order_release);
    }

    static String sidecarName(const String& path) { return path + ".gzi"; }

    // Where reads end: the known size, or as far as the pass has come.
    std::uint64_t limit() const { return indexed ? known_size : pass.out(); }

    // Notes the end of the pass (under the lock).
    void notePass()
    {
      if (pass.atEnd()) passed_all.store(true, std::memory_order_release);
    }
    // A reader for a read at `at`: preferably one that stopped there, so it goes on without a restart.
    std::unique_ptr<Inflater> takeReader(std::uint64_t at)
    {
      std::lock_guard<std::mutex> lock(mutex);
      for (auto r = idle.begin(); r != idle.end(); ++r)
      {
        if ((*r)->out() == at && !(*r)->atEnd())
        {
          std::unique_ptr<Inflater> taken = std::move(*r);
          idle.erase(r);
          return taken;
        }
      }
      if (!idle.empty())
      {
        std::unique_ptr<Inflater> taken = std::move(idle.back());
        idle.pop_back();
        return taken;
      }
      // Reads behind the pass are short: a small input buffer wastes less on each restart.
      auto fresh = std::make_unique<Inflater>(path, fd.fd, true, kInput / 8);
      fresh->restart();
      return fresh;
    }

    void giveBack(std::unique_ptr<Inflater> reader)
    {
      std::lock_guard<std::mutex> lock(mutex);
      idle.push_back(std::move(reader));
    }

    // Reads from behind the pass at `at`, at most up to where the pass is, with `reader`.
    std::size_t readBehind(Inflater& reader, std::uint64_t at, char* to, std::size_t n)
    {
      auto after = std::upper_bound(points.begin(), points.end(), at,
                                    [](std::uint64_t v, const Point& p) { return v < p.out; });
      const Point* nearest = after == points.begin() ? nullptr : &*(after - 1);
      const std::uint64_t from = nearest ? nearest->out : 0;
      if (reader.atEnd() || reader.out() > at || reader.out() < from)
      {
        if (nearest) reader.restart(*nearest);
        else reader.restart();
      }
      reader.skip(at - reader.out());
      return reader.read(to, std::size_t(std::min<std::uint64_t>(n, limit() - at)));
    }
  };

  GzipRandomAccess::GzipRandomAccess(const String& path, std::uint64_t spacing) :
    impl_(std::make_unique<Impl>(path, spacing))
  {
  }

  GzipRandomAccess::~GzipRandomAccess() = default;

  std::size_t GzipRandomAccess::read(std::uint64_t offset, char* to, std::size_t n)
  {
    Impl& d = *impl_;
    std::size_t done = 0;
    while (done < n)
    {
      const std::uint64_t at = offset + done;
      std::size_t got;
      if (d.table)
      {
        got = d.readPieces(at, to + done, n - done);
      }
      else if (d.passed_all.load(std::memory_order_acquire))
      {
        if (at >= d.limit()) break;
        // A reader of its own for this call; others read beside it with theirs.
        std::unique_ptr<Inflater> reader = d.takeReader(at);
        struct Back
        {
          Impl& d;
          std::unique_ptr<Inflater>& reader;
          ~Back() { d.giveBack(std::move(reader)); }
        } back{d, reader};
        got = d.readBehind(*reader, at, to + done, n - done);
      }
      else
      {
        // While the pass goes on, it and its points are shared: one read at a time.
        std::lock_guard<std::mutex> lock(d.mutex);
        if (at >= d.pass.out())
        {
          if (at > d.pass.out()) d.pass.skip(at - d.pass.out());
          got = d.pass.atEnd() ? 0 : d.pass.read(to + done, n - done);
          d.notePass();
        }
        else
        {
          if (!d.behind)
          {
            d.behind = std::make_unique<Inflater>(d.path, d.fd.fd, true, kInput / 8);
            d.behind->restart();
          }
          got = d.readBehind(*d.behind, at, to + done, n - done);
        }
      }
      if (got == 0) break;
      done += got;
    }
    return done;
  }

  std::uint64_t GzipRandomAccess::size()
  {
    if (!impl_->passed_all.load(std::memory_order_acquire))
    {
      std::lock_guard<std::mutex> lock(impl_->mutex);
      impl_->pass.skip(UINT64_MAX);
      impl_->notePass();
    }
    return impl_->limit();
  }

  std::uint64_t GzipRandomAccess::passed() const
  {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->limit();
  }

  bool GzipRandomAccess::complete() const { return impl_->passed_all.load(std::memory_order_acquire); }

  bool GzipRandomAccess::indexed() const { return impl_->indexed; }
  bool GzipRandomAccess::hasTable() const { return impl_->table; }
  String GzipRandomAccess::sidecarName(const String& path) { return Impl::sidecarName(path); }

  void GzipRandomAccess::saveRestartPoints()
  {
    const std::uint64_t total = size();
    Impl& d = *impl_;
    const Stamp stamp = stampOf(d.fd.fd);
    std::string s = kSidecarMagic;
    put(s, stamp.size);
    put(s, std::uint64_t(stamp.sec));
    put(s, std::uint64_t(stamp.nsec));
    put(s, total);
    put(s, d.points.size());
    for (const Point& p : d.points)
    {
      put(s, p.out);
      put(s, p.in);
      put(s, std::uint64_t(p.bits), 1);
      put(s, p.prime, 1);
      put(s, p.window_length, 4);
      put(s, p.window.size(), 4);
      s.append(reinterpret_cast<const char*>(p.window.data()), p.window.size());
    }
    put(s, crc32(0, reinterpret_cast<const Bytef*>(s.data()), uInt(s.size())), 4);
    AtomicOutputFile out(sidecarName(d.path));
    out.stream().write(s.data(), std::streamsize(s.size()));
    out.commit();
  }

  std::size_t GzipRandomAccess::restartPoints() const
  {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->points.size();
  }

  std::size_t GzipRandomAccess::restartBytes() const
  {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    std::size_t bytes = impl_->points.capacity() * sizeof(Point);
    for (const Point& p : impl_->points) bytes += p.window.capacity();
    return bytes;
  }
}
