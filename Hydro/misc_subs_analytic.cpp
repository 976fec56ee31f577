// Kriging covariance, analytic test fields and small formula routines.
#include <algorithm>
#include <cmath>
#include <numbers>

#include "Core/orvane_msgp.h"
#include "Hydro/grid_subs.h"
#include "Hydro/misc_subs.h"

namespace orvane {

using namespace orvane_glbl;
using orvane_msgp::parallel_abort;

// Evaluates closed formulas and short iterations: covariance by distance, an eastward jet written
// into the side and node fields, a moving sloping bed, the integral of a Lagrange interpolant, and
// bottom roughness under waves and currents. The routines do not call one another and can be used
// in any order. The jet setter fills global model fields, while the rest hand results back through
// return values or arguments. Invalid input is formatted into the shared errmsg and ends in
// parallel_abort.
double covar(int kr_co, double h) {
  if (h < 0) {
    errmsg = free_format("Negative hh in covar:", h);
    parallel_abort(errmsg);
  }
  switch (kr_co) {
    case 1:
      return -h;
    case 2:
      // At h = 0 the logarithm is minus infinity and the product would be NaN, so the limit 0 is
      // returned directly.
      return h == 0 ? 0 : h * h * std::log(h);
    case 3:
      return h * h * h;
    case 4:
      return -std::pow(h, 5);
    default:
      errmsg = free_format("Unknown covariance function option:", kr_co);
      parallel_abort(errmsg);
  }
}

void zonal_flow() {
  constexpr double kU0 = 20;           // jet speed [m s-1]
  constexpr double kGH0 = 58467.6;     // g times the mean depth of 5960 m [m2 s-2]
  constexpr double kOmega = 7.292e-5;  // rotation rate of the earth [s-1]
  constexpr double kGrav = 9.81;       // [m s-2]

  // Sides: the eastward jet in each side's frame, through the mean frame of its two nodes.
  for (int s = 1; s <= nsa; ++s) {
    double lon, lat;
    compute_ll(xcj(s), ycj(s), zcj(s), lon, lat);
    const int n1 = isidenode(1, s), n2 = isidenode(2, s);
    double frame[9];
    // The mean of the two node frames is not renormalised. The component index m runs fastest in
    // the flat array, matching pframe(m, c, n).
    for (int c = 1; c <= 3; ++c)
      for (int m = 1; m <= 3; ++m)
        frame[(c - 1) * 3 + (m - 1)] = (pframe(m, c, n1) + pframe(m, c, n2)) / 2;
    double us, vs;
    project_hvec(kU0 * std::cos(lat), 0, frame, sframe.ptr(1, 1, s), us, vs);
    for (int k = 1; k <= nvrt; ++k) su2(k, s) = us, sv2(k, s) = vs;
  }

  // Nodes: the balancing surface elevation and the jet.
  for (int n = 1; n <= npa; ++n) {
    const double phi = ylat(n), sn = std::sin(phi);
    // At the equator this gives 58467.6 / 9.81 = 5960 m, so eta2 holds the full fluid depth and
    // not a deviation from it.
    eta2(n) = (kGH0 - (rearth_pole * kOmega * kU0 + kU0 * kU0 / 2) * sn * sn) / kGrav;
    for (int k = 1; k <= nvrt; ++k) uu2(k, n) = kU0 * std::cos(phi), vv2(k, n) = 0;
  }
  ww2.fill(0);
  we.fill(0);
}

void update_bdef(double t, double x, double /*y*/, double& depth, double* vel3) {
  // The depth reaches zero at x = 7 - t and is negative beyond; that edge moves at -1, the
  // velocity set below. At t = 0, x = 6.5 gives 0.5 and x = 2 is capped at 1.
  depth = std::min(1.0, 7 - (t + x));
  vel3[0] = -1;
  vel3[1] = 0;
  vel3[2] = 0;
}

// Integrates the Lagrange interpolant of gam from level k to k + 1. For this, sigmap(k, p) must
// hold sigma(k) to the power p, and sigma_prod(lo, k, j - k) the denominator of point j's
// polynomial.
double rint_lag(int n, int lo, int hi, int m, int k, const double* sigma,
                const Array2<double>& sigmap, const Array3<double>& sigma_prod, const double* gam,
                double* work, double* coef) {
  // With m at most 3 the window k - m to k + m has up to 7 points, hence 6 factors; work needs
  // room for 6 values and coef for 7.
  constexpr int kMaxFactors = 6;
  if (!(1 <= lo && lo < hi && hi <= n)) {
    errmsg = free_format("Check inputs in rint_lag:", lo, hi);
    parallel_abort(errmsg);
  }
  if (k < lo || k >= hi) {
    errmsg = free_format("Wrong k:", k);
    parallel_abort(errmsg);
  }
  if (m < 1) {
    errmsg = free_format("m<1", m);
    parallel_abort(errmsg);
  }
  if (m > 3) parallel_abort("m>3 not covered presently");
  if (2 * m > 8) parallel_abort("Re-dimension sigmap");

  const int j1 = std::max(lo, k - m), j2 = std::min(hi, k + m);
  if (j2 - j1 < 1) {
    errmsg = free_format("Weird indices:", j1, j2);
    parallel_abort(errmsg);
  }

  double sum = 0;
  for (int j = j1; j <= j2; ++j) {
    // The factors (s - sigma(i)), i /= j, of the Lagrange polynomial of point j.
    int nf = 0;
    for (int i = j1; i <= j2; ++i)
      if (i != j) work[nf++] = sigma[i - 1];
    if (nf != j2 - j1) parallel_abort("Miscount:");
    if (nf > kMaxFactors) parallel_abort("Not covered:");

    // Coefficients of the product, lowest power first.
    for (int q = 0; q <= nf; ++q) coef[q] = 0;
    coef[0] = 1;
    for (int f = 0; f < nf; ++f) {
      // Runs downwards so that coef[q - 1] is still the value before this factor. Factors 2 and 3
      // turn 1 into -2 + s and then 6 - 5s + s^2.
      for (int q = f + 1; q >= 1; --q) coef[q] = coef[q - 1] - work[f] * coef[q];
      coef[0] = -work[f] * coef[0];
    }

    double integral = 0;
    for (int q = 0; q <= nf; ++q)
      integral += coef[q] * (sigmap(k + 1, q + 1) - sigmap(k, q + 1)) / (q + 1);
    if (std::abs(j - k) > 4) parallel_abort("sigma_prod index out of bound (2)");
    sum += gam[j - 1] * integral / sigma_prod(lo, k, j - k);
  }
  return sum;
}

double u_compactzonal(double phi, double u0) {
  constexpr double kExp4OverXe = 617437.2997820063;  // exp(4 / xe) with the single xe
  const double xe = sp(0.3);
  const double pi = std::numbers::pi;
  // Maps latitudes -30 to 90 degrees onto 0 to xe. At 30 degrees x = xe / 2, the exponents cancel
  // against the constant, and the speed is u0.
  const double x = xe * (phi + pi / 6) / (2 * pi / 3);
  auto b = [](double s) { return s > 0 ? std::exp(-1 / s) : 0.0; };
  if (xe - x <= 0) return 0;
  return u0 * b(x) * std::exp(-1 / (xe - x)) * kExp4OverXe;
}

void wbl_gm(double taubx, double tauby, double z0, double ubm, double wfr, double wdir, double& z0a,
            double& fw, double& delta, int& icount, int& iabnormal) {
  constexpr int kMaxIter = 100;
  constexpr double kMaxExponent = 500;
  const double pi = std::numbers::pi;
  if (z0 < 0 || ubm < 0 || wfr <= 0) {
    errmsg = free_format("WBL: check inputs:", z0, ubm, wfr);
    parallel_abort(errmsg);
  }
  icount = 0;
  iabnormal = 0;
  fw = -1;
  delta = -1;
  // Waves too weak for the formulas: z0 is handed back unchanged, with fw and delta left at -1.
  if (wfr < sp(1e-4) || ubm < sp(1e-3)) {
    iabnormal = 1;
    z0a = z0;
    return;
  }

  const double kn = sp(30) * z0;
  const double tau_c = std::sqrt(taubx * taubx + tauby * tauby);
  const double phi_c = std::atan2(tauby, taubx);
  double expo = sp(5.61) * std::pow(kn * wfr / ubm, sp(0.109)) - sp(7.3);
  if (expo > kMaxExponent) {
    errmsg = free_format("WBL: exponent too large (1):", expo, kn, wfr, 1, ubm);
    parallel_abort(errmsg);
  }
  fw = std::exp(expo);
  double tau_w = fw * ubm * ubm / 2;
  if (sp(1e-4) * tau_c >= tau_w) {
    iabnormal = 1;
    z0a = z0;
    return;
  }

  double x = 0, cmu = 1, p = 0;
  if (tau_c > sp(1e-4) * tau_w && kn > 0) {
    // Combined flow: iterate on the ratio of current to wave stress.
    double mu = sp(0.01), mu_new = 0;
    // wdir is in degrees and phi_c in radians; the absolute value makes opposite directions count
    // the same.
    const double c = std::abs(std::cos(wdir * pi / 180 + phi_c + pi / 2));
    for (;;) {
      ++icount;
      if (icount > kMaxIter) {
        // Without convergence the last estimates still go through the final formulas, and the
        // caller learns of it from iabnormal = 2.
        iabnormal = 2;
        break;
      }
      cmu = std::sqrt(1 + 2 * mu * c + mu * mu);
      x = kn * wfr / (cmu * ubm);
      expo = sp(5.61) * std::pow(x, sp(0.109)) - sp(7.3);
      if (expo > kMaxExponent) {
        errmsg = free_format("WBL: exponent too large (2):", expo, kn, wfr, cmu, ubm, mu, mu_new);
        parallel_abort(errmsg);
      }
      fw = cmu * std::exp(expo);
      tau_w = fw * ubm * ubm / 2;
      if (tau_w == 0) parallel_abort("WBL: tau_wm=0");
      mu_new = tau_c / tau_w;
      // Stops when old and new ratio agree within 1 percent. tau_c is positive in this branch, so
      // mu_new is not zero.
      if (std::abs(std::abs(mu / mu_new) - 1) <= sp(0.01)) break;
      mu = mu_new;
    }
    p = -std::sqrt(mu / cmu);
  } else {
    // Waves dominate.
    x = kn * wfr / ubm;
    cmu = 1;
    p = 0;
    // With z0 = 0 the last line would divide by zero; x is 0 here, so its power term drops out of
    // delta.
    if (kn == 0) {
      delta = sp(0.4) * std::sqrt(tau_w) * std::exp(-sp(1.45)) / wfr;
      z0a = delta;
      return;
    }
  }
  delta = sp(0.4) * std::sqrt(tau_w * cmu) *
          std::exp(sp(2.96) * std::pow(x, sp(0.071)) - sp(1.45)) / wfr;
  z0a = delta * std::pow(delta / z0, p);
}

}  // namespace orvane
