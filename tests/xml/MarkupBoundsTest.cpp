// The markup limits on small documents with small limits, fed whole, byte by byte (every cut
// between reads) and in UTF-16 of either byte order: markup characters inside quotes, comments,
// CDATA sections and internal subsets end nothing, and every item is refused past its own limit.
#include <varnel/core/concept/Exception.h>
#include <varnel/core/xml/MarkupBounds.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Varnel;
using namespace Varnel::Internal;

namespace
{
  MarkupLimits small()
  {
    MarkupLimits l;
    l.text = 32;
    l.name = 8;
    l.tag = 48;
    l.attributes = 3;
    l.depth = 4;
    l.binary_text = 64;
    return l;
  }

  std::string utf16(const std::string& ascii, bool big_endian, bool bom)
  {
    std::string out = bom ? (big_endian ? std::string("\xFE\xFF") : std::string("\xFF\xFE")) : std::string();
    for (char c : ascii)
    {
      if (big_endian) out += '\0';
      out += c;
      if (!big_endian) out += '\0';
    }
    return out;
  }

  /// The refusal's message, empty when the document passes; `step` bytes a read (0: at once).
  std::string feed(const std::string& bytes, std::size_t step)
  {
    MarkupBounds bounds(small(), "doc.xml");
    try
    {
      if (step == 0) bounds.feed(bytes.data(), bytes.size());
      for (std::size_t at = 0; step != 0 && at < bytes.size(); at += step)
        bounds.feed(bytes.data() + at, std::min(step, bytes.size() - at));
    }
    catch (const Exception::ParseError& e)
    {
      return e.getMessage();
    }
    return std::string();
  }

  /// Each way of feeding the document gives the same verdict.
  void expectVerdict(const std::string& document, const std::string& refusal)
  {
    const std::vector<std::pair<const char*, std::string>> forms = {
      {"UTF-8", document}, {"UTF-16LE with BOM", utf16(document, false, true)}, {"UTF-16BE", utf16(document, true, false)}};
    for (const auto& [name, bytes] : forms)
    {
      for (std::size_t step : {std::size_t(0), std::size_t(1), std::size_t(3)})
      {
        SCOPED_TRACE(std::string(name) + ", step " + std::to_string(step) + ": " + document);
        const std::string got = feed(bytes, step);
        if (refusal.empty())
        {
          EXPECT_EQ(got, "");
        }
        else
        {
          EXPECT_NE(got.find(refusal), std::string::npos) << got;
          EXPECT_NE(got.find("'doc.xml'"), std::string::npos) << got;
        }
      }
    }
  }

  std::string repeat(char c, std::size_t n) { return std::string(n, c); }
}

TEST(MarkupBounds, PassesWhatStaysWithinTheLimits)
{
  const char* const documents[] = {
    "<?xml version=\"1.0\"?><a b=\"x>y/\" c='1\"'/>",
    "<r><!-- a > b -- c -> --></r>",
    "<r><![CDATA[ ]] > ]>]]></r>",
    "<r><?pi a > b ? > ?></r>",
    "<!DOCTYPE r [<!ENTITY e 'x>y'>]><r/>",
    "<r><binary>AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA</binary></r>",
    "<m:r><m:binary>AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA</m:binary></m:r>",
    "<a><b><c><d/></c></b></a><!-- after -->\n",
  };
  for (const char* document : documents) expectVerdict(document, "");
}

TEST(MarkupBounds, RefusesEachItemPastItsLimit)
{
  const std::pair<std::string, const char*> cases[] = {
    {"<r a=\"" + repeat('x', 33) + "\"/>", "an attribute value goes past the limit of 32 bytes"},
    {"<r><!--" + repeat('x', 33) + "--></r>", "a comment goes past the limit of 32 bytes"},
    {"<r><![CDATA[" + repeat('x', 33) + "]]></r>", "a CDATA section goes past the limit of 32 bytes"},
    {"<r><?pi " + repeat('x', 33) + "?></r>", "a processing instruction goes past the limit of 32 bytes"},
    {"<!DOCTYPE r [" + repeat('x', 33) + "]><r/>", "a document type declaration goes past the limit of 32 bytes"},
    {"<r>" + repeat('x', 33) + "</r>", "the text of an element goes past the limit of 32 bytes"},
    // Text is counted across comments, as the parser joins it.
    {"<r>" + repeat('x', 20) + "<!-- -->" + repeat('x', 20) + "</r>", "the text of an element goes past the limit"},
    {"<r><binary>" + repeat('A', 65) + "</binary></r>",
     "the text of a binary data array goes past the limit of 64 bytes (PeakFileOptions::setMaxBinaryTextSize)"},
    {"<r><binaryX>" + repeat('A', 33) + "</binaryX></r>", "the text of an element goes past the limit"},
    {"<" + repeat('n', 9) + "/>", "an element or attribute name goes past the limit of 8 bytes"},
    {"<r " + repeat('n', 9) + "=\"\"/>", "an element or attribute name goes past the limit of 8 bytes"},
    {"<r a=\"\" b=\"\" c=\"\" d=\"\"/>", "more attributes than the limit of 3"},
    {"<r a=\"" + repeat('x', 20) + "\" b=\"" + repeat('x', 20) + "\"/>", "a start tag goes past the limit of 48 bytes"},
    {"<a><b><c><d><e/></d></c></b></a>", ""},
    {"<a><b><c><d><e></e></d></c></b></a>", "nest deeper than the limit of 4 levels"},
    {"<r>x" + std::string(1, '\0') + "</r>", "it holds a NUL character, which no XML document may hold"},
    {"<r/>" + std::string(4, '\0'), "it holds a NUL character after the end of its document"},
    {"<r></r>\n" + std::string(1, '\0'), "it holds a NUL character after the end of its document"},
  };
  for (const auto& [document, refusal] : cases) expectVerdict(document, refusal);
}

TEST(MarkupBounds, LimitsAreDescribedInTheirUnit)
{
  EXPECT_EQ(MarkupBounds::describe(std::size_t(8) << 20), "8 MiB");
  EXPECT_EQ(MarkupBounds::describe(std::size_t(64) << 10), "64 KiB");
  EXPECT_EQ(MarkupBounds::describe(std::size_t(2) << 30), "2 GiB");
  EXPECT_EQ(MarkupBounds::describe(1000), "1000 bytes");
}

// What may be handed on ends before the item being read; after a refusal, before the item refused.
TEST(MarkupBounds, SettledEndsWhereTheItemBeingReadBegins)
{
  const std::pair<std::string, std::size_t> cases[] = {
    {"<r><a x=\"1\"/>text", 13},  // the text may go on
    {"<r><a x=\"1\"/><b y=\"", 13}, // the tag is not whole
    {"<r><!-- c --><a/>", 17},
    {"<r>" + std::string(40, 'x'), 3}, // refused: the text from its start
    {"<r><a/>" + std::string(1, '\0'), 7},
  };
  for (const auto& [document, settled] : cases)
  {
    SCOPED_TRACE(document);
    MarkupBounds bounds(small(), "doc.xml");
    try
    {
      bounds.feed(document.data(), document.size());
    }
    catch (const Exception::ParseError&)
    {
      EXPECT_TRUE(bounds.refused());
    }
    EXPECT_EQ(bounds.settled(), settled);
    EXPECT_EQ(bounds.fed(), document.size());
  }
}
