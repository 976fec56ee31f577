// Tracer transport with explicit horizontal TVD and implicit vertical TVD.
#include "Hydro/transport_TVD_imp.h"

#include <algorithm>
#include <cmath>

#include "Core/orvane_format.h"
#include "Core/orvane_glbl.h"
#include "Core/orvane_msgp.h"
#include "Hydro/transport_TVD.h"

namespace orvane {

using namespace orvane_glbl;
using orvane_msgp::parallel_abort;

namespace {

constexpr int kMaxSolves = 50;              // the last solve of a column is implicit upwind
constexpr double kNoTvdDepth = sp(100000);  // h_tvd at or above this: horizontal upwind
constexpr double kTimeLeftMin = sp(1e-8);   // remaining time that ends the sub-steps
constexpr double kRatioDen = sp(1e-20);
constexpr double kOutRatioMin = sp(1e-5);  // outflow ratios below this carry no term
constexpr double kSpaceRatioMin = sp(1e-6);
constexpr double kTimeRatioMin = sp(1e-10);
constexpr double kTimeBound = sp(1.9998);
constexpr double kDlUnset = sp(-1e20);

void fail_alloc() {
  parallel_abort("Transport: fail to allocate");
}

// trel_tmp (ntracers, nvrt, nea) is the leading block of tr_el (ntracers, nvrt, nea2).
void snapshot() {
  std::copy(tr_el.data(), tr_el.data() + trel_tmp.size(), trel_tmp.data());
}

// Work arrays of one call.
struct Work {
  Array1<int> iupwind;                          // (nea)
  Array1<double> r, s, o;                       // per-tracer accumulators (ntracers)
  Array1<double> vol, rs, ps, fac, rt, pt, dl;  // one column (nvrt)
  Array1<double> lo, di, up, rhs, sol;          // one column system (nvrt)
  Array1<double> dim;                           // diagonal of one tracer (nvrt)
  Array2<double> rhs_t;                         // right-hand sides, row first (nvrt, ntracers)
};

// Length of the next sub-step, taken from time_left: from the Courant rule when renew is
// set, else the previous length cut to what is left.
double next_sub_step(bool renew, int it, int isub, Work& w, double dtb, double& time_left) {
  if (renew) {
    double cand = time_left;
    bool found = false;
    int ie = 0, kk = 0, mm = 0;
    transport_dtb_candidate(false, w.iupwind, cand, found, ie, kk, mm);
    dtb = transport_dtb_reduce(it, isub, cand, found, ie, kk, mm, time_left);
  } else {
    dtb = std::min(dtb, time_left);
  }
  time_left -= dtb;
  return dtb;
}

// ---------------------------------------------------------------- phase H: horizontal TVD
void phase_h(int it, Work& w) {
  const bool tvd = h_tvd < kNoTvdDepth;
  auto& Fh = flux_adv_hface;
  auto& C = tr_el;
  double* num = w.o.data() - 1;
  double* R = w.r.data() - 1;
  double* S = w.s.data() - 1;

  for (int j = 1; j <= ns; ++j)
    for (int k = 1; k <= nvrt; ++k)
      for (int m = 1; m <= ntracers; ++m) flux_mod_hface(m, k, j) = Fh(k, j);

  double time_left = dt, dtb = 0;
  int isub = 0;
  while (true) {
    ++isub;
    if (tvd) {
      // Ratios of the sides between two wet elements that both allow TVD.
      up_rat_hface.fill(transport_unset);
      for (int j = 1; j <= ns; ++j) {
        if (idry_s(j) == 1) continue;
        for (int k = 1; k <= nvrt; ++k)
          for (int m = 1; m <= ntracers; ++m) up_rat_hface(m, k, j) = 0;
        const int e1 = isdel(1, j), e2 = isdel(2, j);
        if (e2 == 0 || idry_e(e1) == 1 || idry_e(e2) == 1 || w.iupwind(e1) != 0 ||
            w.iupwind(e2) != 0)
          continue;
        for (int k = kbs(j) + 1; k <= nvrt; ++k) {
          const double F = Fh(k, j);
          if (F < transport_unset_test) {
            errmsg = free_format("Left out horizontal flux (3):", j, k);
            parallel_abort(errmsg);
          }
          const int u = F > 0 ? e1 : e2, d = F > 0 ? e2 : e1;
          for (int m = 1; m <= ntracers; ++m) num[m] = 0;
          for (int jj = 1; jj <= i34(u); ++jj) {
            const int isd = elside(jj, u);
            int e = ic3(jj, u);
            if (e < 0) e = transport_second_tier(e);
            if (e != 0 && idry_e_2t(e) == 0 && kbs(isd) < k && ssign(jj, u) * Fh(k, isd) < 0)
              for (int m = 1; m <= ntracers; ++m)
                num[m] += std::fabs(Fh(k, isd)) * (C(m, k, e) - C(m, k, u));
          }
          for (int m = 1; m <= ntracers; ++m) {
            const double den = std::fabs(F) * (C(m, k, u) - C(m, k, d));
            if (std::fabs(den) > kRatioDen) up_rat_hface(m, k, j) = num[m] / den;
          }
        }
      }
      orvane_msgp::exchange_s3d_tr2(up_rat_hface);

      // Limited fluxes of the sides with at least one TVD element.
      for (int j = 1; j <= ns; ++j) {
        const int e1 = isdel(1, j), e2 = isdel(2, j);
        if (idry_s(j) == 1 || e2 == 0 || idry_e(e1) == 1 || idry_e(e2) == 1 ||
            (w.iupwind(e1) != 0 && w.iupwind(e2) != 0))
          continue;
        for (int k = kbs(j) + 1; k <= nvrt; ++k) {
          const int u = Fh(k, j) > 0 ? e1 : e2;
          for (int m = 1; m <= ntracers; ++m) {
            double s = 0;
            for (int jj = 1; jj <= i34(u); ++jj) {
              const int isd = elside(jj, u);
              const double r = up_rat_hface(m, k, isd);
              if (kbs(isd) < k && ssign(jj, u) * Fh(k, isd) > 0 && std::fabs(r) > kOutRatioMin)
                s += flux_lim(r) / (2 * r);
            }
            flux_mod_hface(m, k, j) = Fh(k, j) * (1 - flux_lim(up_rat_hface(m, k, j)) / 2 + s);
          }
        }
      }
    }

    dtb = next_sub_step(tvd || isub == 1, it, isub, w, dtb, time_left);

    snapshot();
    for (int i = 1; i <= ne; ++i) {
      if (idry_e(i) == 1) continue;
      for (int k = kbe(i) + 1; k <= nvrt; ++k) {
        const double a = dtb / ((ze(k, i) - ze(k - 1, i)) * area(i));
        for (int m = 1; m <= ntracers; ++m) R[m] = trel_tmp(m, k, i), S[m] = 0;
        transport_hterms(i, k, a, tvd, R, S);
        transport_courant_check(i, k, a, S);
        for (int m = 1; m <= ntracers; ++m) C(m, k, i) = R[m];
      }
      transport_fill_below_bed(i);
    }
    orvane_msgp::exchange_e3d_2t_tr(tr_el);
    if (time_left < kTimeLeftMin) break;
  }
}

// ---------------------------------------------------------------- itr_met 4: horizontal upwind
// The sub-steps follow the Courant rule of phase H on the unlimited fluxes (computed once,
// as a fully upwind phase H does). Each existing face carries flux times face value: the
// neighbour's snapshot on inflow from a wet neighbour, the open-boundary value on inflow
// through an open-boundary side, the prism's own snapshot on outflow; this holds whatever the
// upwind flags of the two elements.
void phase_h_upwind(int it, Work& w) {
  auto& Fh = flux_adv_hface;
  double* R = w.r.data() - 1;
  double* O = w.o.data() - 1;
  for (int j = 1; j <= ns; ++j)
    for (int k = 1; k <= nvrt; ++k)
      for (int m = 1; m <= ntracers; ++m) flux_mod_hface(m, k, j) = Fh(k, j);

  double time_left = dt, dtb = 0;
  int isub = 0;
  while (true) {
    ++isub;
    dtb = next_sub_step(isub == 1, it, isub, w, dtb, time_left);

    snapshot();
    for (int i = 1; i <= ne; ++i) {
      if (idry_e(i) == 1) continue;
      for (int k = kbe(i) + 1; k <= nvrt; ++k) {
        const double a = dtb / ((ze(k, i) - ze(k - 1, i)) * area(i));
        for (int m = 1; m <= ntracers; ++m) R[m] = trel_tmp(m, k, i);
        for (int jj = 1; jj <= i34(i); ++jj) {
          const int isd = elside(jj, i), e = ic3(jj, i);
          if (kbs(isd) >= k || idry_s(isd) == 1) continue;
          if (e != 0 && idry_e(e) == 1) continue;
          if (e == 0 && isbs(isd) <= 0) continue;
          const double q = ssign(jj, i) * Fh(k, isd);  // outflow positive
          if (q >= 0) {
            for (int m = 1; m <= ntracers; ++m) R[m] -= a * q * trel_tmp(m, k, i);
            continue;
          }
          if (e != 0) {
            for (int m = 1; m <= ntracers; ++m) O[m] = trel_tmp(m, k, e);
          } else {
            transport_obc_values(i, k, isd, O);
          }
          for (int m = 1; m <= ntracers; ++m) R[m] -= a * q * O[m];
        }
        for (int m = 1; m <= ntracers; ++m) tr_el(m, k, i) = R[m];
      }
      transport_fill_below_bed(i);
    }
    orvane_msgp::exchange_e3d_2t_tr(tr_el);
    if (time_left < kTimeLeftMin) break;
  }
}

// ---------------------------------------------------------------- phase V: vertical TVD
// One column and tracer: iterates the implicit solve until it settles (at most 50 solves).
void column_vertical(int it, int i, int m, Work& w) {
  const int kb = kbe(i), n = nvrt - kb;
  auto F = [&](int f) -> double { return flux_adv_vface(f, m, i); };
  auto C = [&](int k) -> double& { return tr_el(m, k, i); };
  auto C0 = [&](int k) -> double { return trel_tmp(m, k, i); };
  const bool upwind = w.iupwind(i) == 1;
  auto& V = w.vol;
  auto& rs = w.rs;
  auto& ps = w.ps;
  auto& fac = w.fac;
  auto& rt = w.rt;
  auto& pt = w.pt;
  auto& dl = w.dl;
  // Upwind prism of face f for the time limiter; 0 when there is none.
  auto upwind_prism = [&](int f) {
    if (F(f) >= 0 && f != kb) return f;
    if (F(f) < 0 && f != nvrt) return f + 1;
    return 0;
  };

  for (int iter = 1;; ++iter) {
    const bool last = iter == kMaxSolves;
    // Space ratios and limiter.
    rs.fill(0), ps.fill(0);
    for (int f = kb + 1; f <= nvrt - 1; ++f) {
      const int u = F(f) >= 0 ? f : f + 1, d = F(f) >= 0 ? f + 1 : f;
      double num = 0;
      if (F(u) < 0 && u != nvrt) num += std::fabs(F(u)) * (C(u + 1) - C(u));
      if (u != kb + 1 && F(u - 1) > 0) num += std::fabs(F(u - 1)) * (C(u - 1) - C(u));
      const double den = std::fabs(F(f)) * (C(u) - C(d));
      if (std::fabs(den) > kRatioDen) rs(f) = num / den;
      ps(f) = std::max({0.0, std::min(2 * rs(f), 1.0), std::min(rs(f), 2.0)});
    }
    if (upwind || last) ps.fill(0);

    // Face factors from the outflow faces of the downwind prism.
    fac.fill(1);
    for (int f = kb + 1; f <= nvrt - 1; ++f) {
      const int p = F(f) <= 0 ? f : f + 1;
      double s = 0;
      if (F(p) > 0 && std::fabs(rs(p)) > kSpaceRatioMin) s = ps(p) / rs(p);
      if (F(p - 1) < 0 && std::fabs(rs(p - 1)) > kSpaceRatioMin) s += ps(p - 1) / rs(p - 1);
      fac(f) = 1 + 0.5 * (s - ps(f));
      if (fac(f) < 0) {
        errmsg = free_format("TRANS_IMP: mod. flux<0:", ielg(i), f, fac(f));
        parallel_abort(errmsg);
      }
    }

    // Time ratios and limiter.
    rt.fill(0), pt.fill(0);
    for (int f = kb + 1; f <= nvrt - 1; ++f) {
      const int u = F(f) >= 0 ? f : f + 1, d = F(f) >= 0 ? f + 1 : f;
      double q = F(d) > 0 ? std::fabs(F(d)) : 0.0;
      if (F(d - 1) < 0 && d != kb + 1) q += std::fabs(F(d - 1));
      const double den = std::fabs(F(f)) * (C(u) - C0(u));
      if (std::fabs(den) > kRatioDen) rt(f) = (C(d) - C0(d)) * q / den;
      pt(f) = std::max(0.0, std::min(1.0, rt(f)));
    }
    for (int f = kb; f <= nvrt; ++f) {
      const int j = upwind_prism(f);
      if (j == 0 || !(F(j) * F(j - 1) > 0)) continue;
      if (rt(f) > 0 || f == kb || f == nvrt) {
        const double t = kTimeBound * V(j) / (dt * std::fabs(F(f)));
        if (t <= 0) parallel_abort("TRANS_IMP: tmp<=0(1)");
        pt(f) = std::min(1.0, t);
      }
    }

    // Time corrections of the faces whose upwind prism passes the flow straight through.
    dl.fill(kDlUnset);
    for (int f = kb; f <= nvrt; ++f) {
      const int j = upwind_prism(f);
      if (j == 0 || !(F(j - 1) * F(j) > 0)) continue;
      const int g = 2 * j - f - 1;
      const double x = std::fabs(rt(g)) > kTimeRatioMin ? pt(g) / rt(g) : 0.0;
      dl(f) = 0.5 * std::fabs(F(f)) * (x - pt(f));
    }

    // Column system.
    for (int k = kb + 1; k <= nvrt; ++k) {
      const int r = k - kb;
      const double wk = dt / V(k);
      double ft = 1;
      w.lo(r) = 0, w.di(r) = 0, w.up(r) = 0;
      if (F(k) * F(k - 1) > 0) {
        const int of = F(k) > 0 ? k : k - 1;
        if (dl(of) < -1e10) {
          errmsg =
              free_format(of == k ? "TRANS_IMP, flux_mod_v2(1):" : "TRANS_IMP, flux_mod_v2(2):", it,
                          iter, m, ielg(i));
          parallel_abort(errmsg);
        }
        ft = 1 + dl(of) * wk;
        if (ft <= 0) {
          errmsg = free_format("TRANS_IMP, mod.  flux<=0:", it, iter, m, ielg(i), k, ft);
          parallel_abort(errmsg);
        }
      }
      if (upwind || last) ft = 1;
      w.di(r) += ft;
      w.rhs(r) = ft * C0(k);
      if (k != nvrt && F(k) < 0) {
        const double t = std::fabs(F(k) * fac(k)) * wk;
        w.up(r) -= t, w.di(r) += t;
      }
      if (k - 1 != kb && F(k - 1) > 0) {
        const double t = std::fabs(F(k - 1) * fac(k - 1)) * wk;
        w.lo(r) -= t, w.di(r) += t;
      }
    }
    transport_solve_column(n, 1, 1, w.lo.data(), w.di.data(), w.up.data(), w.rhs.data(),
                           w.sol.data());
    double dc = 0, cn = 0;
    for (int r = 1; r <= n; ++r) {
      const double c = C(kb + r);
      dc += (w.sol(r) - c) * (w.sol(r) - c);
      cn += c * c;
      C(kb + r) = w.sol(r);
    }
    dc = std::sqrt(dc), cn = std::sqrt(cn);
    if (last || dc <= eps1_tvd_imp * cn + eps2_tvd_imp) break;
  }
}

void phase_v(int it, Work& w) {
  snapshot();
  for (int i = 1; i <= nea; ++i) {
    if (idry_e(i) != 0) continue;
    for (int k = kbe(i) + 1; k <= nvrt; ++k) w.vol(k) = (ze(k, i) - ze(k - 1, i)) * area(i);
    for (int m = 1; m <= ntracers; ++m) column_vertical(it, i, m, w);
    transport_fill_below_bed(i);
  }
}

// ---------------------------------------------------------------- phase D: diffusion, sources
void phase_d(Work& w, double& difnum_max_call) {
  snapshot();
  difnum_max_call = 0;
  double* R = w.r.data() - 1;
  for (int i = 1; i <= ne; ++i) {
    if (idry_e(i) == 1) continue;
    const int kb = kbe(i), n = nvrt - kb;
    // The diffusion rows and the face diffusion numbers serve every tracer: formed once per
    // column, with the same operations per tracer as a tracer-by-tracer pass.
    transport_vdiff_rows(i, dt, w.lo.data() - 1, w.di.data() - 1, w.up.data() - 1);
    for (int k = kb + 1; k <= nvrt; ++k) {
      const int r = k - kb;
      const double a = dt / ((ze(k, i) - ze(k - 1, i)) * area(i));
      for (int m = 1; m <= ntracers; ++m) {
        R[m] = trel_tmp(m, k, i);
        if (k == nvrt) R[m] += flx_sf(m, i) * a * area(i);
        if (k == kb + 1) R[m] -= flx_bt(m, i) * a * area(i);
        R[m] += bdy_frc(m, k, i) * dt;
      }
      transport_hdiff(i, k, a, 1, ntracers, R, difnum_max_call, "TRAN_IMP: av_h<=0");
      for (int m = 1; m <= ntracers; ++m) w.rhs_t(r, m) = R[m];
    }
    const double a_top = dt / ((ze(nvrt, i) - ze(nvrt - 1, i)) * area(i));
    for (int m = 1; m <= ntracers; ++m) {
      // Settling out through the surface: the tracer's own surface diagonal.
      for (int r = 1; r <= n; ++r) w.dim(r) = w.di(r);
      w.dim(n) += wsett(m) * a_top * area(i);
      transport_solve_column(n, 1, 1, w.lo.data(), w.dim.data(), w.up.data(), w.rhs_t.ptr(1, m),
                             w.sol.data());
      for (int r = 1; r <= n; ++r) tr_el(m, kb + r, i) = w.sol(r);
    }
    transport_clamp(i);
    transport_fill_below_bed(i);
  }
}

}  // namespace

void do_transport_tvd_imp(int it, bool /*tvd_flag*/, int /*ntr*/, double& difnum_max_call) {
  transport_alloc_scratch(false);
  Work w;
  bool ok = w.iupwind.allocate(nea) && w.r.allocate(ntracers) && w.s.allocate(ntracers) &&
            w.o.allocate(ntracers);
  for (Array1<double>* a : {&w.vol, &w.rs, &w.ps, &w.fac, &w.rt, &w.pt, &w.dl, &w.lo, &w.di, &w.up,
                            &w.rhs, &w.sol, &w.dim})
    ok = ok && a->allocate(nvrt);
  ok = ok && w.rhs_t.allocate(nvrt, ntracers);
  if (!ok) fail_alloc();

  transport_refresh_2t();
  transport_hface_fluxes();
  transport_upwind_flags(nea, w.iupwind);
  if (itr_met == 4)
    phase_h_upwind(it, w);
  else
    phase_h(it, w);
  phase_v(it, w);
  phase_d(w, difnum_max_call);

  orvane_msgp::exchange_e3d_2t_tr(tr_el);
  transport_difnum_warning("TRAN_IMP, diffusion # exceeds 0.5:", it, difnum_max_call);
  transport_release_scratch();
}

}  // namespace orvane
