// The run table read through the library, as the Python module gets it: contiguous columns,
// unknown values marked.
#include <varnel/FORMAT/RunTable.h>
#include <varnel/core/concept/Exception.h>

#include "DataAccessTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace Varnel;
using namespace Varnel::Test;

TEST(RunTable, ReadsEveryColumnWithUnknownValuesMarked)
{
  QuietLog log;
  const RunTable t = RunTable::read(mzml("tiny.pwiz.1.1.mzML"));
  ASSERT_EQ(t.size(), 4u);
  for (std::size_t n : {t.native_id.size(), t.ms_level.size(), t.rt.size(), t.precursor_mz.size(), t.charge.size(),
                        t.tic.size(), t.base_peak_mz.size(), t.base_peak_intensity.size(), t.peaks.size()})
    EXPECT_EQ(n, 4u);
  EXPECT_EQ(t.native_id[1], "scan=20");
  EXPECT_EQ(t.index[3], 3u);
  EXPECT_EQ(t.ms_level[1], 2);
  EXPECT_DOUBLE_EQ(t.rt[1], 359.43);
  EXPECT_DOUBLE_EQ(t.precursor_mz[1], 445.34);
  EXPECT_EQ(t.charge[1], 2);
  // The file's own summary terms, not the sums of the peaks (15 of them, summing to 120).
  EXPECT_DOUBLE_EQ(t.tic[0], 16675500);
  EXPECT_DOUBLE_EQ(t.base_peak_mz[0], 445.347);
  EXPECT_EQ(t.peaks[0], 15u);
  // No precursor; no retention time and no peaks.
  EXPECT_TRUE(std::isnan(t.precursor_mz[0]));
  EXPECT_EQ(t.charge[0], 0);
  EXPECT_TRUE(std::isnan(t.rt[2]));
  EXPECT_TRUE(std::isnan(t.base_peak_mz[2]) && std::isnan(t.base_peak_intensity[2]));
  EXPECT_EQ(t.tic[2], 0);
  EXPECT_EQ(t.peaks[2], 0u);

  EXPECT_THROW(RunTable::read(mzml("no-such-file.mzML")), Exception::BaseException);
}
