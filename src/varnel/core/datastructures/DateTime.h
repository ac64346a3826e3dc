#pragma once

#include <varnel/core/datastructures/String.h>

#include <QDateTime>

namespace Varnel
{
  /// A date and time of day (no time zone), on QDateTime. Default-constructed it is invalid.
  class DateTime
  {
  public:
    DateTime() = default;

    /// Accepts "yyyy-MM-dd hh:mm:ss", "yyyy-MM-ddThh:mm:ss" (fractional seconds and a trailing
    /// time-zone designator are tolerated and dropped) and "yyyy-MM-dd" (midnight).
    /// Raises Exception::ParseError on anything else, also on impossible dates.
    void set(const String& text);
    /// "yyyy-MM-dd hh:mm:ss"; the empty string for an invalid date.
    String get() const;
    bool isValid() const { return dt_.isValid(); }
    void clear() { dt_ = QDateTime(); }

    static DateTime now();

    const QDateTime& toQDateTime() const { return dt_; }
    bool operator==(const DateTime& rhs) const { return dt_ == rhs.dt_; }
    bool operator!=(const DateTime& rhs) const { return !(*this == rhs); }

  private:
    QDateTime dt_;
  };
}
