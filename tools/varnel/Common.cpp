#include "Common.h"

#include <varnel/core/concept/Exception.h>
#include <varnel/core/concept/LogStream.h>

#include <cerrno>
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
    bool quiet_flag = false;
  }

  void setQuiet(bool quiet) { quiet_flag = quiet; }
  bool quiet() { return quiet_flag; }

  void message(const std::string& text)
  {
    std::string line = "varnel: " + text;
    for (char& c : line)
      if (c == '\n' || c == '\r') c = ' ';
    // Names and ids come from the file: nothing in them may act on the terminal.
    line = Log::escapeControls(line) + '\n';
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
  }

  std::string reason(const std::exception& e)
  {
    if (auto* b = dynamic_cast<const Exception::BaseException*>(&e)) return b->getMessage();
    return e.what();
  }

  Failure readFailure(const std::string& file, const std::exception& e)
  {
    return Failure("cannot read '" + file + "': " + reason(e));
  }

  void requireInput(const std::string& file)
  {
    struct stat st{};
    if (::stat(file.c_str(), &st) != 0)
      throw Failure("cannot read '" + file + "': " + std::strerror(errno));
    if (S_ISDIR(st.st_mode)) throw Failure("cannot read '" + file + "': is a directory");
    if (::access(file.c_str(), R_OK) != 0)
      throw Failure("cannot read '" + file + "': " + std::strerror(errno));
  }

  void refuseSameFile(const std::string& input, const std::string& output)
  {
    struct stat in{}, out{};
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
    std::string bar(static_cast<std::size_t>(percent * width / 100), '=');
    bar.resize(width, ' ');
    std::fprintf(stderr, "\r%s [%s] %3d%%", label_.c_str(), bar.c_str(), percent);
    std::fflush(stderr);
  }

  void Progress::finish()
  {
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
