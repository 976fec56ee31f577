// Element-local coordinates: area coordinates, bilinear shape functions and their inverse,
// shape-function integrals, changes of frame, index functions.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "Core/orvane_alloc.h"
#include "Core/orvane_glbl.h"
#include "Core/orvane_msgp.h"
#include "Hydro/misc_subs.h"
#include "test_support.h"

using namespace orvane;
using namespace orvane_glbl;
using orvane_test::abort_text;

namespace {

struct Corner {
  double x, y;
};

// Shoelace area of a polygon, counter-clockwise positive.
double polygon_area(const std::vector<Corner>& c) {
  double s = 0;
  for (std::size_t i = 0; i < c.size(); ++i) {
    const Corner& a = c[i];
    const Corner& b = c[(i + 1) % c.size()];
    s += a.x * b.y - b.x * a.y;
  }
  return s / 2;
}

// One local element per polygon, nodes numbered in order, Cartesian coordinates: the grid
// tables the kernels read, made here in place of the grid reader and released at the end.
struct Elements {
  explicit Elements(const std::vector<std::vector<Corner>>& polys, double area_scale = 1) {
    int nn = 0;
    for (const auto& p : polys) nn += int(p.size());
    ne = nea = int(polys.size());
    np = npa = nn;
    ics = 1;
    release_tables();
    AllocGroup("test: element tables")(i34, nea)(elnode, 4, nea)(elside, 4, nea)(xel, 4, nea)(
        yel, 4, nea)(area, nea)(ielg, nea)(xnd, npa)(ynd, npa)(znd, npa);
    int node = 0;
    for (int ie = 1; ie <= nea; ++ie) {
      const auto& p = polys[ie - 1];
      i34(ie) = int(p.size());
      ielg(ie) = 100 + ie;
      area(ie) = polygon_area(p) * area_scale;
      for (int k = 1; k <= i34(ie); ++k) {
        ++node;
        elnode(k, ie) = node;
        elside(k, ie) = 10 * ie + k;
        xnd(node) = xel(k, ie) = p[k - 1].x;
        ynd(node) = yel(k, ie) = p[k - 1].y;
      }
    }
  }
  ~Elements() { release_tables(); }
  static void release_tables() {
    release(i34, elnode, elside, xel, yel, area, ielg, xnd, ynd, znd);
  }
};

// The forward bilinear map, written from the shape functions N1..N4.
Corner forward(const std::vector<Corner>& q, double xi, double eta) {
  const double n[4] = {(1 - xi) * (1 - eta) / 4, (1 + xi) * (1 - eta) / 4, (1 + xi) * (1 + eta) / 4,
                       (1 - xi) * (1 + eta) / 4};
  Corner r{0, 0};
  for (int k = 0; k < 4; ++k) {
    r.x += n[k] * q[k].x;
    r.y += n[k] * q[k].y;
  }
  return r;
}

const std::vector<Corner> kUnitSquare = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};

}  // namespace

// Random points of convex quadrilaterals of each solution branch come back through the
// inverse map and the weights.
TEST(Ibilinear, ReproducesPointsOfConvexQuads) {
  struct Case {
    const char* name;
    std::vector<Corner> quad;
    int icase;
  };
  const std::vector<Case> cases = {
      {"square", {{0, 0}, {2, 0}, {2, 2}, {0, 2}}, 1},
      {"parallelogram", {{0, 0}, {3, 0}, {4, 2}, {1, 2}}, 1},
      {"trapezoid, sides 1-2 and 3-4 parallel", {{0, 0}, {4, 0}, {3, 2}, {1, 2}}, 2},
      {"trapezoid, sides 2-3 and 4-1 parallel", {{0, 0}, {2, 1}, {2, 3}, {0, 4}}, 3},
      {"general convex", {{0, 0}, {5, 0.5}, {4, 3}, {0.5, 2.5}}, 4},
      {"kite", {{0, 0}, {3, -1}, {4, 2}, {-0.5, 1.5}}, 4},
  };
  std::mt19937 gen(7);
  std::uniform_real_distribution<double> u(-0.97, 0.97);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Elements el({c.quad});
    for (int t = 0; t < 25; ++t) {
      const double xi0 = u(gen), eta0 = u(gen);
      const Corner p = forward(c.quad, xi0, eta0);
      double xi, eta, w[4];
      int icase;
      ibilinear(1, 1, area(1), xel(1, 1), xel(2, 1), xel(3, 1), xel(4, 1), yel(1, 1), yel(2, 1),
                yel(3, 1), yel(4, 1), p.x, p.y, xi, eta, w, icase);
      EXPECT_EQ(icase, c.icase);
      EXPECT_NEAR(xi, xi0, 1e-9);
      EXPECT_NEAR(eta, eta0, 1e-9);
      double x = p.x, y = p.y, w2[4] = {-7, -7, -7, -7};
      int inside = -1;
      quad_shape(0, 2, 1, x, y, inside, w2);
      EXPECT_EQ(inside, 1);
      double sx = 0, sy = 0, sw = 0;
      for (int k = 0; k < 4; ++k) {
        sx += w2[k] * c.quad[k].x;
        sy += w2[k] * c.quad[k].y;
        sw += w2[k];
      }
      EXPECT_NEAR(sx, p.x, 1e-9);
      EXPECT_NEAR(sy, p.y, 1e-9);
      EXPECT_NEAR(sw, 1.0, 1e-12);
      EXPECT_EQ(x, p.x);
      EXPECT_EQ(y, p.y);
    }
  }
}

TEST(Ibilinear, CentreClampsAndOutOfBound) {
  const Elements el({kUnitSquare});
  auto solve = [](double x, double y, double& xi, double& eta, double* w) {
    int icase;
    ibilinear(3, 1, area(1), 0, 1, 1, 0, 0, 0, 1, 1, x, y, xi, eta, w, icase);
    return icase;
  };
  double xi, eta, w[4];
  EXPECT_EQ(solve(0.5, 0.5, xi, eta, w), 1);
  EXPECT_NEAR(xi, 0, 1e-15);
  EXPECT_NEAR(eta, 0, 1e-15);
  for (double wk : w) EXPECT_NEAR(wk, 0.25, 1e-15);
  // xi = 1.05: clamped to the side without an error.
  solve(1.025, 0.5, xi, eta, w);
  EXPECT_EQ(xi, 1.0);
  EXPECT_NEAR(w[1] + w[2], 1.0, 1e-15);
  EXPECT_NEAR(w[0] + w[3], 0.0, 1e-15);
  // xi = 1.2 is too far outside.
  const std::string t = abort_text([&] { solve(1.1, 0.5, xi, eta, w); });
  const std::string head = free_format("IBILINEAR: Out of bound in ibilinear (1):", 3);
  EXPECT_EQ(t.rfind(head, 0), 0u) << t;
  std::string global = " ";  // the global number, as its own item
  global += fmt_i(101, 11);
  global += ' ';
  EXPECT_NE(t.find(global), std::string::npos) << t;
}

TEST(Ibilinear, FailureTexts) {
  // A general quadrilateral with a point far outside: no admissible root.
  const std::vector<Corner> q = {{0, 0}, {5, 0.5}, {4, 3}, {0.5, 2.5}};
  const Elements el({q});
  double xi, eta, w[4];
  int icase;
  const std::string far = abort_text(
      [&] { ibilinear(4, 1, area(1), 0, 5, 4, 0.5, 0, 0.5, 3, 2.5, 30, -40, xi, eta, w, icase); });
  EXPECT_TRUE(far.rfind(free_format("IBILINEAR: Abnormal instances: ", 4), 0) == 0 ||
              far.rfind(free_format("IBILINEAR: No roots; ", 4), 0) == 0)
      << far;
  // A point on the far side of a trapezoid's degenerate direction: the denominator of the
  // second coordinate vanishes. Trapezoid (0,0) (4,0) (3,2) (1,2): z = A - 2 dy = 0 at y = 4.
  const Elements el2({{{0, 0}, {4, 0}, {3, 2}, {1, 2}}});
  const std::string bomb = abort_text(
      [&] { ibilinear(5, 1, area(1), 0, 4, 3, 1, 0, 0, 2, 2, 2, 4, xi, eta, w, icase); });
  EXPECT_EQ(bomb.rfind(free_format("IBILINEAR: case II bomb; ", 5), 0), 0u) << bomb;
}

TEST(QuadShape, InsideTestModesAndTexts) {
  const Elements el({kUnitSquare, {{0, 0}, {1, 0}, {0, 1}}});
  struct Case {
    double x, y;
    int inside;
    double w[4];
  };
  // Corners, a point 1e-9 outside side 1-2 (still inside), a point well outside.
  const std::vector<Case> cases = {
      {0, 0, 1, {1, 0, 0, 0}},           {1, 1, 1, {0, 0, 1, 0}},
      {0.5, -1e-9, 1, {0.5, 0.5, 0, 0}}, {0.5, -1e-3, 0, {-7, -7, -7, -7}},
      {2, 0.5, 0, {-7, -7, -7, -7}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.x << " " << c.y);
    double x = c.x, y = c.y, w[4] = {-7, -7, -7, -7};
    int inside = -1;
    quad_shape(0, 1, 1, x, y, inside, w);
    EXPECT_EQ(inside, c.inside);
    for (int k = 0; k < 4; ++k) EXPECT_NEAR(w[k], c.w[k], 1e-8);
  }
  // Mode 1 moves a point outside onto the element and leaves the inside flag 0.
  double x = 1.04, y = 0.25, w[4];
  int inside = -1;
  quad_shape(1, 1, 1, x, y, inside, w);
  EXPECT_EQ(inside, 0);
  EXPECT_NEAR(x, 1.0, 1e-15);
  EXPECT_NEAR(y, 0.25, 1e-15);
  EXPECT_EQ(abort_text([&] { quad_shape(0, 1, 2, x, y, inside, w); }), "quad_shape: not  quad");
}

TEST(QuadInt, UnitSquareValues) {
  const Elements el({kUnitSquare});
  const double n1[4][4] = {{1. / 9, 1. / 18, 1. / 36, 1. / 18},
                           {1. / 18, 1. / 9, 1. / 18, 1. / 36},
                           {1. / 36, 1. / 18, 1. / 9, 1. / 18},
                           {1. / 18, 1. / 36, 1. / 18, 1. / 9}};
  const double n2[4][4] = {{2. / 3, -1. / 6, -1. / 3, -1. / 6},
                           {-1. / 6, 2. / 3, -1. / 6, -1. / 3},
                           {-1. / 3, -1. / 6, 2. / 3, -1. / 6},
                           {-1. / 6, -1. / 3, -1. / 6, 2. / 3}};
  for (int i = 1; i <= 4; ++i) {
    for (int j = 1; j <= 4; ++j) {
      EXPECT_NEAR(quad_int(1, 1, i, j), n1[i - 1][j - 1], 1e-15) << i << " " << j;
      // The Gauss points are single precision.
      EXPECT_NEAR(quad_int(2, 1, i, j), n2[i - 1][j - 1], 1e-6) << i << " " << j;
    }
  }
}

// On any convex quad the shape functions sum to 1 and a constant has no gradient.
TEST(QuadInt, PartitionOfUnityOnGeneralQuads) {
  const std::vector<std::vector<Corner>> quads = {
      {{0, 0}, {5, 0.5}, {4, 3}, {0.5, 2.5}},
      {{0, 0}, {4, 0}, {3, 2}, {1, 2}},
      {{10, 10}, {13, 9}, {14, 12}, {9.5, 11.5}},
  };
  const Elements el(quads);
  for (int ie = 1; ie <= nea; ++ie) {
    double total = 0;
    for (int i = 1; i <= 4; ++i) {
      double row2 = 0;
      for (int j = 1; j <= 4; ++j) {
        total += quad_int(1, ie, i, j);
        row2 += quad_int(2, ie, i, j);
        EXPECT_NEAR(quad_int(1, ie, i, j), quad_int(1, ie, j, i), 1e-12);
      }
      EXPECT_NEAR(row2, 0, 1e-12) << ie << " " << i;
    }
    EXPECT_NEAR(total, area(ie), 1e-12 * area(ie)) << ie;
  }
}

// Kind 1 on quads that are not parallelograms (where the terms beyond A/16 matter) against
// a 3-point Gauss rule over the reference square, with the Jacobian of the forward map
// differentiated numerically; that rule is exact for the cubic integrand.
TEST(QuadInt, MassMatrixOfGeneralQuadsMatchesQuadrature) {
  const std::vector<std::vector<Corner>> quads = {
      {{0, 0}, {5, 0.5}, {4, 3}, {0.5, 2.5}},
      {{0, 0}, {4, 0}, {3, 2}, {1, 2}},
      {{10, 10}, {13, 9}, {14, 12}, {9.5, 11.5}},
  };
  const Elements el(quads);
  const double g[3] = {-std::sqrt(0.6), 0, std::sqrt(0.6)};
  const double w[3] = {5.0 / 9, 8.0 / 9, 5.0 / 9};
  const double xi_n[4] = {-1, 1, 1, -1}, et_n[4] = {-1, -1, 1, 1};
  for (int ie = 1; ie <= nea; ++ie) {
    const auto& q = quads[std::size_t(ie - 1)];
    for (int i = 1; i <= 4; ++i) {
      for (int j = 1; j <= 4; ++j) {
        double ref = 0;
        for (int a = 0; a < 3; ++a) {
          for (int b = 0; b < 3; ++b) {
            const double xi = g[a], eta = g[b], h = 1e-4;
            const Corner px = forward(q, xi + h, eta), mx = forward(q, xi - h, eta);
            const Corner pe = forward(q, xi, eta + h), me = forward(q, xi, eta - h);
            // The map is linear in each variable, so central differences are exact.
            const double jac =
                ((px.x - mx.x) * (pe.y - me.y) - (pe.x - me.x) * (px.y - mx.y)) / (4 * h * h);
            const double ni = (1 + xi_n[i - 1] * xi) * (1 + et_n[i - 1] * eta) / 4;
            const double nj = (1 + xi_n[j - 1] * xi) * (1 + et_n[j - 1] * eta) / 4;
            ref += w[a] * w[b] * ni * nj * jac;
          }
        }
        EXPECT_NEAR(quad_int(1, ie, i, j), ref, 1e-9 * area(ie)) << ie << ": " << i << " " << j;
      }
    }
  }
}

TEST(QuadInt, FailureTexts) {
  const Elements el({kUnitSquare, {{0, 0}, {1, 0}, {0, 1}}});
  EXPECT_EQ(abort_text([] { quad_int(1, 2, 1, 1); }), "quad_int: not quad");
  EXPECT_EQ(abort_text([] { quad_int(1, 1, 5, 1); }), "quad_int: not quad");
  EXPECT_EQ(abort_text([] { quad_int(1, 1, 1, 0); }), "quad_int: not quad");
  EXPECT_EQ(abort_text([] { quad_int(3, 1, 1, 1); }), "quad_int: unknown indx");
  // Corners in clockwise order: the Jacobian is negative everywhere, and that is found
  // before the kind is looked at.
  const Elements el2({{{0, 0}, {0, 1}, {1, 1}, {1, 0}}});
  EXPECT_EQ(abort_text([] { quad_int(2, 1, 1, 1); }), "quad_int: Jac<=0");
  EXPECT_EQ(abort_text([] { quad_int(3, 1, 1, 1); }), "quad_int: Jac<=0");
}

TEST(AreaCoord, WeightsAndSnapping) {
  // Triangle (0,0) (4,0) (0,2), area 4.
  const Elements el({{{0, 0}, {4, 0}, {0, 2}}});
  const double o[3] = {0, 0, 0}, f[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  const double s = sp(0.01);
  struct Case {
    const char* name;
    int snap;
    double x, y;
    double w[3];
    double xo, yo;
  };
  const std::vector<Case> cases = {
      {"interior", 1, 1, 0.5, {0.5, 0.25, 0.25}, 1, 0.5},
      // On side 1 (opposite node 1): w1 = 0 becomes 0.01, the largest gives it back.
      {"on side 1, snapped", 1, 2, 1, {s, 0.5 - s, 0.5}, 4 * (0.5 - s), 2 * 0.5},
      {"on side 1, no snap", 0, 2, 1, {0, 0.5, 0.5}, 2, 1},
      // Beyond node 3: w1 = -0.25 and w2 = -0.25, both become 0.01.
      {"two negative", 1, -1, 3, {s, s, 1 - 2 * s}, 4 * s, 2 * (1 - 2 * s)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    double x = c.x, y = c.y, w[3];
    area_coord(c.snap, 1, o, f, x, y, w);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(w[k], c.w[k], 1e-15);
    EXPECT_NEAR(x, c.xo, 1e-15);
    EXPECT_NEAR(y, c.yo, 1e-15);
  }
  double x = std::nan(""), y = 0, w[3];
  EXPECT_EQ(abort_text([&] { area_coord(1, 1, o, f, x, y, w); }), "AREA_COORD: failed");
  // Weights (6, 5, -10): after the fix the largest would be 1 - 5 - 0.01.
  x = 20;
  y = -20;
  const std::string t = abort_text([&] { area_coord(1, 1, o, f, x, y, w); });
  EXPECT_EQ(t.rfind(" AREA_COORD: failed to fix ", 0), 0u) << t;
  x = 2;
  y = 1;
  area_coord(0, 1, o, f, x, y, w);  // no snap: no failure either
}

// On the sphere the nodes are projected into the caller's frame first.
TEST(AreaCoord, ProjectedNodes) {
  const Elements el({{{0, 0}, {4, 0}, {0, 2}}});
  ics = 2;
  // Frame: rotation about an oblique axis, origin away from zero.
  const double c = std::cos(0.7), s = std::sin(0.7);
  const double f[9] = {c,
                       s,
                       0,
                       -s * std::cos(0.3),
                       c * std::cos(0.3),
                       std::sin(0.3),
                       s * std::sin(0.3),
                       -c * std::sin(0.3),
                       std::cos(0.3)};
  const double o[3] = {100, -50, 20};
  const double local[3][2] = {{0, 0}, {4, 0}, {0, 2}};
  for (int n = 1; n <= 3; ++n) {
    double g[3];
    project_pt("l2g", local[n - 1][0], local[n - 1][1], 0, o, f, g[0], g[1], g[2]);
    xnd(n) = g[0];
    ynd(n) = g[1];
    znd(n) = g[2];
  }
  double x = 1, y = 0.5, w[3];
  area_coord(0, 1, o, f, x, y, w);
  EXPECT_NEAR(w[0], 0.5, 1e-12);
  EXPECT_NEAR(w[1], 0.25, 1e-12);
  EXPECT_NEAR(w[2], 0.25, 1e-12);
}

TEST(ProjectPt, RoundTripAndHvec) {
  const double a = 0.4, b = 1.1;
  // An orthonormal frame: columns east, north, up of a point on the sphere.
  const double f[9] = {-std::sin(a),
                       std::cos(a),
                       0,
                       -std::sin(b) * std::cos(a),
                       -std::sin(b) * std::sin(a),
                       std::cos(b),
                       std::cos(b) * std::cos(a),
                       std::cos(b) * std::sin(a),
                       std::sin(b)};
  const double o[3] = {1e6, -2e6, 3e5};
  const double p[3] = {1.5e6, 2.5e5, -7e5};
  double l[3], g[3];
  project_pt("g2l", p[0], p[1], p[2], o, f, l[0], l[1], l[2]);
  // The local coordinates keep the distance to the origin.
  const double d2 =
      (p[0] - o[0]) * (p[0] - o[0]) + (p[1] - o[1]) * (p[1] - o[1]) + (p[2] - o[2]) * (p[2] - o[2]);
  EXPECT_NEAR(l[0] * l[0] + l[1] * l[1] + l[2] * l[2], d2, 1e-9 * d2);
  project_pt("l2g", l[0], l[1], l[2], o, f, g[0], g[1], g[2]);
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(g[k], p[k], 1e-6);
  EXPECT_EQ(abort_text([&] { project_pt("G2L", 0, 0, 0, o, f, g[0], g[1], g[2]); }),
            "PROJECT_PT: unknown flag");

  // Frame B is frame A turned by 30 degrees about the vertical.
  const double id[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  const double t = M_PI / 6;
  const double fb[9] = {std::cos(t), std::sin(t), 0, -std::sin(t), std::cos(t), 0, 0, 0, 1};
  double u, v;
  project_hvec(1, 0, id, fb, u, v);
  EXPECT_NEAR(u, std::cos(t), 1e-15);
  EXPECT_NEAR(v, -std::sin(t), 1e-15);
  project_hvec(2, 3, id, fb, u, v);
  EXPECT_NEAR(u * u + v * v, 13, 1e-12);
  double u2, v2;
  project_hvec(u, v, fb, id, u2, v2);
  EXPECT_NEAR(u2, 2, 1e-14);
  EXPECT_NEAR(v2, 3, 1e-14);
}

TEST(IndexFunctions, PositionsAndKronecker) {
  const Elements el({kUnitSquare, {{0, 0}, {1, 0}, {0, 1}}});
  // Element 1 holds nodes 1..4 and sides 11..14; element 2 nodes 5..7, sides 21..23.
  const int node_cases[][3] = {{1, 1, 1}, {4, 1, 4}, {5, 1, 0}, {7, 2, 3}, {4, 2, 0}};
  for (const auto& c : node_cases) EXPECT_EQ(lindex(c[0], c[1]), c[2]) << c[0] << " " << c[1];
  const int side_cases[][3] = {{11, 1, 1}, {14, 1, 4}, {23, 2, 3}, {24, 2, 0}, {21, 1, 0}};
  for (const auto& c : side_cases) EXPECT_EQ(lindex_s(c[0], c[1]), c[2]) << c[0] << " " << c[1];
  // Position 4 of a triangle is not scanned even if it holds the number.
  elside(4, 2) = 24;
  elnode(4, 2) = 8;
  EXPECT_EQ(lindex_s(24, 2), 0);
  EXPECT_EQ(lindex(8, 2), 0);
  EXPECT_EQ(kronecker(3, 3), 1);
  EXPECT_EQ(kronecker(3, -3), 0);
}
