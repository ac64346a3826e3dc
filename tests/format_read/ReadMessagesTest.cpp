// Messages of the reader: warnings that let reading go on, and the errors of bad input.

#include "ReadTestSupport.h"

#include <varnel/core/concept/Exception.h>

#include <gmock/gmock.h>

#include <cstring>

using namespace Varnel;
using namespace ReadTest;
using ::testing::HasSubstr;

namespace
{
  // The body is pasted unescaped into one precursor of an MS level 2 spectrum. The list count is
  // fixed at 1, so a body that closed the element and opened a second precursor would contradict
  // it.
  std::string withPrecursor(const std::string& precursor_body)
  {
    return spectrum5("s1", 2, "<precursorList count=\"1\"><precursor>" + precursor_body + "</precursor></precursorList>\n");
  }
}

// Each case is a document with one oddity. Loading it must not throw, and the matching message
// must be logged exactly once.
TEST(ReadMessages, WarningsKeepReading)
{
  struct Case
  {
    const char* what;
    std::string document;
    std::string message;
  };
  // The second ion carries nothing but a userParam. Its presence alone must raise the warning,
  // whatever it contains.
  const std::string two_ions = withPrecursor(
    "<selectedIonList count=\"2\"><selectedIon>" + cv("MS:1000744", "selected ion m/z", "500") +
    "</selectedIon><selectedIon><userParam name=\"second\" value=\"x\"/></selectedIon></selectedIonList>");
  // The numbers in the messages come from the documents. Two arrays of five values under a
  // declared length of 4 give "to 5", a lone m/z array under a length of 3 gives "is 3", and a
  // time array that decodes to 4 values under a length of 6 gives "size 4 ... size 6".
  const Case cases[] = {
    {"userParam in an unhandled tag",
     document({spectrum5("s1", 1, "<scanList count=\"0\"/>")}, {}, "1.1.0",
              "<referenceableParamGroupList count=\"1\"><referenceableParamGroup id=\"g\">"
              "<userParam name=\"stray\" value=\"1\"/></referenceableParamGroup></referenceableParamGroupList>\n"),
     "Unhandled userParam 'stray' in tag 'referenceableParamGroup'."},
    {"two selected ions", document({two_ions}),
     "Varnel can currently handle only one selection ion per precursor! Only the first ion is loaded!"},
    {"text in a tag", document({spectrum5("s1", 1, "<scanList count=\"1\">stray text</scanList>\n")}),
     "Unhandled character content in tag 'scanList': stray text"},
    {"newer version", document({spectrum5("s1")}, {}, "1.2.0"),
     "The mzML file version (1.2.0) is newer than the parser version (1.1.0). This might lead to undefined behavior."},
    {"unparsable version", document({spectrum5("s1")}, {}, "one"),
     "Invalid mzML version string 'one'. Assuming mzML version 1.1.0!"},
    {"defaultArrayLength too small",
     document({spectrum("s1", 4, 1, arrays({array("m/z array", b64::mz5), array("intensity array", b64::int5, false)}))}),
     "Fixing faulty defaultArrayLength to 5."},
    {"missing intensity array", document({spectrum("s1", 3, 1, arrays({array("m/z array", b64::mz3)}))}),
     "The m/z or intensity array of spectrum 's1' is missing and default_arr_length is 3."},
    {"short chromatogram arrays",
     document({}, {chromatogram("c1", 6, arrays({array("time array", b64::rt4), array("intensity array", b64::int4_64)}))}),
     "The base64-decoded rt array of chromatogram 'c1' has the size 4, but it should have size 6 (defaultArrayLength)."},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.what);
    // The recorder lives for one pass of the loop and is created before the load, so a message
    // from an earlier case cannot be counted for this one.
    LogRecorder log;
    Experiment exp;
    // An exception here ends the whole test and the later cases do not run. The recorded log is
    // printed to show how far reading got.
    ASSERT_NO_THROW(exp = loadText(c.document)) << log.all();
    // The count must be one, not at least one: a warning repeated for the same record would fail.
    EXPECT_EQ(log.count(c.message), 1) << log.all();
  }
}

// The decoded data wins over the declared length in both directions: 5 decoded against 4 declared
// gives 5 peaks, and 4 decoded against 1000000 declared gives 4 points.
TEST(ReadMessages, SizeRepairAndSecondSelectedIon)
{
  LogRecorder log;
  const Experiment exp = loadText(
    document({spectrum("s1", 4, 1, arrays({array("m/z array", b64::mz5), array("intensity array", b64::int5, false)}))}));
  // An ASSERT, because the next line indexes the first spectrum and must not run on an empty
  // experiment.
  ASSERT_EQ(exp.size(), 1u);
  EXPECT_EQ(exp[0].size(), 5u);
  // Each array reports its own mismatch, so one wrong length on the spectrum yields two separate
  // messages, one for m/z and one for intensity.
  EXPECT_EQ(log.count("The m/z array of spectrum 's1' has the size 5, but it should have size 4 (defaultArrayLength)."), 1);
  EXPECT_EQ(log.count("The intensity array of spectrum 's1' has the size 5, but it should have size 4 (defaultArrayLength)."), 1);

  // A chromatogram whose arrays are shorter than its length reads only what was decoded.
  const Experiment chrom = loadText(
    document({}, {chromatogram("c1", 1000000, arrays({array("time array", b64::rt4), array("intensity array", b64::int4_64)}))}));
  ASSERT_EQ(chrom.getChromatograms().size(), 1u);
  EXPECT_EQ(chrom.getChromatograms()[0].size(), 4u);
}

// Checks how the type attribute of a userParam picks the stored value type, and that each
// parameter ends up on the sample, run or spectrum that encloses it.
TEST(ReadMessages, UserParamsAreTypedAndLandOnTheirRecord)
{
  // The name "u" appears twice with different integer types, 7 and then 8, to show what a
  // duplicate does. The type "float" lacks the xsd: prefix on purpose, and its value must stay a
  // string.
  const std::string sample =
    "<sampleList count=\"1\"><sample id=\"sa\" name=\"S\">"
    "<userParam name=\"comment\" value=\"a note\"/>"
    "<userParam name=\"f\" type=\"xsd:float\" value=\"1.5\"/>"
    "<userParam name=\"u\" type=\"xsd:unsignedShort\" value=\"7\"/>"
    "<userParam name=\"d\" type=\"xsd:decimal\" value=\"2.25\"/>"
    "<userParam name=\"plain\" type=\"float\" value=\"3\"/>"
    "<userParam name=\"u\" type=\"xsd:int\" value=\"8\"/>"
    "</sample></sampleList>\n";
  std::string doc =
    document({spectrum5("s1", 1, "<userParam name=\"on spectrum\" type=\"xsd:integer\" value=\"42\"/>")}, {}, "1.1.0", sample,
             "<userParam name=\"run param\" value=\"r\"/>");
  // The sample list does not say which sample belongs to the run; the sampleRef attribute makes
  // that link. It is spliced into the start tag, and std::string::replace throws out_of_range
  // should the run tag no longer begin with this text.
  const std::string run = "<run id=\"r\"";
  doc.replace(doc.find(run), run.size(), run + " sampleRef=\"sa\"");
  const Experiment exp = loadText(doc);
  const Sample& s = exp.getSample();
  EXPECT_EQ(s.getMetaValue("comment").toString(), "a note");
  // Both xsd:float and xsd:decimal are read as doubles. The values 1.5 and 2.25 have exact binary
  // forms, so rounding plays no part in the comparison.
  EXPECT_EQ(s.getMetaValue("f").valueType(), DataValue::DOUBLE_VALUE);
  EXPECT_DOUBLE_EQ(s.getMetaValue("f").toDouble(), 1.5);
  EXPECT_DOUBLE_EQ(s.getMetaValue("d").toDouble(), 2.25);
  EXPECT_EQ(s.getMetaValue("u").valueType(), DataValue::INT_VALUE);
  EXPECT_EQ(s.getMetaValue("u").toString(), "8"); // the second value replaces the first
  // Without the xsd: prefix the type is not taken as numeric, so "3" is kept as text.
  EXPECT_EQ(s.getMetaValue("plain").valueType(), DataValue::STRING_VALUE);
  EXPECT_EQ(exp.getMetaValue("run param").toString(), "r");
  ASSERT_EQ(exp.size(), 1u);
  EXPECT_EQ(exp[0].getMetaValue("on spectrum").valueType(), DataValue::INT_VALUE);
}

// Parameters nested below a precursor are stored on the precursor itself: those of the isolation
// window of a chromatogram, and those of the first selected ion of a spectrum. Those of a second
// ion must not leak onto the same precursor.
TEST(ReadMessages, UserParamOnChromatogramPrecursorAndIgnoredSecondIon)
{
  // The precursor is put in front of the arrays inside the chromatogram body, so it is read before
  // any data of the record.
  const std::string chrom = chromatogram(
    "c1", 4,
    "<precursor><isolationWindow><userParam name=\"iso\" value=\"yes\"/></isolationWindow></precursor>" +
      arrays({array("time array", b64::rt4), array("intensity array", b64::int4_64)}));
  const std::string spectrum_xml = withPrecursor(
    "<selectedIonList count=\"2\"><selectedIon><userParam name=\"first\" value=\"1\"/></selectedIon>"
    "<selectedIon><userParam name=\"second\" value=\"2\"/></selectedIon></selectedIonList>");
  const Experiment exp = loadText(document({spectrum_xml}, {chrom}));
  ASSERT_EQ(exp.getChromatograms().size(), 1u);
  EXPECT_EQ(exp.getChromatograms()[0].getPrecursor().getMetaValue("iso").toString(), "yes");
  ASSERT_EQ(exp.size(), 1u);
  ASSERT_EQ(exp[0].getPrecursors().size(), 1u);
  // Checking both names shows that the second ion is skipped as a whole, and is neither merged
  // with the first nor stored in its place.
  EXPECT_TRUE(exp[0].getPrecursors()[0].metaValueExists("first"));
  EXPECT_FALSE(exp[0].getPrecursors()[0].metaValueExists("second"));
}

TEST(ReadMessages, SourceFileLocations)
{
  struct Case
  {
    const char* name;
    const char* location;
    const char* expected_name;
    const char* expected_location;
  };
  const Case cases[] = {
    {"a.raw", "file:///", "a.raw", "file://"},
    {"dir/sub/a.raw", "", "a.raw", "dir/sub"},
    {"a.raw", "", "a.raw", "file://./"},
    {"a.raw", "FILE:///data", "a.raw", "file:///data"},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.location);
    std::string doc = document({spectrum5("s1")});
    // This must match the text that document() writes, byte for byte. If the two drift apart, find
    // returns npos and replace throws out_of_range instead of testing the unchanged location.
    const std::string original = "<sourceFile id=\"sf1\" name=\"run.raw\" location=\"file:///data\"/>";
    doc.replace(doc.find(original), original.size(),
                std::string("<sourceFile id=\"sf1\" name=\"") + c.name + "\" location=\"" + c.location + "\"/>");
    const Experiment exp = loadText(doc);
    ASSERT_EQ(exp.getSourceFiles().size(), 1u);
    EXPECT_EQ(exp.getSourceFiles()[0].getNameOfFile(), c.expected_name);
    EXPECT_EQ(exp.getSourceFiles()[0].getPathToFile(), c.expected_location);
  }
}

// ---------------------------------------------------------------- bad input

TEST(BadInput, EndsInALibraryExceptionNamingTheFile)
{
  // The valid document from which most cases are derived by one small edit, so that a failure can
  // be put down to that edit.
  const std::string good = document({spectrum5("s1")});
  // Swaps the first occurrence only. A missing anchor is recorded as a failure and the text
  // returned unchanged. EXPECT is used because the ASSERT macros return without a value, which a
  // lambda returning a string does not allow.
  auto replaced = [&](const std::string& from, const std::string& to) {
    std::string s = good;
    const auto at = s.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) s.replace(at, from.size(), to);
    return s;
  };
  const std::string arrays_ok = arrays({array("m/z array", b64::mz5), array("intensity array", b64::int5, false)});
  // Five bytes cannot hold the 8-byte numpress header.
  std::string numpressed = document({spectrum("s1", 5, 1, arrays({array("m/z array", "AAAAAAA="), array("intensity array", b64::int5, false)}))});
  // Only the first "no compression" term is swapped. The m/z array comes first, so it claims to be
  // numpress data while the intensity array stays plain.
  const std::string plain = cv("MS:1000576", "no compression");
  numpressed.replace(numpressed.find(plain), plain.size(), cv("MS:1002312", "MS-Numpress linear prediction compression"));
  struct Case
  {
    const char* what;
    std::string content;
    std::string message; // part of the message
  };
  // The cases fail at different stages: in the XML itself, in the checks of attributes, and in
  // decoding the arrays. Decoding failures share one general sentence, be it bad base64, zlib or
  // numpress data, an integer m/z array, or 3 m/z values against 4 intensities.
  const Case cases[] = {
    {"truncated", good.substr(0, good.size() / 2), ""},
    {"malformed XML", replaced("</spectrumList>", "</spectrumLis>"), ""},
    {"missing id", replaced("id=\"s1\" ", ""), "Required attribute 'id' not present!"},
    {"negative defaultArrayLength", replaced("defaultArrayLength=\"5\"", "defaultArrayLength=\"-5\""), "must not be negative"},
    {"absurd defaultArrayLength", replaced("defaultArrayLength=\"5\"", "defaultArrayLength=\"99999999999999999999\""), ""},
    {"text as a count", replaced("<spectrumList count=\"1\"", "<spectrumList count=\"many\""), "count"},
    {"negative arrayLength", replaced("<binaryDataArray ", "<binaryDataArray arrayLength=\"-1\" "), "must not be negative"},
    {"negative list count", replaced("<binaryDataArrayList count=\"2\"", "<binaryDataArrayList count=\"-2\""), "must not be negative"},
    {"bad base64", replaced(b64::mz5, "@@@@not base64@@@@"), "Error during parsing of binary data."},
    {"bad zlib", document({spectrum("s1", 5, 1, arrays({array("m/z array", "eJwAAQJnYXJiYWdl", true, false, true),
                                                         array("intensity array", b64::int5, false)}))}),
     "Error during parsing of binary data."},
    {"m/z and intensity lengths differ",
     document({spectrum("s1", 3, 1, arrays({array("m/z array", b64::mz3), array("intensity array", b64::int4, false)}))}),
     "Error during parsing of binary data."},
    {"integer m/z array",
     document({spectrum("s1", 5, 1, arrays({array("m/z array", b64::ints5, true, true), array("intensity array", b64::int5, false)}))}),
     "Error during parsing of binary data."},
    {"bad numpress", numpressed, "Error during parsing of binary data."},
    {"version 0.0", document({spectrum5("s1")}, {}, "0.0"), "Only mzML 1.1.0 or higher is supported! This file has version '0.0'."},
    {"binary outside an array", replaced("<binaryDataArrayList", "<binary>AAAA</binary><binaryDataArrayList"), "binary"},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.what);
    // Declared outside the try block, so that its path can still be used in the handler.
    TempFile f(c.content);
    try
    {
      load(f.path);
      // ADD_FAILURE lets the loop go on to the next case, where FAIL would leave the test. The
      // handler takes library exceptions only; another type escapes it and GoogleTest reports the
      // test as failed.
      ADD_FAILURE() << "no exception";
    }
    catch (const Exception::BaseException& e)
    {
      EXPECT_THAT(e.what(), HasSubstr(f.path));
      EXPECT_THAT(e.what(), HasSubstr(c.message));
    }
  }
}

TEST(BadInput, DifferingLengthsNameTheSpectrum)
{
  // The declared length of 3 agrees with the m/z array, so the four intensities are the only
  // mismatch.
  TempFile f(document({spectrum("s9", 3, 1, arrays({array("m/z array", b64::mz3), array("intensity array", b64::int4, false)}))}));
  try
  {
    load(f.path);
    FAIL();
  }
  catch (const Exception::ParseError& e)
  {
    EXPECT_THAT(e.what(), HasSubstr("Error during parsing of binary data."));
    EXPECT_THAT(e.what(), HasSubstr("The length of m/z and integer values of spectrum 's9' differ (mz-size: 3, int-size: 4! Not reading spectrum!"));
  }
}

// Two outcomes pass: the document is refused with a library exception, or it loads and the
// parameter holds none of the text of the other file.
TEST(BadInput, ExternalEntitiesAreNotFollowed)
{
  // The entity points at a file that exists; its content must not reach the experiment.
  TempFile secret("SECRET-CONTENT", "read_secret");
  std::string doc = document({spectrum5("s1", 1, "<userParam name=\"leak\" value=\"&ext;\"/>")});
  // A DOCTYPE has to stand before the root element, so it is inserted right in front of the mzML
  // tag.
  doc.insert(doc.find("<mzML"), "<!DOCTYPE mzML [<!ENTITY ext SYSTEM \"" + secret.path + "\">]>\n");
  Experiment exp;
  try
  {
    exp = loadText(doc);
  }
  catch (const Exception::BaseException&)
  {
    return; // refusing the document is fine too
  }
  ASSERT_EQ(exp.size(), 1u);
  // Searching for the first word alone also catches content that was copied only in part.
  EXPECT_THAT(exp[0].getMetaValue("leak").toString(), ::testing::Not(HasSubstr("SECRET")));
}

// The declared type is xsd:int but the value is a word. The error must be a ConversionError that
// names both the parameter and the file, as the parameter name alone would not lead a user to the
// right document.
TEST(BadInput, BadUserParamNumberNamesFileAndParameter)
{
  TempFile f(document({spectrum5("s1", 1, "<userParam name=\"n\" type=\"xsd:int\" value=\"twelve\"/>")}));
  try
  {
    load(f.path);
    FAIL();
  }
  catch (const Exception::ConversionError& e)
  {
    EXPECT_THAT(e.what(), HasSubstr("userParam 'n'"));
    EXPECT_THAT(e.what(), HasSubstr(f.path));
  }
}

TEST(BadInput, UndecodableRecordFailsItsFlushOnly)
{
  // Pool of two: s1 and s2 are handed on by the first flush; s3 decodes, s4 does not, so the
  // second flush hands on nothing and names s4 (the first failure in document order).
  const std::string bad = spectrum("s4", 5, 1, arrays({array("m/z array", "@@@@"), array("intensity array", b64::int5, false)}));
  TempFile f(document({spectrum5("s1"), spectrum5("s2"), spectrum5("s3"), bad, spectrum5("s5")}));
  MzMLFile file;
  // With room for two spectra the flushes cover s1 with s2, then s3 with s4. The failure in the
  // second one stops the run before s5.
  file.getOptions().setMaxDataPoolSize(2);
  RecordingConsumer consumer;
  try
  {
    // The last argument turns the first pass off, so the consumer gets no size or settings call
    // and its list holds spectra only.
    file.transform(f.path, &consumer, false, true);
    FAIL();
  }
  catch (const Exception::ParseError& e)
  {
    EXPECT_THAT(e.what(), HasSubstr("Error during parsing of binary data."));
    EXPECT_THAT(e.what(), HasSubstr("spectrum 's4'"));
  }
  // s3 decodes but shares its flush with s4, so it must not arrive either.
  EXPECT_THAT(consumer.calls, ::testing::ElementsAre("spectrum s1", "spectrum s2"));
}

namespace
{
  // Counts matches that do not overlap, as the search resumes after the whole match: "aa" occurs
  // once in "aaa". The part must not be empty, or the position would never advance.
  std::size_t occurrences(const std::string& text, const std::string& part)
  {
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
    return n;
  }
}

// The reader's context, the error's own and that of a failure inside a flush are given once: the
// message names the file one time, and a failure of a record is quoted without its exception's
// name and source line (the outer error has those).
TEST(BadInput, AnErrorNamesTheFileOnce)
{
  const std::string whole = document({spectrum5("s1"), spectrum5("s2")});
  std::string bad_text = document({spectrum5("s1")});
  // The whole m/z text is replaced, hence the length of the constant and not of the new text.
  bad_text.replace(bad_text.find(b64::mz5), std::strlen(b64::mz5), "@@@@not base64@@@@");
  struct Case
  {
    const char* what;
    std::string content;
    const char* message;
  };
  const Case cases[] = {
    {"ends early", whole.substr(0, whole.size() / 2), "The file ends early"},
    {"missing attribute", document({spectrum5("s1", 1, "<cvParam cvRef=\"MS\" name=\"x\"/>")}), "Required attribute"},
    {"integer m/z array inside a flush",
     document({spectrum("s1", 5, 1, arrays({array("m/z array", b64::ints5, true, true), array("intensity array", b64::int5, false)}))}),
     "spectrum 's1': While loading"},
    {"bad base64 inside a flush", bad_text, "spectrum 's1': Binary data array"},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.what);
    TempFile f(c.content);
    try
    {
      load(f.path);
      ADD_FAILURE() << "no exception";
    }
    catch (const Exception::BaseException& e)
    {
      const std::string what = e.what();
      EXPECT_THAT(what, HasSubstr(c.message));
      // The path is counted in the bare message and again in the full text. One in each means that
      // what() does not add the file name a second time.
      EXPECT_EQ(occurrences(e.getMessage(), f.path), 1u) << what;
      EXPECT_EQ(occurrences(what, f.path), 1u) << what;
      EXPECT_EQ(occurrences(what, "Error:"), 1u) << what; // one exception name
      // Every " (in '" is also a match for " (in ", so the quoted ones are subtracted to leave the
      // source line alone. With two matches of which one is quoted the result is 2 - 1 = 1, and it
      // cannot drop below zero.
      EXPECT_EQ(occurrences(what, " (in ") - occurrences(what, " (in '"), 1u) << what; // one source line
    }
  }
}

// A note that lets reading go on is a warning with the reader's context, not an error line that
// calls itself a warning.
TEST(ReadMessages, MissingSoftwareRefIsOneWarning)
{
  std::string content = document({spectrum5("s1")});
  // The leading space belongs to the erased text, so the tag stays well formed without the
  // attribute.
  const std::string ref = " softwareRef=\"sw\"";
  content.erase(content.find(ref), ref.size());
  TempFile f(content);
  std::vector<std::pair<Log::Level, std::string>> lines;
  // The sink holds a reference to the local vector, so the previous sink has to be put back before
  // the test returns. Otherwise later logging would write to a destroyed object.
  const Log::Sink previous = Log::setSink([&](Log::Level level, const std::string& line) { lines.emplace_back(level, line); });
  Experiment exp;
  // EXPECT, not ASSERT: an early return would skip the line that restores the sink.
  EXPECT_NO_THROW(exp = load(f.path));
  Log::setSink(previous);
  int notes = 0;
  for (const auto& [level, line] : lines)
  {
    // Lines on other subjects are passed over, so only the note about the reference is held to the
    // rules below.
    if (line.find("softwareRef") == std::string::npos) continue;
    ++notes;
    EXPECT_EQ(level, Log::Level::Warning) << line;
    // rfind with position 0 can match only at the start, which makes this a test that the line
    // begins with the reader's context.
    EXPECT_EQ(line.rfind("While loading '" + f.path + "': ", 0), 0u) << line;
    EXPECT_EQ(line.find("Warning:"), std::string::npos) << line;
  }
  EXPECT_EQ(notes, 1);
  ASSERT_EQ(exp.size(), 1u);
}
