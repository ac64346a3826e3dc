// varnel validate: one-fault copies of a valid indexed file (offsets and SHA-1 recomputed, so each
// holds exactly its fault) are each found on their line with their check and severity, and agree
// with xmllint and the PSI schema; the real files of the tests and the files Varnel writes give no
// false error.
#include "CliTestSupport.h"
#include "common/Sha1Sum.h"

#include <nlohmann/json.hpp>

#include <map>
#include <regex>

using namespace Varnel::CliTest;

namespace
{
  // Plants known faults in a valid mzML file, runs varnel validate on the copy and checks what it
  // reports. The table kFaults drives two tests: faultyCopy() turns a row into file text,
  // reindexed() and withChecksum() repair the index around the planted fault, and reports() looks
  // for the expected finding. The order of these steps matters, because a fault planted in the
  // index before the repair would be overwritten by it. The other tests plant their own edits,
  // validate files from converters and from varnel convert, or compare the report of a plain file
  // with that of its gzip copy.
  enum class Stage
  {
    Body,   ///< planted in the document; the index and checksum are recomputed after
    Footer, ///< planted in the recomputed index; the checksum is recomputed after
    Raw     ///< planted last
  };

  // One row of kFaults: the edit to make, the finding it must cause, and whether xmllint agrees.
  // The rows fill the members by position, so a new member belongs at the end with a default, as
  // stage has, or each row must change.
  struct Fault
  {
    // Shown in the failure trace, and also read by faultyCopy(): a name containing "blanks" gets
    // extra blanks before the index. Rename such a row with care.
    const char* what;
    const char* from;     ///< first occurrence is replaced ("~" first: a regular expression)
    const char* to;
    const char* severity; ///< "error" or "warning"
    const char* check;    ///< the check that must report it
    const char* text;     ///< part of the message
    /// The finding's line is that of the first occurrence of this text from the planted spot on
    /// ("^" first: from the start of the file); empty: the planted spot.
    const char* line_of;
    bool xmllint;         ///< xmllint with the PSI schema rejects the copy too
    // Rows that give no stage are planted in the body, so only the index and checksum rows name
    // one.
    Stage stage = Stage::Body;
  };

  // The "^" makes the search start at the top of the file. Findings about a whole spectrum are
  // expected on its start tag, which lies before the cvParam that was changed, so a search from
  // the planted spot onwards would miss it.
  const char* const kScan1 = "^<spectrum id=\"controllerType=0 controllerNumber=1 scan=1\"";
  // Searched for byte for byte, so the blank before "/>" has to stay as the fixture has it. The
  // same holds for kProfile.
  const char* const kPositive = "<cvParam cvRef=\"MS\" accession=\"MS:1000130\" name=\"positive scan\" />";
  const char* const kProfile = "<cvParam cvRef=\"MS\" accession=\"MS:1000128\" name=\"profile spectrum\" />";

  const Fault kFaults[] = {
    {"tag not closed", "</scanList>", "</scanLis>", "error", "well-formed", "not well-formed XML", "", true},
    {"unknown element", "<scanList count=\"1\">", "<scanList count=\"1\"><bogus/>", "error", "schema", "bogus", "", true},
    {"required attribute missing", "<run id=\"ru_0\" defaultInstrumentConfigurationRef=\"ic_0\"", "<run id=\"ru_0\"", "error", "schema",
     "defaultInstrumentConfigurationRef", "", true},
    {"attribute not allowed", "<run id=\"ru_0\"", "<run colour=\"red\" id=\"ru_0\"", "error", "schema", "colour", "", true},
    {"param out of order", "<userParam name=\"mass resolving power\" type=\"xsd:string\" value=\"100000\"/>",
     "<userParam name=\"mass resolving power\" type=\"xsd:string\" value=\"100000\"/><cvParam cvRef=\"MS\" accession=\"MS:1000796\" name=\"spectrum title\" value=\"x\"/>",
     "error", "schema", "element 'cvParam' is not allowed", "</spectrum>", true},
    {"required child missing", "~<activation>[\\s\\S]*?</activation>\\s*", "", "error", "schema", "activation", "</precursor>", true},
    {"invalid startTimeStamp", "startTimeStamp=\"2005-07-20T18:44:22\"", "startTimeStamp=\"2005-07-20 18:44\"", "error", "schema",
     "2005-07-20 18:44", "", true},
    {"id against the schema's pattern", "<software id=\"so_default\"", "<software id=\"so default\"", "error", "schema", "so default", "", true},
    {"id of two element kinds", "<run id=\"ru_0\"", "<run id=\"ic_0\"", "error", "schema", "ic_0", "", true},
    {"count wrong", "<softwareList count=\"3\">", "<softwareList count=\"4\">", "warning", "count", "says count=\"4\" but holds 3", "", false},
    {"index attribute wrong", "index=\"1\" defaultArrayLength", "index=\"7\" defaultArrayLength", "error", "position", "has index=\"7\" at position 1", "", false},
    {"older version", "version=\"1.1.0\"", "version=\"1.0.0\"", "error", "version", "only mzML 1.1 is valid here", "", false},
    {"empty version", "version=\"1.1.0\"", "version=\"\"", "error", "version", "is no version number", "", false},
    {"unknown term", "accession=\"MS:1000130\" name=\"positive scan\"", "accession=\"MS:1999999\" name=\"positive scan\"", "error", "cv",
     "unknown term MS:1999999", "", false},
    {"obsolete term", "accession=\"MS:1000827\" name=\"isolation window target m/z\" value=\"810.789428710938\" unitAccession=\"MS:1000040\" unitName=\"m/z\" unitCvRef=\"MS\" />",
     "accession=\"MS:1000827\" name=\"isolation window target m/z\" value=\"810.789428710938\" unitAccession=\"MS:1000040\" unitName=\"m/z\" unitCvRef=\"MS\" /><cvParam cvRef=\"MS\" accession=\"MS:1000793\" name=\"isolation window upper limit\" value=\"811\" unitAccession=\"MS:1000040\" unitName=\"m/z\" unitCvRef=\"MS\" />",
     "warning", "cv", "obsolete term MS:1000793", "", false},
    {"renamed term", "name=\"positive scan\"", "name=\"positive scans\"", "warning", "cv", "is 'positive scan', not 'positive scans'", "", false},
    {"value not an xsd:int", "name=\"ms level\" value=\"1\"", "name=\"ms level\" value=\"one\"", "error", "cv", "needs a value of type xsd:int, not 'one'", "", false},
    {"value not an xsd:dateTime", "<cvParam cvRef=\"MS\" accession=\"MS:1000544\" name=\"Conversion to mzML\" />",
     "<cvParam cvRef=\"MS\" accession=\"MS:1000544\" name=\"Conversion to mzML\" /><cvParam cvRef=\"MS\" accession=\"MS:1000747\" name=\"completion time\" value=\"2018-02-22 noon\"/>",
     "error", "cv", "needs a value of type xsd:dateTime", "", false},
    {"unit not allowed", "unitAccession=\"UO:0000010\" unitName=\"second\"", "unitAccession=\"UO:0000008\" unitName=\"meter\"", "error", "units",
     "is not a unit of MS:1000016", "", false},
    {"unit renamed", "unitAccession=\"UO:0000010\" unitName=\"second\"", "unitAccession=\"UO:0000010\" unitName=\"seconds\"", "warning", "units",
     "is 'second', not 'seconds'", "", false},
    {"scan start time without unit", "value=\"0.2961\" unitAccession=\"UO:0000010\" unitName=\"second\" unitCvRef=\"UO\"", "value=\"0.2961\"",
     "error", "units", "MS:1000016 ('scan start time') needs a unit", "", false},
    {"selected ion m/z without unit", "name=\"selected ion m/z\" value=\"810.789428710938\" unitAccession=\"MS:1000040\" unitName=\"m/z\" unitCvRef=\"MS\"",
     "name=\"selected ion m/z\" value=\"810.789428710938\"", "error", "units", "MS:1000744 ('selected ion m/z') needs a unit", "", false},
    {"time array without unit", "name=\"time array\" unitAccession=\"UO:0000010\" unitName=\"second\" unitCvRef=\"UO\"", "name=\"time array\"",
     "error", "units", "MS:1000595 ('time array') needs a unit", "", false},
    {"unknown cvRef", "cvRef=\"MS\" accession=\"MS:1000579\"", "cvRef=\"XX\" accession=\"MS:1000579\"", "error", "cv", "cvRef 'XX'", "", true},
    {"term not allowed here", kProfile, "<cvParam cvRef=\"MS\" accession=\"MS:1000128\" name=\"profile spectrum\" /><cvParam cvRef=\"MS\" accession=\"MS:1000514\" name=\"m/z array\" />",
     "error", "mapping", "MS:1000514 ('m/z array') is not allowed in <spectrum>", "MS:1000514", false},
    {"required term missing", kProfile, "", "error", "mapping", "<spectrum> lacks a term 'spectrum representation'", kScan1, false},
    {"two polarities", kPositive, "<cvParam cvRef=\"MS\" accession=\"MS:1000130\" name=\"positive scan\" /><cvParam cvRef=\"MS\" accession=\"MS:1000129\" name=\"negative scan\" />",
     "error", "mapping", "2 terms of 'scan polarity' (MS:1000130, MS:1000129)", kScan1, false},
    {"two spectrum representations", kProfile, "<cvParam cvRef=\"MS\" accession=\"MS:1000128\" name=\"profile spectrum\" /><cvParam cvRef=\"MS\" accession=\"MS:1000127\" name=\"centroid spectrum\" />",
     "error", "mapping", "2 terms of 'spectrum representation'", kScan1, false},
    {"ms level against the spectrum type", "name=\"ms level\" value=\"1\"", "name=\"ms level\" value=\"2\"", "error", "consistency",
     "\"ms level\" 2 in a spectrum typed \"MS1 spectrum\"", kScan1, false},
    {"dataProcessingRef", "dataProcessingRef=\"dp_sp_0\">", "dataProcessingRef=\"dp_nope\">", "error", "reference",
     "dataProcessingRef 'dp_nope' names no dataProcessing", "", true},
    {"instrumentConfigurationRef", "<scan >", "<scan instrumentConfigurationRef=\"ic_nope\">", "error", "reference",
     "instrumentConfigurationRef 'ic_nope' names no instrumentConfiguration", "", true},
    {"sourceFileRef", "scan=2\" index=\"1\"", "scan=2\" sourceFileRef=\"sf_nope\" index=\"1\"", "error", "reference",
     "sourceFileRef 'sf_nope' names no sourceFile", "", false},
    {"referenceableParamGroupRef", kProfile, "<referenceableParamGroupRef ref=\"pg_nope\"/><cvParam cvRef=\"MS\" accession=\"MS:1000128\" name=\"profile spectrum\" />",
     "error", "reference", "referenceableParamGroupRef 'pg_nope'", "", true},
    {"spectrumRef", "<precursor>", "<precursor spectrumRef=\"scan=nope\">", "error", "reference", "spectrumRef 'scan=nope' names no spectrum", "", true},
    {"spectrum id twice", "controllerNumber=1 scan=2\" index", "controllerNumber=1 scan=1\" index", "error", "reference", "is used twice", "", true},
    {"chromatogram id equal to another id", "<software id=\"so_default\"", "<software id=\"TIC\"", "error", "reference",
     "the chromatogram id 'TIC' is the id of the <software> on line 32 too", "<chromatogram id=\"TIC\"", false},
    {"defaultArrayLength", "defaultArrayLength=\"220\"", "defaultArrayLength=\"221\"", "error", "arrays", "defaultArrayLength 221", "<binary>", false},
    {"encodedLength", "encodedLength=\"928\"", "encodedLength=\"927\"", "error", "arrays", "encodedLength is 927 but the array text has 928",
     "<binary>", false},
    {"corrupt base64", "<binary>94vez", "<binary>!!vez", "error", "arrays", "does not decode", "", true},
    {"offset wrong", "scan=2\">9674</offset>", "scan=2\">9675</offset>", "error", "index", "gives offset 9675", "", false, Stage::Footer},
    {"indexListOffset wrong", "<indexListOffset>38586", "<indexListOffset>38500", "error", "index", "indexListOffset is 38500", "", false,
     Stage::Footer},
    {"indexListOffset on the blanks before <indexList>", "<indexListOffset>38589", "<indexListOffset>38586", "warning", "index",
     "indexListOffset is 38586, on the blanks before <indexList> at byte 38589", "", false, Stage::Footer},
    {"checksum wrong", "<fileChecksum>", "<fileChecksum>0000", "error", "index", "fileChecksum is 0000", "", false, Stage::Raw},
  };

  std::uint64_t lineOf(const std::string& text, std::size_t position)
  {
    return 1 + static_cast<std::uint64_t>(std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(position), '\n'));
  }

  /// Replaces the first match of `from` by `to`; where it was.
  std::size_t plant(std::string& text, const char* from, const char* to)
  {
    // The "~" is dropped before the regular expression is built. The row for the required child
    // uses [\s\S]*? because "." does not match a line break in this grammar; the lazy "?" stops at
    // the first </activation> instead of running on to the last.
    if (from[0] == '~')
    {
      std::smatch m;
      if (!std::regex_search(text, m, std::regex(from + 1))) return std::string::npos;
      // Taken before the replacement: the match refers into the text by iterators, which the edit
      // invalidates.
      const std::size_t at = static_cast<std::size_t>(m.position(0));
      text.replace(at, static_cast<std::size_t>(m.length(0)), to);
      return at;
    }
    const std::size_t at = text.find(from);
    // A text without a match is left as it is and npos is returned. Callers that ignore the result
    // get an unchanged file, so faultyCopy() checks it.
    if (at != std::string::npos) text.replace(at, std::strlen(from), to);
    return at;
  }

  // The digest covers the file from its first byte through the <fileChecksum> tag itself. It
  // replaces 40 characters by 40, so no offset moves. The text must already hold the tag followed
  // by at least 40 characters of digest.
  std::string withChecksum(std::string text)
  {
    const std::string open = "<fileChecksum>";
    const std::size_t at = text.find(open) + open.size();
    return text.replace(at, 40, Varnel::Testing::sha1sum(text.substr(0, at)));
  }

  /// The offsets of the index, the indexListOffset and the checksum made right for `text`.
  std::string reindexed(std::string text)
  {
    // Maps each id to the byte where its start tag begins. emplace keeps the first entry, so when
    // a fault gives two spectra the same id, the index is pointed at the first of them.
    std::map<std::string, std::size_t> starts;
    // Matches only tags whose first attribute is id. The blank after the element name keeps
    // <spectrumList> and <chromatogramList> out.
    static const std::regex item("<(spectrum|chromatogram) id=\"([^\"]*)\"");
    // The trailing blank tells <indexList ...> from <indexListOffset>. Items are searched only
    // before this point, and this is also the value written as the new indexListOffset.
    const std::size_t footer = text.find("<indexList ");
    for (auto it = std::sregex_iterator(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(footer), item); it != std::sregex_iterator(); ++it)
      starts.emplace((*it)[2].str(), static_cast<std::size_t>(it->position(0)));
    // The part before the index is copied unchanged, so the positions measured in it stay true in
    // the result.
    std::string out = text.substr(0, footer);
    static const std::regex offset("(<offset idRef=\"([^\"]*)\">)[0-9]+(</offset>)");
    // Stops before the old indexListOffset; that element and all after it are written anew below.
    std::string index = text.substr(footer, text.find("<indexListOffset>") - footer);
    std::string rewritten;
    auto last = index.cbegin();
    // Copies the index piece by piece: the text between two matches goes over as it is, then the
    // entry with its new number, and last moves behind the match. The rest after the final match
    // is appended below, so a fault planted inside the index survives.
    for (auto it = std::sregex_iterator(index.begin(), index.end(), offset); it != std::sregex_iterator(); ++it)
    {
      rewritten.append(last, index.cbegin() + it->position(0));
      const auto at = starts.find((*it)[2].str());
      // An idRef that no item carries any more, as after a spectrum was renamed, gets offset 0.
      // The entry itself stays in the index.
      rewritten += (*it)[1].str() + (at == starts.end() ? std::string("0") : std::to_string(at->second)) + (*it)[3].str();
      last = index.cbegin() + it->position(0) + it->length(0);
    }
    rewritten.append(last, index.cend());
    // Forty zeros hold the place of the digest, which has the same width, so withChecksum() can
    // write over them.
    out += rewritten + "<indexListOffset>" + std::to_string(footer) + "</indexListOffset>\n<fileChecksum>" + std::string(40, '0') +
           "</fileChecksum>\n</indexedmzML>\n";
    return withChecksum(out);
  }

  /// The copy of the valid file with the one fault, or empty when `from` is not in it.
  std::string faultyCopy(const Fault& f, std::size_t& at)
  {
    std::string text = slurp(fixture("base.mzML"));
    // Three blanks go in front of the index before the repair, which moves <indexList> from byte
    // 38586 to 38589. The row then finds 38589 as the right offset and sets it back to 38586, the
    // first of the blanks.
    if (std::string(f.what).find("blanks") != std::string::npos)
      plant(text, "</mzML>\n<indexList ", "</mzML>\n   <indexList ");
    if (f.stage == Stage::Body) at = plant(text, f.from, f.to);
    // Runs between the two plantings. A body fault shifts the bytes after it, which is made good
    // here, so that the stale index is not a second fault; a footer or raw fault must come after,
    // or it would be overwritten. A spot found in the body stays right, as only the text from the
    // index on is rewritten.
    text = reindexed(text);
    if (f.stage != Stage::Body) at = plant(text, f.from, f.to);
    if (at == std::string::npos) return {};
    // After a footer fault the checksum is computed again, leaving the offset as the only thing
    // wrong. A raw fault is left alone, since the wrong checksum is the fault itself.
    return f.stage == Stage::Footer ? withChecksum(text) : text;
  }

  // Line, severity, check and message must all meet in one line of the output, so two findings
  // cannot make up a match between them. The file name is fixed, so the copy has to be written as
  // fault.mzML.
  bool reports(const std::string& out, const std::string& line, const Fault& f)
  {
    std::istringstream lines(out);
    // Only the start up to the severity is pinned to its place. The check's name is searched for
    // anywhere in the line, because the item in square brackets may stand before it.
    for (std::string l; std::getline(lines, l);)
      if (l.rfind("fault.mzML:" + line + ": " + f.severity + ": ", 0) == 0 && contains(l, std::string(f.check) + ": ") && contains(l, f.text))
        return true;
    return false;
  }
}

// The ground for the tests below: if the repair changed even the valid file, a copy would hold
// more than its one fault.
TEST(Validate, TheValidFileReindexedIsItself)
{
  const std::string text = slurp(fixture("base.mzML"));
  // Compared as a bool so that a failure does not print both whole files.
  EXPECT_TRUE(reindexed(text) == text);
}

TEST(Validate, FindsEachFaultOfAOneFaultCopyOnItsLine)
{
  Sandbox box;
  const std::string schema = std::string(VARNEL_TEST_DATA_DIR) + "/schema/mzML1.1.0_idx.xsd";
  for (const Fault& f : kFaults)
  {
    SCOPED_TRACE(f.what);
    std::size_t at = 0;
    const std::string text = faultyCopy(f, at);
    // Empty means the row's text was not found in the fixture. The ASSERT ends the test at that
    // row instead of validating a copy without its fault.
    ASSERT_FALSE(text.empty()) << f.from;
    // Three cases: with no text the finding is on the planted spot; with "^" the search runs from
    // the top, as for kScan1; otherwise it runs from the planted spot on. A changed encodedLength,
    // for example, is expected on the line of the next <binary>, not on the line of the attribute.
    const std::size_t anchor = !*f.line_of ? at : f.line_of[0] == '^' ? text.find(f.line_of + 1) : text.find(f.line_of, at);
    ASSERT_NE(anchor, std::string::npos) << f.line_of;
    const std::string expected_line = std::to_string(lineOf(text, anchor));
    spit(box.path("fault.mzML"), text);

    const bool error = std::string(f.severity) == "error";
    const Outcome r = box.run({"validate", "fault.mzML"});
    // A warning alone leaves the file valid and the status 0.
    EXPECT_EQ(r.status, error ? 1 : 0) << r.out << r.err;
    EXPECT_TRUE(reports(r.out, expected_line, f)) << "expected on line " << expected_line << ": " << f.severity << ": " << f.check << ": "
                                                  << f.text << "\n" << r.out;
    // The last line sums up.
    EXPECT_TRUE(contains(r.out, error ? "fault.mzML: not valid: " : "fault.mzML: valid: 0 errors, 1 warning")) << r.out;

    // Whatever xmllint finds with the schema is an error here too, and found by the schema check.
    // (Xerces also holds an IDREF to its ID, as the schema says, where xmllint does not always.)
    const Outcome x = box.run({"--noout", "--schema", schema, "fault.mzML"}, "xmllint");
    // Compared in both directions: a row marked false must be accepted by xmllint, which shows
    // that the finding goes beyond the schema.
    EXPECT_EQ(x.status != 0, f.xmllint) << x.err;
    const bool schema_finding = std::regex_search(r.out, std::regex(": (error|warning): (\\[[^\\]]*\\] )?schema: "));
    // A file that is not well-formed is reported under the check of that name, so no schema
    // finding is asked for.
    if (f.xmllint && std::string(f.check) != "well-formed")
    {
      EXPECT_EQ(r.status, 1);
      // An arrays error counts as well, because damaged base64 breaks the schema too but is
      // reported under "arrays".
      EXPECT_TRUE(schema_finding || std::regex_search(r.out, std::regex(": error: (\\[[^\\]]*\\] )?arrays: "))) << r.out;
    }
  }
}

TEST(Validate, StrictCountsWarningsAndJsonGivesEachSeverity)
{
  Sandbox box;
  std::string text = slurp(fixture("base.mzML"));
  plant(text, "name=\"positive scan\"", "name=\"positive scans\"");
  plant(text, "defaultArrayLength=\"220\"", "defaultArrayLength=\"221\"");
  // Both edits are made first and the index is repaired once, so the two planted faults are all
  // that is left to count.
  spit(box.path("fault.mzML"), reindexed(text));
  Outcome r = box.run({"validate", "--json", "fault.mzML"});
  EXPECT_EQ(r.status, 1);
  // The JSON report is an array; with one input its entry is the first.
  const nlohmann::json j = nlohmann::json::parse(r.out)[0];
  EXPECT_FALSE(j["valid"].get<bool>());
  EXPECT_EQ(j["errors"], 2) << j.dump(2); // the array of that spectrum and the next one
  EXPECT_EQ(j["warnings"], 1);
  for (const auto& p : j["problems"])
  {
    if (p["check"] == "arrays")
    {
      EXPECT_EQ(p["severity"], "error");
      EXPECT_EQ(p["item"], "controllerType=0 controllerNumber=1 scan=2");
    }
    else EXPECT_EQ(p["severity"], "warning") << p.dump();
  }

  text = slurp(fixture("base.mzML"));
  plant(text, "name=\"positive scan\"", "name=\"positive scans\"");
  spit(box.path("warned.mzML"), reindexed(text));
  // The same file is run without and with --strict, so the option alone accounts for the different
  // status.
  EXPECT_EQ(box.run({"validate", "warned.mzML"}).status, 0);
  r = box.run({"validate", "--strict", "warned.mzML"});
  EXPECT_EQ(r.status, 1);
  // Strict changes the verdict and the status, not the severity: the warning is still counted as a
  // warning, beside 0 errors.
  EXPECT_TRUE(contains(r.out, "warned.mzML: not valid: 0 errors, 1 warning (cv 1)\n")) << r.out;
}

TEST(Validate, KeepsGoingAfterADamagedVersionAndAnUnknownVocabulary)
{
  Sandbox box;
  std::string text = slurp(fixture("base.mzML"));
  plant(text, "version=\"1.1.0\"", "version=\"\"");
  // The count goes from 5 to 6 along with the added <cv>, so that the count check has nothing to
  // add to the findings.
  plant(text, "<cvList count=\"5\">", "<cvList count=\"6\"><cv id=\"IMS\" fullName=\"Imaging MS Ontology\" URI=\"https://example.org/ims.obo\"/>");
  // One unknown MS term and two IMS terms take the place of the polarity. Two are needed to show
  // that the notice about the IMS vocabulary comes once and not once per term.
  plant(text, kPositive, "<cvParam cvRef=\"MS\" accession=\"MS:1999999\" name=\"nothing\" /><cvParam cvRef=\"IMS\" accession=\"IMS:1000042\" name=\"max count of pixels x\" value=\"3\"/><cvParam cvRef=\"IMS\" accession=\"IMS:1000043\" name=\"max count of pixels y\" value=\"3\"/>");
  spit(box.path("fault.mzML"), reindexed(text));
  const Outcome r = box.run({"validate", "--json", "fault.mzML"});
  EXPECT_EQ(r.status, 1);
  const nlohmann::json j = nlohmann::json::parse(r.out)[0];
  std::map<std::string, int> checks;
  int not_checked = 0;
  for (const auto& p : j["problems"])
  {
    // Keyed by check and severity, such as "cv error". A key that never came up reads as 0, so an
    // absent finding shows as a wrong count.
    ++checks[p["check"].get<std::string>() + " " + p["severity"].get<std::string>()];
    if (contains(p["message"].get<std::string>(), "vocabulary 'IMS' are not checked")) ++not_checked;
  }
  EXPECT_EQ(checks["version error"], 1) << j.dump(2);
  EXPECT_EQ(not_checked, 1) << j.dump(2); // once, and no mapping finding for the terms
  EXPECT_EQ(checks["cv error"], 1) << j.dump(2); // the unknown MS term, found after the version
  EXPECT_EQ(checks["mapping error"], 1) << j.dump(2); // the unknown MS term is not allowed either
}

TEST(Validate, RealFilesAndWhatVarnelWritesHaveNoError)
{
  Sandbox box;
  // Files of converters: at most the warnings of their vocabulary release.
  const std::pair<const char*, const char*> real[] = {
    {"small.mzML", "valid: 0 errors, 1 warning (cv 1)"},
    {"small.numpress_zlib.mzML", "valid: 0 errors, 1 warning (cv 1)"},
    {"small.32bit_noindex.mzML", "valid: 0 errors, 1 warning (cv 1)"},
    // The PSI example predates renamings: four term names, nine unit names, one intensity without a unit.
    {"tiny.pwiz.1.1.mzML", "valid: 0 errors, 14 warnings (cv 4, units 10)"},
  };
  for (const auto& [name, summary] : real)
  {
    const Outcome r = box.run({"validate", mzml(name)});
    EXPECT_EQ(r.status, 0) << r.out;
    // The summary is matched up to its newline, so a further finding of another check fails the
    // test as well as a changed count.
    EXPECT_TRUE(contains(r.out, mzml(name) + ": " + summary + "\n")) << r.out;
    EXPECT_FALSE(contains(r.out, ": error: ")) << r.out;
  }
  {
    const Outcome r = box.run({"validate", mzml("small.mzML")});
    EXPECT_TRUE(contains(r.out, "warning: cv: the name of MS:1000079 is 'fourier transform ion cyclotron resonance', not")) << r.out;
  }
  // The writer of this one gives its run the id of its sample (xmllint refuses it as well) and
  // points indexListOffset at the blanks before the index.
  {
    const Outcome r = box.run({"validate", mzml("three_test_scans.mzML")});
    EXPECT_EQ(r.status, 1);
    // Asks for the line and the id apart from the schema validator's wording between them.
    EXPECT_TRUE(contains(r.out, ":71: error: schema: ") && contains(r.out, "sample_1")) << r.out;
    EXPECT_TRUE(contains(r.out, "three_test_scans.mzML: not valid: 1 error, 1 warning (index 1, schema 1)\n")) << r.out;
  }

  // What Varnel writes, of those and of a timsTOF-like run (an ion mobility array with an empty value).
  std::vector<std::string> files = {fixture("base_plain.mzML"), fixture("base.mzML"),
                                    std::string(VARNEL_TEST_FIXTURES_DIR) + "/semantics/kept_values.mzML"};
  // Each row is an input and the options for convert; the results are validated together with the
  // fixtures already in files.
  const std::vector<std::pair<std::string, std::vector<std::string>>> conversions = {
    {mzml("small.mzML"), {}},
    {mzml("small.mzML"), {"--zlib", "--32"}},
    {mzml("small.mzML"), {"--numpress", "linear", "--numpress", "pic"}},
    {mzml("three_test_scans.mzML"), {}},
    {mzml("tiny.pwiz.1.1.mzML"), {"--gzip"}},
    {std::string(VARNEL_TEST_FIXTURES_DIR) + "/semantics/kept_values.mzML", {}},
    {std::string(VARNEL_TEST_FIXTURES_DIR) + "/indexed/extra_arrays.mzML", {}},
  };
  for (const auto& [input, options] : conversions)
  {
    // The size of files makes each name unique: the first is written3.mzML, the fifth
    // written7.mzML.gz. A single option is taken to be --gzip, whose output name must end in .gz,
    // so a row with one other option needs a different rule here.
    const std::string out = "written" + std::to_string(files.size()) + (options.size() == 1 ? ".mzML.gz" : ".mzML");
    std::vector<std::string> args = {"convert", "-q"};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back(input);
    args.push_back(out);
    // An output joins the list only after its conversion succeeded; a failure ends the test here
    // instead of showing up as an unreadable file below.
    ASSERT_EQ(box.run(args).status, 0) << input;
    files.push_back(box.path(out));
  }
  for (const std::string& f : files)
  {
    const Outcome r = box.run({"validate", f});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_FALSE(contains(r.out, ": error: ")) << r.out;
  }
}

TEST(Validate, OldVersionsAndUnreadableFiles)
{
  Sandbox box;
  Outcome r = box.run({"validate", mzml("1min.mzML")});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(contains(r.out, "error: version: mzML version '0.99.1'")) << r.out;
  // The version is the only finding for this file, unlike the empty version planted in an earlier
  // test, after which the other checks still run.
  EXPECT_TRUE(contains(r.out, "1min.mzML: not valid: 1 error, 0 warnings (version 1)\n")) << r.out;
  r = box.run({"validate", "missing.mzML"});
  // Status 3 is kept apart from the 1 of a file that was read and found not valid.
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.errLines().size(), 1u) << r.err;
}

TEST(Validate, TheHelpGivesEveryCheckWithItsSeverities)
{
  Sandbox box;
  const Outcome r = box.run({"validate", "--help"});
  EXPECT_EQ(r.status, 0);
  // Each name must stand on a line of its own, indented by two blanks; a mention inside a sentence
  // does not count.
  for (const char* check : {"well-formed", "schema", "version", "cv", "units", "mapping", "consistency", "reference", "position", "count",
                            "arrays", "index"})
    EXPECT_TRUE(contains(r.out, std::string("\n  ") + check + "\n")) << check << "\n" << r.out;
  EXPECT_TRUE(contains(r.out, "--strict")) << r.out;
  EXPECT_TRUE(contains(r.out, "MS:1000513")) << r.out; // array kinds may have an empty value
}

TEST(Validate, OnlyTheInstalledSchemaIsUsedAndNoEntityIsLoaded)
{
  // A document naming a schema of its own that allows anything, and an external entity: the
  // schema is ignored and the entity reads as nothing.
  Sandbox box;
  spit(box.path("secret.txt"), "SECRETWORD");
  spit(box.path("anything.xsd"),
       "<?xml version=\"1.0\"?>\n<xs:schema xmlns:xs=\"http://www.w3.org/2001/XMLSchema\" targetNamespace=\"http://psi.hupo.org/ms/mzml\" "
       "elementFormDefault=\"qualified\"><xs:element name=\"mzML\"><xs:complexType><xs:sequence><xs:any processContents=\"skip\" "
       "minOccurs=\"0\" maxOccurs=\"unbounded\"/></xs:sequence><xs:anyAttribute processContents=\"skip\"/></xs:complexType></xs:element></xs:schema>\n");
  // The edits below move bytes and no reindexed() call follows, so this test relies on the fixture
  // having no offset index that could go stale.
  std::string text = slurp(fixture("base_plain.mzML"));
  text = std::regex_replace(text, std::regex("xsi:schemaLocation=\"[^\"]*\""), "xsi:schemaLocation=\"http://psi.hupo.org/ms/mzml anything.xsd\"",
                            std::regex_constants::format_first_only);
  // The DOCTYPE has to follow the XML declaration and precede the root element, so it is put right
  // behind the first "?>".
  plant(text, "?>", ("?>\n<!DOCTYPE mzML [<!ENTITY x SYSTEM \"" + box.path("secret.txt") + "\">]>").c_str());
  // A <sample> may hold elements only, so any text the entity brought in would break the schema as
  // well as show the word.
  plant(text, "<sample id=\"sa_0\" name=\"\">", "<sample id=\"sa_0\" name=\"\">&x;");
  spit(box.path("clean.mzML"), text);
  Outcome r = box.run({"validate", "clean.mzML"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  // The whole output is compared, so a warning about the entity or the named schema would fail
  // here too.
  EXPECT_EQ(r.out, "clean.mzML: valid\n");

  // anything.xsd would let this element pass, as it skips the content of <mzML>. The error
  // therefore shows that the installed schema did the checking.
  plant(text, "<scanList count=\"1\">", "<scanList count=\"1\"><bogus/>");
  spit(box.path("fault.mzML"), text);
  r = box.run({"validate", "fault.mzML"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(contains(r.out, "schema: no declaration found for element 'bogus'")) << r.out;
  EXPECT_FALSE(contains(r.out + r.err, "SECRETWORD"));
}

TEST(Validate, NamesOutsideAsciiAreReportedAsUtf8)
{
  Sandbox box;
  std::string text = slurp(fixture("base.mzML"));
  // Given as character references, so the file itself stays ASCII here. The three characters take
  // 2, 2 and 4 bytes in UTF-8, and the last, U+1F600, needs a surrogate pair in UTF-16, which a
  // conversion unit by unit would spoil.
  plant(text, "name=\"positive scan\"", "name=\"positive &#xE4;&#x3A9;&#x1F600;\"");
  spit(box.path("fault.mzML"), reindexed(text));
  const Outcome r = box.run({"validate", "fault.mzML"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(contains(r.out, "is 'positive scan', not 'positive \xC3\xA4\xCE\xA9\xF0\x9F\x98\x80'")) << r.out;
}

namespace
{
  /// Replaces the `n`th occurrence (from 0) of `from` by `to`.
  void plantAt(std::string& text, std::size_t n, const std::string& from, const std::string& to)
  {
    std::size_t at = text.find(from);
    // Starts each search one character further on. With n = 0 the loop does not run and the first
    // occurrence stands.
    for (; n > 0 && at != std::string::npos; --n) at = text.find(from, at + 1);
    // An ASSERT here leaves only this helper: the failure is recorded and the calling test goes on
    // with the text unchanged.
    ASSERT_NE(at, std::string::npos) << from;
    text.replace(at, from.size(), to);
  }

  /// The reports of a plain file, which is checked a run of items at a time, on one thread and on
  /// four, are those of its gzip copy, which is read as one document.
  void expectTheSameOnTheWorkers(const Sandbox& box, const std::string& file)
  {
    const std::string gz = box.path("whole.mzML.gz");
    // Runs through the shell for the redirection, which replaces the gzip copy of an earlier call.
    ASSERT_EQ(box.run({"-c", "gzip -c " + quote(file) + " > " + quote(gz)}, "/bin/sh").status, 0);
    // The reports name their input, so the gzip path is turned into the plain one before they are
    // compared. The search starts from the top after each replacement and ends only because the
    // plain name does not contain the gzip path.
    const auto named = [&](std::string text) {
      for (std::size_t at; (at = text.find(gz)) != std::string::npos;) text.replace(at, gz.size(), file);
      return text;
    };
    for (const char* form : {"", "--json"})
    {
      for (const char* threads : {"1", "4"})
      {
        SCOPED_TRACE(std::string(form) + " --threads " + threads);
        std::vector<std::string> pieces = {"validate", "--threads", threads, file}, whole = {"validate", "--threads", threads, gz};
        // The form goes right behind "validate". For the text report nothing is inserted, as an
        // empty string would be an argument of its own.
        if (*form)
        {
          pieces.insert(pieces.begin() + 1, form);
          whole.insert(whole.begin() + 1, form);
        }
        const Outcome a = box.run(whole), b = box.run(pieces);
        // Status, report and standard error are all compared, so findings must come in the same
        // order too, whichever worker made them.
        EXPECT_EQ(a.status, b.status) << file;
        EXPECT_EQ(named(a.out), b.out) << file;
        EXPECT_EQ(named(a.err), b.err) << file;
      }
    }
  }
}

TEST(Validate, APlainFileCheckedInPiecesGivesTheReportOfTheWholeDocument)
{
  Sandbox box;
  // Each one-fault copy, and the real files.
  for (const Fault& f : kFaults)
  {
    SCOPED_TRACE(f.what);
    std::size_t at = 0;
    spit(box.path("fault.mzML"), faultyCopy(f, at));
    expectTheSameOnTheWorkers(box, "fault.mzML");
  }
  // Only the two reports are compared, not the verdict, so files with errors serve here as well.
  for (const char* name : {"small.mzML", "small.numpress_zlib.mzML", "tiny.pwiz.1.1.mzML", "three_test_scans.mzML", "1min.mzML"})
    expectTheSameOnTheWorkers(box, mzml(name));

  // Faults whose finding needs more than the items of one run: ids and references across the
  // document, a list's count, positions, a vocabulary reported once, ids the parser never saw.
  const std::string scan = "controllerType=0 controllerNumber=1 scan=";
  struct Case
  {
    const char* what;
    // Occurrence (from 0), text to find and replacement, applied in turn, each to the result of
    // the one before. An edited tag may no longer match: with {1, "<scan >"} and then {4, "<scan
    // >"}, the second counts without the tag already changed and so reaches occurrence 5 of the
    // fixture.
    std::vector<std::tuple<std::size_t, std::string, std::string>> plants;
  };
  const Case cases[] = {
    {"an id of an earlier run, twice", {{0, scan + "5\" index", scan + "1\" index"}, {0, scan + "6\" index", scan + "1\" index"}}},
    {"a chromatogram with a spectrum's id", {{0, "<chromatogram id=\"TIC\"", "<chromatogram id=\"" + scan + "3\""}}},
    {"references into other runs", {{0, "<precursor>", "<precursor spectrumRef=\"" + scan + "6\">"}, {2, "<precursor>", "<precursor spectrumRef=\"" + scan + "1\">"}}},
    {"a reference to nothing, twice", {{1, "<scan >", "<scan instrumentConfigurationRef=\"ic_nope\">"}, {4, "<scan >", "<scan instrumentConfigurationRef=\"ic_nope\">"}}},
    {"two references to nothing", {{1, "<scan >", "<scan instrumentConfigurationRef=\"ic_a\">"}, {4, "<scan >", "<scan instrumentConfigurationRef=\"ic_b\">"}}},
    {"counts of the lists", {{0, "<spectrumList count=\"6\"", "<spectrumList count=\"7\""}, {0, "<chromatogramList count=\"1\"", "<chromatogramList count=\"0\""}}},
    {"positions in later runs", {{0, "index=\"4\" defaultArrayLength", "index=\"2\" defaultArrayLength"}, {0, "index=\"0\" defaultArrayLength=\"48\"", "index=\"3\" defaultArrayLength=\"48\""}}},
    {"a vocabulary not shipped, in two runs", {{2, kPositive, "<cvParam cvRef=\"MS\" accession=\"XY:0000001\" name=\"x\" />"}, {4, kPositive, "<cvParam cvRef=\"MS\" accession=\"XY:0000002\" name=\"y\" />"}}},
    {"a fault in the last run's last lines", {{0, "</binaryDataArrayList>\n\t\t\t</chromatogram>", "</binaryDataArrayList><bogus/>\n\t\t\t</chromatogram>"}}},
    {"not well-formed in a later run", {{4, "</scanList>", "</scanLis>"}}},
    {"a fault in the offset index", {{0, "<index name=\"chromatogram\">", "<index name=\"chromatogram\"><bogus/>"}}},
    {"a header id twice", {{0, "<software id=\"so_default\"", "<software id=\"so_in_0\""}}},
    {"a header element without its id", {{0, "<software id=\"so_default\"", "<software"}}},
    {"an item id twice in one run and across runs", {{0, scan + "2\" index", scan + "1\" index"}, {0, scan + "4\" index", scan + "1\" index"}}},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.what);
    std::string text = slurp(fixture("base.mzML"));
    for (const auto& [n, from, to] : c.plants) plantAt(text, n, from, to);
    // Repairing the index last keeps stale offsets out of the comparison. Where an id was renamed,
    // its old index entry is given offset 0.
    spit(box.path("fault.mzML"), reindexed(text));
    expectTheSameOnTheWorkers(box, "fault.mzML");
    // Two empty reports would also be equal, so this makes sure that something was reported for
    // the file.
    EXPECT_NE(box.run({"validate", "fault.mzML"}).out.find("fault.mzML: "), std::string::npos);
  }
}

TEST(Validate, NumbersFollowTheLexicalRulesOfXmlSchema)
{
  Sandbox box;
  // "scan start time" takes an xsd:float.
  const std::pair<const char*, bool> values[] = {
    {"0.2961", true}, {"+.5e-3", true}, {"1.E5", true}, {"-7", true}, {"INF", true}, {"-INF", true}, {"NaN", true},
    {".", false}, {"1e", false}, {"e5", false}, {"+-1", false}, {"1.2.3", false}, {"nan", false}, {"0x10", false}, {"-NaN", false},
  };
  // The refused values include "nan" and "0x10", which strtod would take, so a check built on it
  // alone would fail here. INF may carry a sign but NaN may not, and the case of the letters
  // counts.
  for (const auto& [value, valid] : values)
  {
    SCOPED_TRACE(value);
    std::string text = slurp(fixture("base.mzML"));
    plant(text, "value=\"0.2961\"", (std::string("value=\"") + value + "\"").c_str());
    spit(box.path("number.mzML"), reindexed(text));
    const Outcome r = box.run({"validate", "number.mzML"});
    // Tested both ways: the message must appear for a bad value and must not appear for a good
    // one.
    EXPECT_EQ(contains(r.out, "needs a value of type xsd:float"), !valid) << r.out;
  }
}
