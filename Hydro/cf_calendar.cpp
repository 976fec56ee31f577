// Calendar arithmetic of the CF forcing readers.
#include "Hydro/cf_calendar.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>

#include "Core/orvane_format.h"
#include "Core/orvane_glbl.h"
#include "Core/orvane_msgp.h"
#include "Core/orvane_read.h"

namespace orvane {

namespace {

using orvane_msgp::parallel_abort;

// Integer division rounding toward minus infinity (b > 0).
constexpr std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  // C++ division cuts toward zero, so a negative dividend with a remainder comes out one too high.
  // For a = -1 and b = 12, q is 0 and the result is -1.
  const std::int64_t q = a / b;
  return (a % b != 0 && a < 0) ? q - 1 : q;
}

constexpr double kSecondsPerDay = 86400;
// Seconds of the day are taken to this before the floors: without it about half of all
// whole-second times come back one second early (29.99998 s would give 29).
constexpr double kSecondGrain = 1e4;  // [s-1]

// One or two digits, widened to two with a leading zero.
bool two_digits(std::string_view f, std::string& out) {
  // An empty piece is refused here, so a missing month, day or clock field stops the caller. `out`
  // is written only on success: "7" gives "07", "12" stays as it is.
  if (f.empty() || f.size() > 2) return false;
  for (char c : f)
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  out = f.size() == 1 ? "0" + std::string(f) : std::string(f);
  return true;
}

// The piece before the first `sep` and the rest after it ("" when there is none).
std::string_view head(std::string_view s, char sep) {
  // Without a separator find gives npos, and substr then returns the whole text.
  return s.substr(0, s.find(sep));
}
std::string_view tail(std::string_view s, char sep) {
  const std::size_t p = s.find(sep);
  return p == std::string_view::npos ? std::string_view() : s.substr(p + 1);
}

}  // namespace

int month_len(int year, int month) {
  switch (month) {
    case 1:
    case 3:
    case 5:
    case 7:
    case 8:
    case 10:
    case 12:
      return 31;
    case 4:
    case 6:
    case 9:
    case 11:
      return 30;
    case 2:
      // Century years are leap years only when 400 divides them: 2000 has 29 days in February,
      // 1900 has 28.
      return (year % 4 == 0 && (year % 100 != 0 || year % 400 == 0)) ? 29 : 28;
    default:
      return 0;
  }
}

double date2jd(int year, int month, int day, int hour, int minute, int second) {
  // January and February count as months 10 and 11 of the year before, which puts the leap day at
  // the end of the counted year. For 2000-01-01, a = 1, y = 6799 and m = 10.
  const std::int64_t a = floor_div(14 - month, 12);
  const std::int64_t y = year + 4800 - a;
  const std::int64_t m = month + 12 * a - 3;
  // (153 m + 2) / 5 is the number of days before month m counted from March: 31 for m = 1, 61 for
  // m = 2. For 2000-01-01 the sum is 2451545.
  const std::int64_t days = day + floor_div(153 * m + 2, 5) + 365 * y + floor_div(y, 4) -
                            floor_div(y, 100) + floor_div(y, 400) - 32045;
  // The day number belongs to noon, so midnight lies half a day below it: 2000-01-01 00:00 gives
  // 2451544.5.
  return double(days) + (3600.0 * (hour - 12) + 60.0 * minute + second) / kSecondsPerDay;
}

DateSix jd2date(double jd) {
  // The half day moves the change of date from noon to midnight, so all hours of one civil day
  // share one `noon`. The integer steps below then undo date2jd: 2451545 leads to b = 67, d = 99,
  // e = 306, m = 10 and back to 2000-01-01.
  const double noon = std::floor(jd + 0.5);
  const std::int64_t a = std::int64_t(noon) + 32044;
  const std::int64_t b = floor_div(4 * a + 3, 146097);
  const std::int64_t c = a - floor_div(146097 * b, 4);
  const std::int64_t d = floor_div(4 * c + 3, 1461);
  const std::int64_t e = c - floor_div(1461 * d, 4);
  const std::int64_t m = floor_div(5 * e + 2, 153);
  DateSix r;
  r.day = int(e - floor_div(153 * m + 2, 5) + 1);
  r.month = int(m + 3 - 12 * floor_div(m, 10));
  r.year = int(100 * b + d - 4800 + floor_div(m, 10));

  double s = (jd - noon + 0.5) * kSecondsPerDay;
  s = std::round(s * kSecondGrain) / kSecondGrain;
  r.hour = int(std::floor(s / 3600));
  s -= 3600.0 * r.hour;
  r.minute = int(std::floor(s / 60));
  s -= 60.0 * r.minute;
  if (std::lround(s) == 60) {
    r.second = 0;
    ++r.minute;
  } else {
    r.second = int(std::floor(s));
  }

  // The carries run from the smallest unit up, since each can set off the next. A time just before
  // midnight can round to s = 86400, which gives hour 24: on 1999-12-31 the day becomes 32, then
  // 1, the month 13, then 1, and the year 2000. month_len still sees a month of 1 to 12 here.
  if (r.minute == 60) r.minute = 0, ++r.hour;
  if (r.hour == 24) r.hour = 0, ++r.day;
  if (r.day == month_len(r.year, r.month) + 1) r.day = 1, ++r.month;
  if (r.month == 13) r.month = 1, ++r.year;
  return r;
}

std::string date_convertsix2string(const DateSix& d) {
  return fmt_i(d.year, 4, 4) + fmt_i(d.month, 2, 2) + fmt_i(d.day, 2, 2) + "." +
         fmt_i(d.hour, 2, 2) + fmt_i(d.minute, 2, 2) + fmt_i(d.second, 2, 2);
}

DateSix date_convertstring2six(std::string_view text) {
  DateSix d;
  // Positions count from 0. Position 8, the point between date and time, is skipped, and text past
  // position 14 is ignored.
  const struct {
    std::size_t pos, len;
    int* field;
  } fields[] = {{0, 4, &d.year}, {4, 2, &d.month},   {6, 2, &d.day},
                {9, 2, &d.hour}, {11, 2, &d.minute}, {13, 2, &d.second}};
  // The length test comes first because substr throws when its start lies past the end of the
  // text.
  for (const auto& f : fields)
    if (text.size() < f.pos + f.len || !parse_int(text.substr(f.pos, f.len), *f.field)) {
      orvane_glbl::errmsg = free_format("date_convertstring2six: bad date text: ", text);
      parallel_abort(orvane_glbl::errmsg);
    }
  return d;
}

// The epoch is Julian date 2400000.5, so the result is whole at midnight: 2000-01-01 00:00 gives
// 51544.
double date_convertsix2mjd(const DateSix& d) {
  return date2jd(d.year, d.month, d.day, d.hour, d.minute, d.second) -
         date2jd(1858, 11, 17, 0, 0, 0);
}

double ct2mjd(std::string_view text) {
  return date_convertsix2mjd(date_convertstring2six(text));
}

std::string mjd2ct(double mjd) {
  return date_convertsix2string(jd2date(mjd + date2jd(1858, 11, 17, 0, 0, 0)));
}

void cf_extract_time(std::string_view units, double& factor, double& ref) {
  // Trailing blanks must go before the split: a date followed by a blank would count as having a
  // time, and the missing hour would stop the run.
  const std::string_view u = trim_right(units.substr(0, std::min(units.size(), cf_units_length)));
  const std::string_view word = head(u, ' ');
  if (word == "days")
    factor = 1;
  else if (word == "hours")
    factor = 1.0 / 24;
  else if (word == "seconds")
    factor = 1.0 / kSecondsPerDay;
  else
    parallel_abort("Error in reading the unit of time");

  // After the unit and the word that follows it ("since"): the date and an optional time.
  const std::string_view date_time = tail(tail(u, ' '), ' ');
  const std::string_view date = head(date_time, ' ');
  // A date alone means midnight. Once a time is given it needs all three fields, of one or two
  // digits each, so "0:0" stops the run.
  const bool has_time = date_time.find(' ') != std::string_view::npos;
  const std::string_view time = head(tail(date_time, ' '), ' ');

  const std::string_view year = head(date, '-');
  if (year.size() < 4 || !std::all_of(year.begin(), year.begin() + 4, [](char c) {
        return std::isdigit(static_cast<unsigned char>(c)) != 0;
      }))
    parallel_abort("DIE in trying to get the year");
  std::string month, day, hh = "00", mm = "00", ss = "00";
  if (!two_digits(head(tail(date, '-'), '-'), month)) parallel_abort("Error in lenMonth");
  if (!two_digits(tail(tail(date, '-'), '-'), day)) parallel_abort("DIE in trying to get the day");
  if (has_time) {
    if (!two_digits(head(time, ':'), hh)) parallel_abort("DIE in trying to get the hour");
    if (!two_digits(head(tail(time, ':'), ':'), mm)) parallel_abort("DIE in trying to get the min");
    if (!two_digits(tail(tail(time, ':'), ':'), ss)) parallel_abort("DIE in trying to get the sec");
  }
  // "hours since 1990-1-1 0:0:0" becomes 19900101.000000, which gives ref = 47892 with factor =
  // 1/24.
  ref = ct2mjd(std::string(year.substr(0, 4)) + month + day + "." + hh + mm + ss);
}

}  // namespace orvane
