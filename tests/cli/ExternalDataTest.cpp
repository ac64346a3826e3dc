// An imzML-style file (arrays in an .ibd beside it) is refused by every subcommand with one line
// that says why; none reports success or writes an output without the data.
#include "CliTestSupport.h"

using namespace Varnel::CliTest;

TEST(ExternalData, EverySubcommandRefusesArraysKeptElsewhere)
{
  Sandbox box;
  const std::string in = box.path("run.mzML");
  fs::copy_file(std::string(VARNEL_TEST_FIXTURES_DIR) + "/external/imzml_like.mzML", in);
  fs::copy_file(std::string(VARNEL_TEST_FIXTURES_DIR) + "/external/imzml_like.ibd", box.path("run.ibd"));
  std::vector<std::vector<std::string>> commands = {
    {"info", in},
    {"info", "--json", in},
    {"validate", in},
    {"spectrum", "--index", "1", in},
    {"convert", in, "out.mzML"},
    {"convert", "--ms-level", "1", in, "out.mzML"},
  };
#ifdef VARNEL_HAVE_PLOT
  commands.push_back({"plot", "-o", "out.png", in, "--index", "0"});
  commands.push_back({"plot", "-o", "out.png", in, "--tic"});
#endif
  for (const auto& args : commands)
  {
    SCOPED_TRACE(args[0] + " " + args[1]);
    const Outcome r = box.run(args);
    EXPECT_EQ(r.status, 3) << r.out << r.err;
    const std::vector<std::string> lines = r.errLines();
    ASSERT_FALSE(lines.empty());
    EXPECT_TRUE(contains(lines.back(), "external binary data (imzML)")) << r.err;
    EXPECT_TRUE(contains(lines.back(), in)) << r.err;
    EXPECT_FALSE(fs::exists(box.path("out.mzML")));
    EXPECT_FALSE(fs::exists(box.path("out.png")));
    EXPECT_FALSE(contains(r.out, "valid")) << r.out;
  }
}
