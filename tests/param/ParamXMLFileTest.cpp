/*
 * Stores Param trees as XML files and loads them again, comparing the trees, the exact bytes and
 * the error messages. The fixture gives each test a scratch directory, and its helpers turn short
 * names into paths inside it, so tests can plant files, links and broken documents freely. The
 * failure tests share one rule: a load that fails leaves the caller's Param unchanged, and a store
 * that fails over refused text leaves the previous file unchanged.
 */
#include <varnel/core/concept/Exception.h>
#include <varnel/core/format/ParamXMLFile.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <set>
#include <sstream>

using namespace Varnel;
namespace fs = std::filesystem;

namespace
{
  // SetUp creates the directory before each test body and TearDown removes it afterwards, also
  // when an assertion ended the test early.
  class ParamXMLFileTest : public ::testing::Test
  {
  protected:
    void SetUp() override
    {
      // The process id keeps simultaneous runs apart, the test name keeps tests within one process
      // apart.
      dir_ = fs::temp_directory_path() /
             ("varnel_param_" + std::to_string(::getpid()) + "_" +
              ::testing::UnitTest::GetInstance()->current_test_info()->name());
      fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    String path(const std::string& name) const { return (dir_ / name).string(); }

    // The temporary stream is closed at the end of its statement, so the bytes are on file before
    // the path is returned. Binary mode keeps \r\n as given.
    String write(const std::string& name, const std::string& text) const
    {
      std::ofstream(dir_ / name, std::ios::binary) << text;
      return path(name);
    }

    // Gives an empty string when the file cannot be opened.
    static std::string read(const String& file)
    {
      std::ifstream in(file, std::ios::binary);
      std::stringstream s;
      s << in.rdbuf();
      return s.str();
    }

    fs::path dir_;
  };

  // Values chosen because a careless writer or reader would change them; the round trip test
  // relies on them.
  Param richParam()
  {
    Param p;
    // XML parsers turn a literal tab or line break in an attribute into a space, and \r\n in text
    // into \n. These characters survive only if written as character references.
    p.setValue("title", "  <b>&amp; \"quoted\" 'single' </b>\ttab\nline\r\nend  ", "text with\nbreaks & <marks>");
    p.setValue("unicode", "\xc3\xa9t\xc3\xa9 \xe2\x86\x92 \xf0\x9f\x94\xac", "", {"a tag", "<odd&tag>"});
    p.setValue("empty", "");
    p.setValue("peaks:width", 0.1, "peak width");
    p.setMinFloat("peaks:width", 0.0);
    p.setMaxFloat("peaks:width", 4.5);
    // This and the doubles 0.1 and 1.0 / 3.0 come back equal only if enough digits are written.
    p.setValue("peaks:tiny", 1e-300);
    p.setValue("peaks:infinite", -std::numeric_limits<double>::infinity());
    p.setValue("peaks:count", -42, "count");
    p.setMinInt("peaks:count", -100);
    p.setValue("peaks:mode", "fast & dirty");
    p.setValidStrings("peaks:mode", {"fast & dirty", "slow <exact>", ""});
    p.setSectionDescription("peaks", "Peak \"picking\"");
    // Items with outer spaces, no text at all or a closing tag inside must keep both their content
    // and their number.
    p.setValue("lists:strings", StringList{" spaced ", "", "a\r\nb", "x</item>y"});
    p.setValue("lists:ints", IntList{std::numeric_limits<int>::min(), 0, std::numeric_limits<int>::max()});
    // Equal to the value an entry without an upper limit holds.
    p.setMaxInt("lists:ints", std::numeric_limits<int>::max());
    p.setValue("lists:doubles", DoubleList{0.1, 1.0 / 3.0, -2.5e17});
    p.setMaxFloat("lists:doubles", 1e18);
    // With no items to judge by, the type has to come from the file itself.
    p.setValue("lists:none", IntList{});
    p.setValue("lists:choices", StringList{"x"});
    p.setValidStrings("lists:choices", {"x", "y"});
    // No entry lies in this section, so it must be stored for its own sake.
    p.setSectionDescription("lists:empty section", "has nothing");
    return p;
  }
}

TEST_F(ParamXMLFileTest, StoreThenLoadGivesTheSameParam)
{
  const Param original = richParam();
  ParamXMLFile f;
  f.store(path("p.ini"), original);

  Param loaded;
  loaded.setValue("old", 1); // replaced, not merged
  f.load(path("p.ini"), loaded);
  EXPECT_EQ(loaded, original);
  EXPECT_FALSE(loaded.exists("old"));
  // Repeats part of the comparison on plain text, so that a failure shows the two strings.
  EXPECT_EQ(loaded.getValue("title").toString(), original.getValue("title").toString());
  EXPECT_EQ(loaded.getValue("lists:strings").toStringList()[2], "a\r\nb");

  // A second round gives the same bytes: nothing drifts.
  f.store(path("q.ini"), loaded);
  // Catches changes that equality of the trees might not show, such as a different order or
  // another spelling of a number.
  EXPECT_EQ(read(path("p.ini")), read(path("q.ini")));

  // Well-formed for an independent parser.
  const std::string cmd = "xmllint --noout '" + path("p.ini") + "' 2>&1";
  // Needs xmllint on the search path. The quotes protect the path from the shell, and --noout
  // leaves just the diagnostics.
  EXPECT_EQ(std::system(cmd.c_str()), 0);
}

// The bytes the format has always been written with (the fixture is a file of an earlier version):
// indentation, escaping, empty elements, the order of valid strings, tags and items.
TEST_F(ParamXMLFileTest, StoreWritesTheEstablishedLayout)
{
  Param p;
  p.setValue("title", "  <b>&amp; \"quoted\" 'single' </b>\ttab\nline\r\nend  ", "text with\nbreaks & <marks>\r\t>");
  // U+0085 and U+2028 count as line ends in XML 1.1 but are ordinary characters in 1.0, so they
  // have to come through as they are.
  p.setValue("unicode", "\xc3\xa9t\xc3\xa9 \xe2\x86\x92 \xf0\x9f\x94\xac \xef\xbf\xbd \xc2\x85 \xe2\x80\xa8", "",
             {"a tag", "<odd&tag>", "", "cr\rcr\r", "\"q'\t\n"});
  p.setValue("empty", "");
  p.setValue("peaks:width", 0.1, "peak width");
  p.setMinFloat("peaks:width", 0.0);
  p.setMaxFloat("peaks:width", 4.5);
  p.setValue("peaks:tiny", 1e-300);
  p.setValue("peaks:infinite", -std::numeric_limits<double>::infinity());
  p.setValue("peaks:count", -42, "count");
  p.setMinInt("peaks:count", -100);
  p.setValue("peaks:mode", "fast & dirty");
  // The sequence ]]> may not appear literally in XML text; its > must be escaped.
  p.setValidStrings("peaks:mode", {"fast & dirty", "slow <exact>", "", "]]>"});
  p.setSectionDescription("peaks", "Peak \"picking\"");
  p.setValue("lists:strings", StringList{" spaced ", "", "a\r\nb", "x</item>y", "\r", "]]>"});
  p.setValue("lists:ints", IntList{std::numeric_limits<int>::min(), 0, std::numeric_limits<int>::max()});
  p.setMaxInt("lists:ints", std::numeric_limits<int>::max());
  p.setValue("lists:doubles", DoubleList{0.1, 1.0 / 3.0, -2.5e17});
  p.setMaxFloat("lists:doubles", 1e18);
  p.setValue("lists:none", IntList{});
  // Three empty lists of different types, to be told apart by the type written for them.
  p.setValue("lists:nodoubles", DoubleList{});
  p.setValue("lists:nostrings", StringList{});
  p.setValue("lists:choices", StringList{"x"});
  p.setValidStrings("lists:choices", {"x", "y"});
  p.setSectionDescription("lists:empty section", "has nothing");
  // Four nested sections show how indentation grows with depth.
  p.setValue("a:b:c:d:deep", 1, "", {"t"});
  p.setSectionDescription("a:b", "middle\r\n");
  p.setValue("z", "last");

  const std::string fixture = std::string(VARNEL_TEST_FIXTURES_DIR) + "/param/layout.ini";
  ParamXMLFile().store(path("p.ini"), p);
  EXPECT_EQ(read(path("p.ini")), read(fixture));
  Param loaded;
  // Loads the fixture, not the file just written, so reading is checked independently of the
  // writer.
  ParamXMLFile().load(fixture, loaded);
  EXPECT_EQ(loaded, p);

  ParamXMLFile().store(path("empty.ini"), Param());
  EXPECT_EQ(read(path("empty.ini")), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<varnel-parameters format=\"1\"/>\n");
}

// A planted link under the file's name is replaced, not written through; no temporary is left.
TEST_F(ParamXMLFileTest, StoreReplacesTheFileWhole)
{
  const String victim = write("victim.txt", "precious");
  std::filesystem::create_symlink(std::string(victim), std::string(path("p.ini")));
  Param p;
  p.setValue("a", 1);
  ParamXMLFile().store(path("p.ini"), p);
  EXPECT_EQ(read(victim), "precious");
  EXPECT_FALSE(std::filesystem::is_symlink(std::string(path("p.ini"))));
  Param back;
  ParamXMLFile().load(path("p.ini"), back);
  EXPECT_EQ(back, p);
  std::size_t files = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir_)) files += e.is_regular_file();
  // The victim and the new p.ini. A temporary file left behind would make it three.
  EXPECT_EQ(files, 2u);
}

TEST_F(ParamXMLFileTest, ReadsAHandWrittenFile)
{
  // Uses what the writer need not produce: a comment, a declaration without an encoding, spaces
  // around a number and entries without a description.
  const String file = write("hand.ini", R"(<?xml version="1.0"?>
<!-- written by hand -->
<varnel-parameters format="1">
  <entry name="n" type="int" value=" 7 " min="0" max="9"/>
  <section name="s">
    <entry name="l" type="double-list"><item>1.5</item><item>inf</item></entry>
    <section name="t" description="inner"/>
  </section>
</varnel-parameters>
)");
  Param p;
  ParamXMLFile().load(file, p);
  EXPECT_EQ(p.getValue("n").toInt(), 7);
  EXPECT_EQ(p.getEntry("n").max_int, 9);
  EXPECT_EQ(p.getValue("s:l").toDoubleList().size(), 2u);
  EXPECT_EQ(p.getSectionDescription("s:t"), "inner");
}

TEST_F(ParamXMLFileTest, MalformedFilesNameTheFileAndLineAndChangeNothing)
{
  const std::string head = "<?xml version=\"1.0\"?>\n<varnel-parameters format=\"1\">\n";
  const std::string tail = "</varnel-parameters>\n";
  struct Case
  {
    std::string text;
    int line;
    // Text the message must contain. An empty string is found in any message, so such cases check
    // just the exception, the file name and the line.
    const char* reason;
  };
  const Case cases[] = {
    {"name=value\nother=1\n", 1, ""},
    {"<?xml version=\"1.0\"?>\n<mzML/>\n", 2, "not a parameter file"},
    {"<?xml version=\"1.0\"?>\n<varnel-parameters format=\"2\"/>\n", 2, "format"},
    {head + "<entry name=\"a\" type=\"int\" value=\"1\">\n", 4, "end"},
    {head + "<entry name=\"a\" type=\"int\" value=\"x1\"/>\n" + tail, 3, "x1"},
    {head + "<entry name=\"a\" type=\"int\" value=\"2147483648\"/>\n" + tail, 3, "2147483648"},
    {head + "<entry name=\"a\" type=\"double\" value=\"1,5\"/>\n" + tail, 3, "1,5"},
    {head + "<entry name=\"a\" type=\"float\" value=\"1\"/>\n" + tail, 3, "type"},
    {head + "<entry name=\"a\" value=\"1\"/>\n" + tail, 3, "type"},
    {head + "<entry type=\"int\" value=\"1\"/>\n" + tail, 3, "name"},
    {head + "<entry name=\"a:b\" type=\"int\" value=\"1\"/>\n" + tail, 3, "a:b"},
    {head + "<entry name=\"a\" type=\"int\"/>\n" + tail, 3, "no value"},
    {head + "<entry name=\"a\" type=\"int-list\" value=\"1\"/>\n" + tail, 3, "items"},
    {head + "<entry name=\"a\" type=\"int\" value=\"1\"><item>2</item></entry>\n" + tail, 3, "items"},
    {head + "<entry name=\"a\" type=\"int-list\"><item>2</item><item>z</item></entry>\n" + tail, 3, "z"},
    {head + "<entry name=\"a\" type=\"int\" value=\"5\" max=\"4\"/>\n" + tail, 3, "restriction"},
    {head + "<entry name=\"a\" type=\"int\" value=\"1\" min=\"3\" max=\"2\"/>\n" + tail, 3, ""},
    {head + "<entry name=\"a\" type=\"string\" value=\"q\"><valid>p</valid></entry>\n" + tail, 3, "restriction"},
    {head + "<entry name=\"a\" type=\"string\" value=\"q\" min=\"1\"/>\n" + tail, 3, "min"},
    {head + "<entry name=\"a\" type=\"int\" value=\"1\"><valid>1</valid></entry>\n" + tail, 3, "valid"},
    {head + "<entry name=\"a\" type=\"int\" value=\"1\" colour=\"red\"/>\n" + tail, 3, "colour"},
    {head + "<entry name=\"a\" type=\"int\" value=\"1\"/>\n<entry name=\"a\" type=\"int\" value=\"2\"/>\n" + tail, 4,
     "twice"},
    {head + "<section name=\"a\"/>\n<entry name=\"a\" type=\"int\" value=\"2\"/>\n" + tail, 4, "twice"},
    {head + "<group name=\"a\"/>\n" + tail, 3, "group"},
    {head + "<entry name=\"a\" type=\"string-list\"><item>1<b/></item></entry>\n" + tail, 3, ""},
    {head + "loose text\n" + tail, 4, "loose text"},
    {head + tail + "<varnel-parameters format=\"1\"/>\n", 4, ""},
    {"<?xml version=\"1.0\"?>\n<!DOCTYPE varnel-parameters [\n<!ENTITY e SYSTEM \"file:///etc/passwd\">\n]>\n"
     "<varnel-parameters format=\"1\"><entry name=\"a\" type=\"string\" value=\"&e;\"/></varnel-parameters>\n",
     4, "document type"},
    {"", 1, ""},
  };
  int n = 0;
  for (const Case& c : cases)
  {
    const String file = write("bad" + std::to_string(n++) + ".ini", c.text);
    Param p;
    p.setValue("kept", 1);
    const Param before = p;
    // A plain EXPECT_THROW would not let the message be examined. An exception of another type is
    // not caught here and fails the test.
    try
    {
      ParamXMLFile().load(file, p);
      ADD_FAILURE() << "accepted:\n" << c.text;
    }
    catch (const Exception::ParseError& e)
    {
      const std::string what = e.what();
      EXPECT_EQ(e.getExpression(), file);
      EXPECT_NE(what.find(file), std::string::npos) << what;
      EXPECT_NE(what.find("line " + std::to_string(c.line) + ":"), std::string::npos) << what << "\n" << c.text;
      EXPECT_NE(what.find(c.reason), std::string::npos) << what;
    }
    // Matters most where a valid entry precedes the bad one, as with the name used twice: a loader
    // filling p as it reads would already have changed it.
    EXPECT_EQ(p, before) << c.text;
  }
}

TEST_F(ParamXMLFileTest, FileErrors)
{
  Param p;
  EXPECT_THROW(ParamXMLFile().load(path("missing.ini"), p), Exception::FileNotFound);
  // An empty name joined to the directory gives the directory's own path.
  EXPECT_THROW(ParamXMLFile().load(path(""), p), Exception::FileNotReadable); // the directory itself
  p.setValue("a", 1);
  EXPECT_THROW(ParamXMLFile().store(path("no/such/dir/p.ini"), p), Exception::UnableToCreateFile);
}

TEST_F(ParamXMLFileTest, TextXmlCannotCarryIsRefusedAndTheOldFileKept)
{
  const String file = write("p.ini", "previous contents");
  // XML 1.0 has no way to write the bell or NUL character, not even as a reference, and the last
  // string is not valid UTF-8.
  for (const char* bad : {"bell\a", "nul\0x", "bad utf-8 \xff\xfe"})
  {
    // Puts the text in turn into a value, a description and a list item inside a section.
    for (int where = 0; where < 3; ++where)
    {
      Param p;
      // As a C string the NUL case ends after "nul", and so does the string it is compared with.
      // The explicit length 5 brings back the NUL and the x.
      const String text = bad == std::string("nul\0x") ? String("nul\0x", 5) : String(bad);
      if (where == 0) p.setValue("s", text);
      if (where == 1) p.setValue("s", 1, text);
      if (where == 2) p.setValue("sec:s", StringList{"ok", text});
      try
      {
        ParamXMLFile().store(file, p);
        ADD_FAILURE() << "stored " << where;
      }
      catch (const Exception::UnableToCreateFile& e)
      {
        // The message quotes the full path of the offending entry, section included.
        EXPECT_NE(std::string(e.what()).find(where == 2 ? "'sec:s'" : "'s'"), std::string::npos) << e.what();
      }
      EXPECT_EQ(read(file), "previous contents");
    }
  }
}

TEST_F(ParamXMLFileTest, TutorialFileHoldsSectionsAndEveryType)
{
  Param p;
  ParamXMLFile().load(String(VARNEL_SOURCE_DIR) + "/examples/data/Tutorial_ParamEditor.ini", p);
  std::set<DataValue::DataType> types;
  for (auto it = p.begin(); it != p.end(); ++it) types.insert(it->value.valueType());
  // Int, double and string, and a list of each. A set counts a repeated type once.
  EXPECT_EQ(types.size(), 6u);
  EXPECT_GE(p.getRoot().nodes.size(), 2u);
}
