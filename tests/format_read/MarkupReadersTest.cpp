// The two markup readers of mzML (Xerces-C, and the UTF-8 reader that drives the reading paths
// when it is on) read every document alike: the same experiment, or both refuse it.
#include "ReadTestSupport.h"

#include <varnel/core/concept/Exception.h>
#include <varnel/core/xml/Utf8MarkupReader.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

using namespace Varnel;
using namespace ReadTest;
using ::testing::HasSubstr;

namespace
{
  /// The UTF-8 reader on (or off) while alive.
  struct Utf8Reader
  {
    explicit Utf8Reader(bool on) { Internal::Utf8MarkupReader::setEnabled(on); }
    ~Utf8Reader() { Internal::Utf8MarkupReader::setEnabled(before); }
    const bool before = Internal::Utf8MarkupReader::enabled();
  };

  struct Outcome
  {
    Experiment exp;
    std::string error; // empty when read
  };

  Outcome read(const std::string& path, bool utf8)
  {
    const Utf8Reader reader(utf8);
    Outcome outcome;
    try
    {
      MzMLFile().load(path, outcome.exp);
    }
    catch (const Exception::BaseException& e)
    {
      outcome.error = e.what();
      if (outcome.error.empty()) outcome.error = "refused";
    }
    return outcome;
  }

  /// Reads `path` both ways; both outcomes, for checks of their own.
  std::pair<Outcome, Outcome> bothAgree(const std::string& path)
  {
    Outcome xerces = read(path, false), utf8 = read(path, true);
    EXPECT_EQ(xerces.error.empty(), utf8.error.empty()) << path << "\nXerces-C: " << xerces.error
                                                       << "\nUTF-8: " << utf8.error;
    if (xerces.error.empty() && utf8.error.empty())
    {
      EXPECT_TRUE(xerces.exp == utf8.exp) << path;
    }
    return {std::move(xerces), std::move(utf8)};
  }

  std::string userParamValue(const Experiment& exp)
  {
    return exp.getSpectra().at(0).getMetaValue("note").toString();
  }

  const std::string kNote = "<userParam name=\"note\" type=\"xsd:string\" value=\"NOTE\"/>";

  std::string withNote(const std::string& value, const std::string& prolog = "")
  {
    std::string note = kNote;
    note.replace(note.find("NOTE"), 4, value);
    std::string doc = document({spectrum5("s1", 1, note)});
    if (!prolog.empty()) doc.insert(doc.find('\n') + 1, prolog);
    return doc;
  }
}

// Files written by other software, and the inputs the fuzzers once found: read alike.
TEST(MarkupReaders, RealFilesAndFuzzFindingsReadAlike)
{
  std::vector<std::string> paths;
  for (const char* dir : {"/mzml", "/../fixtures/fuzz/mzml", "/../fixtures/fuzz/markup_readers", "/../fixtures/prefixed", "/../fixtures/exact"})
  {
    const std::filesystem::path folder = std::string(VARNEL_TEST_DATA_DIR) + dir;
    if (!std::filesystem::is_directory(folder)) continue;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
    {
      const std::string name = entry.path().string();
      if (entry.is_regular_file() && name.find(".gz") == std::string::npos) paths.push_back(name);
    }
  }
  ASSERT_GE(paths.size(), 6u);
  std::size_t read_both = 0;
  for (const std::string& path : paths)
  {
    const auto [xerces, utf8] = bothAgree(path);
    if (xerces.error.empty()) ++read_both;
  }
  EXPECT_GE(read_both, 5u);
}

// What a parser must refuse, each refused by both, with the file named; a document that stops
// early is reported as such by both.
TEST(MarkupReaders, MalformedDocumentsAreRefusedByBoth)
{
  const std::string good = document({spectrum5("s1")});
  struct Case
  {
    const char* what;
    std::string text;
  };
  const auto replaced = [&](const std::string& from, const std::string& to) {
    std::string s = good;
    s.replace(s.find(from), from.size(), to);
    return s;
  };
  const Case cases[] = {
    {"mismatched end tag", replaced("</spectrumList>", "</chromatogramList>")},
    {"unclosed element", replaced("</run>", "")},
    {"attribute without quotes", replaced("id=\"s1\"", "id=s1")},
    {"attribute given twice", replaced("id=\"s1\"", "id=\"s1\" id=\"s2\"")},
    {"undeclared entity", replaced("id=\"s1\"", "id=\"&nbsp;\"")},
    {"reference to no character", replaced("id=\"s1\"", "id=\"&#0;\"")},
    {"'<' in an attribute value", replaced("id=\"s1\"", "id=\"a<b\"")},
    {"text after the document", good + "<mzML/>"},
    {"name starting with a digit", replaced("<run ", "<1run ")},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.what);
    const TempFile f(c.text);
    const auto [xerces, utf8] = bothAgree(f.path);
    EXPECT_FALSE(xerces.error.empty());
    EXPECT_THAT(utf8.error, HasSubstr(f.path));
  }

  const TempFile cut(good.substr(0, good.find("</spectrumList>")));
  const auto [xerces, utf8] = bothAgree(cut.path);
  EXPECT_THAT(xerces.error, HasSubstr("The file ends early: it ends inside 'spectrumList' after 1 of 1 spectra"));
  EXPECT_THAT(utf8.error, HasSubstr("The file ends early: it ends inside 'spectrumList' after 1 of 1 spectra"));
}

// The five predefined entities and character references, in attributes and text, give the same
// UTF-8 text; a declared Latin-1 document too.
TEST(MarkupReaders, ReferencesAndEncodingsGiveTheSameText)
{
  const TempFile refs(withNote("&lt;&gt;&amp;&apos;&quot; &#169;&#x1F600;&#x9;x&#10;y"));
  const auto [xerces, utf8] = bothAgree(refs.path);
  ASSERT_TRUE(utf8.error.empty()) << utf8.error;
  EXPECT_EQ(userParamValue(utf8.exp), "<>&'\" \xC2\xA9\xF0\x9F\x98\x80\tx\ny");

  std::string latin1 = withNote("caf\xE9");
  latin1.replace(latin1.find("utf-8"), 5, "ISO-8859-1");
  const TempFile l(latin1);
  const auto [x2, u2] = bothAgree(l.path);
  ASSERT_TRUE(u2.error.empty()) << u2.error;
  EXPECT_EQ(userParamValue(u2.exp), "caf\xC3\xA9");

  // UTF-16 with its byte order mark (ASCII widened: the note is ASCII).
  std::string wide = withNote("x&#233;");
  wide.replace(wide.find("utf-8"), 5, "UTF-16");
  std::string utf16 = "\xFF\xFE";
  for (const char ch : wide) utf16 += std::string{ch, '\0'};
  const TempFile w(utf16);
  const auto [x3, u3] = bothAgree(w.path);
  ASSERT_TRUE(u3.error.empty()) << u3.error;
  EXPECT_EQ(userParamValue(u3.exp), "x\xC3\xA9");
}

// A document type declaration (an internal entity, an external one declared) and XML 1.1 are read by the general processor whatever reader is on, so they read as today.
TEST(MarkupReaders, DoctypeAndXml11ReadAsBefore)
{
  const TempFile entities(withNote("&e;&e;", "<!DOCTYPE mzML [<!ENTITY e \"inside\"><!ENTITY x SYSTEM \"/etc/hostname\">]>\n"));
  const auto [xerces, utf8] = bothAgree(entities.path);
  ASSERT_TRUE(utf8.error.empty()) << utf8.error;
  EXPECT_EQ(userParamValue(utf8.exp), "insideinside");

  std::string v11 = withNote("a&#27;b");
  v11.replace(v11.find("version=\"1.0\""), 13, "version=\"1.1\"");
  const TempFile x11(v11);
  const auto [x2, u2] = bothAgree(x11.path);
  ASSERT_TRUE(u2.error.empty()) << u2.error;
  EXPECT_EQ(userParamValue(u2.exp), "a\x1b" "b");
}
