// Dates and times of day to the second, with the zone they were given in.
#pragma once

#include <varnel/core/datastructures/String.h>

#include <chrono>
#include <optional>

namespace Varnel
{
  /// A date and time of day to the second, on std::chrono, as a clock showed it, with the zone
  /// of that clock when one was given (without one the time is taken as UTC).
  /// Default-constructed it is invalid.
  class DateTime
  {
  public:
    using TimePoint = std::chrono::time_point<std::chrono::system_clock, std::chrono::seconds>;

    DateTime() = default;

    /// Accepts "yyyy-MM-dd hh:mm:ss", "yyyy-MM-ddThh:mm:ss" (fractional seconds are tolerated and
    /// dropped; a trailing zone "Z", "+hh:mm", "-hh:mm" or "+hhmm" is kept), "yyyy-MM-dd"
    /// (midnight) and "yyyy-MM-dd+hh:mm" (the minute, as earlier versions wrote completion
    /// times); years 1 to 9999. Raises Exception::ParseError on anything else, also on impossible
    /// dates and zones beyond 14 hours.
    void set(const String& text);
    /// "yyyy-MM-dd hh:mm:ss" (without the zone); the empty string for an invalid date.
    String get() const;
    /// The xsd:dateTime text: "yyyy-MM-ddThh:mm:ss", followed by "Z" or "+hh:mm" / "-hh:mm" when
    /// a zone was given; the empty string for an invalid date.
    String getXsdDateTime() const;
    bool isValid() const { return time_.has_value(); }
    /// Whether a zone was given; its offset from UTC in minutes (0 without one).
    bool hasZone() const { return zone_minutes_.has_value(); }
    int getZoneOffsetMinutes() const { return zone_minutes_.value_or(0); }
    void clear()
    {
      time_.reset();
      zone_minutes_.reset();
    }

    /// The current local wall-clock time, to the second.
    static DateTime now();

    /// The time shown (seconds since 1970-01-01 00:00:00, the zone not applied); the epoch for an
    /// invalid date.
    TimePoint toTimePoint() const { return time_.value_or(TimePoint()); }
    /// Raises Exception::ParseError for a moment outside the years 1 to 9999.
    static DateTime fromTimePoint(TimePoint time);

    bool operator==(const DateTime& rhs) const { return time_ == rhs.time_ && zone_minutes_ == rhs.zone_minutes_; }
    bool operator!=(const DateTime& rhs) const { return !(*this == rhs); }

  private:
    std::optional<TimePoint> time_;
    std::optional<int> zone_minutes_;
  };
}
