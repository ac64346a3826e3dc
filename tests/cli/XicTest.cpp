// varnel xic: extracted-ion chromatograms of the MS1 spectra, the sums an independent reader
// gives.
#include "TsvSupport.h"

#include <nlohmann/json.hpp>

using namespace Varnel::CliTest;

TEST(XicCommand, SumsAreThoseAnIndependentReaderGives)
{
  if (!havePymzml()) GTEST_SKIP() << "python3-pymzml is not installed";
  Sandbox box;
  struct Case
  {
    std::string file, ppm;
    std::vector<std::string> mz;
  };
  // An isotope envelope (one trace, then several), and real profile data in a wide window.
  const Case cases[] = {{fixture("plot/dia.mzML"), "10", {"524.26"}},
                        {fixture("plot/dia.mzML"), "10", {"524.26", "524.7666", "785.8423", "300"}},
                        {mzml("small.mzML"), "50", {"810.415283203125", "445.12"}}};
  for (const Case& k : cases)
  {
    SCOPED_TRACE(k.file + " " + k.mz.front());
    std::vector<std::string> args{"xic", "-q", k.file, "--ppm", k.ppm};
    for (const std::string& mz : k.mz) args.insert(args.end(), {"--mz", mz});
    const Outcome r = box.run(args);
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> theirs{"xic", k.file, k.ppm};
    theirs.insert(theirs.end(), k.mz.begin(), k.mz.end());
    const Rows expected = pymzmlFigures(box, theirs);
    expectSameTable(tsv(r.out), expected);
    // Something was found: the windows are not all empty.
    bool signal = false;
    for (std::size_t i = 1; i < expected.size(); ++i) signal = signal || expected[i][1] != "0.0";
    EXPECT_TRUE(signal);
  }
}

TEST(XicCommand, RetentionTimeRangeAndJson)
{
  Sandbox box;
  const std::string file = fixture("plot/dia.mzML");
  const Rows all = tsv(box.run({"xic", "-q", file, "--mz", "524.26"}).out);
  ASSERT_GT(all.size(), 3u);
  // Each --mz takes one value: the file may follow.
  EXPECT_EQ(tsv(box.run({"xic", "-q", "--mz", "524.26", file}).out), all);
  // From the second MS1 spectrum on; an open end.
  const std::string from = all[2][0];
  const Outcome r = box.run({"xic", "-q", file, "--mz", "524.26", "--rt", from + ":"});
  ASSERT_EQ(r.status, 0) << r.err;
  Rows kept{all[0]};
  kept.insert(kept.end(), all.begin() + 2, all.end());
  EXPECT_EQ(tsv(r.out), kept);

  const Outcome j = box.run({"xic", "-q", file, "--mz", "524.26", "--mz", "785.8423", "--rt", ":" + from, "--json"});
  ASSERT_EQ(j.status, 0) << j.err;
  const auto doc = nlohmann::json::parse(j.out);
  EXPECT_EQ(doc.at("rt").size(), 2u);
  ASSERT_EQ(doc.at("traces").size(), 2u);
  EXPECT_DOUBLE_EQ(doc["traces"][0].at("mz_min").get<double>(), 524.26 - 524.26e-5);
  EXPECT_DOUBLE_EQ(doc["traces"][0]["intensity"][0].get<double>(), std::stod(all[1][1]));
  EXPECT_TRUE(doc.at("rt_range").at("min").is_null());

  // No MS1 spectrum in the range: the header alone, and a warning.
  const Outcome none = box.run({"xic", file, "--mz", "524.26", "--rt", "100000:"});
  EXPECT_EQ(none.status, 0);
  EXPECT_EQ(none.out, "rt\tintensity\n");
  EXPECT_TRUE(contains(none.err, "no MS1 spectra in the retention time range")) << none.err;
}

TEST(XicCommand, BadUsageAndUnreadableInputs)
{
  Sandbox box;
  const std::string file = fixture("plot/dia.mzML");
  const std::vector<std::vector<std::string>> usage = {
    {"xic", file},
    {"xic", file, "--mz", "nan"},
    {"xic", file, "--mz", "-5"},
    {"xic", file, "--mz", "524.26", "--ppm", "0"},
    {"xic", file, "--mz", "524.26", "--ppm", "inf"},
    {"xic", file, "--mz", "524.26", "--rt", "600:60"},
    {"xic", file, "--mz", "524.26", "--rt", "abc"},
  };
  for (const auto& args : usage)
  {
    const Outcome r = box.run(args);
    EXPECT_EQ(r.status, 2) << args.back() << "\n" << r.err;
  }
  const Outcome missing = box.run({"xic", box.path("missing.mzML"), "--mz", "524.26"});
  EXPECT_EQ(missing.status, 3);
  EXPECT_TRUE(contains(missing.err, "missing.mzML")) << missing.err;
}
