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

  bool hasTemporary(const Sandbox& box)
  {
    for (const std::string& name : box.entries())
      if (name.size() > 4 && name[0] == '.' && name.compare(name.size() - 4, 4, ".tmp") == 0) return true;
    return false;
  }
}

TEST(Signals, AnInterruptedConvertRemovesItsTemporaryOutput)
{
  Sandbox box;
  writeLargeRun(box.path("large.mzML"));
  for (const int signal : {SIGINT, SIGTERM, SIGHUP})
  {
    SCOPED_TRACE(signal);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0)
    {
      if (::chdir(box.dir.c_str()) != 0) ::_exit(99);
      ::execl(varnel().c_str(), "varnel", "convert", "-q", "--zlib", "large.mzML", "out.mzML", static_cast<char*>(nullptr));
      ::_exit(98);
    }
    // The signal comes once the temporary output is being written.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!hasTemporary(box) && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_TRUE(hasTemporary(box));
    ASSERT_EQ(::kill(child, signal), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WEXITSTATUS(status), 128 + signal);
    // Nothing but the input: no temporary file, and no output published half-written.
    EXPECT_EQ(box.entries(), std::vector<std::string>{"large.mzML"});
  }
}
