// Shared pieces of the varnel command: common options, number lists, input checks, messages
// and the progress line.
#include "Common.h"

#include <varnel/core/concept/Exception.h>
#include <varnel/core/concept/LogStream.h>
#include <varnel/core/concept/WorkerPool.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <limits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Varnel::Cli
{
  namespace
  {
    // Supplies the plumbing the subcommands share: option parsing and its checks, input made
    // readable by path, failures worded for the user, and a progress line. Bad values met while
    // parsing become CLI11 validation errors, whereas trouble with files is thrown as Failure,
    // which carries the one-line text to show. Two pieces of state last for the whole process:
    // this quiet flag, set once a subcommand's options are parsed, and the single temporary copy
    // of standard input. The progress line takes no figures from the reader but watches the offset
    // of the descriptor through which this process reads the input.
    bool quiet_flag = false;
  }

  const std::vector<StatusText>& statusTexts()
  {
    static const std::vector<StatusText> texts = {
      {"0", "done"},
      {"1", "validation found problems"},
      {"2", "bad usage"},
      {"3", "an input could not be read or an output not written"},
      {"130, 143, 129", "interrupted (SIGINT, SIGTERM, SIGHUP), no output left behind"},
    };
    return texts;
  }

  const std::string& statusHelp()
  {
    static const std::string text = [] {
      std::string t = "Exit status:";
      // The text ends in ':' only before the first entry, which picks the separator: "Exit status:
      // 0 done; 1 validation found problems; ...".
      for (const StatusText& s : statusTexts()) t += std::string(t.back() == ':' ? " " : "; ") + s.status + " " + s.meaning;
      return t + ".";
    }();
    return text;
  }

  void addCommonOptions(CLI::App& app, CommonOptions& o, const std::string& quiet_help, const std::string& json_help)
  {
    app.add_flag("-q,--quiet", o.quiet, quiet_help);
    app.add_flag("--json", o.json, json_help);
    app.add_option("--threads", o.threads,
                   "threads for decoding and encoding the arrays (default: the processors this process may "
                   "use, at most 8)")
      ->envname("VARNEL_THREADS")
      ->type_name("N")
      ->check(atLeast(1));
    // The callback holds `o` by reference, so the caller must keep the options alive as long as
    // the app. A thread count of 0 means none was given and leaves the pool's own default in
    // place.
    app.parse_complete_callback([&o] {
      setQuiet(o.quiet);
      if (o.threads != 0) WorkerPool::setThreadCount(o.threads);
    });
  }

  std::string helpFooter(const std::vector<std::string>& examples)
  {
    std::string text = examples.size() == 1 ? "Example:\n" : "Examples:\n";
    for (const std::string& e : examples) text += "  " + e + "\n";
    return text + "\n" + statusHelp() + "\n";
  }

  CLI::Validator atLeast(long long min)
  {
    return CLI::Validator(
      [min](std::string& text) -> std::string {
        long long v = 0;
        std::size_t used = 0;
        try
        {
          // stoll stops at the first character it cannot use and reports how far it got: "12x"
          // gives 12 with used 2, which differs from the length 3 and is refused below. Text
          // without digits, or a number too large for long long, throws and ends up with used 0.
          v = std::stoll(text, &used);
        }
        catch (const std::exception&)
        {
          used = 0;
        }
        if (used == 0 || used != text.size()) return "'" + text + "' is not a whole number";
        if (v < min) return "'" + text + "' is below " + std::to_string(min);
        return {};
      },
      // The option's help says what it takes; the message tells a wrong value.
      std::string());
  }

  bool NumberList::contains(std::uint64_t v) const
  {
    for (const Range& r : ranges)
      if (v >= r.lo && v <= r.hi) return true;
    return false;
  }

  // Splits at commas and reads each item as a number, a closed range or an open one. "0-9,20,100-"
  // gives {0,9}, {20,20} and {100, largest uint64}. Ranges are kept in the order given and may
  // overlap, since contains() merely tries them in turn.
  NumberList parseNumberList(const std::string& text, const char* what)
  {
    NumberList list;
    const auto number = [&](const std::string& part) {
      std::uint64_t v = 0;
      const auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), v);
      // Refuses an empty part, a number beyond 64 bits and leftover characters. This is also what
      // rejects "1-2-3": the part after the first dash is "2-3", of which only the 2 can be read.
      if (part.empty() || ec != std::errc() || end != part.data() + part.size())
        throw CLI::ValidationError(std::string(what) + ": '" + part + "' is not a whole number of 0 or more");
      return v;
    };
    std::size_t start = 0;
    // The comparison includes text.size() so that the empty item after a trailing comma, or an
    // empty text, is still visited and refused. After the last item, start is size + 1 and the
    // loop ends.
    while (start <= text.size())
    {
      const std::size_t comma = std::min(text.find(',', start), text.size());
      const std::string item = text.substr(start, comma - start);
      const std::size_t dash = item.find('-');
      // The unsigned parse takes no minus sign, so this call throws with the whole item, such as
      // '-5', in the message. Without it the item would be split at the dash and the message would
      // name an empty part.
      if (dash == 0) number(item); // a negative number, told as such
      if (dash == std::string::npos) list.ranges.push_back({number(item), number(item)});
      else
      {
        const std::uint64_t lo = number(item.substr(0, dash));
        const std::string rest = item.substr(dash + 1);
        const std::uint64_t hi = rest.empty() ? std::numeric_limits<std::uint64_t>::max() : number(rest);
        if (lo > hi) throw CLI::ValidationError(std::string(what) + ": '" + item + "' runs backwards");
        list.ranges.push_back({lo, hi});
      }
      start = comma + 1;
    }
    return list;
  }

  // Standard input can be spooled once per process; a second request for it throws, as the pipe
  // has already been drained. The descriptor is deliberately never closed, because the returned
  // path goes through it.
  std::string readablePath(const std::string& name)
  {
    if (!isStdio(name)) return name;
    static std::string spooled;
    if (!spooled.empty()) throw Failure("standard input can be read only once");
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && *tmp ? tmp : "/tmp") + "/varnel-stdin.XXXXXX";
    // mkstemp replaces the XXXXXX inside the string itself, so pattern holds the real name for the
    // unlink below.
    const int fd = ::mkstemp(pattern.data());
    if (fd < 0) throw Failure("cannot read standard input: cannot create a temporary file: " + std::string(std::strerror(errno)));
    // Unlinked at once: the descriptor keeps it while the process lives, and nothing is left after.
    ::unlink(pattern.c_str());
    std::vector<char> buffer(1 << 20);
    while (true)
    {
      const ssize_t n = ::read(STDIN_FILENO, buffer.data(), buffer.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) throw Failure("cannot read standard input: " + std::string(std::strerror(errno)));
      if (n == 0) break;
      // A write may take fewer bytes than asked, so the rest is offered again until the whole
      // block is stored; a signal that interrupts either call merely repeats it.
      for (ssize_t done = 0; done < n;)
      {
        const ssize_t w = ::write(fd, buffer.data() + done, std::size_t(n - done));
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) throw Failure("cannot read standard input: cannot keep it in a temporary file: " +
                                  std::string(std::strerror(w < 0 ? errno : EIO)));
        done += w;
      }
    }
    // On Linux, opening this path reaches the unlinked file and gives a new descriptor with its
    // own offset, starting at 0, so each pass can read from the beginning.
    spooled = "/proc/self/fd/" + std::to_string(fd);
    return spooled;
  }

  void setQuiet(bool quiet) { quiet_flag = quiet; }
  bool quiet() { return quiet_flag; }

  void message(const std::string& text)
  {
    std::string line = "varnel: " + text;
    // Line breaks become spaces before the escaping, and the closing newline is added after it, so
    // that one message stays one line.
    for (char& c : line)
      if (c == '\n' || c == '\r') c = ' ';
    // Names and ids come from the file: nothing in them may act on the terminal.
    line = Log::escapeControls(line) + '\n';
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
  }

  std::string reason(const std::exception& e) { return Exception::messageOf(e); }

  Failure readFailure(const std::string& file, const std::exception& e)
  {
    // The file is named once: the reader's own context for it gives way to this one.
    std::string why = reason(e);
    // With both forms present, "While loading 'a.mzML': bad tag (in 'a.mzML')" becomes "cannot
    // read 'a.mzML': bad tag". The tail is cut first, and the head is replaced only where the text
    // begins with it.
    const std::string head = "While loading '" + file + "'", tail = " (in '" + file + "')";
    if (why.size() >= tail.size() && why.compare(why.size() - tail.size(), tail.size(), tail) == 0)
      why.resize(why.size() - tail.size());
    if (why.compare(0, head.size(), head) == 0) return Failure("cannot read '" + file + "'" + why.substr(head.size()));
    return Failure("cannot read '" + file + "': " + why);
  }

  void requireInput(const std::string& file)
  {
    struct stat st{};
    if (::stat(file.c_str(), &st) != 0)
      throw Failure("cannot read '" + file + "': " + std::strerror(errno));
    // A directory passes stat and may pass the access check too, so it needs a refusal of its own.
    if (S_ISDIR(st.st_mode)) throw Failure("cannot read '" + file + "': is a directory");
    if (::access(file.c_str(), R_OK) != 0)
      throw Failure("cannot read '" + file + "': " + std::strerror(errno));
  }

  void refuseSameFile(const std::string& input, const std::string& output)
  {
    struct stat in{}, out{};
    // An output that does not exist yet cannot be the input, so a failed stat simply means there
    // is nothing to refuse.
    if (::stat(input.c_str(), &in) != 0 || ::stat(output.c_str(), &out) != 0) return;
    if (in.st_dev == out.st_dev && in.st_ino == out.st_ino)
      throw Failure("refusing to write '" + output + "': it is the input file '" + input + "'");
  }

  Progress::Progress(std::string label, const std::string& input, bool quiet) :
    label_(std::move(label)),
    enabled_(!quiet && ::isatty(STDERR_FILENO) == 1),
    start_(std::chrono::steady_clock::now()),
    last_look_(start_)
  {
    struct stat st{};
    // An empty or unknown size turns the line off, which also keeps update() from dividing by
    // zero. Device and inode are remembered to recognise the input among the open descriptors.
    if (enabled_ && ::stat(input.c_str(), &st) == 0 && st.st_size > 0)
    {
      size_ = static_cast<std::uint64_t>(st.st_size);
      device_ = st.st_dev;
      inode_ = st.st_ino;
    }
    else
    {
      enabled_ = false;
    }
  }

  Progress::~Progress() { finish(); }

  long long Progress::position_()
  {
    struct stat st{};
    const auto isInput = [&](int fd) {
      return ::fstat(fd, &st) == 0 && st.st_dev == device_ && st.st_ino == inode_;
    };
    // The reader opens the file itself, and may open it again for another pass: find its
    // descriptor, and look again once that one no longer is the input.
    if (fd_ < 0 || !isInput(fd_))
    {
      fd_ = -1;
      std::error_code ignored;
      for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ignored))
      {
        const std::string name = entry.path().filename().string();
        const int fd = std::atoi(name.c_str());
        // Standard streams are passed over, and so are names that are not purely digits, for which
        // atoi would give a misleading number.
        if (name.find_first_not_of("0123456789") == std::string::npos && fd > STDERR_FILENO && isInput(fd))
        {
          fd_ = fd;
          break;
        }
      }
      if (fd_ < 0) return -1;
    }
    return static_cast<long long>(::lseek(fd_, 0, SEEK_CUR));
  }

  // The cheap tests come first, as this is called for each item: at most one look per 100 ms,
  // nothing drawn during the first second, and no redraw while the percentage is unchanged.
  void Progress::update()
  {
    if (!enabled_) return;
    const auto now = std::chrono::steady_clock::now();
    if (now - last_look_ < std::chrono::milliseconds(100)) return;
    last_look_ = now;
    if (!drawn_ && now - start_ < std::chrono::seconds(1)) return;
    const long long at = position_();
    if (at < 0) return;
    const int percent = static_cast<int>(std::min<std::uint64_t>(100, static_cast<std::uint64_t>(at) * 100 / size_));
    if (percent == last_percent_) return;
    last_percent_ = percent;
    drawn_ = true;
    const int width = 30;
    // Integer division rounds down: 42 percent of 30 columns gives 12 '=' signs, and the resize
    // pads the rest with spaces.
    std::string bar(static_cast<std::size_t>(percent * width / 100), '=');
    bar.resize(width, ' ');
    std::fprintf(stderr, "\r%s [%s] %3d%%", label_.c_str(), bar.c_str(), percent);
    std::fflush(stderr);
  }

  void Progress::finish()
  {
    // Later calls to update() do nothing after this. Resetting drawn_ below makes a second call
    // harmless, which matters because the destructor calls finish() again.
    enabled_ = false;
    if (!drawn_) return;
    std::fprintf(stderr, "\r\033[K");
    std::fflush(stderr);
    drawn_ = false;
  }

  std::uint64_t fileSize(const std::string& file)
  {
    struct stat st{};
    if (::stat(file.c_str(), &st) != 0) return 0;
    return static_cast<std::uint64_t>(st.st_size);
  }

  std::string humanBytes(std::uint64_t bytes)
  {
    if (bytes < 1024) return std::to_string(bytes) + " bytes";
    const char* units[] = {"KB", "MB", "GB", "TB"};
    double value = static_cast<double>(bytes);
    // Values below 1024 have already returned, so the loop runs at least once and unit is 0 or
    // more when used as an index. 1536 becomes 1.5 with unit 0, "1.5 KB"; beyond TB the number
    // just keeps growing.
    int unit = -1;
    while (value >= 1024 && unit < 3)
    {
      value /= 1024;
      ++unit;
    }
    char text[32];
    std::snprintf(text, sizeof text, "%.1f %s", value, units[unit]);
    return text;
  }
}
