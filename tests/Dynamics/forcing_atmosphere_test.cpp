// Stage 4: the bulk drag and the surface stress, the heat-budget stress, the tidal potential
// per species, the wind records of nws 4 at the held nodes, and the modes without a source.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <string>

#include "Core/orvane_format.h"
#include "Core/orvane_glbl.h"
#include "Core/orvane_msgp.h"
#include "Core/orvane_sp.h"
#include "Core/orvane_units.h"
#include "Hydro/step_forcing.h"
#include "forcing_fixture.h"

namespace {

using namespace orvane_glbl;
using forcing_test::bctides;
using orvane::free_format;
using orvane::history_files;
using orvane_test::write_shared;

class ForcingAtmos : public forcing_test::ForcingGrid {
 protected:
  // The channel without tidal potential, no flow conditions.
  void plain_grid(const forcing_test::Owner& owner = forcing_test::blocks()) {
    grid(3, owner);
    write_shared("bctides.in", bctides("4 0 0 0 0\n3 0 0 0 0\n"));
    ASSERT_EQ(boundaries(), "");
  }
  // Both wind records equal (wx, wy) at every node, the later one far ahead.
  static void steady_wind(double wx, double wy) {
    windx1.fill(wx), windx2.fill(wx), windy1.fill(wy), windy2.fill(wy);
    wtiminc = 100, wtime1 = 0, wtime2 = 1e9;
  }
};

TEST(ForcingBulkDrag, ClampsAndSinglePrecisionConstants) {
  const struct {
    double w, cd;
  } cases[] = {
      {0, orvane::sp(0.000988)},    // 0.00061 below the floor
      {10, 0.0012400000244379043},  // 0.001 (0.61 + 0.63) with the 32-bit constants
      {60, orvane::sp(0.00376)},    // 0.00439 above the ceiling
      {std::numeric_limits<double>::quiet_NaN(), orvane::sp(0.000988)},
  };
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(orvane::bulk_drag(c.w), c.cd) << c.w;
}

TEST_F(ForcingAtmos, BulkStressByWindFactorAndRamp) {
  orvane_test::TempDir tmp;
  plain_grid();
  nws = 4;
  const struct {
    double wx, wy, factor, ramp, tau1, tau2;
  } cases[] = {
      {0, 0, 1, 1, 0, 0},
      {6, 8, 1, 1, 9.619919819356793e-05, 1.282655975914239e-04},
      {36, 48, 1, 1, 0.010501228374416633, 0.01400163783255551},  // W = 60, Cd at its ceiling
      {3, 4, 2, 0.5, 9.619919819356793e-05 / 2, 1.282655975914239e-04 / 2},
  };
  for (const auto& c : cases) {
    steady_wind(c.wx, c.wy);
    windfactor.fill(c.factor);
    ASSERT_EQ(step(1,
                   [&](int it) {
                     orvane::rampwind = c.ramp;
                     orvane::step_atmosphere(it);
                   }),
              "");
    for (int i = 1; i <= npa; ++i) {
      ASSERT_NEAR(tau(1, i), c.tau1, 1e-15) << c.wx << " node " << iplg(i);
      ASSERT_NEAR(tau(2, i), c.tau2, 1e-15) << c.wx << " node " << iplg(i);
      ASSERT_EQ(windx(i), c.wx * c.factor);
    }
  }
}

// The heat-budget stress is zero at dry nodes; iwind_form -1 takes the bulk formula, wet or dry.
TEST_F(ForcingAtmos, HeatBudgetStressAtWetNodesOnly) {
  orvane_test::TempDir tmp;
  plain_grid();
  nws = 2, ihconsv = 1;
  for (const int form : {0, -1}) {
    iwind_form = form;
    steady_wind(6, 8);
    windfactor.fill(0.5);
    tauxz.fill(2), tauyz.fill(-4);
    for (int i = 1; i <= npa; ++i) idry(i) = iplg(i) % 2 == 0 ? 1 : 0;
    ASSERT_EQ(step(1, orvane::step_atmosphere), "");
    for (int i = 1; i <= npa; ++i) {
      const bool dry = iplg(i) % 2 == 0;
      if (form == -1) {  // the wind scaled to (3, 4): W = 5, Cd at its floor
        EXPECT_NEAR(tau(1, i), 1.9162258411536734e-05, 1e-17);
        EXPECT_NEAR(tau(2, i), 2.554967788204898e-05, 1e-17);
      } else {
        EXPECT_EQ(tau(1, i), dry ? 0 : -0.002 * 0.25) << iplg(i);
        EXPECT_EQ(tau(2, i), dry ? 0 : 0.004 * 0.25) << iplg(i);
      }
    }
  }
}

// One constituent of each species at latitude 30 and longitude 60 degrees, period 12 hours,
// at a quarter period and 2000 periods later: a = pi / 2 + species pi / 3 + argument.
TEST_F(ForcingAtmos, TidalPotentialPerSpeciesByHand) {
  orvane_test::TempDir tmp;
  constexpr double kPeriod = 43200;
  char omega[40];
  std::snprintf(omega, sizeof omega, "%.17g", 2 * std::acos(-1.0) / kPeriod);
  const struct {
    const char* constituent;  // species, amplitude, (frequency), nodal factor, argument
    double etp;
  } cases[] = {
      {"0 0.1 %s 1 90", 0.1 * -0.25 * -1},                                   // cos(pi) = -1
      {"1 0.2 %s 1 0", 0.2 * (std::sqrt(3.0) / 2) * -(std::sqrt(3.0) / 2)},  // cos(5 pi / 6)
      {"2 0.3 %s 0.5 0", 0.3 * 0.5 * 0.75 * -(std::sqrt(3.0) / 2)},          // cos(7 pi / 6)
      {nullptr, 0},                                                          // ntip 0
  };
  grid();
  std::string ll = "lon lat\n24 20\n";
  for (int k = 1; k <= 20; ++k) ll += std::to_string(k) + " 60 30\n";
  write_shared("hgrid.ll", ll);
  dt = kPeriod / 4;
  for (const auto& c : cases) {
    std::string tidal = "0 50.\n";
    if (c.constituent) {
      char line[120];
      std::snprintf(line, sizeof line, c.constituent, omega);
      tidal = std::string("1 50.\nK\n") + line + "\n";
    }
    write_shared("bctides.in", bctides("4 0 0 0 0\n3 0 0 0 0\n", tidal));
    ASSERT_EQ(boundaries(), "");
    for (const int it : {1, 8001}) {
      ASSERT_EQ(step(it, orvane::step_atmosphere), "");
      for (int i = 1; i <= npa; ++i)
        ASSERT_NEAR(orvane::etp(i), c.etp, 1e-9)
            << (c.constituent ? c.constituent : "none") << " step " << it << " node " << iplg(i);
    }
  }
}

// An nws 4 record over several lines, u, v and p of every global node: each process keeps its
// own nodes; the next record past the end of the file stops naming file and record.
TEST_F(ForcingAtmos, FieldRecordLandsAtTheHeldNodes) {
  orvane_test::TempDir tmp;
  plain_grid(forcing_test::rows());
  nws = 4, wtiminc = 100, wtime1 = 0, wtime2 = 100;
  windx2.fill(-1), windy2.fill(-2), pr2.fill(-3);
  windfactor.fill(1);
  auto u = [](int g) { return 1 + 0.01 * g; };
  std::string rec = "100";
  for (int c = 0; c < 3; ++c)
    for (int g = 1; g <= 20; ++g)
      rec += (g % 7 == 1 ? "\n" : " ") + orvane_gridgen::num(100 * c + u(g));
  write_shared("wind.th", rec + "\n");
  history_files.wind.open("wind.th");
  ASSERT_EQ(step(1, orvane::step_atmosphere), "");
  for (int i = 1; i <= npa; ++i) {
    const int g = iplg(i);
    ASSERT_EQ(windx2(i), u(g)) << g;
    ASSERT_EQ(windy2(i), 100 + u(g)) << g;
    ASSERT_EQ(pr2(i), 200 + u(g)) << g;
    // t = wtime2: the record just shifted into place 1 holds
    ASSERT_EQ(windx1(i), -1);
    ASSERT_EQ(windx(i), -1);
    ASSERT_EQ(pr(i), -3);
  }
  EXPECT_EQ(wtime1, 100);
  EXPECT_EQ(wtime2, 200);
  EXPECT_EQ(step(2, orvane::step_atmosphere), " STEP: wind.th record 2: end of file after line 10");
}

TEST_F(ForcingAtmos, ModesWithoutASourceStop) {
  orvane_test::TempDir tmp;
  plain_grid();
  for (const int mode : {5, 6}) {
    nws = mode;
    EXPECT_EQ(step(1, orvane::step_atmosphere),
              free_format("STEP: no source of atmospheric fields for nws=", mode));
  }
}

// nws 2 keeps the fields of initialisation and says so once per process.
TEST_F(ForcingAtmos, KeptFieldsWarnOnce) {
  orvane_test::TempDir tmp;
  plain_grid();
  nws = 2, ihconsv = 0;
  ifort12[warn_atmos_kept] = 0;
  steady_wind(1, 0);
  for (int it = 1; it <= 3; ++it) ASSERT_EQ(step(it, orvane::step_atmosphere), "");
  orvane::flush_units();
  int lines = 0;
  for (const auto& l :
       orvane_test::read_lines("outputs/nonfatal_" + orvane::rank4(orvane_msgp::myrank)))
    lines += l == free_format("nws=2/3: atmospheric fields keep their initial values");
  EXPECT_EQ(lines, 1);
}

}  // namespace
