/*
 * Finds where a piece of XML markup ends in a byte buffer and reads the attributes of tags,
 * keeping no state between calls. next() classifies the bytes at a '<' through opening(), then
 * searches for the terminator, walks a document type declaration or reads a tag. The attribute
 * text it hands back is what nextAttribute() steps through; findAttribute() and attribute() build
 * on that, and attributeValue() replaces references and white space. Tokens hold views into the
 * caller's buffer, so they last no longer than its bytes stay in place.
 */
#include <varnel/core/xml/MarkupScanner.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cstring>

namespace Varnel::Internal
{
  namespace
  {
    using Kind = MarkupScanner::Kind;
    using Result = MarkupScanner::Result;

    bool startsWith(std::string_view text, std::string_view prefix)
    {
      return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
    }

    // `text` is shorter than `opening` and could still grow into it.
    bool couldBecome(std::string_view text, std::string_view opening)
    {
      // The strict '<' leaves out a complete opening, which opening() has already matched by the
      // time it asks.
      return text.size() < opening.size() && opening.compare(0, text.size(), text) == 0;
    }

    // The end of a document type declaration: its internal subset (between '[' and ']') holds
    // declarations whose quoted texts and comments may contain any markup, none of it the
    // document's.
    Result closeDoctype(std::string_view buf, std::size_t from, MarkupScanner::Token& token)
    {
      bool subset = false;
      for (std::size_t p = from; p < buf.size(); ++p)
      {
        const char c = buf[p];
        if (c == '"' || c == '\'')
        {
          // Quoted text is skipped outside the subset too, because a system identifier may contain
          // '>' or '['.
          const std::size_t close = buf.find(c, p + 1);
          if (close == std::string_view::npos) return Result::Incomplete;
          p = close;
        }
        else if (subset && buf.compare(p, 4, "<!--") == 0)
        {
          const std::size_t close = buf.find("-->", p + 4);
          if (close == std::string_view::npos) return Result::Incomplete;
          // Stops on the last character of the terminator, since the loop's own ++p then steps
          // past it.
          p = close + 2;
        }
        else if (subset && buf.compare(p, 2, "<?") == 0)
        {
          const std::size_t close = buf.find("?>", p + 2);
          if (close == std::string_view::npos) return Result::Incomplete;
          p = close + 1;
        }
        else if (c == '[')
          subset = true;
        else if (c == ']')
          subset = false;
        else if (c == '>' && !subset)
        {
          // A '>' inside the subset ends one of its declarations only, so the scan gets here after
          // the ']' that closes it.
          token.end = p + 1;
          return Result::Complete;
        }
      }
      return Result::Incomplete;
    }

    Result closeAt(std::string_view buf, std::size_t from, std::string_view terminator, MarkupScanner::Token& token)
    {
      const std::size_t e = buf.find(terminator, from);
      if (e == std::string_view::npos) return Result::Incomplete;
      token.end = e + terminator.size();
      return Result::Complete;
    }

    inline bool isTagStop(char c) { return c == '"' || c == '\'' || c == '<' || c == '>'; }

    // Position of the first quote, '<' or '>' in `buf` from `p` on (buf.size() without one): what
    // the reading of a start tag stops at. 16 bytes a step where SSE2 is there.
    std::size_t tagStop(std::string_view buf, std::size_t p)
    {
#if defined(__SSE2__)
      const __m128i dq = _mm_set1_epi8('"'), sq = _mm_set1_epi8('\''), lt = _mm_set1_epi8('<'), gt = _mm_set1_epi8('>');
      // Only whole blocks are loaded, so no read passes the end of the buffer; up to 15 remaining
      // bytes go to the plain loop below.
      for (; p + 16 <= buf.size(); p += 16)
      {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(buf.data() + p));
        const __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, dq), _mm_cmpeq_epi8(v, sq)),
                                         _mm_or_si128(_mm_cmpeq_epi8(v, lt), _mm_cmpeq_epi8(v, gt)));
        // One bit per byte, the lowest for the first: with the first stop at byte 5 of the block,
        // the lowest set bit is bit 5 and the count of trailing zeros is 5.
        const unsigned mask = unsigned(_mm_movemask_epi8(hit));
        if (mask != 0) return p + std::size_t(__builtin_ctz(mask));
      }
#endif
      while (p < buf.size() && !isTagStop(buf[p])) ++p;
      return p;
    }

    // Whether a character reference may name `c`: the characters of XML 1.0, and the control
    // characters XML 1.1 lets a reference name (a 1.0 document with one is refused by the parser).
    bool isXmlChar(unsigned long c)
    {
      // Leaves out zero, the surrogates D800 to DFFF, FFFE and FFFF, and anything above 10FFFF,
      // which includes the cap that reference() puts on large values.
      return (c >= 0x1 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
    }

    // Reads the reference at v[i] == '&'; appends what it stands for and returns its length, or
    // 0 when it is none the scanner knows (it then stays as written).
    std::size_t reference(std::string_view v, std::size_t i, std::string& out)
    {
      const std::string_view rest = v.substr(i + 1);
      static constexpr struct
      {
        // The names include their ';', so an entity that merely begins with "lt" does not match.
        std::string_view name;
        char value;
      } predefined[] = {{"lt;", '<'}, {"gt;", '>'}, {"amp;", '&'}, {"quot;", '"'}, {"apos;", '\''}};
      for (const auto& entity : predefined)
      {
        if (startsWith(rest, entity.name))
        {
          out += entity.value;
          return entity.name.size() + 1;
        }
      }
      if (rest.empty() || rest[0] != '#') return 0;
      const bool hex = rest.size() > 1 && rest[1] == 'x';
      std::size_t p = hex ? 2 : 1;
      const std::size_t first_digit = p;
      // Capped at 0x110000 after each digit, so that the next multiplication by 16 fits even a
      // 32-bit unsigned long however many digits follow.
      unsigned long value = 0;
      for (; p < rest.size(); ++p)
      {
        const char c = rest[p];
        int digit;
        if (c >= '0' && c <= '9') digit = c - '0';
        else if (hex && c >= 'a' && c <= 'f') digit = c - 'a' + 10;
        else if (hex && c >= 'A' && c <= 'F') digit = c - 'A' + 10;
        else break;
        // Leading zeros may be many; past the last character the value only has to stay too big.
        value = std::min<unsigned long>(value * (hex ? 16 : 10) + static_cast<unsigned long>(digit), 0x110000);
      }
      // Refuses a reference without digits, one without its ';' and one naming no character;
      // nothing has been appended to `out` by then.
      if (p == first_digit || p == rest.size() || rest[p] != ';' || !isXmlChar(value)) return 0;
      MarkupScanner::appendUtf8(out, value);
      // p is the index of ';' in `rest`, which lacks the '&': for "&#65;" p is 3 and the length 5.
      return p + 2;
    }
  }

  MarkupScanner::Opening MarkupScanner::opening(std::string_view rest)
  {
    Opening o;
    if (rest.size() < 2)
    {
      o.partial = true;
      return o;
    }
    if (rest[1] == '/')
    {
      o.kind = Kind::EndTag;
      o.length = 2;
    }
    else if (rest[1] == '?')
    {
      o.kind = Kind::Instruction;
      o.length = 2;
    }
    else if (rest[1] == '!')
    {
      // The longer openings are tried first. A text such as "<!D" matches none yet but could still
      // become a document type, so it is a partial Declaration; "<!E" can become none of them and
      // is final at once.
      if (startsWith(rest, "<!--")) o = {Kind::Comment, 4, false};
      else if (startsWith(rest, "<![CDATA[")) o = {Kind::CData, 9, false};
      else if (startsWith(rest, "<!DOCTYPE")) o = {Kind::Doctype, 9, false};
      else o = {Kind::Declaration, 2, couldBecome(rest, "<!--") || couldBecome(rest, "<![CDATA[") || couldBecome(rest, "<!DOCTYPE")};
    }
    return o;
  }

  std::string_view MarkupScanner::terminator(Kind kind)
  {
    switch (kind)
    {
      case Kind::Comment: return "-->";
      case Kind::CData: return "]]>";
      case Kind::Instruction: return "?>";
      // For a start tag or document type this may also match a '>' inside quotes, so next() finds
      // their ends by other means.
      default: return ">";
    }
  }

  std::size_t MarkupScanner::findEnd(std::string_view buf, std::size_t from, Kind kind, std::size_t& resume)
  {
    const std::string_view end = terminator(kind);
    const std::size_t at = buf.find(end, from);
    if (at != std::string_view::npos) return at + end.size();
    // Steps back one byte less than the terminator's length: in a comment cut off at 100 bytes the
    // search resumes at 98, where a "--" may await its '>'. The result is never before `from`
    // unless that lies past the buffer, and the inner min keeps a very short buffer from wrapping
    // below zero.
    resume = std::max(std::min(from, buf.size()), buf.size() - std::min(buf.size(), end.size() - 1));
    return std::string_view::npos;
  }

  MarkupScanner::Result MarkupScanner::next(std::string_view buf, std::size_t lt, Token& token)
  {
    // Clears what an earlier call left; the fields are complete only when the result is Complete,
    // as a later return may leave some of them set.
    token = Token();
    const Opening o = opening(buf.substr(lt));
    if (o.partial) return Result::Incomplete;
    token.kind = o.kind;
    switch (o.kind)
    {
      case Kind::Comment:
      case Kind::Instruction:
        return closeAt(buf, lt + o.length, terminator(o.kind), token);
      case Kind::CData:
      {
        const Result r = closeAt(buf, lt + o.length, terminator(o.kind), token);
        // Takes off the three bytes of the terminator: with lt 0 and two bytes of content, end is
        // 14 and the length 14 - 3 - 9 = 2.
        if (r == Result::Complete) token.text = buf.substr(lt + o.length, token.end - 3 - (lt + o.length));
        return r;
      }
      case Kind::Doctype: return closeDoctype(buf, lt + o.length, token);
      case Kind::Declaration: return closeAt(buf, lt + o.length, ">", token);
      case Kind::StartTag:
      case Kind::EndTag: break;
    }

    const bool end_tag = o.kind == Kind::EndTag;
    const std::size_t name_begin = lt + o.length;
    std::size_t p = nameEnd(buf, name_begin);
    // More bytes could lengthen the name, so a name that touches the end of the buffer is not
    // accepted yet.
    if (p == std::string_view::npos) return Result::Incomplete;
    if (p == name_begin) return Result::Malformed;
    token.qname = buf.substr(name_begin, p - name_begin);
    token.name = localName(token.qname);
    const std::size_t attributes_begin = p;
    // Each round restarts one past the stop, which after a quoted value is its closing quote.
    for (p = tagStop(buf, p); p < buf.size(); p = tagStop(buf, p + 1))
    {
      const char c = buf[p];
      if (c == '"' || c == '\'')
      {
        // Nothing in a quoted value ends the tag: on to its closing quote at once.
        const void* close = std::memchr(buf.data() + p + 1, c, buf.size() - p - 1);
        if (close == nullptr) return Result::Incomplete;
        p = std::size_t(static_cast<const char*>(close) - buf.data());
      }
      else if (c == '>')
        break;
      else
        return Result::Malformed; // a '<'
    }
    if (p == buf.size()) return Result::Incomplete;
    std::size_t attributes_end = p;
    // nameEnd() stops at '/', so in an empty element without attributes the slash is the first
    // byte of the attribute text and is cut off here. An end tag never counts as self-closing.
    if (!end_tag && attributes_end > attributes_begin && buf[attributes_end - 1] == '/')
    {
      token.self_closing = true;
      --attributes_end;
    }
    token.attributes = buf.substr(attributes_begin, attributes_end - attributes_begin);
    token.end = p + 1;
    return Result::Complete;
  }

  bool MarkupScanner::nextAttribute(std::string_view attrs, std::size_t& pos, std::string_view& name, std::size_t& begin,
                                    std::size_t& end)
  {
    // Works on a copy, so that `pos` stays where it was on failure. With id="x1" after one space
    // and pos 0, begin is 5, end 7 and the new pos 8.
    std::size_t p = pos;
    while (p < attrs.size() && isSpace(attrs[p])) ++p;
    if (p >= attrs.size()) return false;
    const std::size_t name_begin = p;
    while (p < attrs.size() && !isSpace(attrs[p]) && attrs[p] != '=') ++p;
    name = attrs.substr(name_begin, p - name_begin);
    while (p < attrs.size() && isSpace(attrs[p])) ++p;
    if (p >= attrs.size() || attrs[p] != '=') return false;
    ++p;
    while (p < attrs.size() && isSpace(attrs[p])) ++p;
    if (p >= attrs.size() || (attrs[p] != '"' && attrs[p] != '\'')) return false;
    // Only the same kind of quote closes the value; the other kind is part of it.
    const char quote = attrs[p++];
    const std::size_t close = attrs.find(quote, p);
    if (close == std::string_view::npos) return false;
    begin = p;
    end = close;
    pos = close + 1;
    return true;
  }

  bool MarkupScanner::findAttribute(std::string_view attrs, std::string_view name, std::size_t& begin, std::size_t& end)
  {
    std::size_t pos = 0;
    std::string_view n;
    while (nextAttribute(attrs, pos, n, begin, end))
    {
      // The name is compared as written, prefix included, and the first match wins. On failure
      // begin and end may still hold the span of the last attribute read.
      if (n == name) return true;
    }
    return false;
  }

  bool MarkupScanner::attribute(std::string_view attrs, std::string_view name, std::string& value, bool latin1)
  {
    std::size_t begin = 0, end = 0;
    if (!findAttribute(attrs, name, begin, end)) return false;
    const std::string_view raw = attrs.substr(begin, end - begin);
    // Conversion has to come before the references are replaced: "&#233;" yields two bytes of
    // UTF-8, which a later conversion would encode a second time.
    value = latin1 ? attributeValue(latin1ToUtf8(raw)) : attributeValue(raw);
    return true;
  }

  std::string MarkupScanner::attributeValue(std::string_view v)
  {
    if (v.find_first_of("&\t\n\r") == std::string_view::npos) return std::string(v);
    std::string out;
    // Every replacement is shorter than its reference, so the result never outgrows this.
    out.reserve(v.size());
    for (std::size_t i = 0; i < v.size(); ++i)
    {
      const char c = v[i];
      if (c == '&')
      {
        // What a reference yields is not read again: "&amp;lt;" becomes "&lt;", and a line feed
        // written as "&#10;" stays a line feed instead of turning into a space.
        const std::size_t length = reference(v, i, out);
        if (length == 0) out += c;
        else i += length - 1;
      }
      else if (c == '\r')
      {
        // A line end is one space, whether written as CR LF, CR or LF.
        out += ' ';
        if (i + 1 < v.size() && v[i + 1] == '\n') ++i;
      }
      else
        out += c == '\t' || c == '\n' ? ' ' : c;
    }
    return out;
  }

  void MarkupScanner::appendUtf8(std::string& out, unsigned long cp)
  {
    // Picks the length by range without checking for surrogates or values past 10FFFF, which
    // reference() filters beforehand. For example 0xE9 becomes the bytes C3 A9.
    if (cp < 0x80)
    {
      out += static_cast<char>(cp);
    }
    else if (cp < 0x800)
    {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
    else if (cp < 0x10000)
    {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
    else
    {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }

  std::string MarkupScanner::latin1ToUtf8(std::string_view text)
  {
    std::string out;
    out.reserve(text.size());
    // Without the cast a byte from 0x80 up would be negative where char is signed, and widen to a
    // huge code point.
    for (char c : text) appendUtf8(out, static_cast<unsigned char>(c));
    return out;
  }
}
