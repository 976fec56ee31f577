// Density of sea water and the mean density profile of the elements.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "Core/orvane_alloc.h"
#include "Core/orvane_glbl.h"
#include "Core/orvane_msgp.h"
#include "Core/orvane_state.h"
#include "Core/orvane_units.h"
#include "Hydro/misc_subs.h"
#include "Sediment/sed_mod.h"
#include "test_support.h"

using namespace orvane;
namespace g = orvane_glbl;
using orvane_test::abort_text;

namespace {

// Published check values of the international equation of state of sea water [kg m-3]; the
// model's single-precision coefficients keep them within 1e-3.
constexpr double kRho35_5 = 1027.67547, kRho35_25 = 1023.34306, kRho0_5 = 999.96675;
constexpr double kRho35_25_1000bar = 1062.53817, kRho0_5_1000bar = 1044.12802;
constexpr double kTol = 1e-3;

// Depth [m] at which the model's pressure is p bar.
double depth_of(double p_bar) {
  return p_bar / (9810 * 1e-5);
}

void default_law() {
  g::ieos_type = 0;
  g::ieos_pres = 0;
  g::ddensed = 0;
  g::tempmin = 0, g::tempmax = 40, g::saltmin = 0, g::saltmax = 42;
  g::ifort12[g::warn_density_box] = 1;  // no warning file in tests that do not look at it
}

double rho(double t, double s, double z = 0) {
  return eqstate(3, 7, t, s, z, 0, nullptr, nullptr);
}

}  // namespace

TEST(Eqstate, PublishedCheckValues) {
  default_law();
  struct Case {
    double s, t, p, want;
  };
  const Case cases[] = {{35, 5, 0, kRho35_5},
                        {35, 25, 0, kRho35_25},
                        {0, 5, 0, kRho0_5},
                        {35, 25, 1000, kRho35_25_1000bar},
                        {0, 5, 1000, kRho0_5_1000bar}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "S " << c.s << " T " << c.t << " p " << c.p);
    g::ieos_pres = c.p > 0;
    EXPECT_NEAR(rho(c.t, c.s, -depth_of(c.p)), c.want, kTol);
  }
}

TEST(Eqstate, PressureDependsOnDepthMagnitudeOnly) {
  default_law();
  const double surface = rho(25, 35, 0);
  g::ieos_pres = 1;
  EXPECT_EQ(rho(25, 35, 0), surface);
  EXPECT_EQ(rho(25, 35, -100), rho(25, 35, 100));
  EXPECT_GT(rho(25, 35, -100), surface);
  g::ieos_pres = 0;
  EXPECT_EQ(rho(25, 35, -100), surface);
}

TEST(Eqstate, DryLimitAndUnknownLaw) {
  default_law();
  g::tempmin = -100, g::saltmin = -100;  // keep the inputs inside the box
  g::ieos_type = 1, g::eos_a = 0, g::eos_b = 1000;
  EXPECT_EQ(abort_text([] { rho(-98, 10); }), "");
  EXPECT_EQ(abort_text([] { rho(10, -98); }), "");
  const std::string dry = " EQSTATE: Impossible dry (7):";
  for (auto [t, s] : {std::pair{-98.0001, 10.0}, std::pair{10.0, -98.0001}}) {
    const std::string got = abort_text([&] { rho(t, s); });
    EXPECT_EQ(got.substr(0, dry.size()), dry) << got;
  }
  g::ieos_type = 2;
  EXPECT_EQ(abort_text([] { rho(10, 30); }), " EQSTATE: unknown ieos_type           2");
}

TEST(Eqstate, OutOfBoxIsClampedWithOneWarningPerProcess) {
  orvane_test::TempDir tmp(true);
  default_law();
  g::ifort12[g::warn_density_box] = 0;
  ASSERT_TRUE(open_unit(unit::nonfatal, "outputs/nonfatal", FileStatus::replace));
  EXPECT_EQ(rho(45, 35), rho(40, 35));
  EXPECT_EQ(rho(20, 50), rho(20, 42));
  EXPECT_EQ(rho(-3, -1), rho(0, 0));
  close_unit(unit::nonfatal);
  const auto lines = orvane_test::read_lines("outputs/nonfatal");
  ASSERT_EQ(lines.size(), 1u);
  const std::string head = " Invalid temp. or salinity for density: 45 35";
  EXPECT_EQ(lines[0].substr(0, head.size()), head);
  EXPECT_EQ(g::ifort12[g::warn_density_box], 1);
}

TEST(Eqstate, LinearLawSkipsPressureAndSediment) {
  default_law();
  g::ieos_type = 1, g::eos_a = -0.5, g::eos_b = 990;
  g::ieos_pres = 1;
  g::ddensed = 1;
  const double conc[1] = {10}, light[1] = {500};
  // 990 - 0.5 * 40 (45 C clamped); below 980 is accepted from the linear law.
  EXPECT_EQ(eqstate(1, 1, 45, 35, -5000, 1, conc, light), 970.0);
}

TEST(Eqstate, SedimentLoad) {
  default_law();
  g::ddensed = 1;
  const double conc[2] = {2.0, -1.0}, grain[2] = {2650, 1500};
  // Only the positive concentration adds, c (1 - rho / rho_s) with the water density.
  const double want = kRho35_5 + 2.0 * (1 - kRho35_5 / 2650);
  EXPECT_NEAR(eqstate(2, 4, 5, 35, 0, 2, conc, grain), want, kTol);
  EXPECT_NEAR(eqstate(2, 4, 5, 35, 0, 0, conc, grain), kRho35_5, kTol);
  g::ddensed = 0;
  EXPECT_NEAR(eqstate(2, 4, 5, 35, 0, 2, conc, grain), kRho35_5, kTol);

  g::ddensed = 1;
  const double too_light[2] = {2650, 1000};
  const std::string want_msg = " MISC, Weird SED density:";
  const std::string got = abort_text([&] { eqstate(2, 4, 5, 35, 0, 2, conc, too_light); });
  EXPECT_EQ(got.substr(0, want_msg.size()), want_msg) << got;
}

TEST(Eqstate, WeirdDensity) {
  default_law();
  g::tempmax = 100;
  const std::string want = " Weird density:";
  const std::string got = abort_text([] { rho(90, 0); });
  EXPECT_EQ(got.substr(0, want.size()), want) << got;
}

namespace {

// One dry and one wet element of four levels, bottom at level 2; the profile of ts.ic is
// linear, 5 C at the lower and 25 C at the upper half level, salinity 35.
struct MeanDensityColumn {
  MeanDensityColumn() {
    default_law();
    g::nvrt = 4, g::ne = g::nea = g::nea2 = 2, g::ntracers = 3;
    g::alloc_grid_geometry();
    g::alloc_other_state();
    // The element numbers, the profile of ts.ic and the grain density, made here in place of
    // their readers.
    release_tables();
    orvane::AllocGroup("test: profile tables")(g::ielg, 2)(g::z_r, 2)(g::tem1, 2)(g::sal1, 2)(
        g::cspline_ypp, 2, 2)(sed_mod::srho, 1);
    g::idry_e(1) = 1, g::idry_e(2) = 0;
    g::kbe(1) = 1, g::kbe(2) = 2;
    const double z[4] = {-20, -10, -5, 0};
    for (int k = 1; k <= 4; ++k) g::ze(k, 1) = g::ze(k, 2) = z[k - 1];
    g::ielg(1) = 11, g::ielg(2) = 12;
    g::nz_r = 2;
    g::z_r(1) = -10, g::z_r(2) = 0;
    g::tem1(1) = -5, g::tem1(2) = 35;  // 35 + 4 z: 5 C at -7.5 m, 25 C at -2.5 m
    g::sal1(1) = g::sal1(2) = 35;
    g::ntrs[g::itr_sed] = 1;
    g::irange_tr[1][g::itr_sed] = g::irange_tr[2][g::itr_sed] = 3;
    sed_mod::srho(1) = 2650;
  }
  ~MeanDensityColumn() {
    g::release_grid_geometry();
    g::release_other_state();
    release_tables();
  }
  static void release_tables() {
    orvane::release(g::ielg, g::z_r, g::tem1, g::sal1, g::cspline_ypp, sed_mod::srho);
  }
};

}  // namespace

TEST(MeanDensity, DryElementsAndBottomLevels) {
  MeanDensityColumn col;
  mean_density();
  for (int k = 1; k <= 4; ++k) EXPECT_EQ(g::rho_mean(k, 1), -99.0) << k;
  EXPECT_NEAR(g::rho_mean(3, 2), kRho35_5, kTol);
  EXPECT_NEAR(g::rho_mean(4, 2), kRho35_25, kTol);
  EXPECT_EQ(g::rho_mean(1, 2), g::rho_mean(3, 2));
  EXPECT_EQ(g::rho_mean(2, 2), g::rho_mean(3, 2));

  // With the sediment load, the bottom levels differ only by their concentrations.
  g::ddensed = 1;
  g::tr_el(3, 1, 2) = 1.0, g::tr_el(3, 2, 2) = 3.0, g::tr_el(3, 3, 2) = 0.0;
  mean_density();
  EXPECT_NEAR(g::rho_mean(1, 2) - g::rho_mean(3, 2), 1.0 * (1 - kRho35_5 / 2650), 1e-6);
  EXPECT_NEAR(g::rho_mean(2, 2) - g::rho_mean(3, 2), 3.0 * (1 - kRho35_5 / 2650), 1e-6);
  EXPECT_NEAR(g::rho_mean(3, 2), kRho35_5, kTol);
}

TEST(MeanDensity, ProfileMustReachTheBottom) {
  MeanDensityColumn col;
  g::z_r(1) = -5;
  EXPECT_EQ(abort_text([] { mean_density(); }), "MISC: 2.ele. depth too big for ts.ic");
}
