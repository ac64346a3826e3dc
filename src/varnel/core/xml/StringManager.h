// Turning the parser's UTF-16 strings into UTF-8 text.
#pragma once

#include <varnel/core/datastructures/String.h>

#include <xercesc/util/XercesDefs.hpp>

#include <deque>
#include <string>
#include <string_view>

namespace Varnel::Internal
{
  /// Turns the parser's UTF-16 strings into UTF-8 text.
  ///
  /// `convert` hands out C strings that stay valid until `clear` (a handler clears once per element);
  /// `appendASCII` appends parser characters straight to a String, growing it in place, so that long
  /// text (base64 arrays, delivered in many pieces) is copied exactly once.
  class StringManager
  {
  public:
    StringManager() = default;
    StringManager(const StringManager&) = delete;
    StringManager& operator=(const StringManager&) = delete;

    /// UTF-8 copy of a zero-terminated parser string, valid until clear(); "" for null.
    const char* convert(const XMLCh* chars);
    /// Same for `length` characters.
    const char* convert(const XMLCh* chars, std::size_t length);

    /// A copy of UTF-8 text as a C string, valid until clear().
    const char* keep(std::string_view text);

    /// Appends `length` parser characters to `result` as UTF-8 (ASCII fast path).
    static void appendASCII(const XMLCh* chars, std::size_t length, String& result);

    /// UTF-8 text of a parser string, as an owned String.
    static String toString(const XMLCh* chars);
    static String toString(const XMLCh* chars, std::size_t length);

    /// Releases every string handed out by convert().
    void clear();

  private:
    std::deque<std::string> strings_;
  };
}
