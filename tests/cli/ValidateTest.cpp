// varnel validate: each planted fault of a crafted fixture is found on its line; the clean files
// of the tests give no false alarm.
#include "CliTestSupport.h"

#include <nlohmann/json.hpp>

#include <regex>

using namespace Varnel::CliTest;

namespace
{
  struct Fault
  {
    const char* what;
    const char* base;    ///< fixture the fault is planted in
    const char* from;    ///< first occurrence is replaced ("~" first: a regular expression)
    const char* to;
    const char* check;   ///< the check that must report it
    const char* text;    ///< part of the message
    /// The problem's line is that of the first occurrence of this text from the planted spot on
    /// ("^" first: from the start of the file); empty: the planted spot.
    const char* line_of;
    bool schema_rejects; ///< xmllint with the PSI schema rejects the file too
  };

  const char* const kPlain = "base_plain.mzML";
  const char* const kIndexed = "base.mzML";
  const char* const kScan1 = "^<spectrum id=\"controllerType=0 controllerNumber=1 scan=1\"";

  const Fault kFaults[] = {
    {"tag not closed", kPlain, "</scanList>", "</scanLis>", "well-formed", "not well-formed XML", "", true},
    {"unknown element", kPlain, "<scanList count=\"1\">", "<scanList count=\"1\"><bogus/>", "schema", "<bogus> is not an element of mzML 1.1", "", true},
    {"required attribute missing", kPlain, "<run id=\"ru_0\" defaultInstrumentConfigurationRef=\"ic_0\"", "<run id=\"ru_0\"", "schema",
     "lacks the required attribute 'defaultInstrumentConfigurationRef'", "", true},
    {"param out of order", kPlain, "<userParam name=\"mass resolving power\" type=\"xsd:string\" value=\"100000\"/>",
     "<userParam name=\"mass resolving power\" type=\"xsd:string\" value=\"100000\"/><cvParam cvRef=\"MS\" accession=\"MS:1000796\" name=\"spectrum title\" value=\"x\"/>",
     "schema", "<cvParam> is out of order in <spectrum>", "", true},
    {"required child missing", kPlain, "~<activation>[\\s\\S]*?</activation>\\s*", "", "schema", "<precursor> needs a <activation>", "^<precursor>", true},
    {"count wrong", kPlain, "<softwareList count=\"3\">", "<softwareList count=\"4\">", "schema", "says count=\"4\" but holds 3", "", false},
    {"index attribute wrong", kPlain, "index=\"1\" defaultArrayLength", "index=\"7\" defaultArrayLength", "schema", "has index=\"7\" at position 1", "", false},
    {"version", kPlain, "version=\"1.1.0\"", "version=\"1.0.0\"", "version", "only mzML 1.1 is valid here", "", false},
    {"unknown term", kPlain, "accession=\"MS:1000130\" name=\"positive scan\"", "accession=\"MS:1999999\" name=\"positive scan\"", "cv",
     "unknown term MS:1999999", "", false},
    {"obsolete term", kPlain, "<cvParam cvRef=\"MS\" accession=\"MS:1000130\" name=\"positive scan\" />",
     "<cvParam cvRef=\"MS\" accession=\"MS:1000009\" name=\"ionization mode\" />", "cv", "obsolete term MS:1000009", "", false},
    {"wrong term name", kPlain, "name=\"positive scan\"", "name=\"positive scans\"", "cv", "is 'positive scan', not 'positive scans'", "", false},
    {"wrong value type", kPlain, "name=\"ms level\" value=\"1\"", "name=\"ms level\" value=\"one\"", "cv", "needs a value of type xsd:int", "", false},
    {"unit not allowed", kPlain, "unitAccession=\"UO:0000010\" unitName=\"second\"", "unitAccession=\"UO:0000008\" unitName=\"meter\"", "units",
     "is not a unit of MS:1000016", "", false},
    {"unit name wrong", kPlain, "unitAccession=\"UO:0000010\" unitName=\"second\"", "unitAccession=\"UO:0000010\" unitName=\"seconds\"", "units",
     "is 'second', not 'seconds'", "", false},
    {"unknown cvRef", kPlain, "cvRef=\"MS\" accession=\"MS:1000579\"", "cvRef=\"XX\" accession=\"MS:1000579\"", "cv", "cvRef 'XX'", "", true},
    {"term not allowed here", kPlain, "<cvParam cvRef=\"MS\" accession=\"MS:1000128\" name=\"profile spectrum\" />",
     "<cvParam cvRef=\"MS\" accession=\"MS:1000128\" name=\"profile spectrum\" /><cvParam cvRef=\"MS\" accession=\"MS:1000514\" name=\"m/z array\" />",
     "mapping", "MS:1000514 ('m/z array') is not allowed in <spectrum>", "MS:1000514", false},
    {"required term missing", kPlain, "<cvParam cvRef=\"MS\" accession=\"MS:1000128\" name=\"profile spectrum\" />", "", "mapping",
     "<spectrum> lacks a term 'spectrum representation'", kScan1, false},
    {"dataProcessingRef", kPlain, "dataProcessingRef=\"dp_sp_0\">", "dataProcessingRef=\"dp_nope\">", "reference",
     "dataProcessingRef 'dp_nope' names no dataProcessing", "", true},
    {"instrumentConfigurationRef", kPlain, "<scan >", "<scan instrumentConfigurationRef=\"ic_nope\">", "reference",
     "instrumentConfigurationRef 'ic_nope' names no instrumentConfiguration", "", true},
    {"sourceFileRef", kPlain, "scan=2\" index=\"1\"", "scan=2\" sourceFileRef=\"sf_nope\" index=\"1\"", "reference",
     "sourceFileRef 'sf_nope' names no sourceFile", "", false},
    {"referenceableParamGroupRef", kPlain, "<cvParam cvRef=\"MS\" accession=\"MS:1000128\" name=\"profile spectrum\" />",
     "<referenceableParamGroupRef ref=\"pg_nope\"/><cvParam cvRef=\"MS\" accession=\"MS:1000128\" name=\"profile spectrum\" />", "reference",
     "referenceableParamGroupRef 'pg_nope'", "", true},
    {"spectrumRef", kPlain, "<precursor>", "<precursor spectrumRef=\"scan=nope\">", "reference", "spectrumRef 'scan=nope' names no spectrum", "", false},
    {"duplicate id", kPlain, "controllerNumber=1 scan=2\" index", "controllerNumber=1 scan=1\" index", "reference", "is used twice", "", false},
    {"defaultArrayLength", kPlain, "defaultArrayLength=\"220\"", "defaultArrayLength=\"221\"", "arrays", "defaultArrayLength 221",
     "<binary>", false},
    {"encodedLength", kPlain, "encodedLength=\"928\"", "encodedLength=\"927\"", "arrays", "encodedLength is 927 but the array text has 928",
     "<binary>", false},
    {"corrupt base64", kPlain, "<binary>94vez", "<binary>!!vez", "arrays", "does not decode", "", true},
    {"offset wrong", kIndexed, "scan=2\">9674</offset>", "scan=2\">9675</offset>", "index", "gives offset 9675", "", false},
    {"indexListOffset wrong", kIndexed, "<indexListOffset>38586", "<indexListOffset>38500", "index", "indexListOffset is 38500", "", false},
    {"checksum wrong", kIndexed, "<fileChecksum>", "<fileChecksum>0000", "index", "fileChecksum is 0000", "", false},
  };

  std::uint64_t lineOf(const std::string& text, std::size_t position)
  {
    return 1 + static_cast<std::uint64_t>(std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(position), '\n'));
  }
}

TEST(Validate, FindsEachPlantedFaultOnItsLine)
{
  Sandbox box;
  for (const Fault& f : kFaults)
  {
    SCOPED_TRACE(f.what);
    std::string text = slurp(fixture(f.base));
    std::size_t at = 0;
    if (f.from[0] == '~')
    {
      std::smatch m;
      ASSERT_TRUE(std::regex_search(text, m, std::regex(f.from + 1))) << f.from;
      at = static_cast<std::size_t>(m.position(0));
      text.replace(at, static_cast<std::size_t>(m.length(0)), f.to);
    }
    else
    {
      at = text.find(f.from);
      ASSERT_NE(at, std::string::npos) << f.from;
      text.replace(at, std::strlen(f.from), f.to);
    }
    const std::size_t anchor = !*f.line_of ? at : f.line_of[0] == '^' ? text.find(f.line_of + 1) : text.find(f.line_of, at);
    ASSERT_NE(anchor, std::string::npos) << f.line_of;
    const std::string expected_line = std::to_string(lineOf(text, anchor));
    spit(box.path("fault.mzML"), text);

    const Outcome r = box.run({"validate", "fault.mzML"});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    bool found = false;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);)
    {
      if (line.rfind("fault.mzML:" + expected_line + ": ", 0) == 0 && contains(line, std::string(f.check) + ": ") &&
          contains(line, f.text))
        found = true;
    }
    EXPECT_TRUE(found) << "expected on line " << expected_line << ": " << f.check << ": " << f.text << "\n" << r.out;
    // The last line sums up.
    EXPECT_TRUE(contains(r.out, "fault.mzML: ") && contains(r.out, " problem")) << r.out;

    if (f.schema_rejects)
    {
      const std::string schema = std::string(VARNEL_TEST_DATA_DIR) + "/schema/mzML1.1.0.xsd";
      const Outcome x = box.run({"--noout", "--schema", schema, "fault.mzML"}, "xmllint");
      EXPECT_NE(x.status, 0) << "xmllint accepts the fixture";
    }
  }
}

TEST(Validate, ProblemsInsideASpectrumNameIt)
{
  Sandbox box;
  std::string text = slurp(fixture(kPlain));
  text.replace(text.find("defaultArrayLength=\"220\""), 24, "defaultArrayLength=\"221\"");
  spit(box.path("fault.mzML"), text);
  const Outcome r = box.run({"validate", "--json", "fault.mzML"});
  EXPECT_EQ(r.status, 1);
  const nlohmann::json j = nlohmann::json::parse(r.out);
  ASSERT_EQ(j.size(), 1u);
  EXPECT_FALSE(j[0]["valid"].get<bool>());
  // The file's instrument term carries an outdated name (a problem of its own, in the header).
  std::size_t planted = 0;
  for (const auto& p : j[0]["problems"])
  {
    if (p["check"] != "arrays")
    {
      EXPECT_TRUE(contains(p["message"].get<std::string>(), "', not '")) << p.dump();
      continue;
    }
    ++planted;
    EXPECT_EQ(p["item"], "controllerType=0 controllerNumber=1 scan=2");
    EXPECT_GT(p["line"].get<int>(), 100);
  }
  EXPECT_GT(planted, 0u) << j.dump(2);
}

TEST(Validate, CleanFilesGiveNoFalseAlarm)
{
  Sandbox box;
  // The rewrites of small.mzML keep its one outdated term name (MS:1000079 is now "fourier
  // transform ion cyclotron resonance"): that, and nothing else, is reported for them.
  {
    std::vector<std::string> args = {"validate"};
    for (const char* name : {"small.mzML", "small.numpress_zlib.mzML", "small.32bit_noindex.mzML"})
      args.push_back(mzml(name));
    const Outcome r = box.run(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 6) << r.out;
    for (const char* name : {"small.mzML", "small.numpress_zlib.mzML", "small.32bit_noindex.mzML"})
    {
      EXPECT_TRUE(contains(r.out, mzml(name) + ": 1 problem (cv 1)\n")) << r.out;
    }
    EXPECT_TRUE(contains(r.out, "the name of MS:1000079 is 'fourier transform ion cyclotron resonance', not")) << r.out;
  }
  // Files written by other software, and by this library.
  std::vector<std::string> files;
  files.push_back(mzml("three_test_scans.mzML"));
  files.push_back(fixture(kPlain));
  files.push_back(fixture(kIndexed));
  for (const std::vector<std::string>& options : {std::vector<std::string>{}, std::vector<std::string>{"--zlib", "--32"},
                                                  std::vector<std::string>{"--numpress", "linear", "--numpress", "pic"}})
  {
    const std::string out = "written" + std::to_string(files.size()) + ".mzML";
    std::vector<std::string> args = {"convert", "-q"};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back(mzml("small.mzML"));
    args.push_back(out);
    ASSERT_EQ(box.run(args).status, 0);
    files.push_back(box.path(out));
  }
  std::vector<std::string> args = {"validate"};
  args.insert(args.end(), files.begin(), files.end());
  const Outcome r = box.run(args);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  for (const std::string& f : files) EXPECT_TRUE(contains(r.out, f + ": valid\n")) << r.out;
}

TEST(Validate, TheFormatsExampleFileUsesOutdatedNames)
{
  // The PSI example file predates renamings of the vocabulary: its only problems are four
  // old term names and the old name of the unit "number of detector counts".
  Sandbox box;
  const Outcome r = box.run({"validate", "--json", mzml("tiny.pwiz.1.1.mzML")});
  EXPECT_EQ(r.status, 1);
  const nlohmann::json j = nlohmann::json::parse(r.out)[0];
  ASSERT_EQ(j["problems"].size(), 13u) << j.dump(2);
  EXPECT_EQ(j["problems_per_check"]["cv"], 4);
  EXPECT_EQ(j["problems_per_check"]["units"], 9);
  for (const auto& p : j["problems"]) EXPECT_TRUE(contains(p["message"].get<std::string>(), "', not '")) << p.dump();
}

TEST(Validate, OldVersionsAndUnreadableFiles)
{
  Sandbox box;
  Outcome r = box.run({"validate", mzml("1min.mzML")});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(contains(r.out, "version: mzML version '0.99.1'")) << r.out;
  r = box.run({"validate", "missing.mzML"});
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.errLines().size(), 1u) << r.err;
}
