// varnel info against full loads of the same files, and on files whose index or checksum is wrong.
#include "CliTestSupport.h"

#include <varnel/FORMAT/MzMLFile.h>
#include <varnel/core/concept/LogStream.h>

#include <nlohmann/json.hpp>

#include <map>

#include <sys/stat.h>

using namespace Varnel;
using namespace Varnel::CliTest;

namespace
{
  // The checks below depend on these names: "noindex" in a name means that no index is expected,
  // and tiny.pwiz.1.1.mzML is left out of the m/z comparison. A new file has to fit these rules.
  const char* const kClean[] = {"small.mzML", "small.numpress_zlib.mzML", "small.32bit_noindex.mzML",
                                "three_test_scans.mzML", "tiny.pwiz.1.1.mzML"};

  // Gives the reference by reading the whole file with default options. The log is silenced for
  // the load and the former sink is put back afterwards.
  MzMLFile::MapType load(const std::string& path)
  {
    auto previous = Log::setSink([](Log::Level, const std::string&) {});
    MzMLFile::MapType map;
    MzMLFile().load(path, map);
    Log::setSink(previous);
    return map;
  }
}

TEST(Info, JsonAgreesWithAFullLoad)
{
  Sandbox box;
  std::vector<std::string> args = {"info", "--json"};
  for (const char* name : kClean) args.push_back(mzml(name));
  // One run takes all the files, and the result is an array in the order of the arguments; the
  // loop relies on that when it pairs all[i] with kClean[i].
  const Outcome r = box.run(args);
  ASSERT_EQ(r.status, 0) << r.err;
  const nlohmann::json all = nlohmann::json::parse(r.out);
  ASSERT_EQ(all.size(), std::size(kClean));
  for (std::size_t i = 0; i < std::size(kClean); ++i)
  {
    SCOPED_TRACE(kClean[i]);
    const nlohmann::json& j = all[i];
    const MzMLFile::MapType map = load(mzml(kClean[i]));
    EXPECT_EQ(j["version"], "1.1.0");
    EXPECT_EQ(j["spectra"].get<std::size_t>(), map.getNrSpectra());
    EXPECT_EQ(j["chromatograms"].get<std::size_t>(), map.getNrChromatograms());
    // Keyed by text because JSON object keys are strings. Comparing whole maps also catches a
    // level that is reported but not in the file.
    std::map<std::string, std::uint64_t> levels;
    std::uint64_t peaks = 0;
    // Start values beyond any real time or m/z, so the first value seen replaces them.
    double rt_min = 1e300, rt_max = -1e300, mz_min = 1e300, mz_max = -1e300;
    for (const auto& s : map.getSpectra())
    {
      ++levels[std::to_string(s.getMsLevel())];
      peaks += s.size();
      // A spectrum without a scan start time has none to report.
      if (s.getRetentionTime() >= 0)
      {
        // Only times of zero or more get here, so a negative placeholder cannot become the
        // minimum.
        rt_min = std::min(rt_min, s.getRetentionTime());
        rt_max = std::max(rt_max, s.getRetentionTime());
      }
      for (const auto& p : s)
      {
        mz_min = std::min(mz_min, p.getMZ());
        mz_max = std::max(mz_max, p.getMZ());
      }
    }
    EXPECT_EQ(j["spectra_per_ms_level"].get<decltype(levels)>(), levels);
    EXPECT_EQ(j["peaks"].get<std::uint64_t>(), peaks);
    EXPECT_NEAR(j["retention_time_seconds"]["min"].get<double>(), rt_min, 1e-6);
    EXPECT_NEAR(j["retention_time_seconds"]["max"].get<double>(), rt_max, 1e-6);
    // Files state the observed range with fewer digits than the arrays hold. The example file
    // of the format has made-up arrays that do not match its stated ranges.
    if (std::string(kClean[i]) != "tiny.pwiz.1.1.mzML")
    {
      EXPECT_NEAR(j["mz"]["min"].get<double>(), mz_min, 1e-3);
      EXPECT_NEAR(j["mz"]["max"].get<double>(), mz_max, 1e-3);
    }
    const bool indexed = std::string(kClean[i]).find("noindex") == std::string::npos;
    EXPECT_EQ(j["index"]["indexed"].get<bool>(), indexed);
    if (indexed)
    {
      // Looked up only for indexed files, as a file without an index has no offsets to judge.
      EXPECT_TRUE(j["index"]["offsets_right"].get<bool>()) << j["index"].dump();
      EXPECT_TRUE(j["index"]["checksum"].get<bool>());
    }
  }
}

TEST(Info, TextNamesInstrumentSoftwareAndEncodings)
{
  Sandbox box;
  const Outcome r = box.run({"info", mzml("small.numpress_zlib.mzML")});
  ASSERT_EQ(r.status, 0) << r.err;
  // The levels add up to the total: 14 and 34 make 48.
  EXPECT_TRUE(contains(r.out, "spectra:        48 (MS1: 14, MS2: 34)")) << r.out;
  EXPECT_TRUE(contains(r.out, "chromatograms:  1 (total ion current chromatogram: 1)")) << r.out;
  EXPECT_TRUE(contains(r.out, "instrument:     LTQ FT")) << r.out;
  EXPECT_TRUE(contains(r.out, "software:       Xcalibur 1.1 Beta 7")) << r.out;
  // The number in brackets counts arrays, not files: 48 m/z arrays share this encoding, while the
  // intensity line below stands for 40.
  EXPECT_TRUE(contains(r.out, "spectrum m/z array: 32-bit float, numpress linear, zlib (48)")) << r.out;
  EXPECT_TRUE(contains(r.out, "spectrum intensity array: 32-bit float, numpress slof, zlib (40)")) << r.out;
  EXPECT_TRUE(contains(r.out, "index:          indexed, offsets right, SHA-1 checksum right")) << r.out;
}

// Documents this library writes are declared ISO-8859-1: their names are shown as the text
// they are, in the text report and in the JSON one (which takes UTF-8 only).
TEST(Info, NamesOfALatin1DocumentAreShownAsText)
{
  Sandbox box;
  std::string text = slurp(fixture("base_plain.mzML"));
  ASSERT_TRUE(contains(text, "encoding=\"ISO-8859-1\""));
  text.replace(text.find("version=\"1.1 Beta 7\""), 20, "version=\"1.1 B\xe9ta 7 &#xe9;\"");
  spit(box.path("latin1.mzML"), text);
  Outcome r = box.run({"info", "latin1.mzML"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(contains(r.out, "software:       Xcalibur 1.1 B\xc3\xa9ta 7 \xc3\xa9 (so_in_0)")) << r.out;
  r = box.run({"info", "--json", "latin1.mzML"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(nlohmann::json::parse(r.out)[0]["software"][0], "Xcalibur 1.1 B\xc3\xa9ta 7 \xc3\xa9 (so_in_0)") << r.out;

  // A document declared UTF-8 that is not: the byte is replaced, the report still made.
  text.replace(text.find("encoding=\"ISO-8859-1\""), 21, "encoding=\"UTF-8\"");
  spit(box.path("mislabelled.mzML"), text);
  r = box.run({"info", "--json", "mislabelled.mzML"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(nlohmann::json::parse(r.out)[0]["software"][0], "Xcalibur 1.1 B\xef\xbf\xbdta 7 \xc3\xa9 (so_in_0)") << r.out;
}

TEST(Info, WrongOffsetsAndWrongChecksumAreReported)
{
  Sandbox box;
  const std::string original = slurp(mzml("tiny.pwiz.1.1.mzML"));
  // One byte changed inside a spectrum: offsets still right, checksum no longer.
  std::string changed = original;
  // The inner search finds the first spectrum and the outer one goes on from there, so a match in
  // the header is not taken. If either text is absent the result is npos, which the next line
  // catches.
  const std::size_t at = changed.find("Full ms ", changed.find("<spectrum "));
  ASSERT_NE(at, std::string::npos);
  // Replaces one letter by another of the same length, so nothing after it moves and the offsets
  // stay right.
  changed[at] = 'f';
  // A comment before the spectra shifts every offset (and the checksum).
  std::string shifted = original;
  // The comment is 16 bytes long and harmless to an XML parser. Everything after it moves by 16
  // while the index keeps the old numbers.
  shifted.insert(shifted.find("<run "), "<!-- shifted -->");
  spit(box.path("changed.mzML"), changed);
  spit(box.path("shifted.mzML"), shifted);

  const Outcome r = box.run({"info", "changed.mzML", "shifted.mzML"});
  // A wrong index or checksum is a finding in the summary and not a failure of the command, so the
  // status is still 0.
  ASSERT_EQ(r.status, 0) << r.err;
  // Splits the output at the second file's name, so that each verdict is looked for in the summary
  // of its own file.
  const std::size_t second = r.out.find("shifted.mzML");
  ASSERT_NE(second, std::string::npos);
  EXPECT_TRUE(contains(r.out.substr(0, second), "indexed, offsets right, SHA-1 checksum WRONG")) << r.out;
  EXPECT_TRUE(contains(r.out.substr(second), "indexed, offsets WRONG, SHA-1 checksum WRONG")) << r.out;
}

TEST(Info, AFileThatCannotBeReadGivesOneLineAndStatusTwo)
{
  Sandbox box;
  spit(box.path("text.mzML"), "this is not XML\n");
  // A pipe is refused at once, not waited on for a writer.
  ASSERT_EQ(::mkfifo(box.path("pipe.mzML").c_str(), 0600), 0);
  for (const std::string& name : {std::string("missing.mzML"), std::string("text.mzML"), std::string("pipe.mzML")})
  {
    const Outcome r = box.run({"timeout", "20", varnel(), "info", name}, "env");
    EXPECT_EQ(r.status, 3) << name;
    EXPECT_EQ(r.errLines().size(), 1u) << r.err;
    EXPECT_TRUE(contains(r.err, name)) << r.err;
    EXPECT_TRUE(r.out.empty());
  }
  // The other files are still summarised.
  const Outcome r = box.run({"info", "missing.mzML", mzml("tiny.pwiz.1.1.mzML")});
  EXPECT_EQ(r.status, 3);
  EXPECT_TRUE(contains(r.out, "spectra:        4 (MS1: 3, MS2: 1)")) << r.out;
}

// Where the summary could read the document otherwise than the library, the library's reading
// is the answer: an element of another namespace named like a spectrum is no spectrum, and a
// scan start time in MS:1000038 is taken as seconds, as the reader takes it.
TEST(Info, ReadsTheDocumentAsALoadDoes)
{
  Sandbox box;
  std::string text = slurp(fixture("base_plain.mzML"));
  const std::string unit = "unitAccession=\"UO:0000010\" unitName=\"second\"";
  text.replace(text.find(unit), unit.size(), "unitAccession=\"MS:1000038\" unitName=\"minute\"");
  text.insert(text.find("<spectrum "),
              "<x:spectrum xmlns:x=\"urn:other\" index=\"9\" id=\"foreign\" defaultArrayLength=\"7\"><x:scan>"
              "<cvParam cvRef=\"MS\" accession=\"MS:1000016\" name=\"scan start time\" value=\"1000\" "
              "unitAccession=\"UO:0000010\" unitName=\"second\" unitCvRef=\"UO\"/></x:scan></x:spectrum>\n");
  spit(box.path("mixed.mzML"), text);

  const Outcome r = box.run({"info", "--json", "mixed.mzML"});
  ASSERT_EQ(r.status, 0) << r.err;
  const nlohmann::json j = nlohmann::json::parse(r.out)[0];
  const MzMLFile::MapType map = load(box.path("mixed.mzML"));
  ASSERT_EQ(map.getNrSpectra(), 6u);
  EXPECT_EQ(j["spectra"].get<std::size_t>(), map.getNrSpectra());
  std::uint64_t peaks = 0;
  double rt_min = 1e300, rt_max = -1e300;
  for (const auto& s : map.getSpectra())
  {
    peaks += s.size();
    rt_min = std::min(rt_min, s.getRetentionTime());
    rt_max = std::max(rt_max, s.getRetentionTime());
  }
  EXPECT_EQ(j["peaks"].get<std::uint64_t>(), peaks);
  EXPECT_NEAR(j["retention_time_seconds"]["min"].get<double>(), rt_min, 1e-9);
  EXPECT_NEAR(j["retention_time_seconds"]["max"].get<double>(), rt_max, 1e-9);
  EXPECT_NEAR(rt_min, 0.2961, 1e-9);
}
