// The vertical face fluxes balance the horizontal face fluxes the transport forms itself:
// after stage 16, for every wet resident prism of every tracer, the lateral outflow plus the
// flux out of the top face less the flux into the bottom face is zero to round-off. A sheared
// rotation over a sloping mixed grid with a wavy surface (so that level surfaces tilt) through
// the momentum side loop, a settling tracer and the sponge on.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "Core/orvane_glbl.h"
#include "Hydro/misc_subs.h"
#include "Hydro/orvane_step.h"
#include "Hydro/step_momentum.h"
#include "Hydro/transport_TVD.h"
#include "momentum_fixture.h"
#include "test_support.h"

using namespace orvane_glbl;
using namespace momentum_test;

namespace {

class WvelBalance : public MomentumTest {
 protected:
  void TearDown() override {
    orvane::release_transport_scratch();
    MomentumTest::TearDown();
  }
};

TEST_F(WvelBalance, PrismsBalanceTheTransportFaces) {
  Channel c = channel(7, Cells::mixed);
  c.nx = 6, c.ny = 3, c.depth0 = 2, c.depth_x = 0.01, c.depth_y = 0.005;  // 2 to 9.5 m
  setup(c);
  wsett(1) = 0, wsett(2) = 2e-3;
  for (int i = 1; i <= npa; ++i) eta2(i) = 0.1 * std::sin(xnd(i) / 200) * std::cos(ynd(i) / 150);
  orvane::levels0(0, 0);

  // The probe's shear flow: solid rotation about (300, 150) times (z + h) / h.
  const double w = 1e-3;
  for (int j = 1; j <= nsa; ++j)
    for (int k = 1; k <= nvrt; ++k) {
      const double f = (zs(std::max(k, kbs(j)), j) + dps(j)) / dps(j);
      su2(k, j) = idry_s(j) == 1 ? 0 : -w * (ycj(j) - 150) * f;
      sv2(k, j) = idry_s(j) == 1 ? 0 : w * (xcj(j) - 300) * f;
    }
  // Stage 14 from that flow (no forcing): walls keep only its tangential part, as in a step.
  for (int j = 1; j <= nsa; ++j) {
    orvane::hhat(j) = zs(nvrt, j) - zs(kbs(j), j);
    for (int k = 1; k <= nvrt; ++k) sdbt(1, k, j) = su2(k, j), sdbt(2, k, j) = sv2(k, j);
  }
  orvane::momentum_sides(1);
  inu_uv = 1;
  for (int i = 1; i <= npa; ++i) uv_nudge(i) = xnd(i) / 600 / (4 * kDt);

  orvane::step_wvel(1);
  orvane::alloc_transport_scratch(false);
  orvane::transport_hface_fluxes();

  double scale = 0;
  for (int j = 1; j <= ns; ++j)
    for (int k = kbs(j) + 1; k <= nvrt; ++k)
      scale = std::max(scale, std::fabs(flux_adv_hface(k, j)));
  ASSERT_GT(scale, 0);
  int prisms = 0;
  for (int e = 1; e <= ne; ++e) {
    if (idry_e(e) == 1) continue;
    for (int k = kbe(e) + 1; k <= nvrt; ++k) {
      double out = 0;
      for (int m = 1; m <= i34(e); ++m) {
        const int s = elside(m, e);
        if (kbs(s) < k) out += ssign(m, e) * flux_adv_hface(k, s);
      }
      for (int t = 1; t <= ntracers; ++t) {
        const double bal = out + flux_adv_vface(k, t, e) - flux_adv_vface(k - 1, t, e);
        ASSERT_LE(std::fabs(bal), 1e-12 * scale) << "element " << e << " level " << k;
      }
      ++prisms;
    }
  }
  EXPECT_GT(prisms, 0);
}

}  // namespace
