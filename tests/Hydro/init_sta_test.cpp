// Stage 12, the stations: station.in, the location of every station in the resident elements
// with its weights, the stations outside the grid, and rank 0's nine station files.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Core/orvane_format.h"
#include "Core/orvane_glbl.h"
#include "Core/orvane_msgp.h"
#include "Core/orvane_sp.h"
#include "Core/orvane_units.h"
#include "Hydro/orvane_init.h"
#include "grid_fixture.h"
#include "test_support.h"

namespace {

using namespace orvane_glbl;
using orvane_msgp::myrank;
using orvane_msgp::nproc;
using orvane_test::abort_text;

struct Station {
  double x, y;
};

// station.in: flags, count, then one line per station (its number written as text the
// reader must not need as a number).
std::string station_text(const std::vector<int>& flags, const std::vector<Station>& st,
                         std::optional<int> count = {}) {
  std::string t;
  for (int f : flags) t += std::to_string(f) + " ";
  t += "! flags\n" + std::to_string(count.value_or(int(st.size()))) + " ! stations\n";
  for (std::size_t i = 0; i < st.size(); ++i)
    t += "s" + std::to_string(i + 1) + " " + orvane_gridgen::num(st[i].x) + " " +
         orvane_gridgen::num(st[i].y) + " -1\n";
  return t;
}

const std::vector<int> kAllOn = {1, 1, 1, 1, 1, 1, 1, 1, 1};
const std::vector<int> kAllOff = {0, 0, 0, 0, 0, 0, 0, 0, 0};

// Element owners dealt round the processes: neighbouring elements lie on different ones.
int dealt(int ie) {
  return (ie - 1) % nproc;
}

class InitStations : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::make_unique<orvane_test::TempDir>();
    iout_sta = 1, ihot = 0, ics = 1;
  }
  void TearDown() override {
    orvane::release_stations();
    dir_.reset();
  }

  // A 4 x 2 checkerboard of 100 m squares and pairs of triangles: elements 1 (quad, 0..100 x
  // 0..100), 2 ((100, 0) (200, 0) (200, 100)) and 3 ((100, 0) (200, 100) (100, 100)), ...
  // twelve in all.
  static void mixed_grid(bool lonlat = false) {
    orvane_test::Channel c;
    c.nx = 4, c.ny = 2, c.cells = orvane_test::Cells::mixed, c.nvrt = 3;
    if (lonlat) {
      c.lonlat = true, c.x0 = 20, c.y0 = 40, c.dx = c.dy = 0.01;
    } else {
      c.dx = c.dy = 100;
    }
    orvane_test::write_channel(c);
    orvane_test::setup_exchange(dealt, lonlat ? 2 : 1);
  }

  // Stage 12 on station.in of `text`; the abort text or "".
  static std::string run(const std::string& text) {
    orvane::release_stations();
    orvane_test::write_shared("station.in", text);
    return abort_text(orvane::init_stations);
  }

  // The run log of rank 0 (empty elsewhere).
  static std::vector<std::string> mirror() {
    orvane::flush_units();
    return myrank == 0 ? orvane_test::read_lines("mirror.out") : std::vector<std::string>{};
  }
  static std::vector<std::string> outside_lines() {
    std::vector<std::string> l;
    for (const auto& s : mirror())
      if (s.find("Station pts outside domain:") != std::string::npos) l.push_back(s);
    return l;
  }

  // Processes holding station j.
  static int holders(int j) {
    return orvane_msgp::allreduce_sum(int(iep_sta(j) != 0), "test: MPI_Allreduce");
  }

 private:
  std::unique_ptr<orvane_test::TempDir> dir_;
};

TEST_F(InitStations, LocationInTrianglesAndQuadrilaterals) {
  mixed_grid();
  const double snap = orvane::sp(0.01);  // what a coordinate just below 0 becomes
  const struct {
    const char* what;
    Station at;
    int element;  // global element of a one-process run, 0 outside the grid
    double w[4];
  } cases[] = {
      {"inside a triangle", {175, 25}, 2, {0.25, 0.5, 0.25, 0}},
      {"on the side of 2 and 3", {150, 50}, 2, {0.5, 0, 0.5, 0}},
      {"-5e-9 below the south side", {175, -5e-7}, 2, {0.25, 1 - 0.25 - snap, snap, 0}},
      {"-2e-8 below the south side", {175, -2e-6}, 0, {}},
      {"a quadrilateral", {25, 75}, 1, {3.0 / 16, 1.0 / 16, 3.0 / 16, 9.0 / 16}},
      {"outside the grid", {1000, 1000}, 0, {}},
  };
  std::vector<Station> st;
  for (const auto& c : cases) st.push_back(c.at);
  ASSERT_EQ(run(station_text(kAllOn, st)), "");
  ASSERT_EQ(nout_sta, int(st.size()));

  std::vector<std::string> outside;
  for (int j = 1; j <= nout_sta; ++j) {
    const auto& c = cases[j - 1];
    if (c.element == 0) {
      EXPECT_EQ(holders(j), 0) << c.what;
      outside.push_back(orvane::free_format("Station pts outside domain:", j));
      continue;
    }
    EXPECT_GE(holders(j), 1) << c.what;
    // The owner of the element a single process finds finds it too, with the same weights.
    if (iegrpv(c.element) != myrank) continue;
    // Not fatal: the others would wait in the next collective.
    if (iep_sta(j) == 0) {
      ADD_FAILURE() << c.what << ": not held by the element's owner";
      continue;
    }
    EXPECT_EQ(ielg(iep_sta(j)), c.element) << c.what;
    for (int n = 1; n <= 4; ++n) EXPECT_NEAR(arco_sta(j, n), c.w[n - 1], 1e-12) << c.what << n;
  }
  if (myrank == 0) {
    EXPECT_EQ(outside_lines(), outside);
    const auto log = mirror();
    EXPECT_EQ(log.back(), " done preparing station outputs");
  }
}

TEST_F(InitStations, AStationOnAProcessInterfaceIsHeldOnBothSides) {
  mixed_grid();
  ASSERT_EQ(run(station_text(kAllOn, {{150, 50}})), "");
  // Elements 2 and 3 share the side; each holder takes its own element.
  const int mine = iep_sta(1) == 0 ? 0 : ielg(iep_sta(1));
  if (iegrpv(2) == myrank) {
    EXPECT_EQ(mine, 2);
  } else if (iegrpv(3) == myrank) {
    EXPECT_EQ(mine, 3);
    EXPECT_NEAR(arco_sta(1, 1), 0.5, 1e-12);
    EXPECT_NEAR(arco_sta(1, 2), 0.5, 1e-12);
    EXPECT_NEAR(arco_sta(1, 3), 0, 1e-12);
  } else {
    EXPECT_EQ(mine, 0);
  }
  EXPECT_EQ(holders(1), std::min(nproc, 2));
}

TEST_F(InitStations, StationCountAndFile) {
  mixed_grid();
  const std::vector<Station> twelve(12, Station{175, 25});
  std::vector<Station> thirteen = twelve;
  thirteen.push_back({175, 25});
  const struct {
    std::string text, stop;
  } cases[] = {
      {station_text(kAllOn, twelve), ""},  // as many stations as elements
      {station_text(kAllOn, thirteen), "MAIN: too many stations"},
      {station_text(kAllOn, {}, -1), orvane::free_format("MAIN: wrong # of stations:", -1)},
      {station_text(kAllOn, {{175, 25}, {25, 75}}, 3),
       " INIT: station.in: end of file after line 4"},
      {"1 1 1 1 1\n", " INIT: station.in: end of file after line 1"},
  };
  for (const auto& c : cases) {
    orvane_test::TempDir tmp;
    orvane_test::open_run_logs();
    EXPECT_EQ(run(c.text), c.stop) << c.text;
  }
  orvane_test::TempDir tmp;
  orvane_test::open_run_logs();
  orvane::release_stations();
  EXPECT_EQ(abort_text(orvane::init_stations), " INIT: station.in: cannot open");
}

TEST_F(InitStations, OnASphereTheAntipodeIsOutside) {
  mixed_grid(true);
  // A point in the quadrilateral of element 1 and the point opposite it on the earth, which
  // the element's tangent plane would hold too.
  ASSERT_EQ(run(station_text(kAllOn, {{20.0025, 40.0075}, {200.0025, -40.0075}})), "");
  EXPECT_EQ(holders(1), 1);
  EXPECT_EQ(holders(2), 0);
  if (iegrpv(1) == myrank && iep_sta(1) != 0) {
    EXPECT_EQ(ielg(iep_sta(1)), 1);
    // Nearly the weights of the plane: the patch is a hundredth of a degree.
    const double w[4] = {3.0 / 16, 1.0 / 16, 3.0 / 16, 9.0 / 16};
    for (int n = 1; n <= 4; ++n) EXPECT_NEAR(arco_sta(1, n), w[n - 1], 1e-3) << n;
  }
  if (myrank == 0) {
    EXPECT_EQ(outside_lines(),
              std::vector<std::string>{orvane::free_format("Station pts outside domain:", 2)});
  }
}

// ---------------------------------------------------------------- the station files
std::string staout(int j) {
  return "outputs/staout_" + std::to_string(j);
}

TEST_F(InitStations, NineFilesWhateverTheFlags) {
  mixed_grid();
  if (myrank == 0) orvane_test::write_file(staout(5), "left by an earlier run\n");
  ASSERT_EQ(run(station_text(kAllOff, {{175, 25}})), "");
  for (int j = 1; j <= 9; ++j) {
    EXPECT_EQ(orvane::unit_is_open(orvane::unit::staout[j - 1]), myrank == 0) << j;
    if (myrank == 0) {
      EXPECT_TRUE(std::filesystem::exists(staout(j))) << j;
      EXPECT_EQ(orvane_test::read_file(staout(j)), "") << "created empty: " << j;
    }
  }
}

TEST_F(InitStations, HotStartKeepingOutputsOpensTheFilesForUpdate) {
  mixed_grid();
  ihot = 2;
  for (int j = 1; j <= 9; ++j)
    if (myrank == 0 && j != 4) orvane_test::write_file(staout(j), "line of the earlier run\n");
  orvane_msgp::parallel_barrier();
  EXPECT_EQ(run(station_text(kAllOn, {{175, 25}})), "INIT: cannot open file outputs/staout_4");

  if (myrank == 0) orvane_test::write_file(staout(4), "line of the earlier run\n");
  orvane::close_units(1, 2000);
  orvane_test::open_run_logs();
  ASSERT_EQ(run(station_text(kAllOn, {{175, 25}})), "");
  if (myrank != 0) return;
  for (int j = 1; j <= 9; ++j) {
    const int u = orvane::unit::staout[j - 1];
    ASSERT_TRUE(orvane::unit_is_open(u)) << j;
    // Open at the start, for update: what is written goes over the old text, which the
    // hot start positions past.
    orvane::write_text(u, "next");
    orvane::flush_units();
    EXPECT_EQ(orvane_test::read_file(staout(j)), "next of the earlier run\n") << j;
  }
}

}  // namespace
