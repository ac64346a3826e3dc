// An interrupted conversion (Ctrl-C, a scheduler's SIGTERM at the time limit, a closed terminal)
// leaves no temporary output behind and says with its status that it was interrupted.
#include "CliTestSupport.h"

#include <varnel/FORMAT/MzMLFile.h>

#include <chrono>
#include <csignal>
#include <thread>

#include <sys/types.h>

using namespace Varnel;
using namespace Varnel::CliTest;

namespace
{
  // A run big enough that converting it takes a good part of a second.
  void writeLargeRun(const std::string& path)
  {
    MzMLFile::MapType run;
    for (int i = 0; i < 1500; ++i)
    {
      MzMLFile::MapType::SpectrumType s;
      s.setNativeID("scan=" + std::to_string(i + 1));
      s.setRetentionTime(i * 0.5);
      s.setMsLevel(1);
      for (int p = 0; p < 2000; ++p)
      {
        Peak1D peak;
        peak.setMZ(200.0 + p * 0.4 + i * 1e-4);
        peak.setIntensity(float(1000 + (p * 7919 + i) % 10007));
        s.push_back(peak);
      }
      run.addSpectrum(std::move(s));
    }
    MzMLFile().store(path, run);
  }

  // A writer's temporary file somewhere below `dir`.
  bool hasTemporary(const fs::path& dir)
  {
    std::error_code ignored;
    for (auto it = fs::recursive_directory_iterator(dir, ignored); it != fs::recursive_directory_iterator(); it.increment(ignored))
    {
      const std::string name = it->path().filename().string();
      if (name.size() > 4 && name[0] == '.' && name.compare(name.size() - 4, 4, ".tmp") == 0) return true;
    }
    return false;
  }

  // Starts `varnel convert` with `args` in `dir` (standard output into `stdout_file` when given),
  // signals it once its temporary output is there, and returns how it ended.
  int interrupt(const fs::path& dir, const std::vector<std::string>& args, int signal, const fs::path& watched,
                const std::string& stdout_file = {}, const std::string& tmpdir = {})
  {
    const pid_t child = ::fork();
    if (child < 0) return -1;
    if (child == 0)
    {
      if (::chdir(dir.c_str()) != 0) ::_exit(99);
      if (!tmpdir.empty()) ::setenv("TMPDIR", tmpdir.c_str(), 1);
      if (!stdout_file.empty() && !std::freopen(stdout_file.c_str(), "w", stdout)) ::_exit(97);
      std::vector<char*> argv = {const_cast<char*>("varnel"), const_cast<char*>("convert")};
      for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      ::execv(varnel().c_str(), argv.data());
      ::_exit(98);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!hasTemporary(watched) && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    const bool seen = hasTemporary(watched);
    ::kill(child, signal);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!seen) return -2;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1000 - (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  }
}

TEST(Signals, AnInterruptedConvertRemovesItsTemporaryOutput)
{
  Sandbox box;
  writeLargeRun(box.path("large.mzML"));
  for (const int signal : {SIGINT, SIGTERM, SIGHUP})
  {
    SCOPED_TRACE(signal);
    EXPECT_EQ(interrupt(box.dir, {"-q", "--zlib", "large.mzML", "out.mzML"}, signal, box.dir), 128 + signal);
    // Nothing but the input: no temporary file, and no output published half-written.
    EXPECT_EQ(box.entries(), std::vector<std::string>{"large.mzML"});
  }
  // Standard output into a file: the document is made in a scratch directory, which goes too.
  fs::create_directory(box.dir / "scratch");
  EXPECT_EQ(interrupt(box.dir, {"-q", "large.mzML", "-o", "-"}, SIGTERM, box.dir / "scratch", box.path("out.mzML"),
                      box.path("scratch")),
            128 + SIGTERM);
  EXPECT_TRUE(fs::is_empty(box.dir / "scratch"));
}
