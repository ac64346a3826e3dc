#pragma once
// The markup scanner on arbitrary bytes: every piece it reads ends inside the bytes and after its
// start, reads the same whatever follows it, and asks for more on every shorter cut (what a reader
// in chunks relies on); terminators are found the same in two chunks as in one; attribute values
// come out as valid UTF-8 from valid UTF-8 or Latin-1.
#include <varnel/core/xml/MarkupScanner.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace Varnel::Fuzz
{
  inline bool validUtf8(std::string_view s)
  {
    for (std::size_t i = 0; i < s.size();)
    {
      const unsigned char c = static_cast<unsigned char>(s[i]);
      std::size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
      if (n == 0 || i + n > s.size()) return false;
      unsigned long cp = n == 1 ? c : n == 2 ? (c & 0x1F) : n == 3 ? (c & 0x0F) : (c & 0x07);
      for (std::size_t k = 1; k < n; ++k)
      {
        const unsigned char d = static_cast<unsigned char>(s[i + k]);
        if ((d >> 6) != 0x2) return false;
        cp = (cp << 6) | (d & 0x3F);
      }
      const unsigned long least[] = {0, 0, 0x80, 0x800, 0x10000};
      if (cp < least[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
      i += n;
    }
    return true;
  }

  inline void check(bool ok)
  {
    if (!ok) std::abort();
  }

  inline int fuzzMarkup(const std::uint8_t* data, std::size_t size)
  {
    using Scanner = Internal::MarkupScanner;
    if (size < 1) return 0;
    // The first byte picks where the chunks are cut, relative to each piece.
    const std::size_t cut_at = data[0];
    const std::string_view buf(reinterpret_cast<const char*>(data) + 1, size - 1);
    std::size_t pos = 0;
    while ((pos = buf.find('<', pos)) != std::string_view::npos)
    {
      Scanner::Token token;
      const Scanner::Result r = Scanner::next(buf, pos, token);
      if (r != Scanner::Result::Complete)
      {
        // A terminator searched in two chunks is found where one search finds it.
        const Scanner::Opening o = Scanner::opening(buf.substr(pos));
        if (!o.partial && (o.kind == Scanner::Kind::Comment || o.kind == Scanner::Kind::CData ||
                           o.kind == Scanner::Kind::Instruction))
        {
          const std::size_t from = pos + o.length;
          std::size_t resume = 0, unused = 0;
          const std::size_t whole = Scanner::findEnd(buf, from, o.kind, unused);
          const std::size_t split = std::min(buf.size(), from + cut_at);
          const std::size_t first = Scanner::findEnd(buf.substr(0, split), from, o.kind, resume);
          if (first != std::string_view::npos) check(first == whole);
          else check(resume >= from && resume <= split && Scanner::findEnd(buf, resume, o.kind, unused) == whole);
        }
        // A reader appends the next chunk here; these bytes have none.
        if (r == Scanner::Result::Incomplete) break;
        ++pos;
        continue;
      }
      check(token.end > pos && token.end <= buf.size());
      Scanner::Token again;
      check(Scanner::next(buf.substr(0, token.end), pos, again) == Scanner::Result::Complete && again.end == token.end &&
            again.kind == token.kind && again.qname == token.qname && again.attributes == token.attributes);
      const std::size_t cut = pos + 1 + cut_at % (token.end - pos);
      if (cut < token.end) check(Scanner::next(buf.substr(0, cut), pos, again) == Scanner::Result::Incomplete);
      if (token.kind == Scanner::Kind::StartTag)
      {
        const std::string_view attributes = token.attributes;
        std::string value;
        check(Scanner::attributeValue(attributes).size() <= attributes.size() * 4);
        if (validUtf8(attributes)) check(validUtf8(Scanner::attributeValue(attributes)));
        check(validUtf8(Scanner::latin1ToUtf8(attributes)) && validUtf8(Scanner::attributeValue(Scanner::latin1ToUtf8(attributes))));
        // The first attribute is found by its own name.
        std::size_t begin = 0, end = 0;
        const std::size_t name_begin = attributes.find_first_not_of(" \t\r\n");
        const std::size_t name_end = attributes.find_first_of(" \t\r\n=", name_begin);
        if (name_end != std::string_view::npos &&
            Scanner::findAttribute(attributes, attributes.substr(name_begin, name_end - name_begin), begin, end))
          check(begin <= end && end < attributes.size() && attributes[end] == attributes[begin - 1]);
      }
      pos = token.end;
    }
    return 0;
  }
}
