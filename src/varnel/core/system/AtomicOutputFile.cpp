// Output files that appear complete or not at all: temporary file, sync, rename, clean-up.
#include <varnel/core/system/AtomicOutputFile.h>

#include <varnel/core/concept/Exception.h>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <locale>
#include <iterator>
#include <random>
#include <vector>

namespace Varnel
{
  namespace
  {
    constexpr const char* SRC = "core/system/AtomicOutputFile";

    std::string errorText(int error) { return std::strerror(error); }

    // "run.mzML" gives ".", "/run.mzML" gives "/" and "out/run.mzML" gives "out"; without the root
    // case the second would give an empty name.
    String directoryOf(const String& target)
    {
      const std::size_t slash = target.rfind('/');
      if (slash == std::string::npos) return ".";
      if (slash == 0) return "/";
      return target.substr(0, slash);
    }

    String baseOf(const String& target)
    {
      const std::size_t slash = target.rfind('/');
      return slash == std::string::npos ? target : String(target.substr(slash + 1));
    }

    std::string randomTag()
    {
      static const char alphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
      thread_local std::mt19937_64 engine(std::random_device{}() ^ (std::uint64_t(::getpid()) << 32));
      std::string tag(6, 'x');
      // The modulus is 62, which leaves out the array's terminating zero byte.
      for (char& c : tag) c = alphabet[engine() % (sizeof(alphabet) - 1)];
      return tag;
    }

    // The temporary files a signal handler removes: a fixed table of names, so that the handler
    // neither allocates nor locks. A slot is claimed (BUSY), filled, then published (LIVE); the
    // handler unlinks the LIVE ones. Files beyond the table's size are simply not cleaned up.
    constexpr int FREE = 0, BUSY = 1, LIVE = 2;
    struct PendingSlot
    {
      std::atomic<int> state{FREE};
      char path[PATH_MAX];
    };
    PendingSlot pending[64];
    static_assert(std::atomic<int>::is_always_lock_free, "the signal handler needs lock-free atomics");

    int recordPending(const std::string& path)
    {
      if (path.size() >= PATH_MAX) return -1;
      for (int i = 0; i < int(std::size(pending)); ++i)
      {
        int expected = FREE;
        if (!pending[i].state.compare_exchange_strong(expected, BUSY)) continue;
        std::memcpy(pending[i].path, path.c_str(), path.size() + 1);
        pending[i].state.store(LIVE);
        return i;
      }
      return -1;
    }

    void forgetPending(int& slot)
    {
      if (slot >= 0) pending[slot].state.store(FREE);
      slot = -1;
    }

    const int cleanupSignals[] = {SIGINT, SIGTERM, SIGHUP};

    extern "C" void removePendingAndExit(int signal)
    {
      // Files first, then the directories they leave empty.
      for (PendingSlot& slot : pending)
        if (slot.state.load() == LIVE) ::unlink(slot.path);
      for (PendingSlot& slot : pending)
        if (slot.state.load() == LIVE) ::rmdir(slot.path);
      ::_exit(128 + signal);
    }

    // Keeps the cleanup signals off the calling thread while a temporary file is created and
    // recorded, so that none is created unrecorded.
    class SignalsHeld
    {
    public:
      SignalsHeld()
      {
        sigset_t set;
        sigemptyset(&set);
        for (int s : cleanupSignals) sigaddset(&set, s);
        pthread_sigmask(SIG_BLOCK, &set, &old_);
      }
      ~SignalsHeld() { pthread_sigmask(SIG_SETMASK, &old_, nullptr); }
      SignalsHeld(const SignalsHeld&) = delete;
      SignalsHeld& operator=(const SignalsHeld&) = delete;

    private:
      sigset_t old_;
    };

    void syncDirectory(const String& dir)
    {
      // Makes the rename itself durable; a file system that cannot sync directories still has it.
      const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (fd < 0) return;
      ::fsync(fd);
      ::close(fd);
    }
  }

  // A write-only buffer on a file descriptor that remembers why a write was refused.
  class AtomicOutputFile::FdBuf : public std::streambuf
  {
  public:
    explicit FdBuf(int fd) : fd_(fd), buffer_(1 << 20) { setp(buffer_.data(), buffer_.data() + buffer_.size()); }

    int fd() const { return fd_; }
    int error() const { return error_; }
    bool failed() const { return error_ != 0; }

    /// Closes the descriptor once; false (and error() set) when the close reports a failure.
    bool closeFd()
    {
      if (fd_ < 0) return !failed();
      const int rc = ::close(fd_);
      // Given up even when close() fails, so that no later call closes a number that may by then
      // belong to another file.
      fd_ = -1;
      if (rc != 0 && !failed()) error_ = errno;
      return rc == 0 && !failed();
    }

    ~FdBuf() override
    {
      if (fd_ >= 0) ::close(fd_);
    }

  protected:
    int_type overflow(int_type ch) override
    {
      if (!drain()) return traits_type::eof();
      if (!traits_type::eq_int_type(ch, traits_type::eof()))
      {
        *pptr() = traits_type::to_char_type(ch);
        pbump(1);
      }
      return traits_type::not_eof(ch);
    }

    // The buffer holds 1048576 bytes. A block that fits the free space is copied; otherwise the
    // buffer is drained first, to keep the bytes in order, and a block of at least the full size
    // is then written directly.
    std::streamsize xsputn(const char* s, std::streamsize n) override
    {
      if (n <= 0) return 0;
      const std::size_t count = std::size_t(n);
      if (count <= std::size_t(epptr() - pptr()))
      {
        traits_type::copy(pptr(), s, count);
        pbump(int(count));
        return n;
      }
      if (!drain()) return 0;
      if (count < buffer_.size())
      {
        traits_type::copy(pptr(), s, count);
        pbump(int(count));
        return n;
      }
      return writeAll(s, count) ? n : 0;
    }

    int sync() override { return drain() ? 0 : -1; }

  private:
    bool drain()
    {
      const std::size_t n = std::size_t(pptr() - pbase());
      // The pending bytes are dropped even if the write fails, so a later flush cannot write part
      // of them twice.
      setp(buffer_.data(), buffer_.data() + buffer_.size());
      return writeAll(buffer_.data(), n);
    }

    bool writeAll(const char* s, std::size_t n)
    {
      // Once an error is recorded nothing more is written. After a clean close an empty flush
      // still succeeds, but one with pending bytes fails.
      if (failed() || fd_ < 0) return n == 0 && !failed();
      // write() may take less than asked: of 10 bytes it may take 4, and the loop goes on with the
      // other 6. A result of 0 sets no errno, hence EIO.
      while (n > 0)
      {
        const ssize_t w = ::write(fd_, s, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0)
        {
          error_ = w < 0 ? errno : EIO;
          return false;
        }
        s += w;
        n -= std::size_t(w);
      }
      return true;
    }

    int fd_;
    int error_ = 0;
    std::vector<char> buffer_;
  };

  AtomicOutputFile::AtomicOutputFile(const String& target) : target_(target), stream_(nullptr)
  {
    stream_.imbue(std::locale::classic()); // numbers in the files' notation whatever the process locale is
    if (target_.empty()) throw Exception::UnableToCreateFile(SRC, __LINE__, "<unknown>", target_, "no file name");

    struct stat st{};
    const bool exists = ::stat(target_.c_str(), &st) == 0;
    if (exists && S_ISDIR(st.st_mode))
      throw Exception::UnableToCreateFile(SRC, __LINE__, "<unknown>", target_, "it is a directory");

    int fd = -1;
    if (exists && (S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode)))
    {
      // A device or a pipe cannot be replaced, only written to.
      direct_ = true;
      working_ = target_;
      fd = ::open(target_.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
      if (fd < 0) throw Exception::UnableToCreateFile(SRC, __LINE__, "<unknown>", target_, errorText(errno));
    }
    else if (exists && !S_ISREG(st.st_mode))
    {
      throw Exception::UnableToCreateFile(SRC, __LINE__, "<unknown>", target_, "it is not a regular file");
    }
    else
    {
      const String dir = directoryOf(target_);
      // Room for the decoration within the usual 255-byte limit of a name.
      const std::string base = baseOf(target_).substr(0, 200);
      const String prefix = (dir == "/" ? String("/") : dir + "/") + "." + base + ".";
      int error = 0;
      SignalsHeld held;
      for (int attempt = 0; attempt < 100 && fd < 0; ++attempt)
      {
        working_ = prefix + randomTag() + ".tmp";
        // O_EXCL and O_NOFOLLOW: a name planted in the directory is never opened, nor what it links to.
        fd = ::open(working_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        error = errno;
        if (fd < 0 && error != EEXIST) break;
      }
      if (fd < 0)
      {
        throw Exception::UnableToCreateFile(SRC, __LINE__, "<unknown>", target_,
                                            "cannot create a temporary file in '" + dir + "': " + errorText(error));
      }
      pending_slot_ = recordPending(working_);
      // The replacement keeps the permissions of the file it replaces.
      if (exists) ::fchmod(fd, st.st_mode & 0777);
    }
    buf_ = std::make_unique<FdBuf>(fd);
    stream_.rdbuf(buf_.get());
  }

  AtomicOutputFile::~AtomicOutputFile() { discard(); }

  void AtomicOutputFile::fail_(const std::string& reason)
  {
    // Callers have already put errno into the reason, so the cleanup's own system calls cannot
    // change the message.
    discard();
    throw Exception::UnableToCreateFile(SRC, __LINE__, "<unknown>", target_, reason);
  }

  void AtomicOutputFile::commit()
  {
    if (committed_) return;
    if (!open_) fail_("the file was discarded");
    stream_.flush();
    if (!stream_ || buf_->failed())
      fail_("writing failed: " + (buf_->failed() ? errorText(buf_->error()) : std::string("stream error")));
    if (!direct_ && ::fsync(buf_->fd()) != 0) fail_("cannot sync to disc: " + errorText(errno));
    if (!buf_->closeFd()) fail_("cannot close: " + errorText(buf_->error()));
    if (!direct_)
    {
      if (::rename(working_.c_str(), target_.c_str()) != 0) fail_("cannot rename the finished file: " + errorText(errno));
      forgetPending(pending_slot_);
      syncDirectory(directoryOf(target_));
    }
    open_ = false;
    committed_ = true;
  }

  void AtomicOutputFile::discard() noexcept
  {
    if (!open_) return;
    open_ = false;
    // The buffer stays (closed) until destruction: streams layered on it may still flush into it.
    buf_->closeFd();
    if (!direct_) ::unlink(working_.c_str());
    forgetPending(pending_slot_);
  }

  void AtomicOutputFile::removeTemporariesOnSignals()
  {
    struct sigaction action{};
    action.sa_handler = removePendingAndExit;
    sigemptyset(&action.sa_mask);
    // One handler at a time: a second signal waits while the first cleans up.
    for (int s : cleanupSignals) sigaddset(&action.sa_mask, s);
    for (int s : cleanupSignals)
    {
      // A signal the parent ignores (nohup, a background job) stays ignored.
      struct sigaction current{};
      if (::sigaction(s, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) continue;
      ::sigaction(s, &action, nullptr);
    }
  }

  AtomicOutputFile::RemovedOnSignal::RemovedOnSignal(const String& path) : slot_(recordPending(path)) {}

  AtomicOutputFile::RemovedOnSignal::~RemovedOnSignal() { forgetPending(slot_); }

  std::string AtomicOutputFile::writeError() const { return buf_->failed() ? errorText(buf_->error()) : std::string(); }

  bool AtomicOutputFile::sameFile(const String& a, const String& b)
  {
    struct stat sa{}, sb{};
    // Two hard links to one file count as the same; if either path cannot be examined the answer
    // is false.
    return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
  }
}
