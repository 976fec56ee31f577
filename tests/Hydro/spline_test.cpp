// Column splines, vertical interpolation and the stability functions of the closure.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "Core/orvane_glbl.h"
#include "Hydro/misc_subs.h"
#include "test_support.h"

using namespace orvane;
namespace g = orvane_glbl;
using orvane_test::abort_text;

namespace {

double cubic(double x) { return 2 * x * x * x - x * x + 3 * x - 1; }
double cubic_d(double x) { return 6 * x * x - 2 * x + 3; }
double cubic_dd(double x) { return 12 * x - 2; }

const std::vector<double> kXs = {-2.0, -1.3, -0.2, 0.5, 0.6, 1.7, 3.0};

}  // namespace

TEST(CubicSpline, ClampedSplineReproducesACubic) {
  const int n = int(kXs.size());
  std::vector<double> ys(n), dd(n), d1(n);
  for (int i = 0; i < n; ++i) ys[i] = cubic(kXs[i]);
  cubic_spline(n, kXs.data(), ys.data(), cubic_d(kXs.front()), cubic_d(kXs.back()), dd.data(),
               d1.data());
  for (int i = 0; i < n; ++i) {
    SCOPED_TRACE(i);
    EXPECT_NEAR(dd[i], cubic_dd(kXs[i]), 1e-11);
    EXPECT_NEAR(d1[i], cubic_d(kXs[i]), 1e-11);
  }
  std::vector<double> xq, yq;
  for (double x = -2.0; x <= 3.0; x += 0.137) xq.push_back(x);
  yq.resize(xq.size());
  eval_cubic_spline(n, kXs.data(), ys.data(), dd.data(), int(xq.size()), xq.data(), 0, kXs.front(),
                    kXs.back(), yq.data());
  for (std::size_t i = 0; i < xq.size(); ++i) EXPECT_NEAR(yq[i], cubic(xq[i]), 1e-12) << xq[i];

  // The one-call form gives the same values.
  std::vector<double> yq2(xq.size());
  do_cubic_spline(n, kXs.data(), ys.data(), cubic_d(kXs.front()), cubic_d(kXs.back()),
                  int(xq.size()), xq.data(), 0, kXs.front(), kXs.back(), yq2.data());
  EXPECT_EQ(yq, yq2);
}

TEST(CubicSpline, ChordSlopesGiveAStraightLine) {
  const double xs[2] = {1, 3}, ys[2] = {2, 6};
  double dd[2] = {9, 9}, d1[2];
  cubic_spline(2, xs, ys, 2, 2, dd, d1);
  EXPECT_EQ(dd[0], 0.0);
  EXPECT_EQ(dd[1], 0.0);
  const double xq[3] = {1.5, 2, 2.75};
  double yq[3];
  eval_cubic_spline(2, xs, ys, dd, 3, xq, 0, 1, 3, yq);
  EXPECT_DOUBLE_EQ(yq[0], 3);
  EXPECT_DOUBLE_EQ(yq[1], 4);
  EXPECT_DOUBLE_EQ(yq[2], 5.5);
}

TEST(CubicSpline, EvaluationRangeAndBelowMode) {
  const int n = int(kXs.size());
  std::vector<double> ys(n), dd(n), d1(n);
  for (int i = 0; i < n; ++i) ys[i] = cubic(kXs[i]);
  cubic_spline(n, kXs.data(), ys.data(), cubic_d(-2), cubic_d(3), dd.data(), d1.data());
  const double xq[4] = {-5, -2.5, 3.5, 9};
  double yq[4];
  // Mode 0: clamped into the range, so the end values of the spline.
  eval_cubic_spline(n, kXs.data(), ys.data(), dd.data(), 4, xq, 0, -2, 3, yq);
  EXPECT_NEAR(yq[0], cubic(-2), 1e-12);
  EXPECT_NEAR(yq[1], cubic(-2), 1e-12);
  EXPECT_NEAR(yq[2], cubic(3), 1e-12);
  EXPECT_NEAR(yq[3], cubic(3), 1e-12);
  // Other mode: below the first point exactly its value, above still clamped.
  eval_cubic_spline(n, kXs.data(), ys.data(), dd.data(), 4, xq, 1, -2, 3, yq);
  EXPECT_EQ(yq[0], ys[0]);
  EXPECT_EQ(yq[1], ys[0]);
  EXPECT_NEAR(yq[3], cubic(3), 1e-12);
  // An empty range gives the first value everywhere, without evaluating.
  eval_cubic_spline(n, kXs.data(), ys.data(), dd.data(), 4, xq, 0, 1, 0, yq);
  for (double y : yq) EXPECT_EQ(y, ys[0]);
}

TEST(CubicSpline, Failures) {
  const double xs2[3] = {0, 0, 1}, xs3[3] = {0, 1, 1}, ys[3] = {1, 2, 3};
  double dd[3], d1[3];
  EXPECT_EQ(abort_text([&] { cubic_spline(1, xs2, ys, 0, 0, dd, d1); }), "CUBIC_SP: npts<2");
  EXPECT_EQ(abort_text([&] { cubic_spline(2, xs2, ys, 0, 0, dd, d1); }),
            " CUBIC_SP: bottom problem: 0 0");
  EXPECT_EQ(abort_text([&] { cubic_spline(3, xs3, ys, 0, 0, dd, d1); }),
            " CUBIC_SP: middle problem: 1 0 1");
  // A range reaching below the data in mode 0 has no interval to evaluate in.
  const double xs[3] = {0, 1, 2}, xq[1] = {-0.5};
  double yq[1];
  cubic_spline(3, xs, ys, 1, 1, dd, d1);
  EXPECT_EQ(abort_text([&] { eval_cubic_spline(3, xs, ys, dd, 1, xq, 0, -1, 2, yq); }),
            " EVAL_CUBIC: Falied to find:           1 -0.5 -1 2");
}

namespace {

// A column of five levels and two variables linear in z; the leading dimension leaves a
// spare row that must not be read.
constexpr int kLd = 3;
const double kZ[5] = {-10, -6, -3, -1, 0};
double var1(double z) { return 2 * z + 1; }
double var2(double z) { return -z; }
std::vector<double> column_values(const double* z, int n) {
  std::vector<double> v(std::size_t(kLd) * n, std::nan(""));
  for (int k = 0; k < n; ++k) v[k * kLd] = var1(z[k]), v[k * kLd + 1] = var2(z[k]);
  return v;
}

}  // namespace

TEST(Vinter, SameValueForEveryGuess) {
  const auto vin = column_values(kZ, 5);
  for (double zt : {-9.0, -4.0, -3.0, -0.5}) {
    for (int guess = -1; guess <= 7; ++guess) {
      SCOPED_TRACE(testing::Message() << "z " << zt << " guess " << guess);
      double out[2];
      int flag = -1;
      vinter(kLd, 0, 2, zt, 1, 5, guess, kZ, vin.data(), out, flag);
      EXPECT_EQ(flag, 0);
      EXPECT_NEAR(out[0], var1(zt), 1e-13);
      EXPECT_NEAR(out[1], var2(zt), 1e-13);
    }
  }
}

TEST(Vinter, EndsOfTheColumn) {
  const auto vin = column_values(kZ, 5);
  struct Case {
    double z;
    int k1, k2, level, flag;
  };
  const Case cases[] = {{-10, 1, 5, 1, 0}, {-12, 1, 5, 1, 1}, {3, 1, 5, 5, 0},
                        {-6, 2, 4, 2, 0},  {-8, 2, 4, 2, 1},  {-0.5, 2, 4, 4, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.z);
    double out[2];
    int flag = -1;
    vinter(kLd, 0, 2, c.z, c.k1, c.k2, 3, kZ, vin.data(), out, flag);
    EXPECT_EQ(flag, c.flag);
    EXPECT_EQ(out[0], var1(kZ[c.level - 1]));
    EXPECT_EQ(out[1], var2(kZ[c.level - 1]));
  }
}

TEST(Vinter, Failures) {
  const auto vin = column_values(kZ, 5);
  double out[2];
  int flag;
  EXPECT_EQ(abort_text([&] { vinter(kLd, 0, 2, -4, 3, 2, 1, kZ, vin.data(), out, flag); }),
            "k1>k2 in vinter()");
  // A level repeated: the interval of zero thickness found from this guess.
  const double zrep[4] = {0, 1, 1, 2};
  const auto vrep = column_values(zrep, 4);
  EXPECT_EQ(abort_text([&] { vinter(kLd, 0, 2, 1, 1, 4, 2, zrep, vrep.data(), out, flag); }),
            " Failed to find a level in vinter():           2 1 0 1 1 2");
  // A target that is not a number lies in no interval.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::string got = abort_text([&] { vinter(kLd, 0, 2, nan, 1, 5, 2, kZ, vin.data(), out, flag); });
  const std::string want = " Failed to find a level in vinter():           0";
  EXPECT_EQ(got.substr(0, want.size()), want) << got;
}

namespace {

// One node of three levels, bottom at level 1; q2 and xl make sqrt(q2) xl = 1.
struct AsmColumn {
  AsmColumn() {
    g::npa = 1, g::nvrt = 3;
    reset();
    EXPECT_TRUE(g::kbp.allocate(1) && g::prho.allocate(3, 1) && g::znl.allocate(3, 1) &&
                g::q2.allocate(3, 1) && g::xl.allocate(3, 1));
    g::kbp(1) = 1;
    for (int k = 1; k <= 3; ++k) {
      g::znl(k, 1) = -2.0 + k;
      g::prho(k, 1) = 1000;
      g::q2(k, 1) = 4;
      g::xl(k, 1) = 0.5;
    }
    g::stab = "GA";
  }
  ~AsmColumn() {
    reset();
    g::npa = g::nvrt = 0;
    g::stab = "GA";
  }
  static void reset() {
    g::kbp.deallocate(), g::prho.deallocate(), g::znl.deallocate(), g::q2.deallocate();
    g::xl.deallocate();
  }
};

struct Stab {
  double visc, diff, diffq, diffpsi;
};
Stab run_asm(int lev) {
  Stab s{};
  asm_(1, lev, s.visc, s.diff, s.diffq, s.diffpsi);
  return s;
}

}  // namespace

TEST(Asm, NeutralAtBottomAndSurface) {
  AsmColumn col;
  g::prho(1, 1) = 1030, g::prho(3, 1) = 1000;  // a gradient that the end levels ignore
  for (int lev : {1, 3}) {
    SCOPED_TRACE(lev);
    const Stab s = run_asm(lev);
    EXPECT_NEAR(s.visc, 0.39327 * std::sqrt(2.0), 1e-7);
    EXPECT_NEAR(s.diff, 0.49393 * std::sqrt(2.0), 1e-7);
    EXPECT_EQ(s.diffq, 0.2828427166893039);
    EXPECT_EQ(s.diffpsi, 0.2828427166893039);
  }
  g::stab = "KC";
  g::schk = 2, g::schpsi = 4;
  const Stab s = run_asm(3);
  EXPECT_NEAR(s.visc, 0.392 * std::sqrt(2.0), 1e-7);
  EXPECT_NEAR(s.diff, 0.4939 * std::sqrt(2.0), 1e-7);
  EXPECT_DOUBLE_EQ(s.diffq, s.visc / 2);
  EXPECT_DOUBLE_EQ(s.diffpsi, s.visc / 4);
}

TEST(Asm, GradientLimits) {
  AsmColumn col;
  // Hand values of the "GA" functions at the limits Gh = -0.28 and Gh = 0.0233.
  const double sm_stable = 0.0611397, sh_stable = 0.0652259;
  const double sm_unstable = 2.76063, sh_unstable = 3.63721;
  struct Case {
    const char* what;
    double rho_low, rho_high, sm, sh;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const Case cases[] = {{"stable", 1e5, 1000, sm_stable, sh_stable},
                        {"very stable", 1e6, 1000, sm_stable, sh_stable},
                        {"unstable", 1000, 1200, sm_unstable, sh_unstable},
                        {"very unstable", 1000, 1e6, sm_unstable, sh_unstable},
                        {"not a number", nan, 1000, sm_stable, sh_stable}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    g::prho(1, 1) = c.rho_low, g::prho(3, 1) = c.rho_high;
    const Stab s = run_asm(2);
    EXPECT_NEAR(s.visc, c.sm, 1e-5 * c.sm);
    EXPECT_NEAR(s.diff, c.sh, 1e-5 * c.sh);
  }
}

TEST(Asm, Failures) {
  AsmColumn col;
  double a, b, c, d;
  EXPECT_EQ(abort_text([&] { asm_(1, 0, a, b, c, d); }), " Wrong input level:           0");
  EXPECT_EQ(abort_text([&] { asm_(1, 4, a, b, c, d); }), " Wrong input level:           4");
  g::stab = "XY";
  EXPECT_EQ(abort_text([&] { asm_(1, 2, a, b, c, d); }), " Unknown ASM:XY");
}
