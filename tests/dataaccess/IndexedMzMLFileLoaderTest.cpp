/*
 * Stores a run opened from disc through IndexedMzMLFileLoader, then opens the written file and
 * compares it item by item with the source, which stays open as the reference.
 */
#include <varnel/FORMAT/IndexedMzMLFileLoader.h>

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
