// Behaviour of the writer operations: escaping, parameter lines, references between
// elements, binary arrays and the offsets of the index.

#include "WriterSupport.h"

#include <varnel/FORMAT/DATAACCESS/PlainMSDataWritingConsumer.h>
#include <varnel/FORMAT/MzMLFile.h>
#include <varnel/core/concept/Exception.h>
#include <varnel/core/concept/LogStream.h>

#include <algorithm>
#include <regex>
#include <unistd.h>

using namespace Varnel;
using namespace WriterTest;

namespace
{
  // Returns the first line that has `needle` anywhere in it, indentation included, so callers trim
  // it before comparing. With no match the result is an empty string, which makes a comparison
  // fail instead of throwing.
  std::string lineWith(const std::string& doc, const std::string& needle)
  {
    for (const auto& line : splitLines(doc))
    {
      if (line.find(needle) != std::string::npos)
      {
        return line;
      }
    }
    return std::string();
  }

  // Puts the lines of a `section` back into one string so that it can be searched as a whole. An
  // empty section gives an empty string, which lets a caller tell that the element was missing.
  std::string joinLines(const std::vector<std::string>& lines)
  {
    std::string text;
    for (const auto& line : lines)
    {
      text += line + "\n";
    }
    return text;
  }

  // The search resumes one character after each hit, so overlapping matches count too: "aa" is
  // found twice in "aaa". The tags searched for here cannot overlap themselves.
  std::size_t countOf(const std::string& text, const std::string& needle)
  {
    std::size_t n = 0;
    for (std::size_t pos = text.find(needle); pos != std::string::npos; pos = text.find(needle, pos + 1))
    {
      ++n;
    }
    return n;
  }

  // Peaks get the m/z values 100, 101, 102 and so on, in ascending order, all with intensity 5.
  // With `peaks` at 0 the spectrum has nothing but its ID. The default of two peaks is what the
  // expected `defaultArrayLength="2"` and the two-element data arrays in the tests below rest on.
  Spectrum spectrumWithPeaks(const String& native_id, std::size_t peaks = 2)
  {
    Spectrum sp;
    sp.setNativeID(native_id);
    for (std::size_t i = 0; i < peaks; ++i)
    {
      Peak1D p;
      p.setMZ(100.0 + static_cast<double>(i));
      p.setIntensity(5.0f);
      sp.push_back(p);
    }
    return sp;
  }

  // Makes a new object on every call, so two results are equal in content but are different
  // pointers. Tests that need one shared step must call this once and reuse the list.
  DataProcessingPtr picking()
  {
    auto dp = std::make_shared<DataProcessing>();
    dp->setProcessingActions({DataProcessing::PEAK_PICKING});
    return dp;
  }

  // Collects log lines while it is in scope and puts the earlier sink back on destruction. The
  // sink holds a pointer to this object, so it must stay where it was built, and a copy would
  // point back at the original and restore the sink a second time. Create it before the code whose
  // messages are wanted.
  struct LogCapture
  {
    std::vector<std::string> lines;
    Log::Sink previous;
    LogCapture()
    {
      previous = Log::setSink([this](Log::Level, const std::string& line) { lines.push_back(line); });
    }
    ~LogCapture() { Log::setSink(previous); }
  };
}

TEST(WriterEscaping, AttributeTextIsEscapedAndKeptLatin1)
{
  // Internal text is UTF-8, the document is declared ISO-8859-1.
  struct Case
  {
    const char* in;
    const char* out;
  };
  // The bytes C3 A9 are U+00E9, which fits in Latin-1 and becomes the single byte E9. The bytes E2
  // 82 AC are U+20AC, decimal 8364, which is above 255 and so needs a numeric reference. The
  // literal holding the control character is split in two because `\x01b` would be read as one
  // longer hex escape.
  const Case cases[] = {
    {"plain name", "plain name"},
    {"<&\"'>", "&lt;&amp;&quot;&apos;&gt;"},
    {"&amp;", "&amp;amp;"},                 // no entity is recognised in the input
    {"caf\xc3\xa9", "caf\xe9"},             // Latin-1 characters as their byte
    {"5 \xe2\x82\xac", "5 &#8364;"},        // beyond Latin-1 as a reference
    {"a\x01" "b", "ab"},                    // not representable in XML 1.0
    {"tab\there", "tab&#9;here"},           // survives attribute normalisation
    {"bad \xff byte", "bad \xff byte"},     // not UTF-8: taken as Latin-1
  };
  for (const Case& c : cases)
  {
    Experiment exp;
    exp.getSample().setName(c.in);
    const std::string doc = writeDocument(exp);
    // Compares the whole start tag and not just the name, so an additional attribute or a changed
    // sample id fails as well.
    EXPECT_EQ(trimmed(lineWith(doc, "<sample id=")), std::string("<sample id=\"sa_0\" name=\"") + c.out + "\">")
      << c.in;
  }

  // Also where the text would otherwise be written as stored.
  Experiment exp;
  // A version attribute and a cvParam value are checked here besides the sample name, since
  // escaping has to hold for each of these places in the document.
  exp.getInstrument().setSoftware(Software("tool", "1.0 <beta>"));
  exp.setFractionIdentifier("f&1");
  const std::string doc = writeDocument(exp);
  EXPECT_NE(doc.find("<software id=\"so_in_0\" version=\"1.0 &lt;beta&gt;\" >"), std::string::npos);
  EXPECT_NE(doc.find("name=\"fraction identifier\" value=\"f&amp;1\" />"), std::string::npos);
}

TEST(WriterParams, UnitOfMetaValue)
{
  Experiment exp;
  Writer writer(exp);
  ControlledVocabulary::CVTerm term;
  term.id = "MS:1000016";
  term.name = "scan start time";

  // The test sets nothing but the unit's accession. The expected `unitName="second"` therefore has
  // to come from the vocabulary, and `unitCvRef` matches the prefix of the accession.
  DataValue seconds(2.5);
  seconds.setUnit("UO:0000010");
  EXPECT_EQ(writer.writeCV_(term, seconds),
            "<cvParam cvRef=\"MS\" accession=\"MS:1000016\" name=\"scan start time\" value=\"2.5\" "
            "unitAccession=\"UO:0000010\" unitName=\"second\" unitCvRef=\"UO\"/>\n");

  // A unit the vocabulary lacks keeps its accession instead of failing the whole document.
  DataValue odd(1.0);
  odd.setUnit("UO:9999999");
  EXPECT_EQ(writer.writeCV_(term, odd),
            "<cvParam cvRef=\"MS\" accession=\"MS:1000016\" name=\"scan start time\" value=\"1\" "
            "unitAccession=\"UO:9999999\" unitCvRef=\"UO\"/>\n");
  // The prefix makes the difference to the case above: `UO:9999999` still names a known vocabulary
  // and keeps `unitCvRef`, while `XX:1` keeps its accession alone.
  DataValue foreign(1.0);
  foreign.setUnit("XX:1");
  EXPECT_EQ(writer.writeCV_(term, foreign),
            "<cvParam cvRef=\"MS\" accession=\"MS:1000016\" name=\"scan start time\" value=\"1\" "
            "unitAccession=\"XX:1\"/>\n");

  // An empty value drops the `value` attribute altogether instead of writing `value=""`.
  EXPECT_EQ(writer.writeCV_(term, DataValue::EMPTY),
            "<cvParam cvRef=\"MS\" accession=\"MS:1000016\" name=\"scan start time\"/>\n");
}

TEST(WriterParams, UserParamTypesAndTermValuedNames)
{
  Experiment exp;
  Writer writer(exp);
  MetaInfoInterface meta;
  meta.setMetaValue("an int", DataValue(3));
  meta.setMetaValue("a double", DataValue(0.5));
  meta.setMetaValue("a list", DataValue(IntList{1, 2}));
  meta.setMetaValue("brenda source tissue", DataValue("liver"));
  meta.setMetaValue("GO cellular component", DataValue("no such component"));
  meta.setMetaValue("text", DataValue("a<b"));
  std::ostringstream os;
  // The 2 is the number of tabs before each line. The path names the place in the document for
  // which the validator decides whether a term may be written.
  writer.writeUserParam_(os, meta, 2, "/mzML/sampleList/sample/cvParam/@accession", writer.validator());
  // The term named by the tissue comes first and without a value; a name that is no term
  // writes nothing; every other value becomes a user line with its type.
  EXPECT_EQ(os.str(),
            "\t\t<cvParam cvRef=\"BTO\" accession=\"BTO:0000759\" name=\"liver\"/>\n"
            "\t\t<userParam name=\"an int\" type=\"xsd:integer\" value=\"3\"/>\n"
            "\t\t<userParam name=\"a double\" type=\"xsd:double\" value=\"0.5\"/>\n"
            "\t\t<userParam name=\"a list\" type=\"xsd:string\" value=\"[1, 2]\"/>\n"
            "\t\t<userParam name=\"text\" type=\"xsd:string\" value=\"a&lt;b\"/>\n");

  // A record without meta values must leave the stream untouched, so callers may call this
  // unconditionally.
  std::ostringstream none;
  writer.writeUserParam_(none, MetaInfoInterface(), 2, "/mzML/sampleList/sample/cvParam/@accession",
                         writer.validator());
  EXPECT_EQ(none.str(), "");
}

TEST(WriterParams, SoftwareAndSourceFileTerms)
{
  Experiment exp;
  Writer writer(exp);
  const auto validator = writer.validator();
  struct SoftwareCase
  {
    const char* name;
    const char* line;
  };
  // A name may find its term without being identical to it: "ProteoWizard" gives "ProteoWizard
  // software". A name that matches no term falls back to the custom tool term, with the name as
  // its value, and an empty name takes the same path with an empty value.
  const SoftwareCase software_cases[] = {
    {"Xcalibur", "<cvParam cvRef=\"MS\" accession=\"MS:1000532\" name=\"Xcalibur\" />"},
    {"ProteoWizard", "<cvParam cvRef=\"MS\" accession=\"MS:1000615\" name=\"ProteoWizard software\" />"},
    {"my tool", "<cvParam cvRef=\"MS\" accession=\"MS:1000799\" name=\"custom unreleased software tool\" value=\"my tool\" />"},
    {"", "<cvParam cvRef=\"MS\" accession=\"MS:1000799\" name=\"custom unreleased software tool\" value=\"\" />"},
  };
  for (const auto& c : software_cases)
  {
    std::ostringstream os;
    writer.writeSoftware_(os, "so_x", Software(c.name), validator);
    const auto lines = splitLines(os.str());
    // The assertion stops the test before the indexed reads below could go past the end. It also
    // fixes the number of terms at one, between the start and the end tag.
    ASSERT_EQ(lines.size(), 3u) << c.name;
    EXPECT_EQ(lines[0], "\t\t<software id=\"so_x\" version=\"\" >") << c.name;
    EXPECT_EQ(lines[1], std::string("\t\t\t") + c.line) << c.name;
    EXPECT_EQ(lines[2], "\t\t</software>");
  }

  // What has no term of known kind is left out: no empty checksum, no stand-in format.
  struct FileCase
  {
    const char* type;
    SourceFile::ChecksumType checksum;
    const char* native_id_type;
    std::vector<std::string> terms;
  };
  const std::string thermo_ids = "accession=\"MS:1000768\" name=\"Thermo nativeID format\" />";
  // The expected terms stand in the order checksum, file format, native ID format, and a missing
  // one leaves no gap. The checksum text "abc" is set in every case, so the rows with
  // `UNKNOWN_CHECKSUM` show that it is the type that decides whether a checksum line appears.
  const FileCase file_cases[] = {
    {"mzML format", SourceFile::SHA1, "Thermo nativeID format",
     {"accession=\"MS:1000569\" name=\"SHA-1\" value=\"abc\" />", "accession=\"MS:1000584\" name=\"mzML format\" />",
      thermo_ids}},
    {"Thermo RAW file", SourceFile::MD5, "Thermo nativeID format",
     {"accession=\"MS:1000568\" name=\"MD5\" value=\"abc\" />", "accession=\"MS:1000563\" name=\"Thermo RAW format\" />",
      thermo_ids}},
    {"no such type", SourceFile::UNKNOWN_CHECKSUM, "Thermo nativeID format", {thermo_ids}},
    {"mzML format", SourceFile::UNKNOWN_CHECKSUM, "no such id format",
     {"accession=\"MS:1000584\" name=\"mzML format\" />"}},
    {"", SourceFile::UNKNOWN_CHECKSUM, "", {}},
  };
  for (const auto& c : file_cases)
  {
    SCOPED_TRACE(std::string(c.type) + " / " + c.native_id_type);
    SourceFile file;
    file.setNameOfFile("a&b.raw");
    file.setPathToFile("file:///data");
    file.setFileType(c.type);
    file.setChecksum("abc", c.checksum);
    file.setNativeIDType(c.native_id_type);
    std::ostringstream os;
    writer.writeSourceFile_(os, "sf_ru_0", file, validator);
    // Builds the full element, so the comparison also catches an additional line or a wrong order.
    // The last case, with no terms at all, still expects the start and end tags.
    std::vector<std::string> expected = {"\t\t\t<sourceFile id=\"sf_ru_0\" name=\"a&amp;b.raw\" location=\"file:///data\">"};
    for (const std::string& term : c.terms) expected.push_back("\t\t\t\t<cvParam cvRef=\"MS\" " + term);
    expected.push_back("\t\t\t</sourceFile>");
    EXPECT_EQ(splitLines(os.str()), expected);
  }
}

// One ID without a key=value form renumbers the whole run: "scan=10", "no key value" and "also
// bad" become "spectrum=0", "spectrum=1" and "spectrum=2". Since the first spectrum changes too,
// the IDs have to be checked before any spectrum is written.
TEST(WriterDocument, NativeIdsWithoutKeyValueAreRenumbered)
{
  Experiment exp;
  exp.addSpectrum(spectrumWithPeaks("scan=10"));
  exp.addSpectrum(spectrumWithPeaks("no key value"));
  exp.addSpectrum(spectrumWithPeaks("also bad"));
  LogCapture log;
  PeakFileOptions indexed;
  indexed.setWriteIndex(true);
  // The `Writer` is used directly instead of `writeDocument` because its offsets are read after
  // the document has been written.
  Writer writer(exp, indexed);
  std::ostringstream os;
  writer.writeTo(os);
  const std::string doc = os.str();

  std::size_t warnings = 0;
  for (const auto& line : log.lines)
  {
    // The comparison adds 0 or 1 per log line. Two of the IDs are bad, yet the message must come
    // once per document, not once per ID.
    warnings += line.find("Invalid native IDs detected.") != std::string::npos;
  }
  EXPECT_EQ(warnings, 1u);
  // Every spectrum, also the one before the offending ID, and the index ids with them.
  for (int i = 0; i < 3; ++i)
  {
    const std::string id = "spectrum=" + std::to_string(i);
    EXPECT_NE(doc.find("<spectrum id=\"" + id + "\" index=\"" + std::to_string(i) + "\""), std::string::npos);
    EXPECT_EQ(writer.spectrum_offsets_[i].first, id);
  }
}

TEST(WriterDocument, OffsetsPointAtTheElements)
{
  Experiment exp;
  exp.addSpectrum(spectrumWithPeaks("scan=1 & x"));
  exp.addSpectrum(spectrumWithPeaks("scan=2", 0));
  Chromatogram chrom;
  chrom.setNativeID("TIC");
  exp.addChromatogram(chrom);
  // The same chromatogram is added twice on purpose: a repeated ID must still give two index
  // entries, as the size check below expects.
  exp.addChromatogram(chrom);
  PeakFileOptions indexed;
  indexed.setWriteIndex(true);
  Writer writer(exp, indexed);
  std::ostringstream os;
  writer.writeTo(os);
  const std::string doc = os.str();

  ASSERT_EQ(writer.spectrum_offsets_.size(), 2u);
  ASSERT_EQ(writer.chromatogram_offsets_.size(), 2u);
  // The index keeps the id as it is, the document has it escaped.
  EXPECT_EQ(writer.spectrum_offsets_[0].first, "scan=1 & x");
  // Compares the document with `text` at exactly `pos`. A position beyond the end makes `compare`
  // throw, which fails the test too.
  auto at = [&doc](std::int64_t pos, const std::string& text) {
    return doc.compare(static_cast<std::size_t>(pos), text.size(), text) == 0;
  };
  EXPECT_TRUE(at(writer.spectrum_offsets_[0].second, "<spectrum id=\"scan=1 &amp; x\" index=\"0\" "));
  EXPECT_TRUE(at(writer.spectrum_offsets_[1].second, "<spectrum id=\"scan=2\" index=\"1\" "));
  for (const auto& entry : writer.chromatogram_offsets_)
  {
    EXPECT_EQ(entry.first, "TIC");
    // The text starts with six spaces and the position is moved back by six, so the offset itself
    // has to land on the `<`, as it does for spectra. The check fixes the indentation at the same
    // time.
    EXPECT_TRUE(at(entry.second - 6, "      <chromatogram id=\"TIC\""));
  }
}

// Without an index the writer keeps nothing per item: streaming memory does not grow with the run.
TEST(WriterDocument, WithoutAnIndexNoOffsetsAreKept)
{
  Experiment exp;
  for (int i = 0; i < 3; ++i) exp.addSpectrum(spectrumWithPeaks("scan=" + std::to_string(i + 1)));
  Chromatogram chrom;
  chrom.setNativeID("TIC");
  exp.addChromatogram(chrom);
  Writer writer(exp);
  std::ostringstream os;
  writer.writeTo(os);
  // Finding the last spectrum shows that the document really was written, so the empty offset
  // lists below are not just the result of writing nothing.
  EXPECT_NE(os.str().find("<spectrum id=\"scan=3\""), std::string::npos);
  EXPECT_EQ(os.str().find("<indexList"), std::string::npos);
  EXPECT_TRUE(writer.spectrum_offsets_.empty());
  EXPECT_TRUE(writer.chromatogram_offsets_.empty());
}

TEST(WriterDocument, EmptyRunAskedForIndexedIsWrittenPlainAndSaysSo)
{
  // The index schema wants at least one offset: a run with nothing in it can only be plain, and
  // the caller who asked for an index is told; a run with items is not warned about.
  const std::string out = (std::filesystem::temp_directory_path() / ("varnel_empty_index_" +
                                                                     std::to_string(::getpid()) + ".mzML")).string();
  const std::string expected = "A run without spectra or chromatograms is written without an index";
  // Runs all four combinations of writing route and index setting, because both routes must give
  // the same plain document and the same message.
  for (const bool streamed : {false, true})
  {
    SCOPED_TRACE(streamed ? "writing consumer" : "store");
    for (const bool indexed : {false, true})
    {
      // Declared inside the loop so that the count starts at zero for each combination and the
      // earlier sink is back before the next one.
      LogCapture log;
      PeakFileOptions options;
      options.setWriteIndex(indexed);
      if (streamed)
      {
        PlainMSDataWritingConsumer consumer(out);
        consumer.setOptions(options);
        // No item is ever passed to the consumer. It has to be closed before the file is read,
        // since the document is checked for its end tag.
        consumer.close();
      }
      else
      {
        MzMLFile file;
        file.setOptions(options);
        file.store(out, Experiment());
      }
      std::ifstream in(out);
      const std::string doc((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      EXPECT_EQ(doc.find("<indexedmzML"), std::string::npos);
      EXPECT_NE(doc.find("</mzML>"), std::string::npos);
      const std::size_t warned = std::count_if(log.lines.begin(), log.lines.end(), [&](const std::string& line) {
        return line.find(expected) != std::string::npos;
      });
      EXPECT_EQ(warned, indexed ? 1u : 0u) << indexed;
    }
  }
  std::filesystem::remove(out);
}

TEST(WriterDocument, ElementsWithoutPeaks)
{
  Experiment exp;
  Spectrum sp = spectrumWithPeaks("scan=1", 0);
  // The spectrum gets a data array but no peaks, which is the case where a writer could still open
  // an array list for the data array alone.
  sp.getFloatArrays().resize(1);
  exp.addSpectrum(sp);
  Chromatogram chrom;
  chrom.setNativeID("empty");
  exp.addChromatogram(chrom);
  const std::string doc = writeDocument(exp);

  // The spectrum's data arrays go with its peaks; the chromatogram always has both arrays.
  const std::string spectrum = joinLines(section(doc, "<spectrum ", "</spectrum>"));
  // Without this check a missing spectrum would pass the next line, since a search in an empty
  // string finds nothing either.
  ASSERT_FALSE(spectrum.empty());
  EXPECT_EQ(spectrum.find("<binaryDataArrayList"), std::string::npos);
  const std::string joined = joinLines(section(doc, "<chromatogram ", "</chromatogram>"));
  EXPECT_NE(joined.find("<binaryDataArrayList count=\"2\">"), std::string::npos);
  EXPECT_EQ(countOf(joined, "<binaryDataArray encodedLength=\"0\">"), 2u);
  EXPECT_EQ(countOf(joined, "<binary></binary>"), 2u);
}

TEST(WriterReferences, SpectrumProcessingRefNamesAWrittenElement)
{
  const ProcessingList shared{picking()};
  // Has the same content as `shared` but a different pointer, so the test tells comparison by
  // content from comparison by address.
  const ProcessingList equal_copy{std::make_shared<DataProcessing>(*shared[0])};
  auto other_step = std::make_shared<DataProcessing>();
  other_step->setProcessingActions({DataProcessing::SMOOTHING});
  const ProcessingList other{other_step};

  Experiment exp;
  for (const ProcessingList& list : {shared, shared, equal_copy, other})
  {
    // The size is read before the spectrum is added, which gives the IDs "scan=0" to "scan=3".
    Spectrum sp = spectrumWithPeaks("scan=" + std::to_string(exp.size()));
    sp.setDataProcessing(list);
    exp.addSpectrum(sp);
  }
  const std::string doc = writeDocument(exp);
  // Spectrum 0 names the default, 1 and 2 share it, 3 has a list of its own.
  EXPECT_NE(doc.find("<spectrum id=\"scan=0\" index=\"0\" defaultArrayLength=\"2\" dataProcessingRef=\"dp_sp_0\">"),
            std::string::npos);
  EXPECT_NE(doc.find("<spectrum id=\"scan=1\" index=\"1\" defaultArrayLength=\"2\">"), std::string::npos);
  EXPECT_NE(doc.find("<spectrum id=\"scan=2\" index=\"2\" defaultArrayLength=\"2\">"), std::string::npos);
  EXPECT_NE(doc.find("<spectrum id=\"scan=3\" index=\"3\" defaultArrayLength=\"2\" dataProcessingRef=\"dp_sp_1\">"),
            std::string::npos);
  EXPECT_NE(doc.find("<dataProcessingList count=\"2\">"), std::string::npos);

  // A writer that saw only the first spectrum in its header (as the writing consumer does)
  // cannot refer to lists, source files or array processing it never wrote.
  Experiment first_only;
  first_only.addSpectrum(exp[0]);
  Writer writer(first_only);
  std::vector<ProcessingList> dps;
  std::ostringstream os;
  const auto validator = writer.validator();
  // The same `dps` goes to `writeHeader_` and then to `writeSpectrum_`, so the order matters: the
  // spectrum is written against the lists of a header that saw the picking step and not the
  // smoothing one.
  writer.writeHeader_(os, first_only, dps, validator);
  Spectrum late = exp[3];
  late.getSourceFile().setNameOfFile("late.raw");
  late.getFloatArrays().resize(1);
  late.getFloatArrays()[0].push_back(1.0f);
  late.getFloatArrays()[0].push_back(2.0f);
  late.getFloatArrays()[0].getDataProcessing() = other;
  std::ostringstream spectrum_text;
  // The index is passed in and written as given: 7 appears in the tag although this is the first
  // spectrum in the stream. A streaming caller must therefore count for itself.
  writer.writeSpectrum_(spectrum_text, late, 7, validator, false, dps);
  const std::string written = spectrum_text.str();
  EXPECT_EQ(splitLines(written).front(), "\t\t\t<spectrum id=\"scan=3\" index=\"7\" defaultArrayLength=\"2\">");
  // Searches the whole text of the spectrum, so it covers both the reference of the spectrum and
  // that of its float array, which carry the same unwritten list.
  EXPECT_EQ(written.find("dataProcessingRef"), std::string::npos);
  EXPECT_EQ(written.find("sourceFileRef"), std::string::npos);
}

TEST(WriterReferences, ChromatogramsWithoutSpectraGetOneDefaultProcessing)
{
  Experiment exp;
  Chromatogram chrom;
  chrom.setNativeID("TIC");
  chrom.getDataProcessing().push_back(picking());
  exp.addChromatogram(chrom);
  const std::string doc = writeDocument(exp);
  // The chromatogram's own list takes the id `dp_sp_0` when there are no spectra. Both the element
  // and the list count are checked, so an additional empty default would fail.
  EXPECT_EQ(countOf(doc, "<dataProcessing id=\"dp_sp_0\">"), 1u);
  EXPECT_NE(doc.find("<dataProcessingList count=\"1\">"), std::string::npos);
  EXPECT_NE(doc.find("name=\"peak picking\""), std::string::npos);
}

TEST(WriterReferences, ArrayProcessingRefOnlyForFloatArraysOfSpectra)
{
  Experiment exp;
  Spectrum sp = spectrumWithPeaks("scan=1");
  // The first float array stays without processing and the second gets a step, so the two differ
  // in nothing but the reference.
  sp.getFloatArrays().resize(2);
  sp.getFloatArrays()[1].getDataProcessing().push_back(picking());
  sp.getIntegerArrays().resize(1);
  sp.getIntegerArrays()[0].getDataProcessing().push_back(picking());
  for (auto& array : sp.getFloatArrays())
  {
    array.assign({1.0f, 2.0f});
  }
  sp.getIntegerArrays()[0].assign({1, 2});
  exp.addSpectrum(sp);
  Chromatogram chrom;
  chrom.setNativeID("TIC");
  chrom.getFloatArrays().resize(1);
  chrom.getFloatArrays()[0].getDataProcessing().push_back(picking());
  exp.addChromatogram(chrom);
  const std::string doc = writeDocument(exp);

  // Base64 turns every three bytes, or part of them, into four characters. Two floats are 8 bytes
  // and give 12 characters. The integers need 24, which fits 16 bytes, so each one is written with
  // eight.
  EXPECT_NE(doc.find("<binaryDataArray arrayLength=\"2\" encodedLength=\"12\" >"), std::string::npos);
  EXPECT_NE(doc.find("<binaryDataArray arrayLength=\"2\" encodedLength=\"24\" >"), std::string::npos); // integers
  // The spectrum's own list is empty but still takes `dp_sp_0`, which is why the list of the array
  // is `dp_sp_1`.
  EXPECT_NE(doc.find("<binaryDataArray arrayLength=\"2\" encodedLength=\"12\" dataProcessingRef=\"dp_sp_1\">"),
            std::string::npos);
  EXPECT_EQ(countOf(doc, "<binaryDataArray arrayLength=\"2\" encodedLength=\"12\" dataProcessingRef="), 1u);
  EXPECT_NE(doc.find("<dataProcessing id=\"dp_sp_1\">"), std::string::npos);
}

TEST(WriterReferences, ArraysShareTheElementOfAnEqualList)
{
  // Each case: the spectra's own lists and those of their processed arrays; the document holds
  // one dataProcessing element per distinct list, and each array names the one equal to its own.
  const ProcessingList picked{picking()};
  auto smoothing = std::make_shared<DataProcessing>();
  smoothing->setProcessingActions({DataProcessing::SMOOTHING});
  const ProcessingList smoothed{smoothing};
  struct Case
  {
    const char* what;
    // `spectrum_lists` and `array_lists` run in parallel and must have the same length: entry s of
    // both goes into spectrum s. `array_refs` holds the expected references in document order.
    std::vector<ProcessingList> spectrum_lists;
    std::vector<ProcessingList> array_lists;
    std::size_t elements;
    std::vector<std::string> array_refs;
  };
  // In "as the other spectrum" the first array is smoothed and names `dp_sp_1`, the list of the
  // spectrum after it, so the lists of all spectra have to be numbered before the arrays are
  // resolved. In "as each other" the empty list of the spectra takes `dp_sp_0`, so the shared
  // smoothing list becomes `dp_sp_1` and two elements are written.
  const std::vector<Case> cases = {
    {"as the spectrum", {picked, picked}, {picked, picked}, 1, {"dp_sp_0", "dp_sp_0"}},
    {"as each other", {ProcessingList(), ProcessingList()}, {smoothed, smoothed}, 2, {"dp_sp_1", "dp_sp_1"}},
    {"as the other spectrum", {picked, smoothed}, {smoothed, picked}, 2, {"dp_sp_1", "dp_sp_0"}},
    {"an equal copy", {picked, picked}, {ProcessingList{std::make_shared<DataProcessing>(*picked[0])}, smoothed}, 2,
     {"dp_sp_0", "dp_sp_1"}},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.what);
    Experiment exp;
    for (std::size_t s = 0; s < c.spectrum_lists.size(); ++s)
    {
      Spectrum sp = spectrumWithPeaks("scan=" + std::to_string(s));
      sp.setDataProcessing(c.spectrum_lists[s]);
      sp.getFloatArrays().resize(1);
      sp.getFloatArrays()[0].assign({1.0f, 2.0f});
      sp.getFloatArrays()[0].setDataProcessing(c.array_lists[s]);
      exp.addSpectrum(sp);
    }
    const std::string doc = writeDocument(exp);
    EXPECT_EQ(countOf(doc, "<dataProcessing id="), c.elements) << doc;
    EXPECT_NE(doc.find("<dataProcessingList count=\"" + std::to_string(c.elements) + "\">"), std::string::npos);
    std::vector<std::string> refs;
    // The pattern requires a reference, so an array written without one is missing from `refs` and
    // the comparison of the vectors fails. The 12 characters are the two floats assigned above.
    const std::regex array_ref("<binaryDataArray arrayLength=\"2\" encodedLength=\"12\" dataProcessingRef=\"([^\"]*)\">");
    for (auto it = std::sregex_iterator(doc.begin(), doc.end(), array_ref); it != std::sregex_iterator(); ++it)
    {
      refs.push_back((*it)[1]);
    }
    EXPECT_EQ(refs, c.array_refs);
  }
}

TEST(WriterBinary, PrecisionAndEncodedLength)
{
  struct Case
  {
    bool mz32;
    bool int32;
    bool numpress_mz;
    const char* mz_precision;
    const char* intensity_precision;
  };
  // The two width settings are not independent in the expected output. A 32-bit m/z with a 64-bit
  // intensity gives 32 bits for both, and Numpress on the m/z array gives 64 bits for both,
  // although 32 were asked for.
  const Case cases[] = {
    {false, false, false, "64-bit float", "64-bit float"},
    {false, true, false, "64-bit float", "32-bit float"},
    {true, false, false, "32-bit float", "32-bit float"},
    {true, true, true, "64-bit float", "64-bit float"},
  };
  for (const Case& c : cases)
  {
    PeakFileOptions options;
    options.setMz32Bit(c.mz32);
    options.setIntensity32Bit(c.int32);
    if (c.numpress_mz)
    {
      MSNumpressCoder::NumpressConfig np;
      np.np_compression = MSNumpressCoder::LINEAR;
      np.estimate_fixed_point = true;
      options.setNumpressConfigurationMassTime(np);
    }
    Experiment exp;
    exp.addSpectrum(spectrumWithPeaks("scan=1", 3));
    const std::string doc = writeDocument(exp, options);
    const auto lines = splitLines(doc);
    std::string mz_precision, intensity_precision;
    // The precision is taken from the line right after the array's name, so the test depends on
    // that order of terms. The bound keeps `i + 1` inside the vector. If an array is missing, its
    // string stays empty and the checks below fail.
    for (std::size_t i = 0; i + 1 < lines.size(); ++i)
    {
      if (lines[i].find("name=\"m/z array\"") != std::string::npos)
      {
        mz_precision = lines[i + 1];
      }
      if (lines[i].find("name=\"intensity array\"") != std::string::npos)
      {
        intensity_precision = lines[i + 1];
      }
    }
    EXPECT_NE(mz_precision.find(c.mz_precision), std::string::npos) << c.mz32 << c.int32 << c.numpress_mz;
    EXPECT_NE(intensity_precision.find(c.intensity_precision), std::string::npos) << c.mz32 << c.int32 << c.numpress_mz;
  }

  // Three doubles are 24 bytes: 32 characters without padding; one float needs "==".
  Experiment exp;
  Writer writer(exp);
  std::ostringstream three;
  writer.writeBinaryDataArray(three, PeakFileOptions(), std::vector<double>{1.0, 2.0, 3.0}, false, "mz");
  EXPECT_NE(three.str().find("<binaryDataArray encodedLength=\"32\">"), std::string::npos);
  // Doubles are stored with the low byte first: 1.0 is six zero bytes followed by F0 3F, which
  // gives "AAAAAAAA8D8" and the start of the next character group.
  EXPECT_NE(three.str().find("<binary>AAAAAAAA8D8AAAAAAAAAQAAAAAAAAAhA</binary>"), std::string::npos);
  std::ostringstream one;
  writer.writeBinaryDataArray(one, PeakFileOptions(), std::vector<float>{1.0f}, true, "intensity");
  // 1.0f is the bytes 00 00 80 3F. The first three give "AACA", and the single byte left over
  // gives "Pw" and two padding characters.
  EXPECT_NE(one.str().find("<binary>AACAPw==</binary>"), std::string::npos);
}

TEST(WriterBinary, UnknownArrayTypeWritesNothing)
{
  Experiment exp;
  Writer writer(exp);
  std::ostringstream os;
  // A try block is used instead of `EXPECT_THROW` because the message and the rejected value are
  // checked as well. `FAIL` ends the test if nothing is thrown.
  try
  {
    writer.writeBinaryDataArray(os, PeakFileOptions(), std::vector<double>{1.0}, false, "masses");
    FAIL() << "no exception";
  }
  catch (const Exception::InvalidValue& e)
  {
    EXPECT_EQ(std::string(e.getMessage()).rfind("Unknown array type", 0), 0u);
    EXPECT_EQ(e.getValue(), "masses");
  }
  // The type has to be rejected before any output, or a half-written element would stay in the
  // caller's stream.
  EXPECT_EQ(os.str(), "");
}

TEST(WriterInstrument, ComponentListHasEveryKind)
{
  // mzML wants at least one source, analyzer and detector; missing kinds are invented and
  // the count is that of the components written.
  struct Case
  {
    std::size_t sources, analyzers, detectors;
    std::size_t count;
  };
  // The count is the sum after each missing kind has been filled up to one: {0, 3, 0} gives 1 + 3
  // + 1 = 5 and {4, 0, 0} gives 4 + 1 + 1 = 6. With no component of any kind nothing is invented
  // and the list is left out, which the 0 in the first row stands for.
  const Case cases[] = {
    {0, 0, 0, 0}, {1, 0, 0, 3}, {2, 0, 0, 4}, {1, 1, 1, 3}, {4, 0, 0, 6}, {0, 3, 0, 5}, {1, 2, 3, 6},
  };
  for (const Case& c : cases)
  {
    Experiment exp;
    exp.getInstrument().getIonSources().resize(c.sources);
    exp.getInstrument().getMassAnalyzers().resize(c.analyzers);
    exp.getInstrument().getIonDetectors().resize(c.detectors);
    const std::string doc = writeDocument(exp);
    const auto list = section(doc, "<componentList", "</componentList>");
    if (c.count == 0)
    {
      EXPECT_TRUE(list.empty());
      continue;
    }
    ASSERT_FALSE(list.empty());
    EXPECT_EQ(trimmed(list.front()), "<componentList count=\"" + std::to_string(c.count) + "\">");
    std::size_t components = 0;
    std::string order;
    for (const auto& line : list)
    {
      for (const char* kind : {"<source ", "<analyzer ", "<detector "})
      {
        if (trimmed(line).rfind(kind, 0) == 0)
        {
          ++components;
          // Takes the letter after the `<`, so {1, 2, 3} gives "saaddd". The pattern below then
          // demands that all three kinds are present and grouped as sources, analyzers, detectors.
          order += kind[1];
        }
      }
    }
    EXPECT_EQ(components, c.count);
    EXPECT_TRUE(std::regex_match(order, std::regex("s+a+d+"))) << order;
  }
}

TEST(WriterDocument, FailedStreamIsReported)
{
  Experiment exp;
  exp.addSpectrum(spectrumWithPeaks("scan=1"));
  Writer writer(exp);
  std::ostringstream os;
  // The stream is broken before the first write. Stream errors do not throw by default, so without
  // a check of its state the writer would return as if the document had been stored.
  os.setstate(std::ios::badbit);
  EXPECT_THROW(writer.writeTo(os), Exception::UnableToCreateFile);
}

TEST(WriterParams, TermsOnlyWhereTheMappingRulesAllowThem)
{
  Experiment exp;
  Writer writer(exp);
  MetaInfoInterface meta;
  meta.setMetaValue("sample mass", DataValue(2.0)); // a term, but not one for spectra
  meta.setMetaValue("free text", DataValue("x"));
  meta.setMetaValue("spectrum title", DataValue("first & best"));
  std::ostringstream os;
  writer.writeUserParam_(os, meta, 4, "/mzML/run/spectrumList/spectrum/cvParam/@accession", writer.validator());
  // The title was set last but comes first, since terms are written ahead of user lines. "sample
  // mass" is not dropped for being out of place here: it becomes a user line and keeps its value
  // and type.
  EXPECT_EQ(os.str(),
            "\t\t\t\t<cvParam cvRef=\"MS\" accession=\"MS:1000796\" name=\"spectrum title\" value=\"first &amp; best\"/>\n"
            "\t\t\t\t<userParam name=\"sample mass\" type=\"xsd:double\" value=\"2\"/>\n"
            "\t\t\t\t<userParam name=\"free text\" type=\"xsd:string\" value=\"x\"/>\n");
}

TEST(WriterDocument, ChromatogramMetaValuesAreKept)
{
  Experiment exp;
  Chromatogram chrom;
  chrom.setNativeID("TIC");
  chrom.setMetaValue("origin", DataValue("pump A"));
  exp.addChromatogram(chrom);
  const auto lines = section(writeDocument(exp), "<chromatogram ", "</chromatogram>");
  // Guards the read of the third line. The user line is expected at index 2, after the start tag
  // and one more line, so a change in what the writer puts there first will break this test.
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[2], "\t\t\t\t\t\t<userParam name=\"origin\" type=\"xsd:string\" value=\"pump A\"/>");
}
