/*
 * Checks how text and typed values turn into each other: String to and from numbers, DataValue to
 * text with its type and unit, and DateTime to and from date text and seconds since 1970. The
 * tests mostly pair a conversion with its way back, so that what one side writes the other must
 * read. Rejected input is expected to raise an exception, not to yield a default value. Each test
 * builds its own objects; within a test, later checks can rest on what earlier calls left in them.
 */
#include <varnel/core/concept/Exception.h>
#include <varnel/core/datastructures/DataValue.h>
#include <varnel/core/datastructures/DateTime.h>
#include <varnel/core/datastructures/String.h>

#include <gtest/gtest.h>

#include <chrono>

#include <cmath>
#include <limits>

using namespace Varnel;

TEST(String, NumberConversions)
{
  EXPECT_EQ(String("42").toInt(), 42);
  EXPECT_EQ(String(" -7 \n").toInt(), -7);
  EXPECT_EQ(String("+3").toInt(), 3);
  EXPECT_DOUBLE_EQ(String("1.5e3").toDouble(), 1500.0);
  EXPECT_DOUBLE_EQ(String("  .25 ").toDouble(), 0.25);
  EXPECT_TRUE(std::isnan(String("nan").toDouble()));
  EXPECT_TRUE(std::isinf(String("-inf").toDouble()));
  EXPECT_DOUBLE_EQ(String("+1.5").toDouble(), 1.5);
  EXPECT_EQ(String("1e-400").toDouble(), 0.0); // underflow is a value, overflow is not
  // Below the smallest normal double, about 2.2e-308, the value must survive as a subnormal; a
  // result flushed to zero would fail here.
  EXPECT_DOUBLE_EQ(String("4e-320").toDouble(), 4e-320);
  EXPECT_EQ(String("9223372036854775807").toInt64(), std::numeric_limits<long long>::max());
}

TEST(String, ConversionErrorsNameTheText)
{
  // The whole text has to be a decimal integer in range: "12abc" fails on what follows the digits,
  // and 2147483648 is one more than a 32-bit int holds.
  for (const char* bad : {"two", "", "  ", "12abc", "1.5", "2147483648", "0x10"})
  {
    try
    {
      String(bad).toInt();
      // FAIL() returns from the test, so the first text wrongly accepted ends the loop.
      FAIL() << "no exception for '" << bad << "'";
    }
    catch (const Exception::ConversionError& e)
    {
      EXPECT_NE(std::string(e.what()).find(std::string("'") + bad + "'"), std::string::npos) << e.what();
    }
  }
  // "1e999" is beyond the largest double. "0x1p3" is a hexadecimal float that strtod would take as
  // 8, but here only decimal notation counts.
  for (const char* bad : {"two", "", "1.0.0", "1e999", "3,5", "0x1p3", "+-1", "1e"})
  {
    EXPECT_THROW(String(bad).toDouble(), Exception::ConversionError) << bad;
  }
}

TEST(String, TextHelpers)
{
  String s = "  \tabc def\r\n";
  // trim() changes s itself; the checks below rely on that, since the untrimmed text starts with
  // blanks and would not have the prefix "abc".
  EXPECT_EQ(s.trim(), "abc def");
  EXPECT_TRUE(s.hasPrefix("abc"));
  EXPECT_FALSE(s.hasPrefix("abcd "));
  EXPECT_TRUE(s.hasSuffix("def"));
  EXPECT_FALSE(s.hasSuffix("xdef"));
  EXPECT_TRUE(s.has(' '));
  EXPECT_FALSE(s.has('x'));
  EXPECT_EQ(s.prefix(3), "abc");
  EXPECT_EQ(s.prefix(100), "abc def");
  // A char selects the overload that cuts before the first such character. Taken as a length, ' '
  // would be 32 and give all of "abc def".
  EXPECT_EQ(s.prefix(' '), "abc");
  EXPECT_THROW(s.prefix('x'), Exception::ConversionError);
  EXPECT_THROW(s.prefix(-1), Exception::BaseException);
  EXPECT_EQ(String("file.mzML").chop(5), "file");
  EXPECT_EQ(String("ab").chop(5), "");
  EXPECT_EQ(String("a b c").substitute(' ', 'T'), "aTbTc");
  EXPECT_EQ(String("file://./x/file://y").substitute("file://", ""), "./x/y");
  // Replaced text is not searched again: three "a" become six, where rescanning would never end.
  EXPECT_EQ(String("aaa").substitute("a", "aa"), "aaaaaa");
}

TEST(DataValue, TypesTextAndUnit)
{
  EXPECT_TRUE(DataValue().isEmpty());
  EXPECT_EQ(DataValue::EMPTY.toString(), "");
  EXPECT_EQ(DataValue(5).valueType(), DataValue::INT_VALUE);
  EXPECT_EQ(DataValue(5).toString(), "5");
  EXPECT_EQ(DataValue(0.1).toString(), "0.1");
  // Compared with EXPECT_EQ, not within a tolerance: the text must carry enough digits to give
  // back the very same double.
  EXPECT_EQ(String(DataValue(1234.5678901234567)).toDouble(), 1234.5678901234567);
  EXPECT_EQ(DataValue("x").valueType(), DataValue::STRING_VALUE);
  EXPECT_EQ(DataValue(StringList{"a", "b"}).toString(), "[a, b]");
  EXPECT_THROW(DataValue("x").toInt(), Exception::ConversionError);
  EXPECT_DOUBLE_EQ(DataValue(3).toDouble(), 3.0);

  DataValue v(2.5);
  EXPECT_FALSE(v.hasUnit());
  v.setUnit("UO:0000010");
  EXPECT_EQ(v.getUnit(), "UO:0000010");
  // The unit takes part in the comparison, so equal numbers with and without one differ.
  EXPECT_NE(v, DataValue(2.5));
}

TEST(DateTime, SetGetAndErrors)
{
  DateTime d;
  EXPECT_FALSE(d.isValid());
  EXPECT_EQ(d.get(), "");
  d.set("2008-10-22T12:07:05");
  EXPECT_TRUE(d.isValid());
  EXPECT_EQ(d.get(), "2008-10-22 12:07:05");
  d.set("2011-02-03 04:05:06.789Z");
  // get() drops the fraction without rounding up, and does not show the zone.
  EXPECT_EQ(d.get(), "2011-02-03 04:05:06");
  d.set("2012-12-24");
  EXPECT_EQ(d.get(), "2012-12-24 00:00:00");
  for (const char* bad : {"", "yesterday", "2008-13-01T00:00:00", "2008-02-30 00:00:00", "2008-01-01T25:00:00"})
  {
    EXPECT_THROW(d.set(bad), Exception::ParseError) << bad;
  }
  EXPECT_EQ(d.get(), "2012-12-24 00:00:00") << "a failed set leaves the date as it was";
}

TEST(DateTime, ZoneAndTheShortCompletionForm)
{
  // The zone read is written back; "yyyy-MM-dd+hh:mm", as completion times were once written,
  // is the minute of that day.
  struct Case
  {
    const char* in;
    const char* xsd;
  };
  // After a full time, "+01:00" is a zone, but directly after a date "+21:18" is the time of day.
  // An offset read without a colon is written with one, and a fraction is left out.
  for (const Case& c : {Case{"2018-02-22T21:18:26", "2018-02-22T21:18:26"},
                        Case{"2018-02-22T21:18:26+01:00", "2018-02-22T21:18:26+01:00"},
                        Case{"2018-02-22T21:18:26-0530", "2018-02-22T21:18:26-05:30"},
                        Case{"2018-02-22T21:18:26.250Z", "2018-02-22T21:18:26Z"},
                        Case{"2018-02-22T21:18:26+14:00", "2018-02-22T21:18:26+14:00"},
                        Case{"2018-02-22+21:18", "2018-02-22T21:18:00"}, Case{"2018-02-22", "2018-02-22T00:00:00"}})
  {
    DateTime d;
    d.set(c.in);
    EXPECT_EQ(d.getXsdDateTime(), c.xsd) << c.in;
    DateTime again;
    again.set(d.getXsdDateTime());
    EXPECT_EQ(again, d) << c.in;
  }
  DateTime zoned, plain;
  zoned.set("2018-02-22T21:18:26+01:00");
  plain.set("2018-02-22T21:18:26");
  EXPECT_NE(zoned, plain);
  // get() gives the clock time as read, not shifted to UTC, so only the zone tells these two
  // apart.
  EXPECT_EQ(zoned.get(), plain.get());
  EXPECT_TRUE(zoned.hasZone());
  EXPECT_EQ(zoned.getZoneOffsetMinutes(), 60);
  EXPECT_EQ(DateTime().getXsdDateTime(), "");
  // The limits around the accepted forms: offsets end at 14:00 and their minutes at 59, while the
  // short form takes hours up to 23, no seconds and only a plus sign.
  for (const char* bad : {"2018-02-22T21:18:26+14:01", "2018-02-22T21:18:26+01:60", "2018-02-22+24:00",
                          "2018-02-22+21:18:26", "2018-02-22-21:18", "2018-02-22T21:18:26Zulu"})
  {
    EXPECT_THROW(zoned.set(bad), Exception::ParseError) << bad;
  }
}

TEST(String, NumbersAreTheShortestTextThatReadsBackExactly)
{
  for (double v : {0.1 + 0.2, 4932.123456789013, 1e-300, 5e-324, 1.7976931348623157e308, -2.5, 100.0})
  {
    const String text = String::number(v);
    EXPECT_EQ(text.toDouble(), v) << text;
  }
  EXPECT_EQ(String::number(0.1 + 0.2), "0.30000000000000004");
  EXPECT_EQ(String::number(1500.0), "1500");
  // Floats by their own digits, not those of the double they widen to.
  EXPECT_EQ(String::number(0.1f), "0.1");
  // Floats of this size lie 1/128 apart, so eight digits already single this one out and the ninth
  // is not written.
  EXPECT_EQ(String::number(123456.789f), "123456.79");
  EXPECT_EQ(static_cast<float>(String::number(16777216.0f).toDouble()), 16777216.0f);
}

// The calendar arithmetic behind the text: seconds since 1970 as `date -u +%s` gives them, leap
// days where the Gregorian rules put them, and the ends of the four-digit years.
TEST(DateTime, CalendarAndTimePoints)
{
  struct Case
  {
    const char* text;
    long long seconds;
  };
  for (const Case& c : {Case{"2008-10-22 12:07:05", 1224677225LL}, Case{"1970-01-01 00:00:00", 0},
                        Case{"1969-12-31 23:59:59", -1}, Case{"2000-02-29 00:00:00", 951782400LL},
                        Case{"0001-01-01 00:00:00", -62135596800LL}, Case{"9999-12-31 23:59:59", 253402300799LL}})
  {
    DateTime d;
    d.set(c.text);
    EXPECT_EQ(d.toTimePoint().time_since_epoch().count(), c.seconds) << c.text;
    // Times before 1970 need division that rounds down: -1 second is 23:59:59 of the day before,
    // while truncating toward zero would land on 1970-01-01.
    EXPECT_EQ(DateTime::fromTimePoint(d.toTimePoint()).get(), c.text);
    EXPECT_EQ(DateTime::fromTimePoint(d.toTimePoint()), d);
  }
  DateTime d;
  // 1900 and 2100 divide by 100 but not by 400, so they have no 29 February, unlike 2000 above.
  // The rest break the form: second 60, missing seconds, a point without digits, a one-digit
  // month.
  for (const char* bad : {"1900-02-29", "2100-02-29", "0000-01-01", "2001-04-31", "2008-01-01T12:00:60",
                          "2008-01-01T12:00", "2008-01-01T12:00:00.", "2008-01-01T12:00:00+1", "2008-1-01"})
  {
    EXPECT_THROW(d.set(bad), Exception::ParseError) << bad;
  }
  for (const char* fine : {"2008-01-01T12:00:00+0130", "2008-01-01T12:00:00-01:30", "2008-01-01T12:00:00.5Z", "  2008-01-01  "})
  {
    EXPECT_NO_THROW(d.set(fine)) << fine;
  }
  // One second after 9999-12-31 23:59:59 the year would need five digits.
  EXPECT_THROW(DateTime::fromTimePoint(DateTime::TimePoint(std::chrono::seconds(253402300800LL))), Exception::ParseError);
  EXPECT_TRUE(DateTime::now().isValid());
}
