// Stage 15 (nonhydro = 1): non-hydrostatic pressure correction. Reads su2, sv2, we (the previous
// step's), eta1, eta2, qnon, dfv, the level heights ze, zs, znl, the S levels (kz, h_c, sigma,
// cs, dcs, hmod) and the element geometry; leaves qnon increased by the solved increment qhat,
// su2 and sv2 corrected by its gradient (exchanged), we corrected at the levels of every wet
// element, kbp_e for the solver, webt and sdbt(1:2) as scratch. Work arrays: qmatr, qrhs, qhat
// and dqnon_dxy of the step, nh_div_wold of the stage.
#include "Hydro/step_nonhydro.h"

#include <algorithm>
#include <cmath>

#include "Core/orvane_alloc.h"
#include "Core/orvane_format.h"
#include "Core/orvane_glbl.h"
#include "Core/orvane_log.h"
#include "Core/orvane_msgp.h"
#include "Hydro/misc_subs.h"
#include "Hydro/orvane_step.h"
#include "Hydro/solver_subs.h"
#include "Hydro/stop_run.h"

namespace orvane {

namespace {

using namespace orvane_glbl;

constexpr double kUnset = sp(-1.0e25);   // webt and sdbt(1:2) before they are filled
constexpr double kUnsetBelow = -1.0e24;  // a value below this was never filled
constexpr double kRowSumTol = sp(1.0e-5);
constexpr double kSymmetryTol = sp(1.0e-4);

// The element's wet-column values shared by the interim and the final vertical velocity.
struct Column {
  double ub = 0, vb = 0, us = 0, vs = 0;  // side means at the bottom and at the surface
};

Column side_means(int ie) {
  Column c;
  for (int s = 1; s <= 3; ++s) {
    const int js = elside(s, ie);
    c.ub += su2(kbs(js), js), c.vb += sv2(kbs(js), js);
    c.us += su2(nvrt, js), c.vs += sv2(nvrt, js);
  }
  c.ub /= 3, c.vb /= 3, c.us /= 3, c.vs /= 3;
  return c;
}

// Kinematic bottom value of w: the moving bed's, or the flow along the bed slope.
double bottom_w(int ie, const Column& c, double time) {
  if (imm == 2) {
    double depth = 0, bv[3] = {};
    update_bdef(time, xctr(ie), yctr(ie), depth, bv);
    return bv[2];
  }
  double hx = 0, hy = 0;
  for (int p = 1; p <= 3; ++p) {
    const int n = elnode(p, ie);
    hx += dp(n) * dldxy(p, 1, ie), hy += dp(n) * dldxy(p, 2, ie);
  }
  return -(c.ub * hx + c.vb * hy);
}

// Kinematic surface value of w at theta weighting against the saved w_old; 0 where a node
// of the element is (nearly) dry.
double surface_w(int ie, const Column& c, double w_old) {
  double e1x = 0, e1y = 0, e2x = 0, e2y = 0, e1 = 0, e2 = 0;
  for (int p = 1; p <= 3; ++p) {
    const int n = elnode(p, ie);
    if (eta2(n) + dp(n) <= h0) return 0;
    e1x += eta1(n) * dldxy(p, 1, ie), e1y += eta1(n) * dldxy(p, 2, ie);
    e2x += eta2(n) * dldxy(p, 1, ie), e2y += eta2(n) * dldxy(p, 2, ie);
    e1 += eta1(n), e2 += eta2(n);
  }
  const double th = thetai;
  const double dedt = (e2 - e1) / 3 / dt;
  return ((th * e2x + (1 - th) * e1x) * c.us + (th * e2y + (1 - th) * e1y) * c.vs + dedt -
          (1 - th) * w_old) /
         th;
}

double node_mean(const Array2<double>& f, int k, int ie) {
  return (f(k, elnode(1, ie)) + f(k, elnode(2, ie)) + f(k, elnode(3, ie))) / 3;
}

// Per-element scratch of the interim system and of the level surfaces: one column each.
struct ElementWork {
  Array1<double> dz, nu, lo, di, up, rhs, sol, fac;
  Array2<double> surf;  // unit normal (1..3) and area (4) of each level surface
};
ElementWork ew;

void interim_element(int ie, double time) {
  const int kb = kbe(ie), N = nvrt;
  if (kb == 0) stop_run("Impossible 95 (2)");
  for (int k = kb + 1; k <= N; ++k) {
    ew.dz(k) = ze(k, ie) - ze(k - 1, ie);
    if (ew.dz(k) <= 0) stop_run("MAIN: dzz=0 in wvel");
    double s = 0;
    for (int p = 1; p <= 3; ++p) s += dfv(k, elnode(p, ie)) + dfv(k - 1, elnode(p, ie));
    ew.nu(k) = s / 6;
  }
  // Rows 1..n are the levels kb..nvrt; row r is level kb + r - 1.
  const int n = N - kb + 1;
  const auto W = [&](int k) { return nh_div_wold(k, ie, 2); };
  for (int k = kb + 1; k < N; ++k) {
    const int r = k - kb;  // 0-based row
    const double a = ew.dz(k), b = ew.dz(k + 1);
    const double fa = dt * ew.nu(k) / a, fb = dt * ew.nu(k + 1) / b;
    ew.lo(r + 1) = a / 6 - fa;
    ew.di(r + 1) = (a + b) / 3 + fa + fb;
    ew.up(r + 1) = b / 6 - fb;
    ew.rhs(r + 1) = b / 6 * (2 * W(k) + W(k + 1)) + a / 6 * (2 * W(k) + W(k - 1)) -
                    0.5 * dt * (node_mean(qnon, k + 1, ie) - node_mean(qnon, k - 1, ie));
  }
  const Column c = side_means(ie);
  ew.lo(1) = ew.up(1) = 0, ew.di(1) = 1;
  ew.rhs(1) = bottom_w(ie, c, time);
  ew.lo(n) = ew.up(n) = 0, ew.di(n) = 1;
  ew.rhs(n) = surface_w(ie, c, W(N));
  tridag(nvrt, 1, n, 1, ew.lo.ptr(1), ew.di.ptr(1), ew.up.ptr(1), ew.rhs.ptr(1), ew.sol.ptr(1),
         ew.fac.ptr(1));
  for (int r = 1; r <= n; ++r) we(kb + r - 1, ie) = ew.sol(r);
}

// Unit normal and area of the level surface k over element ie into ew.surf(:, k).
void level_normal(int ie, int k) {
  const int p1 = elnode(1, ie), p2 = elnode(2, ie), p3 = elnode(3, ie);
  const double x21 = xnd(p2) - xnd(p1), x31 = xnd(p3) - xnd(p1);
  const double y21 = ynd(p2) - ynd(p1), y31 = ynd(p3) - ynd(p1);
  // A node whose bed lies above level k lends its bottom height, as the levels do.
  const auto z = [k](int p) { return znl(std::max(k, kbp(p)), p); };
  const double z21 = z(p2) - z(p1), z31 = z(p3) - z(p1);
  const double v[3] = {z31 * y21 - z21 * y31, z21 * x31 - z31 * x21, 2 * area(ie)};
  const double A = 0.5 * std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
  if (A == 0) stop_with("Zero area (3):", ie, k);
  for (int d = 0; d < 3; ++d) ew.surf(d + 1, k) = v[d] / (2 * A);
  ew.surf(4, k) = A;
}

void divergence_element(int ie, double time) {
  const int kb = kbe(ie), N = nvrt;
  if (kb == 0) stop_run("Impossible 95 (2)");
  for (int k = kb; k <= N; ++k) level_normal(ie, k);
  const auto mean_uv = [&](int l, double& u, double& v) {
    u = v = 0;
    for (int s = 1; s <= 3; ++s) {
      const int js = elside(s, ie);
      u += su2(l, js), v += sv2(l, js);
    }
    u /= 3, v /= 3;
  };
  double ulo = 0, vlo = 0;
  mean_uv(kb, ulo, vlo);
  double vl = 0;  // normal velocity through the bottom surface
  if (imm == 2) {
    double depth = 0, bv[3] = {};
    update_bdef(time, xctr(ie), yctr(ie), depth, bv);
    vl = bv[0] * ew.surf(1, kb) + bv[1] * ew.surf(2, kb) + bv[2] * ew.surf(3, kb);
  }
  for (int k = kb + 1; k <= N; ++k) {
    double F = 0;
    for (int s = 1; s <= 3; ++s) {
      const int js = elside(s, ie);
      if (kbs(js) <= 0) stop_with("Impossible 94 (2):", k, kbs(js), ielg(ie));
      // A side whose bed lies above level k has no face in this layer (the Z steps).
      if (kbs(js) >= k) continue;
      const auto un = [&](int l) {
        return sframe(1, 1, js) * su2(l, js) + sframe(2, 1, js) * sv2(l, js);
      };
      F += (zs(k, js) - zs(k - 1, js)) * ssign(s, ie) * distj(js) * 0.5 * (un(k) + un(k - 1));
    }
    double uhi = 0, vhi = 0;
    mean_uv(k, uhi, vhi);
    if (k - 1 > kb)
      vl = ulo * ew.surf(1, k - 1) + vlo * ew.surf(2, k - 1) + we(k - 1, ie) * ew.surf(3, k - 1);
    const double vu = uhi * ew.surf(1, k) + vhi * ew.surf(2, k) + we(k, ie) * ew.surf(3, k);
    nh_div_wold(k, ie, 1) = (ew.surf(4, k) * vu + F - ew.surf(4, k - 1) * vl) /
                            (area(ie) * (ze(k, ie) - ze(k - 1, ie)));
    ulo = uhi, vlo = vhi;
  }
}

// Entries of one element's prism layer for the row of node i.
struct Layer {
  int ie, li, t, k;     // element, position of i in it, top level of the layer, row level
  int node[3], col[3];  // the element's nodes from i on and their columns in i's row
  int lnode[3];         // their positions in the element
  bool z_layer;
  double delta;  // dz or dsigma of the layer
};

void add_layer(const Layer& L, int i) {
  const int ie = L.ie, k = L.k, t = L.t;
  const double sa = (t == k ? 1 : -1) / L.delta;
  const double ar = area(ie);
  const double div = nh_div_wold(t, ie, 1) / (dt * thetai);
  const auto dN = [&](int l, int d) { return dldxy(l, d, ie); };
  const int li = L.lnode[0];
  // Stretching and slopes at the element's nodes and the layer's two levels (S layers).
  double zeta[2][3] = {}, sx[2][3] = {}, sy[2][3] = {};
  if (!L.z_layer)
    for (int q = 0; q < 2; ++q)
      for (int n = 0; n < 3; ++n) {
        const int p = t - 1 + q, nd = elnode(n + 1, ie);
        zeta[q][n] = webt(p, nd), sx[q][n] = sdbt(1, p, ie), sy[q][n] = sdbt(2, p, ie);
        if (zeta[q][n] < kUnsetBelow || sx[q][n] < kUnsetBelow || sy[q][n] < kUnsetBelow ||
            zeta[q][n] <= 0)
          stop_with("MAIN: wrong derivatives:", iplg(i), ielg(ie), zeta[q][n], sx[q][n], sy[q][n]);
      }
  for (int jj = 0; jj < 3; ++jj) {
    const int lj = L.lnode[jj], j = L.node[jj];
    const double G = dN(li, 1) * dN(lj, 1) + dN(li, 2) * dN(lj, 2);
    const int dij = jj == 0 ? 1 : 0;
    for (int m = t - 1; m <= t; ++m) {
      const double sb = (m == t ? 1 : -1) / L.delta;
      const int dkm = kronecker(k, m);
      double E = 0, w = 0;
      if (L.z_layer) {
        E = ar * L.delta * ((1 + dkm) / 6.0 * G + (1 + dij) / 12.0 * sa * sb);
        w = ar * L.delta / 36;
      } else {
        double s = 0;
        for (int q = 0; q < 2; ++q) {
          const int p = t - 1 + q;
          const int dmp = kronecker(m, p), dkp = kronecker(k, p);
          for (int n = 0; n < 3; ++n) {
            const int ln = n + 1;
            const double z = zeta[q][n], ax = sx[q][n], ay = sy[q][n];
            const int same = (li == lj) + (li == ln) + (lj == ln);
            const double cn = same == 3 ? 6 : same == 1 ? 2 : 1;
            const int din = li == ln ? 1 : 0, djn = lj == ln ? 1 : 0;
            s += (1 + 2 * dkm * dmp) * z * G / 36 +
                 sa * sb * cn * (z * (ax * ax + ay * ay) + 1 / z) / 120 +
                 (1 + dmp) * (1 + din) * z * sa * (ax * dN(lj, 1) + ay * dN(lj, 2)) / 72 +
                 (1 + dkp) * (1 + djn) * z * sb * (ax * dN(li, 1) + ay * dN(li, 2)) / 72;
          }
        }
        E = ar * L.delta * s;
        w = (1 + dij) * (1 + dkm) * ar * L.delta * webt(m, j) / 72;
      }
      if (jj == 0 && m == k && E <= 0)
        stop_with("MAIN: diagonal problem ", iplg(i), L.col[1], k, t - k, m - k, jj + 1, t, kz + 1,
                  E);
      qmatr(k, m - k, L.col[jj], i) += E;
      qrhs(k, i) -= w * div;
    }
  }
}

void assemble_row(int i) {
  int kmin = nvrt + 1;
  for (int e = 1; e <= nne(i); ++e) {
    const int ie = indel(e, i);
    if (idry_e(ie) == 0) kmin = std::min(kmin, kbe(ie));
  }
  kbp_e(i) = kmin;
  if (kmin == nvrt + 1) stop_run("MAIN: impossible 04");
  const bool interior = isbnd(1, i) == 0;
  for (int k = kmin; k <= nvrt; ++k) {
    int used = 0;
    for (int e = 1; e <= nne(i); ++e) {
      const int ie = indel(e, i);
      if (idry_e(ie) != 0 || kbe(ie) > k) continue;
      ++used;
      Layer L{};
      L.ie = ie, L.k = k, L.li = iself(e, i);
      for (int jj = 0; jj < 3; ++jj) {
        L.lnode[jj] = jj == 0 ? L.li : nxq(jj, L.li, 3);
        L.node[jj] = elnode(L.lnode[jj], ie);
      }
      L.col[0] = 0, L.col[1] = e;
      L.col[2] = interior && e == nne(i) ? 1 : e + 1;
      for (int t = k; t <= k + 1; ++t) {
        if (!(kbe(ie) < t && t <= nvrt)) continue;
        L.t = t;
        L.z_layer = t <= kz;
        if (L.z_layer) {
          L.delta = ze(t, ie) - ze(t - 1, ie);
          if (L.delta <= 0) stop_run("MAIN: dz<=0");
        } else {
          L.delta = sigma(t - kz + 1) - sigma(t - kz);
          if (L.delta <= 0) stop_run("MAIN:dsig<=0");
        }
        add_layer(L, i);
      }
    }
    if (used == 0) stop_run("MAIN: no wet element(5)");
  }
}

}  // namespace

void nonhydro_refuse_setup() {
  if (ivcor != 2 || lhas_quad || !(thetai > 0))
    stop_with("STEP: nonhydro needs ivcor=2, triangles and thetai>0:", ivcor, lhas_quad, thetai);
}

void nonhydro_alloc_work() {
  nonhydro_release_work();
  AllocGroup g("STEP: Nonhydro allocation failure");
  g(nh_div_wold, nvrt, nea, 2);
  g(ew.dz, nvrt)(ew.nu, nvrt)(ew.lo, nvrt)(ew.di, nvrt)(ew.up, nvrt)(ew.rhs, nvrt);
  g(ew.sol, nvrt)(ew.fac, nvrt)(ew.surf, 4, nvrt);
}

void nonhydro_release_work() {
  release(nh_div_wold, ew.dz, ew.nu, ew.lo, ew.di, ew.up, ew.rhs, ew.sol, ew.fac, ew.surf);
}

void nonhydro_interim(double time) {
  // W, the vertical velocity at the foot of each level, is taken as the element's own we of
  // the previous step (vertical advection of w left out: the option serves weakly
  // non-hydrostatic waves); the layer viscosity is the step's dfv, the one momentum uses.
  for (int ie = 1; ie <= nea; ++ie)
    for (int k = 1; k <= nvrt; ++k) nh_div_wold(k, ie, 2) = we(k, ie);
  we.fill(0);
  for (int ie = 1; ie <= nea; ++ie)
    if (idry_e(ie) != 1) interim_element(ie, time);
}

void nonhydro_divergence(double time) {
  for (int ie = 1; ie <= nea; ++ie)
    for (int k = 1; k <= nvrt; ++k) nh_div_wold(k, ie, 1) = 0;
  for (int ie = 1; ie <= nea; ++ie)
    if (idry_e(ie) != 1) divergence_element(ie, time);
}

void nonhydro_derivatives() {
  for (int j = 1; j <= sdbt.extent(3); ++j)
    for (int k = 1; k <= nvrt; ++k) sdbt(1, k, j) = sdbt(2, k, j) = kUnset;
  webt.fill(kUnset);
  for (int i = 1; i <= npa; ++i) {
    if (idry(i) == 1) continue;
    if (kbp(i) > kz) stop_run("MAIN: node level wrong");
    for (int k = kz; k <= nvrt; ++k) {
      const double v =
          hmod(i) <= h_c ? dp(i) + eta1(i) : (hmod(i) - h_c) * dcs(k - kz + 1) + h_c + eta1(i);
      if (v <= 0) stop_with("MAIN: dzds<=0: ", iplg(i), v);
      webt(k, i) = v;
    }
  }
  for (int ie = 1; ie <= nea; ++ie) {
    if (idry_e(ie) == 1) continue;
    if (kbe(ie) > kz) stop_run("MAIN: elem. level wrong");
    double hmin = 1.0e25, hx = 0, hy = 0, ex = 0, ey = 0;
    for (int p = 1; p <= 3; ++p) {
      const int n = elnode(p, ie);
      hmin = std::min(hmin, hmod(n));
      hx += hmod(n) * dldxy(p, 1, ie), hy += hmod(n) * dldxy(p, 2, ie);
      ex += eta1(n) * dldxy(p, 1, ie), ey += eta1(n) * dldxy(p, 2, ie);
    }
    for (int k = kz; k <= nvrt; ++k) {
      double zeta = 0;
      for (int p = 1; p <= 3; ++p) {
        const double v = webt(k, elnode(p, ie));
        if (v < kUnsetBelow) stop_run("MAIN: impossible 102");
        zeta += v;
      }
      zeta /= 3;
      if (zeta <= 0) stop_run("MAIN: impossible 103");
      const double s = sigma(k - kz + 1);
      const double C = h_c >= hmin ? s : cs(k - kz + 1);
      sdbt(1, k, ie) = -((s + 1) * ex + C * hx) / zeta;
      sdbt(2, k, ie) = -((s + 1) * ey + C * hy) / zeta;
    }
  }
}

void nonhydro_assemble() {
  for (int i = 1; i <= np; ++i) kbp_e(i) = nvrt + 1;
  qmatr.fill(0);
  qrhs.fill(0);
  for (int i = 1; i <= np; ++i)
    if (idry(i) == 0) assemble_row(i);
}

void nonhydro_check_rows() {
  double sum_max = 0, diag_min = 1.0e25;
  for (int i = 1; i <= np; ++i) {
    if (idry(i) == 1) continue;
    const int k0 = kbp_e(i);
    for (int k = k0; k <= nvrt; ++k) {
      const double d = qmatr(k, 0, 0, i);
      if (d <= 0) stop_with("MAIN: qmatr diagonal<=0", iplg(i), k, d, i, k0);
      double s = 0;
      for (int l = std::max(k - 1, k0); l <= std::min(k + 1, nvrt); ++l)
        for (int c = 0; c <= nnp(i); ++c) s += qmatr(k, l - k, c, i);
      sum_max = std::max(sum_max, std::fabs(s / d));
      if (sum_max > kRowSumTol) stop_with("MAIN: sum/=0", iplg(i), k, d, i, k0, sum_max);
      diag_min = std::min(diag_min, d);
    }
  }
  sum_max = orvane_msgp::reduce_max(sum_max, "MPI_Reduce (nonhydro sum)");
  diag_min = orvane_msgp::reduce_min(diag_min, "MPI_Reduce (nonhydro diagonal)");
  mirror_line(free_format("Max. sum/diagonal in qmatr= ", sum_max));
  mirror_line(free_format("Min. diagonal in qmatr= ", diag_min));
}

double nonhydro_check_symmetry() {
  double worst = 0;
  for (int i = 1; i <= np; ++i)
    for (int c = 0; c <= nnp(i); ++c) {
      const int n = c == 0 ? i : indnd(c, i);
      if (n <= 0 || n > np) continue;
      // Position of i in n's row: 0 for itself, -1 where n's row holds no entry for i.
      int back = c == 0 ? 0 : -1;
      for (int b = 1; back < 0 && b <= nnp(n); ++b)
        if (indnd(b, n) == i) back = b;
      for (int k = 1; k <= nvrt; ++k)
        for (int d = -1; d <= 1; ++d) {
          const int l = k + d;
          if (l < 1 || l > nvrt) continue;
          const double v = qmatr(k, d, c, i), vt = back < 0 ? 0 : qmatr(l, -d, back, n);
          const double diff = std::fabs(v - vt);
          worst = std::max(worst, diff);
          if (diff > kSymmetryTol) stop_with("MAIN: qmatr not symmetric:", i, k, n, l, v, vt);
        }
    }
  mirror_line(free_format("Max. asymmetry=", worst));
  return worst;
}

void nonhydro_correct(int it, double time) {
  solve_jcg_qnon(it, moitn0, mxitn0, rtol0, nvrt, mnei, np, npa, ihydro, qmatr, qhat, qrhs);
  mirror_line(free_format("done JCG solver for non-hydrostatics..."));
  for (int i = 1; i <= npa; ++i)
    for (int k = 1; k <= nvrt; ++k) qnon(k, i) += qhat(k, i);

  hgrad_nodes(1, 0, nvrt, npa, nsa, qhat, dqnon_dxy);
  const double f = dt * thetai;
  for (int j = 1; j <= ns; ++j) {
    for (int k = 1; k <= nvrt; ++k) {
      su2(k, j) -= f * dqnon_dxy(1, k, j);
      sv2(k, j) -= f * dqnon_dxy(2, k, j);
    }
    if (idry_s(j) == 0)
      for (int k = 1; k < kbs(j); ++k) su2(k, j) = sv2(k, j) = 0;
  }
  Array3<double> swild98;
  alloc_or_stop("MAIN: fail to allocate swild98", swild98, 2, nvrt, nsa);
  for (int j = 1; j <= nsa; ++j)
    for (int k = 1; k <= nvrt; ++k) swild98(1, k, j) = su2(k, j), swild98(2, k, j) = sv2(k, j);
  orvane_msgp::exchange_s3d_2(swild98);
  for (int j = 1; j <= nsa; ++j)
    for (int k = 1; k <= nvrt; ++k) su2(k, j) = swild98(1, k, j), sv2(k, j) = swild98(2, k, j);
  release(swild98);

  for (int ie = 1; ie <= nea; ++ie) {
    if (idry_e(ie) == 1) continue;
    const int kb = kbe(ie), N = nvrt;
    for (int k = 1; k < kb; ++k) we(k, ie) = 0;
    const Column c = side_means(ie);
    for (int k = kb + 1; k < N; ++k)
      we(k, ie) -= f * (node_mean(qhat, k + 1, ie) - node_mean(qhat, k - 1, ie)) /
                   (ze(k + 1, ie) - ze(k - 1, ie));
    we(kb, ie) = bottom_w(ie, c, time);
    we(N, ie) = surface_w(ie, c, nh_div_wold(N, ie, 2));
  }
}

void step_nonhydro(int it) {
  nonhydro_refuse_setup();
  const double time = it * dt;
  nonhydro_alloc_work();
  mirror_line(free_format("start non-hydrostatic calculation..."));
  nonhydro_interim(time);
  mirror_line(free_format("done solving interim vertical vel..."));
  nonhydro_divergence(time);
  mirror_line(free_format("done computing divergence..."));
  nonhydro_derivatives();
  mirror_line(free_format("done preparing derivatives..."));
  nonhydro_assemble();
  mirror_line(free_format("done preparing q-matrix..."));
  if (nonhydro_assembled_hook) nonhydro_assembled_hook();
  nonhydro_check_rows();
  if (orvane_msgp::nproc == 1) nonhydro_check_symmetry();
  mirror_line(free_format("done checking q-matrix..."));
  nonhydro_correct(it, time);
  nonhydro_release_work();
  mirror_line(free_format("finished non-hydrostatic calculation"));
}

}  // namespace orvane
