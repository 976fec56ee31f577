// Equation of state of sea water and the mean density profile of the elements.
#include <algorithm>
#include <cmath>
#include <vector>

#include "Core/orvane_alloc.h"
#include "Core/orvane_msgp.h"
#include "Core/orvane_units.h"
#include "Hydro/misc_subs.h"
#include "Sediment/sed_mod.h"

namespace orvane {

using namespace orvane_glbl;
using orvane_msgp::parallel_abort;

namespace {

// Lowest density accepted from the nonlinear law [kg m-3].
constexpr double kRhoMin = 980;

// One-atmosphere density of sea water; the coefficients enter in single precision.
double rho_one_atm(double s, double t) {
  // The square root needs s >= 0, otherwise the density becomes NaN; eqstate passes the value
  // clamped to saltmin and saltmax.
  const double s15 = s * std::sqrt(s);
  const double rho_w =
      sp(999.842594) +
      t * (sp(6.793952e-2) +
           t * (sp(-9.095290e-3) +
                t * (sp(1.001685e-4) + t * (sp(-1.120083e-6) + t * sp(6.536332e-9)))));
  const double a =
      sp(0.824493) +
      t * (sp(-4.0899e-3) + t * (sp(7.6438e-5) + t * (sp(-8.2467e-7) + t * sp(5.3875e-9))));
  const double b = sp(-5.72466e-3) + t * (sp(1.0227e-4) + t * sp(-1.6546e-6));
  return rho_w + a * s + b * s15 + sp(4.8314e-4) * s * s;
}

// Secant bulk modulus of sea water at pressure p [bar].
double secant_bulk_modulus(double s, double t, double p) {
  const double s15 = s * std::sqrt(s);
  const double kw =
      sp(19652.21) +
      t * (sp(148.4206) + t * (sp(-2.327105) + t * (sp(1.360477e-2) + t * sp(-5.155288e-5))));
  const double aw =
      sp(3.239908) + t * (sp(1.43713e-3) + t * (sp(1.16092e-4) + t * sp(-5.77905e-7)));
  const double bw = sp(8.50935e-5) + t * (sp(-6.12293e-6) + t * sp(5.2787e-8));
  const double k0 =
      kw + s * (sp(54.6746) + t * (sp(-0.603459) + t * (sp(1.09987e-2) + t * sp(-6.1670e-5)))) +
      s15 * (sp(7.944e-2) + t * (sp(1.6483e-2) + t * sp(-5.3009e-4)));
  const double a =
      aw + s * (sp(2.2838e-3) + t * (sp(-1.0981e-5) + t * sp(-1.6078e-6))) + sp(1.91075e-4) * s15;
  const double b = bw + s * (sp(-9.9348e-7) + t * (sp(2.0816e-8) + t * sp(9.1697e-10)));
  // The modulus is quadratic in pressure: k0 is its value at p = 0, and a and b carry the
  // dependence on salinity and temperature.
  return k0 + p * (a + p * b);
}

}  // namespace

// Works in stages: reject dry markers, clamp to the density box, apply the chosen law, then add
// compression and suspended sediment. The arguments tag and id serve messages and do not affect
// the result.
double eqstate(int tag, int id, double temp_in, double salt_in, double z_in, int nsed,
               const double* sed_conc, const double* sed_rho) {
  if (temp_in < -98 || salt_in < -98) {
    errmsg = free_format("EQSTATE: Impossible dry (7):", temp_in, salt_in, tag, id);
    parallel_abort(errmsg);
  }

  // Out of the density box: warn once per process, then go on with clamped values.
  if (temp_in < tempmin || temp_in > tempmax || salt_in < saltmin || salt_in > saltmax) {
    if (ifort12[warn_density_box] == 0) {
      ifort12[warn_density_box] = 1;
      write_line(unit::nonfatal,
                 free_format("Invalid temp. or salinity for density:", temp_in, salt_in, tag, id));
    }
  }
  const double t = std::clamp(temp_in, tempmin, tempmax);
  const double s = std::clamp(salt_in, saltmin, saltmax);

  // The linear law returns here, so neither pressure nor sediment changes its result.
  if (ieos_type == 1) return eos_a * t + eos_b;
  if (ieos_type != 0) {
    errmsg = free_format("EQSTATE: unknown ieos_type", ieos_type);
    parallel_abort(errmsg);
  }

  double rho = rho_one_atm(s, t);
  if (rho < kRhoMin) {
    errmsg = free_format("Weird density:", rho, t, s, tag, id);
    parallel_abort(errmsg);
  }
  if (ieos_pres != 0) {
    // Depth in metres becomes pressure in bar: 1000 m gives 1000 * 9810 * 1e-5 = 98.1. The sign of
    // z_in does not matter.
    const double p = std::abs(z_in) * sp(9810) * sp(1e-5);  // [bar]
    rho = rho / (1 - p / secant_bulk_modulus(s, t, p));
  }

  // With nsed below 1 the sediment pointers are not read, which lets mean_density pass null for
  // them.
  if (ddensed != 1 || nsed < 1) return rho;
  double load = 0;
  for (int i = 1; i <= nsed; ++i) {
    const double conc = sed_conc[i - 1], grain = sed_rho[i - 1];
    // A grain lighter than the water would make its load negative, so the run stops instead.
    if (rho > grain) {
      errmsg = free_format("MISC, Weird SED density:", rho, t, s, tag, id, i, grain, conc);
      parallel_abort(errmsg);
    }
    // Adds the grain mass less the water it displaces; negative concentrations count as zero. With
    // conc = 10, rho = 1000 and grain = 2650 the load grows by about 6.23.
    load += std::max(conc, 0.0) * (1 - rho / grain);
  }
  return rho + load;
}

// Evaluates the reference temperature and salinity splines in each wet element and turns them into
// density. The levels ze and kbe and the second derivatives in cspline_ypp must be ready before
// the call.
void mean_density() {
  if (!rho_mean.allocated())
    alloc_or_stop("MISC: rho_mean allocation failure", rho_mean, nvrt, nea);
  // Refilled on each call, so an element that has dried since then shows -99 and not its old
  // density.
  rho_mean.fill(-99);

  const int nsed = ntrs[itr_sed];
  const double* grain = nsed > 0 ? sed_mod::srho.data() : nullptr;
  std::vector<double> zr(std::size_t(nvrt) + 2), tk(std::size_t(nvrt) + 2),
      sk(std::size_t(nvrt) + 2);
  for (int ie = 1; ie <= nea; ++ie) {
    if (idry_e(ie) == 1) continue;
    const int kb = kbe(ie);
    // The reference profile has to reach down to the element's bottom.
    if (z_r(1) > ze(kb, ie)) parallel_abort("MISC: 2.ele. depth too big for ts.ic");

    // Profile values at the half levels; the levels at and below the bottom take the lowest.
    for (int k = kb + 1; k <= nvrt; ++k) zr[k] = (ze(k, ie) + ze(k - 1, ie)) / 2;
    // Half level k lies between levels k - 1 and k, so a column with its bottom at kb has nvrt -
    // kb of them, starting at kb + 1.
    const int nq = nvrt - kb;
    eval_cubic_spline(nz_r, z_r.data(), tem1.data(), cspline_ypp.ptr(1, 1), nq, &zr[kb + 1], 0,
                      z_r(1), z_r(nz_r), &tk[kb + 1]);
    eval_cubic_spline(nz_r, z_r.data(), sal1.data(), cspline_ypp.ptr(1, 2), nq, &zr[kb + 1], 0,
                      z_r(1), z_r(nz_r), &sk[kb + 1]);
    for (int k = 1; k <= kb; ++k) tk[k] = tk[kb + 1], sk[k] = sk[kb + 1];

    for (int k = 1; k <= nvrt; ++k) {
      const double* conc = nsed > 0 ? tr_el.ptr(irange_tr[1][itr_sed], k, ie) : nullptr;
      // zr is not set at or below kb for this element, so those levels use the lowest half level's
      // height. With kb = 2, levels 1 and 2 read zr[3].
      rho_mean(k, ie) =
          eqstate(5, ielg(ie), tk[k], sk[k], zr[std::max(k, kb + 1)], nsed, conc, grain);
    }
  }
}

}  // namespace orvane
