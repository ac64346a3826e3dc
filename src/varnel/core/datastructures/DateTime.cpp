#include <varnel/core/datastructures/DateTime.h>

#include <varnel/core/concept/Exception.h>

#include <QRegularExpression>

namespace Varnel
{
  void DateTime::set(const String& text)
  {
    static const QRegularExpression pattern(
      QStringLiteral("^(\\d{4}-\\d{2}-\\d{2})(?:[T ](\\d{2}:\\d{2}:\\d{2})(?:\\.\\d+)?(?:Z|[+-]\\d{2}:?\\d{2})?)?$"));
    String t = text;
    t.trim();
    QRegularExpressionMatch m = pattern.match(QString::fromStdString(t));
    QDateTime parsed;
    if (m.hasMatch())
    {
      QDate date = QDate::fromString(m.captured(1), QStringLiteral("yyyy-MM-dd"));
      QTime time = m.captured(2).isEmpty() ? QTime(0, 0, 0) : QTime::fromString(m.captured(2), QStringLiteral("hh:mm:ss"));
      if (date.isValid() && time.isValid()) parsed = QDateTime(date, time, Qt::UTC);
    }
    if (!parsed.isValid())
    {
      throw Exception::ParseError("core/datastructures/DateTime", __LINE__, "<unknown>", text,
                                  "Could not read '" + text + "' as a date and time (expected yyyy-MM-dd hh:mm:ss)");
    }
    dt_ = parsed;
  }

  String DateTime::get() const
  {
    if (!dt_.isValid()) return String();
    return String(dt_.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")).toStdString());
  }

  DateTime DateTime::now()
  {
    DateTime d;
    QDateTime n = QDateTime::currentDateTime();
    d.dt_ = QDateTime(n.date(), QTime(n.time().hour(), n.time().minute(), n.time().second()), Qt::UTC);
    return d;
  }
}
