#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace Varnel::Internal
{
  /// A small scanner of XML markup in bytes of an ASCII-compatible encoding, for the readers
  /// that look at a document without parsing it (the array-text diverter, the item count, the
  /// indexed reader).
  ///
  /// It tells markup by its first bytes, finds where it ends (a `>` inside a quoted attribute
  /// value does not end a tag; comments, CDATA sections, processing instructions and the
  /// internal subset of a document type declaration hide whatever markup they contain), and
  /// reads attribute values as a parser reports them. It checks no more of well-formedness than
  /// that: what it cannot read is Malformed, what may go on past the bytes given is Incomplete,
  /// so that a caller reading in chunks can append more and look again at the same place.
  class MarkupScanner
  {
  public:
    enum class Kind
    {
      StartTag,
      EndTag,
      Comment,     ///< <!-- ... -->
      CData,       ///< <![CDATA[ ... ]]>
      Instruction, ///< <? ... ?>, the XML declaration too
      Doctype,     ///< <!DOCTYPE ... >
      Declaration  ///< any other <! ... >
    };

    enum class Result
    {
      Complete,
      Incomplete, ///< the bytes end inside the markup
      Malformed
    };

    /// What the first bytes of markup (`rest[0] == '<'`) say it is, and how many of them open it.
    struct Opening
    {
      Kind kind = Kind::StartTag;
      std::size_t length = 1;
      /// `rest` is too short to tell: more bytes may make it another kind (kind and length are
      /// then what the bytes at hand would be taken for if no more come).
      bool partial = false;
    };

    /// One piece of markup.
    struct Token
    {
      Kind kind = Kind::Declaration;
      std::string_view qname;      ///< name as written (tags)
      std::string_view name;       ///< the name after its prefix (tags)
      std::string_view attributes; ///< the text between the name and the closing '>' or "/>"
      std::string_view text;       ///< content of a CDATA section
      bool self_closing = false;
      std::size_t end = 0; ///< position just after the markup
    };

    static Opening opening(std::string_view rest);

    /// The text that ends a comment, CDATA section or processing instruction.
    static std::string_view terminator(Kind kind);

    /// Position just after the terminator of `kind` searched from `from`; npos when `buf` ends
    /// first, and then `resume` is where to search again once bytes are appended (the terminator
    /// may begin in the last bytes): what lies before it can be passed over.
    static std::size_t findEnd(std::string_view buf, std::size_t from, Kind kind, std::size_t& resume);

    /// Reads the markup that begins at `buf[lt] == '<'`.
    static Result next(std::string_view buf, std::size_t lt, Token& token);

    /// Position of the first byte after the element name that begins at `from` (white space,
    /// '>' or '/'); npos when the name runs to the end of `buf`.
    static std::size_t nameEnd(std::string_view buf, std::size_t from)
    {
      for (std::size_t p = from; p < buf.size(); ++p)
      {
        const char c = buf[p];
        if (isSpace(c) || c == '>' || c == '/') return p;
      }
      return std::string_view::npos;
    }

    /// The prefix of a qualified name (empty without one) and the name after it, split at the
    /// first colon as the readers of whole documents do.
    static std::string_view prefix(std::string_view qname)
    {
      const std::size_t colon = qname.find(':');
      return colon == std::string_view::npos ? std::string_view() : qname.substr(0, colon);
    }
    static std::string_view localName(std::string_view qname)
    {
      const std::size_t colon = qname.find(':');
      return colon == std::string_view::npos ? qname : qname.substr(colon + 1);
    }

    /// Reads the next attribute of the attribute text of a start tag from `pos` on: its name and
    /// where its value lies (between its quotes, as written); `pos` moves past it. False at the end
    /// of the text or where it cannot be read.
    static bool nextAttribute(std::string_view attributes, std::size_t& pos, std::string_view& name, std::size_t& begin,
                              std::size_t& end);

    /// Where the value of attribute `name` lies in the attribute text of a start tag (between its
    /// quotes, as written); false when the attribute is not there or the text cannot be read up
    /// to it.
    static bool findAttribute(std::string_view attributes, std::string_view name, std::size_t& begin, std::size_t& end);

    /// The value of attribute `name` as the parser reports it, in UTF-8 (`latin1`: the document is
    /// ISO-8859-1); false as for findAttribute.
    static bool attribute(std::string_view attributes, std::string_view name, std::string& value, bool latin1 = false);

    /// An attribute value as written, as the parser reports it: the predefined entities and
    /// character references replaced, literal tabs and line ends as spaces. A reference that is
    /// none of these (an entity of a document type, or one naming no XML character) stays as
    /// written.
    static std::string attributeValue(std::string_view raw);

    /// Bytes of ISO-8859-1 text as UTF-8.
    static std::string latin1ToUtf8(std::string_view text);
    static void appendUtf8(std::string& out, unsigned long code_point);

    static bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
  };
}
