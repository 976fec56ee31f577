// Calendar arithmetic of the CF forcing readers: civil dates, Julian dates, modified Julian
// days (days since 1858-11-17 00:00), the date text YYYYMMDD.hhmmss and the CF time units
// ("hours since 1990-1-1 0:0:0"). Built into orvane_nc only.
#pragma once

#include <string>
#include <string_view>

namespace orvane {

// The six date fields.
struct DateSix {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  bool operator==(const DateSix&) const = default;
};

constexpr std::size_t cf_date_length = 15;    // YYYYMMDD.hhmmss
constexpr std::size_t cf_units_length = 100;  // a units text is cut here

// Days of a month; 0 for a month number outside 1..12.
int month_len(int year, int month);
// Julian date (days from noon) of a civil date and time.
double date2jd(int year, int month, int day, int hour, int minute, int second);
// Civil date and time of a Julian date, to the nearest second.
DateSix jd2date(double jd);

std::string date_convertsix2string(const DateSix& d);
// Characters 1-4, 5-6, 7-8, 10-11, 12-13, 14-15 as integers; a field that is not an integer
// stops the run.
DateSix date_convertstring2six(std::string_view text);
double date_convertsix2mjd(const DateSix& d);
double ct2mjd(std::string_view text);
std::string mjd2ct(double mjd);

// A value v of a CF time axis with these units is the modified Julian day ref + factor * v.
void cf_extract_time(std::string_view units, double& factor, double& ref);

}  // namespace orvane
