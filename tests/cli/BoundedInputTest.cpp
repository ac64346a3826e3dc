// Every subcommand that reads a file refuses what the library's readers refuse (markup past its
// limits, NUL bytes after the document) within a bounded amount of memory, and says why.
#include "CliTestSupport.h"
#include "common/MemoryBound.h"

#include <varnel/FORMAT/MzXMLFile.h>

#include <sys/resource.h>
#include <zlib.h>

#include <fcntl.h>


using namespace Varnel::CliTest;

namespace
{
  struct Measured
  {
    int status = -1;
    std::string err;
    long peak_rss_kb = 0;
  };

  /// Runs varnel with `args` in `dir` (standard output discarded) and measures its peak memory.
  Measured runMeasured(const Sandbox& box, const std::vector<std::string>& args)
  {
    const std::string err_path = box.path(".stderr"), program = varnel();
    std::vector<const char*> argv{program.c_str()};
    for (const std::string& a : args) argv.push_back(a.c_str());
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0)
    {
      const int out = ::open("/dev/null", O_WRONLY), err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (out < 0 || err < 0 || ::chdir(box.dir.c_str()) != 0) ::_exit(127);
      ::dup2(out, 1);
      ::dup2(err, 2);
      ::execv(program.c_str(), const_cast<char* const*>(argv.data()));
      ::_exit(127);
    }
    Measured m;
    int status = 0;
    struct rusage usage = {};
    if (::wait4(pid, &status, 0, &usage) == pid)
    {
      m.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      m.peak_rss_kb = usage.ru_maxrss;
    }
    m.err = slurp(err_path);
    fs::remove(err_path);
    return m;
  }

  /// The PSI example, gzip-compressed, with `filler` repeated `times` after `before` inside its
  /// first spectrum.
  void writeBomb(const std::string& path, const std::string& before, const std::string& filler, int times)
  {
    const std::string tiny = slurp(mzml("tiny.pwiz.1.1.mzML"));
    const std::size_t at = tiny.find("<cvParam cvRef=\"MS\" accession=\"MS:1000580\"");
    ASSERT_NE(at, std::string::npos);
    gzFile gz = gzopen(path.c_str(), "wb1");
    gzwrite(gz, tiny.data(), unsigned(at));
    gzwrite(gz, before.data(), unsigned(before.size()));
    for (int i = 0; i < times; ++i) gzwrite(gz, filler.data(), unsigned(filler.size()));
    gzwrite(gz, tiny.data() + at, unsigned(tiny.size() - at));
    gzclose(gz);
  }

}

TEST(BoundedInput, EverySubcommandRefusesABombWithinTheMemoryBound)
{
  Sandbox box;
  // 256 MiB of one attribute value in a 260 KB file.
  writeBomb(box.path("attribute.mzML.gz"), "<userParam name=\"bomb\" value=\"", std::string(1 << 20, 'x'), 256);
  const std::vector<std::vector<std::string>> commands = {
    {"info", "attribute.mzML.gz"},
    {"validate", "attribute.mzML.gz"},
    {"convert", "attribute.mzML.gz", "out.mzML"},
    {"spectrum", "--index", "0", "attribute.mzML.gz"},
  };
  for (const auto& command : commands)
  {
    SCOPED_TRACE(command.front());
    const Measured m = runMeasured(box, command);
    EXPECT_NE(m.status, 0) << m.err;
    EXPECT_LT(m.peak_rss_kb, Varnel::Testing::kRssBoundKb);
    if (command.front() != "spectrum") { EXPECT_TRUE(contains(m.err, "limit")) << m.err.substr(0, 2000); }
    EXPECT_LT(m.err.size(), 64u << 10); // no megabytes of the document on standard error
  }
  EXPECT_FALSE(fs::exists(box.path("out.mzML")));
}

TEST(BoundedInput, NulBytesAfterTheDocumentAreRefused)
{
  Sandbox box;
  const std::string tiny = slurp(mzml("tiny.pwiz.1.1.mzML"));
  spit(box.path("nul.mzML"), tiny + std::string(4096, '\0'));
  {
    gzFile gz = gzopen(box.path("nul.mzML.gz").c_str(), "wb1");
    gzwrite(gz, tiny.data(), unsigned(tiny.size()));
    const std::string zeros(1 << 20, '\0');
    for (int i = 0; i < 64; ++i) gzwrite(gz, zeros.data(), unsigned(zeros.size()));
    gzclose(gz);
  }
  for (const char* file : {"nul.mzML", "nul.mzML.gz"})
  {
    for (const char* command : {"info", "validate", "convert"})
    {
      SCOPED_TRACE(std::string(command) + " " + file);
      std::vector<std::string> args{command, file};
      if (std::string(command) == "convert") args.push_back("out.mzML");
      const Outcome r = box.run(args);
      EXPECT_NE(r.status, 0) << r.err;
      EXPECT_TRUE(contains(r.err, "NUL character after the end of its document")) << r.err;
    }
  }
}

namespace
{
  // 7.5 million peaks, 120 MB when held, a few MB on disk with zlib. Written by a child of its
  // own: memory this process once held would count in the peak of every child forked after.
  void writeLargeMzXML(const std::string& path)
  {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid > 0)
    {
      int status = 0;
      ::waitpid(pid, &status, 0);
      ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
      return;
    }
    Varnel::MSExperiment run;
    for (int i = 0; i < 1500; ++i)
    {
      Varnel::MSSpectrum s;
      s.setRetentionTime(i);
      s.setMsLevel(1);
      s.setNativeID("scan=" + std::to_string(i + 1));
      s.resize(5000);
      for (std::size_t p = 0; p < s.size(); ++p)
      {
        s[p].setMZ(100.0 + double(p));
        s[p].setIntensity(1.0f);
      }
      run.addSpectrum(std::move(s));
    }
    Varnel::MzXMLFile().store(path, run, true);
    ::_exit(0);
  }
}

// Converting mzXML into mzML reads the file twice, the first time for the header only: the peaks
// read then (the mzXML reader always decodes them) are let go at once, with their memory.
TEST(BoundedInput, AnMzXMLConvertedToMzMLHoldsNoPeaksBetweenItsPasses)
{
#ifdef VARNEL_TEST_SANITIZED
  GTEST_SKIP() << "memory is not judged under the address sanitizer";
#endif
  Sandbox box;
  writeLargeMzXML(box.path("big.mzXML"));
  const Measured m = runMeasured(box, {"convert", "-q", "big.mzXML", "big.mzML"});
  ASSERT_EQ(m.status, 0) << m.err;
  EXPECT_LT(m.peak_rss_kb, 100L << 10);
}
