// Parsing and writing dates and times, on the proleptic Gregorian calendar.
#include <varnel/core/datastructures/DateTime.h>

#include <varnel/core/concept/Exception.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>

namespace Varnel
{
  namespace
  {
    // Converts between date texts, broken-down calendar fields and a count of seconds since
    // 1970-01-01. Reading goes from parse(), which fills a Civil and an optional zone and checks
    // both, through the free toTimePoint() into the stored time; writing goes back through
    // toCivil(). The zone is carried beside the time and is not applied to it, so the fields come
    // out as they were read. The calendar arithmetic does not check its input, so fields must pass
    // valid() or come from a real clock first.
    constexpr const char* SRC = "core/datastructures/DateTime";

    struct Civil
    {
      long long year;
      int month, day, hour, minute, second;
    };

    // 2000 is a leap year, 1900 is not.
    bool leap(long long y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

    // The month indexes the table, so it must lie in 1 to 12.
    int daysInMonth(long long y, int m)
    {
      static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
      return m == 2 && leap(y) ? 29 : days[m - 1];
    }

    // Days since 1970-01-01 of a date of the proleptic Gregorian calendar (and back), counted in
    // 400-year eras of 146097 days each.
    long long daysFromCivil(long long y, int m, int d)
    {
      // Years are counted from March, which puts the leap day at the end; January and February
      // belong to the year before.
      y -= m <= 2;
      const long long era = (y >= 0 ? y : y - 399) / 400;
      const long long yoe = y - era * 400;
      // Day within the March-based year: 153 days make up each run of five months, and the
      // division spreads the 30s and 31s. January 1 gives (153 * 10 + 2) / 5 = 306.
      const long long doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
      const long long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
      // The constant moves day 0 to 1970-01-01. For that date era is 4, yoe 369 and doe 135080,
      // and 4 * 146097 + 135080 is 719468, so the result is 0.
      return era * 146097 + doe - 719468;
    }

    void civilFromDays(long long z, long long& y, int& m, int& d)
    {
      z += 719468;
      // Division truncates towards zero, so negative days are shifted first to round down to the
      // right era.
      const long long era = (z >= 0 ? z : z - 146096) / 146097;
      const long long doe = z - era * 146097;
      // Takes out the leap days before dividing by 365, so that the last day of a leap year does
      // not count as the next year. Day 135080 of an era gives 134991 / 365 = 369.
      const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
      const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
      const long long mp = (5 * doy + 2) / 153;
      d = int(doy - (153 * mp + 2) / 5 + 1);
      m = int(mp < 10 ? mp + 3 : mp - 9);
      y = yoe + era * 400 + (m <= 2);
    }

    DateTime::TimePoint toTimePoint(const Civil& c)
    {
      const long long days = daysFromCivil(c.year, c.month, c.day);
      return DateTime::TimePoint(std::chrono::seconds(days * 86400 + c.hour * 3600 + c.minute * 60 + c.second));
    }

    Civil toCivil(DateTime::TimePoint t)
    {
      const long long s = t.time_since_epoch().count();
      long long days = s / 86400, rest = s % 86400;
      // Times before 1970 leave a negative remainder. Second -1 becomes day -1 with 86399 seconds
      // left, which is 1969-12-31 23:59:59.
      if (rest < 0) rest += 86400, --days;
      Civil c{};
      civilFromDays(days, c.year, c.month, c.day);
      c.hour = int(rest / 3600);
      c.minute = int(rest / 60 % 60);
      c.second = int(rest % 60);
      return c;
    }

    // Reads exactly n decimal digits; signs and blanks are refused. On failure `value` may hold a
    // partial number.
    bool digits(const std::string& s, std::size_t at, std::size_t n, int& value)
    {
      if (at + n > s.size()) return false;
      value = 0;
      for (std::size_t i = at; i < at + n; ++i)
      {
        if (s[i] < '0' || s[i] > '9') return false;
        value = value * 10 + (s[i] - '0');
      }
      return true;
    }

    bool literal(const std::string& s, std::size_t at, char c) { return at < s.size() && s[at] == c; }

    bool valid(const Civil& c)
    {
      // The month is tested before daysInMonth() uses it as an index. Lower limits for the time
      // are not needed, as digits() yields no negative numbers.
      return c.year >= 1 && c.month >= 1 && c.month <= 12 && c.day >= 1 && c.day <= daysInMonth(c.year, c.month) &&
             c.hour <= 23 && c.minute <= 59 && c.second <= 59;
    }

    // Z, +hh:mm, -hh:mm or +hhmm from `p` to the end, as minutes east of UTC.
    bool parseZone(const std::string& t, std::size_t p, std::optional<int>& zone)
    {
      if (literal(t, p, 'Z'))
      {
        zone = 0;
        return p + 1 == t.size();
      }
      if (!literal(t, p, '+') && !literal(t, p, '-')) return false;
      int hours = 0, minutes = 0;
      // With a colon the minutes start one place later: "+05:30" and "+0530" both give 330.
      const std::size_t at_minutes = p + (literal(t, p + 3, ':') ? 4 : 3);
      if (!digits(t, p + 1, 2, hours) || !digits(t, at_minutes, 2, minutes) || at_minutes + 2 != t.size()) return false;
      // +14:00 is the widest offset taken, +14:01 is refused.
      if (minutes > 59 || hours * 60 + minutes > 14 * 60) return false;
      zone = (t[p] == '-' ? -1 : 1) * (hours * 60 + minutes);
      return true;
    }

    // yyyy-MM-dd, optionally followed by [T ]hh:mm:ss[.fraction][zone] (the fraction is dropped)
    // or by +hh:mm alone, the form completion times were once written in.
    bool parse(const std::string& t, Civil& c, std::optional<int>& zone)
    {
      int year = 0;
      if (!digits(t, 0, 4, year) || !literal(t, 4, '-') || !digits(t, 5, 2, c.month) || !literal(t, 7, '-') ||
          !digits(t, 8, 2, c.day))
        return false;
      c.year = year;
      c.hour = c.minute = c.second = 0;
      zone.reset();
      // The length tells this form apart. What follows the plus sign is read as the time of day,
      // so no zone is set.
      if (t.size() == 16 && literal(t, 10, '+'))
      {
        return digits(t, 11, 2, c.hour) && literal(t, 13, ':') && digits(t, 14, 2, c.minute) && valid(c);
      }
      // A text of exactly ten characters skips the block and stays at midnight.
      std::size_t p = 10;
      if (p < t.size())
      {
        if (!(literal(t, p, 'T') || literal(t, p, ' ')) || !digits(t, p + 1, 2, c.hour) || !literal(t, p + 3, ':') ||
            !digits(t, p + 4, 2, c.minute) || !literal(t, p + 6, ':') || !digits(t, p + 7, 2, c.second))
          return false;
        p += 9;
        if (literal(t, p, '.'))
        {
          const std::size_t start = ++p;
          while (p < t.size() && t[p] >= '0' && t[p] <= '9') ++p;
          // A point needs at least one digit after it.
          if (p == start) return false;
        }
        if (p != t.size() && !parseZone(t, p, zone)) return false;
      }
      return valid(c);
    }

    String twoDigits(int v) { return String(1, char('0' + v / 10)) + char('0' + v % 10); }
  }

  void DateTime::set(const String& text)
  {
    String t = text;
    t.trim();
    Civil c{};
    std::optional<int> zone;
    // The members are assigned only after parsing succeeds, so a refused text leaves the old date
    // in place.
    if (!parse(t, c, zone))
    {
      throw Exception::ParseError(SRC, __LINE__, "<unknown>", text,
                                  "Could not read '" + text + "' as a date and time (expected yyyy-MM-dd hh:mm:ss)");
    }
    // Qualified because the plain name would find the member function of the same name.
    time_ = Varnel::toTimePoint(c);
    zone_minutes_ = zone;
  }

  String DateTime::get() const
  {
    if (!time_) return String();
    const Civil c = toCivil(*time_);
    String year = String::number(c.year);
    // Pads to four digits, so year 33 is written "0033" and the blank stays at index 10, where
    // getXsdDateTime() puts the 'T'.
    year.insert(0, 4 - std::min<std::size_t>(4, year.size()), '0');
    return year + "-" + twoDigits(c.month) + "-" + twoDigits(c.day) + " " + twoDigits(c.hour) + ":" +
           twoDigits(c.minute) + ":" + twoDigits(c.second);
  }

  String DateTime::getXsdDateTime() const
  {
    String text = get();
    if (text.empty()) return text;
    text[10] = 'T';
    if (!zone_minutes_) return text;
    if (*zone_minutes_ == 0) return text + "Z";
    // The sign is written separately: -330 becomes "-05:30".
    const int minutes = std::abs(*zone_minutes_);
    return text + (*zone_minutes_ < 0 ? "-" : "+") + twoDigits(minutes / 60) + ":" + twoDigits(minutes % 60);
  }

  DateTime DateTime::fromTimePoint(TimePoint time)
  {
    const Civil c = toCivil(time);
    // Keeps years to the four digits that set() can read back.
    if (c.year < 1 || c.year > 9999)
    {
      throw Exception::ParseError(SRC, __LINE__, "<unknown>", std::to_string(time.time_since_epoch().count()),
                                  "a moment outside the years 1 to 9999");
    }
    DateTime d;
    d.time_ = time;
    return d;
  }

  DateTime DateTime::now()
  {
    // The wall clock of the machine, stored as it reads (as every date of this class, without zone).
    const std::time_t t = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm local{};
    localtime_r(&t, &local);
    // tm counts years from 1900 and months from 0. A leap second, reported as 60, is held at 59.
    const Civil c{local.tm_year + 1900LL, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
                  std::min(local.tm_sec, 59)};
    DateTime d;
    d.time_ = Varnel::toTimePoint(c);
    return d;
  }
}
