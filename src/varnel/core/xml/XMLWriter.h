#pragma once

#include <varnel/core/datastructures/String.h>

#include <charconv>
#include <cstddef>
#include <cstring>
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
  /// no state besides the stream and its style (which outlive it), so a function may make one
  /// wherever it writes.
  ///
  /// \code
  ///   XMLWriter xml(os, XMLWriter::mzML());
  ///   xml.start(2, "sample").attribute("id", id).open();   // two tabs, <sample id="...">
  ///   xml.end(2, "sample");                                 // two tabs, </sample>
  /// \endcode
  class XMLWriter
  {
  public:
    /// How one format lays out its markup: indentation, empty elements, escaping.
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

    XMLWriter(std::ostream& os, const Style& style) : os_(os), buf_(os.rdbuf()), style_(style) {}

    std::ostream& stream() { return os_; }

    /// Indentation for `depth` levels.
    XMLWriter& indent(unsigned depth);
    /// Indentation and "<name"; attributes follow, then open() or close().
    XMLWriter& start(unsigned depth, std::string_view name)
    {
      indent(depth);
      put_('<');
      put_(name.data(), name.size());
      return *this;
    }

    /// ` name="value"` with the value escaped.
    XMLWriter& attribute(std::string_view name, std::string_view value)
    {
      attributeName_(name);
      style_.escaper.attribute(os_, value);
      put_('"');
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
      put_('"');
      return *this;
    }
    /// ` name="value"` where the value is the library's own text without markup characters (a
    /// generated id, a literal): written as it is, on the hot path of every spectrum.
    XMLWriter& plainAttribute(std::string_view name, std::string_view value)
    {
      attributeName_(name);
      put_(value.data(), value.size());
      put_('"');
      return *this;
    }

    /// Ends a start tag: ">" and the line end.
    void open() { put_(">\n", std::size_t(2)); }
    /// Ends an element without content in the style's form, and the line.
    void close()
    {
      put_(style_.empty_end, std::strlen(style_.empty_end));
      put_('\n');
    }
    /// Ends a start tag with `tail` ("/>", " >") where a document has always had that form.
    void close(std::string_view tail)
    {
      put_(tail.data(), tail.size());
      put_('\n');
    }
    /// Indentation and "</name>" with the line end.
    void end(unsigned depth, std::string_view name);
    /// Ends a start tag whose content follows on the same line (text, a number).
    XMLWriter& openInline()
    {
      put_('>');
      return *this;
    }
    /// "</name>" and the line end, after content on the same line.
    void endInline(std::string_view name);

    /// `<name>text</name>` on one line, the text escaped as element content.
    void textElement(unsigned depth, std::string_view name, std::string_view text);
    /// Indentation and markup that is already made (a whole line, or the start of one).
    XMLWriter& line(unsigned depth, std::string_view markup)
    {
      indent(depth);
      return this->markup(markup);
    }
    /// Markup that is already made: the library's own text, written as it is.
    XMLWriter& markup(std::string_view text)
    {
      put_(text.data(), text.size());
      return *this;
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
        put_(text.data(), text.size());
      }
      else
      {
        char buf[24];
        const auto done = std::to_chars(buf, buf + sizeof(buf), value);
        put_(buf, std::size_t(done.ptr - buf));
      }
      return *this;
    }

  private:
    // Straight into the stream's buffer: a spectrum is many short pieces, and each pass through
    // the stream's sentry costs more than the piece. A short write still fails the stream.
    void put_(const char* text, std::size_t n)
    {
      if (buf_ == nullptr || buf_->sputn(text, std::streamsize(n)) != std::streamsize(n)) os_.setstate(std::ios::badbit);
    }
    void put_(char c)
    {
      if (buf_ == nullptr || buf_->sputc(c) == std::char_traits<char>::eof()) os_.setstate(std::ios::badbit);
    }

    void attributeName_(std::string_view name)
    {
      put_(' ');
      put_(name.data(), name.size());
      put_("=\"", std::size_t(2));
    }

    std::ostream& os_;
    std::streambuf* buf_;
    const Style& style_;
  };
}
