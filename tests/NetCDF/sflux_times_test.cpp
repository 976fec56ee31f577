// The files of a source, their time axes and the merged axis, the set-up of a source and its
// log lines.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Core/orvane_format.h"
#include "Core/orvane_msgp.h"
#include "Hydro/netcdf_io.h"
#include "NetCDF/nc_fixture.h"

namespace {

using namespace netcdf_io;
using orvane_test::abort_text;
using orvane_test::regular_sflux;
using orvane_test::SfluxFile;

// Sets just the prefix and the missing-file rule; the grid, the time axis and the counts are left
// for get_times_etc or get_dataset_info to fill.
sflux_dataset source(const std::string& prefix, bool fail_if_missing = true) {
  sflux_dataset d;
  d.prefix = prefix;
  d.fail_if_missing = fail_if_missing;
  return d;
}

// A grid of 2 x 2 points is the smallest that the set-up of a source accepts. Times are days after
// the base date; a base date with fewer fields is passed on purpose by the refusal cases.
SfluxFile unit_cell(std::vector<double> times, std::vector<int> base = {2000, 1, 1, 0}) {
  SfluxFile f = regular_sflux({0, 1}, {0, 1}, std::move(times));
  f.base_date = std::move(base);
  return f;
}

TEST(SfluxTimes, LaterFilesReplaceAppendOrDrop) {
  orvane_test::SfluxDir dir;
  dir.put("air", 1, unit_cell({0, 0.0008, 0.5}));
  // Base one day earlier: 1.3 falls between merged times (dropped), 1.0004 lies within
  // 0.001 days of the first two (the last one takes it), 1.5009 replaces 0.5, 1.5011 is
  // later than the last merged time by more than 0.001 days.
  dir.put("air", 2, unit_cell({1.3, 1.0004, 1.5009, 1.5011}, {1999, 12, 31}));
  sflux_dataset d = source("air");
  ASSERT_EQ(abort_text([&] { get_times_etc(d); }), "");
  EXPECT_EQ(d.num_files, 2);
  EXPECT_EQ(d.nx, 2);
  EXPECT_EQ(d.ny, 2);
  // Each file keeps its own base day, so equal offsets in the two files mean times one day apart.
  EXPECT_EQ(d.base_jd(1), 2451545);
  EXPECT_EQ(d.base_jd(2), 2451544);
  ASSERT_EQ(d.num_times, 4);
  // A replaced entry keeps its old time and changes only its file and record: entry 2 stays at
  // 0.0008 and entry 3 at 0.5. That is why 1.5011, which is 0.0011 days after 2451545.5, is
  // appended, although it is close to the 1.5009 that has just taken that entry. The casts repeat
  // the single precision in which the times are stored.
  const double want_t[] = {2451545.0, 2451545.0 + double(0.0008f), 2451545.5,
                           2451544.0 + double(1.5011f)};
  // Records are numbered by their place in the file, dropped ones included: 1.3 is record 1 of
  // file 2 and appears nowhere, so the entries taken from that file start at record 2.
  const int want_file[] = {1, 2, 2, 2}, want_rec[] = {1, 2, 3, 4};
  for (int m = 1; m <= 4; ++m) {
    EXPECT_EQ(d.times(m), want_t[m - 1]) << m;
    EXPECT_EQ(d.file_num(m), want_file[m - 1]) << m;
    EXPECT_EQ(d.time_num(m), want_rec[m - 1]) << m;
  }
}

TEST(SfluxTimes, FilesBehindAGapAreNotUsed) {
  orvane_test::SfluxDir dir;
  // File 3 is absent, so the count ends at 2 and file 4 is not looked at. The last merged time is
  // then base day 2451545 plus the 2 days of file 2.
  for (int k : {1, 2, 4}) dir.put("gap", k, unit_cell({double(k)}));
  sflux_dataset d = source("gap");
  get_times_etc(d);
  EXPECT_EQ(d.num_files, 2);
  ASSERT_EQ(d.num_times, 2);
  EXPECT_EQ(d.times(2), 2451547.0);
}

TEST(SfluxTimes, FileRefusals) {
  orvane_test::SfluxDir dir;
  struct Case {
    std::string prefix;
    SfluxFile second;
    std::string want;
  };
  SfluxFile wide = regular_sflux({0, 1, 2}, {0, 1});
  SfluxFile no_time = unit_cell({0});
  // All records are at time 0, so it is the number of records in a file that is refused, not the
  // length of a merged axis.
  SfluxFile many = unit_cell(std::vector<double>(1001, 0.0));
  const std::vector<Case> cases = {
      {"two_fields", unit_cell({1}, {2000, 1}), "insufficient fields in base_date!"},
      {"no_base", unit_cell({1}, {}), "insufficient fields in base_date!"},
      {"records", many, "sflux:num_file_times .gt. max_file_times!"},
      {"shape", wide, "nx and/or ny mismatch!"},
  };
  for (const Case& c : cases) {
    // File 1 is good in every case, so the stop must come from checking the second file as well.
    // The shape case needs both: 3 x 2 points are refused because the first file has 2 x 2.
    dir.put(c.prefix, 1, unit_cell({0}));
    dir.put(c.prefix, 2, c.second);
    sflux_dataset d = source(c.prefix);
    EXPECT_EQ(abort_text([&] { get_times_etc(d); }), c.want) << c.prefix;
  }
  // A missing variable ends in the library's text.
  orvane_test::NcFile f = unit_cell({0}).nc();
  // The time variable is the last one of the fixture file, so this removes the time axis and
  // leaves the rest readable.
  f.vars.pop_back();
  orvane_test::write_nc_shared("sflux/notime.001.nc", f);
  sflux_dataset d = source("notime");
  EXPECT_EQ(abort_text([&] { get_times_etc(d); }), "NetCDF: Variable not found");
  // A time axis over two dimensions would overrun the one-dimensional buffers.
  orvane_test::NcFile t2 = unit_cell({0}).nc();
  t2.vars.back().dims = {"time", "nx_grid"};
  // With one time and two points along nx_grid the variable now needs two values.
  t2.vars.back().data = {0.0, 0.0};
  orvane_test::write_nc_shared("sflux/time2d.001.nc", t2);
  sflux_dataset d2 = source("time2d");
  EXPECT_EQ(abort_text([&] { get_times_etc(d2); }),
            " get_file_times: time of sflux/time2d.001.nc has           2 dimensions, not 1");
}

TEST(SfluxTimes, ThousandthFileStopsTheCount) {
  orvane_test::SfluxDir dir;
  // Existence is all the count looks at.
  if (orvane_msgp::myrank == 0)
    for (int k = 1; k <= 999; ++k) orvane_test::write_file(get_file_name("many", k), "");
  // The first process alone creates the files; the others must wait, or they would count a
  // directory that is still filling.
  orvane_msgp::parallel_barrier();
  sflux_dataset d = source("many");
  // All 999 files are found, and asking for the name of number 1000 stops. The files are empty and
  // could not be opened as netCDF, so the stop must come before any of them is read.
  EXPECT_EQ(abort_text([&] { get_times_etc(d); }), "get_char_num: num too large!");
}

TEST(SfluxTimes, SetUpLogsTheSource) {
  orvane_test::SfluxDir dir;
  // Without model nodes there is nothing to place in the source grid, which leaves the time axis
  // and the log.
  orvane_test::HandNodes nodes({}, {});
  dir.put("sflux_air_1", 1, unit_cell({0, 0.25}));
  dir.put("sflux_air_1", 2, unit_cell({0.25, 0.5}));
  sflux_dataset d = source("sflux_air_1");
  get_dataset_info(d);
  EXPECT_TRUE(d.exist);
  // Two files of two records give three times, because 0.25 is in both and is merged into one
  // entry.
  EXPECT_EQ(d.num_times, 3);
  if (orvane_msgp::myrank == 0) {
    // The prefix is printed in a field of 50 characters: 11 of its own and 39 blanks. The
    // existence line does not pad it.
    const std::vector<std::string> want = {
        "",
        " netCDF dataset and existence: sflux_air_1 T",
        "",
        " getting additional info for: sflux_air_1" + std::string(39, ' '),
        " num_files =  " + std::string(10, ' ') + "2",
        " num_times =  " + std::string(10, ' ') + "3",
        " first time =  2451545",
        " last  time =  2451545.5"};
    EXPECT_EQ(orvane_test::read_lines("mirror.out"), want);
  }
}

TEST(SfluxTimes, MissingSourceOneStopsSourceTwoDoesNot) {
  orvane_test::SfluxDir dir;
  orvane_test::HandNodes nodes({}, {});
  sflux_dataset two = source("sflux_air_2", false);
  get_dataset_info(two);
  EXPECT_FALSE(two.exist);
  EXPECT_EQ(two.num_times, 0);
  sflux_dataset one = source("sflux_air_1", true);
  // The existence line and the blank after it are written before the stop, so the log holds the
  // same three lines for both sources and no further information for either.
  EXPECT_EQ(abort_text([&] { get_dataset_info(one); }), " missing dataset: sflux_air_1");
  if (orvane_msgp::myrank == 0) {
    const std::vector<std::string> want = {"", " netCDF dataset and existence: sflux_air_2 F", "",
                                           "", " netCDF dataset and existence: sflux_air_1 F", ""};
    EXPECT_EQ(orvane_test::read_lines("mirror.out"), want);
  }
}

// The 3 x 1 grid has a single row and so no cell in which a node could be placed. The message
// gives nx first, then ny.
TEST(SfluxTimes, SourceGridNeedsTwoPointsEachWay) {
  orvane_test::SfluxDir dir;
  orvane_test::HandNodes nodes({0.5}, {0.5});
  dir.put("thin", 1, regular_sflux({0, 1, 2}, {0}));
  sflux_dataset d = source("thin");
  EXPECT_EQ(abort_text([&] { get_dataset_info(d); }),
            " get_dataset_info: source grid needs at least 2 x 2 points: thin           3"
            "           1");
}

TEST(SfluxTimes, ClassicAndNetcdf4FilesGiveTheSameSource) {
  orvane_test::SfluxDir dir;
  // All three nodes lie within the source grid, lon 0 to 2 and lat 0 to 1, so each has an element
  // and weights to compare.
  orvane_test::HandNodes nodes({0.5, 1.5, 1.9}, {0.25, 0.5, 0.9});
  sflux_dataset got[2];
  for (int h5 = 0; h5 < 2; ++h5) {
    const std::string prefix = h5 ? "nc4" : "classic";
    for (int k = 1; k <= 2; ++k) {
      // File 1 holds times 0.125 and 0.25, file 2 holds 0.25 and 0.5. The shared time is merged,
      // which gives three times and makes the comparison cover a replaced entry too.
      SfluxFile f = regular_sflux({0, 1, 2}, {0, 0.5, 1}, {0.125 * k, 0.25 * k});
      f.netcdf4 = h5 != 0;
      dir.put(prefix, k, f);
    }
    got[h5] = source(prefix);
    ASSERT_EQ(abort_text([&] { get_dataset_info(got[h5]); }), "");
  }
  // The comparisons below are exact: the file format must not change a single bit of times,
  // coordinates or weights.
  const sflux_dataset &a = got[0], &b = got[1];
  EXPECT_EQ(a.num_files, 2);
  EXPECT_EQ(a.num_times, 3);
  EXPECT_EQ(b.num_files, a.num_files);
  EXPECT_EQ(b.num_times, a.num_times);
  EXPECT_EQ(b.nx, a.nx);
  EXPECT_EQ(b.ny, a.ny);
  for (int m = 1; m <= a.num_times; ++m) {
    EXPECT_EQ(b.times(m), a.times(m));
    EXPECT_EQ(b.file_num(m), a.file_num(m));
    EXPECT_EQ(b.time_num(m), a.time_num(m));
  }
  for (int j = 1; j <= a.ny; ++j)
    for (int i = 1; i <= a.nx; ++i) {
      EXPECT_EQ(b.lon(i, j), a.lon(i, j));
      EXPECT_EQ(b.lat(i, j), a.lat(i, j));
    }
  for (int m = 1; m <= 3; ++m) {
    // Weights mean something only for the element they belong to, so the element number is
    // compared along with the three weights.
    EXPECT_EQ(b.in_elem_for_out_node(m), a.in_elem_for_out_node(m));
    for (int k = 1; k <= 3; ++k) EXPECT_EQ(b.weight(m, k), a.weight(m, k));
  }
}

}  // namespace
