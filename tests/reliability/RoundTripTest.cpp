// Round-trip properties over generated experiments.
#include "ExperimentGenerator.h"

#include <gtest/gtest.h>

using namespace Varnel;
using namespace Varnel::Test;

namespace
{
  constexpr std::uint32_t kSeeds = 24;
}

// The properties below are only as strong as what the generator produces: over the fixed seeds,
// every kind of content the writer carries must occur, with data arrays as long as the peaks.
TEST(GeneratedExperiments, CoverEverythingTheWriterCarries)
{
  std::size_t spectra = 0, float_arrays = 0, int_arrays = 0, string_arrays = 0, precursors = 0, products = 0,
              chromatograms = 0, chrom_arrays = 0, empty_spectra = 0, acquisitions = 0;
  for (std::uint32_t seed = 1; seed <= kSeeds; ++seed)
  {
    const Experiment exp = ExperimentGenerator(seed).experiment();
    for (const auto& s : exp)
    {
      ++spectra;
      empty_spectra += s.empty();
      precursors += s.getPrecursors().size();
      products += s.getProducts().size();
      acquisitions += s.getAcquisitionInfo().size();
      for (const auto& a : s.getFloatArrays()) { ++float_arrays; EXPECT_EQ(a.size(), s.size()); }
      for (const auto& a : s.getIntegerArrays()) { ++int_arrays; EXPECT_EQ(a.size(), s.size()); }
      for (const auto& a : s.getStringArrays()) { ++string_arrays; EXPECT_EQ(a.size(), s.size()); }
    }
    for (const auto& c : exp.getChromatograms())
    {
      ++chromatograms;
      chrom_arrays += c.getFloatArrays().size() + c.getIntegerArrays().size() + c.getStringArrays().size();
    }
  }
  EXPECT_GT(spectra, 100u);
  for (std::size_t n : {float_arrays, int_arrays, string_arrays, precursors, products, chromatograms, chrom_arrays,
                        empty_spectra, acquisitions})
  {
    EXPECT_GT(n, 3u);
  }
}
