/*
 * Exercises the basic services of the library: exception text and accessors, version parsing, file
 * lookup and path splitting, and the log with its replaceable sink. The lookup tests need the
 * vocabulary files to be findable at run time. The log test swaps a sink that the whole process
 * shares and puts the old one back before it checks what arrived.
 */
#include <varnel/core/concept/Exception.h>
#include <varnel/core/concept/LogStream.h>
#include <varnel/core/concept/VersionInfo.h>
#include <varnel/core/system/File.h>

#include <gtest/gtest.h>

#include <fstream>

using namespace Varnel;

TEST(Exception, WhatCarriesKindMessageAndPlace)
{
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
  // A left-out third number compares like 0.
  EXPECT_EQ(V::create("1.1.0"), V::create("1.1"));
  EXPECT_LT(V::create("0.99.1"), V::create("1.1.0"));
  // Numbers are compared by value: 10 is above 9, although as text "1.10.0" would sort before
  // "1.9.9".
  EXPECT_GT(V::create("1.10.0"), V::create("1.9.9"));
  for (const char* bad : {"", "abc", "1..0", "1.1.0.1", "1.x", "-1.0"})
  {
    // Malformed text gives the EMPTY value instead of an exception, so callers have to compare
    // against it.
    EXPECT_EQ(V::create(bad), V::EMPTY) << bad;
  }
}

TEST(File, FindPathsAndErrors)
{
  EXPECT_TRUE(File::exists(File::find("/CV/psi-ms.obo")));
  // The leading slash is optional.
  EXPECT_TRUE(File::exists(File::find("CV/unit.obo")));
  try
  {
    File::find("/CV/no-such.obo");
    FAIL();
  }
  catch (const Exception::FileNotFound& e)
  {
    std::string w = e.what();
    EXPECT_NE(w.find("/CV/no-such.obo"), std::string::npos);
    EXPECT_NE(w.find("looked in"), std::string::npos);
  }
  EXPECT_EQ(File::path("a/b/c.mzML"), "a/b");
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
  // rfind with start 0 can match only at the beginning, which makes this a prefix test.
  EXPECT_EQ(first.rfind("format-version:", 0), 0u);
}

TEST(Log, LinesReachTheSink)
{
  std::vector<std::pair<Log::Level, std::string>> seen;
  Log::Sink old = Log::setSink([&](Log::Level l, const std::string& m) { seen.emplace_back(l, m); });
  Log::warning("w");
  Log::error("e");
  // The sink holds a reference to the local list, so it must be replaced before the list goes out
  // of scope.
  Log::setSink(old);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].first, Log::Level::Warning);
  EXPECT_EQ(seen[1].second, "e");
}
