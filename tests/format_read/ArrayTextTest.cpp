// The array texts are taken past the XML parser while the file is read (BinaryTextDiverter): the
// result must not depend on whether a text was taken that way or went through the parser.

#include "ReadTestSupport.h"

#include <varnel/core/concept/Exception.h>

#include <gmock/gmock.h>

#include <algorithm>
#include <iterator>

using namespace Varnel;
using namespace ReadTest;
using ::testing::HasSubstr;

namespace
{
  std::string readFile(const std::string& path)
  {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  std::string replaceAll(std::string text, const std::string& from, const std::string& to)
  {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    {
      text.replace(at, from.size(), to);
    }
    return text;
  }

  /// `edit` applied to the position after every `<binary>` start tag (counted from 0) of `text`.
  template <typename Edit>
  std::string atEveryText(std::string text, Edit edit)
  {
    int n = 0;
    for (std::size_t at = text.find("<binary>"); at != std::string::npos; at = text.find("<binary>", at + 1))
    {
      edit(text, at + 8, n++);
    }
    return text;
  }

  /// Line breaks inside every text (they are white space to base64).
  std::string withLineBreaks(const std::string& text)
  {
    return atEveryText(text, [](std::string& t, std::size_t at, int) {
      if (t.compare(at, 1, "<") == 0) return;
      t.insert(at + 4, "\n\n\n");
      t.insert(at, "\r\n");
    });
  }

  /// UTF-16LE with byte-order mark of an ASCII text.
  std::string utf16(const std::string& ascii)
  {
    std::string out = "\xFF\xFE";
    for (char c : ascii)
    {
      out += c;
      out += '\0';
    }
    return out;
  }

  void expectSamePeaks(const Experiment& a, const Experiment& b)
  {
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t i = 0; i < a.size(); ++i)
    {
      ASSERT_EQ(a[i].getNativeID(), b[i].getNativeID());
      ASSERT_EQ(a[i].size(), b[i].size()) << a[i].getNativeID();
      for (std::size_t k = 0; k < a[i].size(); ++k)
      {
        ASSERT_EQ(a[i][k].getMz(), b[i][k].getMz()) << a[i].getNativeID() << " peak " << k;
        ASSERT_EQ(a[i][k].getIntensity(), b[i][k].getIntensity()) << a[i].getNativeID() << " peak " << k;
      }
    }
    ASSERT_EQ(a.getChromatograms().size(), b.getChromatograms().size());
    for (std::size_t i = 0; i < a.getChromatograms().size(); ++i)
    {
      ASSERT_EQ(a.getChromatograms()[i].size(), b.getChromatograms()[i].size());
    }
  }
}

// small.mzML (written by msconvert) in forms that take the texts past the parser, or partly, or
// not at all: every form reads to the very same peaks.
TEST(ArrayText, SameDataWhetherTakenPastTheParserOrNot)
{
  const std::string original = readFile(sharedFile("small.mzML"));
  ASSERT_GT(original.size(), 100000u); // texts cross the stream's read blocks
  const Experiment reference = load(sharedFile("small.mzML"));
  ASSERT_GT(reference.size(), 0u);

  const std::string markup = "<!-- <binary>AAAA</binary> --><?note <binary>AAAA</binary>?>";
  const std::string declaration = "<?xml version=\"1.0\" encoding=\"utf-8\"?>";
  struct Variant
  {
    const char* what;
    std::string content;
  };
  const Variant variants[] = {
    {"start tags the parser has to read", replaceAll(original, "<binary>", "<binary >")},
    {"every other text through the parser", atEveryText(original, [](std::string& t, std::size_t at, int n) {
       if (n % 2 == 1) t.replace(at - 8, 8, "<binary >");
     })},
    {"line breaks inside the texts", withLineBreaks(original)},
    {"array markup in comments and instructions", replaceAll(original, "<run ", markup + "<run ")},
    {"declared ISO-8859-1", replaceAll(original, "encoding=\"utf-8\"", "encoding=\"ISO-8859-1\"")},
    {"declared windows-1252", replaceAll(original, "encoding=\"utf-8\"", "encoding=\"windows-1252\"")},
    {"a document type declaration", replaceAll(original, declaration, declaration + "\n<!DOCTYPE indexedmzML>")},
    {"UTF-16", utf16(replaceAll(original, "encoding=\"utf-8\"", "encoding=\"UTF-16\""))},
  };
  for (const auto& v : variants)
  {
    SCOPED_TRACE(v.what);
    ASSERT_NE(v.content, original);
    TempFile file(v.content);
    expectSamePeaks(load(file.path), reference);
  }

  // Skipped spectra still take their texts: the ones read stay with their own spectra.
  PeakFileOptions ms2;
  ms2.setMSLevels({2});
  const Experiment filtered = load(sharedFile("small.mzML"), &ms2);
  Experiment expected;
  for (const auto& s : reference)
  {
    if (s.getMsLevel() == 2) expected.addSpectrum(s);
  }
  for (const auto& c : reference.getChromatograms()) expected.addChromatogram(c);
  ASSERT_GT(expected.size(), 0u);
  ASSERT_LT(expected.size(), reference.size());
  expectSamePeaks(filtered, expected);
}

// What the parser reports keeps its line numbers: a text's line breaks still count.
TEST(ArrayText, ParserErrorsKeepTheirLines)
{
  std::string text = withLineBreaks(document({spectrum5("s1"), spectrum5("s2")}));
  const std::size_t fault = text.find("<spectrum index=\"0\" id=\"s2\"");
  ASSERT_NE(fault, std::string::npos);
  text.insert(fault, "</wrong>");
  const auto line = std::count(text.begin(), text.begin() + std::ptrdiff_t(fault), '\n') + 1;
  try
  {
    loadText(text);
    FAIL() << "malformed document read";
  }
  catch (const Exception::ParseError& e)
  {
    EXPECT_THAT(e.what(), HasSubstr("(line " + std::to_string(line) + ","));
  }
}

// The attribute that marks a taken text is ours: a document that writes it is not believed.
TEST(ArrayText, ForgedMarkIsAnError)
{
  const std::string text = document({spectrum5("s1")});
  const std::size_t open = text.find("<binary>");
  const std::size_t close = text.find("</binary>", open);
  ASSERT_NE(close, std::string::npos);
  for (const char* forged : {"<binary divertedText=\"0\"/>", "<binary divertedText=\"7\"/>", "<binary divertedText=\"x\"/>"})
  {
    SCOPED_TRACE(forged);
    std::string bad = text;
    bad.replace(open, close + 9 - open, forged);
    EXPECT_THROW(
      {
        try
        {
          loadText(bad);
        }
        catch (const Exception::ParseError& e)
        {
          EXPECT_THAT(e.what(), HasSubstr("divertedText"));
          throw;
        }
      },
      Exception::ParseError);
  }
}
