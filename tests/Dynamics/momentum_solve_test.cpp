// The elevation solve of the momentum stage (old level kept, fixed nodes, ghosts, running
// maximum, the global sum counted once per node, the solver's log-interval stop) and the side
// gradients with their own counts of contributing elements, valid on ghost sides.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "Core/orvane_format.h"
#include "Core/orvane_glbl.h"
#include "Core/orvane_msgp.h"
#include "Core/orvane_read.h"
#include "Core/orvane_units.h"
#include "Hydro/orvane_step.h"
#include "Hydro/step_momentum.h"
#include "momentum_fixture.h"
#include "test_support.h"

using namespace orvane_glbl;
using namespace momentum_test;

namespace {

class MomentumSolve : public MomentumTest {};

// A diagonal system 2 eta = 2 (0.001 g) at global node g, node 1 fixed at 0.7; the old level
// 0.05 everywhere, the maximum so far 0.0025.
void diagonal_system() {
  sparsem.fill(0);
  for (int i = 1; i <= np; ++i) {
    sparsem(0, i) = 2;
    orvane::eta_rhs(i) = 2 * 0.001 * iplg(i);
  }
  for (int i = 1; i <= npa; ++i) {
    orvane::eta_bcflag(i) = iplg(i) == 1;
    orvane::eta_bcval(i) = iplg(i) == 1 ? 0.7 : -9999;
    eta2(i) = 0.05;
    elevmax(i) = 0.0025;
  }
}

double solved(int i) {
  return iplg(i) == 1 ? 0.7 : 0.001 * iplg(i);
}

TEST_F(MomentumSolve, ElevationSolve) {
  for (const int hydlg : {0, 1}) {
    SCOPED_TRACE(hydlg);
    setup(channel(6));
    diagonal_system();
    ihydlg = hydlg, rtol0 = 1e-14;
    orvane::momentum_elevation_solve(1);
    for (int i = 1; i <= npa; ++i) {
      ASSERT_EQ(eta1(i), 0.05);
      ASSERT_NEAR(eta2(i), solved(i), 1e-13) << "global node " << iplg(i);
      // Only resident nodes update the maximum, and only with ihydlg 0.
      const double max = hydlg == 0 && i <= np ? std::max(0.0025, solved(i)) : 0.0025;
      ASSERT_NEAR(elevmax(i), max, 1e-13) << "global node " << iplg(i);
    }
    // etatot = 0.7 + 0.001 (2 + 3 + ... + np_global), each node once over all processes.
    orvane::flush_units();
    if (orvane_msgp::myrank == 0) {
      const auto lines = orvane_test::read_lines("mirror.out");
      ASSERT_FALSE(lines.empty());
      const std::string head = " done solver; etatot= ";
      ASSERT_EQ(lines.back().substr(0, head.size()), head);
      double sum = 0;
      ASSERT_TRUE(orvane::parse_real(lines.back().substr(head.size()), sum));
      const double n = np_global;
      EXPECT_NEAR(sum, 0.7 + 0.001 * (n * (n + 1) / 2 - 1), 1e-12);
    }
  }
}

TEST_F(MomentumSolve, LogIntervalZeroStopsAtTheSolve) {
  setup(channel(6));
  diagonal_system();
  moitn0 = 0;
  EXPECT_EQ(orvane_test::abort_text([] { orvane::momentum_elevation_solve(1); }),
            orvane::free_format("JCG: log interval (slvr_output_spool) must be >= 1:", 0));
}

// Linear fields with exact element gradients; node P = (200, 100) too shallow for the new
// elevation, the elements at node Q = (100, 0) dry, the tidal potential only where the
// smallest node depth reaches 12 m (depth 10 + 0.01 x).
TEST_F(MomentumSolve, SideGradients) {
  Channel c = channel(6);
  c.depth_x = 0.01;
  setup(c);
  tip_dp = 12;
  const auto node_is = [](int nd, double x, double y) {
    return std::fabs(xnd(nd) - x) < 1e-6 && std::fabs(ynd(nd) - y) < 1e-6;
  };
  for (int i = 1; i <= npa; ++i) {
    const double x = xnd(i), y = ynd(i);
    eta2(i) = 0.1 + 1e-4 * x - 2e-4 * y;
    if (node_is(i, 200, 100)) eta2(i) = -dp(i) - 1;
    eta1(i) = 3e-4 * x + 1e-4 * y;
    pr(i) = 1e5 + 2 * x - 3 * y;
    orvane::etp(i) = 1e-5 * x + 2e-5 * y;
  }
  const auto has_node = [&](int e, double x, double y) {
    for (int m = 1; m <= i34(e); ++m)
      if (node_is(elnode(m, e), x, y)) return true;
    return false;
  };
  for (int e = 1; e <= nea; ++e) idry_e(e) = has_node(e, 100, 0) ? 1 : 0;
  orvane::release_momentum_work();
  orvane::momentum_side_gradients();

  const auto& g = orvane::side_grad;
  int checked = 0;
  for (int j = 1; j <= nsa; ++j) {
    // A ghost side whose second element lies outside this process cannot be judged here.
    if (isdel(1, j) <= 0 || isdel(2, j) < 0 || (isdel(2, j) == 0 && isbs(j) == 0)) continue;
    bool deep = false, wet = false, tidal = false;
    for (int l = 1; l <= 2; ++l) {
      const int e = isdel(l, j);
      if (e == 0) continue;
      deep |= !has_node(e, 200, 100);
      wet |= idry_e(e) == 0;
      tidal |= idry_e(e) == 0 && dpe(e) >= 12;
    }
    const auto expect = [&](const char* what, double gx, double gy, double wx, double wy) {
      ASSERT_NEAR(gx, wx, 1e-12 * std::max(1.0, std::fabs(wx))) << what << " " << where(j, 0);
      ASSERT_NEAR(gy, wy, 1e-12 * std::max(1.0, std::fabs(wy))) << what << " " << where(j, 0);
    };
    expect("eta2", g.deta2_dx(j), g.deta2_dy(j), deep ? 1e-4 : 0, deep ? -2e-4 : 0);
    expect("eta1", g.deta1_dx(j), g.deta1_dy(j), wet ? 3e-4 : 0, wet ? 1e-4 : 0);
    expect("pr", g.dpr_dx(j), g.dpr_dy(j), wet ? 2 : 0, wet ? -3 : 0);
    expect("etp", g.detp_dx(j), g.detp_dy(j), tidal ? 1e-5 : 0, tidal ? 2e-5 : 0);
    ++checked;
  }
  EXPECT_GT(checked, ns / 2);
}

}  // namespace
