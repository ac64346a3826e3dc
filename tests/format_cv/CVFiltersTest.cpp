// The spectrum filters that act while the terms are read: MS level and retention-time range.

#include "CVTestSupport.h"

#include <gtest/gtest.h>

using namespace Varnel;
using namespace Varnel::Test;

namespace
{
  struct SpectrumLine
  {
    int ms_level;
    std::string start_time;
    std::string unit;
  };

  std::string runOf(const std::vector<SpectrumLine>& spectra)
  {
    std::string text = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                       "<mzML xmlns=\"http://psi.hupo.org/ms/mzml\" version=\"1.1.0\">\n"
                       "<run id=\"r\" defaultInstrumentConfigurationRef=\"ic\">\n"
                       "<spectrumList count=\"" + std::to_string(spectra.size()) + "\" defaultDataProcessingRef=\"dp\">\n";
    for (std::size_t i = 0; i < spectra.size(); ++i)
    {
      text += "<spectrum index=\"" + std::to_string(i) + "\" id=\"s" + std::to_string(i) + "\" defaultArrayLength=\"0\">" +
              cv("MS:1000511", "ms level", std::to_string(spectra[i].ms_level)) +
              "<scanList count=\"1\"><scan>" + cv("MS:1000016", "scan start time", spectra[i].start_time, spectra[i].unit) +
              "</scan></scanList></spectrum>\n";
    }
    return text + "</spectrumList></run></mzML>\n";
  }

  std::vector<std::string> idsOf(const Experiment& experiment)
  {
    std::vector<std::string> ids;
    for (const auto& spectrum : experiment.getSpectra())
      ids.push_back(spectrum.getNativeID());
    return ids;
  }

  const std::vector<SpectrumLine> spectra = {
    {1, "99.9", "UO:0000010"}, // s0: before the range
    {2, "100", "UO:0000010"},  // s1: the lower end is inside
    {1, "199.9", ""},          // s2: no unit means seconds
    {1, "200", "UO:0000010"},  // s3: the upper end is outside
    {2, "3", "UO:0000031"},    // s4: three minutes, 180 seconds
    {1, "3.5", "UO:0000010"},  // s5: seconds, before the range
    {1, "nan", "UO:0000010"},  // s6: a time that is not a number is outside no range
  };
}

TEST(CVFilters, RetentionTimeRangeIsHalfOpenAndInSeconds)
{
  PeakFileOptions options;
  options.setRTRange(DInterval<1>(DPosition<1>(100.0), DPosition<1>(200.0)));
  const Loaded loaded = loadText(runOf(spectra), options);
  EXPECT_EQ(idsOf(loaded.experiment), (std::vector<std::string>{"s1", "s2", "s4", "s6"}));
  EXPECT_EQ(loaded.warnings, std::vector<std::string>());
}

TEST(CVFilters, MSLevelSetSkipsOtherLevels)
{
  PeakFileOptions options;
  options.setMSLevels({2});
  const Loaded loaded = loadText(runOf(spectra), options);
  EXPECT_EQ(idsOf(loaded.experiment), (std::vector<std::string>{"s1", "s4"}));
  ASSERT_EQ(loaded.experiment.size(), 2u);
  EXPECT_DOUBLE_EQ(loaded.experiment[1].getRetentionTime(), 180.0);
}

TEST(CVFilters, BothFiltersTogether)
{
  PeakFileOptions options;
  options.setMSLevels({1});
  options.setRTRange(DInterval<1>(DPosition<1>(100.0), DPosition<1>(200.0)));
  EXPECT_EQ(idsOf(loadText(runOf(spectra), options).experiment), (std::vector<std::string>{"s2", "s6"}));
}

// A level that fails its check never reaches the filter: the spectrum keeps its default level and
// is judged by nothing else.
TEST(CVFilters, UnreadableLevelDoesNotFilter)
{
  std::string text = runOf({{1, "150", ""}});
  const std::string good = "value=\"1\"";
  text.replace(text.find(good), good.size(), "value=\"one\"");
  PeakFileOptions options;
  options.setMSLevels({2});
  const Loaded loaded = loadText(text, options);
  ASSERT_EQ(loaded.experiment.size(), 1u);
  EXPECT_EQ(loaded.warnings.size(), 1u);
}
