// Part of stage 13: the baroclinic force. Reads erho, rho_mean, ze, kbe, zs, kbs, the element
// and side tables, the wet/dry flags, the element frames, ibc, hw_depth, hw_ratio, rampbc,
// nonhydro and qnon. Leaves dr_dxy at the prisms kbe+1..nvrt of the wet elements (resident and
// ghost; untouched with ibc not 0), bcc at the sides (zero with ibc not 0), and with
// nonhydro = 1 the side gradient of qnon in dqnon_dxy; drho_spline on the way.
#include <algorithm>
#include <cmath>
#include <vector>

#include "Core/orvane_format.h"
#include "Core/orvane_glbl.h"
#include "Core/orvane_msgp.h"
#include "Hydro/misc_subs.h"
#include "Hydro/orvane_step.h"
#include "Hydro/step_elevation.h"
#include "Hydro/stop_run.h"

namespace orvane {

namespace {

using namespace orvane_glbl;

// Two side vectors closer to parallel than 1 degree give no gradient estimate.
constexpr double kSinOneDegree = 0.01745240643728351;

// Mid-heights zm(k) and density anomalies an(k) of the prisms kbe+1..nvrt of element e, at
// index k - 1.
void prism_profile(int e, std::vector<double>& zm, std::vector<double>& an) {
  for (int k = kbe(e) + 1; k <= nvrt; ++k) {
    zm[std::size_t(k - 1)] = (ze(k - 1, e) + ze(k, e)) / 2;
    an[std::size_t(k - 1)] = erho(k, e) - rho_mean(k, e);
  }
}

// Position of point (x, y, z) as seen from the centre of element e (plain coordinates when
// ics = 1).
void in_frame(int e, double x, double y, double z, double& xo, double& yo) {
  if (ics == 1) {
    xo = x, yo = y;
    return;
  }
  const double origin[3] = {xctr(e), yctr(e), zctr(e)};
  double zo;
  project_pt("g2l", x, y, z, origin, eframe.ptr(1, 1, e), xo, yo, zo);
}

// Second derivatives of every wet multi-layer element's anomaly spline, and the one anomaly
// of every wet single-layer element.
void density_splines(std::vector<double>& zm, std::vector<double>& an, std::vector<double>& d1) {
  drho_spline.fill(0.0);
  for (int e = 1; e <= nea; ++e) {
    if (idry_e(e) == 1) continue;
    const int kb = kbe(e);
    prism_profile(e, zm, an);
    if (nvrt - kb == 1) {
      drho_spline(nvrt, e, 2) = an[std::size_t(nvrt - 1)];
    } else {
      cubic_spline(nvrt - kb, &zm[std::size_t(kb)], &an[std::size_t(kb)], 0.0, 0.0,
                   drho_spline.ptr(kb + 1, e, 1), d1.data());
    }
  }
}

// The work of the element gradients: per side of one element its vector and its neighbour
// values per level (index k - 1).
struct SideWork {
  double dx[4], dy[4];
  bool has_nb[4];
  std::vector<double> nb[4];
  std::vector<double> zm_f, an_f;  // the neighbour's own profile
};

// dr_dxy of the wet resident elements, from the differences to their neighbours.
void element_gradients(std::vector<double>& zm, std::vector<double>& an, SideWork& w) {
  dr_dxy.fill(0.0);
  for (int e = 1; e <= ne; ++e) {
    if (idry_e(e) == 1) continue;
    const int kb = kbe(e), n = i34(e);
    prism_profile(e, zm, an);
    const double zb_e = ze(kb, e);

    for (int l = 1; l <= n; ++l) {
      const int f = ic3(l, e);
      if (f < 0) stop_run("MAIN: bcc neighbor outside");
      std::vector<double>& nb = w.nb[l - 1];
      w.has_nb[l - 1] = f != 0 && idry_e(f) == 0;
      if (!w.has_nb[l - 1]) {
        // A wall, or a dry neighbour: the outward normal of the side, no difference.
        const int p = elnode(nxq(1, l, n), e), q = elnode(nxq(2, l, n), e);
        double xp, yp, xq, yq;
        in_frame(e, xnd(p), ynd(p), znd(p), xp, yp);
        in_frame(e, xnd(q), ynd(q), znd(q), xq, yq);
        w.dx[l - 1] = yq - yp, w.dy[l - 1] = xp - xq;
        continue;
      }
      in_frame(e, xctr(f), yctr(f), zctr(f), w.dx[l - 1], w.dy[l - 1]);
      if (ics == 1) w.dx[l - 1] -= xctr(e), w.dy[l - 1] -= yctr(e);

      const int kbf = kbe(f);
      if (nvrt - kbf == 1) {
        for (int k = kb + 1; k <= nvrt; ++k) nb[std::size_t(k - 1)] = drho_spline(nvrt, f, 2);
      } else {
        prism_profile(f, w.zm_f, w.an_f);
        const double lo = std::max(zm[std::size_t(kb)], w.zm_f[std::size_t(kbf)]);
        const double hi = std::min(zm[std::size_t(nvrt - 1)], w.zm_f[std::size_t(nvrt - 1)]);
        eval_cubic_spline(nvrt - kbf, &w.zm_f[std::size_t(kbf)], &w.an_f[std::size_t(kbf)],
                          drho_spline.ptr(kbf + 1, f, 1), nvrt - kb, &zm[std::size_t(kb)], 1, lo,
                          hi, &nb[std::size_t(kb)]);
      }
      // Across a steep step no gradient below the neighbour's bed.
      const double zb_f = ze(kbf, f);
      if (zb_e < zb_f && -zb_e >= hw_depth && std::abs(zb_e - zb_f) >= hw_ratio * -zb_e) {
        for (int k = kb + 1; k <= nvrt; ++k)
          if (zm[std::size_t(k - 1)] < zb_f) nb[std::size_t(k - 1)] = an[std::size_t(k - 1)];
      }
    }

    // The pairs of a side and the next one that are far enough from parallel.
    double cross[4];
    bool pair_ok[4];
    for (int l = 1; l <= n; ++l) {
      const int l2 = nxq(1, l, n);
      const double la = std::hypot(w.dx[l - 1], w.dy[l - 1]);
      const double lb = std::hypot(w.dx[l2 - 1], w.dy[l2 - 1]);
      if (la == 0 || lb == 0) stop_with("MAIN: baroc. failure (2):", ielg(e), l, kb + 1);
      cross[l - 1] = w.dx[l - 1] * w.dy[l2 - 1] - w.dy[l - 1] * w.dx[l2 - 1];
      pair_ok[l - 1] = std::abs(cross[l - 1]) / (la * lb) > kSinOneDegree;
    }
    for (int k = kb + 1; k <= nvrt; ++k) {
      const std::size_t kk = std::size_t(k - 1);
      double gx = 0, gy = 0;
      int count = 0;
      for (int l = 1; l <= n; ++l) {
        if (!pair_ok[l - 1]) continue;
        const int l2 = nxq(1, l, n);
        const double ax = w.dx[l - 1], ay = w.dy[l - 1], bx = w.dx[l2 - 1], by = w.dy[l2 - 1];
        const double da = w.has_nb[l - 1] ? w.nb[l - 1][kk] - an[kk] : 0;
        const double db = w.has_nb[l2 - 1] ? w.nb[l2 - 1][kk] - an[kk] : 0;
        // The gradient that reproduces both differences.
        gx += (by * da - ay * db) / cross[l - 1];
        gy += (ax * db - da * bx) / cross[l - 1];
        ++count;
      }
      if (count == 0) stop_with("MAIN: baroc. failure (3):", ielg(e), k);
      dr_dxy(1, k, e) = gx / count;
      dr_dxy(2, k, e) = gy / count;
    }
  }
}

// bcc of the wet resident sides: the element gradients at the side's prism mid-heights,
// integrated down from the surface.
void side_forces(std::vector<double>& zm, std::vector<double>& zm2, std::vector<double>& gsd) {
  const double fac = rampbc * elev_grav / elev_rho0;
  for (int j = 1; j <= ns; ++j) {
    if (idry_s(j) == 1) continue;
    const int kb = kbs(j);
    int elems[2], ne_wet = 0;
    for (int m = 1; m <= 2; ++m) {
      const int e = isdel(m, j);
      if (e <= 0 || idry_e(e) != 0) continue;
      std::vector<double>& z = ne_wet == 0 ? zm : zm2;
      for (int k = kbe(e) + 1; k <= nvrt; ++k)
        z[std::size_t(k - 1)] = (ze(k - 1, e) + ze(k, e)) / 2;
      elems[ne_wet++] = e;
    }
    if (ne_wet == 0) stop_run("MAIN: impossible 101");
    for (int k = kb + 1; k <= nvrt; ++k) {
      const double zmid = (zs(k - 1, j) + zs(k, j)) / 2;
      double g[2] = {0, 0};
      for (int m = 0; m < ne_wet; ++m) {
        const int e = elems[m], k1 = kbe(e) + 1;
        double v[2];
        int below = 0;
        vinter(2, nvrt, 2, zmid, k1, nvrt, k, m == 0 ? zm.data() : zm2.data(), dr_dxy.ptr(1, 1, e),
               v, below);
        g[0] += v[0], g[1] += v[1];
      }
      gsd[std::size_t(2 * (k - 1))] = g[0] / ne_wet;
      gsd[std::size_t(2 * (k - 1) + 1)] = g[1] / ne_wet;
    }
    bcc(1, nvrt, j) = bcc(2, nvrt, j) = 0;
    for (int k = nvrt - 1; k >= kb; --k) {
      const double dz = zs(k + 1, j) - zs(k, j);
      for (int c = 1; c <= 2; ++c)
        bcc(c, k, j) = bcc(c, k + 1, j) - fac * dz * gsd[std::size_t(2 * k + c - 1)];
    }
  }
}

}  // namespace

void baroclinic_force() {
  bcc.fill(0.0);
  if (ibc == 0) {
    const std::size_t nv = std::size_t(nvrt);
    std::vector<double> zm(nv), an(nv), d1(nv), zm2(nv), gsd(2 * nv);
    SideWork w;
    for (auto& v : w.nb) v.assign(nv, 0.0);
    w.zm_f.assign(nv, 0.0), w.an_f.assign(nv, 0.0);

    density_splines(zm, an, d1);
    element_gradients(zm, an, w);
    orvane_msgp::exchange_e3d_2(dr_dxy);
    side_forces(zm, zm2, gsd);
    orvane_msgp::exchange_s3d_2(bcc);
  }
  if (nonhydro == 1) {
    hgrad_nodes(1, 0, nvrt, npa, nsa, qnon, dqnon_dxy);
    orvane_msgp::exchange_s3d_2(dqnon_dxy);
  }
}

}  // namespace orvane
