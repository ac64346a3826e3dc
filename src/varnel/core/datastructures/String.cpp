// String's number conversions (locale-independent, shortest round-trip text) and text tests.
#include <varnel/core/datastructures/String.h>

#include <varnel/core/concept/Exception.h>
#include <varnel/core/datastructures/DataValue.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <limits>

namespace Varnel
{
  namespace
  {
    constexpr const char* SRC = "core/datastructures/String";

    // Spelled out instead of std::isspace, whose answer depends on the C locale; vertical tab and
    // form feed do not count as white space here.
    bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

    // The result is a view into `s`, valid only while `s` lives unchanged. Text made of white
    // space alone gives an empty view, since the first loop moves b up to e.
    std::string_view trimmed(const std::string& s)
    {
      std::size_t b = 0, e = s.size();
      while (b < e && isSpace(s[b])) ++b;
      while (e > b && isSpace(s[e - 1])) --e;
      return std::string_view(s).substr(b, e - b);
    }

    template<typename T> T parseInteger(const std::string& text, const char* what)
    {
      std::string_view v = trimmed(text);
      if (!v.empty() && v.front() == '+') v.remove_prefix(1);
      T out{};
      auto [ptr, ec] = std::from_chars(v.data(), v.data() + v.size(), out);
      // The number must fill the trimmed text: for "12x" from_chars succeeds with 12 but stops at
      // the 'x', so `ptr` falls short of the end and the text is refused. Overflow arrives as an
      // error in `ec`, as for "2147483648" read as an int.
      if (v.empty() || ec != std::errc() || ptr != v.data() + v.size())
      {
        throw Exception::ConversionError(SRC, __LINE__, "<unknown>",
                                         std::string("Could not convert string '") + text + "' to " + what);
      }
      return out;
    }

    // The shortest text that reads back to the same value of its own type.
    template<typename Float>
    String shortest(Float value)
    {
      char buf[64];
      auto [ptr, ec] = std::to_chars(buf, buf + sizeof(buf), value);
      return ec == std::errc() ? String(buf, static_cast<std::size_t>(ptr - buf)) : String("nan");
    }
  }

  String::String(const DataValue& value) : std::string(value.toString()) {}

  String String::number(int value) { return String(std::to_string(value)); }
  String String::number(long long value) { return String(std::to_string(value)); }
  String String::number(unsigned long long value) { return String(std::to_string(value)); }
  String String::number(double value) { return shortest(value); }
  // Must stay a float on the way to shortest: 0.1f gives "0.1", while the same value widened to
  // double would give "0.10000000149011612".
  String String::number(float value) { return shortest(value); }

  int String::toInt() const { return parseInteger<int>(*this, "an integer"); }
  long long String::toInt64() const { return parseInteger<long long>(*this, "a 64-bit integer"); }

  double String::toDouble() const
  {
    // from_chars reads the C locale's notation whatever the process locale is (strtod would
    // take "1.5" for 1 under a decimal-comma locale).
    std::string_view v = trimmed(*this);
    // from_chars takes no leading '+', so one is dropped. With a second sign behind it the '+'
    // stays, which makes from_chars refuse a text such as "+-1".
    if (v.size() > 1 && v.front() == '+' && v[1] != '-' && v[1] != '+') v.remove_prefix(1);
    if (!v.empty())
    {
      double d = 0;
      auto [ptr, ec] = std::from_chars(v.data(), v.data() + v.size(), d, std::chars_format::general);
      if (ptr == v.data() + v.size())
      {
        if (ec == std::errc()) return d;
        // Underflow to zero is a value, overflow to infinity is not.
        const std::size_t e = v.find_first_of("eE");
        // The sign of the exponent decides: "1e-400" gives 0.0 and "-1e-400" gives -0.0, while
        // "1e400" goes on to the error below.
        if (ec == std::errc::result_out_of_range && e != std::string_view::npos && e + 1 < v.size() && v[e + 1] == '-')
        {
          return v.front() == '-' ? -0.0 : 0.0;
        }
      }
    }
    throw Exception::ConversionError(SRC, __LINE__, "<unknown>",
                                     "Could not convert string '" + *this + "' to a double value");
  }

  float String::toFloat() const
  {
    double d = toDouble();
    // Only finite values are checked, so "inf" and "nan" pass through. "1e39" fits a double but
    // exceeds float's largest value, about 3.4e38, and is refused; "1e-50" is too small for a
    // float and becomes 0.
    if (std::isfinite(d) && std::fabs(d) > std::numeric_limits<float>::max())
    {
      throw Exception::ConversionError(SRC, __LINE__, "<unknown>",
                                       "Could not convert string '" + *this + "' to a float value");
    }
    return static_cast<float>(d);
  }

  String& String::trim()
  {
    std::string_view v = trimmed(*this);
    if (v.size() != size()) assign(std::string(v));
    return *this;
  }

  bool String::hasPrefix(std::string_view p) const noexcept { return std::string_view(*this).substr(0, p.size()) == p; }
  bool String::hasSuffix(std::string_view s) const noexcept
  {
    // The size test must come first: for a longer suffix size() - s.size() would wrap round, and
    // substr would throw inside a noexcept function.
    return size() >= s.size() && std::string_view(*this).substr(size() - s.size()) == s;
  }
  bool String::has(char c) const noexcept { return find(c) != npos; }

  String String::prefix(int n) const
  {
    // Checked before the cast, which would turn -1 into a huge count and return the whole string.
    if (n < 0) throw Exception::IndexOverflow(SRC, __LINE__, "<unknown>", n, static_cast<long long>(size()));
    return String(substr(0, static_cast<std::size_t>(n)));
  }

  String String::prefix(char c) const
  {
    std::size_t p = find(c);
    if (p == npos)
    {
      throw Exception::ConversionError(SRC, __LINE__, "<unknown>",
                                       std::string("Character '") + c + "' not found in '" + *this + "'");
    }
    return String(substr(0, p));
  }

  String String::suffix(int n) const
  {
    if (n < 0) throw Exception::IndexOverflow(SRC, __LINE__, "<unknown>", n, static_cast<long long>(size()));
    std::size_t k = std::min(size(), static_cast<std::size_t>(n));
    return String(substr(size() - k));
  }

  String& String::chop(std::size_t n)
  {
    resize(n >= size() ? 0 : size() - n);
    return *this;
  }

  String& String::substitute(char from, char to)
  {
    std::replace(begin(), end(), from, to);
    return *this;
  }

  String& String::substitute(std::string_view from, std::string_view to)
  {
    // An empty `from` would be found at `pos` again and again without moving it forward, so the
    // loop below would not end.
    if (from.empty()) return *this;
    // Built aside in one pass, so inserted text is not searched again: "a" to "aa" turns "aba"
    // into "aabaa". This string changes only at the end, so `from` and `to` may be views into it.
    std::string out;
    out.reserve(size());
    std::size_t pos = 0;
    for (std::size_t hit; (hit = find(from.data(), pos, from.size())) != npos; pos = hit + from.size())
    {
      out.append(*this, pos, hit - pos);
      out.append(to);
    }
    out.append(*this, pos, npos);
    assign(std::move(out));
    return *this;
  }

  String& String::toLower()
  {
    // The lambda takes an unsigned char because std::tolower is undefined for negative values
    // other than EOF, which bytes of UTF-8 text would be where char is signed.
    std::transform(begin(), end(), begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return *this;
  }

  String& String::toUpper()
  {
    std::transform(begin(), end(), begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return *this;
  }
}
