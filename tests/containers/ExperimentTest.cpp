/*
 * Builds small experiments and checks the summary that updateRanges derives from them: RT, m/z and
 * intensity ranges, the list of MS levels and the number of peaks. Helpers create spectra and
 * chromatograms from value pairs, and one function compares all six bounds with an expected box.
 * The summary is stored and not kept up to date, so the tests call updateRanges after each change
 * they want to see. Reset and copying are checked on the same kind of data.
 */
#include <varnel/containers/MSExperiment.h>

#include <gtest/gtest.h>

#include <limits>
#include <vector>

using namespace Varnel;

namespace
{
  constexpr double BIG = std::numeric_limits<double>::max();

  using Spectrum = PeakMap::SpectrumType;
  using Chromatogram = PeakMap::ChromatogramType;

  Spectrum spectrum(double rt, unsigned level, const std::vector<std::pair<double, float>>& peaks)
  {
    Spectrum s;
    s.setRetentionTime(rt);
    s.setMsLevel(level);
    for (const auto& [mz, in] : peaks) s.push_back(Peak1D(mz, in));
    return s;
  }

  // The pairs are RT and intensity, while the m/z of a chromatogram comes from its product. The
  // type is passed as a number and cast to the enum.
  Chromatogram chromatogram(int type, double product_mz, const std::vector<std::pair<double, double>>& peaks)
  {
    Chromatogram c;
    c.setChromatogramType(static_cast<ChromatogramSettings::ChromatogramType>(type));
    Product p;
    p.setMZ(product_mz);
    c.setProduct(p);
    for (const auto& [rt, in] : peaks) c.push_back(ChromatogramPeak(rt, in));
    return c;
  }

  // Filled by position in braces, so the order of the fields matters: RT, m/z, intensity, each
  // with low before high.
  struct Box
  {
    double rt_lo, rt_hi, mz_lo, mz_hi, in_lo, in_hi;
  };

  // Dimension 0 of the position range is RT and dimension 1 is m/z. Exact comparison is fine
  // because bounds are copied from the input values and not calculated.
  void expectRanges(const PeakMap& e, const Box& b)
  {
    EXPECT_EQ(e.positionRange().lowerCorner()[0], b.rt_lo);
    EXPECT_EQ(e.positionRange().upperCorner()[0], b.rt_hi);
    EXPECT_EQ(e.positionRange().lowerCorner()[1], b.mz_lo);
    EXPECT_EQ(e.positionRange().upperCorner()[1], b.mz_hi);
    EXPECT_EQ(e.intensityRange().lowerCorner()[0], b.in_lo);
    EXPECT_EQ(e.intensityRange().upperCorner()[0], b.in_hi);
  }

  // An empty range is turned inside out, low at the largest double and high at its negative, so
  // the first value folded in becomes both bounds.
  const Box EMPTY{BIG, -BIG, BIG, -BIG, BIG, -BIG};

  // RT 10 MS1 (m/z 100, 200; intensities 5, 50) and RT 20 MS2 (m/z 150, intensity 7).
  PeakMap twoLevels(bool precursor)
  {
    PeakMap e;
    e.addSpectrum(spectrum(10, 1, {{100, 5}, {200, 50}}));
    Spectrum ms2 = spectrum(20, 2, {{150, 7}});
    if (precursor)
    {
      // 450.5 lies far above the highest peak at 200, so it is visible in the m/z range as soon as
      // it is counted.
      Precursor p;
      p.setMZ(450.5);
      ms2.getPrecursors().push_back(p);
    }
    e.addSpectrum(ms2);
    return e;
  }
}

TEST(Experiment, DefaultsAndEmptyUpdate)
{
  PeakMap e;
  EXPECT_TRUE(e.empty());
  EXPECT_EQ(e.size(), 0u);
  EXPECT_TRUE(e.getChromatograms().empty());
  EXPECT_TRUE(e.getMsLevels().empty());
  EXPECT_EQ(e.getTotalSize(), 0u);
  expectRanges(e, EMPTY);
  // Updating with nothing stored must leave the inverted bounds and not turn them into zeros.
  e.updateRanges();
  expectRanges(e, EMPTY);
  EXPECT_TRUE(e.getMsLevels().empty());
  EXPECT_EQ(e.getTotalSize(), 0u);
}

TEST(Experiment, UpdateRangesAllLevels)
{
  for (bool precursor : {false, true})
  {
    PeakMap e = twoLevels(precursor);
    e.updateRanges();
    expectRanges(e, {10, 20, 100, 200, 5, 50});  // the precursor m/z plays no part here
    EXPECT_EQ(e.getMsLevels(), std::vector<std::uint32_t>({1, 2}));
    // Two peaks in the first spectrum and one in the second.
    EXPECT_EQ(e.getTotalSize(), 3u);
    // The spectra's own ranges were recomputed as well.
    EXPECT_EQ(e[1].positionRange().lowerCorner()[0], 150);
  }
}

TEST(Experiment, LevelFilter)
{
  struct Case
  {
    int level;
    bool precursor;
    Box box;
    std::vector<std::uint32_t> levels;
    std::uint64_t total;
  };
  // In the first case MS1 alone gives RT 10 to 10 and m/z 100 to 200. The MS2 spectrum then moves
  // the upper RT to 20 and the upper m/z to 450.5. Its intensity 7 would fall inside 5 to 50
  // anyway, so it is the total of 2 that shows its peak was left out.
  const Case cases[] = {
    // MS1 only: an MS2 spectrum with a precursor adds its RT and the precursor m/z, nothing else.
    {1, true, {10, 20, 100, 450.5, 5, 50}, {1}, 2},
    {1, false, {10, 10, 100, 200, 5, 50}, {1}, 2},
    // MS2 only: MS1 spectra add nothing, precursors or not.
    {2, true, {20, 20, 150, 150, 7, 7}, {2}, 1},
    // A level nobody has.
    {3, true, EMPTY, {}, 0},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(testing::Message() << "level " << c.level << " precursor " << c.precursor);
    PeakMap e = twoLevels(c.precursor);
    e.updateRanges(c.level);
    expectRanges(e, c.box);
    EXPECT_EQ(e.getMsLevels(), c.levels);
    EXPECT_EQ(e.getTotalSize(), c.total);
  }
}

TEST(Experiment, SpectraWithoutPeaksAndLevelOrder)
{
  PeakMap e;
  e.addSpectrum(spectrum(5, 2, {}));
  e.addSpectrum(spectrum(7, 1, {{300, 2}}));
  e.addSpectrum(spectrum(9, 2, {}));
  e.updateRanges();
  // Levels come back sorted and without duplicates, although 2 is met first and twice.
  EXPECT_EQ(e.getMsLevels(), std::vector<std::uint32_t>({1, 2}));
  // Spectra without peaks still count with their RT, which gives 5 and 9; m/z and intensity come
  // from the single peak.
  expectRanges(e, {5, 9, 300, 300, 2, 2});
  EXPECT_EQ(e.getTotalSize(), 1u);
}

TEST(Experiment, Chromatograms)
{
  PeakMap e;
  e.addChromatogram(chromatogram(1, 999, {{1, 1000}, {500, 2000}}));  // total ion current
  e.addChromatogram(chromatogram(8, 998, {{2, 3000}}));              // emission
  e.updateRanges();
  // Chromatograms of these two types are skipped entirely: neither their peaks nor their product
  // m/z appear.
  expectRanges(e, EMPTY);
  EXPECT_EQ(e.getTotalSize(), 0u);

  // Another type without peaks widens m/z only.
  e.addChromatogram(chromatogram(5, 622.5, {}));
  e.updateRanges();
  expectRanges(e, {BIG, -BIG, 622.5, 622.5, BIG, -BIG});

  // With peaks it counts, whatever the level filter, and widens RT and intensity.
  e.addChromatogram(chromatogram(0, 100, {{30, 4}, {60, 8}}));
  e.addSpectrum(spectrum(45, 1, {{700, 9}}));
  e.updateRanges();
  // RT 30 to 60 comes from the chromatogram, as the spectrum's 45 lies inside. The lower m/z 100
  // is its product, the upper 700 and the intensity 9 come from the spectrum, and the total is 2 +
  // 1 peaks.
  expectRanges(e, {30, 60, 100, 700, 4, 9});
  EXPECT_EQ(e.getTotalSize(), 3u);
  e.updateRanges(2);
  // Level 2 drops the MS1 spectrum. The upper m/z falls back to 622.5, held by the chromatogram
  // without peaks, and the upper intensity to 8.
  expectRanges(e, {30, 60, 100, 622.5, 4, 8});
  EXPECT_EQ(e.getTotalSize(), 2u);
  EXPECT_TRUE(e.getMsLevels().empty());
  // The chromatogram's own range was brought up to date by the same call.
  EXPECT_EQ(e.getChromatograms()[3].positionRange().upperCorner()[0], 60);
}

TEST(Experiment, ResetKeepsChromatograms)
{
  PeakMap e = twoLevels(false);
  e.addChromatogram(chromatogram(0, 100, {{30, 4}}));
  e.setLoadedFilePath("/data/run.mzML");
  e.updateRanges();
  e.reset();
  EXPECT_TRUE(e.empty());
  expectRanges(e, EMPTY);
  EXPECT_TRUE(e.getExperimentalSettings() == ExperimentalSettings());
  EXPECT_EQ(e.getChromatograms().size(), 1u);
  // Left as the last updateRanges() found them.
  EXPECT_EQ(e.getMsLevels(), std::vector<std::uint32_t>({1, 2}));
  // Three spectrum peaks and one chromatogram peak, counted before the reset.
  EXPECT_EQ(e.getTotalSize(), 4u);
}

TEST(Experiment, CopiesAreDeep)
{
  PeakMap e = twoLevels(true);
  e.addChromatogram(chromatogram(0, 100, {{30, 4}}));
  e.setFractionIdentifier("a");
  e.updateRanges();
  // A snapshot taken before the changes, so that any write reaching e through a copy shows up as a
  // difference.
  const PeakMap original = e;

  PeakMap copy = e;
  // The changes go in at every depth: a peak, a data array, a precursor, a chromatogram peak, a
  // plain field and the list of spectra.
  copy[0][0].setMZ(1);
  copy[0].getFloatArrays().resize(1);
  copy[1].getPrecursors()[0].setMZ(1);
  copy.getChromatograms()[0][0].setIntensity(1);
  copy.setFractionIdentifier("b");
  copy.addSpectrum(Spectrum());
  copy.updateRanges();
  EXPECT_TRUE(e == original);
  EXPECT_FALSE(copy == original);
  EXPECT_EQ(e[0][0].getMZ(), 100);
  EXPECT_EQ(e[1].getPrecursors()[0].getMZ(), 450.5);
  EXPECT_EQ(e.getFractionIdentifier(), "a");

  PeakMap assigned;
  // Assignment to an existing object is a separate operation from the copy construction above.
  assigned = e;
  EXPECT_TRUE(assigned == original);
}
