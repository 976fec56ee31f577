// The two-equation closure (itur 3): single columns with boundary values and shortcuts by
// hand, the variants' switches, its stops, and a neutral and stratified open-channel column
// run to its steady state.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "Core/orvane_format.h"
#include "Core/orvane_glbl.h"
#include "Core/orvane_sp.h"
#include "Hydro/orvane_step.h"
#include "closure_fixture.h"
#include "test_support.h"

using namespace orvane_glbl;
using orvane::sp;
using orvane_test::abort_text;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// ---------------------------------------------------------------- single columns
constexpr int kLevels = 5;                  // levels at -10, -7.5, -5, -2.5, 0
const double kWallQ2 = 0.5 * sp(6.507369);  // q2 at a wall over u*^2

// Surface stress (3e-4, 4e-4) and the velocity (0.3, 0.4) above the bottom level kb with
// drag 2.5e-3: q2 at the surface kWallQ2 x 5e-4, at the bottom kWallQ2 x 6.25e-4.
void stresses(int i, int kb) {
  tau(1, i) = 3e-4, tau(2, i) = 4e-4;
  cdp(i) = 2.5e-3;
  uu2(kb + 1, i) = 0.3, vv2(kb + 1, i) = 0.4;
}
// Density falling (sign -1, stable) or rising (+1, unstable) by 0.5 per level upward.
void layered(int i, int sign) {
  for (int k = 1; k <= nvrt; ++k) prho(k, i) = 1000 + sign * 0.5 * (k - 1);
}

std::vector<double> all(double v) {
  return std::vector<double>(kLevels, v);
}

struct Column {
  const char* name;
  const char* method;
  double lo, hi;                   // diffmin, diffmax
  std::function<void(int)> setup;  // of node i, after the closure's set-up
  // Expected levels 1..5 (not a number: not checked) of q2, xl and of dfv, dfh, dfq1, dfq2.
  std::vector<double> q2, xl, mix;
};

void run_columns(const std::vector<Column>& cases) {
  orvane_test::TempDir tmp;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    closure_test::setup_columns(kLevels, 10);
    closure_test::init_two_eq(c.method, "GA", c.lo, c.hi);
    dt = 100;
    closure_test::each_node(c.setup);
    orvane::step_closure(1);
    using closure_test::mismatch;
    EXPECT_EQ(mismatch(
                  "q2", [](int k, int i) { return q2(k, i); }, c.q2),
              "");
    EXPECT_EQ(mismatch(
                  "xl", [](int k, int i) { return xl(k, i); }, c.xl),
              "");
    for (auto* a : {&dfv, &dfh, &dfq1, &dfq2})
      EXPECT_EQ(mismatch(
                    "mixing", [a](int k, int i) { return (*a)(k, i); }, c.mix),
                "");
    const std::string last = closure_test::last_log_line();
    if (orvane_msgp::myrank == 0) {
      EXPECT_EQ(last, " done MYG-UB two-eq...");
    }
  }
}

TEST(ClosureTwoEq, ColumnsByHand) {
  const double n = kNaN;
  const double q2_s = kWallQ2 * 5e-4, q2_b = kWallQ2 * 6.25e-4;
  // KE: q2min 7.6e-6 (single), xlmin2 = 2 q2min 0.1 (single) x 10 m.
  const double q2min_ke = sp(7.6e-6), xlmin2_ke = 2 * q2min_ke * sp(0.1) * 10;
  const std::vector<double> none = all(n);
  const std::vector<Column> cases = {
      // Rows 4 and 5 only: both overwritten. The lengths at both ends are 0.4 x 0.5 x 2.5,
      // below their bounds; levels 1 and 2 copy level 3.
      {"two wet layers",
       "KE",
       1e-6,
       1,
       [](int i) {
         kbp(i) = 3;
         stresses(i, 3);
       },
       {q2_b, q2_b, q2_b, q2_b, q2_s},
       all(0.5),
       none},
      // The shortcut comes before the density test and any system.
      {"one wet layer", "KE", 1e-6, 1,
       [](int i) {
         kbp(i) = 4;
         prho(1, i) = -99;
         for (int k = 1; k <= nvrt; ++k) uu2(k, i) = kNaN;
       },
       all(q2min_ke), all(xlmin2_ke), all(1e-6)},
      {"dry", "KE", 1e-6, 1,
       [](int i) {
         idry(i) = 1;
         prho(1, i) = -99;
       },
       all(q2min_ke), all(xlmin2_ke), all(1e-6)},
      {"no surface stress", "KE", 1e-6, 1, [](int) {}, {n, n, n, n, q2min_ke}, none, none},
      // "MY" is none of the methods with their own stable c3: a stable column must not stop.
      {"MY in a stable column",
       "MY",
       1e-6,
       1,
       [](int i) {
         layered(i, -1);
         stresses(i, 1);
       },
       {q2_b, q2_b, n, n, q2_s},
       none,
       none},
      // The stability functions give about 1e-2 here: the bounds take over.
      {"raised to diffmin", "KE", 0.2, 0.3, [](int i) { stresses(i, 1); }, none, none, all(0.2)},
      {"cut to diffmax", "KE", 1e-9, 1e-8, [](int i) { stresses(i, 1); }, none, none, all(1e-8)},
  };
  run_columns(cases);
}

// c3 enters only as c3 x dfh in the production of psi, and "MY" and "KL" share every other
// constant: in an unstable column "MY" with dfh = D must give the psi = q2 xl of "KL"
// (c3 = 1 there) with dfh = 0.9 D, and "KL" with the same D must not.
TEST(ClosureTwoEq, MyKeepsC3) {
  orvane_test::TempDir tmp;
  // psi = q2 xl at levels 3 and 4 of node 1 after one step.
  const auto psi = [](const char* method, double d) {
    closure_test::setup_columns(kLevels, 10);
    closure_test::init_two_eq(method, "GA", 1e-6, 1);
    dt = 100;
    closure_test::each_node([d](int i) {
      layered(i, 1);
      stresses(i, 1);
      for (int k = 1; k <= nvrt; ++k) {
        uu2(k, i) = 0.1 * (k - 1);
        q2(k, i) = 1e-3, xl(k, i) = 0.5;
        dfv(k, i) = dfq1(k, i) = dfq2(k, i) = 1e-2, dfh(k, i) = d;
      }
    });
    orvane::step_closure(1);
    return std::vector<double>{q2(3, 1) * xl(3, 1), q2(4, 1) * xl(4, 1)};
  };
  const auto my = psi("MY", 1e-2), kl_scaled = psi("KL", sp(0.9) * 1e-2), kl = psi("KL", 1e-2);
  for (int m = 0; m < 2; ++m) {
    EXPECT_NEAR(my[m], kl_scaled[m], 1e-10 * my[m]) << "level " << m + 3;
    EXPECT_GT(std::fabs(my[m] - kl[m]), 1e-4 * my[m]) << "level " << m + 3;
  }
}

// The levels below the bottom copy the bottom level of all six fields.
TEST(ClosureTwoEq, LevelsBelowTheBottomCopyIt) {
  orvane_test::TempDir tmp;
  closure_test::setup_columns(kLevels, 10);
  closure_test::init_two_eq("UB", "KC", 1e-6, 1);
  dt = 100;
  closure_test::each_node([](int i) {
    kbp(i) = 2;
    stresses(i, 2);
    layered(i, -1);
  });
  orvane::step_closure(1);
  int copies = 0;
  for (int i = 1; i <= npa; ++i)
    for (auto* a : {&q2, &xl, &dfv, &dfh, &dfq1, &dfq2}) {
      copies += (*a)(1, i) == (*a)(2, i);
      EXPECT_GT((*a)(2, i), 0);
    }
  EXPECT_EQ(copies, 6 * npa);
}

// An unknown method is found only at a layer whose buoyancy term is not positive.
TEST(ClosureTwoEq, UnknownMethodOnlyWhereNotUnstable) {
  orvane_test::TempDir tmp;
  for (const int sign : {1, 0}) {
    SCOPED_TRACE(sign);
    closure_test::setup_columns(kLevels, 10);
    closure_test::init_two_eq("KE", "GA", 1e-6, 1);
    mid = "XX";
    closure_test::each_node([sign](int i) { layered(i, sign); });
    const std::string got = abort_text([] { orvane::step_closure(1); });
    EXPECT_EQ(got, sign == 1 ? "" : " Unknown closure model:XX");
  }
}

TEST(ClosureTwoEq, Stops) {
  struct Case {
    const char* name;
    const char* method;
    std::function<void(int)> setup;
    std::string text;  // the whole text, or its beginning when it ends with "..."
  };
  const std::vector<Case> cases = {
      {"wet node without density", "KE", [](int i) { prho(1, i) = -99; }, "STEP: Impossible dry 2"},
      // The surface through the top layer's centre (-1.25).
      {"layer centre on the surface", "MY", [](int i) { eta2(i) = -1.25; },
       orvane::free_format("Zero in proximity function:", 1, 5)},
      // The bed at level 2: no room for a length scale there.
      {"level on the bed", "KE", [](int i) { dp(i) = 7.5; },
       orvane::free_format("Dist<0 in MY-G", 1, 2, 7.5, 7.5, 0.0)},
      // A dip of the last step's q2 below zero is carried into the solution once the
      // lower bound lets it through.
      {"negative q2", "KE",
       [](int i) {
         q2min = -1;
         const double old[] = {1e-3, 2e-3, -1.5e-3, 2e-3, 1e-3};
         for (int k = 1; k <= nvrt; ++k) q2(k, i) = old[k - 1];
       },
       " Negative q2..."},
  };
  orvane_test::TempDir tmp;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    closure_test::setup_columns(kLevels, 10);
    closure_test::init_two_eq(c.method, "GA", 1e-6, 1);
    closure_test::each_node(c.setup);
    const std::string got = abort_text([] { orvane::step_closure(1); });
    if (c.text.ends_with("...")) {
      EXPECT_TRUE(got.starts_with(c.text.substr(0, c.text.size() - 3))) << got;
    } else {
      EXPECT_EQ(got, c.text);
    }
  }
}

// ---------------------------------------------------------------- a 10 m open channel
constexpr double kKappa = 0.4;
constexpr double kDepth = 10;    // [m]
constexpr double kUstar = 0.05;  // friction velocity [m s-1]
constexpr double kZ0 = 0.01;     // roughness length [m]
constexpr int kChannelLevels = 20;
constexpr double kDiffmin = 1e-5;  // [m2 s-1]

// Node 1's dfv after `steps` steps and its largest change in the last one over its largest
// value: the log-law velocity u* / kappa ln((z + h + z0) / z0) at every level, the drag that
// gives the bottom stress u*^2 from the velocity of the first level above the bed, no surface
// stress, density falling upward by drho over the depth.
struct Steady {
  std::vector<double> dfv;
  double change = 0;
};
Steady run_channel(const char* method, double drho, int steps) {
  closure_test::setup_columns(kChannelLevels, kDepth);
  closure_test::init_two_eq(method, "GA", kDiffmin, 1);
  dt = 100;
  closure_test::each_node([&](int i) {
    for (int k = 1; k <= nvrt; ++k) {
      const double above_bed = znl(k, i) + kDepth;
      uu2(k, i) = kUstar / kKappa * std::log((above_bed + kZ0) / kZ0);
      prho(k, i) = 1000 + drho * (1 - above_bed / kDepth);
    }
    const double u1 = uu2(2, i);
    cdp(i) = kUstar * kUstar / (u1 * u1);
  });
  std::vector<double> before(std::size_t(nvrt), 0.0);
  for (int it = 1; it <= steps; ++it) {
    for (int k = 1; k <= nvrt; ++k) before[std::size_t(k - 1)] = dfv(k, 1);
    orvane::step_closure(it);
  }
  Steady s;
  double top = 0, change = 0;
  for (int k = 1; k <= nvrt; ++k) {
    s.dfv.push_back(dfv(k, 1));
    top = std::max(top, dfv(k, 1));
    change = std::max(change, std::fabs(dfv(k, 1) - before[std::size_t(k - 1)]));
  }
  s.change = change / top;
  return s;
}

// A neutral channel settles to a viscosity largest inside the column whose depth mean is that
// of the parabolic kappa u* z (1 - z / H), kappa u* H / 6, within a factor 2 (q2 is twice
// the turbulent kinetic energy, the constants treat it as the energy itself). Stratification
// lowers it at every interior level, and strong stratification shuts it down to diffmin.
TEST(ClosureTwoEq, OpenChannelSteadyState) {
  orvane_test::TempDir tmp;
  const double parabolic = kKappa * kUstar * kDepth / 6;
  for (const char* method : {"MY", "KE"}) {
    SCOPED_TRACE(method);
    const Steady neutral = run_channel(method, 0, 2000);
    EXPECT_LT(neutral.change, 1e-6);
    const auto top = std::max_element(neutral.dfv.begin(), neutral.dfv.end());
    EXPECT_GT(top - neutral.dfv.begin(), 1);
    EXPECT_LT(top - neutral.dfv.begin(), kChannelLevels - 2);
    double mean = 0;  // trapezoidal over the evenly spaced levels
    for (int k = 1; k < kChannelLevels; ++k)
      mean += (neutral.dfv[std::size_t(k)] + neutral.dfv[std::size_t(k - 1)]) / 2;
    mean /= kChannelLevels - 1;
    EXPECT_GT(mean, parabolic / 2);
    EXPECT_LT(mean, parabolic * 2);

    const Steady mild = run_channel(method, 0.05, 2000);
    EXPECT_LT(mild.change, 1e-6);
    for (int k = 2; k < kChannelLevels; ++k)
      EXPECT_LT(mild.dfv[std::size_t(k - 1)], neutral.dfv[std::size_t(k - 1)]) << "level " << k;

    const Steady strong = run_channel(method, 5, 2000);
    int at_floor = 0;
    for (int k = 2; k < kChannelLevels; ++k) {
      EXPECT_GE(strong.dfv[std::size_t(k - 1)], kDiffmin);
      at_floor += strong.dfv[std::size_t(k - 1)] == kDiffmin;
    }
    EXPECT_GT(at_floor, kChannelLevels / 2);
  }
}

}  // namespace
