// Stage 17: solar heating, sediment, tracer transport, point sources and nudging. Reads the
// velocities and levels of stages 14 to 16 (su2, sv2, uu2, vv2, we, flux_adv_vface, ze, zs),
// the surface fluxes sflux, srad, fluxevp, fluxprc, iwater_type, vsource_e, msource, tr_nd0,
// trnd_nu, tr_nudge, and in the backtracking test mode tsd. Leaves bdy_frc, flx_sf, flx_bt,
// dav, dave, tot_bedmass, difnum_max_l2, tr_el (advanced, mixed with sources, nudged, filled
// below the bed) and tr_nd (rebuilt from tr_el, ghosts exchanged); in the test mode eta1,
// eta2, we, su2, sv2, uu2, vv2, ww2 and temperature at the nodes.
#include "Hydro/step_tracers.h"

#include <algorithm>
#include <cmath>

#include "Core/orvane_alloc.h"
#include "Core/orvane_format.h"
#include "Core/orvane_glbl.h"
#include "Core/orvane_log.h"
#include "Core/orvane_msgp.h"
#include "Core/orvane_sp.h"
#include "Core/orvane_units.h"
#include "Hydro/orvane_step.h"
#include "Hydro/step_advection.h"
#include "Hydro/stop_run.h"
#include "Hydro/transport_TVD.h"
#include "Hydro/transport_TVD_imp.h"
#include "Sediment/sediment.h"

namespace orvane {

using namespace orvane_glbl;

namespace {

constexpr double kRhoWater = 1000;      // of the heat and salt fluxes [kg m-3]
constexpr double kHeatCapacity = 4184;  // of sea water [J kg-1 K-1]
constexpr double kSolarDepthMax = 500;  // radiation below this depth is not absorbed [m]
constexpr double kAmbientSource = -99;  // source water at or below this takes the ambient value

// Two-band absorption of solar radiation by water type: the fraction of the first band and
// the two e-folding depths [m], as the single-precision table gives them.
struct WaterType {
  double r, d1, d2;
};
constexpr WaterType kWaterTypes[] = {
    {0, 0, 0},  // not a type
    {sp(0.58), sp(0.35), sp(23)},
    {sp(0.62), sp(0.6), sp(20)},
    {sp(0.67), sp(1.0), sp(17)},
    {sp(0.77), sp(1.5), sp(14)},
    {sp(0.78), sp(1.4), sp(7.9)},
    {sp(0.62), sp(1.5), sp(20)},
    {sp(0.8), sp(0.9), sp(2.1)},
};
constexpr int kWaterTypeCount = 7;

// The prism tracers interpolated to the levels of each wet element, kept from step to step
// and made again when the sizes change (ntracers, nvrt, nea).
Array3<double> swild98;

// Mean of a node array over the nodes of element ie.
double element_mean(const Array1<double>& a, int ie) {
  double s = 0;
  for (int j = 1; j <= i34(ie); ++j) s += a(elnode(j, ie));
  return s / i34(ie);
}

// Backtracking test mode: a solid-body rotation, no elevation or vertical motion, and the
// temperature at the nodes rebuilt from the side values the backtracking left in tsd.
void backtracking_test_fields() {
  tracer_test_rotation();
  for (int i = 1; i <= npa; ++i)
    for (int k = 1; k <= nvrt; ++k) tr_nd(1, k, i) = 0;
  for (int ie = 1; ie <= nea; ++ie) {
    const int n = i34(ie);
    for (int k = 1; k <= nvrt; ++k)
      for (int j = 1; j <= 3; ++j) {
        const int a = elside(nxq(1, j, n), ie), b = elside(nxq(2, j, n), ie), c = elside(j, ie);
        tr_nd(1, k, elnode(j, ie)) += tsd(k, a) + tsd(k, b) - tsd(k, c);
      }
  }
  for (int i = 1; i <= np; ++i)
    for (int k = 1; k <= nvrt; ++k) tr_nd(1, k, i) /= nne(i);
  orvane_msgp::exchange_p3d_tr(tr_nd);
}

// Salt flux of evaporation minus precipitation at the surface of the wet elements.
void evaporation_flux() {
  for (int ie = 1; ie <= nea; ++ie) {
    if (idry_e(ie) == 1) continue;
    const double e = element_mean(fluxevp, ie), p = element_mean(fluxprc, ie);
    flx_sf(2, ie) = (e - p) * tr_el(2, nvrt, ie) / kRhoWater;
  }
}

// The stop of a level face above the surface or of a prism turned over.
[[noreturn]] void solar_depth_failure(int ie, int k, double d_bot, double d_top) {
  FreeLine l;
  l.text("Depth<0 in upwind transport:").num(ie).num(k).num(d_bot).num(d_top).num(ze(nvrt, ie));
  for (int k2 = kbe(ie); k2 <= nvrt; ++k2) {
    l.num(k2);
    for (int j = 1; j <= 3; ++j) l.num(znl(k2, elnode(j, ie)));
  }
  stop_run(l.str());
}

// Surface heat flux and the solar radiation absorbed in each prism of the wet elements.
void heat_budget() {
  for (int ie = 1; ie <= nea; ++ie) {
    if (idry_e(ie) == 1) continue;
    flx_sf(1, ie) = element_mean(sflux, ie) / kRhoWater / kHeatCapacity;

    int type = iwater_type(elnode(1, ie));
    for (int j = 2; j <= i34(ie); ++j) type = std::max(type, iwater_type(elnode(j, ie)));
    if (type < 1 || type > kWaterTypeCount) stop_run("Unknown water type (3)");
    const WaterType& w = kWaterTypes[type];

    const double s = element_mean(srad, ie);
    const auto radiation = [&](double d) {
      return s * (w.r * std::exp(-d / w.d1) + (1 - w.r) * std::exp(-d / w.d2));
    };
    const double top = ze(nvrt, ie);
    for (int k = kbe(ie) + 1; k <= nvrt; ++k) {
      double d_bot = top - ze(k - 1, ie), d_top = top - ze(k, ie);
      // Not a number counts as deep too.
      if (!(d_bot <= kSolarDepthMax)) d_bot = kSolarDepthMax;
      if (!(d_top <= kSolarDepthMax)) d_top = kSolarDepthMax;
      if (d_top < 0 || d_top > d_bot) solar_depth_failure(ie, k, d_bot, d_top);
      const double i_top = radiation(d_top), i_bot = radiation(d_bot);
      if (i_bot > i_top && ifort12[warn_solar_heating] == 0) {
        ifort12[warn_solar_heating] = 1;
        write_line(unit::nonfatal, free_format("Reset negative solar hearting:", ielg(ie), k, i_top,
                                               i_bot, i_top - i_bot));
      }
      bdy_frc(1, k, ie) =
          std::max(i_top - i_bot, 0.0) / kRhoWater / kHeatCapacity / (ze(k, ie) - ze(k - 1, ie));
    }
  }
}

// dav of the wet nodes and the depth-averaged speed dave of the wet elements, for the
// sediment model.
void sediment_speeds() {
  dav.fill(0);
  for (int i = 1; i <= npa; ++i) {
    if (idry(i) == 1) continue;
    const double h = eta2(i) + dp(i);
    if (h <= h0) continue;
    column_transport(i, dav(1, i), dav(2, i));
    dav(1, i) /= h;
    dav(2, i) /= h;
  }
  dave.fill(0);
  for (int ie = 1; ie <= nea; ++ie) {
    if (idry_e(ie) == 1) continue;
    double u = 0, v = 0;
    for (int j = 1; j <= i34(ie); ++j) u += dav(1, elnode(j, ie)), v += dav(2, elnode(j, ie));
    u /= i34(ie);
    v /= i34(ie);
    dave(ie) = std::sqrt(u * u + v * v);
  }
}

// Relaxation of the prisms above the bed of wet element ie toward g (tr_nd0 or the 32-bit
// trnd_nu) for the tracers of module m, by the factor f; tr: the element's tr_el column.
template <class T>
void relax_toward(const Array3<T>& g, int ie, int m, double f, double* tr) {
  const int n = i34(ie), nt = ntracers;
  const T* col[4] = {};
  for (int j = 0; j < n; ++j) col[j] = g.ptr(1, 1, elnode(j + 1, ie));
  for (int k = kbe(ie) + 1; k <= nvrt; ++k)
    for (int t = irange_tr[1][m]; t <= irange_tr[2][m]; ++t) {
      const std::size_t at = std::size_t(k - 1) * nt + (t - 1), below = at - nt;
      double target = 0;
      for (int j = 0; j < n; ++j) target += 0.5 * (double(col[j][at]) + double(col[j][below]));
      target /= n;
      tr[at] = (1 - f) * tr[at] + f * target;
    }
}

void transport(int it) {
  double difnum = 0;
  if (itr_met == 1 || itr_met == 2)
    do_transport_tvd(it, itr_met == 2, ntracers, difnum);
  else
    do_transport_tvd_imp(it, true, ntracers, difnum);
  mirror_line(free_format("done tracer transport..."));
  difnum_max_l2 = std::max(difnum_max_l2, difnum);
}

}  // namespace

void column_transport(int i, double& u, double& v) {
  u = v = 0;
  for (int k = kbp(i); k <= nvrt - 1; ++k) {
    const double dz = znl(k + 1, i) - znl(k, i);
    u += dz * 0.5 * (uu2(k + 1, i) + uu2(k, i));
    v += dz * 0.5 * (vv2(k + 1, i) + vv2(k, i));
  }
}

void check_wet_element_sides() {
  for (int ie = 1; ie <= ne; ++ie) {
    if (idry_e(ie) == 1) continue;
    for (int j = 1; j <= i34(ie); ++j) {
      const int js = elside(j, ie);
      if (idry_s(js) == 1) stop_with("STEP: dry side of a wet element:", islg(js), ielg(ie));
    }
  }
}

void tracer_point_sources() {
  for (int ie = 1; ie <= nea; ++ie) {
    const double q = vsource_e(ie);
    if (idry_e(ie) == 1 || !(q > 0)) continue;
    const int kb = kbe(ie);
    const double vol = (ze(kb + 1, ie) - ze(kb, ie)) * area(ie);
    if (!(vol > 0)) stop_run("STEP: bigv==0 (3)");
    const double r = q * dt / vol;
    for (int j = 1; j <= ntracers; ++j)
      if (msource(j, ie) > kAmbientSource)
        tr_el(j, kb + 1, ie) = (tr_el(j, kb + 1, ie) + r * msource(j, ie)) / (1 + r);
  }
}

void tracer_nudging() {
  const int nt = ntracers;
  for (int ie = 1; ie <= nea; ++ie) {
    if (idry_e(ie) == 1) continue;
    const int n = i34(ie), kb = kbe(ie);
    double* tr = tr_el.ptr(1, 1, ie);
    for (int m = 1; m <= natrm; ++m) {
      if (ntrs[m] < 1 || inu_tr[m] == 0) continue;
      double f = 0;
      for (int j = 1; j <= n; ++j) f += tr_nudge(m, elnode(j, ie));
      f = f / n * dt;
      if (!(f >= 0 && f <= 1)) stop_with("Nudging factor out of bound (2):", f);
      if (inu_tr[m] == 1)
        relax_toward(tr_nd0, ie, m, f, tr);
      else
        relax_toward(trnd_nu, ie, m, f, tr);
    }
    // Below the bed every level holds the bottom prism's values.
    for (int k = 1; k <= kb; ++k) std::copy_n(tr + kb * nt, nt, tr + (k - 1) * nt);
  }
}

void tracer_nodal_values() {
  const int nt = ntracers;
  if (swild98.extent(1) != nt || swild98.extent(2) != nvrt || swild98.extent(3) != nea) {
    swild98.deallocate();
    alloc_or_stop("STEP: fail to alloc (1.1)", swild98, nt, nvrt, nea);
  }
  for (int ie = 1; ie <= nea; ++ie) {
    if (idry_e(ie) == 1) continue;
    const int kb = kbe(ie);
    const double* z = ze.ptr(1, ie);  // z[k - 1] = ze(k, ie)
    const double* tr = tr_el.ptr(1, 1, ie);
    double* sw = swild98.ptr(1, 1, ie);
    for (int k = kb + 1; k <= nvrt - 1; ++k) {
      const double rat = (z[k] - z[k - 1]) / (z[k] - z[k - 2]);
      if (!(rat > 0 && rat < 1)) stop_with("Ratio out of bound (2):", ie, k, rat);
      const double* lo = tr + (k - 1) * nt;
      const double* up = lo + nt;
      double* out = sw + (k - 1) * nt;
      for (int m = 0; m < nt; ++m) out[m] = (1 - rat) * up[m] + rat * lo[m];
    }
    std::copy_n(tr + (nvrt - 1) * nt, nt, sw + (nvrt - 1) * nt);
    std::copy_n(tr + kb * nt, nt, sw + (kb - 1) * nt);
  }

  // Area-weighted over the wet elements of each wet resident node's ball, in ball order; the
  // levels at and below an element's bottom take its bottom values.
  const std::size_t column = std::size_t(nt) * nvrt;
  for (int i = 1; i <= np; ++i) {
    if (idry(i) == 1) continue;
    double asum = 0;
    for (int j = 1; j <= nne(i); ++j) {
      const int e = indel(j, i);
      if (e > 0 && idry_e(e) != 1) asum += area(e);
    }
    if (asum == 0) stop_with("Isolated wet node (9):", i);
    double* out = tr_nd.ptr(1, 1, i);
    std::fill_n(out, column, 0.0);
    for (int j = 1; j <= nne(i); ++j) {
      const int e = indel(j, i);
      if (e <= 0 || idry_e(e) == 1) continue;
      const double a = area(e);
      const std::size_t below = std::size_t(kbe(e) - 1) * nt;
      const double* sw = swild98.ptr(1, 1, e);
      for (std::size_t q = 0; q < below; ++q) out[q] += a * sw[below + q % nt];
      for (std::size_t q = below; q < column; ++q) out[q] += a * sw[q];
    }
    for (std::size_t q = 0; q < column; ++q) out[q] /= asum;
  }
  orvane_msgp::exchange_p3d_tr(tr_nd);
}

void release_tracer_stage_work() {
  swild98.deallocate();
}

void step_tracers(int it) {
  mirror_line(free_format("done solving w"));
  if (ibtrack_test == 1) backtracking_test_fields();

  if (ibc == 0 || ibtp == 1) {
    bdy_frc.fill(0);
    flx_sf.fill(0);
    flx_bt.fill(0);
    if (isconsv != 0) evaporation_flux();
    if (ihconsv != 0) heat_budget();

    mirror_line(free_format("Entering VODO sediment model..."));
    sediment_speeds();
    sediment(it, moitn0, mxitn0, rtol0, dave, tot_bedmass);
    mirror_line(free_format("done sediment model..."));

    check_wet_element_sides();
    transport(it);
    if (if_source == 1) tracer_point_sources();
    tracer_nudging();
    tracer_nodal_values();
  }
  mirror_line(free_format("done solving transport equation"));
}

}  // namespace orvane
