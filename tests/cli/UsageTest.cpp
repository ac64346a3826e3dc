// The conventions every subcommand shares: help, version, usage errors.
#include "CliTestSupport.h"

using namespace Varnel::CliTest;

TEST(Usage, HelpOnEveryLevelAndVersion)
{
  Sandbox box;
  Outcome r = box.run({"--help"});
  EXPECT_EQ(r.status, 0);
  for (const char* sub : {"info", "convert", "validate", "spectrum", "plot"}) EXPECT_TRUE(contains(r.out, sub)) << r.out;
  for (const char* sub : {"info", "convert", "validate", "spectrum", "plot"})
  {
    r = box.run({sub, "--help"});
    EXPECT_EQ(r.status, 0) << sub;
    EXPECT_TRUE(contains(r.out, std::string("Usage: varnel ") + sub)) << r.out;
    EXPECT_TRUE(r.err.empty()) << r.err;
  }
  r = box.run({"--version"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.rfind("varnel ", 0), 0u) << r.out;
}

TEST(Usage, BadArgumentsGiveTheUsageLineAndStatusTwo)
{
  Sandbox box;
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
    {{}, "Usage: varnel"},
    {{"frobnicate"}, "Usage: varnel"},
    {{"info"}, "Usage: varnel info"},
    {{"convert", "in.mzML"}, "Usage: varnel convert"},
    {{"convert", "--rt", "5", "a", "b"}, "Usage: varnel convert"},
    {{"convert", "--mz", "9:1", "a", "b"}, "Usage: varnel convert"},
    {{"convert", "--numpress", "zip", "a", "b"}, "Usage: varnel convert"},
    {{"convert", "--32", "--64", "a", "b"}, "Usage: varnel convert"},
    {{"convert", "--ms-level", "x", "a", "b"}, "Usage: varnel convert"},
    {{"spectrum", "a.mzML"}, "Usage: varnel spectrum"},
    {{"spectrum", "a.mzML", "--index", "1", "--scan", "2"}, "Usage: varnel spectrum"},
    {{"spectrum", "a.mzML", "--index", "-1"}, "Usage: varnel spectrum"},
    {{"spectrum", "a.mzML", "--id", ""}, "varnel: --id: the native id is empty\nUsage: varnel spectrum"},
    {{"plot", "a.mzML", "--tic"}, "Usage: varnel plot"},
    {{"plot", "a.mzML", "--tic", "-o", "x.jpg"}, "Usage: varnel plot"},
    {{"plot", "a.mzML", "--tic", "--bpc", "-o", "x.png"}, "Usage: varnel plot"},
    {{"validate"}, "Usage: varnel validate"},
  };
  for (const auto& [args, usage] : cases)
  {
    std::string shown;
    for (const auto& a : args) shown += a + " ";
    SCOPED_TRACE(shown);
    const Outcome r = box.run(args);
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(contains(r.err, usage)) << r.err;
    EXPECT_EQ(r.err.rfind("varnel: ", 0), 0u) << r.err;
    EXPECT_TRUE(r.out.empty()) << r.out;
  }
}
