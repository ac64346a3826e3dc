// The markup scanner the byte-level readers share: where markup ends, what it is, and attribute
// values as the parser reports them.
#include <varnel/core/xml/MarkupScanner.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using Varnel::Internal::MarkupScanner;
using Kind = MarkupScanner::Kind;
using Result = MarkupScanner::Result;

namespace
{
  struct Case
  {
    std::string markup; // one piece of markup, followed in the test by text
    Kind kind;
    std::string name;  // local name (tags), CDATA content
    std::string attributes;
    bool self_closing;
  };

  const std::vector<Case> kCases = {
    {R"(<spectrum id="a>b" k='c"d'/>)", Kind::StartTag, "spectrum", R"( id="a>b" k='c"d')", true},
    {R"(<p:spectrum id='x/>'>)", Kind::StartTag, "spectrum", R"( id='x/>')", false},
    {"<a:b:spectrum>", Kind::StartTag, "b:spectrum", "", false}, // split at the first colon
    // Longer than the steps a tag is searched in.
    {R"(<cvParam cvRef="MS" accession="MS:1000511"   name="a > b" value='<1/>' unitName="x"/>)", Kind::StartTag,
     "cvParam", R"( cvRef="MS" accession="MS:1000511"   name="a > b" value='<1/>' unitName="x")", true},
    {"<binary\n>", Kind::StartTag, "binary", "\n", false},
    {"</spectrum >", Kind::EndTag, "spectrum", " ", false},
    {"<!-- <spectrum id=\"x\"> -- > -->", Kind::Comment, "", "", false},
    {"<!---->", Kind::Comment, "", "", false},
    {"<![CDATA[ <binary>]]</binary> ]]>", Kind::CData, " <binary>]]</binary> ", "", false},
    {"<?pi a > b ? > ?>", Kind::Instruction, "", "", false},
    {"<?xml version=\"1.0\" encoding='UTF-8'?>", Kind::Instruction, "", "", false},
    {"<!DOCTYPE m [ <!ENTITY e \"]>\"> <!-- ]> --> <?p ]> ?> ]>", Kind::Doctype, "", "", false},
    {"<!DOCTYPE m SYSTEM 'a>b'>", Kind::Doctype, "", "", false},
    {"<!ELEMENT x ANY>", Kind::Declaration, "", "", false},
  };
}

// Each piece ends where it should, and every shorter cut of it asks for more bytes: a reader that
// appends the next chunk and looks again at the same '<' sees the same markup.
TEST(MarkupScanner, EndsMarkupWhereItEndsAndWaitsForTheRest)
{
  for (const Case& c : kCases)
  {
    const std::string buf = c.markup + "<after>";
    MarkupScanner::Token t;
    ASSERT_EQ(MarkupScanner::next(buf, 0, t), Result::Complete) << c.markup;
    EXPECT_EQ(t.end, c.markup.size()) << c.markup;
    EXPECT_EQ(t.kind, c.kind) << c.markup;
    EXPECT_EQ(std::string(c.kind == Kind::CData ? t.text : t.name), c.name) << c.markup;
    EXPECT_EQ(std::string(t.attributes), c.attributes) << c.markup;
    EXPECT_EQ(t.self_closing, c.self_closing) << c.markup;
    for (std::size_t cut = 1; cut < c.markup.size(); ++cut)
      EXPECT_EQ(MarkupScanner::next(buf.substr(0, cut), 0, t), Result::Incomplete) << c.markup << " cut at " << cut;
  }
}

TEST(MarkupScanner, RefusesWhatIsNoMarkup)
{
  MarkupScanner::Token t;
  for (const std::string bad : {"<>", "< a>", "</>", "<a b=\"1\" <c>", "<a bbbbbbbbbbbbbbbbbbbbbbbb=\"1\" cccccccccccccccccccc <d>"})
    EXPECT_EQ(MarkupScanner::next(bad, 0, t), Result::Malformed) << bad;
  // "<!-->" opens a comment that goes on.
  EXPECT_EQ(MarkupScanner::next("<!--> <a/>", 0, t), Result::Incomplete);
}

// Terminators searched in chunks: the bytes before `resume` can be dropped, and the search from
// there finds a terminator that the next chunk completes, but none made of the opening's bytes.
TEST(MarkupScanner, FindsTerminatorsAcrossChunks)
{
  struct
  {
    std::string first, second;
    Kind kind;
    std::size_t from;
  } cases[] = {
    {"<!-- abc -", "-> x", Kind::Comment, 4},
    {"<!-- abc --", "> x", Kind::Comment, 4},
    {"<!--", "> x --> y", Kind::Comment, 4},   // "<!-->" ends no comment
    {"<![CDATA[ ]", "]> x", Kind::CData, 9},
    {"<?pi ?", "> x", Kind::Instruction, 2},
    {"<?", "> ?> x", Kind::Instruction, 2},
  };
  for (const auto& c : cases)
  {
    const std::string whole = c.first + c.second;
    std::size_t unused = 0;
    const std::size_t expected = MarkupScanner::findEnd(whole, c.from, c.kind, unused);
    ASSERT_NE(expected, std::string::npos) << whole;
    std::size_t resume = 0;
    ASSERT_EQ(MarkupScanner::findEnd(c.first, c.from, c.kind, resume), std::string::npos) << whole;
    ASSERT_GE(resume, c.from) << whole;
    const std::string kept = whole.substr(resume);
    EXPECT_EQ(resume + MarkupScanner::findEnd(kept, 0, c.kind, unused), expected) << whole;
  }
}

TEST(MarkupScanner, OpeningsToldByTheirFirstBytes)
{
  struct
  {
    std::string rest;
    Kind kind;
    std::size_t length;
    bool partial;
  } cases[] = {
    {"<spectrum", Kind::StartTag, 1, false}, {"</s", Kind::EndTag, 2, false},
    {"<!--", Kind::Comment, 4, false},       {"<![CDATA[", Kind::CData, 9, false},
    {"<?", Kind::Instruction, 2, false},     {"<!DOCTYPE", Kind::Doctype, 9, false},
    {"<!-", Kind::Declaration, 2, true},     {"<![CDA", Kind::Declaration, 2, true},
    {"<!DOC", Kind::Declaration, 2, true},   {"<!E", Kind::Declaration, 2, false},
    {"<", Kind::StartTag, 1, true},
  };
  for (const auto& c : cases)
  {
    const MarkupScanner::Opening o = MarkupScanner::opening(c.rest);
    EXPECT_EQ(o.kind, c.kind) << c.rest;
    EXPECT_EQ(o.length, c.length) << c.rest;
    EXPECT_EQ(o.partial, c.partial) << c.rest;
  }
}

TEST(MarkupScanner, AttributesFoundByNameWithEitherQuote)
{
  const std::string attrs = " xid=\"1\" id = 'a\"b' k=\"c'd\" empty=\"\"";
  std::string v;
  ASSERT_TRUE(MarkupScanner::attribute(attrs, "id", v));
  EXPECT_EQ(v, "a\"b");
  ASSERT_TRUE(MarkupScanner::attribute(attrs, "k", v));
  EXPECT_EQ(v, "c'd");
  ASSERT_TRUE(MarkupScanner::attribute(attrs, "empty", v));
  EXPECT_EQ(v, "");
  EXPECT_FALSE(MarkupScanner::attribute(attrs, "none", v));
  EXPECT_FALSE(MarkupScanner::attribute(" a b=\"1\"", "b", v)); // cannot be read up to it
  EXPECT_FALSE(MarkupScanner::attribute(" b=\"1", "b", v));
  ASSERT_TRUE(MarkupScanner::attribute(" n=\"caf\xE9\"", "n", v, true));
  EXPECT_EQ(v, "caf\xC3\xA9");
}

// Values as a parser reports them: references to XML characters decoded, literal tabs and line
// ends as spaces, and anything else left as written rather than made into other bytes.
TEST(MarkupScanner, AttributeValuesAsTheParserReportsThem)
{
  const std::pair<std::string, std::string> cases[] = {
    {"a&lt;b&gt;c&amp;d&quot;e&apos;f", "a<b>c&d\"e'f"},
    {"&#65;&#x42;&#X43;", "AB&#X43;"},
    {"&#0000000000065;", "A"},
    {"&#xE9;&#x20AC;&#x10FFFF;", "\xC3\xA9\xE2\x82\xAC\xF4\x8F\xBF\xBF"},
    {"&#10;&#9;&#13;", "\n\t\r"},
    // Control characters, which an XML 1.1 document may name so.
    {"&#x1b;]0;&#x7;&#1;", "\x1b]0;\x07\x01"},
    {"a\tb\nc\r\nd\re", "a b c d e"},
    {"&#0;&#xD800;&#xFFFE;&#x110000;&#99999999999999999999;", "&#0;&#xD800;&#xFFFE;&#x110000;&#99999999999999999999;"},
    {"&#+65;&# 65;&#x0x41;&#-1;&#;&#x;&#65", "&#+65;&# 65;&#x0x41;&#-1;&#;&#x;&#65"},
    {"&unknown; & &amp &lt", "&unknown; & &amp &lt"},
  };
  for (const auto& [raw, value] : cases) EXPECT_EQ(MarkupScanner::attributeValue(raw), value) << raw;
}
