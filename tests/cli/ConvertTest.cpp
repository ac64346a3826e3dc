// varnel convert: the same bytes as MzMLFile::load + store with the same options (and the
// command's own processing step), valid for independent readers, written atomically and never
// over its input.
#include "CliTestSupport.h"
#include "common/MetadataFacts.h"
#include "common/ScratchMount.h"

#include <gmock/gmock.h>

#include <varnel/FORMAT/MSNumpressCoder.h>
#include <varnel/FORMAT/MzMLFile.h>
#include <varnel/core/concept/LogStream.h>
#include <varnel/core/concept/VersionInfo.h>

#include <cmath>
#include <functional>
#include <iostream>
#include <set>

using namespace Varnel;
using namespace Varnel::CliTest;

namespace
{
  // One conversion asked for in two ways: as command-line arguments and as the matching change to
  // library options. The test compares bytes, so an edit to one side needs the same edit to the
  // other.
  struct Case
  {
    std::vector<std::string> args;
    std::function<void(PeakFileOptions&)> set;
  };

  // Both ends are given as plain numbers, in the unit of the option being set: seconds for
  // retention time, m/z, or intensity.
  DInterval<1> range(double lo, double hi) { return DInterval<1>(DPosition<1>(lo), DPosition<1>(hi)); }

  // What the command's defaults are in library terms: indexed, input order kept.
  PeakFileOptions defaults()
  {
    PeakFileOptions o;
    // These values are set before a case's own function runs, so a case can override them:
    // --no-index turns the index off again and --sort turns both sortings on.
    o.setWriteIndex(true);
    o.setSortSpectraByMZ(false);
    o.setSortChromatogramsByRT(false);
    return o;
  }

  // Builds a separate configuration for each array kind, which is how linear for m/z and time can
  // be combined with slof for intensity in one case.
  MSNumpressCoder::NumpressConfig numpress(MSNumpressCoder::NumpressCompression c)
  {
    MSNumpressCoder::NumpressConfig config;
    config.np_compression = c;
    config.estimate_fixed_point = true;
    return config;
  }

  // Stands for the open end of a range. The argument ":10" becomes -kMax to 10, and a minimum
  // intensity of 1000 becomes 1000 to kMax.
  const double kMax = std::numeric_limits<double>::max();

  const std::vector<Case>& cases()
  {
    // Built on the first call and kept for the rest of the program, so the returned reference
    // stays valid while the test loops over it once per input file.
    static const std::vector<Case> all = {
      {{}, [](PeakFileOptions&) {}},
      {{"--zlib"}, [](PeakFileOptions& o) { o.setCompression(true); }},
      {{"--32"}, [](PeakFileOptions& o) { o.setMz32Bit(true), o.setIntensity32Bit(true); }},
      {{"--64", "--no-index"}, [](PeakFileOptions& o) { o.setMz32Bit(false), o.setIntensity32Bit(false), o.setWriteIndex(false); }},
      {{"--numpress", "linear", "--numpress", "slof", "--zlib"},
       [](PeakFileOptions& o) {
         // The two --numpress arguments end up on different arrays: linear on m/z and time, slof
         // on intensity. Zlib is then switched on as well, so this case covers both compressions
         // together.
         o.setNumpressConfigurationMassTime(numpress(MSNumpressCoder::LINEAR));
         o.setNumpressConfigurationIntensity(numpress(MSNumpressCoder::SLOF));
         o.setCompression(true);
       }},
      {{"--numpress", "pic"}, [](PeakFileOptions& o) { o.setNumpressConfigurationIntensity(numpress(MSNumpressCoder::PIC)); }},
      {{"--ms-level", "2"}, [](PeakFileOptions& o) { o.setMSLevels({2}); }},
      {{"--ms-level", "1,2", "--rt", "5:20"}, [](PeakFileOptions& o) { o.setMSLevels({1, 2}), o.setRTRange(range(5, 20)); }},
      {{"--rt", ":10"}, [](PeakFileOptions& o) { o.setRTRange(range(-kMax, 10)); }},
      {{"--mz", "300:900"}, [](PeakFileOptions& o) { o.setMZRange(range(300, 900)); }},
      {{"--intensity-min", "1000"}, [](PeakFileOptions& o) { o.setIntensityRange(range(1000, kMax)); }},
      {{"--sort"}, [](PeakFileOptions& o) { o.setSortSpectraByMZ(true), o.setSortChromatogramsByRT(true); }},
    };
    return all;
  }

  // The step the command records for itself: the program, and the filters it was given.
  DataProcessing stepOf(const std::vector<std::string>& args)
  {
    DataProcessing step;
    step.setSoftware(Software("Varnel", VersionInfo::getVersion()));
    std::set<DataProcessing::ProcessingAction> actions = {DataProcessing::CONVERSION_MZML};
    for (std::size_t i = 0; i < args.size(); ++i)
    {
      if (args[i] == "--sort") step.setMetaValue("varnel convert --sort", DataValue(String("true")));
      if (args[i] != "--ms-level" && args[i] != "--rt" && args[i] != "--mz" && args[i] != "--intensity-min") continue;
      step.setMetaValue("varnel convert " + args[i], DataValue(String(args[i + 1])));
      actions.insert(DataProcessing::FILTERING);
    }
    step.setProcessingActions(actions);
    return step;
  }

  void storeLikeTheCommand(const std::string& in, const std::string& out, const PeakFileOptions& options,
                           const std::vector<std::string>& args)
  {
    auto previous = Log::setSink([](Log::Level, const std::string&) {});
    MzMLFile file;
    file.setOptions(options);
    MzMLFile::MapType map;
    file.load(in, map);
    const auto step = std::make_shared<const DataProcessing>(stepOf(args));
    for (auto& spectrum : map.getSpectra()) spectrum.getDataProcessing().push_back(step);
    for (auto& chromatogram : map.getChromatograms()) chromatogram.getDataProcessing().push_back(step);
    file.store(out, map);
    Log::setSink(previous);
  }
}

// The header of a whole run: convert guesses it from the first item and checks the guess
// against every item. It holds for the msconvert files; tiny.pwiz.1.1 (a spectrum with a source
// file of its own, MS1 spectra its file content does not declare, chromatograms with other
// processing) is written a second time with the header read from all of it.
TEST(Convert, WritesWhatStoreWritesForTheSameOptions)
{
  Sandbox box;
  for (const char* input : {"small.mzML", "tiny.pwiz.1.1.mzML", "three_test_scans.mzML", "small.numpress_zlib.mzML"})
  {
    for (const Case& c : cases())
    {
      std::string shown = input;
      for (const auto& a : c.args) shown += " " + a;
      SCOPED_TRACE(shown);
      std::vector<std::string> args = {"convert", "-q"};
      args.insert(args.end(), c.args.begin(), c.args.end());
      args.push_back(mzml(input));
      args.push_back("out.mzML");
      const Outcome r = box.run(args);
      ASSERT_EQ(r.status, 0) << r.err;
      EXPECT_TRUE(r.out.empty());

      PeakFileOptions options = defaults();
      c.set(options);
      storeLikeTheCommand(mzml(input), box.path("stored.mzML"), options, c.args);
      const std::string converted = slurp(box.path("out.mzML")), stored = slurp(box.path("stored.mzML"));
      if (converted != stored)
      {
        std::size_t at = 0;
        while (at < converted.size() && at < stored.size() && converted[at] == stored[at]) ++at;
        const std::size_t from = at < 200 ? 0 : at - 200;
        ADD_FAILURE() << "first difference at byte " << at << "\nconvert: " << converted.substr(from, 400)
                      << "\nstore:   " << stored.substr(from, 400);
      }
    }
  }
}

TEST(Convert, OutputIsValidForTheSchemaMsconvertAndTheIndexCheck)
{
  Sandbox box;
  // Plain defaults, a filtered and compressed file, and one without an index. The last is needed
  // to cover the schema for files with no index wrapper.
  const std::vector<std::vector<std::string>> variants = {{}, {"--zlib", "--ms-level", "2"}, {"--numpress", "linear", "--no-index"}};
  int n = 0;
  for (const auto& options : variants)
  {
    const std::string out = "valid" + std::to_string(n++) + ".mzML";
    // There is no -q here, because the summary on stderr is checked below.
    std::vector<std::string> args = {"convert"};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back(mzml("small.mzML"));
    args.push_back(out);
    Outcome r = box.run(args);
    ASSERT_EQ(r.status, 0) << r.err;
    // The closing summary tells what was written.
    EXPECT_TRUE(contains(r.err, "wrote '" + out + "': ")) << r.err;
    EXPECT_TRUE(contains(r.err, " bytes")) << r.err;

    // An indexed file has a different root element from a plain one, so each kind is checked
    // against its own schema.
    const bool indexed = std::find(options.begin(), options.end(), "--no-index") == options.end();
    const std::string schema = std::string(VARNEL_TEST_DATA_DIR) + (indexed ? "/schema/mzML1.1.0_idx.xsd" : "/schema/mzML1.1.0.xsd");
    // The second argument of run names the program to start in place of varnel. xmllint ends with
    // a non-zero status when the document breaks the schema.
    r = box.run({"--noout", "--schema", schema, out}, "xmllint");
    EXPECT_EQ(r.status, 0) << r.err;
    r = box.run({"--mzML", "-o", "ms", out}, "msconvert");
    EXPECT_EQ(r.status, 0) << r.err;
    if (indexed)
    {
      // Asks varnel's own reader for a verdict on the offsets and the checksum, which the schema
      // cannot judge.
      r = box.run({"info", out});
      EXPECT_TRUE(contains(r.out, "indexed, offsets right, SHA-1 checksum right")) << r.out;
    }
  }
}

TEST(Convert, FiltersAgreeWithTheReadingOptions)
{
  Sandbox box;
  Outcome r = box.run({"convert", "-q", "--ms-level", "2", "--rt", "5:20", "--mz", "400:800", "--intensity-min", "50",
                       mzml("small.mzML"), "f.mzML"});
  ASSERT_EQ(r.status, 0) << r.err;
  auto previous = Log::setSink([](Log::Level, const std::string&) {});
  MzMLFile::MapType map;
  MzMLFile().load(box.path("f.mzML"), map);
  Log::setSink(previous);
  ASSERT_GT(map.getNrSpectra(), 0u);
  const auto near = [](double expected) { return ::testing::DoubleNear(expected, std::abs(expected) * 1e-9); };
  for (const auto& s : map.getSpectra())
  {
    SCOPED_TRACE(s.getNativeID());
    EXPECT_EQ(s.getMsLevel(), 2u);
    EXPECT_GE(s.getRetentionTime(), 5.0);
    EXPECT_LE(s.getRetentionTime(), 20.0);
    double total = 0, lowest = HUGE_VAL, highest = -HUGE_VAL;
    const Peak1D* base = nullptr;
    for (const auto& p : s)
    {
      EXPECT_GE(p.getMZ(), 400.0);
      EXPECT_LE(p.getMZ(), 800.0);
      EXPECT_GE(p.getIntensity(), 50.0f);
      total += p.getIntensity();
      lowest = std::min(lowest, p.getMZ());
      highest = std::max(highest, p.getMZ());
      if (base == nullptr || p.getIntensity() > base->getIntensity()) base = &p;
    }
    // The summary the input gave of all its peaks now describes the peaks written.
    EXPECT_THAT(s.getMetaValue("total ion current").toDouble(), near(total));
    if (s.empty())
    {
      EXPECT_FALSE(s.metaValueExists("base peak m/z"));
      EXPECT_FALSE(s.metaValueExists("lowest observed m/z"));
      continue;
    }
    EXPECT_THAT(s.getMetaValue("lowest observed m/z").toDouble(), near(lowest));
    EXPECT_THAT(s.getMetaValue("highest observed m/z").toDouble(), near(highest));
    EXPECT_THAT(s.getMetaValue("base peak m/z").toDouble(), near(base->getMZ()));
    EXPECT_THAT(s.getMetaValue("base peak intensity").toDouble(), near(base->getIntensity()));
  }
  // The list counts are those of what was written, and so is the file content: MS2 spectra only.
  const std::string text = slurp(box.path("f.mzML"));
  EXPECT_TRUE(contains(text, "<spectrumList count=\"" + std::to_string(map.getNrSpectra()) + "\"")) << text.substr(0, 4000);
  const std::string content = text.substr(text.find("<fileContent>"), text.find("</fileContent>") - text.find("<fileContent>"));
  EXPECT_TRUE(contains(content, "MS:1000580")) << content;
  EXPECT_FALSE(contains(content, "MS:1000579")) << content;

  // The command's own step comes last in every spectrum's processing, with the filters it applied.
  const DataProcessing& step = *map.getSpectra().front().getDataProcessing().back();
  EXPECT_EQ(step.getSoftware().getName(), "Varnel");
  EXPECT_EQ(step.getSoftware().getVersion(), VersionInfo::getVersion());
  EXPECT_EQ(step.getMetaValue("varnel convert --ms-level").toString(), "2");
  EXPECT_EQ(step.getMetaValue("varnel convert --rt").toString(), "5:20");
  EXPECT_EQ(step.getMetaValue("varnel convert --mz").toString(), "400:800");
  EXPECT_EQ(step.getMetaValue("varnel convert --intensity-min").toString(), "50");
  for (const auto& s : map.getSpectra()) EXPECT_EQ(*s.getDataProcessing().back(), step);
}

// Every real file of the tests through every filter: what the output holds keeps the input's
// metadata exactly, as an independent reading sees it. A filter changes only what it is about:
// the spectra it leaves out, the kinds of spectra the file content names, the peaks of an item
// and the summary of its peaks.
TEST(Convert, EachFilterKeepsTheMetadataOfWhatItWritesAndWritesAValidFile)
{
  const std::vector<std::string> peaks_changed = {"@defaultArrayLength", " cv MS:10005(27|28|04|05) ", " cv MS:1000285 "};
  struct Filter
  {
    std::vector<std::string> args;
    std::vector<std::string> ignored;
  };
  const Filter filters[] = {
    {{}, {}},
    {{"--ms-level", "2"}, {"^fileContent "}},
    {{"--rt", "5:20"}, {"^fileContent ", "@defaultArrayLength"}}, // chromatograms keep the range only
    {{"--mz", "300:900"}, peaks_changed},
    {{"--intensity-min", "1000"}, peaks_changed},
    {{"--sort"}, {}},
  };
  Sandbox box;
  for (const auto& entry : fs::directory_iterator(fs::path(VARNEL_TEST_DATA_DIR) / "mzml"))
  {
    // 1min.mzML is an mzML 0.99 file, which is refused.
    if (entry.path().extension() != ".mzML" || entry.path().filename() == "1min.mzML") continue;
    for (const Filter& filter : filters)
    {
      std::string shown = entry.path().filename().string();
      for (const auto& a : filter.args) shown += " " + a;
      SCOPED_TRACE(shown);
      std::vector<std::string> args = {"convert", "-q"};
      args.insert(args.end(), filter.args.begin(), filter.args.end());
      args.push_back(entry.path().string());
      args.push_back("out.mzML");
      const Outcome r = box.run(args);
      ASSERT_EQ(r.status, 0) << r.err;
      Testing::FactRules rules;
      rules.expected = Testing::writerAdditions();
      rules.ignored = filter.ignored;
      rules.kept = true;
      Testing::expectSameFacts(entry.path().string(), box.path("out.mzML"), rules);
      // What is written validates, whatever the input's own findings (older term names, for one).
      const Outcome validated = box.run({"validate", "out.mzML"});
      EXPECT_EQ(validated.status, 0) << validated.out << validated.err;
    }
  }
}

TEST(Convert, NeverWritesOverItsInput)
{
  Sandbox box;
  fs::copy_file(mzml("tiny.pwiz.1.1.mzML"), box.path("in.mzML"));
  fs::create_symlink("in.mzML", box.path("link.mzML"));
  fs::create_hard_link(box.path("in.mzML"), box.path("hard.mzML"));
  const std::string before = slurp(box.path("in.mzML"));
  for (const char* target : {"in.mzML", "./in.mzML", "link.mzML", "hard.mzML"})
  {
    SCOPED_TRACE(target);
    const Outcome r = box.run({"convert", "in.mzML", target});
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.errLines().size(), 1u) << r.err;
    EXPECT_TRUE(contains(r.err, "it is the input file")) << r.err;
  }
  EXPECT_TRUE(slurp(box.path("in.mzML")) == before);
  EXPECT_EQ(box.entries(), (std::vector<std::string>{"hard.mzML", "in.mzML", "link.mzML"}));
}

TEST(Convert, AFailedRunLeavesTheOldOutputAndNoTemporaryFile)
{
  Sandbox box;
  // A document cut in the middle of its spectra cannot be converted.
  const std::string whole = slurp(mzml("small.mzML"));
  spit(box.path("cut.mzML"), whole.substr(0, whole.size() / 2));
  spit(box.path("out.mzML"), "old content\n");
  Outcome r = box.run({"convert", "cut.mzML", "out.mzML"});
  EXPECT_EQ(r.status, 3);
  EXPECT_TRUE(contains(r.err, "cannot read 'cut.mzML'")) << r.err;
  EXPECT_EQ(slurp(box.path("out.mzML")), "old content\n");
  EXPECT_EQ(box.entries(), (std::vector<std::string>{"cut.mzML", "out.mzML"}));

  // A missing input: one line, nothing written.
  r = box.run({"convert", "missing.mzML", "new.mzML"});
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.errLines().size(), 1u) << r.err;
  EXPECT_FALSE(fs::exists(box.path("new.mzML")));

  // An output directory that does not exist.
  r = box.run({"convert", mzml("tiny.pwiz.1.1.mzML"), "no/such/dir/out.mzML"});
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.errLines().size(), 1u) << r.err;

}

// A disc that fills up is reported with the system's reason, and leaves nothing half-written.
TEST(Convert, AFullDiscIsReportedWithTheSystemsReason)
{
  Sandbox box;
  Varnel::Testing::ScratchMount full(box.dir / "small_disc", 128 << 10);
  std::vector<std::string> outputs = {"/dev/full"};
  if (full.ok()) outputs.push_back((box.dir / "small_disc" / "out.mzML").string());
  else std::cerr << "not tried on a full file system: " << full.why() << "\n";
  for (const std::string& out : outputs)
  {
    for (const char* gzip : {"", ".gz"})
    {
      if (*gzip && out == "/dev/full") continue;
      SCOPED_TRACE(out + gzip);
      const Outcome r = box.run({"convert", "-q", mzml("small.mzML"), out + gzip});
      EXPECT_EQ(r.status, 3);
      ASSERT_EQ(r.errLines().size(), 1u) << r.err;
      EXPECT_TRUE(contains(r.err, "cannot write '" + out + gzip + "'")) << r.err;
      EXPECT_TRUE(contains(r.err, "No space left on device")) << r.err;
    }
  }
  if (full.ok())
  {
    EXPECT_TRUE(fs::is_empty(box.dir / "small_disc"));
  }
}

// A .gz output name compresses the file; gunzip gives what the plain conversion writes.
TEST(Convert, GzipOutputDecompressesToThePlainOutput)
{
  Sandbox box;
  // Uses --zlib like the packed run, since the two documents can be equal only with the same
  // options.
  ASSERT_EQ(box.run({"convert", "-q", "--zlib", mzml("small.mzML"), "plain.mzML"}).status, 0);
  const Outcome r = box.run({"convert", "--zlib", mzml("small.mzML"), "packed.mzML.gz"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string packed = slurp(box.path("packed.mzML.gz"));
  // Makes sure there are two bytes to look at.
  ASSERT_GE(packed.size(), 2u);
  // These two bytes open every gzip file.
  EXPECT_EQ(packed.substr(0, 2), "\x1f\x8b");
  // The summary must give the size on disc, that is, of the compressed file and not of the XML
  // inside it.
  EXPECT_TRUE(contains(r.err, std::to_string(packed.size()) + " bytes")) << r.err;
  // The command goes through a shell for the redirection; the quotes keep a path with spaces in
  // one piece.
  ASSERT_EQ(std::system(("gzip -dc '" + box.path("packed.mzML.gz") + "' > '" + box.path("unpacked.mzML") + "'").c_str()), 0);
  EXPECT_EQ(slurp(box.path("unpacked.mzML")), slurp(box.path("plain.mzML")));
  // And the command reads it back as it reads the plain file.
  const Outcome info = box.run({"info", box.path("packed.mzML.gz")});
  EXPECT_EQ(info.status, 0) << info.err;
  EXPECT_TRUE(contains(info.out, "spectra:        48")) << info.out;
}

TEST(Convert, ReplacesAnExistingOutputWhole)
{
  Sandbox box;
  spit(box.path("out.mzML"), "old content\n");
  const Outcome r = box.run({"convert", "-q", mzml("tiny.pwiz.1.1.mzML"), "out.mzML"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.err.empty()) << r.err;
  // Searching backwards from position 0 can match only at position 0, so this tests that the file
  // begins with the XML declaration.
  EXPECT_EQ(slurp(box.path("out.mzML")).rfind("<?xml", 0), 0u);
  // The listing also shows that no temporary file stayed behind.
  EXPECT_EQ(box.entries(), (std::vector<std::string>{"out.mzML"}));
  // Masks out the owner's read bit alone; the other permission bits are left open.
  EXPECT_EQ(fs::status(box.path("out.mzML")).permissions() & fs::perms::owner_read, fs::perms::owner_read);
}

// NaN cannot stand for a bound: given, it is a usage error, not a run without the filter.
TEST(Convert, NaNIntensityMinimumIsAUsageError)
{
  Sandbox box;
  for (const char* value : {"nan", "NaN", "-nan"})
  {
    SCOPED_TRACE(value);
    const Outcome r = box.run({"convert", "--intensity-min", value, mzml("tiny.pwiz.1.1.mzML"), "out.mzML"});
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(contains(r.err, "--intensity-min")) << r.err;
    EXPECT_FALSE(fs::exists(box.path("out.mzML")));
  }
}
