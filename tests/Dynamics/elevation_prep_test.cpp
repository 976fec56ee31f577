// Both preparation passes of the elevation equation: prescribed boundary elevations, friction,
// effective depths and depth integrals (pass 1); the explicit element terms (pass 2).
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

#include "Core/orvane_alloc.h"
#include "Core/orvane_format.h"
#include "Core/orvane_glbl.h"
#include "Core/orvane_msgp.h"
#include "Core/orvane_units.h"
#include "Hydro/hydraulic_structures.h"
#include "Hydro/orvane_init.h"
#include "elevation_fixture.h"

namespace {

using namespace orvane_glbl;
using elev_test::abort_text;
using elev_test::Channel;
using orvane::eta_bcflag, orvane::eta_bcval, orvane::etp, orvane::expl_uv, orvane::hhat,
    orvane::uvint;

// These four constants repeat by hand the numbers in the bctides.in text of start_tidal:
// frequency, 0.9 and 30 on the constituent's line, 0.5 and 10 at each node. Change both together,
// or the tidal cases compare against another tide.
constexpr double kAmig = 1.405189e-4;  // one constituent [rad s-1]
constexpr double kFf = 0.9, kFaceDeg = 30, kEmo = 0.5, kEfaDeg = 10;
constexpr double kDeg = 3.141592653589793 / 180;

class ElevationPrep : public elev_test::ElevationState {
 protected:
  void TearDown() override {
    orvane::init_bnd_reset();
    ElevationState::TearDown();
  }
  // The channel open at its west end (three nodes), one tidal constituent on it.
  std::string start_tidal() {
    // Two cells across give three nodes at the west end, which is why the boundary line of the
    // file starts with 3 and three pairs "0.5 10." follow. A change of the grid's second number
    // needs the file text changed too.
    Channel c = elev_test::channel(4, 2);
    c.open_west = true;
    // The hook runs ahead of the initial state. The file has to be written before
    // init_boundary_conditions is called, since that call takes the tide from it.
    return start(c, blocks(), [] {
      orvane_test::write_shared(
          "bctides.in",
          "2000-01-01 00:00 UTC\n0 40.\n1\nM2\n1.405189e-04 0.9 30.\n1\n3 3 0 0 0 0\nM2\n"
          "0.5 10.\n0.5 10.\n0.5 10.\n");
      orvane::init_boundary_conditions();
    });
  }
  static bool on_open_boundary(int i) { return isbnd(1, i) >= 1; }
};

TEST_F(ElevationPrep, BoundaryElevationsByType) {
  struct Case {
    const char* name;
    int type, it, ramp_elev, inv_atm;
    double ramp;
    std::function<double(double t)> want;  // -9999: no value
  };
  const auto tide = [](double t) {
    // The phases are in degrees and are turned to radians here. At t = 0 the value is 0.9 * 0.5 *
    // cos(30 - 10 degrees), about 0.423.
    return kFf * kEmo * std::cos(kAmig * t + kFaceDeg * kDeg - kEfaDeg * kDeg);
  };
  // The expected value is ramp * target + (1 - ramp) * 0.3, where the 0.3 from etaic becomes 0 if
  // nramp_elev is 0. The inverse barometer adds (101000 - 100000) / 9.81 / 1000, about 0.102 m,
  // itself scaled by the ramp: the case with ramp 0.5 gives 0.35 + 0.15 + 0.051 = 0.551.
  const Case cases[] = {
      {"tidal, ramp 0: the initial elevation", 3, 1, 1, 0, 0, [](double) { return 0.3; }},
      {"tidal, ramp 0, no elevation ramp: 0", 3, 1, 0, 0, 0, [](double) { return 0; }},
      {"tidal, ramp 1, late in the run", 3, 10000, 1, 0, 1, tide},
      {"tidal, ramp 0.25", 3, 7, 1, 0, 0.25, [&](double t) { return 0.75 * 0.3 + 0.25 * tide(t); }},
      {"constant with the inverse barometer", 2, 1, 0, 1, 1,
       [](double) { return 0.7 + 1000 / 9.81 / 1000; }},
      {"constant, ramp 0.5, inverse barometer ramped", 2, 1, 1, 1, 0.5,
       [](double) { return 0.5 * 0.7 + 0.5 * 0.3 + 0.5 * 1000 / 9.81 / 1000; }},
      {"no elevation condition", 0, 1, 1, 1, 1, [](double) { return -9999; }},
  };
  orvane_test::TempDir tmp;
  ASSERT_EQ(start_tidal(), "");
  for (const Case& cs : cases) {
    SCOPED_TRACE(cs.name);
    // One start serves all cases, so each case has to set every input that an earlier one changed.
    // Both the type and the constant 0.7 are set even for tidal cases, whose expected values leave
    // the 0.7 out.
    iettype(1) = cs.type, eth(1, 1) = 0.7;
    nramp_elev = cs.ramp_elev, inv_atm_bnd = cs.inv_atm, prmsl_ref = 101000;
    orvane::ramp = cs.ramp;
    etaic.fill(0.3);
    pr.fill(100000);
    ASSERT_EQ(abort_text([&] { orvane::elevation_pass1(cs.it); }), "");
    int seen = 0;
    for (int i = 1; i <= npa; ++i) {
      const double want = on_open_boundary(i) ? cs.want(cs.it * dt) : -9999;
      seen += on_open_boundary(i);
      EXPECT_NEAR(eta_bcval(i), want, 1e-9) << iplg(i);
      // A prescribed elevation of 0 must still be flagged, as in the second case, so the test
      // compares with the marker -9999 and not with 0.
      EXPECT_EQ(eta_bcflag(i), want > -9998) << iplg(i);
    }
    // Guards against a pass with no boundary node checked. The bound is not an equality because a
    // node held by several processes is counted on each of them.
    EXPECT_GE(orvane_msgp::allreduce_sum(seen, "MPI_Allreduce"), 3);
  }
}

TEST_F(ElevationPrep, FrictionDepthAndDepthIntegralOfEachSide) {
  struct Case {
    const char* name;
    int drag;
    double ub, vb;  // backtracked velocity just above the bed [m s-1]
    bool one_layer;
    std::function<double(double cd)> chi;
    std::function<double(double d, double cd)> hhat;
  };
  // Quadratic drag gives chi = cd * |u|, with |(3, 4)| = 5; linear drag gives chi = cd whatever
  // the speed. The 100 in hhat is the time step. For d = 10.25 and cd = 0.002, hhat is 9.25 with
  // quadratic drag, 10.05 with linear drag and 10.25 * 10.25 / 10.45 = 10.054 with one layer.
  const Case cases[] = {
      {"quadratic drag at rest", 2, 0, 0, false, [](double) { return 0; },
       [](double d, double) { return d; }},
      {"quadratic drag", 2, 3, 4, false, [](double cd) { return 5 * cd; },
       [](double d, double cd) { return d - 5 * cd * 100; }},
      {"linear drag", 1, 3, 4, false, [](double cd) { return cd; },
       [](double d, double cd) { return d - cd * 100; }},
      {"linear drag, one layer", 1, 0, 0, true, [](double cd) { return cd; },
       [](double d, double cd) { return d * d / (d + cd * 100); }},
  };
  for (const Case& cs : cases) {
    SCOPED_TRACE(cs.name);
    orvane_test::TempDir tmp;
    ASSERT_EQ(start(elev_test::channel(4, 2)), "");
    idrag = cs.drag, ihhat = 0;
    for (int j = 1; j <= nsa; ++j) {
      cd(j) = 0.001 * (1 + j % 3);
      // Raising the bottom index to nvrt - 1 leaves a single layer, which selects the other hhat
      // formula. The expected integral of the velocity shrinks with it, because z0 below is read
      // at kbs(j).
      if (cs.one_layer) kbs(j) = nvrt - 1;
      for (int k = 1; k <= nvrt; ++k) {
        sdbt(1, k, j) = cs.ub, sdbt(2, k, j) = cs.vb;
        su2(k, j) = 1 + 0.1 * zs(k, j), sv2(k, j) = -0.5;
      }
    }
    eta2.fill(0.25);
    const int dry = nsa;  // one dry side keeps zeros
    idry_s(dry) = 1;
    ASSERT_EQ(abort_text([] { orvane::elevation_pass1(1); }), "");
    // The log line has to be flushed before the file is read back.
    orvane::flush_units();
    if (orvane_msgp::myrank == 0) {
      const auto lines = orvane_test::read_lines("mirror.out");
      ASSERT_FALSE(lines.empty());
      EXPECT_EQ(lines.back(), " done 1st preparation");
    }
    for (int j = 1; j <= nsa; ++j) {
      if (j == dry) {
        EXPECT_EQ(chi(j), 0.0);
        EXPECT_EQ(hhat(j), 0.0);
        EXPECT_EQ(uvint(1, j), 0.0);
        continue;
      }
      // The depth d uses the new eta2 of 0.25, while the velocity integral runs over the level
      // heights in zs, which this test leaves as the start made them.
      const double d = 0.25 + dps(j);
      EXPECT_NEAR(chi(j), cs.chi(cd(j)), 1e-15);
      EXPECT_NEAR(hhat(j), cs.hhat(d, cd(j)), 1e-12);
      // u = 1 + z / 10 integrates exactly by the trapezoid rule.
      const double z0 = zs(kbs(j), j), z1 = zs(nvrt, j);
      EXPECT_NEAR(uvint(1, j), (z1 - z0) + 0.05 * (z1 * z1 - z0 * z0), 1e-12);
      EXPECT_NEAR(uvint(2, j), -0.5 * (z1 - z0), 1e-12);
    }
  }
}

TEST_F(ElevationPrep, SingleLayerSideWithoutDepthStops) {
  orvane_test::TempDir tmp;
  ASSERT_EQ(start(elev_test::channel(4, 2)), "");
  idrag = 1;
  const int j = 1, na = isidenode(1, j), nb = isidenode(2, j);
  kbs(j) = nvrt - 1;
  cd(j) = 0.001, dps(j) = 1;
  // The depth is 1 - 1.5 = -0.5, and chi * dt = 0.001 * 100 = 0.1 makes the divisor of the
  // one-layer formula -0.4. The text reports the divisor, then the depth, then the global numbers
  // of the side's two nodes, so it differs between processes.
  eta2(na) = eta2(nb) = -1.5;
  EXPECT_EQ(abort_text([] { orvane::elevation_pass1(1); }),
            orvane::free_format("Impossible dry 53:", -0.5 + 0.1, -0.5, iplg(na), iplg(nb)));
}

// Pass 2 on a flat 10 m channel at rest: each forcing alone, against its depth integral.
TEST_F(ElevationPrep, ExplicitTermsOfEachForcing) {
  constexpr double kDepth = 10, kDt = 100;
  struct Case {
    const char* name;
    std::function<void()> set;
    std::function<double(int e)> want_x;
  };
  const double alpha = 0.002, beta = 0.05, gamma = 1e-6, chi0 = 0.003, tau0 = 2e-4;
  const double u0 = 0.3, f0 = 1e-4, v0 = -0.02, visc0 = 1e-5;
  const auto column = [](int e) { return ze(nvrt, e) - ze(kbe(e), e); };
  const auto density_gradient_x = [&] {
    for (int e = 1; e <= nsa; ++e)
      for (int k = 1; k <= nvrt; ++k) dr_dxy(1, k, e) = alpha;
  };
  // In the first case the force grows linearly with depth below the surface, which gives the
  // square of the column height over 2: for 10 m, -100 * 9.81e-3 * 0.002 * 50 = -0.0981.
  const Case cases[] = {
      {"density gradient", density_gradient_x,
       [&](int e) { return -kDt * 9.81e-3 * alpha * column(e) * column(e) / 2; }},
      {"density gradient with friction",
       [&] {
         density_gradient_x();
         chi.fill(chi0);
       },
       [&](int e) {
         // Bottom friction acts on the velocity gained during the step at the top of the bottom
         // layer, so only the water above that level counts. The term has a second factor dt and
         // opposes the density term.
         const double above_bed = ze(nvrt, e) - ze(kbe(e) + 1, e);
         return -kDt * 9.81e-3 * alpha * column(e) * column(e) / 2 +
                kDt * kDt * chi0 * 9.81e-3 * alpha * above_bed;
       }},
      {"air pressure gradient",
       [&] {
         for (int i = 1; i <= npa; ++i) pr(i) = 101000 + beta * xnd(i);
       },
       [&](int) { return -kDt * kDepth * beta / 1000; }},
      {"tidal potential, deep water",
       [&] {
         // The potential counts only where the water is deeper than tip_dp: 10 m exceeds 5 here,
         // while the 50 of the next case switches the term off.
         tip_dp = 5;
         for (int i = 1; i <= npa; ++i) etp(i) = gamma * xnd(i);
       },
       [&](int) { return kDt * kDepth * 6.768899976611138 * gamma; }},
      {"tidal potential, shallow water",
       [&] {
         tip_dp = 50;
         for (int i = 1; i <= npa; ++i) etp(i) = gamma * xnd(i);
       },
       [](int) { return 0.0; }},
      {"surface stress",
       [&] {
         // A stress acts once on the whole column, so the expected 100 * 2e-4 = 0.02 has no depth
         // factor.
         for (int i = 1; i <= npa; ++i) tau(1, i) = tau0;
       },
       [&](int) { return kDt * tau0; }},
      {"backtracked velocity: its depth integral",
       [&] {
         for (int j = 1; j <= nsa; ++j)
           for (int k = 1; k <= nvrt; ++k) sdbt(1, k, j) = u0;
       },
       [&](int) { return kDepth * u0; }},
      {"backtracked velocity with bottom friction",
       [&] {
         // Friction takes dt * chi * u = 100 * 0.003 * 0.3 = 0.09 from the integral 10 * 0.3 = 3,
         // leaving 2.91.
         chi.fill(chi0);
         for (int j = 1; j <= nsa; ++j)
           for (int k = 1; k <= nvrt; ++k) sdbt(1, k, j) = u0;
       },
       [&](int) { return kDepth * u0 - kDt * chi0 * u0; }},
      {"Coriolis of the depth-integrated flow",
       [&] {
         cori.fill(f0);
         for (int j = 1; j <= nsa; ++j) uvint(2, j) = kDepth * v0;
       },
       [&](int) { return kDt * f0 * kDepth * v0; }},
      {"horizontal viscosity: its depth integral",
       [&] {
         for (int j = 1; j <= nsa; ++j)
           for (int k = 1; k <= nvrt; ++k) d2uv(1, k, j) = visc0;
       },
       [&](int) { return kDt * kDepth * visc0; }},
      {"structure element",
       [&] {
         // Applies two forcings that give nonzero terms in the cases above, so the zero result
         // comes from the blocked elements. The mark array is allocated for this case alone and
         // released at the end of the loop body.
         ihydraulics = 1, hydraulic_structures::nhtblocks = 1;
         orvane::alloc_or_stop("test: isblock_el", isblock_el, nea);
         isblock_el.fill(1);
         for (int i = 1; i <= npa; ++i) pr(i) = 101000 + beta * xnd(i);
         density_gradient_x();
       },
       [](int) { return 0.0; }},
  };
  for (const Case& cs : cases) {
    SCOPED_TRACE(cs.name);
    orvane_test::TempDir tmp;
    ASSERT_EQ(start(elev_test::channel(4, 2)), "");
    dt = kDt, ibc = 0, nonhydro = 0, ihydraulics = 0, hydraulic_structures::nhtblocks = 0;
    // Clearing comes after the start, which may leave values in these arrays, and before cs.set(),
    // which would otherwise be wiped. The arrays are grouped by type because a braced list of
    // pointers must deduce a single type.
    tau.fill(0.0), uvint.fill(0.0);
    for (auto* a : {&sdbt, &d2uv, &dr_dxy}) a->fill(0.0);
    for (auto* a : {&chi, &cori, &pr, &etp}) a->fill(0.0);
    cs.set();
    ASSERT_EQ(abort_text([] { orvane::elevation_pass2(1); }), "");
    for (int e = 1; e <= nea; ++e) {
      EXPECT_NEAR(expl_uv(1, e), cs.want_x(e), 1e-12) << ielg(e);
      // Every forcing varies or points along x only, and the Coriolis case leaves the x flow at 0,
      // so the y component must vanish.
      EXPECT_NEAR(expl_uv(2, e), 0, 1e-12) << ielg(e);
    }
    orvane::release(isblock_el);
  }
}

TEST_F(ElevationPrep, UndefinedNodeDensityStops) {
  orvane_test::TempDir tmp;
  ASSERT_EQ(start(elev_test::channel(4, 2)), "");
  ibc = 0;
  // Set after the start so that it replaces the computed densities, and at every node so that each
  // process meets the stop.
  for (int i = 1; i <= npa; ++i) prho(1, i) = -99;
  EXPECT_EQ(abort_text([] { orvane::elevation_pass2(1); }), "Impossible dry 5");
}

}  // namespace
