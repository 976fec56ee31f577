// Element-local coordinates: area coordinates of triangles, bilinear shape functions of
// quadrilaterals and their inverse, shape-function integrals, changes of frame and small
// index functions. Pure computations on the grid tables; degenerate input stops the run.
#include <cmath>

#include "Core/orvane_glbl.h"
#include "Core/orvane_msgp.h"
#include "Hydro/grid_subs.h"
#include "Hydro/misc_subs.h"

namespace orvane {

using namespace orvane_glbl;
using orvane_msgp::parallel_abort;

namespace {

// Converts between positions and element-local coordinates, so that nodal values can be
// interpolated or integrated over an element. For triangles, area_coord forms ratios of signed
// areas; for quadrilaterals, quad_shape tests the point and ibilinear inverts the bilinear map,
// after which bilinear_weights gives the corner weights. quad_int integrates products of the same
// shape functions or of their gradients. project_pt and project_hvec change frames for points and
// horizontal vectors. The functions read the grid tables without altering them, and input they
// reject goes through errmsg to parallel_abort.
[[noreturn]] void stop(std::string_view text) {
  errmsg = text;
  parallel_abort(errmsg);
}

// Bilinear shape functions at (xi, eta), corners counter-clockwise from (-1, -1).
void bilinear_weights(double xi, double eta, double* w) {
  // The four weights sum to 1. At (0, 0) each is 0.25; at (-1, -1) the first is 1 and the others
  // are 0. Coordinates within [-1, 1] keep them from going negative.
  w[0] = (1 - xi) * (1 - eta) / 4;
  w[1] = (1 + xi) * (1 - eta) / 4;
  w[2] = (1 + xi) * (1 + eta) / 4;
  w[3] = (1 - xi) * (1 + eta) / 4;
}

// Clamp into [-1, 1]; a value that is not a number becomes -1.
double clamp_unit(double v) {
  if (v > 1) return 1;
  if (v >= -1) return v;
  return -1;
}

constexpr double kBilinearDegenerate = 1e-5;  // below this a coefficient counts as zero
constexpr double kQuadInsideTol = -1e-8;      // relative signed area still counted inside
constexpr double kRootLimit1 = 1.0;
constexpr double kRootLimit2 = 1.1;

}  // namespace

// With snap equal to 1, a point that is not strictly inside is moved and x, y are overwritten;
// otherwise the weights are returned as they come out, possibly negative. Unless ics is 1, x and y
// must already be in the given local frame, since only the nodes are projected.
void area_coord(int snap, int ie, const double* origin, const double* frame, double& x, double& y,
                double* weights) {
  double xn[3], yn[3];
  for (int k = 0; k < 3; ++k) {
    const int nd = elnode(k + 1, ie);
    if (ics == 1) {
      xn[k] = xnd(nd);
      yn[k] = ynd(nd);
    } else {
      double zl;
      project_pt("g2l", xnd(nd), ynd(nd), znd(nd), origin, frame, xn[k], yn[k], zl);
    }
  }
  double* w = weights;
  // Each weight is the area of the triangle with that node replaced by the point, over the
  // element's area. The third is taken as the remainder, so the sum is 1 up to rounding.
  w[0] = signa(x, xn[1], xn[2], y, yn[1], yn[2]) / area(ie);
  w[1] = signa(xn[0], x, xn[2], yn[0], y, yn[2]) / area(ie);
  w[2] = 1 - w[0] - w[1];

  // A weight that is not a number also asks for the snap, so that it is reported.
  const bool all_positive = w[0] > 0 && w[1] > 0 && w[2] > 0;
  if (snap != 1 || all_positive) return;

  // Weights summing to 1 have a largest one of at least 1/3, so h stays 0 only when no weight
  // compares as a number above -1.
  int h = 0;
  double wmax = -1;
  for (int k = 0; k < 3; ++k) {
    if (w[k] > wmax) {
      wmax = w[k];
      h = k + 1;
    }
  }
  if (h == 0) stop("AREA_COORD: failed");
  for (int k = 0; k < 3; ++k) {
    // Weights that are not positive become 0.01 and the largest takes what is left: (1.2, -0.3,
    // 0.1) becomes (0.89, 0.01, 0.1).
    if (w[k] <= 0) w[k] = sp(0.01);
  }
  double others = 0;
  for (int k = 0; k < 3; ++k) {
    if (k != h - 1) others += w[k];
  }
  w[h - 1] = 1 - others;
  // The remainder can fail for points far outside: (5, -6, 2) leaves 1 - 2.01 = -1.01 and stops
  // the run.
  if (!(w[h - 1] > 0)) {
    errmsg = free_format("AREA_COORD: failed to fix", w[0], w[1], w[2]);
    parallel_abort(errmsg);
  }
  // The position is recomputed so that it agrees with the changed weights.
  x = xn[0] * w[0] + xn[1] * w[1] + xn[2] * w[2];
  y = yn[0] * w[0] + yn[1] * w[1] + yn[2] * w[2];
}

// Mode 0 only tests and weighs: x and y stay, and for a point outside, inside is 0 and weights are
// not written. Any other mode inverts without the test, overwrites x and y, and leaves inside at
// 0.
void quad_shape(int mode, int caller_tag, int ie, double& x, double& y, int& inside,
                double* weights) {
  if (i34(ie) != 4) stop("quad_shape: not  quad");
  inside = 0;
  const double x1 = xel(1, ie), x2 = xel(2, ie), x3 = xel(3, ie), x4 = xel(4, ie);
  const double y1 = yel(1, ie), y2 = yel(2, ie), y3 = yel(3, ie), y4 = yel(4, ie);
  double xi, eta;
  int icase;
  if (mode == 0) {
    bool in = true;
    for (int i = 1; i <= 4; ++i) {
      const int a = nxq(1, i, 4), b = nxq(2, i, 4);
      // The signed area against each edge, relative to the element, tells which side the point is
      // on. A ratio of -5e-9 still counts as inside, so a point on an edge is not lost to
      // rounding; -2e-8 does not.
      const double si = signa(xel(a, ie), xel(b, ie), x, yel(a, ie), yel(b, ie), y);
      // Written out so that a value that is not a number counts as outside.
      if (!(si / area(ie) > kQuadInsideTol)) in = false;
    }
    if (in) {
      inside = 1;
      ibilinear(caller_tag, ie, area(ie), x1, x2, x3, x4, y1, y2, y3, y4, x, y, xi, eta, weights,
                icase);
    }
    return;
  }
  ibilinear(caller_tag, ie, area(ie), x1, x2, x3, x4, y1, y2, y3, y4, x, y, xi, eta, weights,
            icase);
  // Clamping in ibilinear may have shifted the local coordinates, so the point is mapped back from
  // the weights and both agree again.
  x = x1 * weights[0] + x2 * weights[1] + x3 * weights[2] + x4 * weights[3];
  y = y1 * weights[0] + y2 * weights[1] + y3 * weights[2] + y4 * weights[3];
}

// Finds xi and eta of a point and the corner weights. The case depends on which pairs of opposite
// edges are parallel. Results up to 1.1 in size are accepted and clamped to 1; beyond that the run
// stops.
void ibilinear(int caller_tag, int ie, double a, double x1, double x2, double x3, double x4,
               double y1, double y2, double y3, double y4, double x, double y, double& xi,
               double& eta, double* weights, int& icaseno) {
  const double x0 = (x1 + x2 + x3 + x4) / 4, y0 = (y1 + y2 + y3 + y4) / 4;
  const double dx = x - x0, dy = y - y0;
  // With these sums the map reads 4 * dx = axi * xi + aet * eta + axy * xi * eta, and likewise for
  // y. The cross terms axy and ayy vanish for a parallelogram.
  const double axi = x2 + x3 - x1 - x4, ayi = y2 + y3 - y1 - y4;
  const double aet = x3 + x4 - x1 - x2, ayet = y3 + y4 - y1 - y2;
  const double axy = x1 - x2 + x3 - x4, ayy = y1 - y2 + y3 - y4;
  // beta_w is zero when edges 1-2 and 3-4 are parallel, beta_c when edges 4-1 and 3-2 are. They
  // multiply xi and eta in the relation beta_w * xi + beta_c * eta = g, which the general case
  // uses.
  const double beta_w = 2 * ((x3 - x4) * (y1 - y2) - (x1 - x2) * (y3 - y4));
  const double beta_c = 2 * ((x4 - x1) * (y3 - y2) - (x3 - x2) * (y4 - y1));
  const int gid = ielg(ie);

  // Cases II and III, one beta degenerate: the coordinate `direct` from the other beta, then
  // `over_z` from its numerator over the linear factor z.
  auto one_degenerate = [&](int c, double beta, double z, double& direct, double& over_z,
                            double numerator, const char* bomb_text, const char* bound_text) {
    icaseno = c;
    // direct and over_z refer to xi and eta, in an order that depends on the case, so the bound
    // test has to wait until both are assigned.
    direct = 4 * (ayy * dx - axy * dy) / beta;
    if (std::abs(z) <= kBilinearDegenerate) {
      errmsg = free_format(bomb_text, caller_tag, direct, gid, x, y, z, a, x0, y0, axy, ayy);
      parallel_abort(errmsg);
    }
    over_z = numerator / z;
    if (std::abs(xi) > 1.1 || std::abs(eta) > 1.1) {
      errmsg = free_format(bound_text, caller_tag, xi, eta, gid, x, y, z);
      parallel_abort(errmsg);
    }
  };

  const bool w_small = std::abs(beta_w) < kBilinearDegenerate;
  const bool c_small = std::abs(beta_c) < kBilinearDegenerate;
  if (w_small && c_small) {
    icaseno = 1;
    // The map is linear here and is inverted directly. On the square from (0, 0) to (2, 2), with
    // area 4, the point (1.5, 1) gives xi = 4 * 0.5 / 4 = 0.5 and eta = 0.
    xi = (ayet * dx - aet * dy) / a;
    eta = (axi * dy - ayi * dx) / a;
    if (std::abs(xi) > 1.1 || std::abs(eta) > 1.1) {
      errmsg = free_format("IBILINEAR: Out of bound in ibilinear (1):", caller_tag, xi, eta, gid, x,
                           y, beta_w, beta_c);
      parallel_abort(errmsg);
    }
  } else if (w_small) {
    one_degenerate(2, beta_c, axy * dy + a - ayy * dx, eta, xi, ayet * dx - aet * dy,
                   "IBILINEAR: case II bomb; ", "IBILINEAR: Out of bound in ibilinear (2):");
  } else if (c_small) {
    one_degenerate(3, beta_w, ayy * dx + a - axy * dy, xi, eta, axi * dy - ayi * dx,
                   "IBILINEAR: case III bomb; ", "IBILINEAR: Out of bound in ibilinear (3):");
  } else {
    icaseno = 4;
    const double b = 4 * (a + axy * dy - ayy * dx);
    const double g = 4 * (ayy * dx - axy * dy);
    // Eliminating eta leaves beta_w * xi^2 + b * xi + 4 * (aet * dy - ayet * dx) = 0, and this is
    // its discriminant. Neither beta is near zero here, so the divisions below are defined.
    const double delta = b * b - 16 * beta_w * (aet * dy - ayet * dx);
    double xi1 = 0, xi2 = 0, eta1 = 0, eta2r = 0;
    if (delta == 0) {
      xi = -b / (2 * beta_w);
      eta = (g - beta_w * xi) / beta_c;
    } else if (!(delta > 0)) {
      errmsg = free_format("IBILINEAR: No roots; ", caller_tag, delta, gid, x, y);
      parallel_abort(errmsg);
    } else {
      const double sq = std::sqrt(delta);
      xi1 = (sq - b) / (2 * beta_w);
      xi2 = (-b - sq) / (2 * beta_w);
      eta1 = (g - beta_w * xi1) / beta_c;
      eta2r = (g - beta_w * xi2) / beta_c;
      int nroots = 0;
      // The strict limit is tried first, and the wider one only if no root fits, so a slightly
      // outside root cannot displace one within the element. Roots (1.05, 0.2) and (7, -3) yield
      // the first in the second round. If both fit the same limit, the second is kept.
      for (const double lim : {kRootLimit1, kRootLimit2}) {
        if (std::abs(xi1) <= lim && std::abs(eta1) <= lim) {
          xi = xi1;
          eta = eta1;
          ++nroots;
        }
        if (std::abs(xi2) <= lim && std::abs(eta2r) <= lim) {
          xi = xi2;
          eta = eta2r;
          ++nroots;
        }
        if (nroots > 0) break;
      }
      if (nroots == 0) {
        errmsg = free_format("IBILINEAR: Abnormal instances: ", caller_tag, xi1, xi2, eta1, eta2r,
                             nroots, gid, x, y, x1, x2, x3, x4, y1, y2, y3, y4, beta_w, beta_c, axy,
                             ayy);
        parallel_abort(errmsg);
      }
    }
    // Matters for the double root, which has not been through the limits above.
    if (std::abs(xi) > 1.1 || std::abs(eta) > 1.1) {
      errmsg = free_format("IBILINEAR: Out of bound in ibilinear (4):", caller_tag, xi, eta, gid, x,
                           y, delta, xi1, xi2, eta1, eta2r);
      parallel_abort(errmsg);
    }
  }
  // A coordinate of 1.05 becomes 1, which keeps the weights from going negative.
  xi = clamp_unit(xi);
  eta = clamp_unit(eta);
  bilinear_weights(xi, eta, weights);
}

// Kind 1 integrates the product of shape functions i and j in closed form; kind 2 integrates the
// product of their gradients numerically. Another kind stops the run.
double quad_int(int kind, int ie, int i, int j) {
  if (i34(ie) != 4 || i < 1 || i > 4 || j < 1 || j > 4) stop("quad_int: not quad");
  const double x1 = xel(1, ie), x2 = xel(2, ie), x3 = xel(3, ie), x4 = xel(4, ie);
  const double y1 = yel(1, ie), y2 = yel(2, ie), y3 = yel(3, ie), y4 = yel(4, ie);
  const double a = area(ie);
  // o and v are the slopes of the Jacobian along xi and eta; both are zero for a parallelogram,
  // whose Jacobian is the constant a / 4.
  const double o = (x2 - x1) * (y3 - y4) - (x3 - x4) * (y2 - y1);
  const double v = (x3 - x2) * (y4 - y1) - (x4 - x1) * (y3 - y2);
  const double xii = ixi_n(i), xij = ixi_n(j), eti = iet_n(i), etj = iet_n(j);

  if (kind == 1) {
    const double hxi = 1 + xii * xij / 3, het = 1 + eti * etj / 3;
    // For a rectangle of area 36, with corner signs of 1 or -1, this gives 4 for i = j, 2 for
    // neighbouring corners and 1 for opposite ones. A row sums to 4 + 2 + 2 + 1 = 9, a quarter of
    // the area.
    return a * hxi * het / 16 + o * het * (xii + xij) / 96 + v * hxi * (eti + etj) / 96;
  }

  const double axi = x2 + x3 - x1 - x4, ayi = y2 + y3 - y1 - y4;
  const double aet = x3 + x4 - x1 - x2, ayet = y3 + y4 - y1 - y2;
  const double axy = x1 - x2 + x3 - x4, ayy = y1 - y2 + y3 - y4;
  const double gp = sp(0.57735);
  double sum = 0;
  // Two-point Gauss quadrature in each direction; its points have weight 1, so no factor appears
  // in the sum.
  for (const double eta : {gp, -gp}) {
    for (const double xi : {gp, -gp}) {
      const double jac = a / 4 + o * xi / 8 + v * eta / 8;
      // A folded or clockwise element gives a Jacobian that is not positive, and the gradients
      // below divide by it.
      if (!(jac > 0)) stop("quad_int: Jac<=0");
      if (kind != 2) stop("quad_int: unknown indx");
      const double x_xi = (axi + axy * eta) / 4, x_eta = (aet + axy * xi) / 4;
      const double y_xi = (ayi + ayy * eta) / 4, y_eta = (ayet + ayy * xi) / 4;
      const double ni_xi = xii * (1 + eti * eta) / 4, ni_eta = eti * (1 + xii * xi) / 4;
      const double nj_xi = xij * (1 + etj * eta) / 4, nj_eta = etj * (1 + xij * xi) / 4;
      // The chain rule turns derivatives in xi and eta into derivatives in x and y. On a square,
      // the integral for i = j comes out at about 2/3 whatever its size.
      const double dix = (y_eta * ni_xi - y_xi * ni_eta) / jac;
      const double diy = (x_xi * ni_eta - x_eta * ni_xi) / jac;
      const double djx = (y_eta * nj_xi - y_xi * nj_eta) / jac;
      const double djy = (x_xi * nj_eta - x_eta * nj_xi) / jac;
      sum += (dix * djx + diy * djy) * jac;
    }
  }
  return sum;
}

void project_pt(std::string_view flag, double x, double y, double z, const double* origin,
                const double* frame, double& xo, double& yo, double& zo) {
  const double p[3] = {x, y, z};
  double r[3];
  if (flag == "g2l") {
    for (int k = 0; k < 3; ++k) {
      r[k] = 0;
      // Each group of three numbers in frame is one local axis, and the offset from the origin is
      // projected on it. With origin (1, 0, 0) and first axis (0, 1, 0), the point (1, 2, 0) has
      // first coordinate 2.
      for (int m = 0; m < 3; ++m) r[k] += (p[m] - origin[m]) * frame[k * 3 + m];
    }
  } else if (flag == "l2g") {
    for (int m = 0; m < 3; ++m) {
      r[m] = origin[m];
      // Adds the axes scaled by the local coordinates to the origin; this undoes "g2l" when the
      // axes are orthonormal.
      for (int k = 0; k < 3; ++k) r[m] += p[k] * frame[k * 3 + m];
    }
  } else {
    stop("PROJECT_PT: unknown flag");
  }
  xo = r[0];
  yo = r[1];
  zo = r[2];
}

void project_hvec(double u, double v, const double* frame_a, const double* frame_b, double& uo,
                  double& vo) {
  auto dot = [](const double* c1, const double* c2) {
    return c1[0] * c2[0] + c1[1] * c2[1] + c1[2] * c2[2];
  };
  const double* a1 = frame_a;
  const double* a2 = frame_a + 3;
  const double* b1 = frame_b;
  const double* b2 = frame_b + 3;
  // The vector is built from the first two axes of frame_a and projected on the first two of
  // frame_b; a part along the third axis of frame_b is dropped. If b1 = a2 and b2 = -a1, then (3,
  // 4) becomes (4, -3).
  uo = u * dot(a1, b1) + v * dot(a2, b1);
  vo = u * dot(a1, b2) + v * dot(a2, b2);
}

// Returns the local position from 1, or 0 when the node is not in the element, which levels1 uses
// as its check.
int lindex(int node, int ie) {
  int pos = 0;
  for (int k = 1; k <= i34(ie); ++k) {
    if (elnode(k, ie) == node) pos = k;
  }
  return pos;
}

int lindex_s(int side, int ie) {
  for (int k = 1; k <= i34(ie); ++k) {
    if (elside(k, ie) == side) return k;
  }
  return 0;
}

int kronecker(int i, int j) {
  return i == j ? 1 : 0;
}

}  // namespace orvane
