// The library's string: a std::string with the conversions and tests it needs everywhere.
#pragma once

#include <string>
#include <string_view>

namespace Varnel
{
  class DataValue;

  /// A std::string with the conversions and tests the library needs everywhere.
  /// It is a std::string in every other respect and may be passed wherever one is taken.
  class String : public std::string
  {
  public:
    String() = default;
    String(const std::string& s) : std::string(s) {}
    String(std::string&& s) noexcept : std::string(std::move(s)) {}
    String(const char* s) : std::string(s ? s : "") {}
    String(const char* s, std::size_t n) : std::string(s, n) {}
    String(std::string_view s) : std::string(s) {}
    String(std::size_t n, char c) : std::string(n, c) {}
    /// Text form of a value (empty for an empty value).
    String(const DataValue& value);

    /// Decimal text of a number; doubles use the shortest form that reads back to the same value.
    static String number(int value);
    static String number(long long value);
    static String number(unsigned long long value);
    static String number(double value);
    /// The shortest text that reads back to the same float (not to the same double).
    static String number(float value);

    /// The whole text (leading and trailing white space allowed) as a signed 32-bit integer.
    /// Raises Exception::ConversionError naming the text otherwise, also on overflow.
    int toInt() const;
    /// As toInt, for 64 bits.
    long long toInt64() const;
    /// The whole text as a double ("nan", "inf" accepted). Raises Exception::ConversionError otherwise.
    double toDouble() const;
    float toFloat() const;

    /// Removes leading and trailing spaces, tabs, line feeds and carriage returns; returns *this.
    String& trim();
    bool hasPrefix(std::string_view p) const noexcept;
    bool hasSuffix(std::string_view s) const noexcept;
    bool has(char c) const noexcept;
    /// The first n characters (all of them when n exceeds the length; raises on negative n).
    String prefix(int n) const;
    /// The text before the first occurrence of c; raises Exception::ConversionError when c is absent.
    String prefix(char c) const;
    /// The last n characters (all of them when n exceeds the length).
    String suffix(int n) const;
    /// Removes the last n characters (all of them when n exceeds the length); returns *this.
    String& chop(std::size_t n);
    /// Replaces every occurrence; returns *this.
    String& substitute(char from, char to);
    String& substitute(std::string_view from, std::string_view to);
    String& toLower();
    String& toUpper();
  };
}

// A std specialisation: no page of its own in the reference.
/// \cond
template<> struct std::hash<Varnel::String>
{
  std::size_t operator()(const Varnel::String& s) const noexcept { return std::hash<std::string>()(s); }
};
/// \endcond
