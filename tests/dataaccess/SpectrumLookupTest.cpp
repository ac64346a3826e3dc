// Look-up of spectra by native id and by scan number, and reading one spectrum whole from its
// element, against a full load of the same files.
#include <gtest/gtest.h>

#include "DataAccessTestSupport.h"

#include <varnel/FORMAT/IndexedMzMLFile.h>
#include <varnel/FORMAT/MzMLFile.h>
#include <varnel/FORMAT/OnDiscMSExperiment.h>
#include <varnel/core/concept/Exception.h>

using namespace Varnel;
using namespace Varnel::Test;

TEST(SpectrumLookup, ScanNumberOfNativeIds)
{
  const std::pair<const char*, long long> cases[] = {
    {"controllerType=0 controllerNumber=1 scan=42", 42},
    {"scan=7", 7},
    {"function=2 process=0 scan=13", 13},
    {"sample=1 period=1 cycle=22 experiment=1", -1},
    {"subscan=5", -1},
    {"scan=5x", -1},
    {"scan=", -1},
    {"index=3", -1},
  };
  for (const auto& [id, scan] : cases) EXPECT_EQ(IndexedMzMLFile::scanNumberOf(id), scan) << id;
}

TEST(SpectrumLookup, ByNativeIdAndScanNumberAsTheFullLoad)
{
  QuietLog quiet;
  for (const char* name : {"small.mzML", "small.32bit_noindex.mzML", "tiny.pwiz.1.1.mzML"})
  {
    SCOPED_TRACE(name);
    MzMLFile::MapType full;
    MzMLFile().load(mzml(name), full);

    OnDiscMSExperiment<> with_metadata, without_metadata;
    ASSERT_TRUE(with_metadata.openFile(mzml(name)));
    ASSERT_TRUE(without_metadata.openFile(mzml(name), true));
    const IndexedMzMLFile& index = without_metadata.getIndex();
    for (std::size_t i = 0; i < full.getNrSpectra(); ++i)
    {
      const auto& expected = full.getSpectrum(i);
      EXPECT_EQ(index.findSpectrumByNativeId(expected.getNativeID()), static_cast<int>(i));
      // Read whole from its element: the same spectrum, metadata and peaks.
      EXPECT_TRUE(without_metadata.readSpectrum(i) == expected) << i;
      EXPECT_TRUE(without_metadata.getSpectrumByNativeId(expected.getNativeID()) == expected) << i;
      const auto from_metadata = with_metadata.getSpectrumByNativeId(expected.getNativeID());
      EXPECT_EQ(from_metadata.getNativeID(), expected.getNativeID());
      EXPECT_EQ(from_metadata.size(), expected.size());
      const long long scan = IndexedMzMLFile::scanNumberOf(expected.getNativeID());
      if (scan >= 0)
      {
        EXPECT_EQ(index.findSpectrumByScanNumber(static_cast<std::uint64_t>(scan)), static_cast<int>(i));
        EXPECT_EQ(without_metadata.getSpectrumByScanNumber(static_cast<std::uint64_t>(scan)).getNativeID(), expected.getNativeID());
      }
    }
    EXPECT_EQ(index.findSpectrumByNativeId("no such id"), -1);
    EXPECT_EQ(index.findSpectrumByScanNumber(987654), -1);
    EXPECT_THROW(without_metadata.getSpectrumByNativeId("no such id"), Exception::InvalidValue);
    EXPECT_THROW(without_metadata.getSpectrumByScanNumber(987654), Exception::InvalidValue);
    EXPECT_THROW(without_metadata.readSpectrum(full.getNrSpectra()), Exception::IndexOverflow);
  }
}

TEST(SpectrumLookup, SwappedIndexEntriesAreNotTrusted)
{
  QuietLog quiet;
  // Two spectra swap their ids in the index: the element read is not the one asked for.
  std::string text = slurp(mzml("tiny.pwiz.1.1.mzML"));
  const std::string a = "<offset idRef=\"scan=19\">", b = "<offset idRef=\"scan=20\">";
  const std::size_t pa = text.find(a), pb = text.find(b);
  ASSERT_NE(pa, std::string::npos);
  ASSERT_NE(pb, std::string::npos);
  text.replace(pb, b.size(), "<offset idRef=\"scan=X\">");
  text.replace(pa, a.size(), b);
  text.replace(text.find("<offset idRef=\"scan=X\">"), std::string("<offset idRef=\"scan=X\">").size(), a);
  Scratch file(text);
  OnDiscMSExperiment<> experiment;
  experiment.openFile(file.path, true);
  // The offsets no longer fit their ids, so the index is rebuilt from the file: still right.
  EXPECT_EQ(experiment.getSpectrumByNativeId("scan=20").getNativeID(), "scan=20");
}
