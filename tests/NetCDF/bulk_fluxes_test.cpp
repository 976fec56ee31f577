// Bulk air-sea fluxes: the saturation vapour pressure, the stability functions and the fluxes
// of a table of air and water states, with the speed limits.
#include "Hydro/bulk_fluxes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "Core/orvane_alloc.h"
#include "Core/orvane_format.h"
#include "Core/orvane_glbl.h"
#include "Core/orvane_msgp.h"
#include "Core/orvane_units.h"
#include "NetCDF/nc_fixture.h"

namespace {

using netcdf_io::esat_flat_r;
using netcdf_io::psi_h;
using netcdf_io::psi_m;
using netcdf_io::turb_fluxes;
using orvane::Array1;
using orvane_test::abort_text;

TEST(BulkFluxesFormulas, SaturationVapourPressure) {
  struct Case {
    double t, want, tol;
  };
  const std::vector<Case> cases = {
      {273.16, 611.58, 0.01},            // triple point of water
      {298.15, 3169.0, 0.005 * 3169.0},  // 25 deg C, published table value
      {313.15, 7384.0, 0.005 * 7384.0},  // 40 deg C
      {283.15, 1228.0, 0.005 * 1228.0},  // 10 deg C
  };
  for (const Case& c : cases) EXPECT_NEAR(esat_flat_r(c.t), c.want, c.tol) << c.t;
  // Below -85 deg C the value at -85, which the polynomial meets just above it.
  const double cold = 0.053448835409085405;
  for (double t : {188.16, 150.0, 0.0}) EXPECT_EQ(esat_flat_r(t), cold) << t;
  EXPECT_NEAR(esat_flat_r(orvane::sp(273.16) - 85 + 1e-9), cold, 1e-9 * cold);
  EXPECT_GT(esat_flat_r(188.2), cold);
}

// psi(zeta) = integral from zeta to 0 of (phi(s) - 1) / s, Simpson's rule; phi'(0) at s = 0.
double psi_by_quadrature(double zeta, double power, double slope_at_0) {
  const int n = 20000;
  const double h = -zeta / n;
  auto f = [&](double s) { return s == 0 ? slope_at_0 : (std::pow(1 - 16 * s, power) - 1) / s; };
  double sum = f(zeta) + f(0);
  for (int k = 1; k < n; ++k) sum += (k % 2 ? 4 : 2) * f(zeta + k * h);
  return sum * h / 3;
}

TEST(BulkFluxesFormulas, StabilityFunctionsAreTheIntegralsOfTheirProfiles) {
  EXPECT_NEAR(psi_m(0), 0, 1e-15);
  EXPECT_NEAR(psi_h(0), 0, 1e-15);
  EXPECT_NEAR(psi_h(-1), 2 * std::log((1 + std::sqrt(17.0)) / 2), 1e-14);
  for (double zeta : {-0.01, -0.465, -1.0, -1.574, -5.0}) {
    EXPECT_NEAR(psi_m(zeta), psi_by_quadrature(zeta, -0.25, 4), 1e-9) << zeta;
    EXPECT_NEAR(psi_h(zeta), psi_by_quadrature(zeta, -0.5, 8), 1e-9) << zeta;
  }
}

// Nodes set by hand: air at the node, water at the surface level.
struct Air {
  double u, v, p, t, q;
};
struct Water {
  double t, salt, u, v;
};

class BulkFluxesStates : public ::testing::Test {
 protected:
  // n nodes, outputs at a sentinel.
  void nodes(int n) {
    state_.reset();
    state_ = std::make_unique<orvane_test::HandState>(std::vector<double>(std::size_t(n), 0.0),
                                                      std::vector<double>(std::size_t(n), 0.0));
    for (Array1<double>* a : {&ua, &va, &pa, &ta, &qa, &sen, &lat, &tx, &ty}) {
      a->deallocate();
      orvane::alloc_or_stop("test: node values", *a, n);
    }
    for (Array1<double>* a : {&sen, &lat, &tx, &ty}) a->fill(-777);
    n_ = n;
  }
  void set(int i, const Air& a, const Water& w) {
    using namespace orvane_glbl;
    ua(i) = a.u, va(i) = a.v, pa(i) = a.p, ta(i) = a.t, qa(i) = a.q;
    tr_nd(1, nvrt, i) = w.t, tr_nd(2, nvrt, i) = w.salt;
    uu2(nvrt, i) = w.u, vv2(nvrt, i) = w.v;
  }
  void run() { turb_fluxes(n_, ua, va, pa, ta, qa, sen, lat, tx, ty); }

  orvane_test::TempDir dir_;
  std::unique_ptr<orvane_test::HandState> state_;
  Array1<double> ua, va, pa, ta, qa, sen, lat, tx, ty;
  int n_ = 0;
};

// Drag coefficient |tau| / (rho U^2) with the dry-air density.
double drag(double tau_x, double tau_y, const Air& a, const Water& w) {
  const double rho = a.p / (287.05 * (a.t + 273.15));
  const double du = a.u - w.u, dv = a.v - w.v;
  return std::hypot(tau_x, tau_y) / (rho * (du * du + dv * dv));
}

TEST_F(BulkFluxesStates, FluxesHaveTheSignsOfTheirContrasts) {
  struct Case {
    std::string name;
    Air air;
    Water water;
    int sen_sign;  // sign of Ts - Ta, 0: not tested
    bool dry_air;
  };
  const std::vector<Case> cases = {
      {"near-neutral 10 m/s", {10, 0, 101325, 20, 0.0115}, {20, 35, 0, 0}, 0, false},
      {"stable", {5, 3, 101325, 25, 0.012}, {15, 35, 0.3, -0.2}, -1, false},
      {"unstable", {-4, 3, 101325, 5, 0.004}, {20, 35, 0.3, -0.2}, 1, false},
      {"calm", {0, 0, 101325, 22, 0.0145}, {20, 35, 0, 0}, -1, false},
      {"dry air", {7, -2, 100000, 18, 0}, {18, 0, 0, 0}, 0, true},
      {"cold air over warm fresh water", {2, 1, 101325, -10, 0.001}, {10, 0, 0, 0}, 1, false},
  };
  nodes(int(cases.size()));
  for (std::size_t c = 0; c < cases.size(); ++c) set(int(c + 1), cases[c].air, cases[c].water);
  run();
  for (std::size_t c = 0; c < cases.size(); ++c) {
    const Case& k = cases[c];
    const int i = int(c + 1);
    SCOPED_TRACE(k.name);
    for (double x : {sen(i), lat(i), tx(i), ty(i)}) ASSERT_TRUE(std::isfinite(x));
    if (k.sen_sign != 0) {
      EXPECT_EQ(sen(i) > 0 ? 1 : -1, k.sen_sign) << sen(i);
    }
    if (k.dry_air) {
      EXPECT_GT(lat(i), 0);
    }
    const double du = k.air.u - k.water.u, dv = k.air.v - k.water.v;
    if (du == 0 && dv == 0) {
      EXPECT_EQ(tx(i), 0);
      EXPECT_EQ(ty(i), 0);
      continue;
    }
    // Upward momentum flux: against the relative wind, along its line.
    const double tau = std::hypot(tx(i), ty(i)), rel = std::hypot(du, dv);
    EXPECT_LT(tx(i) * du + ty(i) * dv, 0);
    EXPECT_NEAR(tx(i) * dv - ty(i) * du, 0, 1e-12 * tau * rel);
  }
  const double cd = drag(tx(1), ty(1), cases[0].air, cases[0].water);
  EXPECT_GE(cd, 1.1e-3);
  EXPECT_LE(cd, 1.6e-3);
}

TEST_F(BulkFluxesStates, StabilityOrdersTheDrag) {
  // The same 5 m/s wind over 20 deg C water: air 5 K warmer, equal, 5 K colder.
  const Water w = {20, 35, 0, 0};
  const std::vector<Air> air = {
      {5, 0, 101325, 25, 0.0116}, {5, 0, 101325, 20, 0.0141}, {5, 0, 101325, 15, 0.0085}};
  nodes(3);
  for (int i = 1; i <= 3; ++i) set(i, air[std::size_t(i - 1)], w);
  run();
  const double stable = drag(tx(1), ty(1), air[0], w), neutral = drag(tx(2), ty(2), air[1], w),
               unstable = drag(tx(3), ty(3), air[2], w);
  EXPECT_LT(stable, neutral);
  EXPECT_LT(neutral, unstable);
  EXPECT_LT(sen(1), 0);
  EXPECT_GT(sen(3), 0);
  EXPECT_GT(sen(3), std::abs(sen(1)));  // unstable air carries more heat for the same contrast
}

TEST_F(BulkFluxesStates, DryNodesKeepTheirOutputs) {
  nodes(2);
  // Even a wind beyond the limit: the node is not looked at.
  set(1, {150, 0, 101325, 20, 0.01}, {20, 35, 0, 0});
  set(2, {8, 0, 101325, 20, 0.01}, {20, 35, 0, 0});
  orvane_glbl::idry(1) = 1;
  ASSERT_EQ(abort_text([&] { run(); }), "");
  for (double x : {sen(1), lat(1), tx(1), ty(1)}) EXPECT_EQ(x, -777);
  EXPECT_NE(sen(2), -777);
  EXPECT_LT(tx(2), 0);
}

TEST_F(BulkFluxesStates, SpeedLimitsWarnOrStop) {
  using orvane_test::abort_text;
  orvane_test::open_run_logs();
  std::string node3(11, ' ');  // the free layout of the integer 3
  node3 += '3';
  struct Case {
    Air air;
    Water water;
    std::string stop;  // "" : goes on
    std::vector<std::string> warning;
  };
  const std::vector<Case> cases = {
      {{60, 0, 101325, 20, 0.01}, {20, 35, 0, 0}, "", {"", " speed_air exceeds  50"}},
      {{8, 0, 101325, 20, 0.01}, {20, 35, 6, 0}, "", {"", " speed_water exceeds  5" + node3}},
      {{101, 0, 101325, 20, 0.01}, {20, 35, 0, 0}, " speed_air exceeds  100", {}},
      {{8, 0, 101325, 20, 0.01}, {20, 35, 21, 0}, " speed_water exceeds  20" + node3 + " 21 0", {}},
      {{101, 0, 101325, 20, 0.01}, {20, 35, 21, 0}, " speed_air exceeds  100", {}},
  };
  const std::string log = "outputs/nonfatal_" + orvane::rank4(orvane_msgp::myrank);
  std::size_t seen = 0;
  for (const Case& c : cases) {
    nodes(3);
    set(1, {5, 0, 101325, 20, 0.01}, {20, 35, 0, 0});
    set(2, {5, 0, 101325, 20, 0.01}, {20, 35, 0, 0});
    set(3, c.air, c.water);
    EXPECT_EQ(abort_text([&] { run(); }), c.stop);
    if (c.stop.empty()) {
      EXPECT_TRUE(std::isfinite(sen(3)) && std::isfinite(tx(3)));
    }
    orvane::flush_units();
    const std::vector<std::string> lines = orvane_test::read_lines(log);
    const std::vector<std::string> added(lines.begin() + long(seen), lines.end());
    EXPECT_EQ(added, c.warning) << c.stop;
    seen = lines.size();
  }
  // Warnings come at every call for every node concerned.
  nodes(3);
  for (int i = 1; i <= 3; ++i) set(i, {55, 0, 101325, 20, 0.01}, {20, 35, 0, 0});
  run();
  run();
  orvane::flush_units();
  EXPECT_EQ(orvane_test::read_lines(log).size(), seen + 12);
}

}  // namespace
