// File lists, time axes, scale and offset and the bracketing of a time, with their reports.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Core/orvane_alloc.h"
#include "Core/orvane_format.h"
#include "Core/orvane_msgp.h"
#include "Hydro/cf_variables.h"
#include "NetCDF/cf_fixture.h"

namespace {

using namespace cf_variables;
using orvane_test::abort_text;
using orvane_test::CfDir;
using orvane_test::CfGridFile;

// On this 2 by 2 grid the value encodes its own position: record 1 at (1, 1) is 1003 and at (2, 2)
// is 1005.
CfGridFile pressure_file(std::vector<double> times, std::string units) {
  CfGridFile f;
  f.lons = {0, 1}, f.lats = {0, 1};
  f.times = std::move(times);
  f.units = std::move(units);
  f.fields = {{"Pair", [](int r, int i, int j) { return 1000.0 + r + i + j; }}};
  return f;
}

std::vector<double> hours(int n) {
  std::vector<double> h;
  for (int k = 0; k < n; ++k) h.push_back(k);
  return h;
}

// The day is zero-padded to two digits, so day 4 gives "hours since 2000-01-04 00:00:00".
std::string day_units(int day) {
  return "hours since 2000-01-" + orvane::fmt_i(day, 2, 2) + " 00:00:00";
}

std::vector<std::string> names(const orvane::Array1<std::string>& l) {
  return std::vector<std::string>(l.begin(), l.end());
}

// Pins how a set name becomes a list: an existing file of that name wins, otherwise numbered files
// are taken from 0001 up to the first gap, so Gap.nc0003.nc is left out. Trailing blanks in the
// name do not count.
TEST(CfLists, FileList) {
  CfDir dir;
  const CfGridFile f = pressure_file({0}, day_units(1));
  dir.put("Wind.nc", f.nc());
  dir.put("Wind.nc0001.nc", f.nc());
  for (const char* n : {"Gap.nc0001.nc", "Gap.nc0003.nc", "Run.nc0001.nc", "Run.nc0002.nc"})
    dir.put(n, f.nc());
  struct Case {
    std::string set;
    std::vector<std::string> want;
  };
  const std::vector<Case> cases = {
      {"Wind.nc", {"Wind.nc"}},  // the file itself, even with a series beside it
      {"Gap.nc", {"Gap.nc0001.nc"}},
      {"Run.nc  ", {"Run.nc0001.nc", "Run.nc0002.nc"}},
  };
  for (const Case& c : cases) {
    orvane::Array1<std::string> list;
    int n = 0;
    const std::string out = orvane_test::capture_stdout([&] { read_file_array(list, n, c.set); });
    EXPECT_EQ(n, int(c.want.size())) << c.set;
    EXPECT_EQ(names(list), c.want) << c.set;
    // Two names are expected for the Run.nc set alone, so the printed listing is compared for that
    // case.
    if (c.want.size() == 2) {
      EXPECT_EQ(out,
                " ifile=           1  eFILE=Run.nc0001.nc\n"
                " ifile=           2  eFILE=Run.nc0002.nc\n");
    }
  }
  orvane::Array1<std::string> list;
  int n = 0;
  std::string stop;
  // The capture encloses abort_text, so the stop is already caught when the output is returned and
  // both the message and the printed lines can be checked.
  const std::string out = orvane_test::capture_stdout(
      [&] { stop = abort_text([&] { read_file_array(list, n, "Bulk.nc"); }); });
  // The stop adds its own text after the report. Cutting six characters ahead of ABORT leaves the
  // report lines alone for the comparison.
  EXPECT_EQ(stop, "Error");
  EXPECT_EQ(out.substr(0, out.find("ABORT") - 6),
            " We have zero file error\n ePrefix_File=Bulk.nc\n");
}

// The axes of all files must join into one, with each entry remembering its file and its record
// there. The short fourth file shows that the record count is taken per file: the total is 4 * 24
// + 12 = 108, not 120.
TEST(CfLists, SeriesAxisReadsEveryFile) {
  CfDir dir;
  // Five daily files of hourly records; the fourth holds half a day only.
  for (int k = 1; k <= 5; ++k)
    dir.put("Bulk.nc" + orvane::fmt_i(k, 4, 4) + ".nc",
            pressure_file(hours(k == 4 ? 12 : 24), day_units(k)).nc());
  cf_forcing_record rec;
  orvane_test::capture_stdout([&] { read_file_array(rec.list_file, rec.nbfile, "Bulk.nc"); });
  ASSERT_EQ(rec.nbfile, 5);
  read_list_series_time(rec, "Pair");
  ASSERT_EQ(rec.nbtime, 4 * 24 + 12);
  // i runs on across the files while l restarts in each. File 5 begins at i = 3 * 24 + 12 + 1 =
  // 85, with record 1 and time 51544 + 4 = 51548, where 51544 is the Modified Julian Day of
  // 2000-01-01.
  int i = 0;
  for (int k = 1; k <= 5; ++k)
    for (int l = 1; l <= (k == 4 ? 12 : 24); ++l) {
      ++i;
      EXPECT_EQ(rec.list_ifile(i), k) << i;
      EXPECT_EQ(rec.list_itime(i), l) << i;
      EXPECT_DOUBLE_EQ(rec.list_time(i), 51544 + (k - 1) + (l - 1) / 24.0) << i;
    }
  std::vector<std::string> want;
  for (int k = 1; k <= 5; ++k) {
    want.push_back(" eFileName=Bulk.nc" + orvane::fmt_i(k, 4, 4) + ".nc");
    want.push_back(" eStringCF=Pair");
  }
  // Each rank has a log of its own, so the two lines per file are checked on every process and not
  // on rank 0 alone.
  const std::string log = orvane_msgp::myrank == 0
                              ? "mirror.out"
                              : "mirror_" + orvane::rank4(orvane_msgp::myrank) + ".out";
  EXPECT_EQ(orvane_test::read_lines(log), want);
}

// With the time variable called "t", the reader can find it only through the dimensions of Pair.
// Seconds must become days: 40587 is the Modified Julian Day of 1970-01-01, and the third record
// lies 60 / 86400 of a day later. The trailing UTC in the units must not disturb the parsing.
TEST(CfLists, TimeCoordinateNamedByTheFieldsFirstDimension) {
  CfDir dir;
  CfGridFile f = pressure_file({0, 30, 60}, "seconds since 1970-01-01 00:00:00 UTC");
  f.time_dim = "t";
  dir.put("Bulk.nc", f.nc());
  orvane::Array1<double> t;
  read_list_time(t, "Bulk.nc", "Pair");
  ASSERT_EQ(t.size(), 3);
  EXPECT_EQ(t(1), 40587);
  EXPECT_DOUBLE_EQ(t(3), 40587 + 60 / 86400.0);
}

// The weights are linear in time: 0.25 between 0 and 1 gives 0.75 and 0.25. The axis holds 1
// twice, so time 1 fits several pairs and the first is expected, with all weight on its later
// record. Time 1.5 has to pass over the pair of equal times and lands on records 3 and 4.
TEST(CfLists, Bracketing) {
  CfDir dir;
  cf_forcing_record rec;
  const std::vector<double> axis = {0, 1, 1, 2};
  orvane::AllocGroup("test: axis")(rec.list_time, 4);
  rec.nbtime = 4;
  for (int i = 1; i <= 4; ++i) rec.list_time(i) = axis[std::size_t(i - 1)];
  struct Case {
    double t;
    int i1, i2;
    double w1, w2;
  };
  const Case cases[] = {
      {0, 1, 2, 1, 0},       {0.25, 1, 2, 0.75, 0.25},
      {1, 1, 2, 0, 1},  // the first pair holding the time
      {1.5, 3, 4, 0.5, 0.5}, {2, 3, 4, 0, 1},
  };
  for (const Case& c : cases) {
    // Starting values that no valid answer contains, so an output left unset fails the comparison.
    int i1 = 0, i2 = 0;
    double w1 = -1, w2 = -1;
    get_frc_rec(rec, c.t, i1, i2, w1, w2);
    EXPECT_EQ(i1, c.i1) << c.t;
    EXPECT_EQ(i2, c.i2) << c.t;
    EXPECT_EQ(w1, c.w1) << c.t;
    EXPECT_EQ(w2, c.w2) << c.t;
  }
  // Equal times in the bracketing pair: the earlier record alone, not 0/0.
  rec.list_time(1) = 1;
  int i1 = 0, i2 = 0;
  double w1 = -1, w2 = -1;
  get_frc_rec(rec, 1, i1, i2, w1, w2);
  EXPECT_EQ(i1, 1);
  EXPECT_EQ(w1, 1);
  EXPECT_EQ(w2, 0);

  // A time past the last record, 2.5 against 2, must stop the run and not extrapolate. The report
  // shows List_Time(1) as 1 because the axis was changed just above.
  std::string stop;
  const std::string out = orvane_test::capture_stdout(
      [&] { stop = abort_text([&] { get_frc_rec(rec, 2.5, i1, i2, w1, w2); }); });
  EXPECT_EQ(stop, "Error in the GET_FRC_REC");
  EXPECT_EQ(out.substr(0, out.find("ABORT") - 6),
            " eTimeDay= 2.5\n nbTime=           4\n List_Time(   1  )= 1\n"
            " List_Time(nbTime)= 2\n");
}

// A packed variable returns its two attributes, and one without them must get the neutral pair 1
// and 0.
TEST(CfLists, ScaleAndOffset) {
  CfDir dir;
  CfGridFile packed = pressure_file({0}, day_units(1));
  packed.field_type = NC_SHORT;
  orvane_test::NcFile f = packed.nc();
  // CfGridFile::nc() adds the fields after the coordinates and time, so the last variable is Pair.
  f.vars.back().double_att("scale_factor", {0.01}).double_att("add_offset", {1000});
  dir.put("Packed.nc", f);
  dir.put("Plain.nc", pressure_file({0}, day_units(1)).nc());
  struct Case {
    const char* file;
    double scale, offset;
  };
  for (const Case& c : {Case{"Packed.nc", 0.01, 1000}, Case{"Plain.nc", 1, 0}}) {
    // The -7 values show whether the reader really assigns 1 and 0 when the attributes are absent,
    // or just leaves its arguments alone.
    double scale = -7, offset = -7;
    read_offset_scale_factor(c.file, scale, offset, "Pair");
    EXPECT_EQ(scale, c.scale) << c.file;
    EXPECT_EQ(offset, c.offset) << c.file;
  }
}

// Three failures are provoked: a variable the file lacks, a file that does not exist, and a
// variable with no dimensions to look a time or grid up by. All end in the same stop text, so the
// printed line is what tells them apart.
TEST(CfLists, NetcdfFailuresReportOnEveryProcess) {
  CfDir dir;
  orvane_test::NcFile f = pressure_file({0}, day_units(1)).nc();
  f.var("Scalar", NC_DOUBLE, {}, {1.0});
  dir.put("Bulk.nc", f);
  struct Case {
    std::function<void()> call;
    std::string line;
  };
  // The case lambdas hold references to these three, so they must outlive the loop that makes the
  // calls.
  orvane::Array1<double> t;
  double s = 0, o = 0;
  const std::vector<Case> cases = {
      {[&] { read_list_time(t, "Bulk.nc", "WIND10"); },
       " READ_LIST_TIME -           2 -NetCDF: Variable not found"},
      {[&] { read_list_time(t, "None.nc", "Pair"); },
       " READ_LIST_TIME -           1 -No such file or directory"},
      {[&] { read_offset_scale_factor("Bulk.nc", s, o, "Scalar"); },
       " READ_OFFSET_SCALE_FACTOR -           4 -NetCDF: Invalid dimension ID or name"},
  };
  const std::string log = orvane_msgp::myrank == 0
                              ? "mirror.out"
                              : "mirror_" + orvane::rank4(orvane_msgp::myrank) + ".out";
  for (const Case& c : cases) {
    std::string stop;
    const std::string out = orvane_test::capture_stdout([&] { stop = abort_text(c.call); });
    EXPECT_EQ(stop, "Netcdf type of error") << c.line;
    EXPECT_EQ(out.substr(0, out.find('\n')), c.line);
    // The log grows from case to case, so its last line is the one that belongs to the current
    // failure.
    const std::vector<std::string> lines = orvane_test::read_lines(log);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), c.line);
  }
}

// read_file_array is not called on this record, so its file list is still empty. The series reader
// must stop with a report and not return an empty time axis.
TEST(CfLists, SetWithoutFiles) {
  CfDir dir;
  cf_forcing_record rec;
  std::string stop;
  const std::string out = orvane_test::capture_stdout(
      [&] { stop = abort_text([&] { read_list_series_time(rec, "Pair"); }); });
  EXPECT_EQ(stop, "Error here");
  EXPECT_EQ(out.substr(0, out.find("ABORT") - 6),
            " We have zero file.\n Error in READ_LIST_SERIES_TIME\n");
}

}  // namespace
