// Stage 19, the station outputs: the values at the stations from the fields of the step, the
// mean over the processes holding a station, the lines of rank 0's station files.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Core/orvane_format.h"
#include "Core/orvane_glbl.h"
#include "Core/orvane_msgp.h"
#include "Core/orvane_state.h"
#include "Core/orvane_units.h"
#include "Hydro/orvane_init.h"
#include "Hydro/orvane_step.h"
#include "grid_fixture.h"
#include "test_support.h"

namespace {

using namespace orvane_glbl;
using orvane::fmt_e;
using orvane_gridgen::num;
using orvane_msgp::myrank;
using orvane_msgp::nproc;
using orvane_test::Cells;
using orvane_test::Channel;

struct Station {
  double x, y, z;
};

std::string station_text(const std::vector<int>& flags, const std::vector<Station>& st) {
  std::string t;
  for (int f : flags) t += std::to_string(f) + " ";
  t += "\n" + std::to_string(st.size()) + "\n";
  for (std::size_t i = 0; i < st.size(); ++i)
    t +=
        std::to_string(i + 1) + " " + num(st[i].x) + " " + num(st[i].y) + " " + num(st[i].z) + "\n";
  return t;
}

std::string staout(int j) {
  return "outputs/staout_" + std::to_string(j);
}

class StationsOutputs : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::make_unique<orvane_test::TempDir>();
    iout_sta = 1, nspool_sta = 1, ihot = 0, ics = 1, dt = 100;
  }
  void TearDown() override {
    orvane::release_stations();
    dir_.reset();
  }

  // The channel with elements dealt round the processes, the model state and the stations.
  static void build(const Channel& c, const std::string& stations) {
    orvane_test::write_channel(c);
    orvane_test::setup_exchange([](int ie) { return (ie - 1) % nproc; });
    ntracers = 2;
    alloc_model_state();
    orvane_test::write_shared("station.in", stations);
    ASSERT_EQ(orvane_test::abort_text(orvane::init_stations), "");
  }

  // Steps first..last of the station stage.
  static void steps(int first, int last) {
    for (int it = first; it <= last; ++it) {
      time_stamp = it * dt;
      orvane::step_station_outputs(it);
    }
    orvane::flush_units();
  }

  static std::vector<std::string> lines(int j) {
    return myrank == 0 ? orvane_test::read_lines(staout(j)) : std::vector<std::string>{};
  }

 private:
  std::unique_ptr<orvane_test::TempDir> dir_;
};

// The first elements of the 2 x 2 checkerboard of 100 m cells: 1 the square (nodes 1 2 5 4),
// 2 the triangle (2 3 6) below the diagonal, 3 the triangle (2 6 5) above it, here dry. Levels at
// -10, -4 and 0 m, node 4 with its bottom at level 2. Variable j at global node g: 100 j + g,
// and 100 j + 10 k + g at level k for the profiles.
Channel two_cells() {
  Channel c;
  c.nx = 2, c.ny = 2, c.dx = c.dy = 100, c.cells = Cells::mixed, c.nvrt = 3;
  return c;
}

void set_fields() {
  const double z[] = {-10, -4, 0};
  for (int i = 1; i <= npa; ++i) {
    const double g = iplg(i);
    eta2(i) = 100 + g, pr(i) = 200 + g, windx(i) = 300 + g, windy(i) = 400 + g;
    kbp(i) = iplg(i) == 4 ? 2 : 1;
    for (int k = 1; k <= nvrt; ++k) {
      znl(k, i) = z[k - 1];
      tr_nd(1, k, i) = 500 + 10 * k + g, tr_nd(2, k, i) = 600 + 10 * k + g;
      uu2(k, i) = 700 + 10 * k + g, vv2(k, i) = 800 + 10 * k + g, ww2(k, i) = 900 + 10 * k + g;
    }
  }
  for (int e = 1; e <= nea; ++e) idry_e(e) = ielg(e) == 3;
}

TEST_F(StationsOutputs, ValuesAtTheStations) {
  // Station: position; hand value of variables 1 to 4 and of 5 to 9 beyond 100 j, or the
  // marks of a dry element and of no holder.
  constexpr double kDry = -999, kNone = -9999;
  const struct {
    const char* what;
    Station at;
    double surface, profile;
  } cases[] = {
      // weights 3/8 1/8 1/8 3/8 at nodes 1 2 5 4
      {"above the surface", {25, 50, 1}, 2.75, 32.75},
      {"below the bottom", {25, 50, -20}, 2.75, 16.5},  // node 4's bottom at level 2
      {"between levels", {25, 50, -7}, 2.75, 19.625},   // halfway, node 4 at its bottom
      {"outside every element", {1000, 1000, -7}, kNone, kNone},
      {"in the dry element", {125, 75, -7}, 4.5, kDry},  // weights 1/4 1/4 1/2
      {"on the side of the wet and the dry one", {150, 50, -7}, 4, 19},
  };
  std::vector<Station> st;
  for (const auto& c : cases) st.push_back(c.at);
  build(two_cells(), station_text({1, 1, 1, 1, 1, 1, 1, 1, 1}, st));
  set_fields();
  steps(1, 1);

  // The layout in full once: the time, then each value after one blank, E14.6.
  EXPECT_EQ(lines(1), myrank == 0 ? std::vector<std::string>{"  0.100000E+03   0.102750E+03 "
                                                             "  0.102750E+03   0.102750E+03 "
                                                             " -0.999900E+04   0.104500E+03 "
                                                             "  0.104000E+03"}
                                  : std::vector<std::string>{});
  if (myrank != 0) return;
  for (int j = 1; j <= 9; ++j) {
    std::string want = fmt_e(100, 14, 6);
    for (const auto& c : cases) {
      const double v = j <= 4 ? c.surface : c.profile;
      want += ' ' + fmt_e(v == kDry || v == kNone ? v : 100 * j + v, 14, 6);
    }
    EXPECT_EQ(lines(j), std::vector<std::string>{want}) << "variable " << j;
  }
}

TEST_F(StationsOutputs, LinesEveryNspoolStepsAndTheLogEveryStep) {
  nspool_sta = 10;
  build(two_cells(), station_text({1, 1, 0, 1, 1, 1, 1, 1, 1}, {{25, 50, 1}}));
  set_fields();
  steps(1, 20);
  if (myrank != 0) return;
  for (int j = 1; j <= 9; ++j) {
    const std::vector<std::string> want =
        j == 3 ? std::vector<std::string>{}
               : std::vector<std::string>{
                     "  0.100000E+04" + (' ' + fmt_e(100 * j + (j <= 4 ? 2.75 : 32.75), 14, 6)),
                     "  0.200000E+04" + (' ' + fmt_e(100 * j + (j <= 4 ? 2.75 : 32.75), 14, 6))};
    EXPECT_EQ(lines(j), want) << "variable " << j;
  }
  EXPECT_EQ(orvane_test::read_file(staout(3)), "") << "a disabled variable's file is untouched";
  int done = 0;
  for (const auto& l : orvane_test::read_lines("mirror.out"))
    done += l == " done station outputs...";
  EXPECT_EQ(done, 20);
}

TEST_F(StationsOutputs, SixThousandValuesALine) {
  // 6100 triangles, so that 6001 stations are allowed: 6000 in element 1, the last outside.
  Channel c;
  c.nx = 61, c.ny = 50, c.dx = c.dy = 10, c.nvrt = 2;
  std::vector<Station> st(6000, Station{7, 2, 0});
  st.push_back({-50, -50, 0});
  build(c, station_text({1, 0, 0, 0, 0, 0, 0, 0, 0}, st));
  eta2.fill(0.5);
  steps(1, 1);
  if (myrank != 0) return;
  std::string first = "  0.100000E+03";
  for (int i = 0; i < 6000; ++i) first += "   0.500000E+00";
  EXPECT_EQ(lines(1), (std::vector<std::string>{first, "  -0.999900E+04"}));
}

}  // namespace
