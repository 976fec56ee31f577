// Set-up shared by the tests of the non-hydrostatic correction: a channel of triangles with
// a vgrid.in of the test's own (Z levels below S levels, or S levels only) through the
// initialisation's grid, state and geometry stages, the step's work arrays, and the parts of
// the stage up to the assembled matrix.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "Core/orvane_glbl.h"
#include "Core/orvane_msgp.h"
#include "Hydro/misc_subs.h"
#include "Hydro/orvane_init.h"
#include "Hydro/orvane_step.h"
#include "Hydro/solver_subs.h"
#include "Hydro/step_nonhydro.h"
#include "bench/channel_files.h"
#include "test_support.h"
#include "wetdry_fixture.h"

namespace nonhydro_test {

using orvane_test::Channel;

constexpr double kDt = 2, kTheta = 0.6;

// vgrid.in with Z levels z_levels (deepest first; the last is -h_s) below `s_levels` even
// S levels, h_c and the stretching theta_b, theta_f.
inline std::string zs_vgrid(const std::vector<double>& z_levels, int s_levels, double h_c,
                            double theta_b, double theta_f) {
  using orvane_gridgen::num;
  const int kz = int(z_levels.size());
  std::string s = "2\n" + std::to_string(kz + s_levels - 1) + ' ' + std::to_string(kz) + ' ' +
                  num(-z_levels.back()) + "\nZ levels\n";
  for (int k = 1; k <= kz; ++k) s += std::to_string(k) + ' ' + num(z_levels[k - 1]) + '\n';
  s += "S levels\n" + num(h_c) + ' ' + num(theta_b) + ' ' + num(theta_f) + '\n';
  for (int k = 1; k <= s_levels; ++k)
    s += std::to_string(k) + ' ' + num(-1.0 + double(k - 1) / (s_levels - 1)) + '\n';
  return s;
}

// The channel (element blocks per process) with the vertical grid given, non-hydrostatic,
// at rest with eta1 = eta2 = eta(x, y); the step's work arrays made.
inline void setup(const Channel& c, const std::string& vgrid,
                  double (*eta)(double, double) = nullptr) {
  using namespace orvane_glbl;
  orvane::init_state_reset();
  orvane_test::write_channel(c);
  orvane_test::write_shared("vgrid.in", vgrid);
  ntracers = 2, h0 = 0.01, indvel = 1, inunfl = 0, nonhydro = 1;
  orvane::init_owner_hook = [] {
    const int n = orvane_msgp::nproc, count = orvane_test::hgrid_element_count();
    orvane_test::set_owners([n, count](int ie) { return orvane_test::block_owner(ie, count, n); });
  };
  orvane_test::open_run_logs();
  bench::init_channel_at_rest();
  orvane::init_owner_hook = nullptr;
  for (int i = 1; i <= npa; ++i) eta2(i) = eta ? eta(xnd(i), ynd(i)) : 0;
  orvane::levels0(0, 0);
  for (int i = 1; i <= npa; ++i) eta1(i) = eta2(i);
  dt = kDt, thetai = kTheta, imm = 0;
  moitn0 = 50, mxitn0 = 2000, rtol0 = 1e-14;
  dfv.fill(1e-3);
  orvane::step_release();
  orvane::step_prologue(1);
  orvane::nonhydro_alloc_work();
}

// A flow with divergence: the velocity of every side varies along x and with depth, and the
// previous step's we is a profile of its own.
inline void stir() {
  using namespace orvane_glbl;
  for (int j = 1; j <= nsa; ++j)
    for (int k = 1; k <= nvrt; ++k) {
      const bool on = idry_s(j) == 0 && k >= kbs(j);
      su2(k, j) = on ? 0.1 * std::sin(xcj(j) / 17) * (1 + 0.02 * k) : 0;
      sv2(k, j) = on ? 0.05 * std::cos(ycj(j) / 13) : 0;
    }
  for (int e = 1; e <= nea; ++e)
    for (int k = 1; k <= nvrt; ++k) we(k, e) = 1e-3 * std::sin(0.3 * k + e);
}

// The stage's parts up to the assembled matrix and right-hand side.
inline void assemble(double time = kDt) {
  orvane::nonhydro_interim(time);
  orvane::nonhydro_divergence(time);
  orvane::nonhydro_derivatives();
  orvane::nonhydro_assemble();
}

class NonhydroTest : public ::testing::Test {
 protected:
  void TearDown() override {
    orvane::nonhydro_assembled_hook = nullptr;
    orvane::nonhydro_release_work();
    orvane::step_release();
    orvane_glbl::lhas_quad = false;
  }
  orvane_test::TempDir tmp_;
};

// The sloping channel with Z levels below S levels: 6 x 3 cells of 10 m, depth 4 m to about
// 29 m (beds above h_c, between h_c and h_s and in the Z levels), kz = 4, nvrt = 12.
inline Channel sloping_channel() {
  Channel c;
  c.nx = 6, c.ny = 3, c.dx = c.dy = 10, c.depth0 = 4, c.depth_x = 0.4, c.depth_y = 0.05;
  c.open_west = false;
  return c;
}
inline std::string sloping_vgrid() {
  return zs_vgrid({-30, -20, -14, -10}, 9, 5, 0.7, 5);
}

}  // namespace nonhydro_test
