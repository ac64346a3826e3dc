// UTF-16 to UTF-8, with a fast path for ASCII.
#include <varnel/core/xml/StringManager.h>

#include <xercesc/util/XMLString.hpp>


namespace Varnel::Internal
{
  namespace
  {
    std::size_t length16(const XMLCh* s)
    {
      // A null pointer counts as empty text, so the overloads without a length accept it.
      return s ? xercesc::XMLString::stringLen(s) : 0;
    }

    void appendUtf8(std::string& out, char32_t cp)
    {
      if (cp < 0x80)
      {
        out += char(cp);
      }
      else if (cp < 0x800)
      {
        out += char(0xC0 | (cp >> 6));
        out += char(0x80 | (cp & 0x3F));
      }
      else if (cp < 0x10000)
      {
        out += char(0xE0 | (cp >> 12));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
      }
      else
      {
        out += char(0xF0 | (cp >> 18));
        out += char(0x80 | ((cp >> 12) & 0x3F));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
      }
    }

    void appendSlow(const XMLCh* chars, std::size_t length, std::string& out)
    {
      for (std::size_t i = 0; i < length; ++i)
      {
        char32_t c = chars[i];
        // Both halves of a pair must come in the same call, since a half at the end of `chars` has
        // nothing to join with.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < length && chars[i + 1] >= 0xDC00 && chars[i + 1] <= 0xDFFF)
        {
          // Each half carries 10 bits: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
          c = 0x10000 + ((c - 0xD800) << 10) + (char32_t(chars[i + 1]) - 0xDC00);
          ++i;
        }
        else if (c >= 0xD800 && c <= 0xDFFF)
        {
          c = 0xFFFD; // lone surrogate: the parser should not deliver one
        }
        appendUtf8(out, c);
      }
    }
  }

  void StringManager::appendASCII(const XMLCh* chars, std::size_t length, String& result)
  {
    // Text already in `result` is kept; new characters go in from here on.
    const std::size_t start = result.size();
    // std::string grows geometrically, so many small pieces still cost amortised O(1) each.
    result.resize(start + length);
    char* dst = &result[start];
    std::size_t i = 0;
    // Blocks of 16 with one test each: both inner loops vectorise, which matters for the
    // megabytes of base64 text that pass through here.
    constexpr std::size_t block = 16;
    for (; i + block <= length; i += block)
    {
      XMLCh any = 0;
      for (std::size_t k = 0; k < block; ++k) any |= chars[i + k];
      // The OR of 16 units reaches 0x80 exactly when one of them does. The block is not copied
      // then; the loop below takes its ASCII part and finds the exact unit.
      if (any >= 0x80) break;
      for (std::size_t k = 0; k < block; ++k) dst[i + k] = char(chars[i + k]);
    }
    for (; i < length; ++i)
    {
      XMLCh c = chars[i];
      if (c >= 0x80)
      {
        // Non-ASCII text: finish this piece the careful way.
        result.resize(start + i);
        // The resize above cut the unused tail, so this appends right after the ASCII part; from
        // here UTF-8 may need more bytes than there were units.
        appendSlow(chars + i, length - i, result);
        return;
      }
      dst[i] = char(c);
    }
  }

  String StringManager::toString(const XMLCh* chars, std::size_t length)
  {
    String s;
    appendASCII(chars, length, s);
    return s;
  }

  String StringManager::toString(const XMLCh* chars)
  {
    return toString(chars, length16(chars));
  }

  const char* StringManager::keep(std::string_view text)
  {
    strings_.emplace_back(text);
    return strings_.back().c_str();
  }

  const char* StringManager::convert(const XMLCh* chars, std::size_t length)
  {
    String s;
    appendASCII(chars, length, s);
    // The stored string owns the characters that the returned pointer refers to.
    strings_.push_back(std::move(s));
    return strings_.back().c_str();
  }

  const char* StringManager::convert(const XMLCh* chars)
  {
    return convert(chars, length16(chars));
  }

  void StringManager::clear()
  {
    strings_.clear();
  }
}
