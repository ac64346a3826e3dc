// --json on every subcommand: one document on standard output that a workflow can parse, which
// names the files that could not be read with their error.
#include "CliTestSupport.h"

#include <nlohmann/json.hpp>

using namespace Varnel::CliTest;
using nlohmann::json;

TEST(Json, InfoAndValidateNameTheFilesThatFailed)
{
  Sandbox box;
  spit(box.path("text.mzML"), "this is not XML\n");
  for (const char* sub : {"info", "validate"})
  {
    SCOPED_TRACE(sub);
    const Outcome r = box.run({sub, "--json", "missing.mzML", mzml("tiny.pwiz.1.1.mzML"), "text.mzML"});
    // A file that could not be read outweighs the problems validate finds in another.
    EXPECT_EQ(r.status, 3) << r.err;
    const json report = json::parse(r.out);
    ASSERT_EQ(report.size(), 3u) << r.out;
    EXPECT_EQ(report[0]["file"], "missing.mzML");
    EXPECT_EQ(report[0]["error"], "cannot read 'missing.mzML': No such file or directory");
    EXPECT_EQ(report[1]["file"], mzml("tiny.pwiz.1.1.mzML"));
    EXPECT_FALSE(report[1].contains("error"));
    EXPECT_EQ(report[2]["file"], "text.mzML");
    // A document that is no mzML: info cannot read it; validate reads it and reports it as not well-formed.
    if (std::string(sub) == "info")
    {
      EXPECT_TRUE(contains(report[2]["error"].get<std::string>(), "text.mzML")) << r.out;
    }
  }
}

TEST(Json, SpectrumAndPlot)
{
  Sandbox box;
  Outcome r = box.run({"spectrum", "--json", mzml("tiny.pwiz.1.1.mzML"), "--id", "scan=20"});
  ASSERT_EQ(r.status, 0) << r.err;
  json s = json::parse(r.out);
  EXPECT_EQ(s["native_id"], "scan=20");
  EXPECT_EQ(s["index"], 1);
  EXPECT_EQ(s["ms_level"], 2);
  ASSERT_EQ(s["mz"].size(), s["intensity"].size());
  EXPECT_EQ(s["mz"][0], 0.0);
  EXPECT_EQ(s["intensity"][0], 20.0);
  ASSERT_EQ(s["precursors"].size(), 1u);
  EXPECT_EQ(s["precursors"][0]["mz"], 445.34);
#ifdef VARNEL_HAVE_PLOT
  r = box.run({"plot", "--json", mzml("tiny.pwiz.1.1.mzML"), "--tic", "-o", "tic.svg"});
  ASSERT_EQ(r.status, 0) << r.err;
  s = json::parse(r.out);
  EXPECT_EQ(s["output"], "tic.svg");
  EXPECT_TRUE(fs::exists(box.path("tic.svg")));
  // The report is the JSON, not the closing line.
  EXPECT_FALSE(contains(r.err, "wrote")) << r.err;
#endif
}
