// The conditions of the momentum stage after the column solves: open-boundary flow types by
// hand, land sides (tangential part only, or none), both kinds of structure face, the Shapiro
// filter with its exchange, and every stop of the side loop.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "Core/orvane_array.h"
#include "Core/orvane_format.h"
#include "Core/orvane_glbl.h"
#include "Hydro/hydraulic_structures.h"
#include "Hydro/step_momentum.h"
#include "momentum_fixture.h"
#include "test_support.h"

using namespace orvane_glbl;
using namespace momentum_test;
using orvane::free_format;

namespace {

constexpr double kU0 = 0.3, kV0 = -0.2;  // the flow every side starts with [m s-1]

class MomentumConditions : public MomentumTest {};

// An elevation slope of 1e-5 in x, old and new: the column solve takes g dt 1e-5 = 0.00981 m/s
// off u, so the computed velocity differs from the old one.
constexpr double kSlope = 1e-5, kDu = -0.00981;
void slope_x() {
  auto& g = orvane::side_grad;
  for (int j = 1; j <= nsa; ++j) g.deta1_dx(j) = g.deta2_dx(j) = kSlope;
}

// Sides of the open west end held here (ghosts included).
std::vector<int> open_sides() {
  std::vector<int> s;
  for (int j = 1; j <= nsa; ++j)
    if (isbs(j) > 0) s.push_back(j);
  return s;
}

// Open-boundary types: the boundary nodes at eta1 = 0.2, eta2 = e2, mean elevation 0.05,
// boundary velocity (0.1, 0.4); depth 10 m.
TEST_F(MomentumConditions, OpenBoundaryTypes) {
  // The normal velocity expected at side j; none: the boundary velocity itself.
  struct Case {
    const char* name;
    int type;
    double e2;
    std::function<double(int j)> vn;
  };
  const std::vector<Case> cases = {
      // (1 + 2 * 0.2) / 200 * 0.5 / 10.5
      {"rating curve", -2, 0.5, [](int) { return 1.4 / 200 * 0.5 / 10.5; }},
      {"rating curve at eta2 = 0", -2, 0, [](int) { return 0.0; }},
      {"Flather", -1, 0.15,
       [](int j) { return 0.1 * snx(j) + 0.4 * sny(j) + std::sqrt(9.81 / 10) * 0.1; }},
      {"imposed", 1, 0.1, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    setup(channel(6));
    uniform_flow(kU0, kV0);
    ifltype(1) = c.type;
    disch_coef[1] = 1, disch_coef[2] = 2, disch_coef[3] = disch_coef[4] = 0;
    clen(1) = 200;
    for (int i = 1; i <= npa; ++i) eta1(i) = 0.2, eta2(i) = c.e2, eta_mean(i) = 0.05;
    uth.fill(0.1);
    vth.fill(0.4);
    orvane::momentum_sides(1);
    for (int j : open_sides())
      for (int k = kbs(j); k <= nvrt; ++k) {
        const bool imposed = !c.vn;
        const double vn = imposed ? 0 : c.vn(j);
        const double u = imposed ? 0.1 : vn * snx(j), v = imposed ? 0.4 : vn * sny(j);
        ASSERT_NEAR(su2(k, j), u, 1e-14) << where(j, k);
        ASSERT_NEAR(sv2(k, j), v, 1e-14) << where(j, k);
      }
  }
}

// Relaxed types: the outflow and inflow factors by the sign of the computed normal velocity,
// which is relaxed (not the old one).
TEST_F(MomentumConditions, RelaxedBoundary) {
  for (const double sign : {1.0, -1.0}) {
    SCOPED_TRACE(sign);
    setup(channel(6));
    uniform_flow(sign * kU0, 0);
    slope_x();
    ifltype(1) = -4;
    vobc1(1) = 0.25, vobc2(1) = 0.75;
    uth.fill(0.1);
    vth.fill(0.4);
    orvane::momentum_sides(1);
    const double u = sign * kU0 + kDu;  // the computed velocity
    for (int j : open_sides()) {
      const double vm = u * snx(j);
      const double f = vm <= 0 ? 0.25 : 0.75;
      for (int k = kbs(j); k <= nvrt; ++k) {
        ASSERT_NEAR(su2(k, j), (1 - f) * u + f * 0.1, 1e-12) << where(j, k);
        ASSERT_NEAR(sv2(k, j), f * 0.4, 1e-14) << where(j, k);
      }
    }
  }
}

// Land sides of a bent channel (normals in every direction): only the tangential part of
// the flow stays with islip 0, nothing with islip 1.
TEST_F(MomentumConditions, LandSides) {
  for (const int slip : {0, 1}) {
    SCOPED_TRACE(slip);
    Channel c = channel(6);
    c.radius = 600;
    setup(c);
    uniform_flow(kU0, kV0);
    islip = slip;
    orvane::momentum_sides(1);
    int seen = 0;
    for (int j = 1; j <= nsa; ++j) {
      if (isbs(j) != -1) continue;
      ++seen;
      const double t = snx(j) * kV0 - sny(j) * kU0;  // tangential part of the flow
      for (int k = kbs(j); k <= nvrt; ++k) {
        const double un = su2(k, j) * snx(j) + sv2(k, j) * sny(j);
        const double ut = snx(j) * sv2(k, j) - sny(j) * su2(k, j);
        ASSERT_NEAR(un, 0, 1e-15) << where(j, k);
        ASSERT_NEAR(ut, slip == 0 ? t : 0, 1e-14) << where(j, k);
      }
    }
    EXPECT_GT(seen, 0);
  }
}

// Structure faces: block_nudge 0.25, old flow (0.3, -0.2), direction (0.6, 0.8, 0), face
// velocities 0.3 (face 1) and 0.4 (face 2); the faces take the old flow, not the computed one.
TEST_F(MomentumConditions, StructureFaces) {
  setup(channel(6));
  uniform_flow(kU0, kV0);
  slope_x();
  ihydraulics = 1, hydraulic_structures::nhtblocks = 1, hydraulic_structures::block_nudge = 0.25;
  orvane_test::fresh(isblock_sd, 2, nsa);
  orvane_test::fresh(dir_block, 3, 1);
  orvane_test::fresh(vnth_block, 2, 1);
  dir_block(1, 1) = 0.6, dir_block(2, 1) = 0.8;
  vnth_block(1, 1) = 0.3, vnth_block(2, 1) = 0.4;
  const int face = side_at(200, 50), across = side_at(150, 50);
  if (face > 0) isblock_sd(1, face) = 1, isblock_sd(2, face) = 2;
  if (across > 0) isblock_sd(1, across) = 1;
  orvane::momentum_sides(1);
  if (face > 0) {
    // The face x = 200 has normal (+-1, 0): sigma = the sign of 0.6 snx.
    const double sigma = snx(face) > 0 ? 1 : -1;
    for (int k = 1; k <= nvrt; ++k) {
      ASSERT_NEAR(su2(k, face), 0.25 * sigma * 0.4 * snx(face) + 0.75 * kU0, 1e-14);
      ASSERT_NEAR(sv2(k, face), 0.75 * kV0, 1e-14);
    }
  }
  if (across > 0)
    for (int k = 1; k <= nvrt; ++k) {
      ASSERT_NEAR(su2(k, across), 0.75 * kU0 + 0.25 * 0.3 * 0.6, 1e-14);
      ASSERT_NEAR(sv2(k, across), 0.75 * kV0 + 0.25 * 0.3 * 0.8, 1e-14);
    }
}

// The filter (strength 0.5) on one level field: sides are found by their centres on every
// process, ghosts included, so the exchange is checked too.
TEST_F(MomentumConditions, ShapiroFilter) {
  struct Case {
    const char* name;
    double sx, sy;  // the side holding 1 (others 0); not a number: 0.7 everywhere
    double at_spike, near;
    std::vector<std::pair<double, double>> neighbours;  // interior sides filtered with it
  };
  const double nan = std::nan("");
  const std::vector<Case> cases = {
      {"uniform field unchanged", nan, nan, 0.7, 0.7, {}},
      // 1 + 0.125 (0 - 4); each interior neighbour 0 + 0.125 (1 - 0); the wall below stays 0
      {"interior spike", 150, 50, 0.5, 0.125, {{200, 50}, {150, 100}, {100, 50}}},
      {"boundary side untouched", 150, 0, 1, 0.125, {{200, 50}, {150, 50}}},
  };
  const auto at = [](int j, double x, double y) {
    return std::fabs(xcj(j) - x) < 1e-6 && std::fabs(ycj(j) - y) < 1e-6;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    setup(channel(6));
    triangle_side_neighbours();
    ishapiro = 1;
    shapiro.fill(0.5);
    bcc.fill(9);  // stale baroclinic force
    const bool uniform = std::isnan(c.sx);
    for (int j = 1; j <= nsa; ++j)
      for (int k = 1; k <= nvrt; ++k) {
        su2(k, j) = uniform ? 0.7 : at(j, c.sx, c.sy) ? 1 : 0;
        sv2(k, j) = -su2(k, j);
      }
    orvane::momentum_shapiro();
    for (int j = 1; j <= nsa; ++j) {
      bool near = false;
      for (const auto& [x, y] : c.neighbours) near |= at(j, x, y);
      const double want = uniform ? 0.7 : at(j, c.sx, c.sy) ? c.at_spike : near ? c.near : 0;
      for (int k = kbs(j) + 1; k <= nvrt; ++k) {
        ASSERT_NEAR(su2(k, j), want, 1e-15) << where(j, k);
        ASSERT_NEAR(sv2(k, j), -want, 1e-15) << where(j, k);
      }
    }
  }
}

// Stops of the side loop; each case breaks the inputs of the sides chosen (0: every side).
TEST_F(MomentumConditions, Stops) {
  struct Case {
    const char* name;
    int levels;
    std::function<bool(int j)> set;  // breaks side j; true when it did
    std::function<std::string(int j)> text;
  };
  const auto open = [](int j) { return isbs(j) > 0; };
  const std::vector<Case> cases = {
      {"one layer without depth", 2,
       [](int j) {
         orvane::hhat(j) = 0;
         return true;
       },
       [](int j) {
         return free_format("Impossible dry 55:", 0.0, iplg(isidenode(1, j)),
                            iplg(isidenode(2, j)));
       }},
      {"layer of no thickness", 6,
       [](int j) {
         zs(3, j) = zs(2, j);
         return true;
       },
       [](int) { return std::string("MAIN: dzz=0 in momentum"); }},
      {"boundary velocity unset", 6,
       [&](int j) {
         ifltype(1) = 1;
         uth(nvrt, j) = -99;
         return open(j);
       },
       [](int j) {
         return free_format("Wrong vel. input:", -99.0, 0.0, isidenode(1, j), isidenode(2, j));
       }},
      {"rating curve without depth", 6,
       [&](int j) {
         ifltype(1) = -2, clen(1) = 100, disch_coef[1] = 1;
         eta2(isidenode(1, j)) = eta2(isidenode(2, j)) = -12;
         return open(j);
       },
       [](int) { return free_format("Discharge bc depth<=0:", 1, -2.0); }},
      {"Flather without mean elevation", 6,
       [&](int j) {
         ifltype(1) = -1;
         eta_mean(isidenode(1, j)) = -99;
         return open(j);
       },
       [](int) { return free_format("Flather bnd elevation not assigned:", 1); }},
      {"Flather without depth", 6,
       [&](int j) {
         ifltype(1) = -1;
         dps(j) = 0;
         return open(j);
       },
       [](int j) { return free_format("Flather bnd has negative depth:", 1, dps(j)); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    setup(channel(c.levels));
    eta_mean.fill(0);
    uth.fill(0);
    vth.fill(0);
    // The first side broken here decides the text: the loop stops at it.
    int first = 0;
    for (int j = nsa; j >= 1; --j)
      if (c.set(j)) first = j;
    const std::string want = first > 0 ? c.text(first) : "";
    EXPECT_EQ(orvane_test::abort_text([] { orvane::momentum_sides(1); }), want);
  }
}

TEST_F(MomentumConditions, WorkArrayFailures) {
  setup(channel(6));
  orvane::alloc_failure_at = 1;
  EXPECT_EQ(orvane_test::abort_text([] { orvane::momentum_sides(1); }),
            "MAIN: fail to allocate swild98");
  orvane::release_momentum_work();
  orvane::alloc_failure_at = 9;  // the eight gradients, then the exchange buffer
  EXPECT_EQ(orvane_test::abort_text([] { orvane::momentum_side_gradients(); }),
            "MAIN: fail to allocate swild99");
}

}  // namespace
