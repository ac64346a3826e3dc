/*
 * Checks peaks, spectra and chromatograms: default values, ranges, copying and sorting by
 * position. Ranges are a stored result that updateRanges refreshes; adding peaks, copying and
 * sorting leave them as they were. Data arrays run parallel to the peaks by index, so most sorting
 * tests give each peak a recognisable intensity and then check that its array values moved with
 * it. Random positions come from generators with fixed seeds, so each run sees the same data.
 */
#include <varnel/containers/MSChromatogram.h>
#include <varnel/containers/MSSpectrum.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

using namespace Varnel;

namespace
{
  // An empty range is stored inside out, from BIG down to -BIG, so the first value taken in
  // becomes both minimum and maximum.
  constexpr double BIG = std::numeric_limits<double>::max();
  constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

  using Spectrum = MSSpectrum<Peak1D>;
  using Chromatogram = MSChromatogram<ChromatogramPeak>;

  // Keeps the order given, sorted or not, and does not compute ranges; tests that need them call
  // updateRanges.
  Spectrum spectrumOf(const std::vector<std::pair<double, float>>& peaks)
  {
    Spectrum s;
    for (const auto& [mz, in] : peaks) s.push_back(Peak1D(mz, in));
    return s;
  }

  std::vector<double> positions(const Spectrum& s)
  {
    std::vector<double> out;
    for (const Peak1D& p : s) out.push_back(p.getMZ());
    return out;
  }

  // A template because spectra and chromatograms share the range interface but not a type.
  template<typename Container>
  void expectEmptyRanges(const Container& c)
  {
    EXPECT_EQ(c.positionRange().lowerCorner()[0], BIG);
    EXPECT_EQ(c.positionRange().upperCorner()[0], -BIG);
    EXPECT_EQ(c.intensityRange().lowerCorner()[0], BIG);
    EXPECT_EQ(c.intensityRange().upperCorner()[0], -BIG);
  }
}

TEST(Peaks, AccessorsAndFloatIntensity)
{
  Peak1D p;
  EXPECT_EQ(p.getMZ(), 0.0);
  EXPECT_EQ(p.getIntensity(), 0.0f);
  p.setMZ(445.5);
  // getMZ, getMz, getPos and getPosition all read the one stored position.
  EXPECT_EQ(p.getMz(), 445.5);
  EXPECT_EQ(p.getPos(), 445.5);
  EXPECT_EQ(p.getPosition()[0], 445.5);
  p.setIntensity(0.1);  // a double argument: stored as the nearest float
  EXPECT_EQ(p.getIntensity(), 0.1f);
  // Widening back to double does not restore 0.1, as the digits were lost when it was stored as
  // float.
  EXPECT_NE(static_cast<double>(p.getIntensity()), 0.1);

  ChromatogramPeak c(12.5, 0.1);
  EXPECT_EQ(c.getRT(), 12.5);
  EXPECT_EQ(c.getRetentionTime(), 12.5);
  EXPECT_EQ(c.getIntensity(), 0.1);  // kept in double precision
  c.setRetentionTime(3.0);
  EXPECT_EQ(c.getPos(), 3.0);

  EXPECT_TRUE(Peak1D::PositionLess()(Peak1D(1, 0), Peak1D(2, 0)));
  // Equal positions are not less than each other; sorting needs such a strict order.
  EXPECT_FALSE(Peak1D::PositionLess()(Peak1D(2, 0), Peak1D(2, 0)));
  // Intensity plays no part: 9 against 0 does not matter once 1 < 2.
  EXPECT_TRUE(ChromatogramPeak::PositionLess()(ChromatogramPeak(1, 9), ChromatogramPeak(2, 0)));
}

TEST(Containers, Defaults)
{
  Spectrum s;
  // The default is -1, so an unset time can be told from a scan at time zero.
  EXPECT_EQ(s.getRetentionTime(), -1.0);
  EXPECT_EQ(s.getMsLevel(), 1u);
  EXPECT_TRUE(s.getName().empty());
  EXPECT_TRUE(s.empty());
  EXPECT_TRUE(s.getFloatArrays().empty());
  EXPECT_TRUE(s.getStringArrays().empty());
  EXPECT_TRUE(s.getIntegerArrays().empty());
  expectEmptyRanges(s);

  Chromatogram c;
  EXPECT_TRUE(c.getName().empty());
  EXPECT_TRUE(c.empty());
  EXPECT_TRUE(c.getFloatArrays().empty());
  EXPECT_TRUE(c.getStringArrays().empty());
  EXPECT_TRUE(c.getIntegerArrays().empty());
  expectEmptyRanges(c);
}

TEST(Containers, UpdateRanges)
{
  // The peaks are out of order on purpose: the range has to be the minimum and maximum, 50 to 100,
  // not the first and last peak.
  Spectrum s = spectrumOf({{100, 5}, {50, 9}});
  s.updateRanges();
  EXPECT_EQ(s.positionRange().lowerCorner()[0], 50);
  EXPECT_EQ(s.positionRange().upperCorner()[0], 100);
  EXPECT_EQ(s.intensityRange().lowerCorner()[0], 5);
  EXPECT_EQ(s.intensityRange().upperCorner()[0], 9);

  s.clear();
  // With no peaks left the ranges must go back to empty and not keep 50 to 100.
  s.updateRanges();
  expectEmptyRanges(s);

  Chromatogram c;
  c.push_back(ChromatogramPeak(30, 1.5));
  c.push_back(ChromatogramPeak(10, 0.25));
  c.updateRanges();
  EXPECT_EQ(c.positionRange().lowerCorner()[0], 10);
  EXPECT_EQ(c.positionRange().upperCorner()[0], 30);
  EXPECT_EQ(c.intensityRange().lowerCorner()[0], 0.25);
  EXPECT_EQ(c.intensityRange().upperCorner()[0], 1.5);
}

TEST(Containers, CopiesKeepStaleRanges)
{
  Spectrum s = spectrumOf({{100, 5}});
  s.updateRanges();
  s.push_back(Peak1D(500, 70));  // the ranges are now stale
  Spectrum copy(s);
  // The copy has the peak at 500 but still reports 100: copying takes the stored ranges over and
  // does not recompute them.
  EXPECT_EQ(copy.positionRange().upperCorner()[0], 100);
  EXPECT_EQ(copy.intensityRange().upperCorner()[0], 5);
  Spectrum assigned;
  assigned = s;
  EXPECT_EQ(assigned.positionRange().upperCorner()[0], 100);
  EXPECT_EQ(assigned.size(), 2u);
}

TEST(Containers, CopiesAreDeep)
{
  Spectrum s = spectrumOf({{1, 10}, {2, 20}});
  s.setNativeID("scan=1");
  s.setName("source");
  s.setRetentionTime(4.5);
  s.getFloatArrays().resize(1);
  s.getFloatArrays()[0].setName("signal to noise");
  s.getFloatArrays()[0].values() = {0.5f, 0.25f};
  s.getStringArrays().resize(1);
  s.getStringArrays()[0].values() = {"a", "b"};
  // A snapshot to compare with; after each round of changes to a copy, s must still equal it.
  const Spectrum original = s;

  // Round 0 assigns to an existing spectrum, round 1 goes through the copy constructor, so both
  // ways of copying are covered.
  for (int how = 0; how < 2; ++how)
  {
    Spectrum copy;
    if (how == 0) copy = s;
    else copy = Spectrum(s);
    // Changes the peaks, the text fields, the time and the arrays in turn. If a copy shared any of
    // these with its source, the comparison of s with original would fail.
    copy[0].setIntensity(99);
    copy.push_back(Peak1D(3, 30));
    copy.setNativeID("scan=2");
    copy.setName("copy");
    copy.setRetentionTime(7);
    copy.getFloatArrays()[0][1] = 9.0f;
    copy.getFloatArrays()[0].setName("changed");
    copy.getStringArrays()[0][0] = "z";
    copy.getIntegerArrays().resize(1);
    EXPECT_TRUE(s == original);
    EXPECT_FALSE(copy == original);
  }
  EXPECT_EQ(s.getNativeID(), "scan=1");
  EXPECT_EQ(s.getFloatArrays()[0].getName(), "signal to noise");
  EXPECT_EQ(s.getFloatArrays()[0][1], 0.25f);

  // Self-assignment, written through a reference. An assignment that cleared its target before
  // reading the source would lose the data here.
  Spectrum& self = s;
  s = self;
  EXPECT_TRUE(s == original);

  Chromatogram c;
  c.push_back(ChromatogramPeak(1, 2));
  c.setNativeID("TIC");
  c.getIntegerArrays().resize(1);
  c.getIntegerArrays()[0].push_back(4);
  Chromatogram cc = c;
  cc[0].setIntensity(5);
  cc.setNativeID("SRM");
  cc.getIntegerArrays()[0][0] = 8;
  EXPECT_EQ(c[0].getIntensity(), 2);
  EXPECT_EQ(c.getNativeID(), "TIC");
  EXPECT_EQ(c.getIntegerArrays()[0][0], 4);
}

TEST(SortByPosition, WithoutArrays)
{
  Spectrum s;
  // Sorting nothing, and below a single peak, must work and change nothing.
  s.sortByPosition();
  EXPECT_TRUE(s.empty());

  s = spectrumOf({{7, 1}});
  s.sortByPosition();
  EXPECT_EQ(positions(s), std::vector<double>({7}));

  s = spectrumOf({{3, 30}, {1, 10}, {2, 20}});
  // Ranges are taken before the peak at 0.5 is added, so the lower corner is 1 and should still be
  // 1 after sorting.
  s.updateRanges();
  s.push_back(Peak1D(0.5, 5));
  s.setName("kept");
  s.sortByPosition();
  EXPECT_EQ(positions(s), std::vector<double>({0.5, 1, 2, 3}));
  // Each intensity was set to ten times its m/z, so this shows that peaks moved whole: 0.5 still
  // has 5.
  for (const Peak1D& p : s) EXPECT_EQ(p.getIntensity(), static_cast<float>(p.getMZ() * 10));
  // Ranges and fields are not touched by sorting.
  EXPECT_EQ(s.positionRange().lowerCorner()[0], 1);
  EXPECT_EQ(s.getName(), "kept");
}

TEST(SortByPosition, EveryArrayKindFollowsThePeaks)
{
  // One case per kind of array on its own, and all three together.
  for (int kinds : {1, 2, 4, 7})
  {
    // kinds is a bit mask: 1 for float arrays, 2 for integer arrays, 4 for string arrays, and 7
    // for the three together.
    SCOPED_TRACE(kinds);
    Spectrum s = spectrumOf({{3, 300}, {1, 100}, {2, 200}});
    if (kinds & 1)
    {
      s.getFloatArrays().resize(1);
      s.getFloatArrays()[0].setName("f");
      // Each value is a tenth of its peak's intensity: 30 stands beside m/z 3 with intensity 300.
      // After sorting it must be last, giving 10, 20, 30.
      s.getFloatArrays()[0].values() = {30, 10, 20};
    }
    if (kinds & 2)
    {
      s.getIntegerArrays().resize(1);
      s.getIntegerArrays()[0].values() = {3, 1, 2};
    }
    if (kinds & 4)
    {
      // Two arrays of one kind, so that reordering just the first would be noticed.
      s.getStringArrays().resize(2);
      s.getStringArrays()[0].values() = {"c", "a", "b"};
      s.getStringArrays()[1].values() = {"three", "one", "two"};
    }
    s.sortByPosition();
    EXPECT_EQ(positions(s), std::vector<double>({1, 2, 3}));
    EXPECT_EQ(s[0].getIntensity(), 100);
    EXPECT_EQ(s[2].getIntensity(), 300);
    if (kinds & 1)
    {
      EXPECT_EQ(s.getFloatArrays()[0].values(), std::vector<float>({10, 20, 30}));
      // Sorting reorders the values but keeps the array's name.
      EXPECT_EQ(s.getFloatArrays()[0].getName(), "f");
    }
    if (kinds & 2)
    {
      EXPECT_EQ(s.getIntegerArrays()[0].values(), std::vector<std::int64_t>({1, 2, 3}));
    }
    if (kinds & 4)
    {
      EXPECT_EQ(s.getStringArrays()[0].values(), std::vector<String>({"a", "b", "c"}));
      EXPECT_EQ(s.getStringArrays()[1].values(), std::vector<String>({"one", "two", "three"}));
    }
  }

  Chromatogram c;
  for (double rt : {30.0, 10.0, 20.0}) c.push_back(ChromatogramPeak(rt, rt / 10));
  c.getFloatArrays().resize(1);
  c.getFloatArrays()[0].values() = {3, 1, 2};
  c.sortByPosition();
  EXPECT_EQ(c[0].getRT(), 10);
  EXPECT_EQ(c[2].getIntensity(), 3);
  EXPECT_EQ(c.getFloatArrays()[0].values(), std::vector<float>({1, 2, 3}));
}

TEST(SortByPosition, EqualPositionsKeepTheirOwnValues)
{
  // Many ties; every peak's intensity is its identity, and each array value must still belong to
  // the same peak afterwards.
  std::mt19937 rng(7);
  Spectrum s;
  Spectrum::FloatDataArray f;
  Spectrum::IntegerDataArray n;
  Spectrum::StringDataArray t;
  for (int i = 0; i < 500; ++i)
  {
    // 500 peaks share five positions, 0 to 4, so ties are certain. The index i is small enough to
    // be exact as a float and can be read back from the intensity.
    s.push_back(Peak1D(static_cast<double>(rng() % 5), static_cast<float>(i)));
    f.push_back(static_cast<float>(i) + 0.5f);
    n.push_back(-i);
    t.push_back(String::number(i));
  }
  s.getFloatArrays().push_back(f);
  s.getIntegerArrays().push_back(n);
  s.getStringArrays().push_back(t);
  s.sortByPosition();
  ASSERT_EQ(s.size(), 500u);
  EXPECT_TRUE(s.isSorted());
  for (std::size_t i = 0; i < s.size(); ++i)
  {
    // Recovers the index the peak had before sorting; the three arrays must hold the values made
    // from that same index.
    const int id = static_cast<int>(s[i].getIntensity());
    EXPECT_EQ(s.getFloatArrays()[0][i], static_cast<float>(id) + 0.5f);
    EXPECT_EQ(s.getIntegerArrays()[0][i], -id);
    EXPECT_EQ(s.getStringArrays()[0][i], String::number(id));
  }
}

TEST(SortByPosition, EqualPositionsKeepTheirOrder)
{
  // Rows of one m/z (ion mobility frames) stay in the order they came, on both sorting paths and
  // for chromatograms too. Intensity and array value are the row's place before the sort.
  for (bool with_arrays : {false, true})
  {
    SCOPED_TRACE(with_arrays);
    std::mt19937 rng(3);
    Spectrum s;
    Chromatogram c;
    Spectrum::IntegerDataArray rows;
    for (int i = 0; i < 400; ++i)
    {
      // 400 rows on seven positions, so there are long runs of equal position.
      const double position = static_cast<double>(rng() % 7);
      s.push_back(Peak1D(position, static_cast<float>(i)));
      ChromatogramPeak p;
      p.setRT(position);
      p.setIntensity(i);
      c.push_back(p);
      rows.push_back(i);
    }
    if (with_arrays) s.getIntegerArrays().push_back(rows);
    // The values are all alike because this array only makes the chromatogram take the path with
    // arrays; its order is checked through the intensities.
    if (with_arrays) c.getFloatArrays().push_back(Chromatogram::FloatDataArray(std::vector<float>(400, 1.0f)));
    s.sortByPosition();
    c.sortByPosition();
    for (std::size_t i = 1; i < s.size(); ++i)
    {
      if (s[i - 1].getMZ() == s[i].getMZ())
      {
        // Intensity is the row number before sorting, so within a run of equal positions it must
        // rise. Any swap of two tied rows breaks this.
        EXPECT_LT(s[i - 1].getIntensity(), s[i].getIntensity()) << i;
      }
      if (c[i - 1].getRT() == c[i].getRT())
      {
        EXPECT_LT(c[i - 1].getIntensity(), c[i].getIntensity()) << i;
      }
      if (with_arrays)
      {
        EXPECT_EQ(s.getIntegerArrays()[0][i], static_cast<std::int64_t>(s[i].getIntensity()));
      }
    }
  }
}

TEST(SortByPosition, NaNPositionsSortLast)
{
  // A plain '<' breaks std::sort on NaN (it may walk off the sequence); NaN must end up last.
  for (bool with_arrays : {false, true})
  {
    SCOPED_TRACE(with_arrays);
    std::mt19937 rng(11);
    Spectrum s;
    Spectrum::IntegerDataArray ids;
    for (int i = 0; i < 300; ++i)
    {
      // Indices 0, 3, ... 297 get NaN: 100 of the 300 peaks. That leaves 200 numbers, hence the
      // split at 200 in the checks below.
      const double mz = (i % 3 == 0) ? NaN : static_cast<double>(rng() % 1000);
      s.push_back(Peak1D(mz, static_cast<float>(i)));
      ids.push_back(i);
    }
    if (with_arrays) s.getIntegerArrays().push_back(ids);
    s.sortByPosition();
    ASSERT_EQ(s.size(), 300u);
    for (std::size_t i = 0; i < 200; ++i) EXPECT_FALSE(std::isnan(s[i].getMZ())) << i;
    for (std::size_t i = 200; i < 300; ++i) EXPECT_TRUE(std::isnan(s[i].getMZ())) << i;
    // Stops before index 200, since a comparison with NaN is false and would fail here.
    for (std::size_t i = 1; i < 200; ++i) EXPECT_LE(s[i - 1].getMZ(), s[i].getMZ());
    if (with_arrays)
    {
      // NaN peaks must bring their array values along as well, so the check covers all 300.
      for (std::size_t i = 0; i < 300; ++i)
        EXPECT_EQ(s.getIntegerArrays()[0][i], static_cast<int>(s[i].getIntensity()));
    }
  }
}

TEST(SortByPosition, MisalignedArraysAreLeftAlone)
{
  // An array that is shorter or longer than the peak list cannot be matched to the peaks: it stays
  // as it is (and is never read or written past its end), while aligned arrays are still sorted.
  Spectrum s = spectrumOf({{3, 0}, {1, 0}, {2, 0}, {0, 0}});
  // Of these three arrays only the first has four values like the peak list; the others have two
  // and seven. The string array below is empty and the integer array has one value.
  s.getFloatArrays().resize(3);
  s.getFloatArrays()[0].values() = {3, 1, 2, 0};
  s.getFloatArrays()[1].values() = {30, 10};
  s.getFloatArrays()[2].values() = {9, 8, 7, 6, 5, 4, 3};
  s.getStringArrays().resize(1);
  s.getStringArrays()[0].values() = {};
  s.getIntegerArrays().resize(1);
  s.getIntegerArrays()[0].values() = {5};
  s.sortByPosition();
  EXPECT_EQ(positions(s), std::vector<double>({0, 1, 2, 3}));
  // The aligned array was filled with the m/z values 3, 1, 2, 0, so after sorting it must read 0,
  // 1, 2, 3 like the peaks.
  EXPECT_EQ(s.getFloatArrays()[0].values(), std::vector<float>({0, 1, 2, 3}));
  EXPECT_EQ(s.getFloatArrays()[1].values(), std::vector<float>({30, 10}));
  EXPECT_EQ(s.getFloatArrays()[2].values(), std::vector<float>({9, 8, 7, 6, 5, 4, 3}));
  EXPECT_TRUE(s.getStringArrays()[0].empty());
  EXPECT_EQ(s.getIntegerArrays()[0].values(), std::vector<std::int64_t>({5}));

  // No peaks at all but a non-empty array.
  Chromatogram c;
  // Two values against zero peaks is a mismatch too, so the array must come through unchanged.
  c.getFloatArrays().resize(1);
  c.getFloatArrays()[0].values() = {1, 2};
  c.sortByPosition();
  EXPECT_EQ(c.getFloatArrays()[0].values(), std::vector<float>({1, 2}));
}
