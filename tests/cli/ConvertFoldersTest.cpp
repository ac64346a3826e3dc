// varnel convert on many files, on subsets of a run, and through standard input and output.
#include "CliTestSupport.h"

#include <varnel/FORMAT/MzMLFile.h>
#include <varnel/core/concept/LogStream.h>

#include <nlohmann/json.hpp>


using namespace Varnel;
using namespace Varnel::CliTest;

namespace
{
  // Gives the native ids of a run in file order, read back through the library and not through the
  // command under test. The tests compare these lists whole, so a missing, extra or reordered
  // spectrum fails them.
  std::vector<std::string> nativeIds(const std::string& file)
  {
    // The replaced sink is kept and put back after the load, so the reader's messages are dropped
    // for this load only.
    auto previous = Log::setSink([](Log::Level, const std::string&) {});
    MzMLFile::MapType run;
    MzMLFile().load(file, run);
    Log::setSink(previous);
    std::vector<std::string> ids;
    for (const auto& s : run.getSpectra()) ids.push_back(s.getNativeID());
    return ids;
  }

}

TEST(ConvertFolders, SeveralInputsIntoADirectoryKeepTheirNames)
{
  Sandbox box;
  fs::create_directories(box.dir / "in");
  fs::copy_file(mzml("tiny.pwiz.1.1.mzML"), box.dir / "in" / "tiny.mzML");
  // The upper-case extension is deliberate: the output is expected as three.mzML.gz, so the name
  // is rebuilt from the stem and not by appending to the input's name.
  fs::copy_file(mzml("three_test_scans.mzML"), box.dir / "in" / "three.MZML");
  // Nothing has created out/ at this point; the command has to make it.
  Outcome r = box.run({"convert", "-q", "--gzip", "in/tiny.mzML", "in/three.MZML", "-o", "out/"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.err.empty()) << r.err;
  EXPECT_TRUE(fs::exists(box.dir / "out" / "tiny.mzML.gz"));
  EXPECT_TRUE(fs::exists(box.dir / "out" / "three.mzML.gz"));

  // Into an existing directory, plain; a file that cannot be read does not stop the others, and
  // the JSON report names it with its error.
  r = box.run({"convert", "--json", "in/missing.mzML", "out/tiny.mzML.gz", "-o", "out"});
  // One failed input decides the exit status, even though the other was converted.
  EXPECT_EQ(r.status, 3) << r.err;
  EXPECT_TRUE(contains(r.err, "cannot read 'in/missing.mzML'")) << r.err;
  const nlohmann::json report = nlohmann::json::parse(r.out);
  // The report has one entry per input, in command line order, with the failed one included.
  ASSERT_EQ(report.size(), 2u) << r.out;
  EXPECT_EQ(report[0]["output"], "out/missing.mzML");
  EXPECT_TRUE(contains(report[0]["error"].get<std::string>(), "No such file")) << r.out;
  // Without --gzip the output is plain, so out/tiny.mzML.gz loses its .gz and lands beside its own
  // input.
  EXPECT_EQ(report[1]["output"], "out/tiny.mzML");
  EXPECT_EQ(report[1]["spectra"], 4);
  EXPECT_EQ(report[1]["bytes"], fs::file_size(box.dir / "out" / "tiny.mzML"));
  // By now tiny has been through two conversions, to gzip and back to plain, and must still hold
  // the original's ids.
  EXPECT_EQ(nativeIds(box.path("out/tiny.mzML")), nativeIds(mzml("tiny.pwiz.1.1.mzML")));
  EXPECT_FALSE(fs::exists(box.dir / "out" / "missing.mzML"));
}

TEST(ConvertFolders, SubsetsByPositionScanNumberAndId)
{
  Sandbox box;
  const std::vector<std::string> all = nativeIds(mzml("small.mzML"));
  ASSERT_EQ(all.size(), 48u);
  // Scan numbers start at 1 and positions at 0, so position 0 is scan=1 and --index 0-5 covers
  // scans 1 to 6.
  const auto scan = [](int n) { return "controllerType=0 controllerNumber=1 scan=" + std::to_string(n); };
  struct Case
  {
    std::vector<std::string> args;
    // The ids expected in the output, in the order they are written.
    std::vector<std::string> ids;
  };
  // Ranges include both ends, and an open one runs to the last spectrum: of 48 spectra, "46-"
  // gives positions 46 and 47. The output keeps the file's order whatever the order of the
  // options, so asking for scan 3 and then scan 1 gives 1, 3.
  const std::vector<Case> cases = {
    {{"--index", "0-2,10"}, {all[0], all[1], all[2], all[10]}},
    {{"--index", "46-"}, {all[46], all[47]}},
    {{"--scan", "5,7-8"}, {scan(5), scan(7), scan(8)}},
    {{"--id", scan(3), "--id", scan(1)}, {scan(1), scan(3)}},
    // Lists choose from the file's positions, the other filters still apply: scans 1 to 6 at MS2.
    {{"--index", "0-5", "--ms-level", "2"}, {scan(3), scan(4), scan(5), scan(6)}},
  };
  // Gives each case its own output file; subset0.mzML is needed again after the loop.
  int n = 0;
  for (const Case& c : cases)
  {
    std::string shown;
    for (const auto& a : c.args) shown += a + " ";
    SCOPED_TRACE(shown);
    const std::string out = "subset" + std::to_string(n++) + ".mzML";
    std::vector<std::string> args = {"convert", "-q"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.insert(args.end(), {mzml("small.mzML"), "-o", out});
    const Outcome r = box.run(args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(nativeIds(box.path(out)), c.ids);
    // The list's count and the index are those of what was written, as the schema and msconvert see it.
    const std::string text = slurp(box.path(out));
    EXPECT_TRUE(contains(text, "<spectrumList count=\"" + std::to_string(c.ids.size()) + "\"")) << shown;
    EXPECT_EQ(box.run({"--noout", "--schema", std::string(VARNEL_TEST_DATA_DIR) + "/schema/mzML1.1.0_idx.xsd", out}, "xmllint").status, 0);
    EXPECT_TRUE(contains(box.run({"info", out}).out, "indexed, offsets right, SHA-1 checksum right"));
  }
  // An id that matches nothing is only warned about: the run still succeeds. There is no -q here,
  // as the message is what is checked.
  const Outcome r = box.run({"convert", "--id", "scan=999", mzml("small.mzML"), "-o", "none.mzML"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(contains(r.err, "no spectrum with native id 'scan=999'")) << r.err;
  EXPECT_EQ(box.run({"--mzML", "-o", "ms", box.path("subset0.mzML")}, "msconvert").status, 0);
}

TEST(ConvertFolders, StandardInputAndOutput)
{
  Sandbox box;
  const std::string small = quote(mzml("small.mzML"));
  const std::string v = quote(varnel());
  // The reference document that every output below is compared with.
  ASSERT_EQ(box.run({"convert", "-q", mzml("small.mzML"), "file.mzML"}).status, 0);
  // To a file behind standard output and down a pipe, the same document as to a named file.
  Outcome r = box.run({"-c", v + " convert -q " + small + " -o - > redirected.mzML && " + v + " convert -q - -o - < " + small +
                                 " | cat > piped.mzML"},
                      "/bin/sh");
  // A pipeline's status is that of its last command, here cat. A failure of the second convert
  // therefore shows in the comparison of piped.mzML, not in this status.
  ASSERT_EQ(r.status, 0) << r.err;
  // Comparing inside EXPECT_TRUE keeps a mismatch from printing two whole documents.
  EXPECT_TRUE(slurp(box.path("file.mzML")) == slurp(box.path("redirected.mzML")));
  EXPECT_TRUE(slurp(box.path("file.mzML")) == slurp(box.path("piped.mzML")));

  // From a pipe: info (also of gzip-compressed text), validate and spectrum.
  r = box.run({"-c", "gzip -c " + small + " | " + v + " info --json -"}, "/bin/sh");
  ASSERT_EQ(r.status, 0) << r.err;
  const nlohmann::json info = nlohmann::json::parse(r.out);
  EXPECT_EQ(info[0]["file"], "-");
  EXPECT_EQ(info[0]["spectra"], 48);
  r = box.run({"-c", "cat " + quote(mzml("tiny.pwiz.1.1.mzML")) + " | " + v + " spectrum - --id scan=20"}, "/bin/sh");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(contains(r.out, "# native id\tscan=20\n")) << r.out;
  r = box.run({"-c", v + " validate -q - < file.mzML"}, "/bin/sh");
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  // With -q a valid document produces no report at all.
  EXPECT_TRUE(r.out.empty()) << r.out;

  // Compressed to standard output.
  r = box.run({"-c", v + " convert -q --gzip " + small + " -o - | gunzip -c > unpacked.mzML"}, "/bin/sh");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(slurp(box.path("file.mzML")) == slurp(box.path("unpacked.mzML")));
  // Exactly the four documents remain, so writing to standard output left no temporary file
  // behind.
  std::vector<std::string> names = box.entries();
  EXPECT_EQ(names, (std::vector<std::string>{"file.mzML", "piped.mzML", "redirected.mzML", "unpacked.mzML"}));
}
