/*
 * Gives command-line tests a private directory, runs a program in it through the shell and returns
 * its exit status and output. A test creates a Sandbox, places input with spit(), calls run() and
 * inspects the Outcome, the files or entries(). The directory lives as long as the Sandbox, so
 * results must be read before it goes out of scope.
 */
#pragma once
// Running the built varnel command in a scratch directory of its own.

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <string>
#include <vector>

namespace Varnel::CliTest
{
  namespace fs = std::filesystem;

  inline std::string mzml(const std::string& name) { return std::string(VARNEL_TEST_DATA_DIR) + "/mzml/" + name; }
  inline std::string fixture(const std::string& name) { return std::string(VARNEL_TEST_FIXTURES_DIR) + "/cli/" + name; }
  inline std::string varnel() { return std::string(VARNEL_BINARY_DIR) + "/tools/varnel/varnel"; }

  inline std::string slurp(const fs::path& p)
  {
    // Binary mode keeps the bytes as they are. A file that cannot be opened reads as an empty
    // string and raises no error.
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

  // The temporary stream closes at the end of the statement, so the content is written out before
  // a following run() starts.
  inline void spit(const fs::path& p, const std::string& content) { std::ofstream(p, std::ios::binary) << content; }

  inline std::string quote(const std::string& s)
  {
    std::string q = "'";
    for (char c : s)
    {
      // A single quote cannot be escaped inside single quotes, so the string is closed, an escaped
      // quote added and the string reopened: it's becomes 'it'\''s'.
      if (c == '\'') q += "'\\''";
      else q += c;
    }
    return q + "'";
  }

  struct Outcome
  {
    int status = -1;
    std::string out, err;
    /// Lines of standard error.
    std::vector<std::string> errLines() const
    {
      std::vector<std::string> lines;
      std::istringstream in(err);
      // A final newline adds no empty line: "a\nb\n" gives two lines.
      for (std::string line; std::getline(in, line);) lines.push_back(line);
      return lines;
    }
  };

  /// A scratch directory, removed with the object.
  struct Sandbox
  {
    fs::path dir;
    Sandbox()
    {
      static int n = 0;
      // The process id separates test programs running in parallel, the counter separates
      // sandboxes within one. Process ids are reused, so leftovers under the same name are removed
      // first.
      dir = fs::temp_directory_path() / ("varnel_cli_" + std::to_string(::getpid()) + "_" + std::to_string(n++));
      fs::remove_all(dir);
      fs::create_directories(dir);
    }
    ~Sandbox() { fs::remove_all(dir); }
    // A copy would share the directory, and the first of the two to be destroyed would delete it
    // for the other.
    Sandbox(const Sandbox&) = delete;
    Sandbox& operator=(const Sandbox&) = delete;
    std::string path(const std::string& name) const { return (dir / name).string(); }

    /// Runs `program` (varnel by default) with `args` in the directory.
    Outcome run(const std::vector<std::string>& args, const std::string& program = varnel()) const
    {
      const fs::path out = dir / ".stdout", err = dir / ".stderr";
      std::string line = "cd " + quote(dir.string()) + " && " + quote(program);
      for (const std::string& a : args) line += " " + quote(a);
      // Input comes from /dev/null, so a program that reads standard input sees its end at once
      // and does not wait for a terminal.
      line += " >" + quote(out.string()) + " 2>" + quote(err.string()) + " </dev/null";
      const int rc = std::system(line.c_str());
      Outcome r;
      // system() returns a wait status, not the exit code, so it has to be unpacked; -1 reports
      // that the shell did not exit normally.
      r.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
      r.out = slurp(out);
      r.err = slurp(err);
      // Both captures are removed once read, so that entries() lists just what the test and the
      // program left behind.
      fs::remove(out);
      fs::remove(err);
      return r;
    }

    /// Names in the directory (the captured output files aside).
    std::vector<std::string> entries() const
    {
      std::vector<std::string> names;
      for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
      // Directory iteration has no defined order; sorting lets tests compare with a fixed list.
      std::sort(names.begin(), names.end());
      return names;
    }
  };

  inline bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }
}
