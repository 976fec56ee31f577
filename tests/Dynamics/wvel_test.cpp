// The vertical velocity: a uniform divergence over a flat bed on every kind of element and
// level surface, a side whose bed lies above a level, the bottom value (bed lift, moving bed,
// flow down a slope), the settling offset of the face fluxes, the markers of dry elements and
// of levels below the bed, the sponge, and the stops.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "Core/orvane_format.h"
#include "Core/orvane_glbl.h"
#include "Hydro/orvane_step.h"
#include "momentum_fixture.h"
#include "test_support.h"

using namespace orvane_glbl;
using namespace momentum_test;

namespace {

constexpr double kSettle = 1e-3;  // settling velocity of tracer 2 [m s-1]

class Wvel : public MomentumTest {};

// The flat channel (10 m) at rest, two tracers, the second settling.
void setup_wvel(const Channel& c) {
  setup(c);
  wsett(1) = 0, wsett(2) = kSettle;
  bdef1.fill(0);
  bdef2.fill(0);
}

// Element whose centre is (x, y), 0 when not held here.
int element_at(double x, double y) {
  for (int e = 1; e <= nea; ++e)
    if (std::fabs(xctr(e) - x) < 1e-6 && std::fabs(yctr(e) - y) < 1e-6) return e;
  return 0;
}

// u = a x, v = b y at every level: w = -(a + b)(z + h) on a flat bed, with flat level
// surfaces of the element's area.
TEST_F(Wvel, UniformDivergence) {
  const double a = 1e-4, b = -3e-4;
  const struct {
    const char* name;
    Cells cells;
    int ics_used;  // 2: the element-frame form of triangles, on the same plane grid
  } cases[] = {
      {"triangles", Cells::tri, 1},
      {"triangles, element frame", Cells::tri, 2},
      {"quadrilaterals", Cells::quad, 1},
      {"mixed", Cells::mixed, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    setup_wvel(channel(6, c.cells));
    for (int j = 1; j <= nsa; ++j)
      for (int k = 1; k <= nvrt; ++k) su2(k, j) = a * xcj(j), sv2(k, j) = b * ycj(j);
    ics = c.ics_used;
    orvane::step_wvel(1);
    ics = 1;
    for (int e = 1; e <= nea; ++e)
      for (int k = kbe(e); k <= nvrt; ++k) {
        const double z = znl(k, elnode(1, e));
        const double w = -(a + b) * (z + 10);
        ASSERT_NEAR(we(k, e), w, 1e-15) << "element " << e << " level " << k;
        ASSERT_NEAR(flux_adv_vface(k, 1, e), area(e) * w, 1e-15 * area(e));
        // The settling tracer's flux is the water flux less area w_s, at every face.
        ASSERT_NEAR(flux_adv_vface(k, 2, e) - flux_adv_vface(k, 1, e), -area(e) * kSettle,
                    1e-15 * area(e));
      }
  }
}

// Flow u0 through the diagonal of cell (1, 0) alone, whose bed is raised to level 3: it adds
// nothing below, and above it leaves the upper triangle and enters the lower one: w changes
// by -+ u0 (100 m) dz / (5000 m2) per layer.
TEST_F(Wvel, SideWithItsBedAboveTheLevel) {
  const double u0 = 0.2;
  setup_wvel(channel(6));
  const int diag = side_at(150, 50);
  for (int j = 1; j <= nsa; ++j)
    for (int k = 1; k <= nvrt; ++k) su2(k, j) = j == diag ? u0 : 0;
  if (diag > 0) kbs(diag) = 3;
  orvane::step_wvel(1);
  const struct {
    double x, y, sign;
  } elements[] = {{500.0 / 3, 100.0 / 3, 1}, {400.0 / 3, 200.0 / 3, -1}};
  for (const auto& el : elements) {
    const int e = element_at(el.x, el.y);
    if (e == 0) continue;
    const int nd = elnode(1, e);
    for (int k = 1; k <= nvrt; ++k) {
      const double w = k <= 3 ? 0 : el.sign * u0 * (znl(k, nd) - znl(3, nd)) / 50;
      ASSERT_NEAR(we(k, e), w, 1e-15) << "element " << e << " level " << k;
    }
  }
}

// The bed's own motion and a flow down a slope (depth 10 + 0.01 x), the water otherwise at
// rest.
TEST_F(Wvel, BottomValue) {
  struct Case {
    const char* name;
    double slope;
    std::function<void()> set;
    double w_bed, q_bed;  // bed velocity [m s-1] and bed flux per unit plan area [m s-1]
    bool uniform;         // w the same at every level
  };
  const std::vector<Case> cases = {
      {"bed lifted 1 cm in the step", 0,
       [] {
         for (int i = 1; i <= npa; ++i) bdef2(i) = 0.01;
       },
       1e-4, 1e-4, true},
      // update_bdef moves the bed at (-1, 0, 0): no vertical motion, a flux -0.01 per area
      {"moving bed", 0.01, [] { imm = 2; }, 0, -0.01, false},
      // w = u dz_bed/dx = 0.1 (-0.01); no flux through the bed
      {"flow down the slope", 0.01,
       [] {
         for (int j = 1; j <= nsa; ++j) su2(kbs(j), j) = 0.1;
       },
       -1e-3, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Channel ch = channel(6);
    ch.depth_x = c.slope;
    setup_wvel(ch);
    c.set();
    orvane::step_wvel(1);
    for (int e = 1; e <= nea; ++e) {
      const int kb = kbe(e);
      ASSERT_NEAR(we(kb, e), c.w_bed, 1e-15) << "element " << e;
      ASSERT_NEAR(flux_adv_vface(kb, 1, e), area(e) * c.q_bed, 1e-12 * area(e)) << e;
      if (c.uniform) {
        ASSERT_NEAR(we(nvrt, e), c.w_bed, 1e-15) << "element " << e;
      }
    }
  }
}

// Dry elements keep w = 0 and the marker; so do the levels below a raised bed.
TEST_F(Wvel, Markers) {
  setup_wvel(channel(6));
  for (int j = 1; j <= nsa; ++j)
    for (int k = 1; k <= nvrt; ++k) su2(k, j) = 1e-4 * xcj(j);
  const int dry = element_at(500.0 / 3, 100.0 / 3), raised = element_at(400.0 / 3, 200.0 / 3);
  if (dry > 0) idry_e(dry) = 1;
  if (raised > 0) kbe(raised) = 3;
  we.fill(5);
  orvane::step_wvel(1);
  const auto unset = [](int e, int k) {
    return flux_adv_vface(k, 1, e) == -1.0e34 && flux_adv_vface(k, 2, e) == -1.0e34;
  };
  for (int k = 1; k <= nvrt; ++k) {
    if (dry > 0) {
      EXPECT_EQ(we(k, dry), 0);
      EXPECT_TRUE(unset(dry, k)) << k;
    }
    if (raised > 0) {
      EXPECT_EQ(unset(raised, k), k < 3) << k;
      if (k < 3) {
        EXPECT_EQ(we(k, raised), 0);
      }
    }
  }
}

// Sponge rates: 1 / dt at the nodes x <= 100 (sides between two such nodes stop), 0.25 / dt
// elsewhere; the elevation rate 0.5 / dt halves eta2.
TEST_F(Wvel, Sponge) {
  setup_wvel(channel(6));
  inu_uv = inu_elev = 1;
  for (int i = 1; i <= npa; ++i) {
    uv_nudge(i) = (xnd(i) <= 100 ? 1 : 0.25) / kDt;
    elev_nudge(i) = 0.5 / kDt;
    eta2(i) = 0.2;
  }
  for (int j = 1; j <= nsa; ++j)
    for (int k = 1; k <= nvrt; ++k) su2(k, j) = 0.4, sv2(k, j) = -0.4;
  orvane::step_wvel(1);
  for (int i = 1; i <= npa; ++i) ASSERT_NEAR(eta2(i), 0.1, 1e-15);
  for (int j = 1; j <= nsa; ++j) {
    const int n = (xnd(isidenode(1, j)) <= 100) + (xnd(isidenode(2, j)) <= 100);
    const double r = n == 2 ? 0 : n == 1 ? 1 - 0.5 * 1.25 : 0.75;
    for (int k = 1; k <= nvrt; ++k) {
      ASSERT_NEAR(su2(k, j), 0.4 * r, 1e-15) << where(j, k);
      ASSERT_NEAR(sv2(k, j), -0.4 * r, 1e-15) << where(j, k);
    }
  }
}

TEST_F(Wvel, Stops) {
  const struct {
    const char* name;
    void (*breaks)(int e);
    std::string (*text)(int e);
  } cases[] = {
      {"wet element without bottom level", [](int e) { kbe(e) = 0; },
       [](int) { return std::string("Impossible 95"); }},
      // The element-frame form with the third node on the first: no surface at all.
      {"level surface of no area",
       [](int e) {
         ics = 2;
         xel(3, e) = xel(1, e), yel(3, e) = yel(1, e);
       },
       [](int e) { return orvane::free_format("Zero area:", e, 1, 0.0, 0.0); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    setup_wvel(channel(6));
    const int e = element_at(500.0 / 3, 100.0 / 3);
    if (e > 0) c.breaks(e);
    EXPECT_EQ(orvane_test::abort_text([] { orvane::step_wvel(1); }), e > 0 ? c.text(e) : "");
    ics = 1;
  }
}

}  // namespace
