/*
 * Checks the metadata records as plain values: what a copy owns, what it shares, what equality
 * looks at and what a new record holds. The copy tests fill a record, copy it, change one side and
 * then read the other. Shared processing steps are the exception, as they are held by pointer but
 * compared by content. The last tests cover read filters, the splitting of contact names and the
 * details kept about a loaded file.
 */
#include <varnel/FORMAT/MSNumpressCoder.h>
#include <varnel/core/metadata/ChromatogramSettings.h>
#include <varnel/core/metadata/ExperimentalSettings.h>
#include <varnel/core/metadata/MetaInfoDescription.h>
#include <varnel/core/metadata/PeakFileOptions.h>
#include <varnel/core/metadata/SpectrumSettings.h>

#include <gtest/gtest.h>

using namespace Varnel;

TEST(Records, ExperimentalSettingsCopyDeeply)
{
  ExperimentalSettings a;
  a.setIdentifier("run 1");
  a.getInstrument().getIonSources().emplace_back();
  a.getInstrument().getIonSources().back().setMetaValue("gas", DataValue("N2"));
  a.getContacts().emplace_back();
  // The name is split at the comma, which is why the first name reads "Jane" further down though
  // it was never set by itself.
  a.getContacts().back().setName("Doe, Jane");
  a.getSourceFiles().emplace_back();
  a.getSample().setState(Sample::LIQUID);

  ExperimentalSettings b = a;
  EXPECT_EQ(a, b);
  // The edit goes two levels down, to a source inside the instrument, so a copy that shared its
  // nested lists would change a as well.
  b.getInstrument().getIonSources().back().setMetaValue("gas", DataValue("He"));
  b.getContacts().back().setFirstName("John");
  EXPECT_NE(a, b);
  EXPECT_EQ(a.getInstrument().getIonSources().back().getMetaValue("gas"), DataValue("N2"));
  EXPECT_EQ(a.getContacts().back().getFirstName(), "Jane");
}

TEST(Records, SettingsShareProcessingButCompareByValue)
{
  auto dp = std::make_shared<DataProcessing>();
  dp->getProcessingActions().insert(DataProcessing::PEAK_PICKING);

  SpectrumSettings s;
  s.setNativeID("scan=1");
  s.getDataProcessing().push_back(dp);
  s.getAcquisitionInfo().emplace_back();
  s.getAcquisitionInfo().setMetaValue("scan list note", DataValue(1));
  s.getPrecursors().emplace_back();
  s.getPrecursors().back().getActivationMethods().insert(Precursor::ETD);
  s.getInstrumentSettings().getScanWindows().emplace_back(100.0, 200.0);

  SpectrumSettings copy = s;
  // Compares the pointers themselves, so a deep copy with equal content would fail here.
  EXPECT_EQ(copy.getDataProcessing()[0], dp); // shared, not copied
  copy.getPrecursors().back().setCharge(2);
  copy.getInstrumentSettings().getScanWindows().back().setEnd(300.0);
  EXPECT_EQ(s.getPrecursors().back().getCharge(), 0);
  EXPECT_EQ(s.getInstrumentSettings().getScanWindows().back().getEnd(), 200.0);

  // An equal record behind a different pointer counts as equal.
  SpectrumSettings other = s;
  other.getDataProcessing()[0] = std::make_shared<DataProcessing>(*dp);
  EXPECT_EQ(other, s);
  // The action goes into a new object because s and copy also hold dp, and an insert through dp
  // would show in both.
  auto changed = std::make_shared<DataProcessing>(*dp);
  changed->getProcessingActions().insert(DataProcessing::SMOOTHING);
  other.getDataProcessing()[0] = changed;
  EXPECT_NE(other, s);

  ChromatogramSettings c;
  c.getDataProcessing().push_back(dp);
  ChromatogramSettings c2 = c;
  c2.getPrecursor().setMZ(500.0);
  EXPECT_NE(c, c2);
  EXPECT_EQ(c.getPrecursor().getMZ(), 0.0);

  MetaInfoDescription d;
  // Equality has to cope with null entries: two nulls are equal, and a null differs from a set
  // pointer.
  d.getDataProcessing().push_back(nullptr);
  MetaInfoDescription d2 = d;
  EXPECT_EQ(d, d2);
  d2.getDataProcessing()[0] = dp;
  EXPECT_NE(d, d2);
}

TEST(Records, Defaults)
{
  EXPECT_EQ(SpectrumSettings().getType(), SpectrumSettings::UNKNOWN);
  EXPECT_EQ(SpectrumSettings().getInstrumentSettings().getScanMode(), InstrumentSettings::UNKNOWN);
  EXPECT_EQ(ChromatogramSettings().getChromatogramType(), ChromatogramSettings::MASS_CHROMATOGRAM);
  EXPECT_EQ(SourceFile().getChecksumType(), SourceFile::UNKNOWN_CHECKSUM);
  EXPECT_FALSE(ExperimentalSettings().getDateTime().isValid());
  EXPECT_TRUE(Precursor().getActivationMethods().empty());

  PeakFileOptions o;
  EXPECT_TRUE(o.getFillData());
  EXPECT_FALSE(o.getMetadataOnly());
  EXPECT_FALSE(o.getSizeOnly());
  EXPECT_EQ(o.getMaxDataPoolSize(), 100u);
  EXPECT_FALSE(o.getWriteIndex());
  EXPECT_FALSE(o.getCompression());
  EXPECT_FALSE(o.hasMSLevels());
  EXPECT_FALSE(o.hasRTRange() || o.hasMZRange() || o.hasIntensityRange());
  EXPECT_EQ(o.getNumpressConfigurationMassTime().np_compression, MSNumpressCoder::NONE);
  EXPECT_EQ(o.getNumpressConfigurationIntensity().numpressErrorTolerance, 1e-4);
}

TEST(Records, PeakFileOptionsFilters)
{
  PeakFileOptions o;
  o.addMSLevel(2);
  o.setRTRange(DInterval<1>(DPosition<1>(10.0), DPosition<1>(20.0)));
  // Taken before the clearing, so the level and range must survive in the copy while the source
  // loses both.
  PeakFileOptions copy = o;
  o.clearMSLevels();
  o.clearRanges();
  EXPECT_FALSE(o.hasMSLevels());
  EXPECT_FALSE(o.hasRTRange());

  EXPECT_TRUE(copy.containsMSLevel(2));
  EXPECT_FALSE(copy.containsMSLevel(1));
  ASSERT_TRUE(copy.hasRTRange());
  EXPECT_EQ(copy.getRTRange().lowerCorner()[0], 10.0);
  EXPECT_EQ(copy.getRTRange().upperCorner()[0], 20.0);
}

TEST(Records, ContactNameSplitting)
{
  struct Case
  {
    const char* text;
    const char* first;
    const char* last;
  };
  // With a comma, the part before it is the last name and the rest the first name, both trimmed.
  // Without one, the last word is the last name, so "Jane Ann Doe" gives "Jane Ann" and "Doe".
  const Case cases[] = {
    {"Doe, Jane", "Jane", "Doe"},          // the written form reads back
    {"  Doe ,  Jane Ann ", "Jane Ann", "Doe"},
    {"Doe, ", "", "Doe"},
    {"Jane Ann Doe", "Jane Ann", "Doe"},
    {"Doe", "", "Doe"},
    {"", "", ""},
  };
  for (const Case& c : cases)
  {
    ContactPerson p;
    // Makes a leftover visible: for "Doe" the first name must become empty, not stay "old".
    p.setFirstName("old");
    p.setName(c.text);
    EXPECT_EQ(p.getFirstName(), c.first) << c.text;
    EXPECT_EQ(p.getLastName(), c.last) << c.text;
  }
}

TEST(Records, LoadedFileTypeAndPath)
{
  DocumentIdentifier d;
  // The type follows the extension whatever its case, and comes back in its usual spelling.
  d.setLoadedFileType("/data/run.MZML");
  EXPECT_EQ(d.getLoadedFileType(), "mzML");
  d.setLoadedFileType("notes.txt");
  EXPECT_EQ(d.getLoadedFileType(), "unknown");
  // A relative path is stored as an absolute one. Only its two ends are checked, since the middle
  // depends on the working directory.
  d.setLoadedFilePath("relative.mzML");
  EXPECT_TRUE(d.getLoadedFilePath().hasPrefix("/"));
  EXPECT_TRUE(d.getLoadedFilePath().hasSuffix("/relative.mzML"));
}
