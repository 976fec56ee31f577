// Stress and roughness helpers of the sediment model: drag, bedform roughness, the bed
// roughness of every element and node, and the debug dump.
#include <cmath>
#include <string>

#include "Core/orvane_alloc.h"
#include "Core/orvane_format.h"
#include "Core/orvane_msgp.h"
#include "Core/orvane_units.h"
#include "Sediment/sed_misc_subs.h"

namespace orvane {

using namespace orvane_glbl;
using namespace sed_mod;
using orvane_msgp::parallel_abort;

// Water density and gravity of the bedform relations [kg m-3], [m s-2].
constexpr double kRhoWater = 1000.0;
constexpr double kGravity = 9.81;
// Upper limit of the ripple regime, 0.8 rho g, in Shields terms [Pa m-1].
constexpr double kRippleLimit = 7848.000000000001;
// Ripple length over height, and ripple length per grain diameter [-].
constexpr double kRippleSteep = 7.0;
constexpr double kRippleLength = 1000.0;
// Dunes vanish beyond this multiple of the critical stress [-].
constexpr double kDuneLimit = 26.0;
// Dune length per water depth [-].
constexpr double kDuneLength = 7.3;
// Cap of the apparent roughness in units of dzb_min [-].
constexpr double kRoughCap = 0.01;

double sed_log_drag(double h, double z0, const char* what) {
  if (!(h > z0)) return cdb_max;  // also when h is not a number
  if (h <= 0 || z0 <= 0) parallel_abort(what);
  const double r = vonkar / std::log(h / z0);
  return std::min(cdb_max, std::max(cdb_min, r * r));
}

double sed_cap_velocity(double u) {
  return std::min(1.0, std::max(-1.0, u));
}

double sed_ripple_roughness(double d) {
  const double len = kRippleLength * d;
  const double ht = len / kRippleSteep;
  return ht * ht / len;
}

double sed_dune_roughness(double d, double h, double t) {
  // Dune height of the stage relation, made dimensionless by the relative grain size.
  const double dh = 0.11 * h * std::pow(d / h, 0.3) * (1.0 - std::exp(-0.5 * t)) * (25.0 - t);
  if (dh <= 0) return 0.0;
  return dh * dh / (kDuneLength * h);
}

double sed_bedform_roughness(double d, double s, double taucr, double taub, double h, double& rip,
                             double& dun, double& rc3) {
  rc3 = 0;
  if (!(taub <= taucr)) {  // a stress that is not a number clears the bedforms
    if (taub < (s - 1.0) * kRippleLimit * d)
      rip = std::max(rip, sed_ripple_roughness(d));
    else
      rip = 0;
    if (taub < kDuneLimit * taucr) {
      if (taucr == 0) parallel_abort("ZIV3U, sed_roughness; tau_cr==0");
      dun = std::max(dun, sed_dune_roughness(d, h, (taub - taucr) / taucr));
    } else {
      dun = 0;
    }
  }
  return std::max(rip, 0.0) + dun;
}

namespace {

// Element mean of a level of a node array (levels by nodes).
double node_mean(const Array2<double>& a, int k, int ie) {
  double s = 0;
  for (int j = 1; j <= i34(ie); ++j) s += a(k, elnode(j, ie));
  return s / i34(ie);
}

}  // namespace

void exchange_p2d_column(Array2<double>& a, int c, Array1<double>& buf) {
  for (int i = 1; i <= npa; ++i) buf(i) = a(i, c);
  orvane_msgp::exchange_p2d(buf);
  for (int i = 1; i <= npa; ++i) a(i, c) = buf(i);
}

void exchange_e2d_column(Array2<double>& a, int c, Array1<double>& buf) {
  for (int i = 1; i <= nea; ++i) buf(i) = a(i, c);
  orvane_msgp::exchange_e2d(buf);
  for (int i = 1; i <= nea; ++i) a(i, c) = buf(i);
}

void sed_roughness() {
  for (int ie = 1; ie <= nea; ++ie) {
    const double d = bottom(ie, isd50);
    const double rhos = bottom(ie, idens);
    const double s = rhos / kRhoWater;
    const double taucr = kRhoWater * bottom(ie, itauc);
    if (d <= 0 || s <= 1) parallel_abort("sed_roughness: d50<=0");
    if (taucr / ((rhos - kRhoWater) * kGravity * d) <= 0)
      parallel_abort("ZIV3U, sed_roughness; theta_cr<=0");

    const double zn = d / 12.0;
    bottom(ie, iznik) = zn;
    double rip = bottom(ie, izrip), dun = bottom(ie, izdun), rc3 = bottom(ie, izrc3);
    double z;
    if (idry_e(ie) == 1) {
      z = std::max(rip, rc3) + dun;
    } else {
      const int kb = kbe(ie);
      const double h = ze(kb + 1, ie) - ze(kb, ie);
      double eta = 0;
      for (int j = 1; j <= i34(ie); ++j) eta += eta2(elnode(j, ie));
      const double htot = eta / i34(ie) + dpe(ie);
      double taub;  // kinematic bottom stress [m2 s-2]
      if (h <= zn) {
        // Bottom cell inside the grain roughness: stress from the eddy viscosity.
        double nu = 0;
        for (int j = 1; j <= i34(ie); ++j) {
          const int n = elnode(j, ie);
          nu += (dfv(kb + 1, n) + dfv(kb, n)) / 2;
        }
        nu /= i34(ie);
        const double du = node_mean(uu2, kb + 1, ie) - node_mean(uu2, kb, ie);
        const double dv = node_mean(vv2, kb + 1, ie) - node_mean(vv2, kb, ie);
        if (h <= 0) parallel_abort("SED-Roughness: div. by 0");
        taub = nu * std::sqrt((du / h) * (du / h) + (dv / h) * (dv / h));
      } else {
        const double drag = sed_log_drag(h, zn, "SED-Roughness: Cd failed");
        const double u = node_mean(uu2, kb + 1, ie), v = node_mean(vv2, kb + 1, ie);
        taub = drag * (u * u + v * v);
      }
      z = sed_bedform_roughness(d, s, taucr, kRhoWater * taub, htot, rip, dun, rc3);
    }
    if (z <= zn) z = zn;
    if (z <= 0) {
      errmsg = free_format("SED ROUGHNESS: roughness <= 0", ielg(ie), z);
      parallel_abort(errmsg);
    }
    bottom(ie, izrip) = rip;
    bottom(ie, izdun) = dun;
    bottom(ie, izrc3) = rc3;
    bottom(ie, izrc4) = 0;
    bottom(ie, izapp) = std::min(z, kRoughCap * dzb_min);
    if (bedforms_rough == 1) zob(ie) = zn;
    if (bedforms_rough == 2) zob(ie) = bottom(ie, izapp);
  }

  orvane_msgp::exchange_e2d(zob);
  Array1<double> buf;
  alloc_or_stop("sed_roughness: buffer allocation failure", buf, nea);
  for (int c = iznik; c <= izapp; ++c) exchange_e2d_column(bottom, c, buf);

  // Area-weighted node means of the apparent roughness.
  bed_rough.fill(0);
  for (int i = 1; i <= np; ++i) {
    double sa = 0, sz = 0;
    for (int m = 1; m <= nne(i); ++m) {
      const int ie = indel(m, i);
      sa += area(ie);
      sz += area(ie) * bottom(ie, izapp);
    }
    if (nne(i) == 0 || sa == 0) parallel_abort("SED_ROUGHNESS: elem2nod: div. by 0");
    bed_rough(i) = sz / sa;
    if (bedforms_rough > 0) rough_p(i) = bed_rough(i);
  }
  orvane_msgp::exchange_p2d(bed_rough);
  orvane_msgp::exchange_p2d(rough_p);
}

void sed_write_layer_rows(int u) {
  for (int k = 1; k <= nbed; ++k)
    for (int e = 1; e <= nea; ++e)
      write_line(u, free_format("Nbed:", k, " nea:", e, " bed_thick:", single(bed_thick(e)),
                                " bed(ithck):", single(bed(k, e, ithck)),
                                " bed(iaged):", single(bed(k, e, iaged)),
                                " bed(iporo):", single(bed(k, e, iporo))));
}

void sed_write_debug(int it) {
  if (orvane_msgp::myrank != 0) return;
  const int u = unit::nonfatal;
  write_line(u, free_format("SED: sed_write_debug"));
  write_line(u, free_format("it: ", it));
  write_line(u, free_format("dt: ", single(dt)));
  write_line(u, free_format("nstp: ", nstp));
  write_line(u, free_format("nnew: ", nnew));
  for (int e = 1; e <= nea; ++e)
    write_line(u, free_format("nea:", e, " bustr:", single(bustr(e)), " bvstr:", single(bvstr(e)),
                              " tau_w:", single(tau_w(e))));
  for (int k = 1; k <= nbed; ++k)
    for (int e = 1; e <= nea; ++e)
      for (int n = 1; n <= ntr_l; ++n)
        write_line(u, free_format("Nbed:", k, " nea:", e, " class:", n,
                                  " bed_frac:", single(bed_frac(k, e, n)),
                                  " bed_mass(1):", single(bed_mass(k, e, 1, n)),
                                  " bed_mass(2):", single(bed_mass(k, e, 2, n))));
  sed_write_layer_rows(u);
  for (int e = 1; e <= nea; ++e)
    write_line(u, free_format("nea:", e, " bottom(itauc):", single(bottom(e, itauc)),
                              " bottom(isd50):", single(bottom(e, isd50)), " bottom(iwsed):",
                              single(bottom(e, iwsed)), " bottom(idens):", single(bottom(e, idens)),
                              " bottom(iactv):", single(bottom(e, iactv))));
}

}  // namespace orvane
