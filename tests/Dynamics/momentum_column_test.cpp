// The momentum of single columns: explicit forcing that is uniform in the vertical gives a
// uniform profile whatever the viscosity, a surface stress puts exactly dt tau into the water,
// the one-layer closed form, the bottom rules and the velocity limits.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "Core/orvane_glbl.h"
#include "Hydro/step_momentum.h"
#include "momentum_fixture.h"
#include "test_support.h"

using namespace orvane_glbl;
using namespace momentum_test;

namespace {

// Viscosity profiles: the same at every node, growing upward, and different at each node.
double visc_flat(int, int) {
  return 1e-3;
}
double visc_up(int k, int) {
  return 2e-3 * k;
}
double visc_nodes(int k, int i) {
  return 1e-3 * (1 + iplg(i) % 3) * (nvrt + 1 - k);
}

void set_viscosity(double (*f)(int, int)) {
  for (int i = 1; i <= npa; ++i)
    for (int k = 1; k <= nvrt; ++k) dfv(k, i) = f(k, i);
}

// "" when every resident interior side holds (u, v) at levels kbs..nvrt within 1e-12.
std::string uniform_mismatch(double u, double v) {
  for (int j = 1; j <= ns; ++j) {
    if (isbs(j) != 0) continue;
    for (int k = kbs(j); k <= nvrt; ++k)
      if (!(std::fabs(su2(k, j) - u) <= 1e-12) || !(std::fabs(sv2(k, j) - v) <= 1e-12))
        return where(j, k) + ": " + orvane_gridgen::num(su2(k, j)) + ", " +
               orvane_gridgen::num(sv2(k, j));
  }
  return "";
}

struct ForcingCase {
  const char* name;
  int levels;                   // 2: one wet layer (the closed form)
  double (*visc)(int, int);     // viscosity profile
  std::function<void()> force;  // the explicit inputs of the case
  double u, v;                  // expected velocity by hand (one layer: before hhat / H)
};

class MomentumColumn : public MomentumTest {};

// Old and backtracked velocity (0.3, -0.2); dt = 100 s, theta = 0.5, g = 9.81.
TEST_F(MomentumColumn, UniformForcingGivesUniformProfile) {
  const auto grad = [](double e2x, double e2y, double e1x, double e1y) {
    auto& g = orvane::side_grad;
    for (int j = 1; j <= nsa; ++j)
      g.deta2_dx(j) = e2x, g.deta2_dy(j) = e2y, g.deta1_dx(j) = e1x, g.deta1_dy(j) = e1y;
  };
  const auto pressure_tide = [] {
    auto& g = orvane::side_grad;
    for (int j = 1; j <= nsa; ++j)
      g.dpr_dx(j) = 0.1, g.dpr_dy(j) = -0.2, g.detp_dx(j) = 1e-5, g.detp_dy(j) = 2e-5;
  };
  const auto coriolis = [] { cori.fill(1e-4); };
  // The baroclinic force enters the layered system only with ibc 0, the one-layer form always.
  const auto explicit_terms_ibc = [](int ibc_value) {
    return [ibc_value] {
      ibc = ibc_value;
      for (int j = 1; j <= nsa; ++j)
        for (int k = 1; k <= nvrt; ++k) {
          bcc(1, k, j) = 1e-4, bcc(2, k, j) = -2e-4;
          d2uv(1, k, j) = 2e-4, d2uv(2, k, j) = 3e-4;
        }
    };
  };
  const auto explicit_terms = explicit_terms_ibc(0);
  // The non-hydrostatic pressure gradient enters the layered system only.
  const auto nonhydrostatic = [] {
    nonhydro = 1;
    orvane::step_release();
    orvane::step_prologue(1);
    for (int j = 1; j <= nsa; ++j)
      for (int k = 1; k <= nvrt; ++k) {
        orvane::dqnon_dxy(1, k, j) = 1e-4, orvane::dqnon_dxy(2, k, j) = -2e-4;
        orvane::hhat(j) = zs(nvrt, j) - zs(kbs(j), j);
      }
  };
  const std::vector<ForcingCase> cases = {
      // u = 0.3 - 981 (0.5 * 2e-5 + 0.5 * 1e-5), v = -0.2 - 981 (0.5 * -1e-5 + 0.5 * 3e-5)
      {"elevation gradients", 6, visc_flat, [&] { grad(2e-5, -1e-5, 1e-5, 3e-5); }, 0.285285,
       -0.20981},
      {"elevation gradients, viscosity growing up", 6, visc_up,
       [&] { grad(2e-5, -1e-5, 1e-5, 3e-5); }, 0.285285, -0.20981},
      {"elevation gradients, viscosity per node", 6, visc_nodes,
       [&] { grad(2e-5, -1e-5, 1e-5, 3e-5); }, 0.285285, -0.20981},
      // u = 0.3 - 100 * 0.1 / 1000 + 100 * 0.69 * 9.81 * 1e-5
      {"air pressure and tide", 6, visc_nodes, pressure_tide, 0.2967689, -0.1664622},
      // u = 0.3 + 100 * 1e-4 * -0.2, v = -0.2 - 100 * 1e-4 * 0.3
      {"Coriolis", 6, visc_up, coriolis, 0.298, -0.203},
      // u = 0.3 + 100 (1e-4 + 2e-4), v = -0.2 + 100 (-2e-4 + 3e-4)
      {"baroclinic force and viscosity term", 6, visc_nodes, explicit_terms, 0.33, -0.19},
      // u = 0.3 + 100 * 2e-4, v = -0.2 + 100 * 3e-4: no baroclinic force with ibc 1
      {"viscosity term, baroclinic force off", 6, visc_nodes, explicit_terms_ibc(1), 0.32, -0.17},
      // u = 0.3 - 100 * 1e-4, v = -0.2 + 100 * 2e-4
      {"non-hydrostatic pressure", 6, visc_up, nonhydrostatic, 0.29, -0.18},
      {"one layer: elevation gradients", 2, visc_flat, [&] { grad(2e-5, -1e-5, 1e-5, 3e-5); },
       0.285285, -0.20981},
      {"one layer: air pressure and tide", 2, visc_flat, pressure_tide, 0.2967689, -0.1664622},
      {"one layer: Coriolis", 2, visc_flat, coriolis, 0.298, -0.203},
      {"one layer: baroclinic force and viscosity term", 2, visc_flat, explicit_terms, 0.33, -0.19},
      {"one layer: baroclinic force with ibc 1", 2, visc_flat, explicit_terms_ibc(1), 0.33, -0.19},
      {"one layer: no non-hydrostatic pressure", 2, visc_flat, nonhydrostatic, 0.3, -0.2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    setup(channel(c.levels));
    set_viscosity(c.visc);
    uniform_flow(0.3, -0.2);
    c.force();
    // The one-layer form scales by hhat / H: 0.8 tells it from the system's solution.
    const double scale = c.levels == 2 ? 0.8 : 1;
    for (int j = 1; j <= nsa; ++j) orvane::hhat(j) *= scale;
    orvane::momentum_sides(1);
    EXPECT_EQ(uniform_mismatch(scale * c.u, scale * c.v), "");
  }
}

// A column at rest under a surface stress: the stress is all the water takes up, so the
// trapezoidal integral of u over the levels above the bed is dt tau; the bed level follows
// the drag rule.
TEST_F(MomentumColumn, SurfaceStressEntersWholly) {
  const double taux = 1e-4, tauy = -2e-4;  // [m2 s-2]
  const struct {
    const char* name;
    double (*visc)(int, int);
    double cd;
  } cases[] = {
      {"no drag: the bed level takes the level above", visc_flat, 0},
      {"drag: the bed level at rest", visc_up, 2.5e-3},
      {"viscosity per node", visc_nodes, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    setup(channel(6));
    set_viscosity(c.visc);
    cd.fill(c.cd);  // chi stays 0: only the bed level's rule changes
    for (int i = 1; i <= npa; ++i) tau(1, i) = taux, tau(2, i) = tauy;
    orvane::momentum_sides(1);
    for (int j = 1; j <= ns; ++j) {
      if (isbs(j) != 0) continue;
      const int kb = kbs(j);
      double iu = 0, iv = 0;
      for (int k = kb + 2; k <= nvrt; ++k) {
        const double h = zs(k, j) - zs(k - 1, j);
        iu += h * (su2(k, j) + su2(k - 1, j)) / 2;
        iv += h * (sv2(k, j) + sv2(k - 1, j)) / 2;
      }
      ASSERT_NEAR(iu, kDt * taux, 1e-15) << where(j, 0);
      ASSERT_NEAR(iv, kDt * tauy, 1e-15) << where(j, 0);
      ASSERT_GT(su2(nvrt, j), su2(kb + 1, j)) << where(j, nvrt);  // the stress acts at the top
      if (c.cd != 0) {
        ASSERT_EQ(su2(kb, j), 0) << where(j, kb);
        ASSERT_EQ(sv2(kb, j), 0) << where(j, kb);
      } else {
        ASSERT_EQ(su2(kb, j), su2(kb + 1, j)) << where(j, kb);
        ASSERT_EQ(sv2(kb, j), sv2(kb + 1, j)) << where(j, kb);
      }
    }
  }
}

// The one-layer form by hand, with stress and friction in hhat: 10 m of water, hhat 8 m.
TEST_F(MomentumColumn, OneLayerByHand) {
  setup(channel(2));
  uniform_flow(0.5, 0.1);
  cd.fill(2.5e-3);  // a single layer keeps its bed value whatever the drag
  for (int i = 1; i <= npa; ++i) tau(1, i) = 0.01, tau(2, i) = -0.02;
  auto& g = orvane::side_grad;
  for (int j = 1; j <= nsa; ++j) {
    orvane::hhat(j) = 8;
    g.deta2_dx(j) = 1e-5, g.deta1_dx(j) = 2e-5;
  }
  orvane::momentum_sides(1);
  // u* = 0.5 + 100 * 0.01 / 10 - 981 (0.5 * 2e-5 + 0.5 * 1e-5) = 0.585285; u = 0.8 u*.
  // v* = 0.1 - 100 * 0.02 / 10 = -0.1; v = 0.8 v*.
  for (int j = 1; j <= ns; ++j) {
    if (isbs(j) != 0) continue;
    for (int k = 1; k <= 2; ++k) {
      ASSERT_NEAR(su2(k, j), 0.468228, 1e-14) << where(j, k);
      ASSERT_NEAR(sv2(k, j), -0.08, 1e-14) << where(j, k);
    }
  }
}

// A bed above the lowest level: zeros beneath it, and the three bottom rules (the moving bed
// of the analytic deformation goes at (-1, 0, 0)).
TEST_F(MomentumColumn, LevelsBelowTheBed) {
  const struct {
    const char* name;
    double drag;
    int imm;
  } cases[] = {{"no drag", 0, 0}, {"drag", 2.5e-3, 0}, {"moving bed", 2.5e-3, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    setup(channel(6));
    uniform_flow(0.3, -0.2);
    cd.fill(c.drag);
    imm = c.imm;
    for (int j = 1; j <= nsa; ++j) kbs(j) = 3;
    orvane::momentum_sides(1);
    for (int j = 1; j <= ns; ++j) {
      if (isbs(j) != 0) continue;
      for (int k = 1; k <= 2; ++k) {
        ASSERT_EQ(su2(k, j), 0) << where(j, k);
        ASSERT_EQ(sv2(k, j), 0) << where(j, k);
      }
      const double bed_u = c.imm == 2 ? -1 : c.drag != 0 ? 0 : su2(4, j);
      const double bed_v = c.imm == 2 || c.drag != 0 ? 0 : sv2(4, j);
      ASSERT_EQ(su2(3, j), bed_u) << where(j, 3);
      ASSERT_EQ(sv2(3, j), bed_v) << where(j, 3);
      ASSERT_NEAR(su2(nvrt, j), 0.3, 1e-12) << where(j, nvrt);
    }
  }
}

// u is limited by rmaxvel1 and v by rmaxvel2 = 1.013 rmaxvel1; a value at a limit stays.
TEST_F(MomentumColumn, VelocityLimits) {
  const struct {
    double u0, v0, u, v;
  } cases[] = {
      {10, 10, kVmax, 1.013 * kVmax},
      {-10, -10, -kVmax, -1.013 * kVmax},
      {kVmax, 5.03, kVmax, 5.03},  // v between the two limits is kept
      {-kVmax, -5.03, -kVmax, -5.03},
  };
  for (const int levels : {6, 2})
    for (const auto& c : cases) {
      SCOPED_TRACE(std::to_string(levels) + " levels, u0 " + orvane_gridgen::num(c.u0));
      setup(channel(levels));
      uniform_flow(c.u0, c.v0);
      orvane::momentum_sides(1);
      EXPECT_EQ(uniform_mismatch(c.u, c.v), "");
    }
}

}  // namespace
