// Calendar of the CF readers: month lengths, Julian dates and modified Julian days against
// published values, the rounding and carries of the date fields, and the CF time units.
#include "Hydro/cf_calendar.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

using orvane::DateSix;
using orvane_test::abort_text;

// February covers the Gregorian leap rule: 2004 divides by 4 and has 29 days, 1900 and 2100 divide
// by 100 and have 28, 2000 and 2400 divide by 400 and have 29.
TEST(CfCalendar, MonthLengths) {
  struct Case {
    int year, month, days;
  };
  const Case cases[] = {{2000, 2, 29}, {2004, 2, 29}, {1900, 2, 28}, {2001, 2, 28},
                        {2100, 2, 28}, {2400, 2, 29}, {2001, 1, 31}, {2001, 4, 30},
                        {2001, 7, 31}, {2001, 8, 31}, {2001, 9, 30}, {2001, 12, 31}};
  for (const Case& c : cases)
    EXPECT_EQ(orvane::month_len(c.year, c.month), c.days) << c.year << "-" << c.month;
}

TEST(CfCalendar, PublishedDayNumbers) {
  struct Case {
    DateSix date;
    double mjd;
  };
  // Days count from midnight of 17 November 1858, so 1600 gives a negative number and noon adds
  // 0.5. Whole and half days are exact in a double, so the comparisons need no tolerance.
  const Case cases[] = {{{1858, 11, 17, 0, 0, 0}, 0},      {{1970, 1, 1, 0, 0, 0}, 40587},
                        {{1990, 1, 1, 0, 0, 0}, 47892},    {{2000, 1, 1, 0, 0, 0}, 51544},
                        {{2000, 1, 1, 12, 0, 0}, 51544.5}, {{1600, 3, 1, 0, 0, 0}, -94493}};
  for (const Case& c : cases) {
    EXPECT_EQ(orvane::date_convertsix2mjd(c.date), c.mjd) << c.mjd;
    EXPECT_EQ(orvane::ct2mjd(orvane::date_convertsix2string(c.date)), c.mjd) << c.mjd;
  }
  // J2000.0: noon of 1 January 2000.
  EXPECT_EQ(orvane::date2jd(2000, 1, 1, 12, 0, 0), 2451545.0);
}

TEST(CfCalendar, JulianDateToFieldsRoundsAndCarries) {
  // Julian dates run 2400000.5 ahead of modified Julian days: 2451545.0 - 2400000.5 = 51544.5, the
  // noon value of the table above.
  const double j2000 = 2451545.0;
  struct Case {
    const char* what;
    double jd;
    DateSix want;
  };
  // Times round to the nearest second: a millionth of a day is 0.0864 s and vanishes, 23:59:59
  // plus 0.7 s must carry through minute, hour, day and month, plus 0.4 s must not. A double of
  // this size resolves about 4e-5 s, so the offsets keep clear of the half second.
  const Case cases[] = {
      {"J2000", j2000, {2000, 1, 1, 12, 0, 0}},
      {"a millionth of a day earlier", j2000 - 1e-6, {2000, 1, 1, 12, 0, 0}},
      {"leap day carry",
       orvane::date2jd(2000, 2, 29, 23, 59, 59) + 0.7 / 86400,
       {2000, 3, 1, 0, 0, 0}},
      {"year carry",
       orvane::date2jd(1999, 12, 31, 23, 59, 59) + 0.6 / 86400,
       {2000, 1, 1, 0, 0, 0}},
      {"below the half second",
       orvane::date2jd(2001, 2, 28, 23, 59, 59) + 0.4 / 86400,
       {2001, 2, 28, 23, 59, 59}},
      {"midnight", orvane::date2jd(2001, 3, 1, 0, 0, 0), {2001, 3, 1, 0, 0, 0}},
  };
  for (const Case& c : cases) EXPECT_EQ(orvane::jd2date(c.jd), c.want) << c.what;
}

TEST(CfCalendar, WholeSecondDatesComeBackExact) {
  // Every 11th day from 1900 to 2100 at a time of day that walks through all seconds.
  int bad = 0;
  unsigned s = 12345;
  // Steps of 11 give days 1, 12 and 23 of each month, 7236 dates in all.
  for (int y = 1900; y <= 2100; ++y)
    for (int m = 1; m <= 12; ++m)
      for (int d = 1; d <= orvane::month_len(y, m); d += 11) {
        // Unsigned overflow wraps by definition, so the sequence is the same in each run. The
        // shift drops the low bits, which have short periods in such a generator.
        s = s * 1103515245u + 12345u;
        const int sec_of_day = int((s >> 8) % 86400);
        // Second 3723 of the day splits into 3723 / 3600 = 1 h, 62 % 60 = 2 min and 3723 % 60 = 3
        // s.
        const DateSix in{y, m, d, sec_of_day / 3600, sec_of_day / 60 % 60, sec_of_day % 60};
        const double jd = orvane::date2jd(in.year, in.month, in.day, in.hour, in.minute, in.second);
        const DateSix out = orvane::jd2date(jd);
        // Mismatches are all counted but only the first five printed, so a systematic error does
        // not flood the output.
        if (!(out == in) && ++bad <= 5)
          ADD_FAILURE() << orvane::date_convertsix2string(in) << " came back as "
                        << orvane::date_convertsix2string(out);
      }
  EXPECT_EQ(bad, 0);
}

TEST(CfCalendar, DateText) {
  const DateSix d{2005, 6, 30, 1, 2, 3};
  EXPECT_EQ(orvane::date_convertsix2string(d), "20050630.010203");
  EXPECT_EQ(orvane::date_convertstring2six("20050630.010203"), d);
  EXPECT_EQ(orvane::mjd2ct(51544.5), "20000101.120000");
  EXPECT_EQ(orvane::mjd2ct(0), "18581117.000000");
  EXPECT_EQ(abort_text([] { orvane::date_convertstring2six("2005063o.010203"); }),
            " date_convertstring2six: bad date text: 2005063o.010203");
}

TEST(CfCalendar, TimeUnits) {
  struct Case {
    std::string units;
    double factor, ref;
  };
  // The factor is days per unit, 1/24 for hours and 1/86400 for seconds; the reference is a
  // modified Julian day, where 12:00 adds 0.5 and 6:0:0 adds 0.25. One-digit fields, a missing
  // time, a trailing UTC and blank padding are accepted.
  const std::vector<Case> cases = {
      {"hours since 1990-1-1 0:0:0", 0.041666666666666664, 47892},
      {"days since 2005-06-30", 1, 53551},
      {"seconds since 1970-01-01 00:00:00 UTC", 1.1574074074074073e-05, 40587},
      {"hours since 2000-01-01 12:00:00", 0.041666666666666664, 51544.5},
      {"days since 2000-01-01 6:0:0" + std::string(60, ' '), 1, 51544.25},
      // Only the first four characters of the year count.
      {"days since 20001-01-01", 1, 51544},
  };
  for (const Case& c : cases) {
    // No case expects -1, so an output left unset fails.
    double factor = -1, ref = -1;
    ASSERT_EQ(abort_text([&] { orvane::cf_extract_time(c.units, factor, ref); }), "") << c.units;
    EXPECT_EQ(factor, c.factor) << c.units;
    EXPECT_EQ(ref, c.ref) << c.units;
  }
}

TEST(CfCalendar, TimeUnitRefusals) {
  struct Case {
    std::string units, message;
  };
  // Unit names are case-sensitive, and fields that are too long, too short or not numeric are
  // refused. A date may come without a time, but a time that is given needs its seconds, and these
  // without a fraction.
  const std::vector<Case> cases = {
      {"minutes since 2000-01-01", "Error in reading the unit of time"},
      {"Days since 2000-01-01", "Error in reading the unit of time"},
      {"days since 2000-123-01", "Error in lenMonth"},
      {"days since 2000-1a-01", "Error in lenMonth"},
      {"days since 2000", "Error in lenMonth"},
      {"days since 2000-01", "DIE in trying to get the day"},
      {"days since 2000-01-001", "DIE in trying to get the day"},
      {"days since 2000-01-x", "DIE in trying to get the day"},
      {"days since 20x0-01-01", "DIE in trying to get the year"},
      {"days since 200-01-01", "DIE in trying to get the year"},
      {"hours since 2000-01-01 123:00:00", "DIE in trying to get the hour"},
      {"hours since 2000-01-01  00:00:00", "DIE in trying to get the hour"},
      {"hours since 2000-01-01 00:0a:00", "DIE in trying to get the min"},
      {"hours since 2000-01-01 00:00", "DIE in trying to get the sec"},
      {"hours since 2000-01-01 00:00:00.0", "DIE in trying to get the sec"},
  };
  for (const Case& c : cases) {
    double factor = 0, ref = 0;
    EXPECT_EQ(abort_text([&] { orvane::cf_extract_time(c.units, factor, ref); }), c.message)
        << c.units;
  }
}

}  // namespace
