// Tracer transport with explicit horizontal TVD and implicit vertical TVD.
#include "Hydro/transport_TVD_imp.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <utility>

#include "Core/orvane_format.h"
#include "Core/orvane_glbl.h"
#include "Core/orvane_msgp.h"
#include "Hydro/solver_subs.h"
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
// A face of an upwind element as the ratio and limited-flux passes see it.
struct NeighbourFace {
  const double* fh;  // flux_adv_hface of the side by level
  double sign;       // ssign of the element on this side
  int kbs;           // bottom level of the side
  const double* c;   // tr_el of the neighbour across it, nullptr when it is dry or absent
};

// The faces of element u: the neighbours are resolved once per side, not once per level.
int neighbour_faces(int u, NeighbourFace* f) {
  const int n = i34(u);
  for (int jj = 1; jj <= n; ++jj) {
    const int isd = elside(jj, u);
    int e = ic3(jj, u);
    if (e < 0) e = transport_second_tier(e);
    NeighbourFace& q = f[jj - 1];
    q.fh = flux_adv_hface.ptr(1, isd);
    q.sign = ssign(jj, u);
    q.kbs = kbs(isd);
    q.c = e != 0 && idry_e_2t(e) == 0 ? tr_el.ptr(1, 1, e) : nullptr;
  }
  return n;
}

// Ratios of the sides between two wet elements that both allow TVD, then the limited fluxes
// of the sides with at least one such element. NT: the tracer count, 0 for ntracers.
template <int NT>
void horizontal_limited_fluxes() {
  const int nt = NT > 0 ? NT : ntracers, nv = nvrt;
  const Array1<int>& iupwind = transport_work.iupwind;
  double num_nt[NT > 0 ? NT : 1];
  double* num = NT > 0 ? num_nt : transport_work.o.data();
  const std::size_t block = std::size_t(nt) * nv;

  // Each ratio r is stored as its limiter psi(r) in up_rat_hface and its outflow term
  // psi(r) / (2 r) in lq (0 where the outflow sum leaves it out), so that the limited fluxes
  // divide nowhere; both are exchanged. Sides without a ratio (dry, boundary or upwind, and
  // ghost sides the exchange leaves alone) get 0 for both, as a ratio of 0 or unset would.
  double* const lq0 = transport_work.lq.data();
  auto lq_of = [lq0, block](int j) { return lq0 + std::size_t(j - 1) * block; };
  if (nsa > ns) {
    std::fill_n(up_rat_hface.ptr(1, 1, ns + 1), block * (nsa - ns), 0.0);
    std::fill_n(lq_of(ns + 1), block * (nsa - ns), 0.0);
  }

  NeighbourFace faces[2][4];
  for (int j = 1; j <= ns; ++j) {
    double* rat = up_rat_hface.ptr(1, 1, j);
    double* lq = lq_of(j);
    const int e1 = isdel(1, j), e2 = isdel(2, j);
    if (idry_s(j) == 1 || e2 == 0 || idry_e(e1) == 1 || idry_e(e2) == 1 || iupwind(e1) != 0 ||
        iupwind(e2) != 0) {
      std::fill_n(rat, block, 0.0);
      std::fill_n(lq, block, 0.0);
      continue;
    }
    std::fill_n(rat, std::size_t(kbs(j)) * nt, 0.0);
    std::fill_n(lq, std::size_t(kbs(j)) * nt, 0.0);
    const double* Fh = flux_adv_hface.ptr(1, j);
    const double* c1 = tr_el.ptr(1, 1, e1);
    const double* c2 = tr_el.ptr(1, 1, e2);
    int nf[2] = {-1, -1};  // faces of e1, e2, resolved when first upwind
    for (int k = kbs(j) + 1; k <= nv; ++k) {
      const double F = Fh[k - 1];
      if (F < transport_unset_test) {
        errmsg = free_format("Left out horizontal flux (3):", j, k);
        parallel_abort(errmsg);
      }
      const int side = F > 0 ? 0 : 1;
      const int u = side == 0 ? e1 : e2;
      if (nf[side] < 0) nf[side] = neighbour_faces(u, faces[side]);
      const double* cu = (side == 0 ? c1 : c2) + std::size_t(k - 1) * nt;
      const double* cd = (side == 0 ? c2 : c1) + std::size_t(k - 1) * nt;
      for (int m = 0; m < nt; ++m) num[m] = 0;
      for (int q = 0; q < nf[side]; ++q) {
        const NeighbourFace& f = faces[side][q];
        const double fk = f.fh[k - 1];
        const bool in = f.c && f.kbs < k && f.sign * fk < 0;
        if constexpr (NT > 0) {
          // No branch on the flow direction, which can change from level to level: a face
          // that is no inflow adds 0 * (0 - 0), which leaves the sum as it is.
          static constexpr double zero[NT] = {};
          const double w = in ? std::fabs(fk) : 0.0;
          const double* ce = in ? f.c + std::size_t(k - 1) * nt : zero;
          const double* cb = in ? cu : zero;
          for (int m = 0; m < nt; ++m) num[m] += w * (ce[m] - cb[m]);
        } else if (in) {
          const double* ce = f.c + std::size_t(k - 1) * nt;
          for (int m = 0; m < nt; ++m) num[m] += std::fabs(fk) * (ce[m] - cu[m]);
        }
      }
      double* rk = rat + std::size_t(k - 1) * nt;
      double* lk = lq + std::size_t(k - 1) * nt;
      for (int m = 0; m < nt; ++m) {
        // As transport_set_ratio, with the division done whether it is kept or not.
        const double den = std::fabs(F) * (cu[m] - cd[m]), q = num[m] / den;
        const double r = transport_keep(std::fabs(den) > transport_ratio_den_min, q);
        rk[m] = flux_lim(r);
        lk[m] = transport_keep(std::fabs(r) > transport_out_ratio_min, flux_lim_over_2r(r));
      }
    }
  }
  orvane_msgp::exchange_s3d_tr2(up_rat_hface);
  orvane_msgp::exchange_s3d_tr2(transport_work.lq);

  // Limited fluxes.
  double sum_nt[NT > 0 ? NT : 1];
  double* sum = NT > 0 ? sum_nt : num;
  for (int j = 1; j <= ns; ++j) {
    const int e1 = isdel(1, j), e2 = isdel(2, j);
    if (idry_s(j) == 1 || e2 == 0 || idry_e(e1) == 1 || idry_e(e2) == 1 ||
        (iupwind(e1) != 0 && iupwind(e2) != 0))
      continue;
    const double* Fh = flux_adv_hface.ptr(1, j);
    const double* rat = up_rat_hface.ptr(1, 1, j);
    double* fm = flux_mod_hface.ptr(1, 1, j);
    // The faces of both elements: flux by level, sign, bottom level and outflow terms.
    int n34[2] = {i34(e1), i34(e2)}, fkbs[2][4];
    double fsign[2][4];
    const double* ffh[2][4];
    const double* fout[2][4];
    for (int s = 0; s < 2; ++s) {
      const int e = s == 0 ? e1 : e2;
      for (int jj = 1; jj <= n34[s]; ++jj) {
        const int isd = elside(jj, e);
        fkbs[s][jj - 1] = kbs(isd), fsign[s][jj - 1] = ssign(jj, e);
        ffh[s][jj - 1] = flux_adv_hface.ptr(1, isd);
        fout[s][jj - 1] = transport_work.lq.ptr(1, 1, isd);
      }
    }
    for (int k = kbs(j) + 1; k <= nv; ++k) {
      const double F = Fh[k - 1];
      const int side = F > 0 ? 0 : 1;
      const std::size_t off = std::size_t(k - 1) * nt;
      // Every face of the upwind prism adds its outflow term times 1 when it is an outflow
      // face, times 0 otherwise: the terms are finite and not negative, so the sums are those
      // of the outflow faces alone, without a branch on the flow directions.
      for (int m = 0; m < nt; ++m) sum[m] = 0;
      for (int q = 0; q < n34[side]; ++q) {
        const double g = fkbs[side][q] < k && fsign[side][q] * ffh[side][q][k - 1] > 0 ? 1.0 : 0.0;
        const double* o = fout[side][q] + off;
        for (int m = 0; m < nt; ++m) sum[m] += g * o[m];
      }
      const double* rk = rat + std::size_t(k - 1) * nt;
      double* fk = fm + std::size_t(k - 1) * nt;
      for (int m = 0; m < nt; ++m) fk[m] = F * (1 - rk[m] / 2 + sum[m]);
    }
  }
}

// New values of the wet resident prisms after a sub-step of length dtb, from the snapshot.
// NT: the tracer count, 0 for ntracers.
template <int NT>
void horizontal_update(double dtb, bool tvd, bool courant_check) {
  const int nt = NT > 0 ? NT : ntracers, nv = nvrt;
  double r_nt[NT > 0 ? NT : 1], s_nt[NT > 0 ? NT : 1];
  double* R = NT > 0 ? r_nt : transport_work.r.data();
  double* S = NT > 0 ? s_nt : transport_work.s.data();
  ElementFaces faces;
  for (int i = 1; i <= ne; ++i) {
    if (idry_e(i) == 1) continue;
    transport_element_faces(i, faces);
    const double* T = trel_tmp.ptr(1, 1, i);
    double* C = tr_el.ptr(1, 1, i);
    for (int k = kbe(i) + 1; k <= nv; ++k) {
      const double a = dtb / ((ze(k, i) - ze(k - 1, i)) * area(i));
      const std::size_t off = std::size_t(k - 1) * nt;
      for (int m = 0; m < nt; ++m) R[m] = T[off + m], S[m] = 0;
      transport_hterms<NT>(i, k, faces, a, tvd, R, S);
      if (courant_check) {
        bool bad = false;
        for (int m = 0; m < nt; ++m) bad |= 1 - S[m] * a < 0;
        if (bad) transport_courant_check(i, k, a, Base1<const double>(S, nt));
      }
      for (int m = 0; m < nt; ++m) C[off + m] = R[m];
    }
    transport_fill_below_bed(i);
  }
}

// Explicit horizontal advection in Courant-limited sub-steps, TVD with tvd (ratios and
// limited fluxes renewed every sub-step) and upwind without. Every inflow face adds its flux
// times the face value minus the prism's own snapshot, so a uniform tracer stays uniform
// whatever the flow. itr_met 4 runs it upwind without the Courant check.
void horizontal_advection(int it, bool tvd, bool courant_check) {
  transport_unlimited_hfluxes();

  double time_left = dt, dtb = 0;
  int isub = 0;
  while (true) {
    ++isub;
    if (tvd)
      transport_with_ntracers(ntracers, [](auto n) { horizontal_limited_fluxes<n.value>(); });
    dtb = transport_next_substep(tvd || isub == 1, false, it, isub, dtb, time_left);

    transport_snapshot();
    transport_with_ntracers(ntracers,
                            [&](auto n) { horizontal_update<n.value>(dtb, tvd, courant_check); });
    orvane_msgp::exchange_e3d_2t_tr(tr_el);
    if (time_left < transport_time_left_min) break;
  }
}

// ---------------------------------------------------------------- vertical advection
// One column and tracer: iterates the implicit solve until it settles (at most 50 solves).
// Everything that depends on the fluxes alone (upwind and downwind prisms of each face,
// which neighbour terms count, time-ratio weights, time bounds) is formed once before the
// iteration as indices and weights, so the iterated passes carry no tests of flux signs; a
// term that does not count has weight 0 and points at the prism itself. The tracer and its
// snapshot are iterated in contiguous copies.
void column_vertical(int it, int i, int m) {
  TransportWork& w = transport_work;
  const int kb = kbe(i), nv = nvrt, n = nv - kb, nt = ntracers;
  const double* Fp = flux_adv_vface.ptr(1, m, i);
  auto F = [Fp](int f) -> double { return Fp[f - 1]; };
  double* col = tr_el.ptr(1, 1, i) + (m - 1);
  const double* col0 = trel_tmp.ptr(1, 1, i) + (m - 1);
  const bool upwind = w.iupwind(i) == 1;
  const Base1<double> C = w.cc.base1(), C0 = w.c0.base1(), V = w.vol.base1(), wk = w.wk.base1();
  const Base1<double> ps = w.ps.base1(), fac = w.fac.base1();
  const Base1<double> rt = w.rt.base1(), pt = w.pt.base1(), dl = w.dl.base1();
  const Base1<double> tq = w.tq.base1(), tb = w.tb.base1(), qs = w.qs.base1();
  const Base1<double> af = w.af.base1(), a1 = w.a1.base1(), a2 = w.a2.base1();
  const Base1<double> g1 = w.g1.base1(), g2 = w.g2.base1(), bu = w.bu.base1(), bl = w.bl.base1();
  const Base1<int> jt = w.jt.base1(), iu = w.iu.base1(), id = w.id.base1();
  const Base1<int> i1 = w.i1.base1(), i2 = w.i2.base1(), ip = w.ip.base1(), of = w.of.base1();
  const Base1<double> lo = w.lo.base1(), di = w.di.base1(), up = w.up.base1();
  const Base1<double> rhs = w.rhs1.base1(), sol = w.sol1.base1();
  // Upwind prism of face f for the time limiter; 0 when there is none.
  auto upwind_prism = [&](int f) {
    if (F(f) >= 0 && f != kb) return f;
    if (F(f) < 0 && f != nv) return f + 1;
    return 0;
  };
  // Superbee(r) / r for |r| above kSpaceRatioMin, one division at most.
  auto superbee_over_r = [](double r) -> double {
    const double inv = 1 / r;
    const double q = std::max(std::min(2.0, inv), std::min(1.0, 2 * inv));
    return r > 0 ? q : 0.0;
  };

  for (int k = kb; k <= nv; ++k) {
    C[k] = col[std::size_t(k - 1) * nt];
    C0[k] = col0[std::size_t(k - 1) * nt];
  }
  for (int f = kb + 1; f <= nv - 1; ++f) {
    const int u = F(f) >= 0 ? f : f + 1, d = F(f) >= 0 ? f + 1 : f;
    iu[f] = u, id[f] = d, af[f] = std::fabs(F(f));
    // The inflows of the upwind prism from above and from below.
    const bool above = F(u) < 0 && u != nv, below = u != kb + 1 && F(u - 1) > 0;
    i1[f] = above ? u + 1 : u, a1[f] = above ? std::fabs(F(u)) : 0.0;
    i2[f] = below ? u - 1 : u, a2[f] = below ? std::fabs(F(u - 1)) : 0.0;
    double q = F(d) > 0 ? std::fabs(F(d)) : 0.0;
    if (F(d - 1) < 0 && d != kb + 1) q += std::fabs(F(d - 1));
    tq[f] = q;
    // The outflow faces of the downwind prism.
    const int p = F(f) <= 0 ? f : f + 1;
    ip[f] = p, g1[f] = F(p) > 0 ? 1.0 : 0.0, g2[f] = F(p - 1) < 0 ? 1.0 : 0.0;
  }
  // jt: the upwind prism of a face that passes the flow straight through, else 0.
  for (int f = kb; f <= nv; ++f) {
    const int j = upwind_prism(f);
    jt[f] = j != 0 && F(j) * F(j - 1) > 0 ? j : 0;
    tb[f] = jt[f] != 0 ? kTimeBound * V[j] / (dt * std::fabs(F(f))) : 0.0;
  }
  // Rows: the face whose time correction scales the row (0: none), and the fluxes of the
  // neighbour terms that count (0 otherwise).
  for (int k = kb + 1; k <= nv; ++k) {
    of[k] = F(k) * F(k - 1) > 0 ? (F(k) > 0 ? k : k - 1) : 0;
    bu[k] = k != nv && F(k) < 0 ? F(k) : 0.0;
    bl[k] = k - 1 != kb && F(k - 1) > 0 ? F(k - 1) : 0.0;
  }
  ps[kb] = ps[nv] = qs[kb] = qs[nv] = 0;
  rt[kb] = rt[nv] = 0;
  fac[kb] = fac[nv] = 1;

  for (int iter = 1;; ++iter) {
    const bool last = iter == kMaxSolves;
    if (upwind || last) {
      for (int f = kb; f <= nv; ++f) ps[f] = qs[f] = 0;
    } else {
      // Space ratios and limiter (Superbee in both programs: the vertical limiter is not
      // flux_lim).
      for (int f = kb + 1; f <= nv - 1; ++f) {
        const int u = iu[f];
        const double num = a1[f] * (C[i1[f]] - C[u]) + a2[f] * (C[i2[f]] - C[u]);
        double r = 0;
        transport_set_ratio(r, num, af[f] * (C[u] - C[id[f]]));
        ps[f] = std::max({0.0, std::min(2 * r, 1.0), std::min(r, 2.0)});
        qs[f] = std::fabs(r) > kSpaceRatioMin ? superbee_over_r(r) : 0.0;
      }
    }

    // Face factors from the outflow faces of the downwind prism.
    for (int f = kb + 1; f <= nv - 1; ++f) {
      const int p = ip[f];
      const double s = g1[f] * qs[p] + g2[f] * qs[p - 1];
      fac[f] = 1 + 0.5 * (s - ps[f]);
      if (fac[f] < 0) {
        errmsg = free_format("TRANS_IMP: mod. flux<0:", ielg(i), f, fac[f]);
        parallel_abort(errmsg);
      }
    }

    // Time ratios and limiter.
    pt[kb] = pt[nv] = 0;
    for (int f = kb + 1; f <= nv - 1; ++f) {
      const int u = iu[f], d = id[f];
      double r = 0;
      transport_set_ratio(r, (C[d] - C0[d]) * tq[f], af[f] * (C[u] - C0[u]));
      rt[f] = r;
      pt[f] = std::max(0.0, std::min(1.0, r));
    }
    for (int f = kb; f <= nv; ++f) {
      if (jt[f] == 0) continue;
      if (rt[f] > 0 || f == kb || f == nv) {
        if (tb[f] <= 0) parallel_abort("TRANS_IMP: tmp<=0(1)");
        pt[f] = std::min(1.0, tb[f]);
      }
    }

    // Time corrections of the faces whose upwind prism passes the flow straight through.
    for (int f = kb; f <= nv; ++f) {
      const int j = jt[f];
      if (j == 0) {
        dl[f] = kDlUnset;
        continue;
      }
      const int g = 2 * j - f - 1;
      const double x = std::fabs(rt[g]) > kTimeRatioMin ? pt[g] / rt[g] : 0.0;
      dl[f] = 0.5 * std::fabs(F(f)) * (x - pt[f]);
    }

    // Column system.
    for (int k = kb + 1; k <= nv; ++k) {
      const int r = k - kb;
      double ft = 1;
      if (const int o = of[k]; o != 0) {
        if (dl[o] < -1e10) {
          errmsg =
              free_format(o == k ? "TRANS_IMP, flux_mod_v2(1):" : "TRANS_IMP, flux_mod_v2(2):", it,
                          iter, m, ielg(i));
          parallel_abort(errmsg);
        }
        ft = 1 + dl[o] * wk[k];
        if (ft <= 0) {
          errmsg = free_format("TRANS_IMP, mod.  flux<=0:", it, iter, m, ielg(i), k, ft);
          parallel_abort(errmsg);
        }
      }
      if (upwind || last) ft = 1;
      const double tu = std::fabs(bu[k] * fac[k]) * wk[k];
      const double tl = std::fabs(bl[k] * fac[k - 1]) * wk[k];
      up[r] = 0 - tu, lo[r] = 0 - tl;
      di[r] = ft + tu + tl;
      rhs[r] = ft * C0[k];
    }
    tridag1(n, lo.data(), di.data(), up.data(), rhs.data(), sol.data(), w.gam.data());
    double dc = 0, cn = 0;
    for (int r = 1; r <= n; ++r) {
      const double c = C[kb + r];
      dc += (sol[r] - c) * (sol[r] - c);
      cn += c * c;
      C[kb + r] = sol[r];
    }
    dc = std::sqrt(dc), cn = std::sqrt(cn);
    if (last || dc <= eps1_tvd_imp * cn + eps2_tvd_imp) break;
  }
  for (int k = kb + 1; k <= nv; ++k) col[std::size_t(k - 1) * nt] = C[k];
}

void vertical_advection(int it) {
  TransportWork& w = transport_work;
  transport_snapshot();
  for (int i = 1; i <= nea; ++i) {
    if (idry_e(i) != 0) continue;
    for (int k = kbe(i) + 1; k <= nvrt; ++k) {
      w.vol(k) = (ze(k, i) - ze(k - 1, i)) * area(i);
      w.wk(k) = dt / w.vol(k);
    }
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
    DiffusionFaces dfaces;
    transport_diffusion_faces(i, dfaces);
    for (int k = kb + 1; k <= nvrt; ++k) {
      const int r = k - kb;
      const double a = dt / ((ze(k, i) - ze(k - 1, i)) * area(i));
      for (int m = 1; m <= ntracers; ++m) {
        R[m] = trel_tmp(m, k, i);
        if (k == nvrt) R[m] += flx_sf(m, i) * a * area(i);
        if (k == kb + 1) R[m] -= flx_bt(m, i) * a * area(i);
        R[m] += bdy_frc(m, k, i) * dt;
      }
      transport_hdiff(i, k, dfaces, a, 1, ntracers, R, difnum_max_call, "TRAN_IMP: av_h<=0");
      for (int m = 1; m <= ntracers; ++m) w.rhs_t(r, m) = R[m];
    }
    const double a_top = dt / ((ze(nvrt, i) - ze(nvrt - 1, i)) * area(i));
    for (int m = 1; m <= ntracers; ++m) {
      // Settling out through the surface: the tracer's own surface diagonal.
      for (int r = 1; r <= n; ++r) w.dim(r) = w.di(r);
      w.dim(n) += wsett(m) * a_top * area(i);
      tridag1(n, w.lo.data(), w.dim.data(), w.up.data(), w.rhs_t.ptr(1, m), w.sol1.data(),
              w.gam.data());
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
}

}  // namespace orvane
