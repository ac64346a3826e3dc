#pragma once

#include <varnel/core/datastructures/String.h>

#include <chrono>
#include <optional>

namespace Varnel
{
  /// A date and time of day to the second (no time zone: taken as UTC), on std::chrono.
  /// Default-constructed it is invalid.
  class DateTime
  {
  public:
    using TimePoint = std::chrono::time_point<std::chrono::system_clock, std::chrono::seconds>;

    DateTime() = default;

    /// Accepts "yyyy-MM-dd hh:mm:ss", "yyyy-MM-ddThh:mm:ss" (fractional seconds and a trailing
    /// time-zone designator are tolerated and dropped) and "yyyy-MM-dd" (midnight); years 1 to 9999.
    /// Raises Exception::ParseError on anything else, also on impossible dates.
    void set(const String& text);
    /// "yyyy-MM-dd hh:mm:ss"; the empty string for an invalid date.
    String get() const;
    bool isValid() const { return time_.has_value(); }
    void clear() { time_.reset(); }

    /// The current local wall-clock time, to the second.
    static DateTime now();

    /// The moment (seconds since 1970-01-01 00:00:00); the epoch for an invalid date.
    TimePoint toTimePoint() const { return time_.value_or(TimePoint()); }
    /// Raises Exception::ParseError for a moment outside the years 1 to 9999.
    static DateTime fromTimePoint(TimePoint time);

    bool operator==(const DateTime& rhs) const { return time_ == rhs.time_; }
    bool operator!=(const DateTime& rhs) const { return !(*this == rhs); }

  private:
    std::optional<TimePoint> time_;
  };
}
