// Stage 10: turbulence closure by itur. Reads cdp and tau of this step, the velocities,
// densities and levels of the last one; leaves dfv, dfh and, for the two-equation closure,
// q2, xl, dfq1 and dfq2. itur 2: Richardson-number closure; 5: river closure from the bed
// slope; 3: two-equation closure; any other value keeps what initialisation set.
#include <algorithm>
#include <cmath>
#include <vector>

#include "Core/orvane_alloc.h"
#include "Core/orvane_format.h"
#include "Core/orvane_glbl.h"
#include "Core/orvane_log.h"
#include "Core/orvane_msgp.h"
#include "Core/orvane_sp.h"
#include "Hydro/misc_subs.h"
#include "Hydro/orvane_step.h"
#include "Hydro/solver_subs.h"
#include "Hydro/stop_run.h"

namespace orvane {

using namespace orvane_glbl;

namespace {

// x := bound when x exceeds it, or is not a number.
inline void lower_to(double& x, double bound) {
  if (!(x <= bound)) x = bound;
}
// x := bound when x lies below it, or is not a number.
inline void raise_to(double& x, double bound) {
  if (!(x >= bound)) x = bound;
}

// ---------------------------------------------------------------- itur = 2
constexpr double kGrav = 9.81;                      // [m s-2]
constexpr double kN2Offset = 4.360000000000001e-6;  // background buoyancy term [m-1]
constexpr double kShearFloor = 1e-10;               // smallest squared shear [s-2]
constexpr double kRiFactor = 5;                     // f = 1 + 5 Ri

void closure_pp() {
  dfv.fill(0), dfh.fill(0);

  for (int i = 1; i <= npa; ++i) {
    if (idry(i) == 1) continue;
    if (prho(1, i) < -98) stop_run("Impossible dry 1");
    const double d = dp(i);
    double vmax = vdmax_pp2, vmin = vdmin_pp2, tmin = tdmin_pp2;
    if (d <= h1_pp) {
      vmax = vdmax_pp1, vmin = vdmin_pp1, tmin = tdmin_pp1;
    } else if (d < h2_pp) {
      const auto between = [&](double x1, double x2) {
        return x1 + (d - h1_pp) * (x2 - x1) / (h2_pp - h1_pp);
      };
      vmax = between(vdmax_pp1, vdmax_pp2);
      vmin = between(vdmin_pp1, vdmin_pp2);
      tmin = between(tdmin_pp1, tdmin_pp2);
    }
    const int kb = kbp(i);
    for (int k = kb; k <= nvrt; ++k) {
      double grad = 0;
      if (k != kb && k != nvrt)
        grad = (prho(k + 1, i) - prho(k - 1, i)) / (znl(k + 1, i) - znl(k - 1, i));
      const double n2 = -kGrav * (grad / 1000 + kN2Offset);
      const int k1 = std::min(k + 1, nvrt), k2 = std::max(k - 1, kb);
      if (k1 == k2) stop_run("STEP: k1=k2");
      const double dz = znl(k1, i) - znl(k2, i);
      const double du = (uu2(k1, i) - uu2(k2, i)) / dz, dv = (vv2(k1, i) - vv2(k2, i)) / dz;
      double s2 = du * du + dv * dv;
      raise_to(s2, kShearFloor);
      double ri = n2 / s2;
      raise_to(ri, 0);
      const double f = 1 + kRiFactor * ri;
      dfv(k, i) = vmax / (f * f) + vmin;
      dfh(k, i) = dfv(k, i) / f + tmin;
    }
  }
  mirror_line(free_format("done turbulence closure (PP)..."));
}

// ---------------------------------------------------------------- itur = 5
// 0.4 sqrt(9.81) / 6 in single precision: dfv = c sqrt(S) H^1.5 is the depth mean of the
// parabolic profile kappa u* z (1 - z / H) with u* = sqrt(g H S).
constexpr double kRiverCoef = sp(0.2088);
constexpr const char* kRiverFailure = " iturb==5 allocation failure";

void closure_river() {
  Array2<double> dpdxy_el;
  Array1<double> slope_el, slope_nd;
  Array3<double> mix;  // (dfv, dfh) of every level and node, for the ghost exchange
  AllocGroup g(kRiverFailure);
  g(slope_nd, npa)(slope_el, nea)(dpdxy_el, 2, nea)(mix, 2, nvrt, npa);

  // Bed slope of the wet elements; a dry element counts as flat.
  for (int e = 1; e <= nea; ++e) {
    if (idry_e(e) == 1) continue;
    double gx = 0, gy = 0;
    for (int j = 1; j <= 3; ++j) {
      gx += dp(elnode(j, e)) * dldxy(j, 1, e);
      gy += dp(elnode(j, e)) * dldxy(j, 2, e);
    }
    dpdxy_el(1, e) = gx, dpdxy_el(2, e) = gy;
    slope_el(e) = std::sqrt(gx * gx + gy * gy);
  }

  dfv.fill(0), dfh.fill(0);

  // Resident nodes hold their whole ball; ghosts take their owners' values below.
  for (int i = 1; i <= np; ++i) {
    if (idry(i) == 1) continue;
    double sum = 0;
    for (int m = 1; m <= nne(i); ++m) sum += slope_el(indel(m, i));
    slope_nd(i) = sum / nne(i);
    const double h = znl(nvrt, i) - znl(kbp(i), i);
    const double v = kRiverCoef * std::sqrt(slope_nd(i)) * std::pow(h, 1.5);
    for (int k = kbp(i); k <= nvrt; ++k) dfv(k, i) = dfh(k, i) = v;
  }
  for (int i = 1; i <= npa; ++i)
    for (int k = 1; k <= nvrt; ++k) mix(1, k, i) = dfv(k, i), mix(2, k, i) = dfh(k, i);
  orvane_msgp::exchange_p3d_2(mix);
  for (int i = np + 1; i <= npa; ++i)
    for (int k = 1; k <= nvrt; ++k) dfv(k, i) = mix(1, k, i), dfh(k, i) = mix(2, k, i);

  mirror_line(free_format("done turbulence closure (River)..."));
}

// ---------------------------------------------------------------- itur = 3
constexpr double kGravRho = 0.00981;        // g over a reference density of 1000
constexpr double kB1Two3 = sp(6.507369);    // q2 = this x u*^2 at a wall [-]
constexpr double kKappaSp = sp(0.4);        // von Karman constant, single precision
constexpr double kKappa = 0.4;              // the same in double precision
constexpr double kBottomLengthCap = 2.5;    // largest bottom length over kappa [m]
constexpr double kStableLength = sp(0.56);  // length limit in stable layers [-]
constexpr double kWall1 = sp(1.33), kWall2 = sp(0.25);

// One column's work space, indexed by level - 1 (a layer by its upper level - 1); the rows
// of the two systems are levels kbp + 1..nvrt.
struct Column {
  std::vector<double> dz, m2, b, qm, lm, c3, c2, lmax;    // layers; lmax by level
  std::vector<double> prod, pos, diss;                    // the system's layer terms
  std::vector<double> psi, q2new;                         // levels
  std::vector<double> lower, diag, upper, rhs, sol, gam;  // rows
  explicit Column(int n)
      : dz(n),
        m2(n),
        b(n),
        qm(n),
        lm(n),
        c3(n),
        c2(n),
        lmax(n),
        prod(n),
        pos(n),
        diss(n),
        psi(n),
        q2new(n),
        lower(n),
        diag(n),
        upper(n),
        rhs(n),
        sol(n),
        gam(n) {}
};

// x^e for the exponents of the closure variable, resolved once: the methods' exponents are
// mostly 0, +-1 or +-1.5, which need no pow.
struct Power {
  enum Kind { one, same, inverse, root3, inv_root3, general } kind = general;
  double e = 0;
  explicit Power(double ex) : e(ex) {
    kind = ex == 0      ? one
           : ex == 1    ? same
           : ex == -1   ? inverse
           : ex == 1.5  ? root3
           : ex == -1.5 ? inv_root3
                        : general;
  }
  double operator()(double x) const {
    switch (kind) {
      case one:
        return 1;
      case same:
        return x;
      case inverse:
        return 1 / x;
      case root3:
        return x * std::sqrt(x);
      case inv_root3:
        return 1 / (x * std::sqrt(x));
      default:
        return std::pow(x, e);
    }
  }
};

// c3 of a layer by its buoyancy term: 0.9 for "MY"; else 1 in an unstable layer and the
// method's value in the others, where an unknown method stops the run.
struct C3 {
  bool my = mid == "MY", known = true;
  double stable = 0;
  C3() {
    if (mid == "KE")
      stable = sp(-0.52);
    else if (mid == "KL")
      stable = sp(2.53);
    else if (mid == "KW")
      stable = sp(-0.58);
    else if (mid == "UB")
      stable = sp(0.1);
    else
      known = false;
  }
  double operator()(double bk) const {
    if (my) return sp(0.9);
    if (bk > 0) return 1;
    if (!known) stop_with("Unknown closure model:", pad_to(mid, 2));
    return stable;
  }
};

// Node i in its dry or one-layer state.
void closure_rest(int i) {
  for (int k = 1; k <= nvrt; ++k) {
    q2(k, i) = q2min, xl(k, i) = xlmin2(i);
    dfv(k, i) = dfh(k, i) = dfq1(k, i) = dfq2(k, i) = diffmin(i);
  }
}

// The system of one closure variable over rows kbp + 1..nvrt (linear elements in the
// vertical) from the last step's level values var, its diffusivity dfq (column of node i)
// and the layer terms prod (production P), pos (right-hand side when P >= 0) and diss
// (dissipation factor: s = diss / L dz / 6 dt).
void assemble(Column& c, int kb, const double* var, const double* dfq) {
  for (int r = 0; r < nvrt - kb; ++r) c.lower[r] = c.diag[r] = c.upper[r] = c.rhs[r] = 0;
  // Each layer between two rows adds to both; the bottom layer has one row and adds nothing
  // (that row takes the bottom value).
  for (int lay = kb + 2; lay <= nvrt; ++lay) {
    const int kl = lay - 1, ku = lay, L = lay - 1;
    const double h = c.dz[L], p = c.prod[L];
    const double d = (dfq[ku - 1] + dfq[kl - 1]) / 2 * dt / h;
    const double s = c.diss[L] / c.lm[L] * h / 6 * dt;
    const double e = p * (h * dt / 6) / c.qm[L];
    // Row k with neighbour kn, nb its coefficient to the neighbour.
    const auto add = [&](int k, int kn, double& nb) {
      const int r = k - kb - 1;
      c.diag[r] += h / 3 + d;
      nb += h / 6 - d;
      c.rhs[r] += h / 6 * (2 * var[k - 1] + var[kn - 1]);
      if (p >= 0) {
        c.rhs[r] += c.pos[L];
      } else {
        c.diag[r] -= 2 * e;
        nb -= e;
      }
      c.diag[r] += 2 * s;
      nb += s;
    };
    add(kl, ku, c.upper[kl - kb - 1]);
    add(ku, kl, c.lower[ku - kb - 1]);
  }
}

void solve(Column& c, int kb) {
  tridag(nvrt, 1, nvrt - kb, 1, c.lower.data(), c.diag.data(), c.upper.data(), c.rhs.data(),
         c.sol.data(), c.gam.data());
}

void closure_two_eq() {
  Column c(nvrt);
  const C3 c3_of;
  const double cm3 = cmiu0 * cmiu0 * cmiu0;
  const double cm_p = std::pow(cmiu0, rpub), cm_mp = std::pow(cmiu0, -rpub);
  const Power pow_m(rmub), pow_n(rnub), pow_minus_m(-rmub), pow_inv_n(1 / rnub);
  const bool wall = mid == "MY" || mid == "KL";

  for (int i = 1; i <= npa; ++i) {
    const int kb = kbp(i);
    // 1: nothing to mix.
    if (idry(i) == 1 || kb == nvrt - 1) {
      closure_rest(i);
      continue;
    }
    if (prho(1, i) < -98) stop_run("STEP: Impossible dry 2");
    const double eta = eta2(i), depth = dp(i), lmin = xlmin2(i);
    // The node's columns, level k at [k - 1].
    const double *z = znl.ptr(1, i), *u = uu2.ptr(1, i), *v = vv2.ptr(1, i);
    const double* rho = prho.ptr(1, i);
    double *q2c = q2.ptr(1, i), *xlc = xl.ptr(1, i);
    double *fv = dfv.ptr(1, i), *fh = dfh.ptr(1, i), *f1 = dfq1.ptr(1, i), *f2 = dfq2.ptr(1, i);

    // 3: layer quantities from the last step's values (layer k between levels k - 1, k).
    for (int lay = kb + 1; lay <= nvrt; ++lay) {
      const int L = lay - 1;
      const double h = z[L] - z[L - 1];
      const double du = (u[L] - u[L - 1]) / h, dv = (v[L] - v[L - 1]) / h;
      c.dz[L] = h;
      c.m2[L] = du * du + dv * dv;
      c.b[L] = kGravRho * (rho[L] - rho[L - 1]) / h;
      c.qm[L] = (q2c[L] + q2c[L - 1]) / 2;
      c.lm[L] = (xlc[L] + xlc[L - 1]) / 2;
      c.c3[L] = c3_of(c.b[L]);
      c.c2[L] = cpsi2;
      if (wall) {
        const double zc = (z[L] + z[L - 1]) / 2;
        const double ds = eta - zc, db = zc + depth;
        if (ds == 0 || db == 0) stop_with("Zero in proximity function:", i, lay);
        const double rb = c.lm[L] / kKappaSp / db, rs = c.lm[L] / kKappaSp / ds;
        c.c2[L] = cpsi2 * (1 + kWall1 * rb * rb + kWall2 * rs * rs);
      }
    }

    // 4: upper bound of the length scale.
    for (int k = kb + 1; k <= nvrt; ++k) {
      const double to_top = eta - z[k - 1], to_bed = z[k - 1] + depth;
      const double lmax =
          k < nvrt ? kKappaSp * std::min(to_top, to_bed) : std::max(lmin, kKappa * c.dz[nvrt - 1]);
      if (!(lmax > 0)) stop_with("Dist<0 in MY-G", i, k, eta + depth, to_top, to_bed);
      c.lmax[k - 1] = lmax;
    }

    // 5: boundary values.
    const double taum = std::sqrt(tau(1, i) * tau(1, i) + tau(2, i) * tau(2, i));
    const double q2_s = std::max(q2min, 0.5 * kB1Two3 * taum);
    const double ub = u[kb], vb = v[kb];
    const double q2_b = std::max(q2min, 0.5 * kB1Two3 * cdp(i) * (ub * ub + vb * vb));
    const double l_b = std::max(lmin, kKappa * std::min(kBottomLengthCap, xlsc0 * c.dz[kb]));
    const double l_s = std::max(lmin, kKappa * xlsc0 * c.dz[nvrt - 1]);

    // 6: q2.
    for (int lay = kb + 1; lay <= nvrt; ++lay) {
      const int L = lay - 1;
      const double p = (fv[L] + fv[L - 1]) / 2 * c.m2[L] + (fh[L] + fh[L - 1]) / 2 * c.b[L];
      c.prod[L] = p;
      c.pos[L] = p * c.dz[L] * dt / 2;
      c.diss[L] = std::sqrt(c.qm[L]) * cm3;
    }
    assemble(c, kb, q2c, f1);
    solve(c, kb);
    for (int k = kb + 2; k < nvrt; ++k) c.q2new[k - 1] = std::max(q2min, c.sol[k - kb - 1]);
    c.q2new[nvrt - 1] = q2_s;
    c.q2new[kb - 1] = c.q2new[kb] = q2_b;

    // 7: psi, from the last step's q2 and xl.
    for (int k = kb; k <= nvrt; ++k) c.psi[k - 1] = cm_p * pow_m(q2c[k - 1]) * pow_n(xlc[k - 1]);
    for (int lay = kb + 1; lay <= nvrt; ++lay) {
      const int L = lay - 1;
      const double h = c.dz[L];
      const double p = (fh[L] + fh[L - 1]) * c.c3[L] * 0.5 * c.b[L] +
                       (fv[L] + fv[L - 1]) * cpsi1 * 0.5 * c.m2[L];
      c.prod[L] = p;
      c.pos[L] = p * (h * dt / 2) * (c.psi[L - 1] + c.psi[L]) / 2 / c.qm[L];
      c.diss[L] = std::sqrt(c.qm[L]) * cm3 * c.c2[L];
    }
    assemble(c, kb, c.psi.data(), f2);
    for (int k : {nvrt, kb + 1})
      c.diag[k - kb - 1] += rnub * kKappaSp * dt * f2[k - 1] / xlc[k - 1];
    solve(c, kb);

    // 8: the new length scale and its limits, in this order.
    for (int k = kb + 1; k <= nvrt; ++k) {
      const double q = c.q2new[k - 1];
      double l = l_b;
      if (k == nvrt) {
        l = l_s;
      } else if (k > kb + 1) {
        const double psi = std::max(psimin, c.sol[k - kb - 1]);
        l = pow_inv_n(cm_mp * psi * pow_minus_m(q));
      }
      if (c.b[k - 1] < 0) lower_to(l, std::sqrt(-kStableLength * q / c.b[k - 1]));
      const double qs = cmiu0 * std::sqrt(q);
      lower_to(l, qs * qs * qs / eps_min);
      lower_to(l, c.lmax[k - 1]);
      raise_to(l, lmin);
      q2c[k - 1] = q, xlc[k - 1] = l;
      if (q < 0) stop_with("Negative q2", q, l);
    }
    // 9
    q2c[kb - 1] = q2c[kb], xlc[kb - 1] = xlc[kb];

    // 10: stability functions, bounded.
    const double lo = diffmin(i), hi = diffmax(i);
    for (int k = kb; k <= nvrt; ++k) {
      double vd, td, qd1, qd2;
      asm_(i, k, vd, td, qd1, qd2);
      fv[k - 1] = std::min(std::max(vd, lo), hi);
      fh[k - 1] = std::min(std::max(td, lo), hi);
      f1[k - 1] = std::min(std::max(qd1, lo), hi);
      f2[k - 1] = std::min(std::max(qd2, lo), hi);
    }
    // 11: levels below the bottom copy it.
    for (int k = 1; k < kb; ++k) {
      q2c[k - 1] = q2c[kb - 1], xlc[k - 1] = xlc[kb - 1];
      fv[k - 1] = fv[kb - 1], fh[k - 1] = fh[kb - 1];
      f1[k - 1] = f1[kb - 1], f2[k - 1] = f2[kb - 1];
    }
  }
  mirror_line(free_format("done MYG-UB two-eq..."));
}

}  // namespace

void step_closure(int) {
  if (itur == 2) closure_pp();
  if (itur == 5) closure_river();
  if (itur == 3) closure_two_eq();
}

}  // namespace orvane
