// Horizontal viscosity on a channel of triangles and a strip of quadrilaterals: uniform
// fields, one-side bumps and their second application, neighbours whose bottom lies above
// the level, the skip rules (dry and blocked sides, dry elements), the switch off, and its
// stops.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "Core/orvane_alloc.h"
#include "Core/orvane_glbl.h"
#include "Core/orvane_msgp.h"
#include "Hydro/hydraulic_structures.h"
#include "Hydro/orvane_step.h"
#include "closure_fixture.h"
#include "test_support.h"

using namespace orvane_glbl;
using orvane_test::Cells;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kCoef = 0.1, kDt = 100;  // c / dt = 1e-3 [s-1]
constexpr double kUnit = kCoef / kDt;

// Every test deals the elements round the processes one by one: a side's neighbours lie on
// other processes. 4 x 2 cells of triangles, or a 4 x 1 strip of quadrilaterals, 100 m cells, 10 m
// deep.
orvane_test::Channel grid(Cells cells) {
  orvane_test::Channel c;
  c.cells = cells;
  c.nx = 4, c.ny = cells == Cells::quad ? 1 : 2, c.dx = c.dy = 100, c.depth0 = 10, c.nvrt = 5;
  return c;
}

// Local side or element whose centre is (x, y), 0 when this process does not hold it.
int side_at(double x, double y) {
  for (int j = 1; j <= nsa; ++j)
    if (std::fabs(xcj(j) - x) < 1e-6 && std::fabs(ycj(j) - y) < 1e-6) return j;
  return 0;
}
int element_at(double x, double y) {
  for (int e = 1; e <= nea; ++e)
    if (std::fabs(xctr(e) - x) < 1e-6 && std::fabs(yctr(e) - y) < 1e-6) return e;
  return 0;
}

// Side j shares a wet element and a node with side b.
bool touches(int j, int b) {
  if (j == b) return false;
  bool element = false, node = false;
  for (int m = 1; m <= 2; ++m)
    for (int n = 1; n <= 2; ++n) {
      const int e = isdel(m, j);
      element |= e > 0 && e == isdel(n, b) && idry_e(e) != 1;
      node |= isidenode(m, j) == isidenode(n, b);
    }
  return element && node;
}

struct Case {
  const char* name;
  Cells cells;
  int ihorcon;
  double bx, by;                    // centre of the bumped side (u = 1 there, 0 elsewhere);
                                    // not a number: u = 1, v = 0.5 at every side
  std::function<void(int)> change;  // with the bumped side (0 when not held here)
  double self, touching;            // expected d2uv(1) in c / dt at the bump and at the sides
                                    // touching it (not a number: not checked); 0 elsewhere
};

// "" when every resident side matches the case at every level (0 up to its bottom), else the
// first difference.
std::string check(const Case& c, int bump) {
  for (int j = 1; j <= ns; ++j) {
    const bool at_bump = bump > 0 && j == bump, near = bump > 0 && touches(j, bump);
    const double want = at_bump ? c.self : near ? c.touching : 0;
    if (std::isnan(want) || (c.ihorcon == 2 && !at_bump)) continue;
    for (int k = 1; k <= nvrt; ++k) {
      const double w = k <= kbs(j) ? 0 : want * kUnit;
      if (!(std::fabs(d2uv(1, k, j) - w) <= 1e-12 * kUnit) || d2uv(2, k, j) != 0)
        return "side at (" + orvane_gridgen::num(xcj(j)) + ", " + orvane_gridgen::num(ycj(j)) +
               ") level " + std::to_string(k) + ": " + orvane_gridgen::num(d2uv(1, k, j)) +
               ", not " + orvane_gridgen::num(w);
    }
  }
  return "";
}

void run(const std::vector<Case>& cases) {
  orvane_test::TempDir tmp;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    closure_test::setup_channel_state(grid(c.cells), true);
    ihorcon = c.ihorcon, hvis_coef0 = kCoef, dt = kDt;
    const bool uniform = std::isnan(c.bx);
    const int bump = uniform ? 0 : side_at(c.bx, c.by);
    for (int j = 1; j <= nsa; ++j)
      for (int k = 1; k <= nvrt; ++k) {
        su2(k, j) = uniform || j == bump ? 1 : 0;
        sv2(k, j) = uniform ? 0.5 : 0;
      }
    d2uv.fill(7);  // stale values
    if (c.change) c.change(bump);
    orvane::step_hvis(1);
    EXPECT_EQ(check(c, bump), "");
  }
}

TEST(Hvis, LaplacianByHand) {
  const double n = kNaN;
  const std::vector<Case> cases = {
      {"uniform triangles", Cells::tri, 1, n, n, nullptr, 0, 0},
      {"uniform quadrilaterals", Cells::quad, 1, n, n, nullptr, 0, 0},
      // The diagonal of cell (1, 0): two triangles, four touching sides.
      {"interior side", Cells::tri, 1, 150, 50, nullptr, -4, 1},
      {"boundary side", Cells::tri, 1, 150, 0, nullptr, -2, 1},
      // Between cells 1 and 2: the opposite sides of both cells stay 0.
      {"quadrilaterals", Cells::quad, 1, 200, 50, nullptr, -4, 1},
      // The lower triangle of cell (1, 0) dry: its sides do not see the bump.
      {"dry element", Cells::tri, 1, 150, 50,
       [](int) {
         if (const int e = element_at(500.0 / 3, 100.0 / 3); e > 0) idry_e(e) = 1;
       },
       -2, 1},
      {"dry side", Cells::tri, 1, 150, 50,
       [](int b) {
         if (b > 0) idry_s(b) = 1;
       },
       0, 1},
  };
  run(cases);
}

// isblock_sd has no creation group (the structures stage makes it): made here, and freed.
TEST(Hvis, BlockedSides) {
  struct Release {
    ~Release() { isblock_sd.deallocate(); }
  } release;
  const std::vector<Case> cases = {
      {"closed by a structure", Cells::tri, 1, 150, 50,
       [](int b) {
         ihydraulics = 1, hydraulic_structures::nhtblocks = 1;
         orvane_test::fresh(isblock_sd, 2, nsa);
         if (b > 0) isblock_sd(1, b) = 1;
       },
       0, 1},
      // The table counts only while structures are on.
      {"structures off", Cells::tri, 1, 150, 50,
       [](int b) {
         ihydraulics = 0, hydraulic_structures::nhtblocks = 1;
         orvane_test::fresh(isblock_sd, 2, nsa);
         if (b > 0) isblock_sd(1, b) = 1;
       },
       -4, 1},
  };
  run(cases);
}

// Applied twice: the first pass gives -4 at the bump and 1 at its four touching sides, the
// second 4 x 1 - 4 x (-4) = 20, stored with the opposite sign.
TEST(Hvis, BiLaplacianByHand) {
  const double n = kNaN;
  const std::vector<Case> cases = {
      {"uniform", Cells::tri, 2, n, n, nullptr, 0, 0},
      {"interior side", Cells::tri, 2, 150, 50, nullptr, -20, n},
      {"quadrilaterals", Cells::quad, 2, 200, 50, nullptr, -20, n},
  };
  run(cases);
}

// A touching side whose levels lie half a layer higher and begin at level 3, with u = k at
// level k: the bump's levels 2 and 3 lie below it and take its bottom value 3, levels 4 and
// 5 lie halfway between two of its levels.
TEST(Hvis, NeighbourProfileInterpolated) {
  orvane_test::TempDir tmp;
  closure_test::setup_channel_state(grid(Cells::tri), true);
  ihorcon = 1, hvis_coef0 = kCoef, dt = kDt;
  su2.fill(0), sv2.fill(0);
  for (int j = 1; j <= nsa; ++j)
    for (int k = 1; k <= nvrt; ++k) zs(k, j) = -10 + 2.5 * (k - 1);
  if (const int s = side_at(200, 50); s > 0) {  // touches the diagonal of cell (1, 0)
    kbs(s) = 3;
    for (int k = 1; k <= nvrt; ++k) {
      su2(k, s) = k < 3 ? 99 : k;
      zs(k, s) += 1.25;
    }
  }
  orvane::step_hvis(1);
  const int b = side_at(150, 50);
  if (b > 0 && b <= ns) {
    const double want[] = {0, 3, 3, 3.5, 4.5};
    for (int k = 1; k <= nvrt; ++k) EXPECT_NEAR(d2uv(1, k, b), want[k - 1] * kUnit, 1e-15) << k;
  }
}

TEST(Hvis, SwitchedOffStillLogs) {
  orvane_test::TempDir tmp;
  for (const int option : {0, 1}) {
    closure_test::setup_channel_state(grid(Cells::tri), true);
    ihorcon = option, hvis_coef0 = kCoef, dt = kDt;
    su2.fill(0);
    d2uv.fill(7);
    orvane::step_hvis(1);
    int nonzero = 0;
    for (double v : d2uv) nonzero += v != 0;
    EXPECT_EQ(nonzero, 0);
    const std::string last = closure_test::last_log_line();
    if (orvane_msgp::myrank == 0) {
      EXPECT_EQ(last, " done horizontal viscosity... ");
    }
  }
}

TEST(Hvis, Stops) {
  orvane_test::TempDir tmp;
  closure_test::setup_channel_state(grid(Cells::tri), true);
  ihorcon = 1, hvis_coef0 = kCoef, dt = kDt;
  orvane::alloc_failure_at = 1;
  EXPECT_EQ(orvane_test::abort_text([] { orvane::step_hvis(1); }),
            "MAIN: fail to allocate swild98 (3)");
  orvane::alloc_failure_at = 0;
  elside.fill(0);  // no side is found in its elements
  EXPECT_EQ(orvane_test::abort_text([] { orvane::step_hvis(1); }), "STEP: Cannot find a side");
}

}  // namespace
