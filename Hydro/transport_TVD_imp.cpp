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
// of the sides with at least one such element.
void horizontal_limited_fluxes() {
  const int nt = ntracers, nv = nvrt;
  const Array1<int>& iupwind = transport_work.iupwind;
  double* num = transport_work.o.data();
  const std::size_t block = std::size_t(nt) * nv;

  // Resident sides start at 0 (dry ones unset), ghost sides unset until the exchange; the
  // sides whose ratios are formed are preset in the ratio pass itself.
  if (nsa > ns) std::fill_n(up_rat_hface.ptr(1, 1, ns + 1), block * (nsa - ns), transport_unset);

  NeighbourFace faces[2][4];
  for (int j = 1; j <= ns; ++j) {
    double* rat = up_rat_hface.ptr(1, 1, j);
    if (idry_s(j) == 1) {
      std::fill_n(rat, block, transport_unset);
      continue;
    }
    const int e1 = isdel(1, j), e2 = isdel(2, j);
    if (e2 == 0 || idry_e(e1) == 1 || idry_e(e2) == 1 || iupwind(e1) != 0 || iupwind(e2) != 0) {
      std::fill_n(rat, block, 0.0);
      continue;
    }
    std::fill_n(rat, std::size_t(kbs(j)) * nt, 0.0);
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
        if (f.c && f.kbs < k && f.sign * fk < 0) {
          const double* ce = f.c + std::size_t(k - 1) * nt;
          for (int m = 0; m < nt; ++m) num[m] += std::fabs(fk) * (ce[m] - cu[m]);
        }
      }
      double* rk = rat + std::size_t(k - 1) * nt;
      for (int m = 0; m < nt; ++m) {
        rk[m] = 0;
        transport_set_ratio(rk[m], num[m], std::fabs(F) * (cu[m] - cd[m]));
      }
    }
  }
  orvane_msgp::exchange_s3d_tr2(up_rat_hface);

  // Every ratio is turned into its limiter and its outflow term psi(r) / (2 r) (0 where the
  // outflow sum leaves it out) in one pass, so that the limited fluxes divide nowhere.
  {
    double* p = up_rat_hface.data();
    double* q = transport_work.lq.data();
    const std::size_t n = up_rat_hface.size();
    for (std::size_t e = 0; e < n; ++e) {
      const double r = p[e];
      q[e] = std::fabs(r) > transport_out_ratio_min ? flux_lim_over_2r(r) : 0.0;
      p[e] = flux_lim(r);
    }
  }

  // Limited fluxes: the outflow faces of the upwind prism are found once for all tracers.
  const double* out[4];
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
      int nout = 0;
      for (int q = 0; q < n34[side]; ++q)
        if (fkbs[side][q] < k && fsign[side][q] * ffh[side][q][k - 1] > 0)
          out[nout++] = fout[side][q] + off;
      const double* rk = rat + std::size_t(k - 1) * nt;
      double* fk = fm + std::size_t(k - 1) * nt;
      for (int m = 0; m < nt; ++m) {
        double s = 0;
        for (int q = 0; q < nout; ++q) s += out[q][m];
        fk[m] = F * (1 - rk[m] / 2 + s);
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
    ElementFaces faces;
    for (int i = 1; i <= ne; ++i) {
      if (idry_e(i) == 1) continue;
      transport_element_faces(i, faces);
      for (int k = kbe(i) + 1; k <= nvrt; ++k) {
        const double a = dtb / ((ze(k, i) - ze(k - 1, i)) * area(i));
        for (int m = 1; m <= ntracers; ++m) R[m] = trel_tmp(m, k, i), S[m] = 0;
        transport_hterms(i, k, faces, a, tvd, R, S);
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
// What one solve of a column reads: the invariants formed before its iteration and the
// values it leaves per face and row, indexed by level.
struct ColumnSolve {
  int kb, nv;
  Base1<double> C, C0, wk, ps, qs, fac, rt, pt, dl, tb, af, a1, a2, tq, g1, g2, bu, bl, hf;
  Base1<int> jt, iu, id, i1, i2, ip, of;
};

// Stops of a solve whose fused pass met one of their conditions, in the order of the
// passes they belong to: face factors, time bounds, rows, then the elimination's pivot.
[[gnu::cold, gnu::noinline]] void column_stops(const ColumnSolve& s, int it, int iter, int i, int m,
                                               int zero_pivot) {
  const int kb = s.kb, nv = s.nv;
  for (int f = kb + 1; f <= nv - 1; ++f)
    if (s.fac[f] < 0) {
      errmsg = free_format("TRANS_IMP: mod. flux<0:", ielg(i), f, s.fac[f]);
      parallel_abort(errmsg);
    }
  for (int f = kb; f <= nv; ++f)
    if (s.jt[f] != 0 && (s.rt[f] > 0 || f == kb || f == nv) && s.tb[f] <= 0)
      parallel_abort("TRANS_IMP: tmp<=0(1)");
  for (int k = kb + 1; k <= nv; ++k) {
    const int o = s.of[k];
    if (o == 0) continue;
    if (s.dl[o] < -1e10) {
      errmsg = free_format(o == k ? "TRANS_IMP, flux_mod_v2(1):" : "TRANS_IMP, flux_mod_v2(2):", it,
                           iter, m, ielg(i));
      parallel_abort(errmsg);
    }
    const double ft = 1 + s.dl[o] * s.wk[k];
    if (ft <= 0) {
      errmsg = free_format("TRANS_IMP, mod.  flux<=0:", it, iter, m, ielg(i), k, ft);
      parallel_abort(errmsg);
    }
  }
  if (zero_pivot == 1) tridag_stop("TRIDAG:  b(1)=0");
  if (zero_pivot > 1) tridag_stop("TRIDAG: failed");
}

// One solve of a column in a single pass up its faces: face f+1's limiters are formed one
// face ahead of the face factor and time correction of face f, which feed row f; each row
// is eliminated as it is formed, then the solution is substituted back into sol. Every
// value takes the operations of the pass-by-pass solve. With lim false the space limiters
// are 0 and rows are not scaled (upwind column or last solve). The first solve starts from
// the snapshot itself (C equals C0), so every time ratio keeps its preset 0. Returns the
// zero pivot's row (0: none) and sets bad when a stop's condition holds.
template <bool First>
int column_pass(const ColumnSolve& s, bool lim, double* sol, double* gam, bool& bad) {
  const int kb = s.kb, nv = s.nv;
  const Base1<double> C = s.C, C0 = s.C0, ps = s.ps, qs = s.qs, rt = s.rt, pt = s.pt;
  const Base1<double> fac = s.fac, dl = s.dl;
  bool b = bad;
  auto face = [&](int f) {
    const int u = s.iu[f], d = s.id[f];
    // Superbee in both programs: the vertical limiter is not flux_lim.
    if (lim) {
      const double num = s.a1[f] * (C[s.i1[f]] - C[u]) + s.a2[f] * (C[s.i2[f]] - C[u]);
      double r = 0;
      transport_set_ratio(r, num, s.af[f] * (C[u] - C[d]));
      ps[f] = std::max({0.0, std::min(2 * r, 1.0), std::min(r, 2.0)});
      if (std::fabs(r) > kSpaceRatioMin) {
        // Superbee(r) / r with one division.
        const double inv = 1 / r;
        const double q = std::max(std::min(2.0, inv), std::min(1.0, 2 * inv));
        qs[f] = r > 0 ? q : 0.0;
      } else {
        qs[f] = 0;
      }
    } else {
      ps[f] = qs[f] = 0;
    }
    double r = 0;
    if constexpr (!First)
      transport_set_ratio(r, (C[d] - C0[d]) * s.tq[f], s.af[f] * (C[u] - C0[u]));
    rt[f] = r;
    double p = std::max(0.0, std::min(1.0, r));
    if (s.jt[f] != 0 && r > 0) {
      b |= s.tb[f] <= 0;
      p = std::min(1.0, s.tb[f]);
    }
    pt[f] = p;
  };
  auto correction = [&](int f) {
    const int j = s.jt[f];
    if (j == 0) {
      dl[f] = kDlUnset;
      return;
    }
    const int g = 2 * j - f - 1;
    double x = 0;
    if constexpr (!First) x = std::fabs(rt[g]) > kTimeRatioMin ? pt[g] / rt[g] : 0.0;
    dl[f] = s.hf[f] * (x - pt[f]);
  };

  if (kb + 1 <= nv - 1) face(kb + 1);
  correction(kb);
  int zero_pivot = 0;
  double inv = 0, prev = 0, up_prev = 0;
  for (int k = kb + 1; k <= nv; ++k) {
    if (k + 1 <= nv - 1) face(k + 1);
    if (k <= nv - 1) {
      const int p = s.ip[k];
      const double q = s.g1[k] * qs[p] + s.g2[k] * qs[p - 1];
      fac[k] = 1 + 0.5 * (q - ps[k]);
      b |= fac[k] < 0;
    }
    correction(k);

    const int r = k - kb;
    double ft = 1;
    if (const int o = s.of[k]; o != 0) {
      b |= dl[o] < -1e10;
      ft = 1 + dl[o] * s.wk[k];
      b |= ft <= 0;
    }
    if (!lim) ft = 1;
    const double tu = std::fabs(s.bu[k] * fac[k]) * s.wk[k];
    const double tl = std::fabs(s.bl[k] * fac[k - 1]) * s.wk[k];
    const double up = 0 - tu, lo = 0 - tl;
    const double di = ft + tu + tl;
    const double rhs = ft * C0[k];
    if (r == 1) {
      if (di == 0) zero_pivot = 1;
      inv = 1 / di;
      prev = rhs * inv;
    } else {
      const double e = up_prev * inv;
      gam[r - 1] = e;
      const double bet = di - lo * e;
      if (bet == 0 && zero_pivot == 0) zero_pivot = r;
      inv = 1 / bet;
      prev = (rhs - lo * prev) * inv;
    }
    sol[r - 1] = prev;
    up_prev = up;
  }
  for (int j = nv - kb - 2; j >= 0; --j) {
    prev = sol[j] - gam[j + 1] * prev;
    sol[j] = prev;
  }
  bad = b;
  return zero_pivot;
}

// One column and tracer: iterates the implicit solve until it settles (at most 50 solves).
// Everything that depends on the fluxes alone (upwind and downwind prisms of each face,
// which neighbour terms count, time-ratio weights, time bounds) is formed once before the
// iteration as indices and weights, so the iterated pass carries no tests of flux signs; a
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
  const ColumnSolve s{kb,           nv,           w.cc.base1(),  w.c0.base1(), w.wk.base1(),
                      w.ps.base1(), w.qs.base1(), w.fac.base1(), w.rt.base1(), w.pt.base1(),
                      w.dl.base1(), w.tb.base1(), w.af.base1(),  w.a1.base1(), w.a2.base1(),
                      w.tq.base1(), w.g1.base1(), w.g2.base1(),  w.bu.base1(), w.bl.base1(),
                      w.hf.base1(), w.jt.base1(), w.iu.base1(),  w.id.base1(), w.i1.base1(),
                      w.i2.base1(), w.ip.base1(), w.of.base1()};
  const Base1<double> C = s.C, C0 = s.C0, V = w.vol.base1(), tb = s.tb, pt = s.pt;
  const Base1<int> jt = s.jt;
  // Upwind prism of face f for the time limiter; 0 when there is none.
  auto upwind_prism = [&](int f) {
    if (F(f) >= 0 && f != kb) return f;
    if (F(f) < 0 && f != nv) return f + 1;
    return 0;
  };
  if (n < 1) tridag_stop("TRIDAG: n must be >= 1");

  for (int k = kb; k <= nv; ++k) {
    C[k] = col[std::size_t(k - 1) * nt];
    C0[k] = col0[std::size_t(k - 1) * nt];
  }
  for (int f = kb + 1; f <= nv - 1; ++f) {
    const int u = F(f) >= 0 ? f : f + 1, d = F(f) >= 0 ? f + 1 : f;
    s.iu[f] = u, s.id[f] = d, s.af[f] = std::fabs(F(f));
    // The inflows of the upwind prism from above and from below.
    const bool above = F(u) < 0 && u != nv, below = u != kb + 1 && F(u - 1) > 0;
    s.i1[f] = above ? u + 1 : u, s.a1[f] = above ? std::fabs(F(u)) : 0.0;
    s.i2[f] = below ? u - 1 : u, s.a2[f] = below ? std::fabs(F(u - 1)) : 0.0;
    double q = F(d) > 0 ? std::fabs(F(d)) : 0.0;
    if (F(d - 1) < 0 && d != kb + 1) q += std::fabs(F(d - 1));
    s.tq[f] = q;
    // The outflow faces of the downwind prism.
    const int p = F(f) <= 0 ? f : f + 1;
    s.ip[f] = p, s.g1[f] = F(p) > 0 ? 1.0 : 0.0, s.g2[f] = F(p - 1) < 0 ? 1.0 : 0.0;
  }
  // jt: the upwind prism of a face that passes the flow straight through, else 0.
  for (int f = kb; f <= nv; ++f) {
    const int j = upwind_prism(f);
    jt[f] = j != 0 && F(j) * F(j - 1) > 0 ? j : 0;
    tb[f] = jt[f] != 0 ? kTimeBound * V[j] / (dt * std::fabs(F(f))) : 0.0;
    s.hf[f] = 0.5 * std::fabs(F(f));
  }
  // Rows: the face whose time correction scales the row (0: none), and the fluxes of the
  // neighbour terms that count (0 otherwise).
  for (int k = kb + 1; k <= nv; ++k) {
    s.of[k] = F(k) * F(k - 1) > 0 ? (F(k) > 0 ? k : k - 1) : 0;
    s.bu[k] = k != nv && F(k) < 0 ? F(k) : 0.0;
    s.bl[k] = k - 1 != kb && F(k - 1) > 0 ? F(k - 1) : 0.0;
  }
  // The end faces carry no space limiter and no time ratio; their time limiter is the bound
  // of the flow they pass through, whose check every solve repeats.
  s.ps[kb] = s.ps[nv] = s.qs[kb] = s.qs[nv] = 0;
  s.rt[kb] = s.rt[nv] = 0;
  s.fac[kb] = s.fac[nv] = 1;
  pt[kb] = jt[kb] != 0 ? std::min(1.0, tb[kb]) : 0.0;
  pt[nv] = jt[nv] != 0 ? std::min(1.0, tb[nv]) : 0.0;
  const bool end_bad = (jt[kb] != 0 && tb[kb] <= 0) || (jt[nv] != 0 && tb[nv] <= 0);

  double* sol = w.sol1.data();
  double* gam = w.gam.data();
  for (int iter = 1;; ++iter) {
    const bool last = iter == kMaxSolves;
    const bool lim = !(upwind || last);
    bool bad = end_bad;
    const int zero_pivot = iter == 1 ? column_pass<true>(s, lim, sol, gam, bad)
                                     : column_pass<false>(s, lim, sol, gam, bad);
    if (bad || zero_pivot != 0) column_stops(s, it, iter, i, m, zero_pivot);
    double dc = 0, cn = 0;
    for (int r = 1; r <= n; ++r) {
      const double c = C[kb + r];
      dc += (sol[r - 1] - c) * (sol[r - 1] - c);
      cn += c * c;
      C[kb + r] = sol[r - 1];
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
  const Base1<double> lo = w.lo.base1(), di = w.di.base1(), up = w.up.base1();
  const Base1<double> A = w.wk.base1(), inv = w.dim.base1(), e = w.gam.base1(), x = w.sol1.base1();
  const int nv = nvrt, nt = ntracers;
  for (int i = 1; i <= ne; ++i) {
    if (idry_e(i) == 1) continue;
    const int kb = kbe(i), n = nv - kb;
    if (n < 1) tridag_stop("TRIDAG: n must be >= 1");
    // The diffusion rows and the face diffusion numbers serve every tracer: formed once per
    // column, with the same operations per tracer as a tracer-by-tracer pass.
    transport_vdiff_rows(i, dt, lo, di, up);
    DiffusionFaces dfaces;
    transport_diffusion_faces(i, dfaces);
    for (int k = kb + 1; k <= nv; ++k) {
      const int r = k - kb;
      const double a = dt / ((ze(k, i) - ze(k - 1, i)) * area(i));
      A[k] = a;
      const double* own = trel_tmp.ptr(1, k, i);
      const double* src = bdy_frc.ptr(1, k, i);
      for (int m = 1; m <= nt; ++m) {
        double R = own[m - 1];
        if (k == nv) R += flx_sf(m, i) * a * area(i);
        if (k == kb + 1) R -= flx_bt(m, i) * a * area(i);
        R += src[m - 1] * dt;
        w.rhs_t(r, m) = R;
      }
    }
    transport_hdiff_column(i, dfaces, std::as_const(w.wk).base1(), w.rhs_t, difnum_max_call,
                           "TRAN_IMP: av_h<=0");
    // The tracers' systems differ in the surface diagonal alone (settling out through the
    // surface): rows 1..n-1 are eliminated once for all of them, with the operations of a
    // tracer-by-tracer elimination.
    if (n > 1) {
      if (di[1] == 0) tridag_stop("TRIDAG:  b(1)=0");
      inv[1] = 1 / di[1];
      for (int j = 2; j <= n - 1; ++j) {
        e[j] = up[j - 1] * inv[j - 1];
        const double bet = di[j] - lo[j] * e[j];
        if (bet == 0) tridag_stop("TRIDAG: failed");
        inv[j] = 1 / bet;
      }
      e[n] = up[n - 1] * inv[n - 1];
    }
    const double a_top = A[nv];
    for (int m = 1; m <= nt; ++m) {
      const double dn = di[n] + wsett(m) * a_top * area(i);
      if (n == 1) {
        if (dn == 0) tridag_stop("TRIDAG:  b(1)=0");
        inv[1] = 1 / dn;
      } else {
        const double bet = dn - lo[n] * e[n];
        if (bet == 0) tridag_stop("TRIDAG: failed");
        inv[n] = 1 / bet;
      }
      const double* rhs = w.rhs_t.ptr(1, m);
      double prev = rhs[0] * inv[1];
      x[1] = prev;
      for (int j = 2; j <= n; ++j) {
        prev = (rhs[j - 1] - lo[j] * prev) * inv[j];
        x[j] = prev;
      }
      for (int j = n - 1; j >= 1; --j) {
        prev = x[j] - e[j + 1] * prev;
        x[j] = prev;
      }
      double* col = tr_el.ptr(1, 1, i) + (m - 1);
      for (int j = 1; j <= n; ++j) col[std::size_t(kb + j - 1) * nt] = x[j];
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
