// Grid-point dumps of a pre-processing run and the timer report.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "Core/orvane_glbl.h"
#include "Core/orvane_msgp.h"
#include "Core/orvane_units.h"
#include "Hydro/grid_subs.h"
#include "Hydro/io_subs.h"
#include "grid_fixture.h"
#include "test_support.h"

namespace {

using namespace orvane_glbl;
using orvane_msgp::myrank;
using orvane_msgp::nproc;

// One cell of the test channel spans one degree in the lon/lat run, so the expected plane
// coordinates times this factor give the expected radians.
constexpr double kDeg = 3.14159265358979323846 / 180;

struct Point {
  int i;
  double x, y, d;
};

// Parses a dump from its third line on, since the first two hold the title and the point count. A
// missing or header-only dump gives an empty vector. A line that fails to parse still adds a
// point, with zeros from the failed field on, so the size counts lines rather than valid points.
std::vector<Point> points(const std::vector<std::string>& lines) {
  std::vector<Point> p;
  for (std::size_t k = 2; k < lines.size(); ++k) {
    std::istringstream in(lines[k]);
    Point q{};
    in >> q.i >> q.x >> q.y >> q.d;
    p.push_back(q);
  }
  return p;
}

// One quadrilateral (nodes 1 2 5 4) and two triangles (2 3 6, 2 6 5) on a 2 x 1 channel.
void dump_grid(bool lonlat) {
  orvane_test::Channel c{
      .nx = 2, .ny = 1, .cells = orvane_test::Cells::mixed, .lonlat = lonlat, .depth_x = 1};
  orvane_test::write_channel(c);
  // Must be set before the grid setup, which writes the dumps while it runs.
  ipre = 1;
  orvane_test::setup_grid([](int) { return 0; }, lonlat ? 2 : 1);
}

TEST(GridIo, PointDumpsOfPlaneGrid) {
  if (nproc != 1) GTEST_SKIP();  // a pre-processing run has one process
  orvane_test::TempDir tmp;
  dump_grid(false);
  const auto cl = orvane_test::read_lines("centers.bp");
  ASSERT_EQ(cl.size(), 5u);
  EXPECT_EQ(cl[0], " centers pts");
  EXPECT_EQ(cl[1], " 3");
  const auto cp = points(cl);
  // Coordinates are node means: nodes 2, 3 and 6 at (1,0), (2,0) and (2,1) give (5/3, 1/3). Depths
  // are the smallest nodal depth, not the mean: the quad spans 10 to 11 and expects 10, the
  // triangles span 11 to 12 and expect 11.
  const Point want[3] = {{1, 0.5, 0.5, 10}, {2, 5.0 / 3, 1.0 / 3, 11}, {3, 4.0 / 3, 2.0 / 3, 11}};
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(cp[k].i, want[k].i);
    EXPECT_NEAR(cp[k].x, want[k].x, 1e-6);
    EXPECT_NEAR(cp[k].y, want[k].y, 1e-6);
    EXPECT_NEAR(cp[k].d, want[k].d, 1e-6);
  }
  const auto sl = orvane_test::read_lines("sidecenters.bp");
  ASSERT_EQ(sl.size(), 2u + 8);  // 4 sides of the quad, 3 + 3 of the triangles, 2 shared
  EXPECT_EQ(sl[0], " Sidegrid");
  EXPECT_EQ(sl[1], " 8");
  for (const Point& p : points(sl)) {
    // Every side centre lies on the lattice at a half or whole unit, its depth 10 + x.
    EXPECT_NEAR(p.d, 10 + p.x, 1e-5);
    // The small offset keeps a value printed just below a whole number from leaving a remainder
    // near 1.
    EXPECT_NEAR(std::fmod(2 * p.x + 1e-9, 1.0), 0, 1e-6);
  }
}

TEST(GridIo, PointDumpsOfLonLatGridAreInRadians) {
  if (nproc != 1) GTEST_SKIP();
  orvane_test::TempDir tmp;
  dump_grid(true);
  const auto cp = points(orvane_test::read_lines("centers.bp"));
  ASSERT_EQ(cp.size(), 3u);
  // Node means of longitude and latitude: the quad over 4 nodes, a triangle over 3.
  EXPECT_NEAR(cp[0].x, 0.5 * kDeg, 1e-8);
  EXPECT_NEAR(cp[0].y, 0.5 * kDeg, 1e-8);
  EXPECT_NEAR(cp[1].x, 5.0 / 3 * kDeg, 1e-8);
  EXPECT_NEAR(cp[1].y, 1.0 / 3 * kDeg, 1e-8);
  const auto sp = points(orvane_test::read_lines("sidecenters.bp"));
  ASSERT_EQ(sp.size(), 8u);
  // The channel ends at two degrees, about 0.035 rad, so coordinates left in degrees would exceed
  // this bound.
  for (const Point& p : sp) EXPECT_LE(p.x, 2 * kDeg + 1e-9);
}

TEST(GridIo, NoDumpsWithoutPreprocessing) {
  orvane_test::TempDir tmp;
  orvane_test::Channel c;
  orvane_test::write_channel(c);
  orvane_test::setup_grid([](int) { return 0; });
  EXPECT_EQ(orvane_test::read_file("centers.bp"), "");
}

TEST(GridIo, TimerReport) {
  orvane_test::TempDir tmp;
  // The timer table is global, so it is released first to give this test its own bounds: timers
  // 0..20, with wall time in column 1 and communication in column 2.
  wtimer.deallocate();
  ASSERT_TRUE(wtimer.allocate({0, 20}, 2));
  // Wall time 4 s (plus the rank) everywhere; communication 0.5 s in timer 1, 1 s in 3.
  for (int i = 0; i <= 20; ++i) wtimer(i, 1) = 4 + myrank;
  wtimer(1, 2) = 0.5;
  wtimer(3, 2) = 1;
  orvane::report_timers();
  orvane::close_unit(orvane::unit::timer);
  // Every rank has to finish its part of the report before any rank reads the file.
  orvane_msgp::parallel_barrier();
  const auto l = orvane_test::read_lines("timer.out");
  // Index title, 14 names, two blanks, statistics title, column header and 14 rows make 33 lines.
  // Each per-rank table then adds two blanks, three heading lines and one row per rank, so one
  // process gives 45.
  ASSERT_EQ(l.size(), 1u + 14 + 2 + 1 + 1 + 14 + 2 * (2 + 3 + std::size_t(nproc)));
  EXPECT_EQ(l[0], "# ********** Timer Index Mapping **********");
  EXPECT_EQ(l[1], "# 00 -- Total");
  EXPECT_EQ(l[14], "# 13 -- Hotstart Section");
  EXPECT_EQ(l[15], "");
  EXPECT_EQ(l[16], "");
  EXPECT_EQ(l[17], "# ********** Average, Min & Max Times in secs **********");
  EXPECT_EQ(l[18],
            "ID        CompT     MinCompT RankMinCompT     MaxCompT RankMaxCompT        CommT"
            "     MinCommT RankMinCommT     MaxCommT RankMaxCommT");
  if (nproc == 1) {
    // Timer 0: communication 0.5 + 1 = 1.5, computation 4 - 1.5 = 2.5.
    EXPECT_EQ(l[19],
              "00 0.250000E+01 0.250000E+01            0 0.250000E+01            0"
              " 0.150000E+01 0.150000E+01            0 0.150000E+01            0");
    // Timer 2 collects the communication of timers 3..13.
    EXPECT_EQ(l[21],
              "02 0.300000E+01 0.300000E+01            0 0.300000E+01            0"
              " 0.100000E+01 0.100000E+01            0 0.100000E+01            0");
  } else {
    // Averages over the ranks; the extremes on the first and last rank.
    const double avg = 4 + (nproc - 1) / 2.0 - 1.5;
    // After the two-digit timer number, columns are 13 wide: the average starts at 2, the rank of
    // the minimum at 28 and the rank of the maximum at 54. With two ranks the average is 4.5 - 1.5
    // = 3.
    EXPECT_EQ(l[19].substr(2, 13), orvane::fmt_e(avg, 13, 6));
    EXPECT_EQ(l[19].substr(28, 13), "            0");
    EXPECT_EQ(l[19].substr(54, 13), orvane::fmt_i(nproc - 1, 13));
  }
  // The 33 lines counted above end here, so the computation table starts at this index.
  const std::size_t s1 = 33;
  EXPECT_EQ(l[s1], "");
  EXPECT_EQ(l[s1 + 2], "# ********** Computation Times (sec) For Each MPI Task **********");
  EXPECT_EQ(l[s1 + 3], "# ********** Rows = Ranks; Columns = Timers      **********");
  EXPECT_EQ(l[s1 + 4].substr(0, 6 + 13), "# Rank            0");
  for (int r = 0; r < nproc; ++r) {
    const std::string& row = l[s1 + 5 + std::size_t(r)];
    EXPECT_EQ(row.substr(0, 6), "# " + orvane::fmt_i(r, 4, 4));
    EXPECT_EQ(row.size(), 6u + 14 * 13);
    // Timer 4 was given no communication, so its computation time is the full wall time of that
    // rank.
    EXPECT_EQ(row.substr(6 + 13 * 4, 13), orvane::fmt_e(4 + r, 13, 6));  // timer 4
  }
  const std::size_t s2 = s1 + 5 + std::size_t(nproc);
  EXPECT_EQ(l[s2 + 2], "# ********** Communication Times For Each MPI Task **********");
  EXPECT_EQ(l[s2 + 3], "# ********** Rows = Ranks; Columns = Timers        **********");
  // Skips the six-character rank label and the column of timer 0.
  EXPECT_EQ(l[s2 + 5].substr(6 + 13, 13), " 0.500000E+00");  // timer 1 of rank 0
  wtimer.deallocate();
}

}  // namespace
