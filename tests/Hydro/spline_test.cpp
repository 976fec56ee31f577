// Column splines, vertical interpolation and the stability functions of the closure.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

#include "Core/orvane_alloc.h"
#include "Core/orvane_glbl.h"
#include "Core/orvane_state.h"
#include "Hydro/misc_subs.h"
#include "test_support.h"

using namespace orvane;
namespace g = orvane_glbl;
using orvane_test::abort_text;

namespace {

double cubic(double x) {
  return 2 * x * x * x - x * x + 3 * x - 1;
}
double cubic_d(double x) {
  return 6 * x * x - 2 * x + 3;
}
double cubic_dd(double x) {
  return 12 * x - 2;
}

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
double var1(double z) {
  return 2 * z + 1;
}
double var2(double z) {
  return -z;
}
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
  const std::string got =
      abort_text([&] { vinter(kLd, 0, 2, nan, 1, 5, 2, kZ, vin.data(), out, flag); });
  const std::string want = " Failed to find a level in vinter():           0";
  EXPECT_EQ(got.substr(0, want.size()), want) << got;
}

namespace {

// One node of three levels, bottom at level 1; q2 and xl make sqrt(q2) xl = 1.
struct AsmColumn {
  AsmColumn() {
    g::np = g::npa = 1, g::nvrt = 3;
    g::alloc_grid_geometry();
    g::alloc_dynamical();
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
    g::release_grid_geometry();
    g::release_dynamical();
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
  struct Case {
    const char* stab;
    const char* want;
  };
  const Case cases[] = {{"XY", " Unknown ASM:XY"},
                        {"XYZ", " Unknown ASM:XY"},
                        {"G", " Unknown ASM:G"},
                        {"ga", " Unknown ASM:ga"}};
  for (const Case& cs : cases) {
    SCOPED_TRACE(cs.stab);
    g::stab = cs.stab;
    EXPECT_EQ(abort_text([&] { asm_(1, 2, a, b, c, d); }), cs.want);
  }
}

namespace {

// Four triangles around an inner node of a 4 x 3 m rectangle, levels uneven per node:
//   4 ------- 3
//   |  e3   / |
//   | e4  5 e2|
//   |   /  e1 |
//   1 ------- 2
// Sides 1-4 are interior (nodes 5-1, 2-5, 3-5, 4-5), 5-8 the boundary; side 8 is a ghost.
struct GradFixture {
  static constexpr int kNodes = 5, kElems = 4, kSides = 8, kLevels = 5;
  const double x[kNodes] = {0, 4, 4, 0, 1.7}, y[kNodes] = {0, 0, 3, 3, 1.2};
  const double depth[kNodes] = {10, 8, 12, 6, 9};
  const int bottom[kNodes] = {1, 2, 1, 3, 2};
  const int elem[kElems][3] = {{1, 2, 5}, {2, 3, 5}, {3, 4, 5}, {4, 1, 5}};
  const int side_nodes[kSides][2] = {{5, 1}, {2, 5}, {3, 5}, {4, 5},
                                     {1, 2}, {2, 3}, {3, 4}, {4, 1}};
  const int side_elems[kSides][2] = {{1, 4}, {1, 2}, {2, 3}, {3, 4},
                                     {1, 0}, {2, 0}, {3, 0}, {4, 0}};
  Array2<double> var;
  Array3<double> grad;

  GradFixture() {
    g::ics = 1;
    g::h_bcc1 = 0;
    g::np = g::npa = kNodes, g::ne = g::nea = g::nea2 = kElems, g::ns = kSides - 1;
    g::nsa = kSides;
    g::nvrt = kLevels;
    g::alloc_grid_geometry();
    // Grid tables, made here in place of the grid reader, and the field and its gradient.
    release_tables();
    orvane::AllocGroup("test: grid tables")(g::xnd, kNodes)(g::ynd, kNodes)(g::iplg, kNodes)(
        g::elnode, 4, kElems)(g::i34, kElems)(g::ielg, kElems)(g::isdel, 2, kSides)(
        g::isidenode, 2, kSides)(var, kLevels, kNodes)(grad, 2, kLevels, kSides);
    for (int i = 1; i <= kNodes; ++i) {
      g::xnd(i) = x[i - 1], g::ynd(i) = y[i - 1], g::iplg(i) = 100 + i;
      g::kbp(i) = bottom[i - 1];
      for (int k = g::kbp(i); k <= kLevels; ++k)
        g::znl(k, i) = -depth[i - 1] * std::pow(double(kLevels - k) / (kLevels - g::kbp(i)), 1.3);
    }
    for (int e = 1; e <= kElems; ++e) {
      g::i34(e) = 3, g::ielg(e) = e;
      for (int m = 1; m <= 3; ++m) g::elnode(m, e) = elem[e - 1][m - 1];
      // Gradients of the linear shape functions of the triangle.
      const double area2 = (x[elem[e - 1][1] - 1] - x[elem[e - 1][0] - 1]) *
                               (y[elem[e - 1][2] - 1] - y[elem[e - 1][0] - 1]) -
                           (x[elem[e - 1][2] - 1] - x[elem[e - 1][0] - 1]) *
                               (y[elem[e - 1][1] - 1] - y[elem[e - 1][0] - 1]);
      for (int m = 0; m < 3; ++m) {
        const int nj = elem[e - 1][(m + 1) % 3] - 1, nk = elem[e - 1][(m + 2) % 3] - 1;
        g::dldxy(m + 1, 1, e) = (y[nj] - y[nk]) / area2;
        g::dldxy(m + 1, 2, e) = (x[nk] - x[nj]) / area2;
      }
    }
    for (int s = 1; s <= kSides; ++s) {
      const int a = side_nodes[s - 1][0], b = side_nodes[s - 1][1];
      g::isidenode(1, s) = a, g::isidenode(2, s) = b;
      g::isdel(1, s) = side_elems[s - 1][0], g::isdel(2, s) = side_elems[s - 1][1];
      g::kbs(s) = std::max(g::kbp(a), g::kbp(b));
      for (int k = g::kbs(s); k <= kLevels; ++k)
        g::zs(k, s) = (g::znl(std::max(k, g::kbp(a)), a) + g::znl(std::max(k, g::kbp(b)), b)) / 2;
    }
  }
  ~GradFixture() {
    g::release_grid_geometry();
    release_tables();
  }
  static void release_tables() {
    orvane::release(g::xnd, g::ynd, g::iplg, g::elnode, g::i34, g::ielg, g::isdel, g::isidenode,
                    g::znd, g::xctr, g::yctr, g::zctr, g::eframe);
  }
  // A field linear in x and y, the same at every level.
  void linear_field(double gx, double gy) {
    for (int i = 1; i <= kNodes; ++i)
      for (int k = 1; k <= kLevels; ++k) var(k, i) = gx * x[i - 1] + gy * y[i - 1] + 2;
  }
  void run(int dry_mode, int bnd_mode) {
    grad.fill(99);
    hgrad_nodes(dry_mode, bnd_mode, kLevels, kNodes, kSides, var, grad);
  }
  // Expects (gx, gy) at the levels of side s from its bottom up and 0 below.
  void expect_side(int s, double gx, double gy) {
    for (int k = 1; k <= kLevels; ++k) {
      SCOPED_TRACE(testing::Message() << "side " << s << " level " << k);
      const bool active = k >= g::kbs(s);
      EXPECT_NEAR(grad(1, k, s), active ? gx : 0, 1e-12);
      EXPECT_NEAR(grad(2, k, s), active ? gy : 0, 1e-12);
    }
  }
};

}  // namespace

TEST(HgradNodes, LinearFieldOnInteriorSides) {
  GradFixture f;
  f.linear_field(0.3, -0.7);
  for (int bnd_mode : {0, 1}) {
    SCOPED_TRACE(bnd_mode);
    f.run(1, bnd_mode);
    for (int s = 1; s <= 4; ++s) f.expect_side(s, 0.3, -0.7);
    f.expect_side(8, 0, 0);  // ghost side
  }
}

TEST(HgradNodes, BoundarySides) {
  GradFixture f;
  f.linear_field(0.3, -0.7);
  g::idry_s(6) = 1;
  // From the shape functions of the element: the whole gradient.
  f.run(1, 1);
  for (int s : {5, 7}) f.expect_side(s, 0.3, -0.7);
  f.expect_side(6, 0, 0);  // dry side
  // Without them: only the part along the side (sides 5 and 7 run along x, side 8 is a ghost).
  f.run(1, 0);
  for (int s : {5, 7}) f.expect_side(s, 0.3, 0);
  f.expect_side(6, 0, 0);
  f.expect_side(8, 0, 0);
}

TEST(HgradNodes, DryOppositeNode) {
  GradFixture f;
  // Node 3 dry with its sides; side 2 (nodes 2-5) then has one dry opposite node, side 4
  // (nodes 4-5) the other one.
  g::idry(3) = 1;
  for (int s : {3, 6, 7}) g::idry_s(s) = 1;
  // The midpoint of the side stands in for the dry node: still exact for a linear field.
  f.linear_field(0.3, -0.7);
  f.run(0, 0);
  f.expect_side(2, 0.3, -0.7);
  f.expect_side(4, 0.3, -0.7);
  f.expect_side(1, 0.3, -0.7);
  // dry_mode 1 drops the difference across the side: a field constant along side 2 (along
  // the direction (2.3, -1.2) from node 5 to node 2) gives 0 there.
  f.linear_field(1.2, 2.3);
  f.run(1, 0);
  f.expect_side(2, 0, 0);
}

TEST(HgradNodes, Failures) {
  {
    GradFixture f;
    f.linear_field(1, 1);
    g::i34(4) = 4;
    EXPECT_EQ(abort_text([&] { f.run(1, 0); }),
              " hgrad_nodes: quadrilateral element not supported:           4");
  }
  {
    GradFixture f;
    f.linear_field(1, 1);
    g::idry(1) = g::idry(3) = 1;
    for (int s : {1, 3, 5, 6, 7, 8}) g::idry_s(s) = 1;
    EXPECT_EQ(abort_text([&] { f.run(1, 0); }), "HGRAD_NODES: impossible (9)");
  }
  {
    GradFixture f;
    f.linear_field(1, 1);
    g::idry(5) = 1;
    for (int s : {1, 2, 3, 4, 6, 7, 8}) g::idry_s(s) = 1;
    EXPECT_EQ(abort_text([&] { f.run(1, 1); }), " hgrad_nodes: node3 dry         105           1");
  }
}

TEST(HgradNodes, SideLevelsBelowTheHigherBottom) {
  GradFixture f;
  // A field that changes with z; side 5 joins node 1 (bottom -10 m) and node 2 (bottom -8 m).
  for (int i = 1; i <= GradFixture::kNodes; ++i)
    for (int k = g::kbp(i); k <= GradFixture::kLevels; ++k)
      f.var(k, i) = 0.1 * g::znl(k, i) * g::znl(k, i) + 0.5 * f.x[i - 1];
  const int s = 5, kb = g::kbs(5);
  auto grad_at = [&](double z_side, double h_bcc1) {
    g::h_bcc1 = h_bcc1;
    g::zs(kb, s) = z_side;
    f.run(1, 0);
    return f.grad(1, kb, s);
  };
  // Deep water: the level below node 2's bottom is evaluated at that bottom.
  EXPECT_EQ(grad_at(-9.5, 0), grad_at(-8, 0));
  // Shallow water: node 1 is evaluated at the level itself, so the result changes.
  EXPECT_NE(grad_at(-9.5, 100), grad_at(-8, 100));
  EXPECT_EQ(grad_at(-8, 100), grad_at(-8, 0));
}

TEST(HgradNodes, SphericalGridUsesTheElementFrame) {
  GradFixture f;
  // The nodes in earth-centred coordinates on a plane; each element's frame is turned by 30
  // degrees about z, so the gradient comes out in that frame.
  const double th = std::numbers::pi / 6, c = std::cos(th), s = std::sin(th);
  g::ics = 2;
  orvane::AllocGroup("test: sphere tables")(g::znd, GradFixture::kNodes)(
      g::xctr, GradFixture::kElems)(g::yctr, GradFixture::kElems)(g::zctr, GradFixture::kElems)(
      g::eframe, 3, 3, GradFixture::kElems);
  for (int i = 1; i <= GradFixture::kNodes; ++i) g::znd(i) = 7;
  for (int e = 1; e <= GradFixture::kElems; ++e) {
    g::xctr(e) = 1.5 + e, g::yctr(e) = -2, g::zctr(e) = 7;
    g::eframe(1, 1, e) = c, g::eframe(2, 1, e) = s;
    g::eframe(1, 2, e) = -s, g::eframe(2, 2, e) = c;
    g::eframe(3, 3, e) = 1;
  }
  f.linear_field(0.3, -0.7);
  f.run(1, 0);
  for (int side = 1; side <= 4; ++side) f.expect_side(side, 0.3 * c - 0.7 * s, -0.3 * s - 0.7 * c);
}
