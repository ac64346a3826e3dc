/*
 * Exercises the library's exceptions, version parsing, file lookup and logging through their
 * public calls. The log tests replace the active sink with a lambda that collects into a local
 * vector, and put the former sink back before they assert, so an early return leaves no sink
 * pointing at a dead local. The file tests need the vocabulary files to be where the library's own
 * search finds them.
 */
#include <varnel/core/concept/Exception.h>
#include <varnel/core/concept/LogCapture.h>
#include <varnel/core/concept/LogStream.h>
#include <varnel/core/concept/VersionInfo.h>
#include <varnel/core/system/File.h>

#include <gtest/gtest.h>

#include <fstream>

using namespace Varnel;

TEST(Exception, WhatCarriesKindMessageAndPlace)
{
  // The arguments are place, line, function, expression and message. The fourth comes back from
  // getExpression, and place and line are joined with a colon in what().
  Exception::ParseError e("FORMAT/HANDLERS/MzMLHandler", 358, "<unknown>", "x.mzML", "Error during parsing of binary data.");
  std::string w = e.what();
  EXPECT_NE(w.find("ParseError"), std::string::npos);
  EXPECT_NE(w.find("Error during parsing of binary data."), std::string::npos);
  EXPECT_NE(w.find("x.mzML"), std::string::npos);
  EXPECT_NE(w.find("FORMAT/HANDLERS/MzMLHandler:358"), std::string::npos);
  EXPECT_EQ(e.getLine(), 358);
  EXPECT_EQ(e.getExpression(), "x.mzML");

  Exception::InvalidValue iv("FORMAT/HANDLERS/MzMLHandler", 856, "<unknown>", "Unknown array type", "17");
  EXPECT_EQ(iv.getValue(), "17");
  EXPECT_STREQ(iv.getName(), "InvalidValue");
}

TEST(VersionInfo, CreateAndCompare)
{
  using V = VersionInfo::VersionDetails;
  // A missing third part counts as zero, so "1.1" and "1.1.0" are the same version.
  EXPECT_EQ(V::create("1.1.0"), V::create("1.1"));
  EXPECT_LT(V::create("0.99.1"), V::create("1.1.0"));
  // Parts compare as numbers: 10 is above 9, though as text "1.10.0" would sort before "1.9.9".
  EXPECT_GT(V::create("1.10.0"), V::create("1.9.9"));
  EXPECT_EQ(V::create(" \t1.1.0\r\n"), V::create("1.1.0"));
  // Bad input gives EMPTY and does not throw. Whitespace is dropped at the ends only, so "1. 1" is
  // refused, as are signs, empty parts, a fourth part and a number too big for 32 bits.
  for (const char* bad : {"", "abc", "1..0", "1.1.0.1", "1.x", "-1.0", "+1", "1.", "1. 1", "99999999999.0", " "})
  {
    EXPECT_EQ(V::create(bad), V::EMPTY) << bad;
  }
}

TEST(File, FindPathsAndErrors)
{
  // The name is found with or without a leading slash.
  EXPECT_TRUE(File::exists(File::find("/CV/psi-ms.obo")));
  EXPECT_TRUE(File::exists(File::find("CV/unit.obo")));
  try
  {
    File::find("/CV/no-such.obo");
    // Reached only if find returned; a missing file must throw and not yield a path.
    FAIL();
  }
  catch (const Exception::FileNotFound& e)
  {
    std::string w = e.what();
    EXPECT_NE(w.find("/CV/no-such.obo"), std::string::npos);
    EXPECT_NE(w.find("looked in"), std::string::npos);
  }
  EXPECT_EQ(File::path("a/b/c.mzML"), "a/b");
  // A bare file name gives ".", which can still be used as a directory.
  EXPECT_EQ(File::path("c.mzML"), ".");
  EXPECT_EQ(File::basename("a/b/c.mzML"), "c.mzML");
  EXPECT_TRUE(File::isDirectory("."));
  EXPECT_FALSE(File::isDirectory("./definitely-not-here"));
}

TEST(File, PsiMsVocabularyIsStaged)
{
  std::ifstream in(File::find("/CV/psi-ms.obo"));
  std::string first;
  std::getline(in, first);
  // rfind from position 0 can match only at the start, so this is a prefix test. If the file did
  // not open, first stays empty and the check fails.
  EXPECT_EQ(first.rfind("format-version:", 0), 0u);
}

TEST(Log, LinesReachTheSink)
{
  std::vector<std::pair<Log::Level, std::string>> seen;
  // The lambda holds seen by reference, so the old sink has to be back before seen goes out of
  // scope.
  Log::Sink old = Log::setSink([&](Log::Level l, const std::string& m) { seen.emplace_back(l, m); });
  Log::warning("w");
  Log::error("e");
  Log::setSink(old);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].first, Log::Level::Warning);
  EXPECT_EQ(seen[1].second, "e");
}

TEST(Log, ControlCharactersAreShownEscaped)
{
  // Some literals are split because a hex escape takes in every hex digit after it: "\x7f"
  // followed by "c" in one literal would be read as \x7fc. The NUL row passes its length, 5, since
  // a plain C string would end at the NUL. Tab, newline, backslash and valid UTF-8 pass unchanged.
  const struct
  {
    std::string in, out;
  } cases[] = {
    {"term\x1b]0;title\x07\x1b[2J", "term\\x1b]0;title\\x07\\x1b[2J"}, // sets the title, clears the screen
    {"a\rb\x7f" "c", "a\\rb\\x7fc"},
    {std::string("nul\0x", 5), "nul\\x00x"},
    {"csi \xc2\x9b" "2J", "csi \\u009b2J"},        // C1 control as UTF-8
    {"lone \x9b byte, cut \xc3", "lone \\x9b byte, cut \\xc3"}, // not UTF-8
    {"tab\tand\nline, caf\xc3\xa9 \xe6\x97\xa5 \xf0\x9f\x98\x80 \\x1b", "tab\tand\nline, caf\xc3\xa9 \xe6\x97\xa5 \xf0\x9f\x98\x80 \\x1b"},
  };
  for (const auto& c : cases) EXPECT_EQ(Log::escapeControls(c.in), c.out);

  std::vector<std::string> seen;
  Log::Sink old = Log::setSink([&](Log::Level, const std::string& m) { seen.push_back(m); });
  // Escaping also happens on the way to the sink, without the caller asking for it.
  Log::warning("name 'x\x1b[2J'");
  Log::setSink(old);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0], "name 'x\\x1b[2J'");
}

TEST(Log, RepeatedLinesOfAKindAreCountedAfterTheFirstFew)
{
  std::vector<std::pair<Log::Level, std::string>> seen;
  Log::Sink old = Log::setSink([&](Log::Level l, const std::string& m) { seen.emplace_back(l, m); });
  {
    // The limit lasts for this block. Its "and N more" lines come out when it ends, hence after
    // "Other kind 2" and before the last warning.
    Log::RepeatLimit limit(3);
    // These differ only in their numbers and so are one kind: 3 get through, 997 are counted, and
    // the summary quotes the first one held back, MS:3.
    for (int i = 0; i < 1000; ++i) Log::warning("Unknown cvParam 'MS:" + std::to_string(i) + "' in tag 'scan' (line " + std::to_string(i) + ")");
    Log::warning("Something else");
    Log::error("Unknown cvParam 'MS:1' in tag 'scan' (line 1)"); // an error is not a warning
    // Lines captured on a worker count when the reading thread replays them.
    std::vector<Log::Capture::Line> captured;
    {
      // While this lives, lines go to captured and not to the sink. The limit does not thin them
      // here, so 5 are stored; the replay then lets 3 through and counts 2.
      Log::Capture capture(captured);
      for (int i = 0; i < 5; ++i) Log::warning("Other kind " + std::to_string(i));
    }
    EXPECT_EQ(captured.size(), 5u);
    Log::Capture::replay(captured);
  }
  Log::warning("Unknown cvParam 'MS:5' in tag 'scan' (line 5)"); // the limit has ended
  Log::setSink(old);

  std::vector<std::string> lines;
  for (const auto& [level, text] : seen) lines.push_back(text);
  const std::vector<std::string> expected = {
    "Unknown cvParam 'MS:0' in tag 'scan' (line 0)",
    "Unknown cvParam 'MS:1' in tag 'scan' (line 1)",
    "Unknown cvParam 'MS:2' in tag 'scan' (line 2)",
    "Something else",
    "Unknown cvParam 'MS:1' in tag 'scan' (line 1)",
    "Other kind 0",
    "Other kind 1",
    "Other kind 2",
    "and 997 more like this: Unknown cvParam 'MS:3' in tag 'scan' (line 3)",
    "and 2 more like this: Other kind 3",
    "Unknown cvParam 'MS:5' in tag 'scan' (line 5)",
  };
  EXPECT_EQ(lines, expected);
  // The texts alone cannot tell this line from the second one, so its level is checked too.
  EXPECT_EQ(seen[4].first, Log::Level::Error);
  EXPECT_EQ(Log::groupedCount(99990), "99,990");
  EXPECT_EQ(Log::groupedCount(1234567), "1,234,567");
  EXPECT_EQ(Log::groupedCount(999), "999");
}
