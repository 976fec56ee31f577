// The control file sflux/sflux_inputs.txt, the Julian day numbers and the file names.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Hydro/netcdf_io.h"
#include "NetCDF/nc_fixture.h"

namespace {

using namespace netcdf_io;
using orvane_test::abort_text;

// The five start keys must be given in the file, so every read meant to succeed needs them. This
// date has Julian day number 2451545, the base of the expected values below.
const std::string kStart =
    "&sflux_inputs\n"
    "  start_year = 2000, start_month = 1, start_day = 1,\n"
    "  start_hour = 0.0, utc_start = 0.0,\n"
    "/\n";

// Writes the control file, then resets and reads, and returns the stop text, empty after a good
// read. The reset must come before the read: without it a second call in the same test would keep
// the values of the first read instead of taking the new text.
std::string read_inputs(const orvane_test::SfluxDir& dir, const std::string& text) {
  dir.inputs(text);
  sflux_inputs_defaults();
  return abort_text([] { get_sflux_inputs(); });
}

TEST(SfluxInputs, StartKeysAloneGiveEveryDefault) {
  orvane_test::SfluxDir dir;
  ASSERT_EQ(read_inputs(dir, kStart), "");
  const std::vector<std::pair<std::string, std::string>> texts = {
      {air_1_file, "sflux_air_1"}, {air_2_file, "sflux_air_2"}, {rad_1_file, "sflux_rad_1"},
      {rad_2_file, "sflux_rad_2"}, {prc_1_file, "sflux_prc_1"}, {prc_2_file, "sflux_prc_2"},
      {uwind_name, "uwind"},       {vwind_name, "vwind"},       {prmsl_name, "prmsl"},
      {stmp_name, "stmp"},         {spfh_name, "spfh"},         {dlwrf_name, "dlwrf"},
      {dswrf_name, "dswrf"},       {prate_name, "prate"}};
  // The pairs hold copies taken after the read, so a mismatch prints both the value found and the
  // default wanted.
  for (const auto& [got, want] : texts) EXPECT_EQ(got, want);
  const std::vector<std::pair<double, double>> reals = {
      {air_1_relative_weight, 1.0},    {rad_1_relative_weight, 1.0},
      {prc_1_relative_weight, 1.0},    {air_2_relative_weight, 99.0},
      {rad_2_relative_weight, 99.0},   {prc_2_relative_weight, 99.0},
      {air_1_max_window_hours, 120.0}, {air_2_max_window_hours, 120.0},
      {rad_1_max_window_hours, 24.0},  {rad_2_max_window_hours, 24.0},
      {prc_1_max_window_hours, 24.0},  {prc_2_max_window_hours, 24.0}};
  for (const auto& [got, want] : reals) EXPECT_EQ(got, want);
  EXPECT_TRUE(air_1_fail_if_missing && rad_1_fail_if_missing && prc_1_fail_if_missing);
  // Negating the "or" demands that all three flags of the second sources are false; negating an
  // "and" would pass with just one false.
  EXPECT_FALSE(air_2_fail_if_missing || rad_2_fail_if_missing || prc_2_fail_if_missing);
  EXPECT_EQ(start_jdate, 2451545);
  EXPECT_EQ(start_frac_jdate, 2451545.0);
}

TEST(SfluxInputs, StartFractionAddsTheHours) {
  orvane_test::SfluxDir dir;
  ASSERT_EQ(read_inputs(dir,
                        "&sflux_inputs start_year=2000 start_month=1 start_day=1 "
                        "start_hour=0 utc_start=5 /\n"),
            "");
  // The day fraction is (start_hour + utc_start) / 24, here (0 + 5) / 24.
  EXPECT_DOUBLE_EQ(start_frac_jdate, 2451545.0 + 5.0 / 24.0);
  ASSERT_EQ(read_inputs(dir,
                        "&sflux_inputs start_year=2000 start_month=1 start_day=1 "
                        "start_hour=6 utc_start=-6 /\n"),
            "");
  // Hour 6 and offset -6 cancel, (6 - 6) / 24 = 0, so the start falls back on the whole day number
  // exactly.
  EXPECT_EQ(start_frac_jdate, 2451545.0);
}

TEST(SfluxInputs, StartKeysMustBeGivenFirstFailureFirst) {
  orvane_test::SfluxDir dir;
  const std::string msg = "sflux_inputs_file: you must supply a value for ";
  struct Case {
    std::string body, want;
  };
  // A start key counts as given from -9000 upwards: -9000 passes, while -9001 and -9000.5 are
  // treated like an absent key. The keys are checked in the order year, month, day, hour, offset
  // and the first failure stops, so the last case, which lacks year, month and offset, names
  // start_year alone.
  const std::vector<Case> cases = {
      {"start_year=-9000 start_month=1 start_day=1 start_hour=0 utc_start=0", ""},
      {"start_year=-9001 start_month=1 start_day=1 start_hour=0 utc_start=0", msg + "start_year"},
      {"start_year=2000 start_day=1 start_hour=0 utc_start=0", msg + "start_month"},
      {"start_year=2000 start_month=1 start_hour=0 utc_start=0", msg + "start_day"},
      {"start_year=2000 start_month=1 start_day=1 utc_start=0", msg + "start_hour"},
      {"start_year=2000 start_month=1 start_day=1 start_hour=-9000.5", msg + "start_hour"},
      {"start_year=2000 start_month=1 start_day=1 start_hour=0", msg + "utc_start"},
      {"", msg + "start_year"},
      {"start_day=1 start_hour=0", msg + "start_year"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(read_inputs(dir, "&sflux_inputs " + c.body + " /\n"), c.want) << c.body;
}

TEST(SfluxInputs, GroupSyntaxForms) {
  orvane_test::SfluxDir dir;
  // One text gathers the forms the reader must accept: text and another group before the wanted
  // one, capital letters in names, a doubled comma, comments after "!", "d" and "E" exponents, a
  // tab, both quote characters, logical values with and without dots, and a repeated key.
  const std::string text =
      "lines before the group are not read: start_year = 1\n"
      "&other_group start_year = 3 /\n"
      "  &SFLUX_INPUTS  ! the group\n"
      "START_YEAR=1999,,start_month = 12 , start_day=31   ! comment, start_day = 5\n"
      "start_hour = 1.5d0\n"
      "utc_start =\t-1.5E0, air_1_file = 'gfs', air_2_file = \"it's\"\n"
      "rad_1_file='a''b', prc_2_file = 'x!/y ', uwind_name = 'u1'\n"
      "air_1_fail_if_missing = F, rad_1_fail_if_missing = .false.\n"
      "air_2_fail_if_missing = .T., rad_2_fail_if_missing = .TRUE., prc_2_fail_if_missing = t\n"
      "air_1_relative_weight = 2, air_1_relative_weight = 3.25  ! the last one counts\n"
      "/\n"
      "start_year = 5\n";
  ASSERT_EQ(read_inputs(dir, text), "");
  // The other three values of start_year, 1 before the group, 3 in another group and 5 after the
  // closing slash, must all be passed over.
  EXPECT_EQ(start_year, 1999);
  EXPECT_EQ(start_month, 12);
  EXPECT_EQ(start_day, 31);
  EXPECT_EQ(start_hour, 1.5);
  EXPECT_EQ(utc_start, -1.5);
  EXPECT_EQ(air_1_file, "gfs");
  EXPECT_EQ(air_2_file, "it's");
  // A doubled quote inside quoted text stands for one quote character.
  EXPECT_EQ(rad_1_file, "a'b");
  // Inside quotes "!" starts no comment and "/" does not close the group; the trailing blank is
  // dropped.
  EXPECT_EQ(prc_2_file, "x!/y");
  EXPECT_EQ(uwind_name, "u1");
  EXPECT_FALSE(air_1_fail_if_missing);
  EXPECT_FALSE(rad_1_fail_if_missing);
  EXPECT_TRUE(prc_1_fail_if_missing);
  EXPECT_TRUE(air_2_fail_if_missing && rad_2_fail_if_missing && prc_2_fail_if_missing);
  EXPECT_EQ(air_1_relative_weight, 3.25);
  // 1999-12-31 is the day before 2451545, and hour 1.5 with offset -1.5 adds nothing to it.
  EXPECT_EQ(start_jdate, 2451544);
  EXPECT_DOUBLE_EQ(start_frac_jdate, 2451544.0);
}

TEST(SfluxInputs, MalformedGroupsAreRefusedNamingLineAndKey) {
  orvane_test::SfluxDir dir;
  // The message counts lines of the file from 1, so the number is that of the line holding the
  // fault, not its place within the group.
  const std::string f = " get_sflux_inputs: sflux/sflux_inputs.txt line ";
  const std::string good = "start_year=2000 start_month=1 start_day=1 start_hour=0 utc_start=0\n";
  struct Case {
    std::string text, want;
  };
  // Most of these groups also lack start keys, yet the wanted text is that of the syntax fault:
  // parsing stops before the check for missing keys is reached. A value must stand on the line of
  // its key, so "start_year =" followed by 2000 on the next line is refused as having no value.
  const std::vector<Case> cases = {
      {"&sflux_inputs\n" + good + "bogus_key = 1 /\n", f + "3: unknown key (key bogus_key)"},
      {"&sflux_inputs start_year = 1.5 /\n", f + "1: bad value '1.5' (key start_year)"},
      {"&sflux_inputs\n" + good, f + "2: the group has no closing /"},
      {"&sflux_inputs air_1_relative_weight = 2*1.0 /\n",
       f + "1: repeat counts are not accepted (key air_1_relative_weight)"},
      {"&sflux_inputs air_1_file = gfs /\n",
       f + "1: a text must be quoted: 'gfs' (key air_1_file)"},
      {"&sflux_inputs air_1_file = '" + std::string(51, 'a') + "' /\n",
       f + "1: text longer than 50 characters (key air_1_file)"},
      {"&sflux_inputs air_1_file = 'gfs /\n", f + "1: unterminated quoted text (key air_1_file)"},
      {"&sflux_inputs air_1_fail_if_missing = yes /\n",
       f + "1: bad value 'yes' (key air_1_fail_if_missing)"},
      {"&sflux_inputs start_hour = 'x' /\n", f + "1: bad value 'x' (key start_hour)"},
      {"&sflux_inputs start_year 2000 /\n", f + "1: expected = after the key (key start_year)"},
      {"&sflux_inputs start_year =\n2000 /\n", f + "1: no value (key start_year)"},
      {"&sflux_inputs start_year = 2000 2001 /\n", f + "1: expected a key at '2001 /'"},
      {"start_year = 2000\n", " get_sflux_inputs: sflux/sflux_inputs.txt: no &sflux_inputs group"},
  };
  for (const Case& c : cases) EXPECT_EQ(read_inputs(dir, c.text), c.want) << c.text;
  // A text of exactly 50 characters is taken.
  EXPECT_EQ(read_inputs(
                dir, "&sflux_inputs air_1_file = '" + std::string(50, 'a') + "' " + good + " /\n"),
            "");
  // Together with the refused text of 51 characters this pins the limit from both sides, and shows
  // that the full length is stored.
  EXPECT_EQ(air_1_file, std::string(50, 'a'));
}

TEST(SfluxInputs, MissingFileAndFirstCallOnly) {
  orvane_test::SfluxDir dir;
  // The reset makes the next call a first call again, whatever earlier tests have read. No control
  // file has been written into this directory yet.
  sflux_inputs_defaults();
  EXPECT_EQ(abort_text([] { get_sflux_inputs(); }), "you must have sflux_inputs_file!");
  ASSERT_EQ(read_inputs(dir, kStart), "");
  // Later calls keep the values of the first read.
  dir.inputs("&sflux_inputs start_year=1970 start_month=1 start_day=1 start_hour=0 utc_start=0 /");
  // The getter is called directly because read_inputs would reset first and so really read the
  // 1970 file.
  get_sflux_inputs();
  EXPECT_EQ(start_year, 2000);
  EXPECT_EQ(start_jdate, 2451545);
}

// The numbers are whole days, which the start time takes as hour 0 of the date, while the
// astronomical count turns at noon. The two dates of 2024 must be neighbours, 2460370 and 2460371,
// which holds only if the leap day is counted.
TEST(SfluxInputs, JulianDayNumbers) {
  struct Case {
    int y, m, d, want;
  };
  // Published day numbers of the dates.
  const std::vector<Case> cases = {{2000, 1, 1, 2451545},   {1970, 1, 1, 2440588},
                                   {1858, 11, 17, 2400001}, {2024, 2, 29, 2460370},
                                   {2024, 3, 1, 2460371},   {1999, 12, 31, 2451544}};
  for (const Case& c : cases) EXPECT_EQ(jd(c.y, c.m, c.d), c.want) << c.y << "-" << c.m;
}

// A number is padded to three digits, so 999 is the largest a name can carry and 1000 stops,
// whether asked for directly or through get_file_name. Trailing blanks of the prefix are removed
// before the number is joined on.
TEST(SfluxInputs, FileNames) {
  EXPECT_EQ(char_num(1), "001");
  EXPECT_EQ(char_num(10), "010");
  EXPECT_EQ(char_num(999), "999");
  EXPECT_EQ(get_file_name("sflux_air_1", 1), "sflux/sflux_air_1.001.nc");
  EXPECT_EQ(get_file_name("sflux_air_1   ", 10), "sflux/sflux_air_1.010.nc");
  EXPECT_EQ(get_file_name("gfs", 999), "sflux/gfs.999.nc");
  // Not cut at 50 characters: a long prefix must not name another file.
  const std::string p(45, 'p');
  // The whole name has 6 + 45 + 7 = 58 characters.
  EXPECT_EQ(get_file_name(p, 2), "sflux/" + p + ".002.nc");
  EXPECT_EQ(abort_text([] { (void)char_num(1000); }), "get_char_num: num too large!");
  EXPECT_EQ(abort_text([] { (void)get_file_name("x", 1000); }), "get_char_num: num too large!");
}

}  // namespace
