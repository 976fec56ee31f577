// Tracer transport with explicit horizontal TVD and implicit vertical TVD.
#include "Hydro/transport_TVD_imp.h"

#include <algorithm>
#include <cmath>
#include <utility>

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
constexpr double kSpaceRatioMin = sp(1e-6);
constexpr double kTimeRatioMin = sp(1e-10);
constexpr double kTimeBound = sp(1.9998);
constexpr double kDlUnset = sp(-1e20);

// ---------------------------------------------------------------- horizontal advection
// Ratios of the sides between two wet elements that both allow TVD, then the limited fluxes
// of the sides with at least one such element.
void horizontal_limited_fluxes() {
  auto& Fh = flux_adv_hface;
  auto& C = tr_el;
  const Array1<int>& iupwind = transport_work.iupwind;
  const Base1<double> num = transport_work.o.base1();
  up_rat_hface.fill(transport_unset);
  for (int j = 1; j <= ns; ++j) {
    if (idry_s(j) == 1) continue;
    transport_preset_ratios(up_rat_hface, j, 0);
    const int e1 = isdel(1, j), e2 = isdel(2, j);
    if (e2 == 0 || idry_e(e1) == 1 || idry_e(e2) == 1 || iupwind(e1) != 0 || iupwind(e2) != 0)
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
        transport_set_ratio(up_rat_hface(m, k, j), num[m],
                            std::fabs(F) * (C(m, k, u) - C(m, k, d)));
      }
    }
  }
  orvane_msgp::exchange_s3d_tr2(up_rat_hface);

  for (int j = 1; j <= ns; ++j) {
    const int e1 = isdel(1, j), e2 = isdel(2, j);
    if (idry_s(j) == 1 || e2 == 0 || idry_e(e1) == 1 || idry_e(e2) == 1 ||
        (iupwind(e1) != 0 && iupwind(e2) != 0))
      continue;
    for (int k = kbs(j) + 1; k <= nvrt; ++k) {
      const int u = Fh(k, j) > 0 ? e1 : e2;
      for (int m = 1; m <= ntracers; ++m) {
        const double s = transport_hface_outflow_sum(0, m, k, u, transport_out_ratio_min);
        flux_mod_hface(m, k, j) = Fh(k, j) * (1 - flux_lim(up_rat_hface(m, k, j)) / 2 + s);
      }
    }
  }
}

// Explicit horizontal advection in Courant-limited sub-steps, TVD with tvd (ratios and
// limited fluxes renewed every sub-step) and upwind without. Every inflow face adds its flux
// times the face value minus the prism's own snapshot, so a uniform tracer stays uniform
// whatever the flow. itr_met 4 runs it upwind without the Courant check.
void horizontal_advection(int it, bool tvd, bool courant_check) {
  const Base1<double> R = transport_work.r.base1(), S = transport_work.s.base1();
  transport_unlimited_hfluxes();

  double time_left = dt, dtb = 0;
  int isub = 0;
  while (true) {
    ++isub;
    if (tvd) horizontal_limited_fluxes();
    dtb = transport_next_substep(tvd || isub == 1, false, it, isub, dtb, time_left);

    transport_snapshot();
    for (int i = 1; i <= ne; ++i) {
      if (idry_e(i) == 1) continue;
      for (int k = kbe(i) + 1; k <= nvrt; ++k) {
        const double a = dtb / ((ze(k, i) - ze(k - 1, i)) * area(i));
        for (int m = 1; m <= ntracers; ++m) R[m] = trel_tmp(m, k, i), S[m] = 0;
        transport_hterms(i, k, a, tvd, R, S);
        if (courant_check)
          transport_courant_check(i, k, a, std::as_const(transport_work.s).base1());
        for (int m = 1; m <= ntracers; ++m) tr_el(m, k, i) = R[m];
      }
      transport_fill_below_bed(i);
    }
    orvane_msgp::exchange_e3d_2t_tr(tr_el);
    if (time_left < transport_time_left_min) break;
  }
}

// ---------------------------------------------------------------- vertical advection
// One column and tracer: iterates the implicit solve until it settles (at most 50 solves).
void column_vertical(int it, int i, int m) {
  TransportWork& w = transport_work;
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
      transport_set_ratio(rs(f), num, std::fabs(F(f)) * (C(u) - C(d)));
      // Superbee in both programs: the vertical limiter is not flux_lim.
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
      transport_set_ratio(rt(f), (C(d) - C0(d)) * q, std::fabs(F(f)) * (C(u) - C0(u)));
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
      w.rhs1(r) = ft * C0(k);
      if (k != nvrt && F(k) < 0) {
        const double t = std::fabs(F(k) * fac(k)) * wk;
        w.up(r) -= t, w.di(r) += t;
      }
      if (k - 1 != kb && F(k - 1) > 0) {
        const double t = std::fabs(F(k - 1) * fac(k - 1)) * wk;
        w.lo(r) -= t, w.di(r) += t;
      }
    }
    transport_solve_column(n, 1, 1, w.lo.data(), w.di.data(), w.up.data(), w.rhs1.data(),
                           w.sol1.data());
    double dc = 0, cn = 0;
    for (int r = 1; r <= n; ++r) {
      const double c = C(kb + r);
      dc += (w.sol1(r) - c) * (w.sol1(r) - c);
      cn += c * c;
      C(kb + r) = w.sol1(r);
    }
    dc = std::sqrt(dc), cn = std::sqrt(cn);
    if (last || dc <= eps1_tvd_imp * cn + eps2_tvd_imp) break;
  }
}

void vertical_advection(int it) {
  transport_snapshot();
  for (int i = 1; i <= nea; ++i) {
    if (idry_e(i) != 0) continue;
    for (int k = kbe(i) + 1; k <= nvrt; ++k)
      transport_work.vol(k) = (ze(k, i) - ze(k - 1, i)) * area(i);
    for (int m = 1; m <= ntracers; ++m) column_vertical(it, i, m);
    transport_fill_below_bed(i);
  }
}

// ---------------------------------------------------------------- diffusion and sources
void diffusion_and_sources(double& difnum_max_call) {
  TransportWork& w = transport_work;
  transport_snapshot();
  difnum_max_call = 0;
  const Base1<double> R = w.r.base1();
  for (int i = 1; i <= ne; ++i) {
    if (idry_e(i) == 1) continue;
    const int kb = kbe(i), n = nvrt - kb;
    // The diffusion rows and the face diffusion numbers serve every tracer: formed once per
    // column, with the same operations per tracer as a tracer-by-tracer pass.
    transport_vdiff_rows(i, dt, w.lo.base1(), w.di.base1(), w.up.base1());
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
                             w.sol1.data());
      for (int r = 1; r <= n; ++r) tr_el(m, kb + r, i) = w.sol1(r);
    }
    transport_clamp(i);
    transport_fill_below_bed(i);
  }
}

}  // namespace

void do_transport_tvd_imp(int it, bool /*tvd_flag*/, int /*ntr*/, double& difnum_max_call) {
  alloc_transport_scratch(false);
  transport_refresh_2t();
  transport_hface_fluxes();
  transport_upwind_flags(nea, transport_work.iupwind);
  if (itr_met == 4)
    horizontal_advection(it, false, false);
  else
    horizontal_advection(it, h_tvd < kNoTvdDepth, true);
  vertical_advection(it);
  diffusion_and_sources(difnum_max_call);

  orvane_msgp::exchange_e3d_2t_tr(tr_el);
  transport_difnum_warning("TRAN_IMP, diffusion # exceeds 0.5:", it, difnum_max_call);
  release_transport_scratch();
}

}  // namespace orvane
