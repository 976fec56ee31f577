// Bed load by van Rijn or Meyer-Peter-Mueller, and the Exner equation of the bed change.
#include "Sediment/sed_bedload.h"

#include <cmath>

#include "Core/orvane_alloc.h"
#include "Core/orvane_msgp.h"
#include "Hydro/solver_subs.h"

namespace orvane {

using namespace orvane_glbl;
using namespace sed_mod;
using orvane_msgp::myrank;
using orvane_msgp::parallel_abort;

// Grain-size bounds of the two van Rijn rows [m].
constexpr double kVrFine = 5.0e-5;
constexpr double kVrMedium = 5.0e-4;
constexpr double kVrCoarse = 2.0e-3;

void sed_bedload_vr(int ised, int ie, const Array1<double>& speed) {
  const double d = sd50(ised);
  double eta = 0;
  for (int j = 1; j <= i34(ie); ++j) eta += eta2(elnode(j, ie));
  const double htot = dpe(ie) + eta / i34(ie);
  const double sg = (srho(ised) / rhom - 1.0) * g;
  const double tper = tp(ie);

  // Critical velocities of current and waves.
  double ucrc, ucrw;
  if (d > kVrFine && d < kVrMedium) {
    ucrc = 0.19 * std::pow(d, 0.1) * std::log10(4.0 * htot / d);
    ucrw = 0.24 * std::pow(sg, 0.66) * std::pow(d, 0.33) * std::pow(tper, 0.33);
  } else if (d >= kVrMedium && d < kVrCoarse) {
    ucrc = 8.5 * std::pow(d, 0.6) * std::log10(4.0 * htot / d);
    ucrw = 0.95 * std::pow(sg, 0.57) * std::pow(d, 0.43) * std::pow(tper, 0.14);
  } else {
    errmsg = free_format("Sediment diameter out of range:", ised, d);
    parallel_abort(errmsg);
  }

  const double ua = speed(ie), uw = uorb(ie);
  double bedld = 0;
  if (ua + uw != 0) {
    const double ue = ua + 0.4 * uw;
    const double beta = ua / (ua + uw);
    const double ucr = (1.0 - beta) * ucrw + beta * ucrc;
    if (ue > ucr) {
      const double me = (ue - ucr) / std::sqrt(smgd);
      bedld = 0.015 * ua * htot * std::pow(d / htot, 1.2) * std::pow(me, 1.5);
    }
  }
  fx_r(ie) = dt * bedld * angleu;
  fy_r(ie) = dt * bedld * anglev;
  if (std::isnan(fx_r(ie))) {
    errmsg = free_format("FX_r0 is NaN", myrank, ie, fx_r(ie), bedld, angleu, dt);
    parallel_abort(errmsg);
  }
  if (std::isnan(fy_r(ie))) {
    errmsg = free_format("FY_r0 is NaN", myrank, ie, fy_r(ie), bedld, anglev, dt);
    parallel_abort(errmsg);
  }

  // Along-slope correction: more transport down the slope, less up it.
  double c = dzdx * angleu + dzdy * anglev;
  const double c1 = (c >= 0 ? 1.0 : -1.0) * std::min(std::abs(c), 0.9 * sed_angle);
  const double slope_angle = std::atan(c1);
  const double den = (sed_angle - c1) * std::cos(slope_angle);
  if (den == 0) parallel_abort("ZIV3U,sed_bedload_vr; div. by 0 (12)");
  const double a_slopex = sed_angle / den;
  fx_r(ie) *= a_slopex;
  fy_r(ie) *= a_slopex;

  // Cross-slope correction turns the transport toward greater depth.
  c = angleu * dzdy - dzdx * anglev;
  const double s = std::abs(bustr(ie)) + std::abs(bvstr(ie));
  double a_slopey = 0, cff2 = slope_angle;
  if (!(s < 1e-10)) {  // a stress that is not a number reaches the NaN stop
    cff2 = std::sqrt(tau_ce(ised) / s);
    a_slopey = 1.5 * cff2 * c;
  }
  const double fx = fx_r(ie), fy = fy_r(ie);
  fx_r(ie) = fx - fy * a_slopey;
  fy_r(ie) = fy + fx * a_slopey;
  if (std::isnan(fx_r(ie))) {
    errmsg = fmt_a("FX_r NaN nea:") + fmt_i(ie, 5) + fmt_a(" bustr:") + fmt_e(bustr(ie), 15, 8) +
             fmt_a(" bvstr:") + fmt_e(bvstr(ie), 15, 8) + fmt_a(" cff:") + fmt_e(c, 15, 8) +
             fmt_a(" cff1:") + fmt_e(s, 15, 8) + fmt_a(" cff2:") + fmt_e(cff2, 15, 8);
    parallel_abort(errmsg);
  }
  if (std::isnan(fy_r(ie))) {
    errmsg = free_format("FY_r1 is NaN", myrank, ie, fy_r(ie), a_slopey, a_slopex);
    parallel_abort(errmsg);
  }
}

void sed_bedload_mpm(int ised, int ie) {
  const double d = sd50(ised);
  // Shields parameters of the kinematic stresses, with the relative submerged density.
  const double sm1 = srho(ised) / rhom - 1.0;
  const double theta = tau_wc(ie) / (sm1 * g * d);
  const double theta_c = tau_ce(ised) / (sm1 * g * d);
  double bedld = 0;
  if (theta > theta_c)
    bedld = 8.0 * std::pow(theta - theta_c, 1.5) * std::sqrt(g * sm1 * d * d * d);
  fx_r(ie) = dt * bedld * angleu;
  fy_r(ie) = dt * bedld * anglev;
  if (std::isnan(fx_r(ie))) {
    errmsg = free_format("FX_r0 is NaN", myrank, ie, fx_r(ie), bedld, angleu);
    parallel_abort(errmsg);
  }
  if (std::isnan(fy_r(ie))) {
    errmsg = free_format("FY_r0 is NaN", myrank, ie, fy_r(ie), bedld, anglev);
    parallel_abort(errmsg);
  }
}

void bedchange_bedload(int ised, int it, int moitn, int mxitn, double rtol, Array1<double>& bl_rhs,
                       Array1<double>& hbed, Array1<double>& bl_dz) {
  // 1. Transport of the class present in the top layer, morphologically accelerated.
  for (int ie = 1; ie <= nea; ++ie) {
    if (idry_e(ie) == 1) continue;
    const double f = morph_fac(ised) * bed_frac(1, ie, ised);
    fx_r(ie) *= f;
    fy_r(ie) *= f;
  }

  // 2. Net volume leaving each node's control area through the segments joining the
  //    centres of the two element sides at the node.
  for (int i = 1; i <= npa; ++i) bl_rhs(i) = 0;
  for (int i = 1; i <= np; ++i) {
    for (int m = 1; m <= nne(i); ++m) {
      const int ie = indel(m, i);
      if (idry_e(ie) == 1) continue;
      const int id = iself(m, i), n = i34(ie);
      double x1, y1, x2, y2;
      if (ics == 1) {
        const int s1 = elside(nxq(n - 1, id, n), ie), s2 = elside(nxq(n - 2, id, n), ie);
        x1 = xcj(s1);
        y1 = ycj(s1);
        x2 = xcj(s2);
        y2 = ycj(s2);
      } else {
        const int nx1 = nxq(1, id, n), pv = nxq(n - 1, id, n);
        x1 = (xel(id, ie) + xel(nx1, ie)) / 2;
        y1 = (yel(id, ie) + yel(nx1, ie)) / 2;
        x2 = (xel(id, ie) + xel(pv, ie)) / 2;
        y2 = (yel(id, ie) + yel(pv, ie)) / 2;
      }
      bl_rhs(i) += fx_r(ie) * (y2 - y1) + fy_r(ie) * (x1 - x2);
    }
  }

  // 3. Bulk volume of the bed: divide by the solid fraction of the wet top layers.
  Array1<double> poro;
  alloc_or_stop("SEDIMENT: porosity allocation failure", poro, np);
  for (int i = 1; i <= np; ++i) {
    if (idry(i) == 1) continue;
    double s = 0;
    int cnt = 0;
    for (int m = 1; m <= nne(i); ++m) {
      const int ie = indel(m, i);
      if (idry_e(ie) == 1) continue;
      s += bed(1, ie, iporo);
      ++cnt;
    }
    if (cnt == 0) parallel_abort("SEDIMENT: (2)");
    poro(i) = s / cnt;
  }
  for (int i = 1; i <= np; ++i) bl_rhs(i) /= 1.0 - poro(i);

  // 4. Bed change of the class; open-boundary nodes held by bc_sed.
  for (int i = 1; i <= npa; ++i) bl_dz(i) = 0;
  solve_jcg(it, moitn, mxitn, rtol, mcoefd, bl_dz, bl_rhs, bc_sed, lbc_sed);
  for (int i = 1; i <= npa; ++i) hbed(i) += bl_dz(i);

  // 5. Guard.
  for (int i = 1; i <= np; ++i)
    if (std::isnan(hbed(i))) {
      errmsg = free_format("hbed(i) is NaN", myrank, i, hbed(i), bl_rhs(i), poro(i));
      parallel_abort(errmsg);
    }

  // 6. Take the change out of the top layer: the solid mass of a bulk thickness delta is
  //    delta * srho * (1 - porosity).
  for (int ie = 1; ie <= nea; ++ie) {
    if (idry_e(ie) == 1) continue;
    double delta = 0;
    for (int j = 1; j <= i34(ie); ++j) delta += bl_dz(elnode(j, ie));
    delta /= i34(ie);
    double m = bed_mass(1, ie, nstp, ised) - delta * srho(ised) * (1.0 - bed(1, ie, iporo));
    if (!(m >= 0)) m = 0;
    bed_mass(1, ie, nnew, ised) = m;
    if (suspended_load == 1)
      for (int k = 2; k <= nbed; ++k) bed_mass(k, ie, nnew, ised) = bed_mass(k, ie, nstp, ised);
    double t = bed(1, ie, ithck) - delta;
    if (!(t >= 0)) t = 0;
    bed(1, ie, ithck) = t;
  }
}

}  // namespace orvane
