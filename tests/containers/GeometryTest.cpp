/*
 * Pins down how intervals behave at their edges and how a range manager folds peaks into them. An
 * empty interval is stored with its bounds inverted, so widening needs no special case for the
 * first value. The fold only ever widens, which is why the test class resets its ranges before
 * each pass. NaN gets its own checks because every ordered comparison with it is false.
 */
#include <varnel/containers/DInterval.h>
#include <varnel/containers/RangeManager.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

using namespace Varnel;

namespace
{
  constexpr double BIG = std::numeric_limits<double>::max();
  constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

  struct TestPeak
  {
    DPosition<1> pos;
    double intensity;
    const DPosition<1>& getPosition() const { return pos; }
    double getIntensity() const { return intensity; }
  };

  // Minimal range manager: the base class holds the ranges, this class only supplies the peaks.
  struct TestRanges : RangeManager<1>
  {
    std::vector<TestPeak> peaks;
    void updateRanges() override
    {
      // Without the reset, the range would still include peaks that have since been removed, such
      // as the 7 in the fold test.
      resetRanges();
      foldPeaks_(peaks.begin(), peaks.end());
    }
  };

  TestPeak peak(double p, double i) { return TestPeak{DPosition<1>(p), i}; }
}

TEST(DInterval, EmptyValues)
{
  const auto& e2 = Internal::DIntervalBase<2>::empty;
  EXPECT_EQ(e2.lowerCorner()[0], BIG);
  EXPECT_EQ(e2.lowerCorner()[1], BIG);
  EXPECT_EQ(e2.upperCorner()[0], -BIG);
  EXPECT_EQ(e2.upperCorner()[1], -BIG);
  DInterval<1> e1 = Internal::DIntervalBase<1>::empty;
  // Even the extremes are outside: BIG passes the lower bound but fails the upper one, and -BIG
  // fails the lower one.
  for (double v : {0.0, -BIG, BIG, 1e300})
  {
    EXPECT_FALSE(e1.contains(v)) << v;
  }
}

TEST(DInterval, SettersKeepTheBoxOrdered)
{
  DInterval<1> r(DPosition<1>(1), DPosition<1>(5));
  // A lower bound of 7 above the upper 5 pulls the upper one up to 7, so low never exceeds high.
  r.setLowerBound(0, 7);
  EXPECT_EQ(r.lowerCorner()[0], 7);
  EXPECT_EQ(r.upperCorner()[0], 7);
  r = DInterval<1>(DPosition<1>(1), DPosition<1>(5));
  // The mirror case: an upper bound of 0 pulls the lower one down from 1.
  r.setUpperBound(0, 0);
  EXPECT_EQ(r.lowerCorner()[0], 0);
  EXPECT_EQ(r.upperCorner()[0], 0);
}

TEST(DInterval, HalfOpenContainment)
{
  DInterval<1> r(DPosition<1>(1), DPosition<1>(5));
  EXPECT_TRUE(r.contains(1.0));
  EXPECT_TRUE(r.contains(4.999));
  EXPECT_FALSE(r.contains(5.0));
  EXPECT_FALSE(r.contains(0.999));
  EXPECT_TRUE(r.contains(NaN)) << "NaN fails both comparisons and so counts as inside";
  DInterval<2> box(DPosition<2>(0, 0), DPosition<2>(2, 2));
  EXPECT_TRUE(box.contains(DPosition<2>(1, 1)));
  // Failing in one dimension is enough, and 2 lies on the excluded upper edge.
  EXPECT_FALSE(box.contains(DPosition<2>(1, 2)));
}

TEST(DInterval, Widening)
{
  DInterval<1> r = Internal::DIntervalBase<1>::empty;
  r.extend(0, 4);
  EXPECT_EQ(r.lowerCorner()[0], 4);
  EXPECT_EQ(r.upperCorner()[0], 4);
  r.extend(0, 2);
  EXPECT_EQ(r.lowerCorner()[0], 2);
  EXPECT_EQ(r.upperCorner()[0], 4);
  r.extend(0, 9);
  EXPECT_EQ(r.upperCorner()[0], 9);
  // Widens by a whole span: 0 lowers the bottom from 2, while 5 is already inside and leaves the
  // top at 9.
  r.extend(0, 0, 5);
  EXPECT_EQ(r.lowerCorner()[0], 0);
  EXPECT_EQ(r.upperCorner()[0], 9);
  // NaN is neither below nor above a bound, so nothing moves.
  r.extend(0, NaN);
  EXPECT_EQ(r.lowerCorner()[0], 0);
  EXPECT_EQ(r.upperCorner()[0], 9);
}

TEST(RangeManager, FoldPeaks)
{
  TestRanges t;
  t.updateRanges();
  EXPECT_EQ(t.positionRange().lowerCorner()[0], BIG);
  EXPECT_EQ(t.positionRange().upperCorner()[0], -BIG);
  EXPECT_EQ(t.intensityRange().lowerCorner()[0], BIG);

  t.peaks = {peak(7, 3)};
  t.updateRanges();
  EXPECT_EQ(t.positionRange().lowerCorner()[0], 7);
  EXPECT_EQ(t.positionRange().upperCorner()[0], 7);
  EXPECT_EQ(t.intensityRange().lowerCorner()[0], 3);
  EXPECT_EQ(t.intensityRange().upperCorner()[0], 3);

  // Position and intensity are folded separately. The peak with a NaN position still raises the
  // intensity to 100, and the one with a NaN intensity still takes part with its position 4.
  t.peaks = {peak(5, 2), peak(NaN, 100), peak(3, 7), peak(4, NaN)};
  t.updateRanges();
  EXPECT_EQ(t.positionRange().lowerCorner()[0], 3);
  EXPECT_EQ(t.positionRange().upperCorner()[0], 5);
  EXPECT_EQ(t.intensityRange().lowerCorner()[0], 2);
  EXPECT_EQ(t.intensityRange().upperCorner()[0], 100);

  // The ranges are stored values, so clearing the peaks of the source does not affect the copy.
  TestRanges copy = t;
  t.peaks.clear();
  EXPECT_EQ(copy.positionRange().upperCorner()[0], 5) << "copies keep the ranges as they are";
}
