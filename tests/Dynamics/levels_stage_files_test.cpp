// Stage 18 apart from the budget sums: the exact lines of total_TR.dat and flux.dat (the
// 32-bit day, 6000 values a line), nothing written without the conservation check, the run
// log, the bed change, densities and the mean-density rule, the depth-averaged velocity and
// its maxima, and the maximum elevation.
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "Core/orvane_format.h"
#include "Hydro/misc_subs.h"
#include "Hydro/orvane_step.h"
#include "Hydro/step_tracers.h"
#include "levels_stage_fixture.h"

using namespace orvane_glbl;

namespace {

using LevelsStageFiles = levels_test::LevelsStage;
using Lines = std::vector<std::string>;

TEST_F(LevelsStageFiles, InventoryLines) {
  // 8e5 m3 of water; the sediment class at `sed` everywhere.
  const struct {
    double sed, bed, step;  // concentration, bed mass [kg], dt [s] (one step)
    const char* first;      // head of the line of totals: the 32-bit day
    const char* ziv3u;
  } cases[] = {
      {0.5, 1234.5, 21600, "  0.25 ",
       "    ZIV3U: 0.25000E+00     0.40000E+06     0.12345E+04     0.40123E+06"},
      {0, 1234.5, 8640, "  0.1 ",
       "    ZIV3U: 0.10000E+00     0.00000E+00     0.12345E+04     0.12345E+04"},
      {2e-3, 0, 864000, "  10 ",
       "    ZIV3U: 0.10000E+02     0.16000E+04     0.00000E+00     0.16000E+04"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ziv3u);
    build(tracer_test::closed_channel());
    set_regions([](int) { return 1; }, 1);
    dt = c.step, tot_bedmass = c.bed;
    for (int e = 1; e <= nea; ++e)
      for (int k = 1; k <= nvrt; ++k) tr_el(3, k, e) = c.sed;
    orvane::step_levels(1);
    const auto lines = lines_of("total_TR.dat");
    if (orvane_msgp::myrank != 0) continue;
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].substr(0, std::string(c.first).size()), c.first) << lines[0];
    std::istringstream in(lines[0].substr(std::string(c.first).size()));
    double t1 = 0, t2 = 0, t3 = -1;
    in >> t1 >> t2 >> t3;
    EXPECT_NEAR(t1, 8e6, 1e-12 * 8e6);
    EXPECT_NEAR(t2, 2.4e7, 1e-12 * 2.4e7);
    EXPECT_NEAR(t3, 8e5 * c.sed, 1e-12 * 8e5 * c.sed);
    EXPECT_EQ(lines[1], c.ziv3u);
  }
}

TEST_F(LevelsStageFiles, FluxLineOf6001Regions) {
  build(tracer_test::closed_channel());
  // Regions 1 and 2 in the west and east halves; nothing flows.
  set_regions([](int e) { return xctr(e) < 200 ? 1 : 2; }, 6001);
  orvane::step_levels(1);
  const auto lines = lines_of("flux.dat");
  if (orvane_msgp::myrank != 0) return;
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].size(), 16u + 6000 * 15);
  EXPECT_EQ(lines[0].substr(0, 31), "        0.250000     0.0000E+00");
  EXPECT_EQ(lines[1], "     0.0000E+00");
}

TEST_F(LevelsStageFiles, NothingWrittenWithoutTheCheck) {
  build(tracer_test::closed_channel());
  iflux = 0;
  orvane::step_levels(1);
  for (const char* f : {"total_TR.dat", "flux.dat", "total.dat"})
    EXPECT_EQ(lines_of(f), Lines{}) << f;
  if (orvane_msgp::myrank == 0) {
    EXPECT_EQ(tracer_test::last_log_lines(2),
              (Lines{" done recomputing levels...", " done density calculation..."}));
  }
}

TEST_F(LevelsStageFiles, RunLogWithTheCheck) {
  build(tracer_test::closed_channel());
  set_regions([](int) { return 1; }, 1);
  orvane::step_levels(1);
  if (orvane_msgp::myrank == 0) {
    EXPECT_EQ(tracer_test::last_log_lines(3),
              (Lines{" done recomputing levels...", " done density calculation...",
                     " done computing fluxes..."}));
  }
}

TEST_F(LevelsStageFiles, BedChangeAndDepths) {
  const struct {
    int imm;
    double want;  // depth after a ramped deformation of 0.5 m from 10 m
  } cases[] = {{0, 10}, {1, 9.5}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.imm);
    build(tracer_test::closed_channel());
    imm = c.imm;
    bdef2.fill(0.5);
    orvane::step_levels(1);
    for (int i = 1; i <= npa; ++i) {
      EXPECT_EQ(bdef1(i), 0.5);
      EXPECT_EQ(dp(i), c.want);
      EXPECT_EQ(hmod(i), c.want);  // shallower than h_s
      EXPECT_NEAR(znl(kbp(i), i), -c.want, 1e-12);
    }
    for (int j = 1; j <= nsa; ++j) EXPECT_EQ(dps(j), c.want);
    for (int e = 1; e <= nea; ++e) EXPECT_EQ(dpe(e), c.want);
  }
}

// The prescribed moving bed: depth min(1, 7 - (t + x)) at t = 1 s, so 1 m at the west end and
// above the water everywhere else; the largest elevations of the dry nodes.
TEST_F(LevelsStageFiles, PrescribedBed) {
  build(tracer_test::closed_channel());
  imm = 2, dt = 1, ihydlg = 1;
  elevmax.fill(-1e30);
  orvane::step_levels(1);
  for (int i = 1; i <= npa; ++i) EXPECT_EQ(dp(i), xnd(i) == 0 ? 1 : 6 - xnd(i)) << i;
  // A dry node's candidate for the largest elevation is its bed.
  int dry = 0;
  for (int i = 1; i <= np; ++i) {
    EXPECT_EQ(elevmax(i), idry(i) == 1 ? -dp(i) : eta2(i)) << i;
    dry += idry(i) == 1;
  }
  EXPECT_GT(orvane_msgp::allreduce_sum(dry, "test"), 0);
  for (int j = 1; j <= nsa; ++j)
    EXPECT_EQ(dps(j), 0.5 * (dp(isidenode(1, j)) + dp(isidenode(2, j))));
  for (int e = 1; e <= nea; ++e) {
    double d = 1e30;
    for (int m = 1; m <= i34(e); ++m) d = std::min(d, dp(elnode(m, e)));
    EXPECT_EQ(dpe(e), d);
  }
}

TEST_F(LevelsStageFiles, DensitiesAtNodesAndElements) {
  build(tracer_test::closed_channel());
  eos_a = 0.5, eos_b = 990;
  for (int i = 1; i <= npa; ++i)
    for (int k = 1; k <= nvrt; ++k) tr_nd(1, k, i) = 10 + k;
  for (int e = 1; e <= nea; ++e)
    for (int k = 1; k <= nvrt; ++k) tr_el(1, k, e) = 20 + k;
  orvane::step_levels(1);
  for (int k = 1; k <= nvrt; ++k) {
    for (int i = 1; i <= npa; ++i) EXPECT_EQ(prho(k, i), 995 + 0.5 * k);
    for (int e = 1; e <= nea; ++e) EXPECT_EQ(erho(k, e), 1000 + 0.5 * k);
  }
}

TEST_F(LevelsStageFiles, MeanDensityRule) {
  const struct {
    int ibcc_mean, ihot, flag_ic1;
    bool profile;  // rho_mean from the initial profile, else 0
  } cases[] = {{1, 0, 1, true},  {0, 0, 2, true},  {1, 1, 1, true},
               {0, 1, 2, false}, {0, 0, 1, false}, {2, 0, 2, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ibcc_mean * 100 + c.ihot * 10 + c.flag_ic1);
    build(tracer_test::closed_channel());
    // A uniform profile of 12 C through the whole column: 996 kg m-3 from the linear law.
    eos_a = 0.5, eos_b = 990;
    nz_r = 2;
    orvane_test::fresh(z_r, 2), orvane_test::fresh(tem1, 2), orvane_test::fresh(sal1, 2);
    orvane_test::fresh(cspline_ypp, 2, 2);
    z_r(1) = -100, z_r(2) = 10, tem1.fill(12), sal1.fill(30);
    ibcc_mean = c.ibcc_mean, ihot = c.ihot, flag_ic(1) = c.flag_ic1;
    rho_mean.fill(-5);
    orvane::step_levels(1);
    for (int e = 1; e <= nea; ++e)
      for (int k = 1; k <= nvrt; ++k)
        EXPECT_NEAR(rho_mean(k, e), c.profile ? 996 : 0, 1e-12) << e << " " << k;
    orvane::release(z_r, tem1, sal1, cspline_ypp);
  }
}

TEST_F(LevelsStageFiles, DepthAveragedVelocityAndItsMaxima) {
  const struct {
    double before;  // dav_maxmag before the step [m s-1]
    bool kept;
  } cases[] = {{-1, false}, {0.49, false}, {0.5, true}, {2, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.before);
    build(tracer_test::closed_channel());
    set_flow(0.3, 0.3, -0.4);
    dav_maxmag.fill(c.before);
    dav_max.fill(7);
    orvane::step_levels(1);
    for (int i = 1; i <= npa; ++i) {
      EXPECT_NEAR(dav(1, i), 0.3, 1e-13);
      EXPECT_NEAR(dav(2, i), -0.4, 1e-13);
      if (c.kept) {
        EXPECT_EQ(dav_maxmag(i), c.before);
        EXPECT_EQ(dav_max(1, i), 7);
      } else {
        EXPECT_NEAR(dav_maxmag(i), 0.5, 1e-13);
        EXPECT_EQ(dav_max(1, i), dav(1, i));
        EXPECT_EQ(dav_max(2, i), dav(2, i));
      }
    }
  }
}

TEST_F(LevelsStageFiles, MaximumElevation) {
  for (const int ihydlg_value : {0, 1}) {
    SCOPED_TRACE(ihydlg_value);
    build(tracer_test::closed_channel());
    set_flow(0.25, 0, 0);
    ihydlg = ihydlg_value;
    // Node 1 above the surface already, node 2 below it.
    elevmax.fill(-1e30);
    elevmax(1) = 3;
    orvane::step_levels(1);
    for (int i = 1; i <= np; ++i) {
      const double want = ihydlg_value == 0 ? (i == 1 ? 3 : -1e30) : (i == 1 ? 3 : 0.25);
      EXPECT_EQ(elevmax(i), want) << i;
    }
    // Ghost nodes are their owners' to update.
    for (int i = np + 1; i <= npa; ++i) EXPECT_EQ(elevmax(i), -1e30);
  }
}

}  // namespace
