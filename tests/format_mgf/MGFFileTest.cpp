// MGF peak lists: msconvert's MGF of a real run read as its mzML says, ours read by msconvert,
// exact round trips, the text forms of charges, broken files, and flat memory when streaming.

#include <varnel/FORMAT/MGFFile.h>
#include <varnel/FORMAT/MzMLFile.h>
#include <varnel/core/concept/Exception.h>
#include <varnel/core/concept/LogStream.h>
#include <varnel/core/concept/WorkerPool.h>
#include <varnel/core/system/GzipReader.h>

#include "common/MemoryBound.h"

#include <gtest/gtest.h>

#include <array>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <locale>
#include <sstream>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace Varnel;
namespace fs = std::filesystem;

namespace
{
  using Experiment = MSExperiment<Peak1D, ChromatogramPeak>;

  // The same run in two formats. The mzML holds 48 spectra, 14 of MS level 1 and 34 of level 2.
  // Those counts stand as literals in several tests below, so another file here means changing
  // them too.
  const std::string kSmall = std::string(VARNEL_TEST_DATA_DIR) + "/mzml/small.mzML";
  const std::string kSmallMgf = std::string(VARNEL_TEST_DATA_DIR) + "/mgf/small.msconvert.mgf";

  // A directory of its own for one test, removed again when the object goes out of scope. The
  // process id in the path keeps test programs running side by side apart. Within one process the
  // constructor wipes whatever has the same name, so two objects alive together need different
  // names.
  struct Scratch
  {
    fs::path path;
    explicit Scratch(const std::string& name)
    {
      path = fs::temp_directory_path() / ("varnel_mgf_" + std::to_string(getpid()) + "_" + name);
      fs::remove_all(path);
      fs::create_directories(path);
    }
    ~Scratch() { fs::remove_all(path); }
    std::string file(const std::string& name) const { return (path / name).string(); }
  };

  // Runs a shell command and returns its output, with stderr folded in so that a failing assertion
  // can print the reason. `status` gets what pclose() returns, a wait status and not a bare exit
  // code: exit code 1 arrives as 256, and 0 means a normal exit with code 0. If popen() fails,
  // `status` is left as it was, which is why callers start it at -1.
  std::string run(const std::string& command, int& status)
  {
    std::string output;
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (!pipe) return output;
    std::array<char, 4096> chunk;
    std::size_t n;
    while ((n = fread(chunk.data(), 1, chunk.size(), pipe)) > 0) output.append(chunk.data(), n);
    status = pclose(pipe);
    return output;
  }

  // Binary mode keeps the line ends exactly as given, which the CRLF test needs. The stream is a
  // temporary, so it is flushed and closed before the function returns and the file can be read at
  // once.
  void writeText(const std::string& path, const std::string& text)
  {
    std::ofstream(path, std::ios::binary) << text;
  }

  std::string readText(const std::string& path)
  {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  Experiment loadMzML(const std::string& path)
  {
    Experiment exp;
    MzMLFile().load(path, exp);
    return exp;
  }

  Experiment loadMGF(const std::string& path)
  {
    Experiment exp;
    MGFFile().load(path, exp);
    return exp;
  }

  // Copies the level 2 spectra in file order. Storing as MGF leaves out the level 1 spectra by
  // default, so entry i of this list is the counterpart of block i in the MGF, and the tests
  // compare the two by index.
  std::vector<Experiment::SpectrumType> ms2Of(const Experiment& exp)
  {
    std::vector<Experiment::SpectrumType> out;
    for (const auto& s : exp.getSpectra())
      if (s.getMsLevel() == 2) out.push_back(s);
    return out;
  }

  // Collects the log lines written while it is alive and puts the former sink back afterwards. The
  // sink holds `this`, so the object has to stay where it was constructed. Tests keep it in a
  // narrow scope so that only the messages of the call in question are counted.
  struct LogLines
  {
    std::vector<std::string> lines;
    Log::Sink previous;
    LogLines() { previous = Log::setSink([this](Log::Level, const std::string& l) { lines.push_back(l); }); }
    ~LogLines() { Log::setSink(previous); }
  };

  /// The process in a decimal-comma locale while alive, for C functions and C++ streams alike.
  struct DecimalComma
  {
    bool active = false;
    std::locale previous;
    DecimalComma()
    {
      // The std::locale constructor throws std::runtime_error when the system lacks the locale.
      // That happens before global() is entered, so nothing has changed yet and `active` stays
      // false, which tells the test to skip.
      try
      {
        previous = std::locale::global(std::locale("de_DE.UTF-8"));
        active = std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
      }
      catch (const std::runtime_error&)
      {
      }
    }
    ~DecimalComma()
    {
      if (!active) return;
      std::locale::global(previous);
      std::setlocale(LC_ALL, "C");
    }
  };

  /// Each m/z and intensity of `ours` is the one msconvert printed to as many digits as it did.
  void expectSamePeaks(const Experiment::SpectrumType& mgf, const Experiment::SpectrumType& mzml, double rel)
  {
    // An ASSERT in a helper leaves the helper only: the caller goes on with its next spectrum,
    // while the loop below is kept from indexing past the shorter one.
    ASSERT_EQ(mgf.size(), mzml.size()) << mzml.getNativeID();
    for (std::size_t i = 0; i < mgf.size(); ++i)
    {
      // The tolerance scales with the value: with rel = 1e-9 an m/z of 800 may differ by 8e-7. The
      // intensity check adds a fixed 1e-6, without which an intensity of zero would have no
      // tolerance at all.
      EXPECT_NEAR(mgf[i].getMZ(), mzml[i].getMZ(), std::abs(mzml[i].getMZ()) * rel) << mzml.getNativeID() << " #" << i;
      EXPECT_NEAR(mgf[i].getIntensity(), mzml[i].getIntensity(), std::abs(mzml[i].getIntensity()) * rel + 1e-6)
        << mzml.getNativeID() << " #" << i;
    }
  }
}

TEST(MGFFile, ReadsMsconvertsMGFOfARealRunAsItsMzMLSays)
{
  const auto expected = ms2Of(loadMzML(kSmall));
  const Experiment mgf = loadMGF(kSmallMgf);
  ASSERT_EQ(expected.size(), 34u);
  ASSERT_EQ(mgf.size(), expected.size());
  for (std::size_t i = 0; i < mgf.size(); ++i)
  {
    const auto& got = mgf[i];
    const auto& want = expected[i];
    SCOPED_TRACE(want.getNativeID());
    EXPECT_EQ(got.getMsLevel(), 2u);
    // msconvert's title names the spectrum; its NativeID part is the id.
    EXPECT_EQ(got.getNativeID(), want.getNativeID());
    // The id is cut out of the title, yet the whole title must remain available as a meta value,
    // so both are checked.
    EXPECT_NE(got.getMetaValue("spectrum title").toString().find("NativeID:\"" + want.getNativeID() + "\""),
              std::string::npos);
    // Its RTINSECONDS keeps four decimals, PEPMASS twelve or fifteen digits.
    EXPECT_NEAR(got.getRetentionTime(), want.getRetentionTime(), 5e-5);
    ASSERT_EQ(got.getPrecursors().size(), 1u);
    const Precursor& p = got.getPrecursors()[0];
    const Precursor& q = want.getPrecursors()[0];
    // The m/z bound is absolute, the intensity bound relative: for an intensity of 2,000,000 the
    // factor 1e-12 allows a difference of 2e-6.
    EXPECT_NEAR(p.getMZ(), q.getMZ(), 1e-9);
    EXPECT_NEAR(p.getIntensity(), q.getIntensity(), q.getIntensity() * 1e-12);
    EXPECT_EQ(p.getCharge(), q.getCharge());
    expectSamePeaks(got, want, 1e-9);
  }
}

// The opposite direction: our writer judged by a foreign reader. It needs msconvert on the PATH;
// where that is missing the shell command ends with a nonzero status and the test fails, it is not
// skipped.
TEST(MGFFile, MsconvertReadsOurMGFWithTheSameSpectraAndPeaks)
{
  Scratch scratch("msconvert");
  const Experiment source = loadMzML(kSmall);
  const auto expected = ms2Of(source);
  MGFFile().store(scratch.file("ours.mgf"), source);
  // Starts as a failure, so that a pipe that could not be opened is not taken for a successful
  // conversion.
  int status = -1;
  // The time limit stops a hanging converter after 300 seconds. timeout then exits with 124, so
  // the status is nonzero and the assertion below prints what was captured until then.
  const std::string output = run("timeout 300 msconvert '" + scratch.file("ours.mgf") + "' --mzML -o '" +
                                   scratch.path.string() + "' --outfile theirs.mzML",
                                 status);
  ASSERT_EQ(status, 0) << output;
  const Experiment theirs = loadMzML(scratch.file("theirs.mzML"));
  ASSERT_EQ(theirs.size(), expected.size());
  for (std::size_t i = 0; i < theirs.size(); ++i)
  {
    SCOPED_TRACE(expected[i].getNativeID());
    EXPECT_EQ(theirs[i].getMsLevel(), 2u);
    // Our TITLE is the native id; msconvert keeps it as the spectrum's title.
    EXPECT_EQ(theirs[i].getMetaValue("spectrum title").toString(), expected[i].getNativeID());
    EXPECT_NEAR(theirs[i].getRetentionTime(), expected[i].getRetentionTime(), 1e-9);
    ASSERT_EQ(theirs[i].getPrecursors().size(), 1u);
    EXPECT_DOUBLE_EQ(theirs[i].getPrecursors()[0].getMZ(), expected[i].getPrecursors()[0].getMZ());
    ASSERT_EQ(theirs[i].size(), expected[i].size());
    for (std::size_t k = 0; k < theirs[i].size(); ++k)
    {
      // Peaks are compared to within a few units in the last place, each in its own precision: m/z
      // as double, intensity as float.
      EXPECT_DOUBLE_EQ(theirs[i][k].getMZ(), expected[i][k].getMZ());
      EXPECT_FLOAT_EQ(theirs[i][k].getIntensity(), expected[i][k].getIntensity());
    }
  }
}

// What MGF can hold comes back bit for bit, also in a decimal-comma locale and through gzip;
// what it cannot is named in one warning.
TEST(MGFFile, RoundTripKeepsEveryValueMGFCanHold)
{
  Scratch scratch("roundtrip");
  Experiment source = loadMzML(kSmall);
  // Index 2 is the first level 2 spectrum of the run, so it comes back as block 0, where SCANS is
  // looked for further down.
  auto& some = source.getSpectra()[2];
  ASSERT_EQ(some.getMsLevel(), 2u);
  // The edits cover forms the source file does not supply: a negative charge, written as 3-, and a
  // list of possible charges, written as "2+ and 3+". The SCANS key and the COM header are added
  // in the same way.
  some.getPrecursors()[0].setCharge(-3);
  source.getSpectra()[3].getPrecursors()[0].setPossibleChargeStates({2, 3});
  some.setMetaValue("SCANS", "3");
  source.setMetaValue("COM", "a run, with = and spaces");
  // Taken after the edits, because these are copies: taken earlier they would lack the new charges
  // and the comparison would fail.
  const auto expected = ms2Of(source);

  // Set only after the source was loaded, and kept until the end of the test, so that both storing
  // and loading run with the comma as decimal sign.
  DecimalComma locale;
  if (!locale.active) GTEST_SKIP() << "the locale de_DE.UTF-8 is not installed";
  // The file name's ending decides about compression. Both files stay in the scratch directory,
  // and the plain one is read as text after the loop.
  for (const std::string name : {"out.mgf", "out.mgf.gz"})
  {
    SCOPED_TRACE(name);
    const std::string path = scratch.file(name);
    {
      LogLines log;
      MGFFile().store(path, source);
      ASSERT_EQ(log.lines.size(), 1u);
      const std::string& warning = log.lines[0];
      // 48 spectra less the 34 that are written leaves the 14 named here.
      EXPECT_NE(warning.find("14 spectra of MS level 1"), std::string::npos) << warning;
      EXPECT_NE(warning.find("chromatograms"), std::string::npos) << warning;
      EXPECT_NE(warning.find("spectrum type"), std::string::npos) << warning;
      EXPECT_NE(warning.find(name), std::string::npos) << warning;
    }
    EXPECT_EQ(GzipReader::isGzip(path), name == "out.mgf.gz");
    const Experiment back = loadMGF(path);
    EXPECT_EQ(back.getMetaValue("COM").toString(), "a run, with = and spaces");
    ASSERT_EQ(back.size(), expected.size());
    for (std::size_t i = 0; i < back.size(); ++i)
    {
      const auto& got = back[i];
      const auto& want = expected[i];
      SCOPED_TRACE(want.getNativeID());
      EXPECT_EQ(got.getNativeID(), want.getNativeID());
      // Plain equality on floating-point values is meant here: the writer has to print enough
      // digits for the reader to arrive at the same bits.
      EXPECT_EQ(got.getRetentionTime(), want.getRetentionTime());
      ASSERT_EQ(got.getPrecursors().size(), 1u);
      const Precursor& p = got.getPrecursors()[0];
      const Precursor& q = want.getPrecursors()[0];
      EXPECT_EQ(p.getMZ(), q.getMZ());
      EXPECT_EQ(p.getIntensity(), q.getIntensity());
      EXPECT_EQ(p.getCharge(), q.getCharge());
      EXPECT_EQ(p.getPossibleChargeStates(), q.getPossibleChargeStates());
      ASSERT_EQ(got.size(), want.size());
      for (std::size_t k = 0; k < got.size(); ++k)
      {
        EXPECT_EQ(got[k].getMZ(), want[k].getMZ());
        EXPECT_EQ(got[k].getIntensity(), want[k].getIntensity());
      }
    }
    EXPECT_EQ(back[0].getMetaValue("SCANS").toString(), "3");
  }
  // The text holds C numbers and the charge forms MGF readers know.
  const std::string text = readText(scratch.file("out.mgf"));
  EXPECT_NE(text.find("PEPMASS=810.789428710938 1994039.182404\nCHARGE=3-\nSCANS=3\n"), std::string::npos);
  EXPECT_NE(text.find("CHARGE=2+ and 3+\n"), std::string::npos);
  // The COM value has one comma of its own. "COM=a run," is ten characters long, so the search
  // starts right behind that comma, and any other one in the file would be a decimal comma that
  // slipped in through the locale.
  EXPECT_EQ(text.find(',', text.find("COM=a run,") + 10), std::string::npos);
}

// mzML -> MGF -> mzML: the run read from MGF is written as valid mzML with the same values.
TEST(MGFFile, WhatMGFGivesIsWrittenAsValidMzML)
{
  Scratch scratch("to_mzml");
  const Experiment mgf = loadMGF(kSmallMgf);
  const std::string path = scratch.file("from_mgf.mzML");
  MzMLFile().store(path, mgf);
  int status = -1;
  // xmllint returns 0 only if the document is well formed and fits the schema; its messages go
  // into the assertion's output. Like msconvert above, it has to be installed for the test to
  // pass.
  const std::string output = run("xmllint --noout --schema '" + std::string(VARNEL_TEST_DATA_DIR) +
                                   "/schema/mzML1.1.0_idx.xsd' '" + path + "'",
                                 status);
  EXPECT_EQ(status, 0) << output;
  const Experiment back = loadMzML(path);
  ASSERT_EQ(back.size(), mgf.size());
  for (std::size_t i = 0; i < back.size(); ++i)
  {
    SCOPED_TRACE(mgf[i].getNativeID());
    EXPECT_EQ(back[i].getNativeID(), mgf[i].getNativeID());
    EXPECT_EQ(back[i].getMsLevel(), 2u);
    EXPECT_EQ(back[i].getRetentionTime(), mgf[i].getRetentionTime());
    EXPECT_EQ(back[i].getPrecursors()[0].getMZ(), mgf[i].getPrecursors()[0].getMZ());
    EXPECT_EQ(back[i].getPrecursors()[0].getIntensity(), mgf[i].getPrecursors()[0].getIntensity());
    ASSERT_EQ(back[i].size(), mgf[i].size());
    for (std::size_t k = 0; k < back[i].size(); ++k)
    {
      EXPECT_EQ(back[i][k].getMZ(), mgf[i][k].getMZ());
      EXPECT_EQ(back[i][k].getIntensity(), mgf[i][k].getIntensity());
    }
  }
}

TEST(MGFFile, ReadsTheFieldsOfABlock)
{
  Scratch scratch("fields");
  const std::string path = scratch.file("fields.mgf");
  // The first block uses CRLF line ends, the second bare LF. Between them they also cover a
  // comment, a blank line, a header key before the first block, a tab as separator, and spaces
  // around a peak line.
  writeText(path,
            "# comment\r\nMASS=Monoisotopic\r\n\r\nBEGIN IONS\r\nTITLE=first\r\nPEPMASS=500.25\r\nCHARGE=+2\r\n"
            "RTINSECONDS=12.5\r\nSCANS=7\r\n100.5\t20\r\n  200.25  30.5  \r\nEND IONS\r\n"
            "BEGIN IONS\nPEPMASS=400 1e3\nCHARGE=2+,3+\n1e2 -1\nEND IONS\n");
  const Experiment exp = loadMGF(path);
  EXPECT_EQ(exp.getMetaValue("MASS").toString(), "Monoisotopic");
  ASSERT_EQ(exp.size(), 2u);
  EXPECT_EQ(exp[0].getNativeID(), "first");
  EXPECT_EQ(exp[0].getRetentionTime(), 12.5);
  EXPECT_EQ(exp[0].getMetaValue("SCANS").toString(), "7");
  EXPECT_EQ(exp[0].getPrecursors()[0].getMZ(), 500.25);
  // PEPMASS=500.25 has no second number, so the precursor's intensity stays 0. The second block
  // gives 1e3 there and reads as 1000.
  EXPECT_EQ(exp[0].getPrecursors()[0].getIntensity(), 0.0);
  // The sign may stand before the digit as well as after it: +2 is read like 2+.
  EXPECT_EQ(exp[0].getPrecursors()[0].getCharge(), 2);
  ASSERT_EQ(exp[0].size(), 2u);
  EXPECT_EQ(exp[0][1].getMZ(), 200.25);
  EXPECT_EQ(exp[0][1].getIntensity(), 30.5f);
  // Without a title the block is named by its place, as converters do.
  EXPECT_EQ(exp[1].getNativeID(), "index=1");
  // A block without RTINSECONDS has the retention time -1, which keeps it distinct from a spectrum
  // measured at 0 seconds.
  EXPECT_EQ(exp[1].getRetentionTime(), -1.0);
  EXPECT_EQ(exp[1].getPrecursors()[0].getIntensity(), 1000.0);
  // With several charges listed none is chosen: the charge stays 0 and the candidates go into the
  // possible charge states.
  EXPECT_EQ(exp[1].getPrecursors()[0].getCharge(), 0);
  EXPECT_EQ(exp[1].getPrecursors()[0].getPossibleChargeStates(), (std::vector<int>{2, 3}));
  EXPECT_EQ(exp[1][0].getIntensity(), -1.0f);
}

TEST(MGFFile, ReadOptionsFilterAsForMzML)
{
  Scratch scratch("options");
  const std::string path = scratch.file("options.mgf");
  // Block a at 10 s lies inside the range 5 to 15, block b at 20 s does not. Of a's peaks, 100
  // falls below the m/z range of 150 to 400, and the remaining 300 and 200 are out of order on
  // purpose, so sorting has to bring 200 to the front.
  writeText(path, "BEGIN IONS\nTITLE=a\nRTINSECONDS=10\n300 1\n100 5\n200 50\nEND IONS\n"
                  "BEGIN IONS\nTITLE=b\nRTINSECONDS=20\n100 1\nEND IONS\n");
  MGFFile file;
  file.getOptions().setRTRange(DInterval<1>(DPosition<1>(5.0), DPosition<1>(15.0)));
  file.getOptions().setMZRange(DInterval<1>(DPosition<1>(150.0), DPosition<1>(400.0)));
  file.getOptions().setSortSpectraByMZ(true);
  Experiment exp;
  file.load(path, exp);
  ASSERT_EQ(exp.size(), 1u);
  ASSERT_EQ(exp[0].size(), 2u);
  EXPECT_EQ(exp[0][0].getMZ(), 200.0);
  // Fresh options before each further case, since the ranges set above would otherwise still
  // apply.
  file.setOptions(PeakFileOptions());
  // Blocks are read as level 2, so a filter for level 1 drops them both. `exp` still held a
  // spectrum from the load before; a size of 0 shows that loading replaces the contents and does
  // not add to them.
  file.getOptions().setMSLevels({1});
  file.load(path, exp);
  EXPECT_EQ(exp.size(), 0u);
  file.setOptions(PeakFileOptions());
  file.getOptions().setFillData(false);
  file.getOptions().setAlwaysAppendData(true);
  file.load(path, exp);
  ASSERT_EQ(exp.size(), 2u);
  // Block b has a peak in the file, so being empty here shows that the peaks were left out while
  // the spectrum itself was kept.
  EXPECT_TRUE(exp[1].empty());
}

// Values that could break the text: a native id with a line break, a peak that is not a number.
TEST(MGFFile, AwkwardValuesKeepTheTextReadable)
{
  Scratch scratch("awkward");
  const std::string path = scratch.file("awkward.mgf");
  Experiment exp;
  Experiment::SpectrumType s;
  s.setMsLevel(2);
  // Written as it stands, the second line of this id would close the block early. The line break
  // therefore becomes a space, and the id reads back as "scan=1 END IONS".
  s.setNativeID("scan=1\nEND IONS");
  // Intensities that are not finite have to survive as text the reader accepts, without the peak
  // being lost: both peaks are expected back.
  s.emplace_back(100.0, std::nanf(""));
  s.emplace_back(200.0, std::numeric_limits<float>::infinity());
  exp.addSpectrum(s);
  {
    LogLines log;
    MGFFile().store(path, exp);
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_NE(log.lines[0].find("line breaks in native ids"), std::string::npos) << log.lines[0];
  }
  const Experiment back = loadMGF(path);
  ASSERT_EQ(back.size(), 1u);
  EXPECT_EQ(back[0].getNativeID(), "scan=1 END IONS");
  ASSERT_EQ(back[0].size(), 2u);
  EXPECT_TRUE(std::isnan(back[0][0].getIntensity()));
  EXPECT_TRUE(std::isinf(back[0][1].getIntensity()));
  // A line longer than the reader's buffer is read whole.
  const std::string long_title(3 << 20, 't');
  // The title is 3 << 20 = 3,145,728 characters long. The text also ends directly after END IONS,
  // so the last line is complete without a line break.
  writeText(path, "BEGIN IONS\nTITLE=" + long_title + "\n1 2\nEND IONS");
  EXPECT_EQ(loadMGF(path)[0].getNativeID(), long_title);
  // A key between blocks belongs to no spectrum: said, not kept.
  writeText(path, "BEGIN IONS\n1 2\nEND IONS\nCOM=late\nBEGIN IONS\n1 2\nEND IONS\n");
  LogLines log;
  EXPECT_EQ(loadMGF(path).size(), 2u);
  ASSERT_EQ(log.lines.size(), 1u);
  EXPECT_NE(log.lines[0].find("line 4"), std::string::npos) << log.lines[0];
}

TEST(MGFFile, RefusesBrokenTextNamingFileAndLine)
{
  // One broken text and a piece of the message it must produce. The message has to name the file's
  // path as well.
  struct Case
  {
    const char* name;
    const char* text;
    const char* says;
  };
  const Case kCases[] = {
    {"empty", "", "holds no BEGIN IONS"},
    {"no blocks", "COM=nothing\n100 2\n", "line 2"},
    {"unterminated", "BEGIN IONS\nTITLE=a\n100 2\n", "line 1 of"},
    {"begin in block", "BEGIN IONS\n100 2\nBEGIN IONS\n100 2\nEND IONS\n", "next BEGIN IONS at line 3"},
    {"end outside", "BEGIN IONS\nEND IONS\nEND IONS\n", "line 3"},
    {"one number", "BEGIN IONS\n100\nEND IONS\n", "line 2"},
    {"three numbers", "BEGIN IONS\n100 2 3\nEND IONS\n", "line 2"},
    {"not a number", "BEGIN IONS\n100 abc\nEND IONS\n", "line 2"},
    {"decimal comma", "BEGIN IONS\n100,5 2\nEND IONS\n", "line 2"},
    {"charge word", "BEGIN IONS\nCHARGE=two\nEND IONS\n", "bad CHARGE"},
    {"charge zero", "BEGIN IONS\nCHARGE=0+\nEND IONS\n", "bad CHARGE"},
    {"charge tail", "BEGIN IONS\nCHARGE=2+ and\nEND IONS\n", "bad CHARGE"},
    {"pepmass", "BEGIN IONS\nPEPMASS=abc\nEND IONS\n", "bad PEPMASS"},
    {"rt", "BEGIN IONS\nRTINSECONDS=1.5s\nEND IONS\n", "bad RTINSECONDS"},
    {"stray text", "BEGIN IONS\nhello\nEND IONS\n", "line 2"},
  };
  Scratch scratch("broken");
  for (const Case& c : kCases)
  {
    SCOPED_TRACE(c.name);
    const std::string path = scratch.file(std::string(c.name) + ".mgf");
    writeText(path, c.text);
    // Each text is read twice, once into an experiment and once through a consumer, so that both
    // ways of reading refuse it with the same details.
    for (bool streamed : {false, true})
    {
      try
      {
        if (streamed)
        {
          struct Ignore : MGFFile::Consumer
          {
            void consumeSpectrum(SpectrumType&) override {}
            void consumeChromatogram(ChromatogramType&) override {}
            void setExpectedSize(std::uint64_t, std::uint64_t) override {}
            void setExperimentalSettings(const ExperimentalSettings&) override {}
          } ignore;
          MGFFile().transform(path, &ignore);
        }
        else loadMGF(path);
        // Reached only if nothing was thrown. An exception of another type is not caught here and
        // fails the test as well.
        ADD_FAILURE() << "read without error";
      }
      catch (const Exception::ParseError& e)
      {
        const std::string what = e.what();
        EXPECT_NE(what.find(path), std::string::npos) << what;
        EXPECT_NE(what.find(c.says), std::string::npos) << what;
      }
    }
  }
}

// Peaks are parsed several blocks at a time on the pool's threads; what a stream gives and which
// error it raises are still those of reading the file line by line.
TEST(MGFFile, ManyBlocksArriveInOrderAndTheFirstErrorIsRaised)
{
  // A fixed number of threads, so that blocks are parsed in parallel whatever the machine offers.
  // The last line of the test sets the count back to 0 for the tests that follow.
  WorkerPool::setThreadCount(4);
  Scratch scratch("batches");
  std::string text;
  for (int i = 0; i < 1500; ++i)
  {
    text += "BEGIN IONS\nTITLE=s" + std::to_string(i) + "\n" + std::to_string(i) + " 1\n\nSCANS=" + std::to_string(i) +
            "\n# between peaks\n" + std::to_string(i) + ".5 2\nEND IONS\n";
  }
  const std::string good = scratch.file("good.mgf");
  writeText(good, text);
  const Experiment exp = loadMGF(good);
  ASSERT_EQ(exp.size(), 1500u);
  for (std::size_t i = 0; i < exp.size(); i += 499)
  {
    EXPECT_EQ(exp[i].getNativeID(), "s" + std::to_string(i));
    EXPECT_EQ(exp[i].getMetaValue("SCANS").toString(), std::to_string(i));
    ASSERT_EQ(exp[i].size(), 2u);
    EXPECT_EQ(exp[i][1].getMZ(), double(i) + 0.5);
  }
  // Block 1001 (lines 8001 to 8008) has a bad second peak; the file also ends inside a block.
  const std::size_t at = text.find("1000.5 2");
  std::string bad = text.substr(0, at) + "1000.5 x" + text.substr(at + 8) + "BEGIN IONS\n1 2\n";
  const std::string broken = scratch.file("broken.mgf");
  writeText(broken, bad);
  struct Count : MGFFile::Consumer
  {
    std::size_t spectra = 0;
    void consumeSpectrum(SpectrumType&) override { ++spectra; }
    void consumeChromatogram(ChromatogramType&) override {}
    void setExpectedSize(std::uint64_t, std::uint64_t) override {}
    void setExperimentalSettings(const ExperimentalSettings&) override {}
  } count;
  try
  {
    MGFFile().transform(broken, &count);
    ADD_FAILURE() << "read without error";
  }
  catch (const Exception::ParseError& e)
  {
    EXPECT_NE(std::string(e.what()).find("line 8007 of"), std::string::npos) << e.what();
  }
  // Blocks s0 to s999 precede the bad one and must all have been delivered, and none after it,
  // just as if the file were read line by line.
  EXPECT_EQ(count.spectra, 1000u);
  WorkerPool::setThreadCount(0);
}

TEST(MGFFile, WritingConsumerWritesTheChosenLevelAndNothingWhenDiscarded)
{
  Scratch scratch("consumer");
  const Experiment source = loadMzML(kSmall);
  const std::string path = scratch.file("ms1.mgf");
  {
    LogLines log;
    MGFWritingConsumer writer(path);
    // Level 1 takes the place of the default level 2, so the counts swap: 14 spectra are written
    // and the 34 of level 2 appear in the warning.
    writer.setMSLevel(1);
    writer.setExperimentalSettings(source);
    // The loop takes copies because consumeSpectrum() wants a modifiable reference and `source` is
    // const.
    for (auto s : source.getSpectra()) writer.consumeSpectrum(s);
    EXPECT_FALSE(fs::exists(path)); // the name appears only once the file is complete
    writer.close();
    EXPECT_EQ(writer.getNrSpectraWritten(), 14u);
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_NE(log.lines[0].find("34 spectra of MS level 2"), std::string::npos) << log.lines[0];
  }
  EXPECT_EQ(loadMGF(path).size(), 14u);
  {
    MGFWritingConsumer writer(scratch.file("dropped.mgf"));
    // A level 2 spectrum, which this writer accepts by default, so there really is content to
    // throw away when discard() is called.
    auto s = source.getSpectra()[2];
    writer.consumeSpectrum(s);
    writer.discard();
  }
  EXPECT_FALSE(fs::exists(scratch.file("dropped.mgf")));
  EXPECT_THROW(MGFWritingConsumer(scratch.file("no/such/dir.mgf")), Exception::UnableToCreateFile);
}

// Streaming a run far larger than the memory bound holds one block at a time.
TEST(MGFFile, StreamingKeepsMemoryFlat)
{
#ifdef VARNEL_TEST_SANITIZED
  GTEST_SKIP() << "memory is not judged under the address sanitizer";
#endif
  Scratch scratch("memory");
  const std::string path = scratch.file("large.mgf.gz");
  {
    // 1,000 blocks of 10,000 peaks: 10 million peaks, 160 MB in memory, little on disc.
    MGFWritingConsumer writer(path);
    Experiment::SpectrumType s;
    s.setMsLevel(2);
    for (int k = 0; k < 10000; ++k) s.emplace_back(100.0 + k * 0.01, float(k));
    for (int i = 0; i < 1000; ++i)
    {
      // The same spectrum is sent each time with only its id changed, so the test itself holds
      // 10,000 peaks and the repeated text compresses well.
      s.setNativeID("scan=" + std::to_string(i));
      writer.consumeSpectrum(s);
    }
    // Closing gives the file its name, so it has to happen before the child process opens it.
    writer.close();
  }
  // The reading is done in a child process so that wait4() reports a peak memory figure for it
  // alone, free of peaks that earlier tests reached in this process.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0)
  {
    struct Count : MGFFile::Consumer
    {
      std::uint64_t peaks = 0;
      void consumeSpectrum(SpectrumType& s) override { peaks += s.size(); }
      void consumeChromatogram(ChromatogramType&) override {}
      void setExpectedSize(std::uint64_t, std::uint64_t) override {}
      void setExperimentalSettings(const ExperimentalSettings&) override {}
    } count;
    try
    {
      MGFFile().transform(path, &count);
    }
    catch (...)
    {
      // _exit() ends the child without running destructors, so it does not remove the scratch
      // directory the parent still uses, nor carry on with the test program. Code 3 stands for an
      // exception, 4 for a wrong number of peaks, 0 for success.
      _exit(3);
    }
    _exit(count.peaks == 10000000u ? 0 : 4);
  }
  int status = 0;
  // On Linux ru_maxrss is counted in KiB, so the bound below, 96 << 10 = 98,304, is 96 MiB.
  rusage usage{};
  ASSERT_EQ(wait4(child, &status, 0, &usage), child);
  // False if a signal ended the child, in which case the exit code checked next would mean
  // nothing.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // The test program itself takes a few MiB; a held run would take 160 MB.
  EXPECT_LT(usage.ru_maxrss, 96L << 10);
}
