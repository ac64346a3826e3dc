// The streaming writer's lists carry the counts of what it wrote, announced or not, and the
// documents stay indexed and checksummed right, for our reader and for independent ones.
#include <varnel/FORMAT/DATAACCESS/PlainMSDataWritingConsumer.h>
#include <varnel/FORMAT/HANDLERS/ChecksumStreamBuf.h>
#include <varnel/FORMAT/MzMLFile.h>
#include <varnel/FORMAT/OnDiscMSExperiment.h>
#include <varnel/core/system/GzipReader.h>

#include "DataAccessTestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <regex>
#include <thread>

#include <sys/stat.h>

using namespace Varnel;
using namespace Varnel::Test;
namespace fs = std::filesystem;

namespace
{
  std::pair<int, std::string> run(const std::string& command)
  {
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) return {-1, "cannot run " + command};
    std::string output;
    char buffer[4096];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
    return {::pclose(pipe), output};
  }

  std::string gunzip(const std::string& path)
  {
    GzipReader in(path);
    std::string text;
    char buffer[1 << 16];
    while (std::size_t n = in.read(buffer, sizeof buffer)) text.append(buffer, n);
    return text;
  }

  std::uint64_t listCount(const std::string& doc, const std::string& list)
  {
    std::smatch m;
    if (!std::regex_search(doc, m, std::regex("<" + list + " count=\"(\\d+)\"[ ]*defaultDataProcessingRef"))) return ~0ull;
    return std::stoull(m[1]);
  }

  // Bytes from the list's count to its next attribute.
  std::size_t countFieldWidth(const std::string& doc, const std::string& list)
  {
    const std::string start = "<" + list + " count=\"";
    const std::size_t at = doc.find(start) + start.size();
    return doc.find("defaultDataProcessingRef", at) - at;
  }

  // `spectra` spectra and two chromatograms.
  void writeRun(MSDataWritingConsumer& c, int spectra = 3)
  {
    for (int i = 0; i < spectra; ++i)
    {
      MSSpectrum<Peak1D> s;
      s.setNativeID("scan=" + std::to_string(i + 1));
      s.setMsLevel(1);
      s.setRetentionTime(10.0 * i);
      s.push_back(Peak1D(100.0 + i, 5.0f));
      c.consumeSpectrum(s);
    }
    for (const char* id : {"TIC", "BPC"})
    {
      MSChromatogram<ChromatogramPeak> chromatogram;
      chromatogram.setNativeID(id);
      chromatogram.push_back(ChromatogramPeak(10.0, 5.0));
      c.consumeChromatogram(chromatogram);
    }
  }
}

TEST(WrittenCounts, ListsCountWhatWasWrittenWhateverWasAnnounced)
{
  struct Case
  {
    const char* name;
    bool announce;
    std::uint64_t spectra, chromatograms; // announced
    bool indexed, gzip;
    int written = 3; // spectra
  };
  const Case cases[] = {
    {"nothing announced, indexed", false, 0, 0, true, false},
    {"too many announced, indexed, gzip", true, 10, 5, true, true},
    {"too few announced, plain", true, 1, 0, false, false},
    {"nothing announced, plain, gzip", false, 0, 0, false, true},
    {"the right counts, indexed", true, 3, 2, true, false},
    // A count longer than the one announced moves every item after it.
    {"too few announced, more digits, indexed", true, 2, 2, true, false, 12},
    {"too few announced, more digits, indexed, gzip", true, 9, 2, true, true, 1000},
    // What producers announce when they cannot tell.
    {"0 announced, indexed", true, 0, 0, true, false, 12},
  };
  const bool have_pymzml = run("/usr/bin/python3 -c 'import pymzml'").first == 0;
  const bool have_msconvert = run("command -v msconvert").first == 0;
  for (const Case& k : cases)
  {
    SCOPED_TRACE(k.name);
    Scratch scratch;
    const std::string path = scratch.path + (k.gzip ? ".gz" : "");
    {
      PlainMSDataWritingConsumer c(path);
      PeakFileOptions options;
      options.setWriteIndex(k.indexed);
      c.setOptions(options);
      if (k.announce) c.setExpectedSize(k.spectra, k.chromatograms);
      writeRun(c, k.written);
      c.close();
      EXPECT_TRUE(c.good());
    }
    // No temporary copy is left beside the file.
    for (const auto& entry : fs::directory_iterator(fs::path(path).parent_path()))
      EXPECT_EQ(entry.path().filename().string().find("." + fs::path(path).filename().string() + "."), std::string::npos)
        << entry.path();

    const std::string doc = k.gzip ? gunzip(path) : slurp(path);
    if (k.gzip) fs::remove(path);
    std::ofstream(scratch.path, std::ios::binary) << doc;
    const std::uint64_t spectra = std::uint64_t(k.written);
    EXPECT_EQ(listCount(doc, "spectrumList"), spectra);
    EXPECT_EQ(listCount(doc, "chromatogramList"), 2u);
    // A count announced is written as the whole run's store writes it (a shorter true count
    // padded, a longer one moving what follows); without one, the field was wide enough for any.
    const std::size_t digits = std::max(std::to_string(k.spectra).size(), std::to_string(spectra).size());
    EXPECT_EQ(countFieldWidth(doc, "spectrumList"), k.spectra == 0 ? 22u : digits + 2);
    if (k.indexed)
    {
      const std::size_t at = doc.rfind("<fileChecksum>") + std::strlen("<fileChecksum>");
      ASSERT_NE(at, std::string::npos);
      EXPECT_EQ(doc.substr(at, 40), Internal::ChecksumStreamBuf::sha1Hex(doc.data(), at));
    }

    if (k.indexed)
    {
      // Read through the index, which is taken as it is: no warning of a rebuilt one.
      QuietLog log;
      OnDiscMSExperiment<> disc;
      ASSERT_TRUE(disc.openFile(scratch.path));
      EXPECT_EQ(disc.getNrSpectra(), spectra);
      EXPECT_EQ(disc.getNrChromatograms(), 2u);
      EXPECT_EQ(disc.getSpectrum(spectra - 1).getNativeID(), "scan=" + std::to_string(spectra));
      EXPECT_EQ(disc.getChromatogram(1).getNativeID(), "BPC");
      EXPECT_TRUE(log.lines.empty()) << log.lines.front();
    }
    {
      QuietLog log;
      MSExperiment<> exp;
      MzMLFile().load(scratch.path, exp);
      EXPECT_EQ(exp.size(), spectra);
      EXPECT_EQ(exp.getChromatograms().size(), 2u);
      EXPECT_TRUE(log.lines.empty()) << log.lines.front();
    }

    const std::string schema = std::string(VARNEL_TEST_DATA_DIR) + (k.indexed ? "/schema/mzML1.1.0_idx.xsd" : "/schema/mzML1.1.0.xsd");
    const auto [lint, lint_log] = run("xmllint --noout --schema '" + schema + "' '" + scratch.path + "'");
    EXPECT_EQ(lint, 0) << lint_log;

    if (have_pymzml)
    {
      // pymzml takes the list's count as the number of spectra.
      const auto [rc, out] = run("/usr/bin/python3 -c 'import pymzml, sys; r = pymzml.run.Reader(sys.argv[1]); "
                                 "print(r.get_spectrum_count(), sum(1 for _ in r))' '" + scratch.path + "'");
      EXPECT_EQ(rc, 0) << out;
      const std::string both = std::to_string(spectra) + " " + std::to_string(spectra);
      EXPECT_NE(out.find(both), std::string::npos) << out;
    }
    if (have_msconvert)
    {
      const std::string out_dir = scratch.path + ".msconvert";
      const auto [rc, log] = run("timeout 120 msconvert '" + scratch.path + "' --mzML -o '" + out_dir + "' --outfile check.mzML");
      const std::string converted = slurp(out_dir + "/check.mzML");
      fs::remove_all(out_dir);
      EXPECT_EQ(rc, 0) << log;
      EXPECT_EQ(listCount(converted, "spectrumList"), spectra) << log;
      EXPECT_EQ(listCount(converted, "chromatogramList"), 2u) << log;
    }
  }
}

// A pipe cannot be rewritten: it gets the document with the counts announced, and a warning
// says that they are not those written.
TEST(WrittenCounts, APipeKeepsTheAnnouncedCountsWithAWarning)
{
  for (const std::string suffix : {"", ".gz"})
  {
    SCOPED_TRACE("pipe" + suffix);
    Scratch scratch;
    const std::string pipe = scratch.path + ".pipe" + suffix;
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    std::string bytes;
    std::thread reader([&] { bytes = slurp(pipe); });
    QuietLog log;
    {
      PlainMSDataWritingConsumer c(pipe);
      c.setExpectedSize(2, 2);
      writeRun(c);
      c.close();
      EXPECT_TRUE(c.good());
    }
    reader.join();
    fs::remove(pipe);
    std::ofstream(scratch.path, std::ios::binary) << bytes;
    const std::string doc = suffix.empty() ? bytes : gunzip(scratch.path);
    EXPECT_EQ(listCount(doc, "spectrumList"), 2u);
    EXPECT_NE(doc.find("</mzML>"), std::string::npos);
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_NE(log.lines[0].find("keeps the counts announced for its lists (2 spectra, 2 chromatograms), not those written (3, 2)"),
              std::string::npos)
      << log.lines[0];
  }
}
