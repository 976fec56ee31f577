// Set-up shared by the tests of the momentum stage: a channel with the geometry of a run,
// every side wet at rest, the step's work arrays, the side gradients made and zero, hhat the
// side depths, no friction, stress or explicit forcing; and lookups of sides by position.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "Core/orvane_glbl.h"
#include "Hydro/hydraulic_structures.h"
#include "Hydro/orvane_step.h"
#include "Hydro/step_momentum.h"
#include "closure_fixture.h"
#include "wetdry_fixture.h"

namespace momentum_test {

using orvane_test::Cells;
using orvane_test::Channel;

constexpr double kDt = 100, kTheta = 0.5, kVmax = 5;

// 4 x 2 cells of 100 m, 10 m deep, open at the west end, `levels` S levels.
inline Channel channel(int levels = 6, Cells cells = Cells::tri) {
  Channel c;
  c.nx = 4, c.ny = 2, c.dx = c.dy = 100, c.depth0 = 10, c.nvrt = levels, c.cells = cells;
  return c;
}

// The channel (elements dealt round the processes) ready for stage 14's side loop.
inline void setup(const Channel& c) {
  using namespace orvane_glbl;
  closure_test::setup_channel_state(c, true);
  dt = kDt, thetai = kTheta, rmaxvel1 = kVmax, rmaxvel2 = 1.013 * kVmax;
  ibc = 1, nonhydro = 0, imm = 0, islip = 0, ishapiro = 0, ihydraulics = 0;
  hydraulic_structures::nhtblocks = 0;
  orvane::step_release();
  orvane::step_prologue(1);
  orvane::release_momentum_work();
  orvane::alloc_side_gradients();
  for (int j = 1; j <= nsa; ++j) orvane::hhat(j) = zs(nvrt, j) - zs(kbs(j), j);
  dfv.fill(1e-3);
}

// The filter's neighbours of each resident interior side of a grid of triangles (which a later
// initialisation stage sets): the other two sides of each of its elements.
inline void triangle_side_neighbours() {
  using namespace orvane_glbl;
  for (int j = 1; j <= ns; ++j) {
    if (isdel(2, j) == 0) continue;
    int l = 0;
    for (int m = 1; m <= 2; ++m)
      for (int p = 1; p <= 3; ++p)
        if (const int s = elside(p, isdel(m, j)); s != j) isidenei2(++l, j) = s;
  }
}

class MomentumTest : public ::testing::Test {
 protected:
  void TearDown() override {
    orvane::release_momentum_work();
    orvane::step_release();
    // No creation group holds the structure arrays (the structure set-up makes them).
    orvane_glbl::isblock_sd.deallocate();
    orvane_glbl::dir_block.deallocate();
    orvane_glbl::vnth_block.deallocate();
  }
  orvane_test::TempDir tmp_;
};

// Local side whose centre is (x, y), 0 when this process does not hold it.
inline int side_at(double x, double y) {
  for (int j = 1; j <= orvane_glbl::nsa; ++j)
    if (std::fabs(orvane_glbl::xcj(j) - x) < 1e-6 && std::fabs(orvane_glbl::ycj(j) - y) < 1e-6)
      return j;
  return 0;
}

// The same velocity (u, v) at every level of every side, and as the backtracked values.
inline void uniform_flow(double u, double v) {
  using namespace orvane_glbl;
  for (int j = 1; j <= nsa; ++j)
    for (int k = 1; k <= nvrt; ++k) {
      su2(k, j) = sdbt(1, k, j) = u;
      sv2(k, j) = sdbt(2, k, j) = v;
    }
}

inline std::string where(int j, int k) {
  return "side at (" + orvane_gridgen::num(orvane_glbl::xcj(j)) + ", " +
         orvane_gridgen::num(orvane_glbl::ycj(j)) + ") level " + std::to_string(k);
}

}  // namespace momentum_test
