// Kriging covariance, analytic fields and the formula routines.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "Core/orvane_alloc.h"
#include "Core/orvane_array.h"
#include "Core/orvane_glbl.h"
#include "Core/orvane_state.h"
#include "Hydro/misc_subs.h"
#include "test_support.h"

using namespace orvane;
namespace g = orvane_glbl;
using orvane_test::abort_text;

TEST(Covar, EachOption) {
  struct Case {
    int option;
    double h, want;
  };
  const double e = std::numbers::e;
  const Case cases[] = {{1, 2, -2}, {1, 0, 0},       {2, 0, 0},   {2, 1, 0}, {2, e, e * e},
                        {3, 2, 8},  {3, 0.5, 0.125}, {4, 2, -32}, {4, 1, -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.option << " " << c.h);
    EXPECT_DOUBLE_EQ(covar(c.option, c.h), c.want);
  }
  EXPECT_EQ(abort_text([] { covar(5, 1); }), " Unknown covariance function option:           5");
  EXPECT_EQ(abort_text([] { covar(0, 1); }), " Unknown covariance function option:           0");
  EXPECT_EQ(abort_text([] { covar(1, -0.5); }), " Negative hh in covar: -0.5");
}

TEST(UpdateBdef, MovingEdge) {
  struct Case {
    double t, x, depth;
  };
  const Case cases[] = {{0, 6, 1}, {0, 6.5, 0.5}, {3, 6, -2}, {0, -100, 1}};
  for (const Case& c : cases) {
    double depth = 99, vel[3] = {9, 9, 9};
    update_bdef(c.t, c.x, 12345, depth, vel);
    EXPECT_DOUBLE_EQ(depth, c.depth) << c.t << " " << c.x;
    EXPECT_EQ(vel[0], -1.0);
    EXPECT_EQ(vel[1], 0.0);
    EXPECT_EQ(vel[2], 0.0);
  }
}

namespace {

// Uneven levels with their power and Lagrange-denominator tables.
struct LagrangeTables {
  static constexpr int n = 8;
  std::vector<double> sigma = {-1.0, -0.83, -0.6, -0.41, -0.3, -0.12, -0.05, 0.0};
  Array2<double> sigmap;
  Array3<double> prod;
  LagrangeTables() {
    EXPECT_TRUE(sigmap.allocate(n, 7));
    EXPECT_TRUE(prod.allocate(n, n, {-4, 4}));
    for (int i = 1; i <= n; ++i)
      for (int p = 1; p <= 7; ++p) sigmap(i, p) = std::pow(sigma[i - 1], p);
  }
  // Denominators of the stencil around k (half-width m) within lo..hi.
  void fill(int lo, int hi, int m, int k) {
    const int j1 = std::max(lo, k - m), j2 = std::min(hi, k + m);
    for (int j = j1; j <= j2; ++j) {
      double d = 1;
      for (int i = j1; i <= j2; ++i)
        if (i != j) d *= sigma[j - 1] - sigma[i - 1];
      prod(lo, k, j - k) = d;
    }
  }
  double run(int lo, int hi, int m, int k, const std::vector<double>& gam) {
    std::vector<double> work(8), coef(8);
    return rint_lag(n, lo, hi, m, k, sigma.data(), sigmap, prod, gam.data(), work.data(),
                    coef.data());
  }
};

}  // namespace

TEST(RintLag, ExactOnPolynomialsUpToItsDegree) {
  LagrangeTables t;
  for (int lo : {1, 2})
    for (int m = 1; m <= 3; ++m)
      for (int k = lo; k < t.n; ++k) {
        t.fill(lo, t.n, m, k);
        const int degree = std::min(t.n, k + m) - std::max(lo, k - m);
        const double a = t.sigma[k - 1], b = t.sigma[k];
        for (int d = 0; d <= degree + 1; ++d) {
          SCOPED_TRACE(testing::Message() << "lo " << lo << " m " << m << " k " << k << " d " << d);
          std::vector<double> gam(t.n);
          for (int i = 0; i < t.n; ++i) gam[i] = std::pow(t.sigma[i] + 2, d);
          const double exact = (std::pow(b + 2, d + 1) - std::pow(a + 2, d + 1)) / (d + 1);
          const double got = t.run(lo, t.n, m, k, gam);
          if (d <= degree)
            EXPECT_NEAR(got, exact, 1e-12);
          else  // one degree too many shows the stencil used
            EXPECT_GT(std::abs(got - exact), 1e-9);
        }
      }
}

TEST(RintLag, RefusedArguments) {
  LagrangeTables t;
  const std::vector<double> gam(t.n, 1.0);
  struct Case {
    int lo, hi, m, k;
    std::string want;
  };
  const Case cases[] = {
      {0, 8, 1, 2, " Check inputs in rint_lag:           0           8"},
      {3, 3, 1, 3, " Check inputs in rint_lag:           3           3"},
      {1, 9, 1, 2, " Check inputs in rint_lag:           1           9"},
      {2, 8, 1, 1, " Wrong k:           1"},
      {2, 8, 1, 8, " Wrong k:           8"},
      {1, 8, 0, 2, " m<1           0"},
      {1, 8, 4, 2, "m>3 not covered presently"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(abort_text([&] { t.run(c.lo, c.hi, c.m, c.k, gam); }), c.want);
  }
}

TEST(UCompactZonal, SupportAndPeak) {
  const double pi = std::numbers::pi;
  for (double phi : {-pi / 2, -pi / 6, pi / 2, 2.0}) EXPECT_EQ(u_compactzonal(phi, 10), 0.0) << phi;
  for (double phi : {-pi / 6 + 0.05, 0.0, pi / 3, pi / 2 - 0.05})
    EXPECT_GT(u_compactzonal(phi, 10), 0.0) << phi;
  // The jet peaks at its centre, pi/6, with the amplitude itself.
  EXPECT_NEAR(u_compactzonal(pi / 6, 10), 10, 1e-9);
  EXPECT_LT(u_compactzonal(pi / 6 + 0.1, 10), 10);
  EXPECT_LT(u_compactzonal(pi / 6 - 0.1, 10), 10);
}

TEST(WblGm, Regimes) {
  double z0a, fw, delta;
  int count, flag;
  // Waves too weak to matter.
  wbl_gm(0.1, 0, 0.002, 1e-4, 1, 0, z0a, fw, delta, count, flag);
  EXPECT_EQ(flag, 1);
  EXPECT_EQ(z0a, 0.002);
  EXPECT_EQ(fw, -1.0);
  // Pure waves, z0 = 1 mm, ub = 1 m/s, omega = 1/s: fw = 0.031054, delta = 0.117509 m.
  wbl_gm(0, 0, 0.001, 1, 1, 0, z0a, fw, delta, count, flag);
  EXPECT_EQ(flag, 0);
  EXPECT_EQ(count, 0);
  EXPECT_NEAR(fw, 0.0310541, 1e-6);
  EXPECT_NEAR(delta, 0.117509, 1e-5);
  EXPECT_EQ(z0a, delta);
  // Smooth bed: the layer thickness 0.4 sqrt(tau_w) exp(-1.45) / omega.
  wbl_gm(0, 0, 0, 1, 1, 0, z0a, fw, delta, count, flag);
  EXPECT_NEAR(delta, 0.00172442, 1e-7);
  EXPECT_EQ(z0a, delta);
  // Current far stronger than the waves.
  wbl_gm(1e4, 0, 0.001, 1, 1, 0, z0a, fw, delta, count, flag);
  EXPECT_EQ(flag, 1);
  EXPECT_EQ(z0a, 0.001);
  // Combined flow converges and raises the apparent roughness.
  wbl_gm(0.01, 0.005, 0.001, 0.5, 0.8, 30, z0a, fw, delta, count, flag);
  EXPECT_EQ(flag, 0);
  EXPECT_GE(count, 1);
  EXPECT_LE(count, 100);
  EXPECT_GT(z0a, 0.001);
  EXPECT_GT(delta, 0.0);

  const std::string want = " WBL: check inputs:";
  for (auto args : {std::array<double, 3>{-1, 1, 1}, {0.001, -1, 1}, {0.001, 1, 0}}) {
    const std::string got = abort_text(
        [&] { wbl_gm(0, 0, args[0], args[1], args[2], 0, z0a, fw, delta, count, flag); });
    EXPECT_EQ(got.substr(0, want.size()), want) << got;
  }
}

namespace {

// Three nodes (equator, north and south pole) and three sides on the sphere, two levels.
struct ZonalFixture {
  ZonalFixture() {
    g::np = g::npa = 3, g::ns = g::nsa = 3, g::ne = g::nea = g::nea2 = 1, g::nvrt = 2;
    g::alloc_grid_geometry();
    g::alloc_dynamical();
    // Grid tables, made here in place of the grid reader.
    release_tables();
    orvane::AllocGroup("test: grid tables")(g::ylat, 3)(g::xcj, 3)(g::ycj, 3)(g::zcj, 3)(
        g::isidenode, 2, 3)(g::sframe, 3, 3, 3);
    const double r = 6.4e6;
    g::ylat(1) = 0, g::ylat(2) = std::numbers::pi / 2, g::ylat(3) = -std::numbers::pi / 2;
    // Node frames at longitude 0 on the equator: east = y, north = z, radial = x.
    for (int n = 1; n <= 3; ++n)
      g::pframe(2, 1, n) = 1, g::pframe(3, 2, n) = 1, g::pframe(1, 3, n) = 1;
    // Sides 1 and 2 on the equator: normal east, tangent north; normal north, tangent west.
    g::xcj(1) = g::xcj(2) = r;
    g::sframe(2, 1, 1) = 1, g::sframe(3, 2, 1) = 1, g::sframe(1, 3, 1) = 1;
    g::sframe(3, 1, 2) = 1, g::sframe(2, 2, 2) = -1, g::sframe(1, 3, 2) = 1;
    // Side 3 at the north pole.
    g::zcj(3) = r;
    g::sframe(2, 1, 3) = 1, g::sframe(3, 2, 3) = 1, g::sframe(1, 3, 3) = 1;
    for (int s = 1; s <= 3; ++s) g::isidenode(1, s) = 1, g::isidenode(2, s) = 2;
    g::ww2.fill(5), g::we.fill(5), g::vv2.fill(5);
  }
  ~ZonalFixture() {
    g::release_grid_geometry();
    g::release_dynamical();
    release_tables();
  }
  static void release_tables() {
    orvane::release(g::ylat, g::xcj, g::ycj, g::zcj, g::isidenode, g::sframe);
  }
};

}  // namespace

TEST(ZonalFlow, EquatorAndPoles) {
  ZonalFixture f;
  zonal_flow();
  // Equator: 5960 m and the full 20 m/s jet; poles: no jet and the lowered surface.
  const double pole_eta = (58467.6 - (g::rearth_pole * 7.292e-5 * 20 + 200)) / 9.81;
  EXPECT_NEAR(g::eta2(1), 5960, 1e-9);
  EXPECT_NEAR(g::eta2(2), pole_eta, 1e-9);
  EXPECT_NEAR(g::eta2(3), pole_eta, 1e-9);
  EXPECT_NEAR(pole_eta, 4994.6135, 1e-4);
  for (int k = 1; k <= 2; ++k) {
    SCOPED_TRACE(k);
    EXPECT_NEAR(g::uu2(k, 1), 20, 1e-12);
    EXPECT_NEAR(g::uu2(k, 2), 0, 1e-12);
    EXPECT_NEAR(g::uu2(k, 3), 0, 1e-12);
    for (int n = 1; n <= 3; ++n) EXPECT_EQ(g::vv2(k, n), 0.0);
    for (int n = 1; n <= 3; ++n) EXPECT_EQ(g::ww2(k, n), 0.0);
    EXPECT_EQ(g::we(k, 1), 0.0);
    // The eastward jet in the side frames.
    EXPECT_NEAR(g::su2(k, 1), 20, 1e-12);
    EXPECT_NEAR(g::sv2(k, 1), 0, 1e-12);
    EXPECT_NEAR(g::su2(k, 2), 0, 1e-12);
    EXPECT_NEAR(g::sv2(k, 2), -20, 1e-12);
    EXPECT_NEAR(g::su2(k, 3), 0, 1e-12);
    EXPECT_NEAR(g::sv2(k, 3), 0, 1e-12);
  }
}
