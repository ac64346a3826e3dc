#include <varnel/FORMAT/OnDiscMSExperiment.h>

#include <varnel/core/concept/Exception.h>
#include <varnel/core/concept/LogStream.h>

#include "DataAccessTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <sys/wait.h>
#include <unistd.h>

using namespace Varnel;
using namespace Varnel::Test;
namespace fs = std::filesystem;

// Figures from `msconvert --text` of tiny.pwiz.1.1.mzML: scan=19 has 15 peaks (m/z 0..14,
// intensities 15..1), scan=21 none; chromatogram "sic" has 10 points.
TEST(OnDiscMSExperiment, AssemblesItemsFromMetadataAndArrays)
{
  OnDiscMSExperiment<> exp;
  ASSERT_TRUE(exp.openFile(mzml("tiny.pwiz.1.1.mzML"), false));
  EXPECT_EQ(exp.getNrSpectra(), 4u);
  EXPECT_EQ(exp.getNrChromatograms(), 2u);

  MSSpectrum<Peak1D> s = exp.getSpectrum(0);
  ASSERT_EQ(s.size(), 15u);
  EXPECT_EQ(s.getNativeID(), "scan=19");
  EXPECT_EQ(s.getMsLevel(), 1u);
  EXPECT_EQ(s[3].getMZ(), 3.0);
  EXPECT_EQ(s[0].getIntensity(), 15.0f);
  EXPECT_EQ(exp.getSpectrum(1).getPrecursors().size(), 1u);
  EXPECT_TRUE(exp.getSpectrum(2).empty());

  MSChromatogram<ChromatogramPeak> c = exp.getChromatogram(1);
  EXPECT_EQ(c.getNativeID(), "sic");
  ASSERT_EQ(c.size(), 10u);
  EXPECT_EQ(c[9].getRT(), 9.0);
  EXPECT_EQ(c[0].getIntensity(), 10.0);

  EXPECT_THROW(exp.getSpectrum(4), Exception::IndexOverflow);
  EXPECT_THROW(exp.getChromatogram(2), Exception::IndexOverflow);

  // The run settings share ownership with the metadata.
  std::shared_ptr<const ExperimentalSettings> settings = exp.getRunSettings();
  ASSERT_TRUE(settings);
  std::shared_ptr<const OnDiscMSExperiment<>::MapType> meta = exp.getMetaData();
  EXPECT_EQ(settings.get(), &meta->getExperimentalSettings());

  // A second file replaces the metadata; what was fetched before stays as it was.
  ASSERT_TRUE(exp.openFile(mzml("three_test_scans.mzML"), false));
  EXPECT_EQ(exp.getNrSpectra(), 3u);
  EXPECT_EQ(exp.getSpectrum(0).size(), 27826u);
  EXPECT_EQ(s.size(), 15u);
  EXPECT_EQ(s.getNativeID(), "scan=19");
  EXPECT_EQ(settings.use_count(), 2); // ours and meta's: the new file's metadata is another object
}

TEST(OnDiscMSExperiment, WithoutMetadataItemsAreRefused)
{
  OnDiscMSExperiment<> none;
  EXPECT_FALSE(none.openFile("", false));
  EXPECT_FALSE(none.getRunSettings());
  EXPECT_THROW(none.getSpectrum(0), Exception::IndexOverflow);

  OnDiscMSExperiment<> skipped;
  EXPECT_TRUE(skipped.openFile(mzml("tiny.pwiz.1.1.mzML"), true));
  EXPECT_FALSE(skipped.getRunSettings());
  EXPECT_EQ(skipped.getNrSpectra(), 4u);
  EXPECT_THROW(skipped.getSpectrum(0), Exception::IllegalArgument);
}

// A file without index, and one whose index lists a spectrum too many: the rebuilt index
// agrees with the metadata, so every spectrum is the right one.
TEST(OnDiscMSExperiment, PlainOrWronglyIndexedFilesServeTheRightSpectra)
{
  const std::string tiny = slurp(mzml("tiny.pwiz.1.1.mzML"));
  const std::size_t list = tiny.find("  <indexList"), end = tiny.find("</indexedmzML>");
  std::string extra = tiny;
  extra.insert(extra.find("</index>"), "<offset idRef=\"scan=99\">16950</offset>\n");
  for (const std::string& content : {tiny.substr(0, list) + tiny.substr(end), extra})
  {
    Scratch file(content);
    QuietLog log;
    OnDiscMSExperiment<> exp;
    ASSERT_TRUE(exp.openFile(file.path, false));
    // The reader has its own warnings about this file; one line is about the rebuilt index.
    EXPECT_EQ(std::count_if(log.lines.begin(), log.lines.end(),
                            [](const std::string& l) { return l.find("offset index") != std::string::npos; }),
              1);
    ASSERT_EQ(exp.getNrSpectra(), 4u);
    EXPECT_EQ(exp.getSpectrum(3).getNativeID(), "sample=1 period=1 cycle=22 experiment=1");
    EXPECT_EQ(exp.getSpectrum(3).size(), 15u);
  }
}


// An ISO-8859-1 document with a non-ASCII id: index, element and metadata agree on the id
// (as UTF-8), so the spectrum is served.
TEST(OnDiscMSExperiment, Latin1IdsMatchTheMetadata)
{
  std::string tiny = slurp(mzml("tiny.pwiz.1.1.mzML"));
  ASSERT_NE(tiny.find("encoding=\"ISO-8859-1\""), std::string::npos);
  // Same length, so every offset stays right.
  for (std::size_t p; (p = tiny.find("\"scan=20\"")) != std::string::npos;) tiny.replace(p, 9, "\"scan=2\xE9\"");
  Scratch file(tiny);
  QuietLog log;
  OnDiscMSExperiment<> exp;
  ASSERT_TRUE(exp.openFile(file.path, false));
  MSSpectrum<Peak1D> s = exp.getSpectrum(1);
  EXPECT_EQ(s.getNativeID(), "scan=2\xC3\xA9");
  EXPECT_EQ(s.size(), 10u);
  EXPECT_TRUE(std::none_of(log.lines.begin(), log.lines.end(),
                           [](const std::string& l) { return l.find("offset index") != std::string::npos; }));
}

// An error the reader finds inside an item names the file's line, not the line of the item's
// own document; with and without metadata, plain and compressed.
TEST(OnDiscMSExperiment, ItemErrorsGiveTheLineOfTheFile)
{
  std::string tiny = slurp(mzml("tiny.pwiz.1.1.mzML"));
  // An entity never declared; same length, so the index stays right.
  const std::size_t at = tiny.find("name=\"no combination\"", tiny.find("id=\"scan=20\""));
  tiny.replace(at, 9, "name=\"&x;");
  const std::string line = "line " + std::to_string(1 + std::count(tiny.begin(), tiny.begin() + long(at), '\n'));
  Scratch plain(tiny), packed;
  ASSERT_EQ(std::system(("gzip -c -n '" + plain.path + "' > '" + packed.path + "'").c_str()), 0);
  for (const std::string& path : {plain.path, packed.path})
  {
    for (const bool skip_metadata : {false, true})
    {
      SCOPED_TRACE(path + (skip_metadata ? ", without metadata" : ""));
      QuietLog log;
      OnDiscMSExperiment<> exp;
      ASSERT_TRUE(exp.openFile(path, skip_metadata));
      try
      {
        skip_metadata ? exp.readSpectrum(1) : exp.getSpectrum(1);
        ADD_FAILURE() << "no error";
      }
      catch (const Exception::ParseError& e)
      {
        const std::string m = e.what();
        EXPECT_NE(m.find("(" + line + ", column"), std::string::npos) << m << " (wanted " << line << ")";
        EXPECT_NE(m.find("'x'"), std::string::npos) << m;
        EXPECT_NE(e.getExpression().find(path + ":" + line.substr(5) + ":"), std::string::npos) << e.getExpression();
      }
      EXPECT_EQ(exp.readSpectrum(0).size() + exp.readSpectrum(3).size(), 30u); // the others are served
    }
  }
}

// A large parameter group referenced by every spectrum: spectra read on disc share its terms,
// as a load's do, instead of each reading and holding a copy. Measured in a child process by
// what its resident memory grows: 200 spectra holding 4 MiB each would take 800 MiB.
TEST(OnDiscMSExperiment, ParameterGroupsAreReadOnceAndShared)
{
  std::string tiny = slurp(mzml("tiny.pwiz.1.1.mzML"));
  const std::string big(4u << 20, 'x');
  const std::size_t group = tiny.find("<referenceableParamGroup id=\"CommonMS1SpectrumParams\">");
  ASSERT_NE(group, std::string::npos);
  tiny.insert(tiny.find('>', group) + 1, "<cvParam cvRef=\"MS\" accession=\"MS:1000796\" name=\"spectrum title\" value=\"" + big + "\"/>");
  // 200 copies of the first spectrum (which refers to the group), the index left to a rebuild.
  const std::size_t first = tiny.find("<spectrum index=\"0\"");
  const std::size_t second = tiny.find("<spectrum index=\"1\"");
  const std::string spectrum = tiny.substr(first, second - first);
  std::string many;
  for (int i = 0; i < 200; ++i)
  {
    std::string s = spectrum;
    s.replace(s.find("scan=19"), 7, "scan=" + std::to_string(1000 + i));
    many += s;
  }
  const std::size_t list_end = tiny.find("</spectrumList>");
  tiny = tiny.substr(0, first) + many + tiny.substr(list_end, tiny.find("  <indexList") - list_end) + "</indexedmzML>\n";
  tiny.replace(tiny.find("<spectrumList count=\"4\""), 23, "<spectrumList count=\"200\"");
  Scratch file(tiny);

  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0)
  {
    // Resident memory now (statm's second field, in pages): what the spectra held add to it.
    const auto resident = [] {
      std::ifstream statm("/proc/self/statm");
      long long size = 0, pages = 0;
      statm >> size >> pages;
      return pages * ::sysconf(_SC_PAGESIZE);
    };
    int status = 3;
    try
    {
      QuietLog log;
      OnDiscMSExperiment<> exp;
      std::vector<MSSpectrum<Peak1D>> held;
      const long long before = resident();
      if (exp.openFile(file.path, true) && exp.getNrSpectra() == 200)
      {
        for (std::uint64_t i = 0; i < 200; ++i) held.push_back(exp.readSpectrum(i));
        status = held.back().getMetaValue("spectrum title").toString() == big ? 0 : 4;
      }
      if (status == 0 && resident() - before > (256ll << 20)) status = 5;
    }
    catch (...)
    {
      status = 6;
    }
    ::_exit(status);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "3: not opened, 4: wrong value, 5: grew by over 256 MiB, 6: raised";
}
