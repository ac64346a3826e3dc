/*
 * Decides whether a text is a valid literal of a named XML Schema type. valueHasType looks the
 * type name up in a table of check functions, built on first use, and hands the check the value
 * without its surrounding blanks. Number checks walk the characters with an index that the digit
 * helpers move forward, and succeed only if it ends at the end of the text. Date checks match a
 * regular expression first and then test the ranges of the captured groups.
 */
#include "ValidateValues.h"

#include <charconv>
#include <cstdint>
#include <limits>
#include <regex>
#include <string>
#include <unordered_map>

namespace Varnel::Cli
{
  namespace
  {
    std::string_view trimmed(std::string_view s)
    {
      // A value of blanks alone becomes empty, which each check in the table rejects.
      const std::size_t a = s.find_first_not_of(" \t\r\n");
      if (a == std::string_view::npos) return {};
      return s.substr(a, s.find_last_not_of(" \t\r\n") - a + 1);
    }

    // Numbers are most of the values of a document: read by hand, not by a regular expression.
    bool digit(char c) { return c >= '0' && c <= '9'; }

    /// The digits from `at` on; how many.
    std::size_t digits(std::string_view v, std::size_t& at)
    {
      const std::size_t from = at;
      while (at < v.size() && digit(v[at])) ++at;
      return at - from;
    }

    /// [+-]?([0-9]+(\.[0-9]*)?|\.[0-9]+) from `at` on, moving past it.
    bool decimalAt(std::string_view v, std::size_t& at)
    {
      // An accepted sign stays consumed even when no number follows, so callers must not go on
      // from `at` after a false result.
      if (at < v.size() && (v[at] == '+' || v[at] == '-')) ++at;
      const std::size_t whole = digits(v, at);
      if (at < v.size() && v[at] == '.')
      {
        ++at;
        // Digits on one side of the point are enough: "5." and ".5" pass, "." alone does not.
        // digits() comes first in the condition because it must run to move `at` past the
        // fraction.
        return digits(v, at) > 0 || whole > 0;
      }
      return whole > 0;
    }

    constexpr long long kMin = std::numeric_limits<long long>::min();
    constexpr long long kMax = std::numeric_limits<long long>::max();

    /// An integer literal within [low, high]; kMin and kMax stand for no bound, so that a literal
    /// past 64 bits is judged by its sign.
    bool integer(std::string_view v, long long low, long long high)
    {
      std::size_t at = v.empty() || (v[0] != '+' && v[0] != '-') ? 0 : 1;
      if (digits(v, at) == 0 || at != v.size()) return false;
      // from_chars takes a minus sign but no plus sign.
      if (v[0] == '+') v.remove_prefix(1);
      long long n = 0;
      const auto r = std::from_chars(v.data(), v.data() + v.size(), n);
      // The text is known to be digits with an optional sign, so the only error left is overflow.
      // "-99999999999999999999" passes for xsd:negativeInteger, whose low is kMin, but fails for
      // xsd:int, whose low is a real bound.
      if (r.ec != std::errc()) return v[0] == '-' ? low == kMin : high == kMax;
      return n >= low && n <= high;
    }

    bool decimal(std::string_view v)
    {
      std::size_t at = 0;
      return decimalAt(v, at) && at == v.size();
    }

    bool floating(std::string_view v)
    {
      if (v == "INF" || v == "-INF" || v == "+INF" || v == "NaN") return true;
      std::size_t at = 0;
      if (!decimalAt(v, at)) return false;
      if (at < v.size() && (v[at] == 'e' || v[at] == 'E'))
      {
        ++at;
        if (at < v.size() && (v[at] == '+' || v[at] == '-')) ++at;
        // An exponent mark needs digits after it: "1e5" and "1E-5" pass, "1e" and "1e+" do not.
        if (digits(v, at) == 0) return false;
      }
      return at == v.size();
    }

    bool boolean(std::string_view v) { return v == "true" || v == "false" || v == "1" || v == "0"; }

    // Meant for the two-digit groups only: the year group has no upper length, and std::stoi
    // throws on a number too large for int.
    int number(const std::smatch& m, int group) { return std::stoi(m[group].str()); }

    // Relies on both patterns having the month in group 2 and the day in group 3.
    bool dayOfMonth(const std::smatch& m)
    {
      const int month = number(m, 2), day = number(m, 3);
      return month >= 1 && month <= 12 && day >= 1 && day <= 31;
    }

    bool zone(const std::smatch& m, int group)
    {
      const std::string z = m[group].str();
      // An optional group that did not match gives an empty string, meaning no zone. Otherwise the
      // text has the form "+05:30", where the hours start at 1 and the minutes at 4.
      return z.empty() || z == "Z" || (std::stoi(z.substr(1, 2)) <= 14 && std::stoi(z.substr(4, 2)) <= 59);
    }

    bool date(std::string_view v)
    {
      static const std::regex pattern("-?([0-9]{4,})-([0-9]{2})-([0-9]{2})(Z|[+-][0-9]{2}:[0-9]{2})?");
      // The match results hold iterators into this string, so it has to outlive them.
      const std::string s(v);
      std::smatch m;
      return std::regex_match(s, m, pattern) && dayOfMonth(m) && zone(m, 4);
    }

    bool dateTime(std::string_view v)
    {
      static const std::regex pattern(
        "-?([0-9]{4,})-([0-9]{2})-([0-9]{2})T([0-9]{2}):([0-9]{2}):([0-9]{2})(\\.[0-9]+)?(Z|[+-][0-9]{2}:[0-9]{2})?");
      const std::string s(v);
      std::smatch m;
      if (!std::regex_match(s, m, pattern) || !dayOfMonth(m) || !zone(m, 8)) return false;
      const int hour = number(m, 4), minute = number(m, 5), second = number(m, 6);
      // Hour 24 is allowed only as the end of a day: "24:00:00" passes, "24:00:01" does not. A
      // second of 60 is rejected.
      return (hour < 24 && minute <= 59 && second <= 59) || (hour == 24 && minute == 0 && second == 0);
    }

    using Check = bool (*)(std::string_view);

    const std::unordered_map<std::string_view, Check>& checks()
    {
      // The keys are views of string literals, so they stay valid as long as the table.
      static const std::unordered_map<std::string_view, Check> table = {
        {"xsd:int", [](std::string_view v) { return integer(v, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()); }},
        {"xsd:short", [](std::string_view v) { return integer(v, std::numeric_limits<std::int16_t>::min(), std::numeric_limits<std::int16_t>::max()); }},
        {"xsd:long", [](std::string_view v) { return integer(v, kMin + 1, kMax - 1) || v == "-9223372036854775808" || v == "9223372036854775807"; }},
        {"xsd:integer", [](std::string_view v) { return integer(v, kMin, kMax); }},
        {"xsd:nonNegativeInteger", [](std::string_view v) { return integer(v, 0, kMax); }},
        {"xsd:positiveInteger", [](std::string_view v) { return integer(v, 1, kMax); }},
        {"xsd:nonPositiveInteger", [](std::string_view v) { return integer(v, kMin, 0); }},
        {"xsd:negativeInteger", [](std::string_view v) { return integer(v, kMin, -1); }},
        {"xsd:decimal", decimal},
        {"xsd:float", floating},
        {"xsd:double", floating},
        {"xsd:boolean", boolean},
        {"xsd:date", date},
        {"xsd:dateTime", dateTime},
      };
      return table;
    }
  }

  bool valueHasType(std::string_view value, std::string_view type)
  {
    auto it = checks().find(type);
    // Names are compared exactly, prefix included, so "xs:int" has no rule here and takes any
    // value.
    return it == checks().end() || it->second(trimmed(value));
  }
}
