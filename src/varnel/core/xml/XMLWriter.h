#pragma once

#include <varnel/core/datastructures/String.h>

#include <charconv>
#include <cstddef>
#include <ostream>
#include <string>
#include <string_view>
#include <type_traits>

namespace Varnel::Internal
{
  /// How the library's writers put outside text into a document: the markup characters as
  /// entities, white space that a parser would normalise as character references, and nothing
  /// that XML 1.0 cannot carry (the C0 control characters other than tab, line feed and carriage
  /// return are dropped).
  struct XMLEscaper
  {
    /// The encoding the document declares.
    enum Charset
    {
      /// Text passes through as it is (it is UTF-8 already).
      UTF8,
      /// Strings are UTF-8 and the document ISO-8859-1: Latin-1 characters are written as their
      /// byte, the others as character references (U+FFFE and U+FFFF are dropped); a byte that
      /// starts no valid UTF-8 sequence is taken as a Latin-1 character.
      LATIN1
    };

    Charset charset = UTF8;
    /// Whether ' is written as &apos; (the mzML writers always wrote it so, the parameter files never).
    bool apostrophe = true;

    /// `text` as an attribute value: & < > " (and ' when asked) as entities, tab, line feed and
    /// carriage return as references, which attribute normalisation would turn into blanks.
    void attribute(std::ostream& os, std::string_view text) const;
    /// `text` as element content: the same, but tab and line feed as they are.
    void text(std::ostream& os, std::string_view text) const;
    /// The escaped attribute value as a string.
    std::string attribute(std::string_view text) const;

  private:
    void write_(std::ostream& os, std::string_view text, bool in_attribute) const;
  };

  /// A small writer of indented XML on a stream: start and end tags at a depth, attributes with
  /// escaped values, and numbers as the shortest text that reads back to the same value. It keeps
  /// no state besides the stream and its style, so a function may make one wherever it writes.
  ///
  ///   XMLWriter xml(os, XMLWriter::mzML());
  ///   xml.start(2, "sample").attribute("id", id).open();   // \t\t<sample id="...">
  ///   xml.end(2, "sample");                                 // \t\t</sample>
  class XMLWriter
  {
  public:
    struct Style
    {
      /// One level of indentation is this character, `width` times.
      char indent_char;
      unsigned width;
      /// What closes an element without content (before the line end).
      const char* empty_end;
      XMLEscaper escaper;
    };

    /// mzML as the library has always written it: tabs, " />", ISO-8859-1 with &apos;.
    static const Style& mzML();
    /// The parameter file format: two blanks, "/>", UTF-8 without &apos;.
    static const Style& paramXML();

    XMLWriter(std::ostream& os, const Style& style) : os_(os), style_(style) {}

    std::ostream& stream() { return os_; }
    const XMLEscaper& escaper() const { return style_.escaper; }

    /// Indentation for `depth` levels.
    XMLWriter& indent(unsigned depth);
    /// Indentation and "<name"; attributes follow, then open() or close().
    XMLWriter& start(unsigned depth, std::string_view name)
    {
      indent(depth);
      os_.put('<');
      os_.write(name.data(), std::streamsize(name.size()));
      return *this;
    }

    /// ` name="value"` with the value escaped.
    XMLWriter& attribute(std::string_view name, std::string_view value)
    {
      attributeName_(name);
      style_.escaper.attribute(os_, value);
      os_.put('"');
      return *this;
    }
    XMLWriter& attribute(std::string_view name, const char* value) { return attribute(name, std::string_view(value)); }
    XMLWriter& attribute(std::string_view name, const std::string& value) { return attribute(name, std::string_view(value)); }
    /// ` name="number"`: integers in decimal, floating-point numbers as their shortest round-trip text.
    template <typename Number, typename = std::enable_if_t<std::is_arithmetic_v<Number>>>
    XMLWriter& attribute(std::string_view name, Number value)
    {
      attributeName_(name);
      number(value);
      os_.put('"');
      return *this;
    }
    /// ` name="value"` where the value is the library's own text without markup characters (a
    /// generated id, a literal): written as it is, on the hot path of every spectrum.
    XMLWriter& plainAttribute(std::string_view name, std::string_view value)
    {
      attributeName_(name);
      os_.write(value.data(), std::streamsize(value.size()));
      os_.put('"');
      return *this;
    }

    /// Ends a start tag: ">" and the line end.
    void open() { os_.write(">\n", 2); }
    /// Ends an element without content in the style's form, and the line.
    void close()
    {
      os_ << style_.empty_end;
      os_.put('\n');
    }
    /// Ends a start tag with `tail` ("/>", " >") where a document has always had that form.
    void close(std::string_view tail)
    {
      os_.write(tail.data(), std::streamsize(tail.size()));
      os_.put('\n');
    }
    /// Indentation and "</name>" with the line end.
    void end(unsigned depth, std::string_view name);
    /// Ends a start tag whose content follows on the same line (text, a number).
    XMLWriter& openInline()
    {
      os_.put('>');
      return *this;
    }
    /// "</name>" and the line end, after content on the same line.
    void endInline(std::string_view name);

    /// `<name>text</name>` on one line, the text escaped as element content.
    void textElement(unsigned depth, std::string_view name, std::string_view text);
    /// Indentation and markup that is already made (a whole element line, with its line end).
    void line(unsigned depth, std::string_view markup)
    {
      indent(depth);
      os_.write(markup.data(), std::streamsize(markup.size()));
    }
    /// Outside text escaped as an attribute value, for markup written piece by piece.
    XMLWriter& escaped(std::string_view text)
    {
      style_.escaper.attribute(os_, text);
      return *this;
    }

    /// A number as attribute or element text, whatever the stream's locale.
    template <typename Number>
    XMLWriter& number(Number value)
    {
      if constexpr (std::is_floating_point_v<Number>)
      {
        const String text = String::number(value);
        os_.write(text.data(), std::streamsize(text.size()));
      }
      else
      {
        char buf[24];
        const auto done = std::to_chars(buf, buf + sizeof(buf), value);
        os_.write(buf, done.ptr - buf);
      }
      return *this;
    }

  private:
    void attributeName_(std::string_view name)
    {
      os_.put(' ');
      os_.write(name.data(), std::streamsize(name.size()));
      os_.write("=\"", 2);
    }

    std::ostream& os_;
    const Style& style_;
  };
}
