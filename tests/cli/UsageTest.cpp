// The conventions every subcommand shares: help, version, usage errors.
#include "CliTestSupport.h"

using namespace Varnel::CliTest;

// Runs the varnel program in a Sandbox and judges it by exit status, standard output and standard
// error. Each test makes its own Sandbox and reuses it for several runs, mostly looking for short
// pieces of text, so the wording around them may change freely. Requested help and version must
// end with status 0, while bad arguments must end with status 2 and write to standard error alone.
// The thread test starts the program through env, which sets the variable for that one process.
TEST(Usage, HelpOnEveryLevelAndVersion)
{
  Sandbox box;
  Outcome r = box.run({"--help"});
  EXPECT_EQ(r.status, 0);
  for (const char* sub : {"info", "convert", "validate", "spectrum", "table", "xic", "chromatogram", "plot"}) EXPECT_TRUE(contains(r.out, sub)) << r.out;
  for (const char* sub : {"info", "convert", "validate", "spectrum", "table", "xic", "chromatogram", "plot"})
  {
    r = box.run({sub, "--help"});
    EXPECT_EQ(r.status, 0) << sub;
    EXPECT_TRUE(contains(r.out, std::string("Usage: varnel ") + sub)) << r.out;
    // Help that was asked for is a result, so it belongs on standard output and leaves standard
    // error empty.
    EXPECT_TRUE(r.err.empty()) << r.err;
  }
  r = box.run({"--version"});
  EXPECT_EQ(r.status, 0);
  // rfind with start 0 can match only at the very beginning, so a result of 0 means the output
  // starts with "varnel "; the same text further on does not count.
  EXPECT_EQ(r.out.rfind("varnel ", 0), 0u) << r.out;
}

TEST(Usage, BadArgumentsGiveTheUsageLineAndStatusTwo)
{
  Sandbox box;
  // Each row pairs arguments with text that must occur on standard error. The inputs named are not
  // created here, so status 2, rather than the 3 of an unreadable input, shows that the arguments
  // are refused before a file is missed.
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
    {{}, "Usage: varnel"},
    {{"frobnicate"}, "varnel: 'frobnicate' is not a varnel subcommand; the subcommands are: info, convert, validate, spectrum, table, xic, chromatogram, index, plot"},
    {{"convrt", "a", "b"}, "varnel: 'convrt' is not a varnel subcommand (did you mean 'convert'?)"},
    {{"Info", "a"}, "(did you mean 'info'?)"},
    {{"convert", "a", "b", "c"}, "give the output as the second of two names, or with -o"},
    {{"convert", "a", "b", "-o", "c.mzML"}, "several inputs need a directory"},
    {{"convert", "-", "-", "-o", "d/"}, "standard input can be read only once"},
    {{"convert", "x/a.mzML", "y/a.mzML.gz", "-o", "d/"}, "would both be written to 'd/a.mzML'"},
    {{"convert", "--index", "3-1", "a", "b"}, "--index: '3-1' runs backwards"},
    {{"convert", "--scan", "1,x", "a", "b"}, "--scan: 'x' is not a whole number"},
    {{"convert", "--gzip", "a", "-o", "b.mzML"}, "must end in .gz"},
    {{"convert", "--json", "a", "-o", "-"}, "the report cannot"},
    {{"info", "--threads", "0", "a"}, "--threads: '0' is below 1"},
    {{"info"}, "Usage: varnel info"},
    {{"convert", "in.mzML"}, "Usage: varnel convert"},
    {{"convert", "--rt", "5", "a", "b"}, "Usage: varnel convert"},
    {{"convert", "--mz", "9:1", "a", "b"}, "Usage: varnel convert"},
    {{"convert", "--numpress", "zip", "a", "b"}, "Usage: varnel convert"},
    {{"convert", "--32", "--64", "a", "b"}, "Usage: varnel convert"},
    {{"convert", "--ms-level", "x", "a", "b"}, "Usage: varnel convert"},
    {{"spectrum", "a.mzML"}, "Usage: varnel spectrum"},
    {{"spectrum", "a.mzML", "--index", "1", "--scan", "2"}, "Usage: varnel spectrum"},
    // Limits read as a person writes them, not as the largest double.
    {{"spectrum", "a.mzML", "--index", "-1"}, "varnel: --index: '-1' is not a whole number of 0 or more\nUsage: varnel spectrum"},
    {{"plot", "a.mzML", "--index", "-1", "-o", "x.png"}, "varnel: --index: '-1' is below 0\nUsage: varnel plot"},
    {{"spectrum", "a.mzML", "--index", "2-1"}, "--index: '2-1' runs backwards"},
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
    // Checked apart from the row's text because many rows name only the usage line, which follows
    // the message: for spectrum with "--index -1" the "varnel: " message comes first, then a
    // newline and "Usage: varnel spectrum".
    EXPECT_EQ(r.err.rfind("varnel: ", 0), 0u) << r.err;
    EXPECT_TRUE(r.out.empty()) << r.out;
  }
}

// Every subcommand takes the shared options, and its help shows how it is used and what its
// exit statuses mean.
TEST(Usage, EverySubcommandHasTheSharedOptionsAndAnExample)
{
  Sandbox box;
  for (const char* sub : {"info", "convert", "validate", "spectrum", "table", "xic", "chromatogram", "plot"})
  {
    SCOPED_TRACE(sub);
    const Outcome r = box.run({sub, "--help"});
    for (const char* option : {"-q,--quiet", "--json", "--threads", "VARNEL_THREADS", "Example", "3 an input could not be read"})
      EXPECT_TRUE(contains(r.out, option)) << option << "\n" << r.out;
    // The newline and two blanks pin an indented example line. The usage line cannot satisfy this,
    // since "Usage: " stands before the name there.
    EXPECT_TRUE(contains(r.out, std::string("\n  varnel ") + sub + " ")) << r.out;
  }
  const Outcome r = box.run({"convert", "--help"});
  EXPECT_TRUE(contains(r.out, "m/z 64-bit, intensities 32-bit")) << r.out;
  EXPECT_TRUE(contains(box.run({"--help"}).out, "Exit status: 0 done; 1 validation found problems; 2 bad usage; 3 an input"));
}

TEST(Usage, ThreadsFromTheOptionOrTheEnvironment)
{
  Sandbox box;
  // A bad value from the environment is a usage error too; the option wins over it.
  Outcome r = box.run({"VARNEL_THREADS=many", varnel(), "info", mzml("tiny.pwiz.1.1.mzML")}, "env");
  EXPECT_EQ(r.status, 2) << r.err;
  // The value came from the environment, yet the message must name the option it stands in for.
  EXPECT_TRUE(contains(r.err, "--threads")) << r.err;
  r = box.run({"VARNEL_THREADS=many", varnel(), "info", "--threads", "2", mzml("tiny.pwiz.1.1.mzML")}, "env");
  EXPECT_EQ(r.status, 0) << r.err;
  // Both counts write the same out.mzML, so the second run also has to cope with the file the
  // first one left.
  for (const char* threads : {"1", "3"})
  {
    r = box.run({std::string("VARNEL_THREADS=") + threads, varnel(), "convert", "-q", mzml("small.mzML"), "-o", "out.mzML"}, "env");
    EXPECT_EQ(r.status, 0) << r.err;
  }
}
