// Every writer publishes a complete document or nothing: MzMLFile::store, the writing consumers
// and IndexedMzMLFileLoader::store on a full disc, when killed, and when the output is the input.
#include "DataAccessTestSupport.h"
#include "common/ScratchMount.h"

#include <varnel/FORMAT/DATAACCESS/PlainMSDataWritingConsumer.h>
#include <varnel/FORMAT/IndexedMzMLFileLoader.h>
#include <varnel/FORMAT/MzMLFile.h>
#include <varnel/FORMAT/OnDiscMSExperiment.h>
#include <varnel/core/concept/Exception.h>

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <chrono>
#include <csignal>
#include <regex>
#include <thread>

using namespace Varnel;
using namespace Varnel::Test;
namespace fs = std::filesystem;

namespace
{
  using Experiment = MSExperiment<Peak1D, ChromatogramPeak>;

  // The run is the same on each call, so results can be compared. Within a spectrum m/z rises by
  // 0.01 per peak, and i shifts it by 1 per spectrum. Intensities jump about between 0 and 10006:
  // for the first spectrum they begin 0, 7919, 5831.
  Experiment syntheticRun(int spectra, int peaks)
  {
    Experiment exp;
    for (int i = 0; i < spectra; ++i)
    {
      MSSpectrum<Peak1D> s;
      s.setNativeID("scan=" + std::to_string(i + 1));
      s.setMsLevel(1);
      for (int k = 0; k < peaks; ++k)
      {
        Peak1D p;
        p.setMZ(100.0 + 0.01 * k + i);
        p.setIntensity(float((k * 7919 + i) % 10007));
        s.push_back(p);
      }
      exp.addSpectrum(s);
    }
    return exp;
  }

  // A directory of its own, removed with the object.
  struct ScratchDir
  {
    fs::path path;
    ScratchDir()
    {
      static int n = 0;
      // The process id keeps test programs running side by side apart, and the counter does the
      // same for several objects in one process. Clearing the path first removes what a killed run
      // with the same id left behind.
      path = fs::temp_directory_path() / ("varnel_atomic_writing_" + std::to_string(::getpid()) + "_" + std::to_string(n++));
      fs::remove_all(path);
      fs::create_directories(path);
    }
    ~ScratchDir() { fs::remove_all(path); }
    // Sorted because directory iteration has no defined order. Hidden names are included, so a
    // leftover temporary file shows up.
    std::vector<std::string> names() const
    {
      std::vector<std::string> n;
      for (const auto& e : fs::directory_iterator(path)) n.push_back(e.path().filename().string());
      std::sort(n.begin(), n.end());
      return n;
    }
  };

  // Matches names such as ".out.mzML.a1B2c3.tmp". The target's name is part of the pattern, so a
  // test that uses it must write to out.mzML.
  const std::regex kTemporary(R"(\.out\.mzML\.[A-Za-z0-9]{6}\.tmp)");
}

TEST(AtomicWriting, StoreOnAFullDiscKeepsThePreviousFile)
{
  ScratchDir dir;
  // Declared after dir and so destroyed before it: the mount object is gone by the time the
  // directory tree is removed.
  Testing::ScratchMount mount(dir.path / "disc", 512 * 1024);
  if (!mount.ok()) GTEST_SKIP() << mount.why();
  const fs::path target = dir.path / "disc" / "out.mzML";
  // The old file takes 100 of the 512 KiB. The 80000 peaks of the new run have to fit into the
  // rest, which they do not, so the store fails part way.
  const std::string previous(100 * 1024, 'p');
  std::ofstream(target, std::ios::binary) << previous;
  for (bool index : {false, true})
  {
    MzMLFile file;
    file.getOptions().setWriteIndex(index);
    EXPECT_THROW(file.store(target.string(), syntheticRun(40, 2000)), Exception::UnableToCreateFile);
    EXPECT_EQ(slurp(target.string()), previous);
    std::vector<std::string> left;
    // Lists the small disc itself, because dir.names() would show only the directory it is mounted
    // on. The half-written temporary must be gone after the failure.
    for (const auto& e : fs::directory_iterator(dir.path / "disc")) left.push_back(e.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{"out.mzML"});
  }
}

TEST(AtomicWriting, KilledStoreKeepsThePreviousFile)
{
  ScratchDir dir;
  const fs::path target = dir.path / "out.mzML";
  std::ofstream(target, std::ios::binary) << "previous";
  // Built before the fork, so the child spends its time on writing alone. With 3.2 million peaks
  // the store lasts long enough for the parent to catch it at work.
  const Experiment run = syntheticRun(400, 8000);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0)
  {
    // The child swallows exceptions and leaves through _exit. Returning from here instead would
    // run the remaining tests twice and let the child's copy of dir delete the directory the
    // parent is watching.
    try
    {
      MzMLFile().store(target.string(), run);
    }
    catch (...)
    {
    }
    ::_exit(0);
  }
  bool killed = false;
  for (int i = 0; i < 20000 && !killed; ++i)
  {
    for (const std::string& name : dir.names())
    {
      std::error_code ec;
      // A matching name with bytes in it means that the document is being written but has not yet
      // taken its final name.
      if (std::regex_match(name, kTemporary) && fs::file_size(dir.path / name, ec) > 0)
      {
        ::kill(pid, SIGKILL);
        killed = true;
      }
    }
    int status = 0;
    // Without a kill, a child that has ended is reaped here and the loop stops. After a kill the
    // wait below does it, so the child is not waited for twice.
    if (!killed && ::waitpid(pid, &status, WNOHANG) == pid) break;
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  int status = 0;
  if (killed) ::waitpid(pid, &status, 0);
  ASSERT_TRUE(killed) << "the store finished before it could be killed";
  EXPECT_EQ(slurp(target.string()), "previous");
  // A killed process cannot tidy up, so one of its temporaries may remain, but nothing else may.
  for (const std::string& name : dir.names()) EXPECT_TRUE(name == "out.mzML" || std::regex_match(name, kTemporary)) << name;
}

// The consumer's document takes the file's name at close(), not before; dropped while an
// exception unwinds, or discarded, it never does.
TEST(AtomicWriting, ConsumerPublishesAtCloseOnly)
{
  ScratchDir dir;
  const std::string target = (dir.path / "out.mzML").string();
  const Experiment run = syntheticRun(3, 10);
  std::ofstream(target) << "previous";
  {
    PlainMSDataWritingConsumer c(target);
    // Takes a copy of each spectrum, so run stays unchanged whatever the consumer does with it.
    for (MSSpectrum<Peak1D> s : run.getSpectra()) c.consumeSpectrum(s);
    EXPECT_EQ(slurp(target), "previous");
    c.close();
  }
  Experiment back;
  MzMLFile().load(target, back);
  EXPECT_EQ(back.size(), 3u);

  std::ofstream(target) << "previous";
  try
  {
    PlainMSDataWritingConsumer c(target);
    MSSpectrum<Peak1D> s = run[0];
    c.consumeSpectrum(s);
    // Unwinding destroys c before the handler runs, with a spectrum written but close() not
    // called, so the check below sees the state after its destructor.
    throw std::runtime_error("the input broke");
  }
  catch (const std::runtime_error&)
  {
  }
  EXPECT_EQ(slurp(target), "previous");
  {
    PlainMSDataWritingConsumer c(target);
    MSSpectrum<Peak1D> s = run[0];
    c.consumeSpectrum(s);
    // Here the consumer is destroyed normally, without an exception, so only discard() keeps the
    // document from being published.
    c.discard();
  }
  EXPECT_EQ(slurp(target), "previous");
  EXPECT_EQ(dir.names(), std::vector<std::string>{"out.mzML"});
}

// Streaming a file into a writer on its own path, and storing an on-disc experiment back to its
// source: the input stays readable to the end, and the result is the whole run.
TEST(AtomicWriting, WritingOverTheInputKeepsItReadable)
{
  ScratchDir dir;
  const std::string file = (dir.path / "run.mzML").string();
  // Works on a copy, since the test overwrites its input.
  fs::copy_file(mzml("tiny.pwiz.1.1.mzML"), file);
  QuietLog log;
  {
    PlainMSDataWritingConsumer c(file);
    // The reader and the writer have the same path open at once. This works only as long as the
    // writer leaves the original untouched until close().
    MzMLFile().transform(file, &c);
    c.close();
  }
  Experiment back;
  MzMLFile().load(file, back);
  EXPECT_EQ(back.size(), 4u);
  EXPECT_EQ(back.getChromatograms().size(), 2u);

  OnDiscMSExperiment<Peak1D, ChromatogramPeak> ondisc;
  ASSERT_TRUE(ondisc.openFile(file, false));
  // The experiment still reads its spectra from the file that this call replaces.
  IndexedMzMLFileLoader().store(file, ondisc);
  EXPECT_EQ(ondisc.getSpectrum(3).size(), back[3].size()) << "still served from what was opened";
  Experiment again;
  MzMLFile().load(file, again);
  EXPECT_EQ(again.size(), 4u);
  EXPECT_EQ(again.getChromatograms().size(), 2u);
  // Index 3 is the last of the four spectra, so a run cut short while being written over its
  // source would show here.
  EXPECT_EQ(again[3].size(), back[3].size());
  EXPECT_EQ(dir.names(), std::vector<std::string>{"run.mzML"});
}
