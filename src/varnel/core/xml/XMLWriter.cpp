// The library's one XML escaper and its small indenting XML writer.

#include <varnel/core/xml/XMLWriter.h>

#include <algorithm>
#include <sstream>

namespace Varnel::Internal
{
  namespace
  {
    /// Whether a byte can go to the output as it is, whatever the rules (the common case: ids,
    /// accessions, term names are plain ASCII).
    inline bool plain(unsigned char c)
    {
      return c >= 0x20 && c <= 0x7e && c != '&' && c != '<' && c != '>' && c != '"' && c != '\'';
    }

    /// The Unicode character of the UTF-8 sequence at `i`, or 0 with length 0 when none starts
    /// there (a stray byte, an overlong form, a surrogate, a value beyond Unicode).
    unsigned long decodeUTF8(std::string_view text, std::size_t i, std::size_t& length)
    {
      const unsigned char c = static_cast<unsigned char>(text[i]);
      unsigned long code = 0;
      length = 0;
      if ((c & 0xe0) == 0xc0) { length = 2; code = c & 0x1f; }
      else if ((c & 0xf0) == 0xe0) { length = 3; code = c & 0x0f; }
      else if ((c & 0xf8) == 0xf0) { length = 4; code = c & 0x07; }
      if (length == 0 || i + length > text.size())
      {
        length = 0;
        return 0;
      }
      for (std::size_t k = 1; k < length; ++k)
      {
        const unsigned char follow = static_cast<unsigned char>(text[i + k]);
        if ((follow & 0xc0) != 0x80)
        {
          length = 0;
          return 0;
        }
        code = (code << 6) | (follow & 0x3f);
      }
      static const unsigned long smallest[5] = {0, 0, 0x80, 0x800, 0x10000};
      if (code < smallest[length] || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff))
      {
        length = 0;
        return 0;
      }
      return code;
    }

    /// Writes one Latin-1 document character for the non-ASCII text at `i`; returns the bytes used.
    std::size_t writeLatin1(std::ostream& os, std::string_view text, std::size_t i)
    {
      std::size_t length = 0;
      unsigned long code = decodeUTF8(text, i, length);
      if (length == 0)
      {
        code = static_cast<unsigned char>(text[i]);
        length = 1;
      }
      if (code <= 0xff)
      {
        os.put(static_cast<char>(code));
      }
      else if (code != 0xfffe && code != 0xffff)
      {
        os << "&#" << std::to_string(code) << ';'; // whatever the stream's locale
      }
      return length;
    }
  }

  void XMLEscaper::attribute(std::ostream& os, std::string_view text) const
  {
    write_(os, text, true);
  }

  void XMLEscaper::text(std::ostream& os, std::string_view text) const
  {
    write_(os, text, false);
  }

  std::string XMLEscaper::attribute(std::string_view text) const
  {
    std::ostringstream os;
    write_(os, text, true);
    return os.str();
  }

  void XMLEscaper::write_(std::ostream& os, std::string_view text, bool in_attribute) const
  {
    std::size_t done = 0;
    while (done < text.size() && plain(static_cast<unsigned char>(text[done]))) ++done;
    os.write(text.data(), static_cast<std::streamsize>(done));

    for (std::size_t i = done; i < text.size();)
    {
      const unsigned char c = static_cast<unsigned char>(text[i]);
      if (c >= 0x80)
      {
        if (charset == LATIN1)
        {
          i += writeLatin1(os, text, i);
        }
        else
        {
          os.put(static_cast<char>(c));
          ++i;
        }
        continue;
      }
      switch (c)
      {
        case '&': os << "&amp;"; break;
        case '<': os << "&lt;"; break;
        case '>': os << "&gt;"; break;
        case '"': os << "&quot;"; break;
        case '\'': apostrophe ? os << "&apos;" : os.put('\''); break;
        case '\r': os << "&#13;"; break;
        case '\t': in_attribute ? os << "&#9;" : os.put('\t'); break;
        case '\n': in_attribute ? os << "&#10;" : os.put('\n'); break;
        default:
          if (c >= 0x20) os.put(static_cast<char>(c));
      }
      ++i;
    }
  }

  const XMLWriter::Style& XMLWriter::mzML()
  {
    static const Style style{'\t', 1, " />", XMLEscaper{XMLEscaper::LATIN1, true}};
    return style;
  }

  const XMLWriter::Style& XMLWriter::paramXML()
  {
    static const Style style{' ', 2, "/>", XMLEscaper{XMLEscaper::UTF8, false}};
    return style;
  }

  XMLWriter& XMLWriter::indent(unsigned depth)
  {
    static const std::string tabs(32, '\t');
    static const std::string blanks(64, ' ');
    const std::string& run = style_.indent_char == '\t' ? tabs : blanks;
    std::size_t n = std::size_t(depth) * style_.width;
    if (style_.indent_char != '\t' && style_.indent_char != ' ')
    {
      for (; n > 0; --n) put_(style_.indent_char);
      return *this;
    }
    while (n > 0)
    {
      const std::size_t chunk = std::min(n, run.size());
      put_(run.data(), chunk);
      n -= chunk;
    }
    return *this;
  }

  void XMLWriter::end(unsigned depth, std::string_view name)
  {
    indent(depth);
    put_("</", 2);
    put_(name.data(), name.size());
    put_(">\n", 2);
  }

  void XMLWriter::endInline(std::string_view name)
  {
    put_("</", 2);
    put_(name.data(), name.size());
    put_(">\n", 2);
  }

  void XMLWriter::textElement(unsigned depth, std::string_view name, std::string_view text)
  {
    start(depth, name).openInline();
    style_.escaper.text(os_, text);
    endInline(name);
  }
}
