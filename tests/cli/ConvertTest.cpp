// varnel convert: the same bytes as MzMLFile::load + store with the same options, valid for
// independent readers, written atomically and never over its input.
#include "CliTestSupport.h"

#include <varnel/FORMAT/MSNumpressCoder.h>
#include <varnel/FORMAT/MzMLFile.h>
#include <varnel/core/concept/LogStream.h>

#include <functional>

using namespace Varnel;
using namespace Varnel::CliTest;

namespace
{
  struct Case
  {
    std::vector<std::string> args;
    std::function<void(PeakFileOptions&)> set;
  };

  DInterval<1> range(double lo, double hi) { return DInterval<1>(DPosition<1>(lo), DPosition<1>(hi)); }

  // What the command's defaults are in library terms: indexed, input order kept.
  PeakFileOptions defaults()
  {
    PeakFileOptions o;
    o.setWriteIndex(true);
    o.setSortSpectraByMZ(false);
    o.setSortChromatogramsByRT(false);
    return o;
  }

  MSNumpressCoder::NumpressConfig numpress(MSNumpressCoder::NumpressCompression c)
  {
    MSNumpressCoder::NumpressConfig config;
    config.np_compression = c;
    config.estimate_fixed_point = true;
    return config;
  }

  const double kMax = std::numeric_limits<double>::max();

  const std::vector<Case>& cases()
  {
    static const std::vector<Case> all = {
      {{}, [](PeakFileOptions&) {}},
      {{"--zlib"}, [](PeakFileOptions& o) { o.setCompression(true); }},
      {{"--32"}, [](PeakFileOptions& o) { o.setMz32Bit(true), o.setIntensity32Bit(true); }},
      {{"--64", "--no-index"}, [](PeakFileOptions& o) { o.setMz32Bit(false), o.setIntensity32Bit(false), o.setWriteIndex(false); }},
      {{"--numpress", "linear", "--numpress", "slof", "--zlib"},
       [](PeakFileOptions& o) {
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

  void storeLikeTheCommand(const std::string& in, const std::string& out, const PeakFileOptions& options)
  {
    auto previous = Log::setSink([](Log::Level, const std::string&) {});
    MzMLFile file;
    file.setOptions(options);
    MzMLFile::MapType map;
    file.load(in, map);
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
      storeLikeTheCommand(mzml(input), box.path("stored.mzML"), options);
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
  const std::vector<std::vector<std::string>> variants = {{}, {"--zlib", "--ms-level", "2"}, {"--numpress", "linear", "--no-index"}};
  int n = 0;
  for (const auto& options : variants)
  {
    const std::string out = "valid" + std::to_string(n++) + ".mzML";
    std::vector<std::string> args = {"convert"};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back(mzml("small.mzML"));
    args.push_back(out);
    Outcome r = box.run(args);
    ASSERT_EQ(r.status, 0) << r.err;
    // The closing summary tells what was written.
    EXPECT_TRUE(contains(r.err, "wrote '" + out + "': ")) << r.err;
    EXPECT_TRUE(contains(r.err, " bytes")) << r.err;

    const bool indexed = std::find(options.begin(), options.end(), "--no-index") == options.end();
    const std::string schema = std::string(VARNEL_TEST_DATA_DIR) + (indexed ? "/schema/mzML1.1.0_idx.xsd" : "/schema/mzML1.1.0.xsd");
    r = box.run({"--noout", "--schema", schema, out}, "xmllint");
    EXPECT_EQ(r.status, 0) << r.err;
    r = box.run({"--mzML", "-o", "ms", out}, "msconvert");
    EXPECT_EQ(r.status, 0) << r.err;
    if (indexed)
    {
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
  for (const auto& s : map.getSpectra())
  {
    EXPECT_EQ(s.getMsLevel(), 2u);
    EXPECT_GE(s.getRetentionTime(), 5.0);
    EXPECT_LE(s.getRetentionTime(), 20.0);
    for (const auto& p : s)
    {
      EXPECT_GE(p.getMZ(), 400.0);
      EXPECT_LE(p.getMZ(), 800.0);
      EXPECT_GE(p.getIntensity(), 50.0f);
    }
  }
  // The list counts are those of what was written.
  const std::string text = slurp(box.path("f.mzML"));
  EXPECT_TRUE(contains(text, "<spectrumList count=\"" + std::to_string(map.getNrSpectra()) + "\"")) << text.substr(0, 4000);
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
    EXPECT_EQ(r.status, 2);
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
  EXPECT_EQ(r.status, 2);
  EXPECT_TRUE(contains(r.err, "cannot read 'cut.mzML'")) << r.err;
  EXPECT_EQ(slurp(box.path("out.mzML")), "old content\n");
  EXPECT_EQ(box.entries(), (std::vector<std::string>{"cut.mzML", "out.mzML"}));

  // A missing input: one line, nothing written.
  r = box.run({"convert", "missing.mzML", "new.mzML"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.errLines().size(), 1u) << r.err;
  EXPECT_FALSE(fs::exists(box.path("new.mzML")));

  // An output directory that does not exist.
  r = box.run({"convert", mzml("tiny.pwiz.1.1.mzML"), "no/such/dir/out.mzML"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.errLines().size(), 1u) << r.err;

}

// A .gz output name compresses the file; gunzip gives what the plain conversion writes.
TEST(Convert, GzipOutputDecompressesToThePlainOutput)
{
  Sandbox box;
  ASSERT_EQ(box.run({"convert", "-q", "--zlib", mzml("small.mzML"), "plain.mzML"}).status, 0);
  const Outcome r = box.run({"convert", "--zlib", mzml("small.mzML"), "packed.mzML.gz"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string packed = slurp(box.path("packed.mzML.gz"));
  ASSERT_GE(packed.size(), 2u);
  EXPECT_EQ(packed.substr(0, 2), "\x1f\x8b");
  EXPECT_TRUE(contains(r.err, std::to_string(packed.size()) + " bytes")) << r.err;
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
  EXPECT_EQ(slurp(box.path("out.mzML")).rfind("<?xml", 0), 0u);
  EXPECT_EQ(box.entries(), (std::vector<std::string>{"out.mzML"}));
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
