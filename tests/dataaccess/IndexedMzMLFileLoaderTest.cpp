#include <varnel/FORMAT/IndexedMzMLFileLoader.h>
#include <varnel/FORMAT/MzMLFile.h>
#include <varnel/core/concept/WorkerPool.h>

#include <varnel/core/concept/Exception.h>
#include <varnel/core/concept/LogStream.h>

#include "DataAccessTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

using namespace Varnel;
using namespace Varnel::Test;
namespace fs = std::filesystem;

TEST(IndexedMzMLFileLoader, StoreWritesAnIndexedCopy)
{
  OnDiscMSExperiment<> exp;
  ASSERT_TRUE(exp.openFile(mzml("tiny.pwiz.1.1.mzML"), false));
  IndexedMzMLFileLoader loader;
  // The option starts off and store() turns it on itself, so the loader's options differ after the
  // call.
  EXPECT_FALSE(loader.getOptions().getWriteIndex());
  Scratch out;
  loader.store(out.path, exp);
  EXPECT_TRUE(loader.getOptions().getWriteIndex());

  const std::string doc = slurp(out.path);
  EXPECT_NE(doc.find("<spectrumList count=\"4\""), std::string::npos);
  EXPECT_NE(doc.find("<chromatogramList count=\"2\""), std::string::npos);

  // Read back through its own index: it must be valid, and every item the same.
  QuietLog log;
  // The check below searches the caught log lines, so the catcher has to be in place before
  // openFile() runs.
  OnDiscMSExperiment<> copy;
  ASSERT_TRUE(copy.openFile(out.path, false));
  EXPECT_TRUE(copy.getNrSpectra() == 4 && std::none_of(log.lines.begin(), log.lines.end(), [](const std::string& l) {
    return l.find("offset index") != std::string::npos;
  }));
  ASSERT_EQ(copy.getNrSpectra(), 4u);
  ASSERT_EQ(copy.getNrChromatograms(), 2u);
  for (std::uint64_t i = 0; i < 4; ++i)
  {
    MSSpectrum<Peak1D> a = exp.getSpectrum(i), b = copy.getSpectrum(i);
    EXPECT_EQ(a.getNativeID(), b.getNativeID());
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t k = 0; k < a.size(); ++k)
    {
      // Compared without a tolerance: storing may not cost a single bit of precision.
      EXPECT_EQ(a[k].getMZ(), b[k].getMZ());
      EXPECT_EQ(a[k].getIntensity(), b[k].getIntensity());
    }
  }
  EXPECT_EQ(copy.getChromatogram(1).size(), 10u);

  EXPECT_THROW(loader.store("/nonexistent-dir/out.mzML", exp), Exception::UnableToCreateFile);
}

namespace
{
  /// An indexed run of `spectra` one-peak spectra in which the ms-level term of spectrum k is
  /// replaced by the unknown accession MS:9<k, six digits> (same length, so the index holds): each
  /// spectrum read gives a warning of its own.
  std::string runWithAWarningPerSpectrum(int spectra)
  {
    MSExperiment<> exp;
    for (int i = 0; i < spectra; ++i)
    {
      MSSpectrum<Peak1D> s;
      s.setNativeID("scan=" + std::to_string(i + 1));
      s.setMsLevel(1);
      Peak1D p;
      p.setMZ(100.0 + i);
      p.setIntensity(1.0f + float(i));
      s.push_back(p);
      exp.addSpectrum(s);
    }
    Scratch written;
    MzMLFile file;
    file.getOptions().setWriteIndex(true);
    file.store(written.path, exp);
    std::string doc = slurp(written.path);
    const std::string term = "accession=\"MS:1000511\"";
    std::size_t at = doc.find("<spectrumList");
    for (int k = 0; (at = doc.find(term, at)) != std::string::npos; ++k)
    {
      std::string digits = std::to_string(k);
      digits.insert(0, 6 - digits.size(), '0');
      doc.replace(at + 14, 7, "9" + digits);
      at += term.size();
    }
    return doc;
  }

  /// The spectrum numbers named by the warnings about the unknown accessions, in log order.
  std::vector<int> warnedSpectra(const std::vector<std::string>& lines)
  {
    std::vector<int> seen;
    for (const std::string& l : lines)
    {
      const std::size_t at = l.find("Unknown cvParam 'MS:9");
      if (at != std::string::npos) seen.push_back(std::stoi(l.substr(at + 21, 6)));
    }
    return seen;
  }

  struct ThreadCount
  {
    explicit ThreadCount(unsigned n) { WorkerPool::setThreadCount(n); }
    ~ThreadCount() { WorkerPool::setThreadCount(0); }
  };
}

// Spectra are read several at a time on the worker pool and written in order: the copy, the
// warnings and a failure come as when they were read one after the other.
TEST(IndexedMzMLFileLoader, StoreKeepsTheOrderOfSpectraWarningsAndFailures)
{
  const int spectra = 150; // more than two batches on four threads
  const ThreadCount threads(4);
  Scratch input(runWithAWarningPerSpectrum(spectra));
  std::vector<int> expected(spectra);
  for (int k = 0; k < spectra; ++k) expected[std::size_t(k)] = k;
  {
    QuietLog log;
    OnDiscMSExperiment<> exp;
    ASSERT_TRUE(exp.openFile(input.path, false));
    Scratch out;
    IndexedMzMLFileLoader().store(out.path, exp);
    EXPECT_EQ(warnedSpectra(log.lines), expected);
    const std::string doc = slurp(out.path);
    std::size_t at = 0;
    for (int k = 0; k < spectra; ++k)
    {
      at = doc.find("id=\"scan=" + std::to_string(k + 1) + "\"", at);
      ASSERT_NE(at, std::string::npos) << "spectrum " << k << " missing or out of order";
    }
  }
  // Spectrum 100 broken (a mismatched end tag, same length): the store fails there, after the
  // warnings of the spectra before it and none of those after.
  std::string broken = slurp(input.path);
  std::size_t at = broken.find("id=\"scan=101\"");
  ASSERT_NE(at, std::string::npos);
  at = broken.find("</scanList>", at);
  broken.replace(at, 11, "</scanLisx>");
  Scratch bad(broken);
  QuietLog log;
  OnDiscMSExperiment<> exp;
  ASSERT_TRUE(exp.openFile(bad.path, false));
  Scratch out;
  EXPECT_THROW(IndexedMzMLFileLoader().store(out.path, exp), Exception::ParseError);
  expected.resize(100);
  EXPECT_EQ(warnedSpectra(log.lines), expected);
}
