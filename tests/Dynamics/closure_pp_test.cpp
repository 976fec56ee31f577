// The Richardson-number closure (itur 2) on single columns: depth-interpolated bounds, the
// shear floor and the Ri clamp (also for values that are not numbers), dry nodes and levels
// below the bottom, and its stops.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "Core/orvane_format.h"
#include "Core/orvane_glbl.h"
#include "Hydro/orvane_step.h"
#include "closure_fixture.h"
#include "test_support.h"

using namespace orvane_glbl;
using orvane_test::abort_text;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr int kLevels = 5;  // levels at -10, -7.5, -5, -2.5, 0

std::vector<double> all(double v) {
  return std::vector<double>(kLevels, v);
}

// Set 1 up to 4 m, set 2 from 16 m on.
void set_pp_parameters() {
  itur = 2;
  h1_pp = 4, h2_pp = 16;
  vdmax_pp1 = 1e-2, vdmin_pp1 = 1e-5, tdmin_pp1 = 1e-6;
  vdmax_pp2 = 5e-2, vdmin_pp2 = 5e-5, tdmin_pp2 = 5e-6;
}

// Density falling by 0.5 per level upward: interior gradient -1 / 5 [kg m-4].
void stable(int i) {
  for (int k = 1; k <= nvrt; ++k) prho(k, i) = 1000 + 0.5 * (nvrt - k);
}
// u rising by 0.1 per level: shear 0.04 s-1 everywhere.
void sheared(int i) {
  for (int k = 1; k <= nvrt; ++k) uu2(k, i) = 0.1 * (k - 1);
}

// Stable density with shear 0.04: N2 = 9.81 (0.2 - 0.00436) / 1000 = 1.9192284e-3,
// Ri = N2 / 1.6e-3 = 1.19951775, f = 6.99758875; with set 1, dfv = 0.01 / f^2 + 1e-5 and
// dfh = dfv / f + 1e-6. The end levels have no density gradient: Ri = 0.
constexpr double kStableDfv = 2.1422230300039222e-4, kStableDfh = 3.16137314800605e-05;
// Without shear (floor 1e-10) the interior Ri is 1.9e7: dfv is vmin to 1e-13.
constexpr double kFloorDfv = 1.0000000000001087e-05, kFloorDfh = 1.0000001042085443e-06;

TEST(ClosurePP, ColumnsByHand) {
  struct Case {
    const char* name;
    double depth;                    // dp: selects the bounds
    std::function<void(int)> setup;  // of node i
    std::vector<double> dfv, dfh;    // levels 1..5
  };
  const std::vector<Case> cases = {
      // Uniform: N2 = -9.81 x 4.36e-6 < 0 gives Ri = 0, dfv = vmax + vmin.
      {"at h1", 4, nullptr, all(0.01001), all(0.010011)},
      {"shallower than h1", 1, nullptr, all(0.01001), all(0.010011)},
      // Halfway: every bound halfway, (0.03, 3e-5, 3e-6).
      {"midway", 10, nullptr, all(0.03003), all(0.030033)},
      // A quarter of the way, where weights taken from the wrong end would give 3/4.
      {"quarter way", 7, nullptr, all(0.02002), all(0.020022)},
      {"at h2", 16, nullptr, all(0.05005), all(0.050055)},
      {"deeper than h2", 30, nullptr, all(0.05005), all(0.050055)},
      {"stable with shear",
       4,
       [](int i) {
         stable(i);
         sheared(i);
       },
       {0.01001, kStableDfv, kStableDfv, kStableDfv, 0.01001},
       {0.010011, kStableDfh, kStableDfh, kStableDfh, 0.010011}},
      // A shear that is not a number takes the floor.
      {"shear not a number",
       4,
       [](int i) {
         stable(i);
         for (int k = 1; k <= nvrt; ++k) vv2(k, i) = kNaN;
       },
       {0.01001, kFloorDfv, kFloorDfv, kFloorDfv, 0.01001},
       {0.010011, kFloorDfh, kFloorDfh, kFloorDfh, 0.010011}},
      // A density that is not a number makes Ri one at the levels beside it: taken as 0.
      {"Ri not a number",
       4,
       [](int i) {
         stable(i);
         prho(3, i) = kNaN;
       },
       {0.01001, 0.01001, kFloorDfv, 0.01001, 0.01001},
       {0.010011, 0.010011, kFloorDfh, 0.010011, 0.010011}},
      {"dry", 4,
       [](int i) {
         idry(i) = 1;
         prho(1, i) = -99;
       },
       all(0), all(0)},
      // The bottom at level 2: level 1 stays 0, level 2 is an end level.
      {"bottom at level 2",
       4,
       [](int i) { kbp(i) = 2; },
       {0, 0.01001, 0.01001, 0.01001, 0.01001},
       {0, 0.010011, 0.010011, 0.010011, 0.010011}},
  };
  orvane_test::TempDir tmp;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    closure_test::setup_columns(kLevels, 10);
    set_pp_parameters();
    closure_test::each_node([&](int i) {
      dp(i) = c.depth;
      for (int k = 1; k <= nvrt; ++k) dfv(k, i) = dfh(k, i) = -1;  // stale values
      if (c.setup) c.setup(i);
    });
    orvane::step_closure(1);
    EXPECT_EQ(closure_test::mismatch(
                  "dfv", [](int k, int i) { return dfv(k, i); }, c.dfv),
              "");
    EXPECT_EQ(closure_test::mismatch(
                  "dfh", [](int k, int i) { return dfh(k, i); }, c.dfh),
              "");
    const std::string last = closure_test::last_log_line();
    if (orvane_msgp::myrank == 0) {
      EXPECT_EQ(last, " done turbulence closure (PP)...");
    }
  }
}

TEST(ClosurePP, Stops) {
  struct Case {
    const char* name;
    std::function<void(int)> setup;
    const char* text;
  };
  const std::vector<Case> cases = {
      {"wet node without density", [](int i) { prho(1, i) = -99; }, "Impossible dry 1"},
      {"column of one level", [](int i) { kbp(i) = nvrt; }, "STEP: k1=k2"},
  };
  orvane_test::TempDir tmp;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    closure_test::setup_columns(kLevels, 10);
    set_pp_parameters();
    closure_test::each_node(c.setup);
    EXPECT_EQ(abort_text([] { orvane::step_closure(1); }), c.text);
  }
}

}  // namespace
