// Bed-slope avalanching and the bed-mass filter.
#include "Sediment/sed_filter.h"

#include <cmath>

#include "Core/orvane_alloc.h"
#include "Core/orvane_log.h"
#include "Core/orvane_msgp.h"
#include "Core/orvane_units.h"
#include "Hydro/grid_subs.h"

namespace orvane {

using namespace orvane_glbl;
using namespace sed_mod;
using orvane_msgp::myrank;
using orvane_msgp::parallel_abort;

// Slope excess tolerated before an element is flattened [-].
constexpr double kSlopeTol = 1.0e-4;
// Largest number of avalanching passes [-].
constexpr int kMaxPasses = 10;
// Largest number of filter sweeps [-].
constexpr int kMaxFilterSweeps = 25;

namespace {

// Sets the depths of the three nodes n[0..2] (shape-function derivatives bx, by) so that
// the triangle's gradient has magnitude c in its present direction and the volume
// sum of vc_area * d over the nodes is kept.
void flatten_triangle(Array1<double>& d, const int n[3], const double bx[3], const double by[3],
                      double c) {
  double gx = 0, gy = 0, vol = 0;
  for (int k = 0; k < 3; ++k) {
    gx += d(n[k]) * bx[k];
    gy += d(n[k]) * by[k];
    vol += vc_area(n[k]) * d(n[k]);
  }
  const double gm = std::sqrt(gx * gx + gy * gy);
  if (gm == 0) return;  // a flat part of a steep quad stays as it is
  const double tx = gx * c / gm, ty = gy * c / gm;
  const double a[3][3] = {
      {bx[0], bx[1], bx[2]}, {by[0], by[1], by[2]}, {vc_area(n[0]), vc_area(n[1]), vc_area(n[2])}};
  const double r[3] = {tx, ty, vol};
  const auto det3 = [](const double m[3][3]) {
    return m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
           m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
           m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
  };
  const double det = det3(a);
  if (det == 0.0) parallel_abort("SED_AVALANCHING: det=0.0");
  double sol[3];
  for (int col = 0; col < 3; ++col) {
    double m[3][3];
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) m[i][j] = (j == col) ? r[i] : a[i][j];
    sol[col] = det3(m) / det;
  }
  for (int k = 0; k < 3; ++k) d(n[k]) = sol[k];
}

// Derivatives of the linear shape functions of the sub-triangle (p0, p1, p2) of element ie,
// from its element-frame coordinates.
void subtriangle_derivatives(int ie, const int p[3], double bx[3], double by[3]) {
  const double ar = signa(xel(p[0], ie), xel(p[1], ie), xel(p[2], ie), yel(p[0], ie), yel(p[1], ie),
                          yel(p[2], ie));
  if (ar <= 0) parallel_abort("SED_FILTER: ar2<=0");
  for (int k = 0; k < 3; ++k) {
    const int a = p[(k + 1) % 3], b = p[(k + 2) % 3];
    bx[k] = (yel(a, ie) - yel(b, ie)) / (2 * ar);
    by[k] = (xel(b, ie) - xel(a, ie)) / (2 * ar);
  }
}

}  // namespace

void sed_avalanching(Array1<double>& dhnd) {
  Array1<double> d, d0;
  AllocGroup("SED_AVALANCHING: allocation failure")(d, npa)(d0, npa);
  for (int i = 1; i <= npa; ++i) d(i) = d0(i) = dp(i) + dhnd(i);

  int npass = 0;
  while (true) {
    ++npass;
    int flag = 0;
    for (int ie = 1; ie <= nea; ++ie) {
      double gx = 0, gy = 0;
      bool all_dry = true;
      for (int j = 1; j <= i34(ie); ++j) {
        const int n = elnode(j, ie);
        gx += d(n) * dldxy(j, 1, ie);
        gy += d(n) * dldxy(j, 2, ie);
        if (idry(n) != 1) all_dry = false;
      }
      const double c = all_dry ? dry_slope_cr : wet_slope_cr;
      // Only a slope known to be too steep is flattened: a NaN depth is left to the stop
      // after the passes rather than spread over the grid.
      if (!(std::sqrt(gx * gx + gy * gy) > c + kSlopeTol)) continue;
      flag = 1;
      if (i34(ie) == 3) {
        const int n[3] = {elnode(1, ie), elnode(2, ie), elnode(3, ie)};
        const double bx[3] = {dldxy(1, 1, ie), dldxy(2, 1, ie), dldxy(3, 1, ie)};
        const double by[3] = {dldxy(1, 2, ie), dldxy(2, 2, ie), dldxy(3, 2, ie)};
        flatten_triangle(d, n, bx, by, c);
      } else {
        const int tri[2][3] = {{1, 2, 3}, {1, 3, 4}};
        for (const auto& p : tri) {
          double bx[3], by[3];
          subtriangle_derivatives(ie, p, bx, by);
          const int n[3] = {elnode(p[0], ie), elnode(p[1], ie), elnode(p[2], ie)};
          flatten_triangle(d, n, bx, by, c);
        }
      }
    }
    orvane_msgp::exchange_p2d(d);
    const int gflag = orvane_msgp::allreduce_max(flag, "MPI_Allreduce");
    if (npass >= kMaxPasses) {
      mirror_line(free_format("Warning: max iterations     number reached in sed_avalanching."));
      break;
    }
    if (gflag != 1) break;
  }
  if (npass > 1) mirror_line(free_format("# of iter. in sed_avalanching:", npass));

  for (int i = 1; i <= npa; ++i) {
    dhnd(i) += d(i) - d0(i);
    if (std::isnan(dhnd(i))) {
      errmsg = free_format("Avalanching: dhnd is NaN", myrank, dhnd(i), d(i), d0(i));
      parallel_abort(errmsg);
    }
  }
}

void sed_bedmass_filter(Array1<double>& dh_e) {
  Array1<double> d50, thk0, buf;
  AllocGroup("SED: alloc failed")(d50, nea)(thk0, nea)(buf, nea);

  // Top-layer median grain size of every element from the new-level masses.
  const auto grain_size = [&](int ie) {
    double mtot = 0;
    for (int n = 1; n <= ntr_l; ++n) mtot += bed_mass(1, ie, nnew, n);
    if (mtot <= 0) parallel_abort("ZIV3U; sed_filter: mtot<=0");
    double s = 0, p = 1;
    for (int n = 1; n <= ntr_l; ++n) {
      const double f = bed_mass(1, ie, nnew, n) / mtot;
      s += f;
      p *= std::pow(sd50(n), f);
    }
    if (s <= 0) parallel_abort("ZIV3U; sed_filter: cff1<=0");
    return std::pow(p, 1.0 / s);
  };
  for (int ie = 1; ie <= nea; ++ie) thk0(ie) = bed(1, ie, ithck);

  int sweep = 0;
  bool changed = true;
  while (changed && sweep < kMaxFilterSweeps) {
    ++sweep;
    changed = false;
    for (int ie = 1; ie <= nea; ++ie) d50(ie) = grain_size(ie);
    for (int ie = 1; ie <= nea; ++ie) {
      // Local extremum among the side neighbours held here.
      bool is_max = true, is_min = true;
      int pick = 0;
      double best = 0;
      for (int j = 1; j <= i34(ie); ++j) {
        const int nb = ic3(j, ie);
        if (nb <= 0) continue;
        if (d50(nb) >= d50(ie)) is_max = false;
        if (d50(nb) <= d50(ie)) is_min = false;
      }
      if (!is_max && !is_min) continue;
      for (int j = 1; j <= i34(ie); ++j) {
        const int nb = ic3(j, ie);
        if (nb <= 0) continue;
        const double diff = std::abs(d50(ie) - d50(nb));
        if (diff <= bedmass_threshold) continue;
        // Option 1: the neighbour of largest difference; option 2: that of smallest.
        if (pick == 0 || (bedmass_filter == 1 && diff > best) ||
            (bedmass_filter == 2 && diff < best)) {
          pick = nb;
          best = diff;
        }
      }
      if (pick == 0 || (bedmass_filter != 1 && bedmass_filter != 2)) continue;
      const double a1 = area(ie), a2 = area(pick);
      for (int n = 1; n <= ntr_l; ++n) {
        const double m =
            (a1 * bed_mass(1, ie, nnew, n) + a2 * bed_mass(1, pick, nnew, n)) / (a1 + a2);
        bed_mass(1, ie, nnew, n) = bed_mass(1, pick, nnew, n) = m;
      }
      d50(ie) = d50(pick) = grain_size(ie);
      changed = true;
    }
  }
  write_line(unit::nonfatal, free_format("ZIV3U: Number of iterations in sed_mass_filter=", sweep));

  for (int n = 1; n <= ntr_l; ++n) {
    for (int ie = 1; ie <= nea; ++ie) buf(ie) = bed_mass(1, ie, nnew, n);
    orvane_msgp::exchange_e2d(buf);
    for (int ie = 1; ie <= nea; ++ie) bed_mass(1, ie, nnew, n) = buf(ie);
  }

  // Fractions and thickness of the wet top layers from the smoothed masses.
  for (int ie = 1; ie <= nea; ++ie) {
    if (idry_e(ie) == 1) continue;
    if (bed(1, ie, iporo) == 1.0) parallel_abort("ZIV3U; sed_filter: bed(1,i,iporo)==1");
    double mtot = 0, thk = 0;
    for (int n = 1; n <= ntr_l; ++n) {
      mtot += bed_mass(1, ie, nnew, n);
      thk += bed_mass(1, ie, nnew, n) / (srho(n) * (1.0 - bed(1, ie, iporo)));
    }
    for (int n = 1; n <= ntr_l; ++n)
      bed_frac(1, ie, n) = mtot > 0 ? bed_mass(1, ie, nnew, n) / mtot : 0.0;
    bed(1, ie, ithck) = thk;
    dh_e(ie) += thk0(ie) - thk;
  }
}

}  // namespace orvane
