// On-disc access gives every item exactly as a load of the whole file does: the peaks, every data
// array with its name, description and values, and the metadata.
#include <varnel/FORMAT/IndexedMzMLFile.h>
#include <varnel/FORMAT/IndexedMzMLFileLoader.h>
#include <varnel/FORMAT/MzMLFile.h>
#include <varnel/FORMAT/OnDiscMSExperiment.h>

#include "DataAccessTestSupport.h"

#include <gtest/gtest.h>

using namespace Varnel;
using namespace Varnel::Test;

namespace
{
  std::string fixture(const std::string& name) { return std::string(VARNEL_TEST_FIXTURES_DIR) + "/" + name; }

  // Every file of tests/data/mzml that loads (1min.mzML is mzML 0.99 and refused), and the
  // fixtures with extra arrays and with a prefixed namespace.
  const std::vector<std::string>& files()
  {
    static const std::vector<std::string> all = {
      mzml("tiny.pwiz.1.1.mzML"),      mzml("small.mzML"),
      mzml("small.numpress_zlib.mzML"), mzml("small.32bit_noindex.mzML"),
      mzml("three_test_scans.mzML"),   fixture("indexed/extra_arrays.mzML"),
      fixture("prefixed/tiny.prefixed.mzML"),
    };
    return all;
  }

  void expectSameMeta(const MetaInfoInterface& disc, const MetaInfoInterface& load, const std::string& where)
  {
    std::vector<String> disc_keys, load_keys;
    disc.getKeys(disc_keys);
    load.getKeys(load_keys);
    EXPECT_EQ(disc_keys, load_keys) << where;
    for (const String& key : load_keys)
    {
      if (disc.metaValueExists(key))
      {
        EXPECT_TRUE(disc.getMetaValue(key) == load.getMetaValue(key)) << where << " " << key;
      }
    }
  }

  template <typename ArraysT>
  void expectSameArrays(const ArraysT& disc, const ArraysT& load, const std::string& where)
  {
    ASSERT_EQ(disc.size(), load.size()) << where;
    for (std::size_t a = 0; a < load.size(); ++a)
    {
      const std::string here = where + " array " + std::to_string(a) + " '" + load[a].getName() + "'";
      EXPECT_EQ(disc[a].getName(), load[a].getName()) << here;
      expectSameMeta(disc[a], load[a], here);
      EXPECT_TRUE(equalProcessing(disc[a].getDataProcessing(), load[a].getDataProcessing())) << here;
      EXPECT_TRUE(disc[a].values() == load[a].values()) << here;
    }
  }

  template <typename ItemT>
  void expectSameItem(const ItemT& disc, const ItemT& load, const std::string& where)
  {
    EXPECT_EQ(disc.getNativeID(), load.getNativeID()) << where;
    ASSERT_EQ(disc.size(), load.size()) << where;
    for (std::size_t k = 0; k < load.size(); ++k)
    {
      ASSERT_TRUE(disc[k] == load[k]) << where << " peak " << k;
    }
    expectSameArrays(disc.getFloatArrays(), load.getFloatArrays(), where + " float");
    expectSameArrays(disc.getIntegerArrays(), load.getIntegerArrays(), where + " integer");
    expectSameArrays(disc.getStringArrays(), load.getStringArrays(), where + " string");
    expectSameMeta(disc, load, where);
    EXPECT_TRUE(equalProcessing(disc.getDataProcessing(), load.getDataProcessing())) << where;
    // Everything else the containers hold (precursors, products, settings, times, ...).
    EXPECT_TRUE(disc == load) << where;
  }
}

TEST(OnDiscEqualsLoad, EveryItemOfEveryFile)
{
  for (const std::string& file : files())
  {
    SCOPED_TRACE(file);
    MSExperiment<> loaded;
    MzMLFile().load(file, loaded);
    OnDiscMSExperiment<> disc;
    QuietLog quiet; // plain files warn that their index is rebuilt
    ASSERT_TRUE(disc.openFile(file, false));
    ASSERT_EQ(disc.getNrSpectra(), loaded.getNrSpectra());
    ASSERT_EQ(disc.getNrChromatograms(), loaded.getNrChromatograms());
    for (std::size_t i = 0; i < loaded.getNrSpectra(); ++i)
      expectSameItem(disc.getSpectrum(i), loaded.getSpectrum(i), "spectrum " + std::to_string(i));
    for (std::size_t i = 0; i < loaded.getNrChromatograms(); ++i)
      expectSameItem(disc.getChromatogram(i), loaded.getChromatogram(i), "chromatogram " + std::to_string(i));
    // The open reads the run's part alone; its settings are those of the whole file, and the
    // items' metadata, read when asked for, is that of a load without peaks.
    std::shared_ptr<const ExperimentalSettings> settings = disc.getRunSettings();
    ASSERT_TRUE(settings);
    EXPECT_TRUE(*settings == loaded.getExperimentalSettings());
    MSExperiment<> without_peaks;
    MzMLFile metadata_load;
    metadata_load.getOptions().setFillData(false);
    metadata_load.load(file, without_peaks);
    std::shared_ptr<const OnDiscMSExperiment<>::MapType> meta = disc.getMetaData();
    ASSERT_TRUE(meta);
    EXPECT_TRUE(*meta == without_peaks);
    EXPECT_EQ(settings.get(), &meta->getExperimentalSettings());
  }
}

// The fixture's arrays, so that the comparison above is not one of empty lists.
TEST(OnDiscEqualsLoad, ExtraArraysComeBackWithTheirNamesAndValues)
{
  OnDiscMSExperiment<> disc;
  QuietLog quiet;
  ASSERT_TRUE(disc.openFile(fixture("indexed/extra_arrays.mzML"), false));
  const MSSpectrum<Peak1D> s = disc.getSpectrum(0);
  ASSERT_EQ(s.size(), 4u);
  ASSERT_EQ(s.getFloatArrays().size(), 1u);
  // (Its name is the one a load gives; that is compared above.)
  EXPECT_EQ(s.getFloatArrays()[0].values(), (std::vector<float>{0.75f, 0.8f, 0.85f, 0.9f}));
  ASSERT_EQ(s.getFloatArrays()[0].getDataProcessing().size(), 1u);
  ASSERT_EQ(s.getIntegerArrays().size(), 1u);
  EXPECT_EQ(s.getIntegerArrays()[0].getName(), "charge array");
  EXPECT_EQ(s.getIntegerArrays()[0].values(), (std::vector<std::int64_t>{1, 2, 0, 3}));
  ASSERT_EQ(s.getStringArrays().size(), 1u);
  EXPECT_EQ(s.getStringArrays()[0].getName(), "annotation");
  EXPECT_EQ(s.getStringArrays()[0].values(), (std::vector<String>{"a", "bb", "", "dddd"}));
  EXPECT_EQ(s.getStringArrays()[0].getMetaValue("source").toString(), "hand-made");
  // A user parameter of the intensity array goes to the spectrum, as a load puts it.
  EXPECT_EQ(disc.getSpectrum(1).getMetaValue("intensity note").toString(), "kept on the spectrum");

  const MSChromatogram<ChromatogramPeak> c = disc.getChromatogram(0);
  ASSERT_EQ(c.size(), 3u);
  ASSERT_EQ(c.getIntegerArrays().size(), 1u);
  EXPECT_EQ(c.getIntegerArrays()[0].getName(), "ms level");
  EXPECT_EQ(c.getIntegerArrays()[0].values(), (std::vector<std::int64_t>{1, 2, 1}));

  // The raw records carry the numeric extra arrays after the two main ones, in file order.
  IndexedMzMLFile raw;
  raw.openFile(fixture("indexed/extra_arrays.mzML"));
  IndexedMzMLFile::RawRecordPtr record = raw.getSpectrumById(0);
  ASSERT_EQ(record->arrays.size(), 4u);
  EXPECT_FLOAT_EQ(static_cast<float>((*record->arrays[2])[1]), 0.8f);
  EXPECT_EQ(*record->arrays[3], (std::vector<double>{1, 2, 0, 3}));
  EXPECT_EQ(raw.getChromatogramById(0)->arrays.size(), 3u);
}

// What the indexed store writes from on-disc items loads as the input does, extra arrays included.
TEST(OnDiscEqualsLoad, StoredCopyKeepsTheExtraArrays)
{
  const std::string input = fixture("indexed/extra_arrays.mzML");
  OnDiscMSExperiment<> disc;
  QuietLog quiet;
  ASSERT_TRUE(disc.openFile(input, false));
  Scratch out;
  IndexedMzMLFileLoader().store(out.path, disc);

  MSExperiment<> original, copy;
  MzMLFile().load(input, original);
  MzMLFile().load(out.path, copy);
  ASSERT_EQ(copy.getNrSpectra(), original.getNrSpectra());
  for (std::size_t i = 0; i < original.getNrSpectra(); ++i)
  {
    const auto& a = original.getSpectrum(i);
    const auto& b = copy.getSpectrum(i);
    ASSERT_EQ(b.getFloatArrays().size(), a.getFloatArrays().size()) << i;
    ASSERT_EQ(b.getIntegerArrays().size(), a.getIntegerArrays().size()) << i;
    ASSERT_EQ(b.getStringArrays().size(), a.getStringArrays().size()) << i;
    for (std::size_t k = 0; k < a.getFloatArrays().size(); ++k)
      EXPECT_EQ(b.getFloatArrays()[k].values(), a.getFloatArrays()[k].values());
    for (std::size_t k = 0; k < a.getIntegerArrays().size(); ++k)
      EXPECT_EQ(b.getIntegerArrays()[k].values(), a.getIntegerArrays()[k].values());
    for (std::size_t k = 0; k < a.getStringArrays().size(); ++k)
      EXPECT_EQ(b.getStringArrays()[k].values(), a.getStringArrays()[k].values());
  }
  ASSERT_EQ(copy.getNrChromatograms(), 1u);
  ASSERT_EQ(copy.getChromatogram(0).getIntegerArrays().size(), 1u);
  EXPECT_EQ(copy.getChromatogram(0).getIntegerArrays()[0].values(), (std::vector<std::int64_t>{1, 2, 1}));
}
