// Stage 16: sponge relaxation and vertical velocity. Reads eta2, su2, sv2, the sponge rates,
// bdef1, bdef2, the level heights znl and zs, the element and side geometry and wsett; leaves
// eta2, su2, sv2 relaxed (sponge on), we at the levels kbe..nvrt of every wet element (0
// elsewhere) and flux_adv_vface of every wet element (-1e34 elsewhere), balanced prism by
// prism against the lateral fluxes the transport forms from the same velocities and heights.
#include <algorithm>
#include <cmath>

#include "Core/orvane_alloc.h"
#include "Core/orvane_format.h"
#include "Core/orvane_glbl.h"
#include "Core/orvane_log.h"
#include "Hydro/misc_subs.h"
#include "Hydro/orvane_step.h"
#include "Hydro/stop_run.h"

namespace orvane {

namespace {

using namespace orvane_glbl;

constexpr double kUnsetFlux = -1.0e34;  // flux_adv_vface of dry elements and below the bed

void sponge() {
  if (inu_elev == 1)
    for (int i = 1; i <= npa; ++i) eta2(i) = (1 - elev_nudge(i) * dt) * eta2(i);
  if (inu_uv == 1)
    for (int j = 1; j <= nsa; ++j) {
      const double r = 1 - dt * 0.5 * (uv_nudge(isidenode(1, j)) + uv_nudge(isidenode(2, j)));
      for (int k = 1; k <= nvrt; ++k) su2(k, j) *= r, sv2(k, j) *= r;
    }
}

// Height of node p at level k (its bottom level when that lies above k).
double node_z(int k, int p) {
  return znl(std::max(k, kbp(p)), p);
}

// The surface vector of level k over element ie; its normal and area into surf(:, k).
void level_surface(Array2<double>& surf, int ie, int k) {
  const int n = i34(ie);
  double a[3], b[3];
  const auto diff = [&](double* d, int to, int from, const Array2<double>& x,
                        const Array2<double>& y) {
    d[0] = x(to, ie) - x(from, ie);
    d[1] = y(to, ie) - y(from, ie);
    d[2] = node_z(k, elnode(to, ie)) - node_z(k, elnode(from, ie));
  };
  if (n == 4) {
    diff(a, 3, 1, xel, yel);
    diff(b, 4, 2, xel, yel);
  } else if (ics == 1) {
    const int p1 = elnode(1, ie), p2 = elnode(2, ie), p3 = elnode(3, ie);
    a[0] = xnd(p2) - xnd(p1), a[1] = ynd(p2) - ynd(p1), a[2] = node_z(k, p2) - node_z(k, p1);
    b[0] = xnd(p3) - xnd(p1), b[1] = ynd(p3) - ynd(p1), b[2] = node_z(k, p3) - node_z(k, p1);
  } else {
    diff(a, 2, 1, xel, yel);
    diff(b, 3, 1, xel, yel);
  }
  double c[3] = {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
  if (n == 3 && ics == 1) c[2] = 2 * area(ie);
  const double A = 0.5 * std::sqrt(c[0] * c[0] + c[1] * c[1] + c[2] * c[2]);
  if (A == 0 || c[2] <= 0) stop_with("Zero area:", ie, k, A, c[2]);
  for (int d = 0; d < 3; ++d) surf(d + 1, k) = c[d] / (2 * A);
  surf(4, k) = A;
}

void element_wvel(Array2<double>& surf, int ie, double time) {
  const int n = i34(ie), N = nvrt;
  int kb = kbe(ie);
  double b1 = 0, b2 = 0;
  for (int m = 1; m <= n; ++m) b1 += bdef1(elnode(m, ie)), b2 += bdef2(elnode(m, ie));
  b1 /= n, b2 /= n;
  if (kb == 0) stop_run("Impossible 95");
  for (int k = kb; k <= N; ++k) level_surface(surf, ie, k);

  // Bottom velocity and slope.
  double ub = 0, vb = 0, sx = 0, sy = 0;
  for (int m = 1; m <= n; ++m) {
    const int js = elside(m, ie), p = elnode(m, ie);
    ub += su2(kbs(js), js), vb += sv2(kbs(js), js);
    sx += dp(p) * dldxy(m, 1, ie), sy += dp(p) * dldxy(m, 2, ie);
  }
  ub /= n, vb /= n;
  double qn = 0;  // normal flux velocity through the lower surface of the layer
  if (imm == 2) {
    double depth = 0, bv[3] = {};
    update_bdef(time, xctr(ie), yctr(ie), depth, bv);
    we(kb, ie) = bv[2];
    qn = bv[0] * surf(1, kb) + bv[1] * surf(2, kb) + bv[2] * surf(3, kb);
  } else {
    we(kb, ie) = (b2 - b1) / dt - ub * sx - vb * sy;
    qn = (b2 - b1) / dt;
  }

  // The element's sides: their columns and face factors, looked up once.
  struct Face {
    const double *u, *v, *z;
    int kb;
    double sign, len, nx, ny;
  } f[4];
  for (int m = 1; m <= n; ++m) {
    const int js = elside(m, ie);
    f[m - 1] = {su2.ptr(1, js), sv2.ptr(1, js), zs.ptr(1, js), kbs(js),
                ssign(m, ie),   distj(js),      snx(js),       sny(js)};
  }
  const auto side_mean = [&](const double* Face::*col, int k) {
    double t = 0;
    for (int m = 0; m < n; ++m) t += (f[m].*col)[k - 1];
    return t / n;
  };
  const auto settle = [&](int k, double q) {
    for (int m = 1; m <= ntracers; ++m) flux_adv_vface(k, m, ie) = q - area(ie) * wsett(m);
  };
  double ulo = side_mean(&Face::u, kb), vlo = side_mean(&Face::v, kb);
  for (int k = kb + 1; k <= N; ++k) {
    // Lateral outflow of the layer, in the form and with the heights of the transport's faces.
    double F = 0;
    for (int m = 0; m < n; ++m) {
      const Face& s = f[m];
      const int kl = std::max(k - 1, s.kb), ku = std::max(k, s.kb);
      F += s.sign * (0.5 * (s.z[ku - 1] - s.z[kl - 1]) * s.len *
                     (s.nx * (s.u[k - 1] + s.u[k - 2]) + s.ny * (s.v[k - 1] + s.v[k - 2])));
    }
    const double uhi = side_mean(&Face::u, k), vhi = side_mean(&Face::v, k);
    if (k - 1 > kb)
      qn = ulo * surf(1, k - 1) + vlo * surf(2, k - 1) + we(k - 1, ie) * surf(3, k - 1);
    const double Q = surf(4, k - 1) * qn;
    const double A = surf(4, k);
    we(k, ie) = (Q - F - A * (uhi * surf(1, k) + vhi * surf(2, k))) / (surf(3, k) * A);
    settle(k - 1, Q);
    ulo = uhi, vlo = vhi;
  }
  if (kb < N) {
    const double top = ulo * surf(1, N) + vlo * surf(2, N) + we(N, ie) * surf(3, N);
    settle(N, surf(4, N) * top);
  }
}

}  // namespace

void step_wvel(int it) {
  sponge();
  we.fill(0);
  flux_adv_vface.fill(kUnsetFlux);
  // Level surfaces of the current element: unit normal (1..3) and area (4) of level k.
  Array2<double> surf;
  alloc_or_stop("STEP: other allocation failure", surf, 4, nvrt);
  const double time = it * dt;
  for (int ie = 1; ie <= nea; ++ie)
    if (idry_e(ie) != 1) element_wvel(surf, ie, time);
  mirror_line(free_format("done solving w"));
}

}  // namespace orvane
