// Splines along a column, vertical interpolation, stability functions of the turbulence
// closure and horizontal gradients of nodal profiles.
#include <algorithm>
#include <cmath>
#include <vector>

#include "Core/orvane_msgp.h"
#include "Hydro/misc_subs.h"

namespace orvane {

using namespace orvane_glbl;
using orvane_msgp::parallel_abort;

namespace {

// Thomas algorithm for one right-hand side; the spline system is diagonally dominant.
void solve_tridiagonal(int n, const std::vector<double>& a, const std::vector<double>& b,
                       const std::vector<double>& c, const std::vector<double>& r, double* x) {
  std::vector<double> gam(std::size_t(n) + 1);
  double bet = b[1];
  x[0] = r[1] / bet;
  for (int j = 2; j <= n; ++j) {
    gam[j] = c[j - 1] / bet;
    bet = b[j] - a[j] * gam[j];
    if (bet == 0) parallel_abort("TRIDAG: failed");
    x[j - 1] = (r[j] - a[j] * x[j - 2]) / bet;
  }
  for (int j = n - 1; j >= 1; --j) x[j - 1] -= gam[j + 1] * x[j];
}

}  // namespace

void cubic_spline(int npt, const double* xs, const double* ys, double slope_lo, double slope_hi,
                  double* ys_dd, double* ys_d) {
  if (npt < 2) parallel_abort("CUBIC_SP: npts<2");
  // 1-based views of the points.
  auto X = [&](int i) { return xs[i - 1]; };
  auto Y = [&](int i) { return ys[i - 1]; };
  auto H = [&](int i) { return xs[i] - xs[i - 1]; };

  const std::size_t n1 = std::size_t(npt) + 1;
  std::vector<double> a(n1), b(n1), c(n1), r(n1);
  for (int i = 1; i <= npt; ++i) {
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
  solve_tridiagonal(npt, a, b, c, r, ys_dd);

  ys_d[0] = slope_lo;
  ys_d[npt - 1] = slope_hi;
  for (int i = 2; i <= npt - 1; ++i)
    ys_d[i - 1] = (Y(i + 1) - Y(i)) / H(i) - (2 * ys_dd[i - 1] + ys_dd[i]) * H(i) / 6;
}

void eval_cubic_spline(int npt, const double* xs, const double* ys, const double* ys_dd, int nq,
                       const double* xq, int below_mode, double x_lo, double x_hi, double* yq) {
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
    yq[i - 1] = A * ys[jf - 1] + B * ys[jf] +
                ((A * A * A - A) * ys_dd[jf - 1] + (B * B * B - B) * ys_dd[jf]) * h * h / 6;
  }
}

void do_cubic_spline(int npt, const double* xs, const double* ys, double slope_lo,
                     double slope_hi, int nq, const double* xq, int below_mode, double x_lo,
                     double x_hi, double* yq) {
  std::vector<double> dd(std::size_t(std::max(npt, 1))), d1(std::size_t(std::max(npt, 1)));
  cubic_spline(npt, xs, ys, slope_lo, slope_hi, dd.data(), d1.data());
  eval_cubic_spline(npt, xs, ys, dd.data(), nq, xq, below_mode, x_lo, x_hi, yq);
}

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
  const double w = (z_target - Z(kf)) / (Z(kf + 1) - Z(kf));
  for (int v = 1; v <= nvar; ++v)
    vout[v - 1] = (1 - w) * vin[(v - 1) + std::size_t(kf - 1) * ld] +
                  w * vin[(v - 1) + std::size_t(kf) * ld];
}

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
  if (k != kbp(j) && k != nvrt)
    gh = (prho(k + 1, j) - prho(k - 1, j)) / (znl(k + 1, j) - znl(k - 1, j)) * kGravOverRho;
  gh = gh * xl(k, j) * xl(k, j) * sp(0.5) / q2(k, j);
  if (std::isnan(gh)) gh = kGhMin;
  gh = std::clamp(gh, kGhMin, kGhMax);

  double sm = 0, sh = 0, sq = 0, sk = 0;
  if (stab == "GA") {
    sm = (sp(0.39327) - sp(3.0858) * gh) / ((1 - sp(34.676) * gh) * (1 - sp(6.1272) * gh)) *
         kSqrt2;
    sh = sp(0.49393) / (1 - sp(34.676) * gh) * kSqrt2;
    sq = sk = 0.2828427166893039;
  } else if (stab == "KC") {
    const double sh0 = sp(0.4939) / (1 - sp(30.19) * gh);
    sm = (sp(0.392) + sp(17.07) * sh0 * gh) / (1 - sp(6.127) * gh) * kSqrt2;
    sh = sh0 * kSqrt2;
    sq = sm / schk;
    sk = sm / schpsi;
  } else {
    errmsg = free_format("Unknown ASM:", stab);
    parallel_abort(errmsg);
  }

  const double s = std::sqrt(q2(k, j)) * xl(k, j);
  visc_out = s * sm;
  diff_out = s * sh;
  diffq_out = s * sq;
  diffpsi_out = s * sk;
}

}  // namespace orvane
