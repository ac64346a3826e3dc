#pragma once
// Shared helpers of the data-access tests: sample paths, whole-file reads, scratch files and a
// log catcher.

#include <varnel/core/concept/LogStream.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace Varnel::Test
{
  inline std::string mzml(const std::string& name) { return std::string(VARNEL_TEST_DATA_DIR) + "/mzml/" + name; }

  inline std::string slurp(const std::string& path)
  {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

  /// A file name of its own in the temporary directory (per process and object), removed with the
  /// object; written with `content` when that is not empty.
  struct Scratch
  {
    std::string path;
    explicit Scratch(const std::string& content = "")
    {
      static int n = 0;
      path = (std::filesystem::temp_directory_path() /
              ("varnel_dataaccess_" + std::to_string(::getpid()) + "_" + std::to_string(n++) + ".mzML"))
               .string();
      if (!content.empty()) std::ofstream(path, std::ios::binary) << content;
    }
    ~Scratch() { std::filesystem::remove(path); }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
  };

  /// Collects log lines (instead of standard error) while alive.
  struct QuietLog
  {
    std::vector<std::string> lines;
    Log::Sink previous = Log::setSink([this](Log::Level, const std::string& m) { lines.push_back(m); });
    ~QuietLog() { Log::setSink(previous); }
    QuietLog(const QuietLog&) = delete;
    QuietLog& operator=(const QuietLog&) = delete;
    QuietLog() = default;
  };
}
