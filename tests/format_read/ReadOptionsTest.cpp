// Reading options (filters, metadata-only, size-only, pools) and transform into a consumer.

#include "ReadTestSupport.h"

#include <varnel/FORMAT/HANDLERS/BinaryTextDiverter.h>
#include <varnel/core/concept/Exception.h>

#include <gmock/gmock.h>

#include <set>

using namespace Varnel;
using namespace ReadTest;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

namespace
{
  // Keeps the order of the peaks, so comparing the result with a list checks the order as well as
  // the selection.
  std::vector<double> mzOf(const MSSpectrum<Peak1D>& s)
  {
    std::vector<double> v;
    for (const auto& p : s) v.push_back(p.getMz());
    return v;
  }

  // Two MS1 and one MS2 spectrum with retention times 10, 20 and 30 s; one chromatogram.
  std::string threeSpectra()
  {
    // The wrapped std::string is needed because two string literals cannot be joined with +. The
    // unit is given as seconds, so the numbers are the retention times that the range filter
    // compares.
    auto rt = [](const char* seconds) {
      return "<scanList count=\"1\"><scan>" +
             std::string("<cvParam cvRef=\"MS\" accession=\"MS:1000016\" name=\"scan start time\" value=\"") + seconds +
             "\" unitCvRef=\"UO\" unitAccession=\"UO:0000010\" unitName=\"second\"/></scan></scanList>\n";
    };
    return document({spectrum5("s1", 1, rt("10")), spectrum5("s2", 2, rt("20")), spectrum5("s3", 1, rt("30"))},
                    {chromatogram4("c1")});
  }
}

// The lower bound of a range is kept and the upper one dropped, for m/z as well as intensity.
// Filtering removes peaks, not the spectrum: a range that matches nothing leaves one spectrum
// without peaks.
TEST(ReadOptions, PeakRangesAreHalfOpen)
{
  // Peaks: m/z 100 150 199.5 200 250 with intensities 1 20 300 4000 50000.
  struct Case
  {
    const char* what;
    // True applies the bounds to m/z, false to intensity.
    bool mz;
    double lower, upper;
    std::vector<double> kept_mz;
  };
  // Each range has bounds that coincide with peaks where it matters: 100 stays and 200 goes in the
  // first case, and in the second the peak of intensity 20 stays while the one of 4000 goes.
  const Case cases[] = {
    {"m/z [100, 200)", true, 100, 200, {100, 150, 199.5}},
    {"intensity [20, 4000)", false, 20, 4000, {150, 199.5}},
    {"intensity [0, 1)", false, 0, 1, {}},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.what);
    PeakFileOptions options;
    const DInterval<1> range(DPosition<1>(c.lower), DPosition<1>(c.upper));
    if (c.mz) options.setMZRange(range);
    else options.setIntensityRange(range);
    const Experiment exp = loadText(document({spectrum5("s1")}), &options);
    ASSERT_EQ(exp.size(), 1u);
    EXPECT_EQ(mzOf(exp[0]), c.kept_mz);
  }

  // Retention-time and intensity ranges on a chromatogram (times 10 20 30 40, intensities 5 6 7 8).
  PeakFileOptions options;
  // This range covers all four times, so the intensity range alone decides. [6, 8) keeps the
  // intensities 6 and 7, which belong to the times 20 and 30.
  options.setRTRange(DInterval<1>(DPosition<1>(0), DPosition<1>(1000)));
  options.setIntensityRange(DInterval<1>(DPosition<1>(6), DPosition<1>(8)));
  const Experiment exp = loadText(document({}, {chromatogram4("c1")}), &options);
  ASSERT_EQ(exp.getChromatograms().size(), 1u);
  std::vector<double> times;
  for (const auto& p : exp.getChromatograms()[0]) times.push_back(p.getRetentionTime());
  EXPECT_THAT(times, ElementsAre(20, 30));
}

// When a filter removes peaks, the summary values are worked out again from what is left. When it
// removes none, the values of the file are kept, even a wrong one.
TEST(ReadOptions, SummaryTermsDescribeThePeaksKept)
{
  // The file's summary of the five peaks (m/z 100 150 199.5 200 250, intensities 1 20 300 4000
  // 50000); the total is off on purpose, so that a value kept as read shows.
  const std::string mz_unit = "\" unitCvRef=\"MS\" unitAccession=\"MS:1000040\" unitName=\"m/z";
  std::string summary = cv("MS:1000528", "lowest observed m/z", "100") + cv("MS:1000527", "highest observed m/z", "250") +
                        cv("MS:1000504", "base peak m/z", "250") + cv("MS:1000505", "base peak intensity", "50000") +
                        cv("MS:1000285", "total ion current", "1");
  // Only the three m/z terms get a unit; the two intensity terms stay without, so the check below
  // can tell whether a recomputed value keeps the unit it was read with.
  for (const char* term : {"lowest observed m/z", "highest observed m/z", "base peak m/z"})
  {
    // Text from the term name up to the last digit of its value. Both the highest and the base
    // peak m/z are 250, because the largest peak is also the last one.
    const std::string end = std::string(term) + "\" value=\"" + (std::string(term) == "lowest observed m/z" ? "100" : "250");
    summary.replace(summary.find(end), end.size(), end + mz_unit);
  }
  const std::string doc = document({spectrum5("s1", 1, summary)});
  struct Case
  {
    const char* what;
    bool mz;
    double lower, upper;
    std::vector<double> lowest_highest_base_mz_base_intensity; // empty: the m/z terms are gone
    double total;
  };
  // For m/z [100, 200) the peaks 100, 150 and 199.5 remain with intensities 1, 20 and 300, so the
  // base peak is 199.5 at 300 and the total 321. The intensity range also drops the first peak,
  // which gives 320. In the last case nothing is removed and the total stays 1, although the five
  // intensities add up to 54321.
  const Case cases[] = {
    {"m/z [100, 200)", true, 100, 200, {100, 199.5, 199.5, 300}, 321},
    {"intensity [20, 4000)", false, 20, 4000, {150, 199.5, 199.5, 300}, 320},
    {"nothing left", false, 0, 1, {}, 0},
    {"nothing removed: as read", true, 0, 1000, {100, 250, 250, 50000}, 1},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.what);
    PeakFileOptions options;
    const DInterval<1> range(DPosition<1>(c.lower), DPosition<1>(c.upper));
    if (c.mz) options.setMZRange(range);
    else options.setIntensityRange(range);
    const Experiment exp = loadText(doc, &options);
    ASSERT_EQ(exp.size(), 1u);
    const auto& s = exp[0];
    // Same order as the expected values in the case, since one index is used for both. The m/z
    // terms come first, which the unit check relies on.
    const char* keys[] = {"lowest observed m/z", "highest observed m/z", "base peak m/z", "base peak intensity"};
    for (std::size_t k = 0; k < 4; ++k)
    {
      SCOPED_TRACE(keys[k]);
      // With no peaks left there is no lowest, highest or base peak, so the terms must be gone and
      // not set to zero. The total is still checked after the loop and has to be 0.
      if (c.lowest_highest_base_mz_base_intensity.empty())
      {
        EXPECT_FALSE(s.metaValueExists(keys[k]));
        continue;
      }
      ASSERT_TRUE(s.metaValueExists(keys[k]));
      EXPECT_EQ(s.getMetaValue(keys[k]).toDouble(), c.lowest_highest_base_mz_base_intensity[k]);
      EXPECT_EQ(s.getMetaValue(keys[k]).getUnit(), k < 3 ? "MS:1000040" : "");
    }
    EXPECT_EQ(s.getMetaValue("total ion current").toDouble(), c.total);
  }
}

// Extra arrays are matched to peaks by position, so removing a peak must remove the same entry
// from each of them. Here the range keeps positions 1 to 3 of five, which gives 1.5, 2.5, 3.5 and
// 2, 3, 4.
TEST(ReadOptions, ExtraArraysFollowTheFilteredPeaks)
{
  const std::string body =
    arrays({array("m/z array", b64::mz5), array("intensity array", b64::int5, false), array("charge density", b64::extra5),
            array("ion count", b64::ints5, true, true)});
  PeakFileOptions options;
  options.setMZRange(DInterval<1>(DPosition<1>(150), DPosition<1>(250)));
  const Experiment exp = loadText(document({spectrum("s1", 5, 1, body)}), &options);
  ASSERT_EQ(exp.size(), 1u);
  const auto& s = exp[0];
  // The outer parentheses keep the preprocessor from taking the commas in the braces as macro
  // argument separators.
  EXPECT_EQ(mzOf(s), (std::vector<double>{150, 199.5, 200}));
  ASSERT_EQ(s.getFloatArrays().size(), 1u);
  EXPECT_EQ(s.getFloatArrays()[0].getName(), "charge density");
  EXPECT_THAT(std::vector<float>(s.getFloatArrays()[0].begin(), s.getFloatArrays()[0].end()), ElementsAre(1.5f, 2.5f, 3.5f));
  ASSERT_EQ(s.getIntegerArrays().size(), 1u);
  EXPECT_EQ(s.getIntegerArrays()[0].getName(), "ion count");
  EXPECT_THAT(std::vector<int>(s.getIntegerArrays()[0].begin(), s.getIntegerArrays()[0].end()), ElementsAre(2, 3, 4));
}

// Both records are absent altogether, not present without data, while sample, instrument, source
// files, contacts and date are still read.
TEST(ReadOptions, MetadataOnlyKeepsRunSettingsAndNoData)
{
  PeakFileOptions options;
  options.setMetadataOnly(true);
  const Experiment exp = load(sharedFile("tiny.pwiz.1.1.mzML"), &options);
  EXPECT_TRUE(exp.empty());
  EXPECT_TRUE(exp.getChromatograms().empty());
  EXPECT_EQ(exp.getSample().getName(), "Sample 1");
  EXPECT_EQ(exp.getInstrument().getIonSources().size(), 1u);
  EXPECT_EQ(exp.getSourceFiles().size(), 3u);
  EXPECT_EQ(exp.getContacts().size(), 1u);
  EXPECT_TRUE(exp.getDateTime().isValid());
}

// The first spectrum and the first chromatogram are read with their data; s2 and s3 do not appear
// in the result.
TEST(ReadOptions, SizeOnlyPoolsOnlyTheFirstSpectrumAndChromatogram)
{
  PeakFileOptions options;
  options.setSizeOnly(true);
  const Experiment exp = loadText(threeSpectra(), &options);
  ASSERT_EQ(exp.size(), 1u);
  EXPECT_EQ(exp[0].getNativeID(), "s1");
  EXPECT_EQ(exp[0].size(), 5u);
  // The chromatogram after the skipped spectra is read whole, not as an empty record.
  ASSERT_EQ(exp.getChromatograms().size(), 1u);
  EXPECT_EQ(exp.getChromatograms()[0].getNativeID(), "c1");
  EXPECT_EQ(exp.getChromatograms()[0].size(), 4u);
}

TEST(ReadOptions, MSLevelAndRetentionTimeFiltersDropSpectra)
{
  PeakFileOptions levels;
  // Level 1 keeps s1 and s3 and drops s2 from between them, so the result closes up and s3 moves
  // to index 1.
  levels.addMSLevel(1);
  Experiment exp = loadText(threeSpectra(), &levels);
  ASSERT_EQ(exp.size(), 2u);
  EXPECT_EQ(exp[0].getNativeID(), "s1");
  EXPECT_EQ(exp[1].getNativeID(), "s3");

  PeakFileOptions rt;
  // The range is half-open here too: 10 is kept, and s3 at exactly 30 is dropped.
  rt.setRTRange(DInterval<1>(DPosition<1>(10), DPosition<1>(30)));
  exp = loadText(threeSpectra(), &rt);
  ASSERT_EQ(exp.size(), 2u);
  EXPECT_EQ(exp[0].getNativeID(), "s1");
  EXPECT_EQ(exp[1].getNativeID(), "s2");
  EXPECT_DOUBLE_EQ(exp[1].getRetentionTime(), 20);

}

TEST(ReadOptions, ExtraArrayWithoutDataTypeAddsNothing)
{
  // The third array has no precision term, so nothing says how to read its bytes.
  std::string untyped = array("charge density", b64::extra5);
  const std::string precision = cv("MS:1000523", "64-bit float");
  // The term must match what array() writes. If it were not found, erase would throw out_of_range.
  untyped.erase(untyped.find(precision), precision.size());
  const std::string body =
    arrays({array("m/z array", b64::mz5), array("intensity array", b64::int5, false), untyped, array("ion count", b64::ints5, true, true)});
  LogRecorder log;
  const Experiment exp = loadText(document({spectrum("s1", 5, 1, body), spectrum5("s2")}));
  ASSERT_EQ(exp.size(), 2u);
  EXPECT_EQ(exp[0].size(), 5u);
  // The untyped array leaves no entry at all, not even an empty one. The integer array behind it
  // and the next spectrum must still be read in full.
  EXPECT_TRUE(exp[0].getFloatArrays().empty());
  ASSERT_EQ(exp[0].getIntegerArrays().size(), 1u);
  EXPECT_EQ(exp[0].getIntegerArrays()[0].size(), 5u);
  EXPECT_EQ(exp[1].size(), 5u);
  EXPECT_EQ(log.count("The binary data array 'charge density' of spectrum 's1' names no data type and is not read."), 1)
    << log.all();
}

// Without data the records themselves still arrive, so all three spectra are there and each is
// empty.
TEST(ReadOptions, FillDataOffGivesSpectraWithoutPeaks)
{
  PeakFileOptions options;
  options.setFillData(false);
  const Experiment exp = loadText(threeSpectra(), &options);
  ASSERT_EQ(exp.size(), 3u);
  for (const auto& s : exp) EXPECT_TRUE(s.empty());
}

TEST(ReadOptions, LoadResetsSpectraButKeepsChromatograms)
{
  MzMLFile file;
  Experiment exp;
  file.load(sharedFile("tiny.pwiz.1.1.mzML"), exp);
  ASSERT_EQ(exp.size(), 4u);
  TempFile second(threeSpectra());
  // The same experiment is loaded a second time. Its four spectra are replaced by three, while the
  // one new chromatogram is added behind the two already there, which puts c1 at index 2.
  file.load(second.path, exp);
  EXPECT_EQ(exp.size(), 3u);
  ASSERT_EQ(exp.getChromatograms().size(), 3u);
  EXPECT_EQ(exp.getChromatograms()[0].getNativeID(), "tic");
  EXPECT_EQ(exp.getChromatograms()[2].getNativeID(), "c1");
  // Only the end is compared, because the stored path may be longer than the one passed in. Were
  // it shorter, the subtraction would wrap around and substr would throw.
  EXPECT_EQ(exp.getLoadedFilePath().substr(exp.getLoadedFilePath().size() - second.path.size()), second.path);
  EXPECT_EQ(exp.getTotalSize(), 0u); // ranges are not recomputed by load
}

// The two flags decide what comes before the items; the items and their order are the same in each
// case.
TEST(Transform, ConsumerSeesSizesSettingsThenItemsInOrder)
{
  TempFile f(threeSpectra());
  struct Case
  {
    bool header_only, no_first_pass;
    std::vector<std::string> calls;
  };
  const std::vector<std::string> items = {"spectrum s1", "spectrum s2", "spectrum s3", "chromatogram c1"};
  // Takes the leading calls by value and appends the common items, so the list of items itself
  // stays unchanged for the next case.
  auto with = [&](std::vector<std::string> head) {
    head.insert(head.end(), items.begin(), items.end());
    return head;
  };
  // With header_only the consumer is still told a size, but it is 0 0 and says nothing about the
  // items that follow. Without the first pass neither size nor settings are sent.
  const Case cases[] = {
    {false, false, with({"size 3 1", "settings"})},
    {true, false, with({"size 0 0", "settings"})},
    {false, true, items},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(::testing::Message() << "header_only=" << c.header_only << " no_first_pass=" << c.no_first_pass);
    MzMLFile file;
    RecordingConsumer consumer;
    file.transform(f.path, &consumer, c.header_only, c.no_first_pass);
    EXPECT_EQ(consumer.calls, c.calls);
    ASSERT_EQ(consumer.spectra.size(), 3u);
    EXPECT_EQ(consumer.spectra[2].size(), 5u);
    // Settings are handed over along with the size, so there is nothing to check when the first
    // pass is off.
    if (!c.no_first_pass)
    {
      EXPECT_EQ(consumer.settings.getInstrument().getIonSources().size(), 1u);
    }
  }
}

TEST(Transform, PoolOfOneHandsSpectraOverAsTheyEnd)
{
  // A consumer that records how many spectra it had seen when each chromatogram arrived, and a
  // pool of one: everything arrives strictly in document order.
  MzMLFile file;
  file.getOptions().setMaxDataPoolSize(1);
  RecordingConsumer consumer;
  TempFile f(threeSpectra());
  file.transform(f.path, &consumer, false, true);
  EXPECT_THAT(consumer.calls, ElementsAre("spectrum s1", "spectrum s2", "spectrum s3", "chromatogram c1"));
}

TEST(Transform, NullConsumerIsRejected)
{
  MzMLFile file;
  EXPECT_THROW(file.transform(sharedFile("tiny.pwiz.1.1.mzML"), nullptr), Exception::IllegalArgument);
}

// The first pass counts items from the bytes; the counts must be those of the elements that then
// arrive, whatever markup surrounds them: markup-like text in comments, processing instructions
// and CDATA, list start tags, a start tag split across the scanner's 1 MiB reads, files that end
// after their spectra, and documents the scan leaves to the parser (a DOCTYPE, UTF-16).
TEST(Transform, ExpectedSizeIsWhatArrives)
{
  const std::string plain = document({spectrum5("s1"), spectrum5("s2", 2), spectrum5("s3")}, {chromatogram4("c1")});
  const std::string list = "<spectrumList";
  // Inserts in front of the first occurrence of the anchor. The text is taken by value, so the
  // plain document can serve every case.
  auto before = [](std::string text, const std::string& anchor, const std::string& insert) {
    return text.insert(text.find(anchor), insert);
  };
  std::vector<std::pair<std::string, std::string>> cases = {
    {"plain", plain},
    {"fake tags outside elements",
     before(plain, list, "<!-- <spectrum id=\"x\"> <chromatogram > --><?note <spectrum ?>\n")},
    {"CDATA", before(plain, "</run>", "<![CDATA[ <spectrum id=\"y\"> ]]>")},
    {"DOCTYPE", before(plain, "<mzML", "<!DOCTYPE mzML>\n")},
    // Elements of another namespace: not spectra, though the count would take them for some.
    {"rebound default namespace", before(plain, "<spectrum ", "<spectrum xmlns=\"urn:other\" id=\"foreign\"/>")},
    {"inside a foreign element",
     before(plain, "<spectrum ", "<x xmlns=\"urn:other\"><spectrum id=\"foreign\"/></x>")},
  };
  // For these countItems must return false, and its counts are not looked at. The expected size
  // still has to be 3 1, which transform then has to get in another way.
  const std::set<std::string> left_to_parser = {"DOCTYPE", "rebound default namespace", "inside a foreign element"};
  // The first spectrum tag at every position around the end of the first read.
  const std::size_t first = plain.find("<spectrum ");
  for (std::size_t shift = 0; shift < 20; ++shift)
  {
    // The comment marks add 4 + 3 = 7 bytes, so the tag starts at 2^20 - 10 + shift. At shift 0
    // its ten bytes end exactly at the boundary, shifts 1 to 9 split it, and from shift 10 on it
    // lies wholly in the second read.
    const std::size_t pad = (std::size_t(1) << 20) - first - 10 + shift - 7;
    cases.push_back({"split read " + std::to_string(shift),
                     before(plain, "<spectrum ", "<!--" + std::string(pad, 'x') + "-->")});
  }
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.first);
    TempFile f(c.second);
    std::uint64_t spectra = 0, chromatograms = 0;
    EXPECT_EQ(Internal::BinaryTextDiverter::countItems(f.path, spectra, chromatograms), !left_to_parser.count(c.first));
    MzMLFile file;
    RecordingConsumer consumer;
    file.transform(f.path, &consumer);
    // The size and settings calls must both have been made before the first entry is read below.
    ASSERT_GE(consumer.calls.size(), 2u);
    EXPECT_EQ(consumer.calls[0], "size 3 1");
    EXPECT_EQ(consumer.spectra.size(), 3u);
    EXPECT_EQ(consumer.chromatograms.size(), 1u);
  }
  {
    std::uint64_t spectra = 0, chromatograms = 0;
    // The length is given explicitly, since the constructor would otherwise stop at the first zero
    // byte. The first two bytes are the little-endian UTF-16 byte order mark.
    TempFile utf16(std::string("\xFF\xFE<\0m\0z\0M\0L\0/\0>\0", 16));
    EXPECT_FALSE(Internal::BinaryTextDiverter::countItems(utf16.path, spectra, chromatograms));
    // A file that cannot be opened gives false, not an exception.
    EXPECT_FALSE(Internal::BinaryTextDiverter::countItems("no/such/file.mzML", spectra, chromatograms));
  }
  for (const char* name : {"small.mzML", "three_test_scans.mzML", "tiny.pwiz.1.1.mzML", "small.numpress_zlib.mzML"})
  {
    SCOPED_TRACE(name);
    MzMLFile file;
    RecordingConsumer consumer;
    file.transform(sharedFile(name), &consumer);
    // The expected numbers are taken from what the consumer received, so no counts need to be kept
    // here for the shared files.
    EXPECT_EQ(consumer.calls[0], "size " + std::to_string(consumer.spectra.size()) + " " +
                                   std::to_string(consumer.chromatograms.size()));
  }
}
