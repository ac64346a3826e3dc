// GzipReader and GzipRandomAccess: both inflate with one cursor type over the file.

#include <varnel/core/system/GzipRandomAccess.h>
#include <varnel/core/system/GzipReader.h>

#include <varnel/core/concept/Exception.h>

#include <zlib.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <mutex>
#include <new>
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

  // ---- GzipReader ----

  struct GzipReader::Impl
  {
    String path;
    Fd fd;
    Inflater inflater;
    explicit Impl(const String& p) : path(p), fd(path), inflater(path, fd.fd, false) { inflater.restart(); }
  };

  GzipReader::GzipReader(const String& path) : impl_(std::make_unique<Impl>(path)) {}
  GzipReader::~GzipReader() = default;

  std::size_t GzipReader::read(char* to, std::size_t n) { return impl_->inflater.read(to, n); }
  std::uint64_t GzipReader::position() const { return impl_->inflater.out(); }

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

    Impl(const String& p, std::uint64_t spacing) : path(p), fd(path), pass(path, fd.fd, true)
    {
      pass.recordInto(&points, std::max<std::uint64_t>(spacing, kWindow));
      pass.restart();
    }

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
      return reader.read(to, std::size_t(std::min<std::uint64_t>(n, pass.out() - at)));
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
      if (d.passed_all.load(std::memory_order_acquire))
      {
        if (at >= d.pass.out()) break;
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
    return impl_->pass.out();
  }

  std::uint64_t GzipRandomAccess::passed() const
  {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->pass.out();
  }

  bool GzipRandomAccess::complete() const { return impl_->passed_all.load(std::memory_order_acquire); }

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
