// Splines along a column, vertical interpolation, stability functions of the turbulence
// closure and horizontal gradients of nodal profiles.
#include <algorithm>
#include <cmath>
#include <vector>

#include "Core/orvane_alloc.h"
#include "Core/orvane_msgp.h"
#include "Hydro/misc_subs.h"
#include "Hydro/solver_subs.h"

namespace orvane {

using namespace orvane_glbl;
using orvane_msgp::parallel_abort;

// Fits and evaluates cubic splines along a water column, interpolates linearly between levels,
// computes turbulent mixing coefficients, and turns nodal profiles into horizontal gradients at
// sides. Fitting yields the second derivatives at the points; evaluation needs them along with the
// same points and values, so the fit has to come first. hgrad_nodes relies on this split: it fits
// each wet node's column once and then evaluates it at the heights of the different sides that use
// the node. Points must rise along the column.
void cubic_spline(int npt, const double* xs, const double* ys, double slope_lo, double slope_hi,
                  double* ys_dd, double* ys_d) {
  if (npt < 2) parallel_abort("CUBIC_SP: npts<2");
  // 1-based views of the points.
  auto X = [&](int i) { return xs[i - 1]; };
  auto Y = [&](int i) { return ys[i - 1]; };
  // Width of the interval from point i to i + 1, valid for i up to npt - 1.
  auto H = [&](int i) { return xs[i] - xs[i - 1]; };

  const std::size_t n1 = std::size_t(npt) + 1;
  std::vector<double> a(n1), b(n1), c(n1), r(n1);
  for (int i = 1; i <= npt; ++i) {
    // The end rows bring in the prescribed slopes. Elements a[1] and c[npt] have no neighbour to
    // refer to and stay 0.
    if (i == 1) {
      b[i] = H(1) / 3;
      c[i] = b[i] / 2;
      r[i] = (Y(2) - Y(1)) / H(1) - slope_lo;
      if (b[i] == 0) {
        errmsg = free_format("CUBIC_SP: bottom problem:", X(2), X(1));
        parallel_abort(errmsg);
      }
    } else if (i == npt) {
      b[i] = H(npt - 1) / 3;
      a[i] = b[i] / 2;
      r[i] = slope_hi - (Y(npt) - Y(npt - 1)) / H(npt - 1);
      if (b[i] == 0) {
        errmsg = free_format("CUBIC_SP: surface problem:", X(npt), X(npt - 1));
        parallel_abort(errmsg);
      }
    } else {
      // An inner row demands equal slopes on both sides of point i. For unit spacing its weights
      // are 1/6, 2/3 and 1/6, and the right side is the change in slope across the point.
      a[i] = H(i - 1) / 6;
      b[i] = (X(i + 1) - X(i - 1)) / 3;
      c[i] = H(i) / 6;
      r[i] = (Y(i + 1) - Y(i)) / H(i) - (Y(i) - Y(i - 1)) / H(i - 1);
      if (a[i] == 0 || c[i] == 0) {
        errmsg = free_format("CUBIC_SP: middle problem:", X(i), X(i - 1), X(i + 1));
        parallel_abort(errmsg);
      }
    }
  }
  std::vector<double> gam(n1);
  // Passing the address of element 1 hands the 1-based work vectors over as plain arrays; the
  // solution lands in ys_dd, which counts from 0.
  tridag(1, 1, npt, 1, &a[1], &b[1], &c[1], &r[1], ys_dd, gam.data());

  ys_d[0] = slope_lo;
  ys_d[npt - 1] = slope_hi;
  // Slope at the lower end of interval i, from the chord corrected by the curvature at both ends.
  // With npt = 2 the loop is empty and the end slopes are the whole result.
  for (int i = 2; i <= npt - 1; ++i)
    ys_d[i - 1] = (Y(i + 1) - Y(i)) / H(i) - (2 * ys_dd[i - 1] + ys_dd[i]) * H(i) / 6;
}

// Queries above x_hi take the value at x_hi. With below_mode 0, those below x_lo take the value at
// x_lo; otherwise x_lo is not applied and a query under the first point gets ys[0].
void eval_cubic_spline(int npt, const double* xs, const double* ys, const double* ys_dd, int nq,
                       const double* xq, int below_mode, double x_lo, double x_hi, double* yq) {
  // An empty range arises when two neighbouring columns share no heights, as eval_pair can
  // produce; the lowest value then fills all results.
  if (x_lo > x_hi) {
    for (int i = 0; i < nq; ++i) yq[i] = ys[0];
    return;
  }
  for (int i = 1; i <= nq; ++i) {
    double x = std::min(x_hi, xq[i - 1]);
    if (below_mode == 0) {
      x = std::max(x_lo, x);
    } else if (xq[i - 1] < xs[0]) {
      yq[i - 1] = ys[0];
      continue;
    }
    int jf = 0;
    // Takes the first interval that contains x. A query exactly on an inner point matches the
    // lower interval, and both neighbours would give the same value there.
    for (int j = 1; j <= npt - 1; ++j)
      if (xs[j - 1] <= x && x <= xs[j]) {
        jf = j;
        break;
      }
    if (jf == 0) {
      errmsg = free_format("EVAL_CUBIC: Falied to find:", i, x, x_lo, x_hi);
      parallel_abort(errmsg);
    }
    const double h = xs[jf] - xs[jf - 1];
    const double A = (xs[jf] - x) / h, B = 1 - A;
    // The cubic terms vanish at both ends, so the points are met exactly. For y = x^2 on 0 to 2,
    // with second derivatives of 2, x = 1 gives a linear part of 2 and a correction of -1, hence
    // 1.
    yq[i - 1] = A * ys[jf - 1] + B * ys[jf] +
                ((A * A * A - A) * ys_dd[jf - 1] + (B * B * B - B) * ys_dd[jf]) * h * h / 6;
  }
}

void do_cubic_spline(int npt, const double* xs, const double* ys, double slope_lo, double slope_hi,
                     int nq, const double* xq, int below_mode, double x_lo, double x_hi,
                     double* yq) {
  // The lower bound of 1 keeps a zero or negative npt from becoming a bad vector size before
  // cubic_spline can report it.
  std::vector<double> dd(std::size_t(std::max(npt, 1))), d1(std::size_t(std::max(npt, 1)));
  cubic_spline(npt, xs, ys, slope_lo, slope_hi, dd.data(), d1.data());
  eval_cubic_spline(npt, xs, ys, dd.data(), nq, xq, below_mode, x_lo, x_hi, yq);
}

// Values of one level lie together in vin, with ld entries from one level to the next. A target
// below level k1 copies that level and sets below_flag to 1; one above level k2 copies the top
// level with the flag left at 0.
void vinter(int ld, int /*unused*/, int nvar, double z_target, int k1, int k2, int k_guess,
            const double* zlev, const double* vin, double* vout, int& below_flag) {
  if (k1 > k2) parallel_abort("k1>k2 in vinter()");
  auto Z = [&](int k) { return zlev[k - 1]; };
  auto take_level = [&](int k) {
    for (int v = 1; v <= nvar; ++v) vout[v - 1] = vin[(v - 1) + std::size_t(k - 1) * ld];
  };

  if (Z(k1) > z_target) {
    below_flag = 1;
    take_level(k1);
    return;
  }
  below_flag = 0;
  if (z_target == Z(k1)) {
    take_level(k1);
    return;
  }
  if (z_target >= Z(k2)) {
    take_level(k2);
    return;
  }

  int lo = k1, hi = k2 - 1;
  // A guess only shortens the search. With k1 = 1, k2 = 10 and k_guess = 4, levels 4 to 9 are
  // tried if level 4 is not above the target, else 1 to 3. A guess outside the range is ignored.
  if (k_guess >= k1 && k_guess <= k2) {
    if (Z(k_guess) <= z_target)
      lo = k_guess;
    else
      hi = k_guess - 1;
  }
  int kf = 0;
  for (int k = lo; k <= hi; ++k)
    if (Z(k) <= z_target && z_target <= Z(k + 1)) {
      kf = k;
      break;
    }
  if (kf == 0 || Z(kf + 1) - Z(kf) == 0) {
    FreeLine l;
    l.text("Failed to find a level in vinter():").num(kf).num(z_target);
    for (int k = k1; k <= k2; ++k) l.num(Z(k));
    errmsg = l.str();
    parallel_abort(errmsg);
  }
  // Weight of the upper level: for levels at 2 and 4 and a target of 2.5, w is 0.25. The check
  // above has ruled out a zero thickness.
  const double w = (z_target - Z(kf)) / (Z(kf + 1) - Z(kf));
  for (int v = 1; v <= nvar; ++v)
    vout[v - 1] =
        (1 - w) * vin[(v - 1) + std::size_t(kf - 1) * ld] + w * vin[(v - 1) + std::size_t(kf) * ld];
}

// All four coefficients are the velocity scale sqrt(q2) times the length xl times a stability
// function of gh. A prho that falls upwards makes gh negative.
void asm_(int node, int lev, double& visc_out, double& diff_out, double& diffq_out,
          double& diffpsi_out) {
  constexpr double kGhMin = -0.28, kGhMax = 0.0233;
  constexpr double kGravOverRho = 0.00981;  // g over a reference density of 1000 [m4 s-2 kg-1]
  constexpr double kSqrt2 = 1.4142135623730951;
  const int j = node, k = lev;
  if (k < kbp(j) || k > nvrt) {
    errmsg = free_format("Wrong input level:", k);
    parallel_abort(errmsg);
  }

  double gh = 0;
  // The centred difference needs a level on either side, so at the bottom and the surface gh stays
  // 0.
  if (k != kbp(j) && k != nvrt)
    gh = (prho(k + 1, j) - prho(k - 1, j)) / (znl(k + 1, j) - znl(k - 1, j)) * kGravOverRho;
  gh = gh * xl(k, j) * xl(k, j) * sp(0.5) / q2(k, j);
  // Zero over zero, as when xl and q2 both vanish, gives NaN. It has to be replaced before the
  // clamp, which would let NaN through.
  if (std::isnan(gh)) gh = kGhMin;
  // The limits keep the denominators below away from zero: at gh = 0.0233 the factor 1 - 34.676 *
  // gh is still about 0.19.
  gh = std::clamp(gh, kGhMin, kGhMax);

  double sm = 0, sh = 0, sq = 0, sk = 0;
  if (stab == "GA") {
    sm = (sp(0.39327) - sp(3.0858) * gh) / ((1 - sp(34.676) * gh) * (1 - sp(6.1272) * gh)) * kSqrt2;
    sh = sp(0.49393) / (1 - sp(34.676) * gh) * kSqrt2;
    sq = sk = 0.2828427166893039;
  } else if (stab == "KC") {
    const double sh0 = sp(0.4939) / (1 - sp(30.19) * gh);
    sm = (sp(0.392) + sp(17.07) * sh0 * gh) / (1 - sp(6.127) * gh) * kSqrt2;
    sh = sh0 * kSqrt2;
    sq = sm / schk;
    sk = sm / schpsi;
  } else {
    // The option is a two-character field: the message shows exactly those two characters.
    errmsg = free_format("Unknown ASM:", pad_to(stab, 2));
    parallel_abort(errmsg);
  }

  const double s = std::sqrt(q2(k, j)) * xl(k, j);
  visc_out = s * sm;
  diff_out = s * sh;
  diffq_out = s * sq;
  diffpsi_out = s * sk;
}

// Gets the gradient at a wet side from two directional differences: along the side from a to b,
// and across it between the opposite nodes. Sides beyond ns, dry sides and levels below a side's
// bottom stay zero. nv_ld and np_ld must cover nvrt and npa.
void hgrad_nodes(int dry_mode, int bnd_mode, int nv_ld, int np_ld, int ns_ld,
                 const Array2<double>& var_nd, Array3<double>& grad_sd) {
  // Second derivatives of each wet node's profile spline, zero end slopes.
  Array2<double> ydd;
  alloc_or_stop("hgrad_nodes: allocation failure", ydd, nv_ld, np_ld);
  std::vector<double> d1(std::size_t(nv_ld) + 1);
  for (int i = 1; i <= npa; ++i) {
    if (idry(i) == 1) continue;
    const int kb = kbp(i), npt = nvrt - kb + 1;
    cubic_spline(npt, znl.ptr(kb, i), var_nd.ptr(kb, i), 0, 0, ydd.ptr(kb, i), d1.data());
  }

  for (int j = 1; j <= ns_ld; ++j)
    for (int k = 1; k <= nv_ld; ++k) grad_sd(1, k, j) = grad_sd(2, k, j) = 0;

  // Value columns at the side levels: a, b, then the opposite nodes c and d.
  Array2<double> col;
  alloc_or_stop("hgrad_nodes: allocation failure", col, nv_ld, 4);

  for (int j = 1; j <= ns; ++j) {
    if (idry_s(j) == 1) continue;
    const int a = isidenode(1, j), b = isidenode(2, j);
    const int e1 = isdel(1, j), e2 = isdel(2, j);
    // The opposite node is found as in a triangle; on a quadrilateral that is no node.
    for (int e : {e1, e2})
      if (e > 0 && i34(e) != 3) {
        errmsg = free_format("hgrad_nodes: quadrilateral element not supported:", ielg(e));
        parallel_abort(errmsg);
      }
    const int kb = kbs(j), nq = nvrt - kb + 1;
    const double* zq = zs.ptr(kb, j);

    auto xy = [&](int node, double& x, double& y) {
      if (ics == 1) {
        x = xnd(node), y = ynd(node);
        return;
      }
      // Off the plane grid, all points are projected into the frame of the first element, so
      // differences across both elements share one set of axes.
      const double origin[3] = {xctr(e1), yctr(e1), zctr(e1)};
      double z;
      project_pt("g2l", xnd(node), ynd(node), znd(node), origin, eframe.ptr(1, 1, e1), x, y, z);
    };
    auto bottom = [&](int p) { return znl(kbp(p), p); };
    auto top = [&](int p) { return znl(nvrt, p); };
    // Shallow water: no lower clamp, a node's own bottom value below its bottom.
    auto mode_of = [&](double z_lo) { return -z_lo <= h_bcc1 ? 1 : 0; };
    auto eval = [&](int p, double z_lo, double z_hi, int c) {
      const int kp = kbp(p);
      eval_cubic_spline(nvrt - kp + 1, znl.ptr(kp, p), var_nd.ptr(kp, p), ydd.ptr(kp, p), nq, zq,
                        mode_of(z_lo), z_lo, z_hi, col.ptr(kb, c));
    };
    // Limits both columns to their common heights so that a difference compares like with like.
    // Bottoms at -10 and -6 with tops at 0.2 and 0.1 give the range -6 to 0.1.
    auto eval_pair = [&](int p, int q, int cp, int cq) {
      const double z_hi = std::min(top(p), top(q)), z_lo = std::max(bottom(p), bottom(q));
      eval(p, z_lo, z_hi, cp);
      eval(q, z_lo, z_hi, cq);
    };
    auto eval_single = [&](int p, int c) { eval(p, bottom(p), top(p), c); };
    auto zero_column = [&](int c) {
      for (int k = kb; k <= nvrt; ++k) col(k, c) = 0;
    };
    // The sum of the three node numbers less the two on the side leaves the third: 4 + 7 + 9 - 4 -
    // 9 = 7.
    auto opposite = [&](int e) { return elnode(1, e) + elnode(2, e) + elnode(3, e) - a - b; };

    double xa, ya, xb, yb;
    xy(a, xa, ya);
    xy(b, xb, yb);
    eval_pair(a, b, 1, 2);

    double dx2 = 0, dy2 = 0;
    if (e2 != 0) {
      const int c = opposite(e1), d = opposite(e2);
      double xc, yc, xd, yd;
      xy(c, xc, yc);
      xy(d, xd, yd);
      dx2 = xd - xc, dy2 = yd - yc;
      const bool c_wet = idry(c) != 1, d_wet = idry(d) != 1;
      if (c_wet && d_wet) {
        eval_pair(c, d, 3, 4);
      } else if (!c_wet && d_wet) {
        // Equal columns make the change from c to d zero, leaving the difference along the side as
        // the sole contribution.
        if (dry_mode == 1) {
          zero_column(3), zero_column(4);
        } else {
          // The middle of the side stands in for the dry node c, both in value and in position, so
          // the second direction runs from there to d.
          for (int k = kb; k <= nvrt; ++k) col(k, 3) = (col(k, 1) + col(k, 2)) / 2;
          dx2 = xd - (xa + xb) / 2, dy2 = yd - (ya + yb) / 2;
          eval_single(d, 4);
        }
      } else if (c_wet && !d_wet) {
        if (dry_mode == 1) {
          zero_column(3), zero_column(4);
        } else {
          for (int k = kb; k <= nvrt; ++k) col(k, 4) = (col(k, 1) + col(k, 2)) / 2;
          dx2 = (xa + xb) / 2 - xc, dy2 = (ya + yb) / 2 - yc;
          eval_single(c, 3);
        }
      } else {
        parallel_abort("HGRAD_NODES: impossible (9)");
      }
    } else if (bnd_mode == 0) {
      // Along the boundary only: the second direction is the side normal, with no change.
      zero_column(3), zero_column(4);
      // This vector is perpendicular to a-b, so det becomes minus the squared side length and is
      // nonzero for distinct nodes.
      dx2 = yb - ya, dy2 = xa - xb;
    } else {
      const int c = opposite(e1);
      if (idry(c) == 1) {
        errmsg = free_format("hgrad_nodes: node3 dry", iplg(c), ielg(e1));
        parallel_abort(errmsg);
      }
      int pos[3] = {0, 0, 0};
      const int nodes[3] = {a, b, c};
      // dldxy is indexed by a node's position within the element, so the positions of a, b and c
      // are looked up first.
      for (int m = 0; m < 3; ++m) {
        for (int l = 1; l <= 3; ++l)
          if (elnode(l, e1) == nodes[m]) pos[m] = l;
        if (pos[m] == 0) {
          errmsg = free_format("hgrad_nodes: no index found:", iplg(nodes[m]), ielg(e1));
          parallel_abort(errmsg);
        }
      }
      eval_single(c, 3);
      // Sums nodal values times the derivatives of their linear shape functions; the continue then
      // skips the two-direction solve.
      for (int k = kb; k <= nvrt; ++k)
        for (int m = 1; m <= 2; ++m)
          grad_sd(m, k, j) = col(k, 1) * dldxy(pos[0], m, e1) + col(k, 2) * dldxy(pos[1], m, e1) +
                             col(k, 3) * dldxy(pos[2], m, e1);
      continue;
    }

    const double dx1 = xb - xa, dy1 = yb - ya;
    const double det = dx1 * dy2 - dy1 * dx2;
    if (det == 0) {
      errmsg = free_format("hgrad_nodes failure:", iplg(a), iplg(b));
      parallel_abort(errmsg);
    }
    // Solves the two directional equations by Cramer's rule. With a-b = (2, 0), c-d = (0, 4) and
    // differences 6 and 8, det is 8 and the gradient is (3, 2).
    for (int k = kb; k <= nvrt; ++k) {
      const double d_1 = col(k, 2) - col(k, 1), d_2 = col(k, 4) - col(k, 3);
      grad_sd(1, k, j) = (dy2 * d_1 - dy1 * d_2) / det;
      grad_sd(2, k, j) = (dx1 * d_2 - dx2 * d_1) / det;
    }
  }
}

}  // namespace orvane
