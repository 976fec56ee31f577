// sflux forcing values: one source at a time (bracketing records, time and space
// interpolation, the stops), the blend of two sources and the getters.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <span>
#include <string>
#include <vector>

#include "Core/orvane_alloc.h"
#include "Core/orvane_glbl.h"
#include "Core/orvane_msgp.h"
#include "Hydro/bulk_fluxes.h"
#include "Hydro/netcdf_io.h"
#include "Hydro/sflux_subs.h"
#include "NetCDF/nc_fixture.h"

namespace {

using namespace netcdf_io;
using orvane::Array1;
using orvane::Array2;
using orvane_test::abort_text;
using orvane_test::regular_sflux;
using orvane_test::SfluxField;
using orvane_test::SfluxFile;
using orvane_test::with_fields;

// Times in the files are days after this date, so kJd + t is the absolute time of offset t.
constexpr double kJd = 2451545.0;  // Julian day of 2000-01-01, the fixtures' base date
const std::string kInputs =
    "&sflux_inputs start_year = 2000, start_month = 1, start_day = 1,\n"
    "  start_hour = 0.0, utc_start = 0.0 /\n";

// Free layout of an integer: one blank, then 11 columns.
std::string int_item(int v) {
  // The longest int, with its sign, has 11 characters, so the count of blanks stays at 1 or more.
  // For 3 it is 11 blanks and the digit.
  const std::string d = std::to_string(v);
  std::string item(12 - d.size(), ' ');
  item += d;
  return item;
}

// Arrays are filled with a value no result can have, such as -999 or -1, so that an element the
// call left alone shows up.
Array1<double> filled(int n, double v) {
  Array1<double> a;
  orvane::alloc_or_stop("test: values", a, n);
  a.fill(v);
  return a;
}

// A per-node file in the grid layout: title, element and node counts, one line per node.
std::string node_file(int ne, int np, const std::vector<double>& values) {
  // The counts in the header are independent of the number of values. A count of 4 with three
  // values gives a file that ends too early, and other counts give one that does not fit the grid.
  std::string t = "per-node values\n" + std::to_string(ne) + " " + std::to_string(np) + "\n";
  for (std::size_t k = 0; k < values.size(); ++k)
    t += std::to_string(k + 1) + " 0.0 0.0 " + std::to_string(values[k]) + "\n";
  return t;
}

// The limits and the weight are set before get_dataset_info, which reads the files and ties the
// current model nodes to the source grid. The nodes must therefore be in place before this is
// called.
sflux_dataset set_up(const std::string& prefix, double max_window_hours = 120,
                     bool fail_if_missing = true, double weight = 1) {
  sflux_dataset d;
  d.prefix = prefix;
  d.max_window_hours = max_window_hours;
  d.fail_if_missing = fail_if_missing;
  d.relative_weight = weight;
  get_dataset_info(d);
  return d;
}

// ---------------------------------------------------------------- one source
// Source "air" on lon 10..12, lat 40..41: file 1 at 0, 1/8, 1/4 days, file 2 at 3/8, 1/2;
// record r of file k holds 1000 k + 100 r + 2 lon + lat / 2 (exact in single precision).
double air_value(int file, int rec, double lon, double lat) {
  // The value is linear in lon and lat, so interpolation in a triangle reproduces it at any node
  // inside. Records differ by 100 and files by 1000, more than the place can make up, so a wrong
  // record cannot pass. Record 2 of file 1 at (12, 41) is 1000 + 200 + 24 + 20.5 = 1244.5.
  return 1000.0 * file + 100.0 * rec + 2 * lon + 0.5 * lat;
}

class ForcingValuesRetrieval : public ::testing::Test {
 protected:
  // The two files continue one another with a step of 1/8 day throughout, so the bracket from 1/4
  // to 3/8 takes one record from each file.
  void put_air(const std::string& prefix = "air") {
    const std::vector<std::vector<double>> times = {{0, 0.125, 0.25}, {0.375, 0.5}};
    for (int k = 1; k <= 2; ++k) {
      const SfluxFile f = regular_sflux({10, 11, 12}, {40, 41}, times[std::size_t(k - 1)]);
      dir.put(prefix, k,
              with_fields(
                  f, {{"stmp", [k](int r, double x, double y) { return air_value(k, r, x, y); }}}));
    }
  }
  orvane_test::SfluxDir dir;
};

TEST_F(ForcingValuesRetrieval, RecordsInTimeAndAtTheNodes) {
  // Three nodes on source points, one inside a triangle.
  const std::vector<double> lon = {10, 12, 11, 10.5}, lat = {40, 41, 40, 40.25};
  orvane_test::HandNodes nodes(lon, lat);
  put_air();
  const sflux_dataset d = set_up("air");
  // No time is shared by the files, so all 3 + 2 records stay on the axis.
  ASSERT_EQ(d.num_times, 5);

  // Offset from the base date [d], then the two records (file, record) and the share of the
  // second.
  struct Case {
    double t;
    int f1, r1, f2, r2;
    double share;
  };
  // The share of the second record is the elapsed part of the bracket: for 0.3125 it is (0.3125 -
  // 0.25) / 0.125 = 0.5, and for 0.46875 it is (0.46875 - 0.375) / 0.125 = 0.75. At 0.125 both
  // columns name the same record, so the mix below reduces to it.
  const std::vector<Case> cases = {
      {0.0, 1, 1, 1, 2, 0.0},      // the first time of the axis
      {0.125, 1, 2, 1, 2, 0.0},    // a time of the axis: that record exactly
      {0.0625, 1, 1, 1, 2, 0.5},   // half-way in one file
      {0.3125, 1, 3, 2, 1, 0.5},   // half-way across two files
      {0.46875, 2, 1, 2, 2, 0.75}  // three quarters, second file
  };
  for (const Case& c : cases) {
    Array1<double> v = filled(4, -999);
    bool got = false;
    ASSERT_EQ(abort_text([&] { get_sflux_data(kJd + c.t, d, "stmp", v, got, 4); }), "") << c.t;
    EXPECT_TRUE(got);
    for (int m = 1; m <= 4; ++m) {
      const double a = air_value(c.f1, c.r1, lon[m - 1], lat[m - 1]);
      const double b = air_value(c.f2, c.r2, lon[m - 1], lat[m - 1]);
      const double want = (1 - c.share) * a + c.share * b;
      // At a source point and at a time of the axis nothing is really mixed, so just the last bits
      // may differ. The node inside a triangle and the mixed times get a wider tolerance for the
      // rounding of the weighted sums.
      if (c.share == 0 && m <= 3)
        EXPECT_NEAR(v(m), want, 1e-14 * std::abs(want)) << c.t << " node " << m;
      else
        EXPECT_NEAR(v(m), want, 1e-12 * std::abs(want)) << c.t << " node " << m;
    }
  }
}

TEST_F(ForcingValuesRetrieval, InterpTimeGivesTheRecordAtItsTimeExactly) {
  orvane_test::HandNodes nodes({11}, {40.5});
  put_air();
  const sflux_dataset d = set_up("air");
  Array2<double> field;
  orvane::alloc_or_stop("test: field", field, 3, 2);
  // After the field name come the two records of the bracket, each as time, file and record. The
  // time asked for equals the second one, so the result must be that record to the last bit, with
  // no trace of the first.
  interp_time(d, d.times(2), "stmp", d.times(1), 1, 1, d.times(2), 1, 2, field, 3, 2);
  // Index i stands for lon 9 + i and j for lat 39 + j, the source grid of put_air.
  for (int j = 1; j <= 2; ++j)
    for (int i = 1; i <= 3; ++i) EXPECT_EQ(field(i, j), air_value(1, 2, 9 + i, 39 + j));
  // Half-way across the files: the mean of the last record of file 1 and the first of file 2.
  interp_time(d, (d.times(3) + d.times(4)) / 2, "stmp", d.times(3), 1, 3, d.times(4), 2, 1, field,
              3, 2);
  // Both values are exact in single precision, so their mean may be compared to within a few units
  // in the last place.
  for (int j = 1; j <= 2; ++j)
    for (int i = 1; i <= 3; ++i)
      EXPECT_DOUBLE_EQ(field(i, j),
                       (air_value(1, 3, 9 + i, 39 + j) + air_value(2, 1, 9 + i, 39 + j)) / 2);
}

TEST_F(ForcingValuesRetrieval, NoSuitableRecordsStopWithTheirValues) {
  orvane_test::HandNodes nodes({11}, {40.5});
  // The two times are 1/8 day, or 3 hours, apart, which is the window the limits below are set
  // against.
  dir.put("air", 1,
          with_fields(regular_sflux({10, 11, 12}, {40, 41}, {0, 0.125}),
                      {{"stmp", [](int r, double, double) { return 280.0 + r; }}}));
  // The prefix is printed in a field of 50 characters, 3 of its own and 47 blanks.
  const std::string head = " no appropriate time exists for: air" + std::string(47, ' ');
  const std::string times = " first time available =  2451545 last time available =  2451545.125";
  struct Case {
    double max_window_hours, t;
    std::string want;
  };
  // A bracket is suitable when its window is strictly below the limit: 3 hours fail against 3 and
  // pass against 3.5. Before the first and after the last time there is no bracket, and the
  // message then leaves out the window and the two times, which have no meaning.
  const std::vector<Case> cases = {
      // The window of 3 hours is not below a limit of 3 hours.
      {3.0, kJd + 0.0625,
       head + "time_now =  2451545.0625" + times +
           " got_bracket =  T got_suitable_bracket =  F , window_hours =  3 max_window_hours =  3"
           " time_1 =  2451545 time_2 =  2451545.125"},
      {3.5, kJd + 0.0625, ""},
      // Outside the axis: no bracket, no window part.
      {3.5, kJd - 0.5,
       head + "time_now =  2451544.5" + times + " got_bracket =  F got_suitable_bracket =  F"},
      {3.5, kJd + 0.25,
       head + "time_now =  2451545.25" + times + " got_bracket =  F got_suitable_bracket =  F"},
  };
  for (const Case& c : cases) {
    // The limit belongs to the source, so each case sets up its own.
    const sflux_dataset d = set_up("air", c.max_window_hours);
    Array1<double> v = filled(1, -999);
    bool got = false;
    EXPECT_EQ(abort_text([&] { get_sflux_data(c.t, d, "stmp", v, got, 1); }), c.want)
        << c.max_window_hours << " " << c.t;
  }
}

TEST_F(ForcingValuesRetrieval, MissingRecordsOfASourceAllowedToMissLeaveTheValues) {
  orvane_test::HandNodes nodes({11, 10.5}, {40.5, 40.5});
  put_air();
  // With a limit of 2 hours every 3-hour bracket of the axis is too wide, and the source may miss
  // its records.
  const sflux_dataset d = set_up("air", 2.0, false);
  // Three ways to have no records: a bracket that is too wide, a time before the axis and a time
  // after its end at 0.5.
  for (double t : {kJd + 0.0625, kJd - 1, kJd + 0.75}) {
    Array1<double> v = filled(2, -999);
    // It starts as true, so the call itself must clear it.
    bool got = true;
    ASSERT_EQ(abort_text([&] { get_sflux_data(t, d, "stmp", v, got, 2); }), "");
    EXPECT_FALSE(got) << t;
    // The caller's values have to survive untouched, because the flag alone tells that nothing was
    // found.
    EXPECT_EQ(v(1), -999);
    EXPECT_EQ(v(2), -999);
  }
}

TEST_F(ForcingValuesRetrieval, EqualTimesGiveTheFirstRecord) {
  orvane_test::HandNodes nodes({11, 10.5}, {40.5, 40.75});
  // Records 1 and 2 share time 0, and a bracket made of these two would have no length to divide
  // by. Record 1 gives 10 + 11 = 21 and 10 + 10.5 = 20.5; record 2 would give 31 and 30.5.
  dir.put("twice", 1,
          with_fields(regular_sflux({10, 11, 12}, {40, 41}, {0, 0, 0.125}),
                      {{"stmp", [](int r, double x, double) { return 10.0 * r + x; }}}));
  const sflux_dataset d = set_up("twice");
  Array1<double> v = filled(2, -999);
  bool got = false;
  get_sflux_data(kJd, d, "stmp", v, got, 2);
  EXPECT_TRUE(got);
  EXPECT_NEAR(v(1), 21.0, 1e-13);
  EXPECT_NEAR(v(2), 20.5, 1e-13);
}

TEST_F(ForcingValuesRetrieval, RecordsTheFileCannotGiveStop) {
  put_air();
  // stmp declared (time, nx, ny): the same number of values in the wrong places.
  const SfluxFile s = regular_sflux({10, 11, 12}, {40, 41}, {0, 0.125});
  orvane_test::NcFile swapped = s.nc();
  // Both layouts hold 2 x 3 x 2 = 12 values, so a check on size would let this pass. Only the
  // order of the dimensions tells them apart.
  swapped.var("stmp", NC_FLOAT, {"time", "nx_grid", "ny_grid"}, std::vector<double>(12, 1.0));
  dir.put("swapped", 1, swapped);
  Array2<double> field;
  orvane::alloc_or_stop("test: field", field, 3, 2);
  struct Case {
    std::string file, name;
    int record;
    std::string want;
  };
  // The first two texts are the netCDF library's own, for a variable that is not there and for
  // record 5 of a file with three. The third comes from read_data, which reports the shape it
  // wanted as ny, nx.
  const std::vector<Case> cases = {
      {get_file_name("air", 1), "wind", 1, nc_strerror(NC_ENOTVAR)},
      {get_file_name("air", 1), "stmp", 5, nc_strerror(NC_EINVALCOORDS)},
      {get_file_name("swapped", 1), "stmp", 1,
       " read_data: stmp of sflux/swapped.001.nc is not (time, ny, nx) with ny, nx =" +
           int_item(2) + int_item(3)},
  };
  for (const Case& c : cases)
    EXPECT_EQ(abort_text([&] { read_data(c.file, c.name, field, 3, 2, c.record); }), c.want)
        << c.file << " " << c.name << " " << c.record;
  // And a good record after the refusals.
  read_data(get_file_name("air", 1), "stmp", field, 3, 2, 3);
  // The far corner, lon 12 and lat 41, is 1000 + 300 + 24 + 20.5 = 1344.5, which also shows that
  // lon runs along the first index.
  EXPECT_EQ(field(3, 2), air_value(1, 3, 12, 41));
}

// ---------------------------------------------------------------- two sources
// Source 1 (d1 = 1) covers all four nodes, source 2 (d2 = 3) the two east of lon 1.5.
class ForcingValuesBlending : public ::testing::Test {
 protected:
  // Off the diagonals of source 2's cells: a node on one may count as outside.
  ForcingValuesBlending() : nodes_({0.5, 1.0, 2.0, 3.0}, {0.3, 0.3, 0.3, 0.3}) {}
  // One value at all points and times makes interpolation invisible, so a node shows nothing but
  // how the sources were blended.
  void put(const std::string& prefix, std::vector<double> lons, std::vector<double> lats,
           std::vector<double> times, double value) {
    dir.put(prefix, 1,
            with_fields(regular_sflux(std::move(lons), std::move(lats), std::move(times)),
                        {{"stmp", [value](int, double, double) { return value; }}}));
  }
  // Source 1 gives 1 and source 2 gives 3 throughout. Source 2 starts at lon 1.5, so the nodes at
  // 2.0 and 3.0 are inside it and those at 0.5 and 1.0 are not. Its times can be moved to leave it
  // without records at the time of the blend.
  void put_both(std::vector<double> times_2 = {0, 0.125}) {
    put("one", {0, 1, 2, 3, 4}, {0, 1}, {0, 0.125}, 1.0);
    put("two", {1.5, 2.5, 3.5}, {-1, 2}, std::move(times_2), 3.0);
  }
  // Blends at 1/16 day, half-way between the records at 0 and 1/8, and copies the result out of
  // the local array. The two flags say whether a source exists at all, apart from whether it has
  // records for this time.
  std::vector<double> combined(const sflux_dataset& one, const sflux_dataset& two,
                               bool have_1 = true, bool have_2 = true) {
    Array1<double> v = filled(4, -999);
    combine_sflux_data(kJd + 0.0625, one, two, have_1, have_2, "stmp", v, 4);
    return {v.begin(), v.end()};
  }
  orvane_test::SfluxDir dir;
  orvane_test::HandNodes nodes_;
};

TEST_F(ForcingValuesBlending, RelativeWeightsInsideSourceTwoSourceOneOutside) {
  put_both();
  struct Case {
    double w1, w2;
    double inside, outside;
  };
  // Inside source 2 the value is (w1 * 1 + w2 * 3) / (w1 + w2), so 1 and 99 give 298 / 100 = 2.98.
  // With both weights 0 that quotient does not exist and source 1 is used. Outside source 2 the
  // weights play no part: source 1 still gives 1 when its weight is 0.
  const std::vector<Case> cases = {
      {1, 99, 2.98, 1},  // the defaults: (1 + 99 * 3) / 100
      {1, 1, 2, 1},
      {0, 0, 1, 1},  // no weight at all: source 1
      {0, 99, 3, 1},
  };
  for (const Case& c : cases) {
    const sflux_dataset one = set_up("one", 120, true, c.w1);
    const sflux_dataset two = set_up("two", 120, false, c.w2);
    const std::vector<double> v = combined(one, two);
    const double want[4] = {c.outside, c.outside, c.inside, c.inside};
    for (int m = 0; m < 4; ++m)
      EXPECT_NEAR(v[m], want[m], 1e-14) << c.w1 << " " << c.w2 << " " << m;
  }
}

TEST_F(ForcingValuesBlending, SourceTwoWithoutRecordsIsSkippedSilently) {
  // The axis of source 2 starts a whole day after the time of the blend, so it exists but has no
  // bracket.
  put_both({1, 1.125});
  const sflux_dataset one = set_up("one", 120, true, 1);
  const sflux_dataset two = set_up("two", 120, false, 99);
  std::vector<double> v;
  ASSERT_EQ(abort_text([&] { v = combined(one, two); }), "");
  for (double x : v) EXPECT_EQ(x, 1.0);
  // Source 2 not there at all: the same.
  ASSERT_EQ(abort_text([&] { v = combined(one, two, true, false); }), "");
  for (double x : v) EXPECT_EQ(x, 1.0);
}

TEST_F(ForcingValuesBlending, SourceOneMissingStopsAfterSourceTwo) {
  put_both();
  // This source has no records at the time of the blend. It is set up twice below, once as a
  // source that must have them and once as one that may miss them.
  put("late", {1.5, 2.5, 3.5}, {-1, 2}, {1, 1.125}, 3.0);
  const sflux_dataset one = set_up("one", 120, true, 1);
  const sflux_dataset two = set_up("two", 120, false, 99);
  const sflux_dataset late = set_up("late", 120, true, 99);
  const sflux_dataset one_may_miss = set_up("late", 120, false, 1);
  const std::string missing = " missing data_1: stmp";
  EXPECT_EQ(abort_text([&] { combined(one, two, false, true); }), missing);
  // Source 1 is required in any case, so the outcome does not depend on source 2 being there.
  EXPECT_EQ(abort_text([&] { combined(one, two, false, false); }), missing);
  // Source 1 without records but allowed to miss them: still no data 1.
  EXPECT_EQ(abort_text([&] { combined(one_may_miss, two); }), missing);
  // Source 2's own stop comes first.
  const std::string late_stop = abort_text([&] { combined(one, late, false, true); });
  // Source 1 is missing here as well, so getting source 2's text shows that its data are fetched
  // before source 1 is judged. The 37 characters compared end with the prefix; the times that
  // follow are left out.
  EXPECT_EQ(late_stop.substr(0, 37), " no appropriate time exists for: late");
}

// ---------------------------------------------------------------- getters
// Four nodes, all on this process, inside every source of the getters (lon 10..12, lat
// 40..41), with the air, radiation and precipitation sources 1 written.
class ForcingValuesGetters : public ::testing::Test {
 protected:
  // The getters keep the control file, the sources and the angles after their first use, so the
  // reset must come before any getter call, or a test would work on the files of the one before.
  // The last argument of state_ is the element count, which the per-node files have to repeat.
  ForcingValuesGetters() : state_(kLon, kLat, 2, 3) {
    sflux_getters_reset();
    dir.inputs(kInputs);
    // One grid and one pair of times serve all three sources, so every getter works on the same
    // bracket.
    const SfluxFile g = regular_sflux({10, 11, 12}, {40, 41}, {0, 0.125});
    auto constant = [](double c) { return [c](int, double, double) { return c; }; };
    dir.put("sflux_air_1", 1,
            with_fields(g, {{"uwind", constant(3)},
                            {"vwind", constant(-4)},
                            {"prmsl", constant(101325)},
                            {"stmp", constant(273.15)},
                            {"spfh", constant(0.01)}}));
    // Downward shortwave negative west of lon 11.
    dir.put("sflux_rad_1", 1,
            with_fields(g, {{"dlwrf", constant(300)},
                            {"dswrf", [](int, double x, double) { return 100 * (x - 11); }}}));
    dir.put("sflux_prc_1", 1, with_fields(g, {{"prate", constant(2.5e-5)}}));
    // Angles of 0 leave the wind as it is in the files. Tests that want a rotation overwrite the
    // file before their first getter call.
    put_angles({0, 0, 0, 0});
  }
  // Nothing read from this test's directory may stay behind for the next test.
  ~ForcingValuesGetters() override { sflux_getters_reset(); }
  void put_angles(const std::vector<double>& deg, int np = 4) {
    orvane_test::write_shared("windrot_geo2proj.gr3", node_file(3, np, deg));
  }
  // Node 1 is at lon 10, node 3 at 11.5 and nodes 2 and 4 at 12; the expected values that depend
  // on place follow from this.
  static inline const std::vector<double> kLon = {10, 12, 11.5, 12};
  static inline const std::vector<double> kLat = {40, 41, 40.5, 40};
  // 5400 / 86400 = 0.0625 days, half-way between the records at 0 and 0.125.
  static constexpr double kTime = 5400;  // model seconds: 1/16 day after the start
  orvane_test::SfluxDir dir;
  orvane_test::HandState state_;
};

TEST_F(ForcingValuesGetters, RotationTurnsClockwiseByTheNodeAngle) {
  put_angles({0, 90, 30, -45});
  Array1<double> u = filled(4, 0), v = filled(4, 0);
  // For angle a the result is u cos a + v sin a and -u sin a + v cos a. For (5, 0) and 90 degrees
  // that is (0, -5); for (1, 1) and -45 degrees the first sum cancels and the second is the square
  // root of 2.
  const double in[4][2] = {{3, 4}, {5, 0}, {2, 1}, {1, 1}};
  for (int i = 1; i <= 4; ++i) u(i) = in[i - 1][0], v(i) = in[i - 1][1];
  rotate_winds(u, v, 4);
  const double r3 = std::sqrt(3.0);
  const double want[4][2] = {{3, 4}, {0, -5}, {r3 + 0.5, r3 / 2 - 1}, {0, std::sqrt(2.0)}};
  // Angle 0 has cosine 1 and sine 0, so the wind must come back unchanged to the last bit.
  EXPECT_EQ(u(1), 3.0);
  EXPECT_EQ(v(1), 4.0);
  for (int i = 2; i <= 4; ++i) {
    EXPECT_NEAR(u(i), want[i - 1][0], 1e-14) << i;
    EXPECT_NEAR(v(i), want[i - 1][1], 1e-14) << i;
  }
  // The angles are read once: a new file changes nothing.
  put_angles({90, 90, 90, 90});
  // With the new angle of 90 degrees this wind would become (4, -3), so getting (3, 4) back shows
  // that the stored angles are still in use.
  u(1) = 3, v(1) = 4;
  rotate_winds(u, v, 1);
  EXPECT_EQ(u(1), 3.0);
  EXPECT_EQ(v(1), 4.0);
}

TEST_F(ForcingValuesGetters, PerNodeFilesMustMatchTheGrid) {
  Array1<double> u = filled(4, 1), v = filled(4, 1);
  struct Case {
    std::string text, want;
  };
  // The grid has 3 elements and 4 nodes. One node too many, one too few and a wrong element count
  // with the right node count each have to be refused.
  const std::vector<Case> cases = {
      {node_file(3, 5, {0, 0, 0, 0, 0}), "Check windrot_geo2proj.gr3"},
      {node_file(3, 3, {0, 0, 0}), "Check windrot_geo2proj.gr3"},
      {node_file(2, 4, {0, 0, 0, 0}), "Check windrot_geo2proj.gr3"},
  };
  for (const Case& c : cases) {
    // Without the reset, angles kept from an earlier read would be used and the new file not
    // opened.
    sflux_getters_reset();
    orvane_test::write_shared("windrot_geo2proj.gr3", c.text);
    EXPECT_EQ(abort_text([&] { rotate_winds(u, v, 4); }), c.want);
  }
  // A missing file, a short one and one with a NaN angle stop naming the file.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The empty text stands for no file at all. The second announces 4 nodes and has lines for
  // three; in the third the angle is written as a word that is no finite number.
  for (const std::string& text :
       {std::string(), node_file(3, 4, {0, 0, 0}), node_file(3, 4, {0, nan, 0, 0})}) {
    sflux_getters_reset();
    // Nobody may still be reading the file of the case before.
    orvane_msgp::parallel_barrier();
    // One process removes the file for all. The barrier after it keeps the others from opening a
    // file that is about to go.
    if (orvane_msgp::myrank == 0) std::remove("windrot_geo2proj.gr3");
    if (!text.empty()) orvane_test::write_shared("windrot_geo2proj.gr3", text);
    orvane_msgp::parallel_barrier();
    const std::string got = abort_text([&] { rotate_winds(u, v, 4); });
    // Just the file name is looked for, because the three faults may be worded differently.
    EXPECT_NE(got.find("windrot_geo2proj.gr3"), std::string::npos) << got;
  }

  // sflux.gr3 of surf_fluxes with its switch at 3.
  orvane_test::write_shared("sflux.gr3", node_file(3, 5, {1, 1, 1, 1, 1}));
  // The elements follow the argument order of surf_fluxes: wind, pressure, temperature and
  // humidity in 0 to 4, the results from 5 on.
  Array1<double> a[12];
  for (Array1<double>& x : a) x = filled(4, 0);
  // Pressure, temperature and humidity get ordinary values instead of the zeros of the other
  // arrays, so that the file check is the one thing expected to stop the call.
  for (int i = 1; i <= 4; ++i) a[2](i) = 101325, a[3](i) = 15, a[4](i) = 0.005;
  EXPECT_EQ(abort_text([&] {
              surf_fluxes(kTime, a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8], a[9], a[10],
                          a[11], 3, 100, 300);
            }),
            "Check sflux.gr3");
}

TEST_F(ForcingValuesGetters, WindInCelsiusAndRotated) {
  put_angles({0, 90, 0, 180});
  Array1<double> u = filled(4, 0), v = filled(4, 0), p = filled(4, 0), t = filled(4, 0),
                 q = filled(4, 0);
  get_wind(kTime, u, v, p, t, q);
  // The source wind is (3, -4). Turned by 90 degrees it is (v, -u) = (-4, -3), by 180 degrees (-3,
  // 4).
  const double want_u[4] = {3, -4, 3, -3}, want_v[4] = {-4, -3, -4, 4};
  for (int i = 1; i <= 4; ++i) {
    EXPECT_NEAR(u(i), want_u[i - 1], 1e-13) << i;
    EXPECT_NEAR(v(i), want_v[i - 1], 1e-13) << i;
    EXPECT_NEAR(p(i), 101325, 1e-9);
    // The source holds 273.15, which becomes 0 in Celsius. The tolerance leaves room for the
    // rounding of 273.15 to single precision.
    EXPECT_NEAR(t(i), 0, 1e-4);
    EXPECT_NEAR(q(i), 0.01, 1e-9);
  }
}

TEST_F(ForcingValuesGetters, WindBlendsEveryVariableLikeTheSingleBlend) {
  // Two sources of fields that differ by variable and place; source 2 over the nodes east of
  // lon 11.2 only.
  const std::vector<std::string> names = {"uwind", "vwind", "prmsl", "stmp", "spfh"};
  // Both files are written before get_wind is first called. Source 1 replaces the constant fields
  // of the fixture, and source 2, which the fixture does not write, starts to exist.
  for (int s = 1; s <= 2; ++s) {
    std::vector<SfluxField> fields;
    for (std::size_t v = 0; v < names.size(); ++v)
      fields.push_back({names[v], [s, v](int r, double x, double y) {
                          return std::cos(double(v) + s * x) * (10 + r) + 3 * y * double(v + 1);
                        }});
    const SfluxFile g = s == 1 ? regular_sflux({10, 11, 12}, {40, 41}, {0, 0.125})
                               : regular_sflux({11.2, 11.7, 12.3}, {39.8, 40.6, 41.3}, {0, 0.125});
    dir.put("sflux_air_" + std::to_string(s), 1, with_fields(g, fields));
  }
  std::vector<Array1<double>> got(5);
  for (Array1<double>& x : got) x = filled(4, 0);
  get_wind(kTime, got[0], got[1], got[2], got[3], got[4]);
  // These are the sources as get_wind itself set them up, so the single blends below use the same
  // axes and weights.
  const sflux_dataset& one = sflux_subs::wind.source_1;
  const sflux_dataset& two = sflux_subs::wind.source_2;
  ASSERT_TRUE(one.exist && two.exist);
  for (std::size_t v = 0; v < names.size(); ++v) {
    Array1<double> want = filled(4, 0);
    // Model time 5400 s corresponds to kJd + 0.0625, so this asks for the same moment as the call
    // above.
    combine_sflux_data(kJd + 0.0625, one, two, true, true, names[v], want, 4);
    for (int i = 1; i <= 4; ++i) {
      // The getter gives Celsius and the blend gives Kelvin. The offset has to be rounded to
      // single precision as here, or the exact comparison that follows would fail. The winds need
      // no correction because all angles are 0.
      if (names[v] == "stmp") want(i) -= orvane::sp(273.15);
      EXPECT_EQ(got[v](i), want(i)) << names[v] << " node " << i;
    }
  }
  // Nodes 2 and 4 lie in source 2: their values are not those of source 1 alone.
  Array1<double> alone = filled(4, 0);
  bool found = false;
  get_sflux_data(kJd + 0.0625, one, "prmsl", alone, found, 4);
  // Node 1 at lon 10 is west of source 2, which starts at 11.2, so it has source 1's value
  // exactly.
  EXPECT_EQ(got[2](1), alone(1));
  EXPECT_NE(got[2](2), alone(2));
}

TEST_F(ForcingValuesGetters, NetShortwaveIsNeverNegative) {
  using orvane_glbl::albedo;
  // Net shortwave is (1 - albedo) times the downward value, but at least 0. Node 1 has -100 and is
  // raised to 0, node 2 reflects all of its 100, node 3 keeps 0.8 * 50 = 40 and node 4 its full
  // 100.
  const double alb[4] = {0, 1, 0.2, 0};
  for (int i = 1; i <= 4; ++i) albedo(i) = alb[i - 1];
  // Starting at -1 makes an expected 0 prove that the element was written.
  Array1<double> sw = filled(4, -1), lw = filled(4, -1);
  get_rad(kTime, sw, lw);
  // dswrf -100 at lon 10, 100 at lon 12 under albedo 1, 50 under 0.2, 100.
  const double want[4] = {0, 0, 40, 100};
  for (int i = 1; i <= 4; ++i) {
    EXPECT_NEAR(sw(i), want[i - 1], 1e-11) << i;
    EXPECT_NEAR(lw(i), 300, 1e-11) << i;
  }
  Array1<double> pr = filled(4, -1);
  get_precip_flux(kTime, pr);
  for (int i = 1; i <= 4; ++i) EXPECT_NEAR(pr(i), 2.5e-5, 1e-12) << i;

  // A shortwave that is not a number gives none either.
  sflux_getters_reset();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The reset above makes get_rad open this replaced file. A comparison with a value that is not a
  // number is false, so a limit written as "if below 0, use 0" would let it through; the result
  // has to be exactly 0.
  dir.put("sflux_rad_1", 1,
          with_fields(regular_sflux({10, 11, 12}, {40, 41}, {0, 0.125}),
                      {{"dlwrf", [](int, double, double) { return 300.0; }},
                       {"dswrf", [nan](int, double, double) { return nan; }}}));
  get_rad(kTime, sw, lw);
  for (int i = 1; i <= 4; ++i) EXPECT_EQ(sw(i), 0.0) << i;
}

TEST_F(ForcingValuesGetters, SurfaceFluxesBulkOrUniform) {
  using namespace orvane_glbl;
  for (int i = 1; i <= 4; ++i) {
    // Tracer 1 of the top level is the water temperature in Celsius: 20 is the 293.15 K behind the
    // upward longwave value expected below.
    tr_nd(1, nvrt, i) = 20, tr_nd(2, nvrt, i) = 30;
    albedo(i) = 0.1;
  }
  Array1<double> u = filled(4, 6), v = filled(4, 2), p = filled(4, 101000), t = filled(4, 15),
                 q = filled(4, 0.006);
  // Every result array starts at -1, a value none of the checks below accepts.
  auto out = [] { return filled(4, -1); };
  Array1<double> sw = out(), sen = out(), lat = out(), lwu = out(), lwd = out(), tx = out(),
                 ty = out();
  surf_fluxes(kTime, u, v, p, t, q, sw, sen, lat, lwu, lwd, tx, ty, 0, 100, 300);
  for (int i = 1; i <= 4; ++i) {
    // sigma (293.15 K)^4
    EXPECT_NEAR(lwu(i), 418.74, 0.01) << i;
    EXPECT_NEAR(lwd(i), 300, 1e-11);
  }
  // Node 4 at lon 12 has a downward shortwave of 100, and albedo 0.1 leaves 90 of it.
  EXPECT_NEAR(sw(4), 90, 1e-11);

  // Switch 3: factors of sflux.gr3 times 100 and 300; stresses of the bulk formulas.
  orvane_test::write_shared("sflux.gr3", node_file(3, 4, {2, 2, 0.5, 2}));
  // The result arrays still hold the values of the first call, so the zeros expected below must be
  // written by this one.
  surf_fluxes(kTime, u, v, p, t, q, sw, sen, lat, lwu, lwd, tx, ty, 3, 100, 300);
  Array1<double> s2 = out(), l2 = out(), tx2 = out(), ty2 = out();
  // A direct call with the same air values gives the reference for the stresses. Its heat fluxes
  // are not compared, since switch 3 takes those from the factors.
  turb_fluxes(4, u, v, p, t, q, s2, l2, tx2, ty2);
  const double f[4] = {2, 2, 0.5, 2};
  for (int i = 1; i <= 4; ++i) {
    EXPECT_EQ(sen(i), 100 * f[i - 1]) << i;
    // The factor times 300 is taken as it is: the albedo of 0.1 is not applied again in this mode.
    EXPECT_EQ(sw(i), 300 * f[i - 1]) << i;
    EXPECT_EQ(lat(i), 0);
    EXPECT_EQ(lwu(i), 0);
    EXPECT_EQ(lwd(i), 0);
    EXPECT_EQ(tx(i), tx2(i));
    EXPECT_EQ(ty(i), ty2(i));
    // The wind blows towards positive u and the stress comes out negative, so this fixes the sign
    // convention, which a comparison of two results from the same formulas cannot do.
    EXPECT_LT(tx(i), 0);
  }
}

TEST_F(ForcingValuesGetters, ControlFileReadOnceThreeConfigurationBlocks) {
  Array1<double> a[7];
  for (Array1<double>& x : a) x = filled(4, 0);
  // The first getter call is the one that reads the control file for all three getters.
  get_wind(kTime, a[0], a[1], a[2], a[3], a[4]);
  // Another control file: read no more.
  dir.inputs(
      "&sflux_inputs start_year = 2001, start_month = 1, start_day = 1, start_hour = 0,"
      " utc_start = 0, rad_1_file = 'nowhere', prc_1_file = 'nowhere' /\n");
  // Had the second control file been read, this source would be "nowhere", a prefix without files,
  // and the call would stop.
  get_rad(kTime, a[5], a[6]);
  get_precip_flux(kTime, a[0]);
  EXPECT_NEAR(a[6](1), 300, 1e-11);
  EXPECT_NEAR(a[0](1), 2.5e-5, 1e-12);
  // Just the first process goes on to check the log; the getter calls above have been made by all
  // of them.
  if (orvane_msgp::myrank != 0) return;

  auto key = [](const std::string& k, const std::string& v) {
    // Names are padded to 23 columns before the equals sign. A name longer than that would make
    // the count of blanks wrap around, so the width must grow with any longer key.
    return "  " + k + std::string(23 - k.size(), ' ') + "= " + v;
  };
  auto block = [&](const std::string& title, const std::string& kind,
                   std::vector<std::vector<std::string>> names) {
    // A block is a blank line, the title, the start keys, four lines for each of the two sources
    // and the variable names of that getter. The start year is still 2000 in all blocks, the value
    // of the first control file.
    std::vector<std::string> b = {"",
                                  " " + title,
                                  key("start_year", int_item(2000)),
                                  key("start_month", int_item(1)),
                                  key("start_day", int_item(1)),
                                  key("start_hour", " 0"),
                                  key("utc_start", " 0"),
                                  key("start_frac_jdate", " 2451545")};
    // The control file sets no window, so these are the defaults: 120 hours for air, 24 for
    // radiation and precipitation.
    const std::string window = kind == "air" ? " 120" : " 24";
    for (const std::string n : {"1", "2"}) {
      const std::string k = kind + "_" + n + "_";
      b.push_back(key(k + "file", "sflux_" + kind + "_" + n));
      b.push_back(key(k + "max_window_hours", window));
      b.push_back(key(k + "fail_if_missing", n == "1" ? " T" : " F"));
      b.push_back(key(k + "relative_weight", n == "1" ? " 1" : " 99"));
    }
    for (const auto& nv : names) b.push_back(key(nv[0], nv[1]));
    return b;
  };
  const std::vector<std::string> blocks[3] = {
      block("get_wind: sflux_inputs", "air",
            {{"uwind_name", "uwind"},
             {"vwind_name", "vwind"},
             {"prmsl_name", "prmsl"},
             {"stmp_name", "stmp"},
             {"spfh_name", "spfh"}}),
      block("get_rad:  sflux_inputs", "rad", {{"dlwrf_name", "dlwrf"}, {"dswrf_name", "dswrf"}}),
      block("get_precip_flux:  sflux_inputs", "prc", {{"prate_name", "prate"}})};
  const std::vector<std::string> log = orvane_test::read_lines("mirror.out");
  // The position is carried from block to block, so the blocks are required in the order of the
  // getter calls, wind, radiation, precipitation.
  std::size_t at = 0;
  for (const auto& want : blocks) {
    while (at < log.size() && log[at] != want[1]) ++at;
    ASSERT_LT(at, log.size()) << want[1];
    ASSERT_LE(at - 1 + want.size(), log.size());
    // The search stops at the title, so the slice starts one line earlier to take in the blank
    // line that opens the block.
    const std::vector<std::string> got(log.begin() + long(at - 1),
                                       log.begin() + long(at - 1 + want.size()));
    EXPECT_EQ(got, want);
    // Steps past the title just found before the next search.
    ++at;
  }
}

// ---------------------------------------------------------------- processes
// get_wind on a longitude/latitude channel spread over the processes with injected owners, two
// air sources (source 2 over the east of the channel) and angles that depend on the global
// node, against the same call with every node on one process.
TEST(ForcingValuesParallel, GetWindByGlobalNodeAgreesWithOneProcess) {
  using namespace orvane_glbl;
  orvane_test::SfluxDir dir;
  sflux_getters_reset();
  orvane_test::Channel c;
  // The channel starts at lon -0.35 and has steps of 0.1, so it crosses the zero meridian.
  c.nx = 8, c.ny = 3, c.lonlat = true, c.dx = 0.1, c.dy = 0.1, c.x0 = -0.35, c.y0 = 40.05;
  c.nvrt = 2;
  orvane_test::write_channel(c);
  const int nproc = orvane_msgp::nproc;
  // Neighbouring elements go to different processes: with three processes, elements 1, 2 and 3 go
  // to 0, 2 and 1. Many nodes are then held by more than one process, which is what the comparison
  // of holders needs.
  orvane_test::setup_grid([&](int ie) { return (ie * 5 + 1) % nproc; }, 2);
  const int n = np_global;

  dir.inputs(kInputs);
  // The fields are curved and differ by variable, source, place and record, so a node, record or
  // source mixed up anywhere changes the result.
  auto wave = [](double phase) {
    return [phase](int r, double x, double y) {
      return 5 * std::sin(3 * x + phase * r) + 2 * std::cos(4 * y) + r;
    };
  };
  std::vector<double> lons1, lons2;
  // Source 1 counts longitude from 0 to 360 and runs 359.5, 359.75, 360, 0.25 up to 1.0, while the
  // model has negative values west of 0. The nodes can be placed only if both ways of counting are
  // brought together.
  for (int i = 0; i < 7; ++i)
    lons1.push_back(359.5 + 0.25 * i > 360 ? 0.25 * i - 0.5 : 359.5 + 0.25 * i);
  // Source 2's grid lines miss the model nodes (lon -0.35 + 0.1 i, lat 40.05 + 0.1 j): a node
  // on one could count as inside on one process and outside on another.
  for (int i = 0; i < 5; ++i) lons2.push_back(0.02 + 0.12 * i);
  // The rows reach below and above the model nodes, so all nodes are covered by source 1.
  const std::vector<double> lats1 = {39.9, 40.05, 40.2, 40.35, 40.5};
  const std::vector<double> lats2 = {39.95, 40.2, 40.45};
  for (int s = 1; s <= 2; ++s) {
    const SfluxFile g = s == 1 ? regular_sflux(lons1, lats1, {0, 0.125, 0.25})
                               : regular_sflux(lons2, lats2, {0, 0.125, 0.25});
    dir.put(
        "sflux_air_" + std::to_string(s), 1,
        with_fields(g, {{"uwind", wave(0.3 * s)},
                        {"vwind", wave(0.7 * s)},
                        {"prmsl", [s](int r, double x,
                                      double y) { return 101000 + 50 * s * r + 30 * x - 20 * y; }},
                        {"stmp", wave(1.1 * s)},
                        {"spfh", wave(0.5 * s)}}));
  }
  std::vector<double> angles;
  // The angles run from -180 to 179 and jump from node to node, -143 for node 1 and -106 for node
  // 2. An angle looked up by local instead of global number would therefore turn the wind visibly
  // wrong.
  for (int k = 1; k <= n; ++k) angles.push_back(double((37 * k) % 360) - 180);
  orvane_test::write_shared("windrot_geo2proj.gr3", node_file(ne_global, n, angles));

  // 0.2 days lies between the records at 0.125 and 0.25, with a share of (0.2 - 0.125) / 0.125 =
  // 0.6 for the second.
  constexpr double kTime = 0.2 * 86400;
  const int nv = 5;  // u, v, p, t, q
  // npa is read at each call: first the nodes held by this process, then, after the state is
  // replaced below, all nodes of the grid.
  auto call = [&] {
    std::vector<Array1<double>> f(nv);
    for (Array1<double>& x : f) x = filled(npa, 0);
    EXPECT_EQ(abort_text([&] { get_wind(kTime, f[0], f[1], f[2], f[3], f[4]); }), "");
    return f;
  };

  // Every holder's values by global node: their largest and smallest.
  const std::vector<Array1<double>> here = call();
  const double inf = std::numeric_limits<double>::infinity();
  // The infinities are neutral: a process that does not hold a node changes neither the largest
  // nor the smallest value when the results are reduced.
  std::vector<double> hi(std::size_t(nv * n), -inf), lo(std::size_t(nv * n), inf);
  std::vector<double> lon(std::size_t(n), -inf), lat(std::size_t(n), -inf);
  for (int m = 1; m <= npa; ++m) {
    const std::size_t g = std::size_t(iplg(m) - 1);
    // The grid stores radians, and the state built below takes degrees.
    lon[g] = xlon(m) / orvane_test::kDeg, lat[g] = ylat(m) / orvane_test::kDeg;
    for (int f = 0; f < nv; ++f) {
      // The values are laid out field by field, n global nodes each, so one reduction covers all
      // five fields.
      const std::size_t at = std::size_t(f) * std::size_t(n) + g;
      hi[at] = std::max(hi[at], here[std::size_t(f)](m));
      lo[at] = std::min(lo[at], here[std::size_t(f)](m));
    }
  }
  orvane_msgp::allreduce_max(std::span<double>(hi), "test: MPI_Allreduce");
  orvane_msgp::allreduce_min(std::span<double>(lo), "test: MPI_Allreduce");
  orvane_msgp::allreduce_max(std::span<double>(lon), "test: MPI_Allreduce");
  orvane_msgp::allreduce_max(std::span<double>(lat), "test: MPI_Allreduce");

  // The same nodes all on this process, in global order.
  sflux_getters_reset();
  // The getters are reset first, because the sources kept from the first call carry elements and
  // weights for the nodes of the distributed grid. Each process now holds every node, and local
  // and global numbers agree.
  orvane_test::HandState one(lon, lat, 2, ne_global);
  const std::vector<Array1<double>> all = call();
  for (int f = 0; f < nv; ++f)
    for (int k = 1; k <= n; ++k) {
      const std::size_t at = std::size_t(f) * std::size_t(n) + std::size_t(k - 1);
      // A node that no process held keeps its infinities, and then the smallest value is above the
      // largest.
      ASSERT_LE(lo[at], hi[at]) << "node " << k << " not held";
      const double ref = all[std::size_t(f)](k);
      // The tolerance is relative with a floor of 1e-12, so a pressure near 101000 may differ by
      // about 1e-7 and a small wind component still has some room.
      const double tol = 1e-12 * std::max(1.0, std::abs(ref));
      // The first comparison is between the holders of one node, the second between them and the
      // single process. As the largest and smallest values agree, checking one of them against the
      // reference is enough.
      EXPECT_NEAR(hi[at], lo[at], tol) << "field " << f << " node " << k;
      EXPECT_NEAR(hi[at], ref, tol) << "field " << f << " node " << k;
    }
  // No fixture destructor does this here, so the sources of this directory are dropped by hand.
  sflux_getters_reset();
}

}  // namespace
