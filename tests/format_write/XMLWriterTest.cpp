// The one XML escaper and the small XML writer every document writer uses: the bytes each
// escaping rule gives, what an independent parser (xmllint) reads back from them, and the
// indentation, tag and number forms of the writer.

#include <varnel/core/xml/XMLHandler.h>
#include <varnel/core/xml/XMLWriter.h>

#include "WriterSupport.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>

using namespace Varnel;
using Varnel::Internal::XMLEscaper;
using Varnel::Internal::XMLWriter;

namespace
{
  const XMLEscaper kMzML = XMLWriter::mzML().escaper;
  const XMLEscaper kParam = XMLWriter::paramXML().escaper;

  std::string asText(const XMLEscaper& escaper, const std::string& text)
  {
    std::ostringstream os;
    escaper.text(os, text);
    return os.str();
  }

  /// What xmllint reads as the value of attribute v of a one-element document.
  std::string readBack(const std::string& encoding, const std::string& escaped_value)
  {
    const std::filesystem::path file =
      std::filesystem::temp_directory_path() / ("varnel_xmlwriter_" + std::to_string(::getpid()) + ".xml");
    {
      std::ofstream out(file, std::ios::binary);
      out << "<?xml version=\"1.0\" encoding=\"" << encoding << "\"?>\n<a v=\"" << escaped_value << "\"/>\n";
    }
    const WriterTest::Result r = WriterTest::run("xmllint --xpath 'string(/a/@v)' '" + file.string() + "'");
    std::filesystem::remove(file);
    EXPECT_EQ(r.status, 0) << r.output;
    // Newer xmllint ends what it prints with a line end.
    std::string value = r.output;
    if (!value.empty() && value.back() == '\n') value.pop_back();
    return value;
  }
}

TEST(XMLEscaper, GivesTheBytesOfEachRule)
{
  struct Case
  {
    const char* what;
    const XMLEscaper& escaper;
    bool attribute;
    std::string in, out;
  };
  const Case cases[] = {
    {"plain text passes", kMzML, true, "scan=17 m/z", "scan=17 m/z"},
    {"markup, mzML", kMzML, true, "a<b & \"c\" 'd' >", "a&lt;b &amp; &quot;c&quot; &apos;d&apos; &gt;"},
    {"markup, parameters", kParam, true, "a<b & \"c\" 'd' >", "a&lt;b &amp; &quot;c&quot; 'd' &gt;"},
    {"white space in an attribute", kMzML, true, "a\tb\nc\rd", "a&#9;b&#10;c&#13;d"},
    {"white space in text", kParam, false, "a\tb\nc\rd", "a\tb\nc&#13;d"},
    {"control characters dropped", kMzML, true, std::string("a\x01" "b\x1f" "c\0d", 7), "abcd"},
    {"Latin-1 character as its byte", kMzML, true, "\xc3\xa9t\xc3\xa9", "\xe9t\xe9"},
    {"beyond Latin-1 as a reference", kMzML, true, "\xe2\x82\xac \xf0\x9f\x98\x80", "&#8364; &#128512;"},
    {"a stray byte is Latin-1", kMzML, true, "caf\xe9", "caf\xe9"},
    {"U+FFFE cannot be carried", kMzML, true, "a\xef\xbf\xbe" "b", "ab"},
    {"UTF-8 passes in a UTF-8 document", kParam, true, "\xc3\xa9\xe2\x82\xac", "\xc3\xa9\xe2\x82\xac"},
  };
  for (const Case& c : cases)
  {
    EXPECT_EQ(c.attribute ? c.escaper.attribute(c.in) : asText(c.escaper, c.in), c.out) << c.what;
  }
}

// The attribute escaper of the XML base class once left line ends and tabs as they were, and a
// parser normalises them into blanks: the value did not come back.
TEST(XMLEscaper, ValuesComeBackThroughAnIndependentParser)
{
  const std::string values[] = {"plain", "a<b & \"c\" 'd' >", "two\nlines\tand a\rreturn", "&amp; stays text"};
  for (const std::string& value : values)
  {
    EXPECT_EQ(readBack("UTF-8", Internal::XMLHandler::writeXMLEscape(value)), value);
    EXPECT_EQ(readBack("UTF-8", kParam.attribute(value)), value);
    EXPECT_EQ(readBack("ISO-8859-1", kMzML.attribute(value)), value);
  }
  // Our strings are UTF-8; the mzML document is ISO-8859-1 and still says the same.
  const std::string accented = "\xc2\xb5g \xc3\xa9t\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80";
  EXPECT_EQ(readBack("ISO-8859-1", kMzML.attribute(accented)), accented);
}

TEST(XMLWriter, WritesIndentedElementsInEachStyle)
{
  std::ostringstream mzml;
  XMLWriter xml(mzml, XMLWriter::mzML());
  xml.start(0, "list").attribute("count", std::size_t(2)).open();
  xml.start(1, "item").attribute("id", "a&b").plainAttribute("ref", "dp_sp_0").close();
  xml.start(1, "item").close("/>");
  xml.start(1, "n").openInline().number(-42).endInline("n");
  xml.line(2, "<cvParam/>\n");
  xml.end(0, "list");
  EXPECT_EQ(mzml.str(), "<list count=\"2\">\n"
                        "\t<item id=\"a&amp;b\" ref=\"dp_sp_0\" />\n"
                        "\t<item/>\n"
                        "\t<n>-42</n>\n"
                        "\t\t<cvParam/>\n"
                        "</list>\n");

  std::ostringstream param;
  XMLWriter px(param, XMLWriter::paramXML());
  px.start(2, "entry").attribute("name", "it's").close();
  px.textElement(3, "item", "a\tb<c");
  EXPECT_EQ(param.str(), "    <entry name=\"it's\"/>\n      <item>a\tb&lt;c</item>\n");

  // Deeper than any one run of indentation the writer keeps.
  std::ostringstream deep;
  XMLWriter(deep, XMLWriter::paramXML()).indent(40);
  EXPECT_EQ(deep.str(), std::string(80, ' '));
}

TEST(XMLWriter, WritesNumbersAsTheShortestTextThatReadsBack)
{
  const double doubles[] = {0.1, 445.1234567891234, 1e-300, -2.5, 1e21, std::numeric_limits<double>::max(),
                            std::numeric_limits<double>::min()};
  for (const double value : doubles)
  {
    std::ostringstream os;
    XMLWriter(os, XMLWriter::mzML()).number(value);
    EXPECT_EQ(std::stod(os.str()), value) << os.str();
    EXPECT_EQ(os.str(), String::number(value));
  }
  std::ostringstream os;
  os.imbue(std::locale(std::locale::classic(), new std::numpunct<char>())); // whatever the stream's locale
  XMLWriter xml(os, XMLWriter::mzML());
  xml.number(std::int64_t(-9007199254740993));
  xml.stream() << ' ';
  xml.number(std::uint64_t(18446744073709551615ull));
  xml.stream() << ' ';
  xml.number(0.1f);
  EXPECT_EQ(os.str(), "-9007199254740993 18446744073709551615 0.1");
}
