// The example workflow (examples/workflow/Snakefile) on a folder of runs, one of them cut short:
// the broken one fails its own job with a message, the others are converted and summarised.
#include "CliTestSupport.h"

using namespace Varnel::CliTest;

namespace
{
  bool haveSnakemake() { return std::system("command -v snakemake >/dev/null 2>&1") == 0; }
}

TEST(Workflow, SnakemakeConvertsAFolderAndReportsTheBrokenRun)
{
  if (!haveSnakemake()) GTEST_SKIP() << "snakemake is not installed (./dev.sh test installs it)";
  Sandbox box;
  fs::create_directories(box.dir / "raw");
  fs::copy_file(mzml("tiny.pwiz.1.1.mzML"), box.dir / "raw" / "tiny.mzML");
  fs::copy_file(mzml("three_test_scans.mzML"), box.dir / "raw" / "three.mzML");
  fs::copy_file(mzml("small.numpress_zlib.mzML"), box.dir / "raw" / "small.mzML");
  spit(box.dir / "raw" / "cut.mzML", slurp(mzml("small.mzML")).substr(0, 100000));
  const std::string snakefile = std::string(VARNEL_SOURCE_DIR) + "/examples/workflow/Snakefile";
  const std::vector<std::string> snakemake = {"snakemake", "-s", snakefile, "--cores", "4", "--config",
                                              "varnel=" + varnel()};

  std::vector<std::string> args = snakemake;
  args.push_back("--keep-going");
  Outcome r = box.run(args, "/usr/bin/env");
  EXPECT_NE(r.status, 0);
  const std::string log = r.out + r.err;
  EXPECT_TRUE(contains(log, "varnel: cannot read 'raw/cut.mzML'")) << log;
  EXPECT_TRUE(contains(log, "Error in rule convert")) << log;
  std::vector<std::string> written;
  for (const auto& e : fs::directory_iterator(box.dir / "converted")) written.push_back(e.path().filename().string());
  std::sort(written.begin(), written.end());
  // The broken run has its validation report and nothing else (no half-written or temporary file).
  EXPECT_EQ(written, (std::vector<std::string>{"cut.validation.json", "small.mzML.gz", "small.validation.json",
                                               "three.mzML.gz", "three.validation.json", "tiny.mzML.gz",
                                               "tiny.validation.json"}));
  EXPECT_TRUE(contains(slurp(box.dir / "converted" / "cut.validation.json"), "\"well-formed\"")) << log;

  // Without it, the summary table is made over the converted runs.
  fs::remove(box.dir / "raw" / "cut.mzML");
  r = box.run(snakemake, "/usr/bin/env");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const std::string table = slurp(box.dir / "converted" / "summary.tsv");
  EXPECT_TRUE(contains(table, "file\tspectra\tchromatograms\tpeaks")) << table;
  EXPECT_TRUE(contains(table, "converted/small.mzML.gz\t48\t1\t")) << table;
  EXPECT_TRUE(contains(table, "converted/three.mzML.gz\t3\t2\t")) << table;
  EXPECT_TRUE(contains(table, "converted/tiny.mzML.gz\t4\t2\t")) << table;
}
