// Spectrum metadata of real files against an independent reader. The figures were obtained with
// python3-pymzml 2.x: for every spectrum scan_time_in_minutes() * 60 and ms_level, and for the
// first entry of selected_precursors its 'mz', 'i' and 'charge', summed in file order.

#include "CVTestSupport.h"

#include <gtest/gtest.h>

#include <map>

using namespace Varnel;
using namespace Varnel::Test;

namespace
{
  struct Figures
  {
    const char* file;
    std::size_t spectra;
    std::map<unsigned, std::size_t> per_level;
    double rt_sum;
    double first_rt;
    std::size_t precursors;
    double precursor_mz_sum;
    double precursor_intensity_sum;
    std::vector<int> charges; ///< of the precursors in order; 0 where none is given
  };

  const Figures figures[] = {
    {"mzml/small.mzML", 48, {{1, 14}, {2, 34}}, 683.5705999998, 0.29610000000000003, 34, 24969.967956542972,
     18736121.609101508, std::vector<int>(34, 0)},
    {"mzml/three_test_scans.mzML", 3, {{1, 1}, {2, 2}}, 3983.7044400000004, 1327.6974, 2, 1180.004679259906,
     510102655.25, {2, 2}},
  };
}

TEST(CVRealFiles, RetentionTimesLevelsAndPrecursorsMatchAnIndependentReader)
{
  for (const Figures& f : figures)
  {
    SCOPED_TRACE(f.file);
    const Loaded loaded = loadFile(sharedDataPath(f.file));
    const auto& spectra = loaded.experiment.getSpectra();
    ASSERT_EQ(spectra.size(), f.spectra);

    std::map<unsigned, std::size_t> per_level;
    double rt_sum = 0, mz_sum = 0, intensity_sum = 0;
    std::vector<int> charges;
    for (const auto& s : spectra)
    {
      ++per_level[s.getMsLevel()];
      rt_sum += s.getRetentionTime();
      if (s.getPrecursors().empty())
        continue;
      const Precursor& p = s.getPrecursors().front();
      mz_sum += p.getMZ();
      intensity_sum += p.getIntensity();
      charges.push_back(p.getCharge());
    }
    EXPECT_EQ(per_level, f.per_level);
    EXPECT_NEAR(rt_sum, f.rt_sum, 1e-9);
    EXPECT_DOUBLE_EQ(spectra.front().getRetentionTime(), f.first_rt);
    EXPECT_EQ(charges.size(), f.precursors);
    EXPECT_NEAR(mz_sum, f.precursor_mz_sum, 1e-9);
    // Precursor intensities are single precision.
    EXPECT_NEAR(intensity_sum, f.precursor_intensity_sum, f.precursor_intensity_sum * 1e-6);
    EXPECT_EQ(charges, f.charges);
  }
}

// Higher-energy collision dissociation as written by current converters.
TEST(CVRealFiles, ActivationOfThreeTestScans)
{
  const Loaded loaded = loadFile(sharedDataPath("mzml/three_test_scans.mzML"));
  const auto& spectra = loaded.experiment.getSpectra();
  ASSERT_EQ(spectra.size(), 3u);
  const Precursor& p = spectra[1].getPrecursors().at(0);
  EXPECT_EQ(p.getActivationMethods(), std::set<Precursor::ActivationMethod>{Precursor::ActivationMethod(8)});
  EXPECT_DOUBLE_EQ(p.getIsolationWindowLowerOffset(), 0.699999988079);
  EXPECT_DOUBLE_EQ(p.getMetaValue("collision energy").toDouble(), 27.0);
}
