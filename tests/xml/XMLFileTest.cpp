/*
 * Feeds small XML documents, read from fixtures or written to the temp directory, through `parse_`
 * into a handler that records what reaches it, then checks the recorded events or the error
 * raised. Flags on `RecordingHandler`, set before the parse, decide whether its `startElement`
 * stops softly, throws a standard exception or reads attributes. `TestFile` makes `parse_`
 * callable from the tests, `parseError` turns a library exception into its text, and `LogCapture`
 * diverts log lines for inspection. Escaping, report wording and UTF-16 conversion are checked by
 * direct calls, without a document.
 */
#include <varnel/core/concept/Exception.h>
#include <varnel/core/concept/LogStream.h>
#include <varnel/core/xml/XMLFile.h>
#include <varnel/core/xml/XMLHandler.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

#include <xercesc/util/XMLString.hpp>

using namespace Varnel;
using Internal::XMLHandler;

namespace
{
  // The slash at the end lets tests append a bare file name; the constant is also passed on its
  // own, as a directory that cannot be parsed.
  const String kFixtures = VARNEL_TEST_FIXTURES_DIR "/vocab/";

  /// Records elements and text; stops softly at <stop/> when asked.
  class RecordingHandler : public XMLHandler
  {
  public:
    explicit RecordingHandler(const String& file) : XMLHandler(file, "1.0") {}

    // The name is recorded before any flag is looked at, so a test can still find "stop" in
    // `elements` after this method has thrown.
    void startElement(const XMLCh* const, const XMLCh* const, const XMLCh* const qname,
                      const xercesc::Attributes& attributes) override
    {
      String name = string_manager_.convert(qname);
      open_tag_stack_.push_back(name);
      elements.push_back(name);
      if (name == "stop" && stop_softly)
      {
        throw EndParsingSoftly(__FILE__, __LINE__, "<unknown>");
      }
      if (name == "stop" && fail_with_std)
      {
        // Deliberately not a library exception: `parse_` has to turn it into a `ParseError` that
        // keeps this text and adds the file name.
        throw std::out_of_range("index 7 of 3");
      }
      if (name == "item" && read_attributes)
      {
        // Throws when the attribute is missing, before `push_back` runs, so `ids` holds just the
        // items whose id was read.
        ids.push_back(attributeAsString_(attributes, "id"));
        // The preset value makes a stray write visible: an optional getter that returns false must
        // leave its target alone.
        String empty = "unchanged";
        EXPECT_FALSE(optionalAttributeAsString_(empty, attributes, "empty"));
        EXPECT_FALSE(optionalAttributeAsString_(empty, attributes, "absent"));
        EXPECT_EQ(empty, "unchanged");
        String date;
        if (optionalAttributeAsString_(date, attributes, "date"))
        {
          dates.push_back(asDateTime_(date));
        }
        // `ids.back()` is the id pushed a moment ago for this same item, so `count` is required of
        // the item called "first" and of no other.
        if (ids.back() == "first")
        {
          counts.push_back(attributeAsInt_(attributes, "count"));
        }
      }
    }
    void endElement(const XMLCh* const, const XMLCh* const, const XMLCh* const) override
    {
      // Undoes the push made in `startElement`. Clearing the converted strings here does not
      // disturb `elements`, which holds its own `String` copies.
      open_tag_stack_.pop_back();
      string_manager_.clear();
    }
    void characters(const XMLCh* const chars, const XMLSize_t length) override
    {
      // Appends rather than assigns, because a parser may deliver one run of text in several
      // calls. Text of all elements therefore runs together in `text`.
      Internal::StringManager::appendASCII(chars, length, text);
    }

    bool stop_softly = false;
    bool fail_with_std = false;
    bool read_attributes = false;
    std::vector<String> elements, ids;
    std::vector<int> counts;
    std::vector<DateTime> dates;
    String text;
  };

  class TestFile : public Internal::XMLFile
  {
  public:
    TestFile() : XMLFile("/SCHEMAS/none.xsd", "1.2.3") {}
    using XMLFile::parse_;
  };

  /// Collects log lines for the duration of a test.
  struct LogCapture
  {
    // The sink captures `this`, so the object must stay where it was built. The destructor puts
    // the old sink back before `lines` is destroyed, so no later message can reach a dead vector.
    LogCapture()
    {
      previous = Log::setSink([this](Log::Level, const std::string& m) { lines.push_back(m); });
    }
    ~LogCapture() { Log::setSink(previous); }
    Log::Sink previous;
    std::vector<std::string> lines;
  };

  /// Runs parse_ and returns the message of the library exception it raised ("" when none).
  std::string parseError(const String& file)
  {
    // The handler keeps its default flags, so a failure comes from the document or the parser, not
    // from a provoked throw. Exceptions outside the library's hierarchy are not caught and fail
    // the test.
    RecordingHandler handler(file);
    try
    {
      TestFile().parse_(file, &handler);
    }
    catch (const Exception::BaseException& e)
    {
      return e.what();
    }
    return "";
  }
}

TEST(XMLFile, VersionAndEventsReachTheHandler)
{
  TestFile f;
  EXPECT_EQ(f.getVersion(), "1.2.3");
  String file = kFixtures + "external_dtd.xml"; // an external DTD is neither fetched nor needed
  RecordingHandler handler(file);
  f.parse_(file, &handler);
  EXPECT_EQ(handler.elements, (std::vector<String>{"doc", "item"}));
  EXPECT_EQ(handler.text, "text");
}

TEST(XMLFile, FailuresRaiseLibraryExceptionsNamingTheFile)
{
  struct Case
  {
    const char* file;
    const char* expect; // also in the message
  };
  const Case cases[] = {
    {"does_not_exist.xml", ""},
    {"empty.xml", "line 1"},
    {"truncated.xml", "line 4"},
  };
  for (const Case& c : cases)
  {
    String file = kFixtures + c.file;
    std::string message = parseError(file);
    EXPECT_NE(message.find(file), std::string::npos) << message;
    EXPECT_NE(message.find(c.expect), std::string::npos) << message;
  }
  // The file is missing as well, yet the null handler is what gets reported: the argument is
  // checked before the file is looked for.
  EXPECT_THROW(TestFile().parse_(kFixtures + "does_not_exist.xml", nullptr), Exception::IllegalArgument);
  RecordingHandler handler("x");
  EXPECT_THROW(TestFile().parse_(kFixtures + "does_not_exist.xml", &handler), Exception::FileNotFound);
  // A directory exists but cannot be read as a document, which must be told apart from a missing
  // file.
  EXPECT_THROW(TestFile().parse_(kFixtures, &handler), Exception::FileNotReadable);
}

TEST(XMLFile, ExternalEntitiesAreNeverLoaded)
{
  String file = kFixtures + "external_entity.xml";
  RecordingHandler handler(file);
  TestFile().parse_(file, &handler);
  // Both items must arrive, which shows that the entity is passed over without ending the parse.
  EXPECT_EQ(handler.elements, (std::vector<String>{"doc", "item", "item"}));
  EXPECT_EQ(handler.text.find("TOP-SECRET"), std::string::npos) << handler.text;
}

TEST(XMLFile, InternalEntitiesExpandWhereverTheDocumentTypeStands)
{
  String file = kFixtures + "internal_entity_late_doctype.xml";
  RecordingHandler handler(file);
  TestFile().parse_(file, &handler);
  EXPECT_NE(handler.text.find("hello from the internal subset"), std::string::npos) << handler.text;
}

TEST(XMLFile, EntityExpansionIsBounded)
{
  String file = kFixtures + "entity_bomb.xml";
  std::string message = parseError(file);
  EXPECT_NE(message.find(file), std::string::npos) << message;
  EXPECT_NE(message.find("entity"), std::string::npos) << message;
}

TEST(XMLFile, EndParsingSoftlyIsANormalEndAndHandlerErrorsPass)
{
  String file = kFixtures + "attributes.xml";
  RecordingHandler soft(file);
  soft.stop_softly = true;
  EXPECT_NO_THROW(TestFile().parse_(file, &soft));
  // Nothing was recorded after "stop", so the parse ended there instead of running on quietly.
  EXPECT_EQ(soft.elements.back(), "stop");

  // Without the soft stop the third item lacks its required attributes: a ParseError naming the file.
  LogCapture log;
  RecordingHandler strict(file);
  strict.read_attributes = true;
  try
  {
    TestFile().parse_(file, &strict);
    FAIL() << "missing attribute not reported";
  }
  catch (const Exception::ParseError& e)
  {
    EXPECT_NE(std::string(e.what()).find("Required attribute 'id' not present!"), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find(file), std::string::npos) << e.what();
  }
  EXPECT_EQ(strict.ids, (std::vector<String>{"first", "second"}));
  EXPECT_EQ(strict.counts, std::vector<int>{42});
  // A date that cannot be converted still yields an entry, an invalid `DateTime`, plus one log
  // line; it does not end the parse as a missing required attribute does.
  ASSERT_EQ(strict.dates.size(), 2u);
  EXPECT_EQ(strict.dates[0].get(), "2011-03-04 05:06:07"); // trimmed and cut to 19 characters
  EXPECT_FALSE(strict.dates[1].isValid());
  ASSERT_EQ(log.lines.size(), 1u);
  EXPECT_NE(log.lines[0].find("DateTime conversion error of \"yesterday\""), std::string::npos);
  EXPECT_NE(strict.text.find("caf\xc3\xa9 & more"), std::string::npos); // UTF-8 inside
}

TEST(XMLFile, StandardExceptionsFromTheHandlerBecomeParseErrorsNamingTheFile)
{
  String file = kFixtures + "attributes.xml";
  RecordingHandler handler(file);
  // `read_attributes` stays false, otherwise the item lacking its id could raise its own
  // `ParseError` first.
  handler.fail_with_std = true;
  try
  {
    TestFile().parse_(file, &handler);
    FAIL() << "nothing raised";
  }
  catch (const Exception::ParseError& e)
  {
    EXPECT_NE(std::string(e.what()).find(file), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find("index 7 of 3"), std::string::npos) << e.what();
  }
}

TEST(XMLHandler, ReportsAndEscaping)
{
  LogCapture log;
  RecordingHandler h("data.mzML");
  h.warning(XMLHandler::LOAD, "careful");
  h.error(XMLHandler::STORE, "bad", 3, 4);
  ASSERT_EQ(log.lines.size(), 2u);
  EXPECT_EQ(log.lines[0], "While loading 'data.mzML': careful");
  EXPECT_EQ(log.lines[1], "While storing 'data.mzML' (line 3, column 4): bad");
  EXPECT_THROW(h.fatalError(XMLHandler::LOAD, "stop"), Exception::ParseError);

  // Escaping does not recognise text that is already escaped: `&amp;` comes out as `&amp;amp;`, so
  // callers must pass raw text and escape it once.
  EXPECT_EQ(XMLHandler::writeXMLEscape("a<b & \"c\" 'd' > &amp;"),
            "a&lt;b &amp; &quot;c&quot; &apos;d&apos; &gt; &amp;amp;");
  EXPECT_EQ(XMLHandler::writeXMLEscape("plain text"), "plain text");
}

TEST(StringManager, ConvertsAndAppendsUtf8)
{
  Internal::StringManager sm;
  // Covers each UTF-8 length: one byte for `a`, two for U+00E9, three for U+20AC, and four for the
  // surrogate pair D83D DE00, which joins to U+1F600.
  const XMLCh wide[] = {u'a', u'\u00e9', u'\u20ac', 0xD83D, 0xDE00, u'z', 0};
  const char* c = sm.convert(wide);
  EXPECT_STREQ(c, "a\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80z");
  const char* c2 = sm.convert(u"second");
  EXPECT_STREQ(c, "a\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80z"); // still valid after another convert
  EXPECT_STREQ(c2, "second");
  String s = "ab";
  // The length counts UTF-16 units, not bytes: 2 takes "cd" from "cdef", and 3 units of `wide` add
  // 1 + 2 + 3 = 6 bytes. Existing content of `s` is kept.
  Internal::StringManager::appendASCII(u"cdef", 2, s);
  Internal::StringManager::appendASCII(wide, 3, s);
  EXPECT_EQ(s, "abcda\xc3\xa9\xe2\x82\xac");
  EXPECT_STREQ(sm.convert(nullptr), "");
  sm.clear();
}

// Each thread reads its next document with the reader of its last: nothing of one document may
// reach the next (its entities, its count of expansions, its name in reports), and a document
// that failed leaves no reader behind that the next one would notice.
TEST(XMLFile, ADocumentOwesNothingToTheOneReadBefore)
{
  // The process id keeps test runs going on at the same time from overwriting each other's files.
  const std::string stem = (std::filesystem::temp_directory_path() / ("varnel_xmlfile_" + std::to_string(::getpid()))).string();
  auto write = [&](const std::string& name, const std::string& text) {
    const std::string path = stem + "_" + name;
    // The temporary stream is closed at the end of this statement, so the text is on disk before
    // the path is handed to a parse.
    std::ofstream(path, std::ios::binary) << text;
    return String(path);
  };
  const String undeclared = write("undeclared.xml", "<?xml version=\"1.0\"?>\n<doc><item>&greeting;</item></doc>\n");
  std::string many = "<?xml version=\"1.0\"?>\n<!DOCTYPE doc [<!ENTITY e \"x\">]>\n<doc>";
  for (int i = 0; i < 4000; ++i) many += "&e;";
  many += "</doc>\n";
  const String expansions = write("expansions.xml", many);
  // The entity is used once, so it is its length of 2,000 characters that gets refused, not the
  // number of expansions.
  const String long_entity =
    write("long_entity.xml", "<?xml version=\"1.0\"?>\n<!DOCTYPE doc [<!ENTITY big \"" + std::string(2000, 'y') +
                               "\">]>\n<doc>&big;</doc>\n");

  // The entity declared by the document before is unknown to this one.
  RecordingHandler declares(kFixtures + "internal_entity_late_doctype.xml");
  // Must come directly before the undeclared document on the same thread, since a leftover
  // declaration could show only in the next parse.
  TestFile().parse_(kFixtures + "internal_entity_late_doctype.xml", &declares);
  std::string message = parseError(undeclared);
  EXPECT_NE(message.find(undeclared), std::string::npos) << message;
  EXPECT_NE(message.find("greeting"), std::string::npos) << message;

  // 4,000 expansions a document, five documents: the bound of 10,000 holds for each alone.
  for (int round = 0; round < 5; ++round)
  {
    RecordingHandler handler(expansions);
    // If the count carried over, the third round would reach 12,000 and be refused, so at least
    // three rounds are needed to notice it.
    ASSERT_NO_THROW(TestFile().parse_(expansions, &handler)) << "round " << round;
    EXPECT_EQ(handler.text.size(), 4000u);
  }

  // The refusal of a long entity names the document it is in, not the one before it.
  message = parseError(long_entity);
  EXPECT_NE(message.find(long_entity), std::string::npos) << message;
  // The two paths share a stem but end differently, so neither can match inside the other by
  // accident.
  EXPECT_EQ(message.find(expansions), std::string::npos) << message;

  // After a failure the next document reads as it would first.
  EXPECT_NE(parseError(kFixtures + "truncated.xml"), "");
  RecordingHandler after(kFixtures + "internal_entity_late_doctype.xml");
  TestFile().parse_(kFixtures + "internal_entity_late_doctype.xml", &after);
  EXPECT_NE(after.text.find("hello from the internal subset"), std::string::npos) << after.text;

  for (const String& f : {undeclared, expansions, long_entity}) std::remove(f.c_str());
}
