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
// Stops of a solve whose fused pass met one of their conditions, in the order of the
// passes they belong to: face factors, time bounds, rows, then the elimination's pivot.
[[gnu::cold, gnu::noinline]] void column_stops(const ColumnLevel* L, int kb, int it, int iter,
                                               int i, int m, int zero_pivot) {
  const int nv = nvrt;
  auto at = [L](int f) -> const ColumnLevel& { return L[f - 1]; };
  for (int f = kb + 1; f <= nv - 1; ++f)
    if (at(f).fac < 0) {
      errmsg = free_format("TRANS_IMP: mod. flux<0:", ielg(i), f, at(f).fac);
      parallel_abort(errmsg);
    }
  for (int f = kb; f <= nv; ++f)
    if (at(f).jt != 0 && (at(f).rt > 0 || f == kb || f == nv) && at(f).tb <= 0)
      parallel_abort("TRANS_IMP: tmp<=0(1)");
  for (int k = kb + 1; k <= nv; ++k) {
    const int o = at(k).of;
    if (o == 0) continue;
    if (at(o).dl < -1e10) {
      errmsg = free_format(o == k ? "TRANS_IMP, flux_mod_v2(1):" : "TRANS_IMP, flux_mod_v2(2):", it,
                           iter, m, ielg(i));
      parallel_abort(errmsg);
    }
    const double ft = 1 + at(o).dl * at(k).wk;
    if (ft <= 0) {
      errmsg = free_format("TRANS_IMP, mod.  flux<=0:", it, iter, m, ielg(i), k, ft);
      parallel_abort(errmsg);
    }
  }
  if (zero_pivot == 1) tridag_stop("TRIDAG:  b(1)=0");
  if (zero_pivot > 1) tridag_stop("TRIDAG: failed");
}

// Everything of a column solve that depends on the fluxes alone (upwind and downwind prisms
// of each face, which neighbour terms count, time-ratio weights, time bounds), formed once
// before its iteration as indices and weights, so the iterated pass carries no tests of
// flux signs; a term that does not count has weight 0 and points at the prism itself. The
// tracer and its snapshot are iterated in the levels too. Returns whether an end face's
// time bound fails its check, which every solve repeats.
bool column_setup(ColumnLevel* L, int i, int m) {
  const int kb = kbe(i), nv = nvrt, nt = ntracers;
  const double* Fp = flux_adv_vface.ptr(1, m, i);
  auto F = [Fp](int f) -> double { return Fp[f - 1]; };
  auto at = [L](int f) -> ColumnLevel& { return L[f - 1]; };
  const double* col = tr_el.ptr(1, 1, i) + (m - 1);
  const double* col0 = trel_tmp.ptr(1, 1, i) + (m - 1);
  const Base1<double> V = transport_work.vol.base1(), wk = transport_work.wk.base1();
  // Upwind prism of face f for the time limiter; 0 when there is none.
  auto upwind_prism = [&](int f) {
    if (F(f) >= 0 && f != kb) return f;
    if (F(f) < 0 && f != nv) return f + 1;
    return 0;
  };
  for (int k = kb; k <= nv; ++k) {
    at(k).C = col[std::size_t(k - 1) * nt];
    at(k).C0 = col0[std::size_t(k - 1) * nt];
  }
  for (int f = kb + 1; f <= nv - 1; ++f) {
    ColumnLevel& s = at(f);
    const int u = F(f) >= 0 ? f : f + 1, d = F(f) >= 0 ? f + 1 : f;
    s.iu = u, s.id = d, s.af = std::fabs(F(f));
    // The inflows of the upwind prism from above and from below.
    const bool above = F(u) < 0 && u != nv, below = u != kb + 1 && F(u - 1) > 0;
    s.i1 = above ? u + 1 : u, s.a1 = above ? std::fabs(F(u)) : 0.0;
    s.i2 = below ? u - 1 : u, s.a2 = below ? std::fabs(F(u - 1)) : 0.0;
    double q = F(d) > 0 ? std::fabs(F(d)) : 0.0;
    if (F(d - 1) < 0 && d != kb + 1) q += std::fabs(F(d - 1));
    s.tq = q;
    // The outflow faces of the downwind prism.
    const int p = F(f) <= 0 ? f : f + 1;
    s.ip = p, s.g1 = F(p) > 0 ? 1.0 : 0.0, s.g2 = F(p - 1) < 0 ? 1.0 : 0.0;
  }
  // jt: the upwind prism of a face that passes the flow straight through, else 0.
  for (int f = kb; f <= nv; ++f) {
    ColumnLevel& s = at(f);
    const int j = upwind_prism(f);
    s.jt = j != 0 && F(j) * F(j - 1) > 0 ? j : 0;
    s.tb = s.jt != 0 ? kTimeBound * V[j] / (dt * std::fabs(F(f))) : 0.0;
    s.hf = 0.5 * std::fabs(F(f));
  }
  // Rows: the face whose time correction scales the row (0: none), and the fluxes of the
  // neighbour terms that count (0 otherwise).
  for (int k = kb + 1; k <= nv; ++k) {
    ColumnLevel& s = at(k);
    s.of = F(k) * F(k - 1) > 0 ? (F(k) > 0 ? k : k - 1) : 0;
    s.bu = k != nv && F(k) < 0 ? F(k) : 0.0;
    s.bl = k - 1 != kb && F(k - 1) > 0 ? F(k - 1) : 0.0;
    s.wk = wk[k];
  }
  // The end faces carry no space limiter and no time ratio; their time limiter is the bound
  // of the flow they pass through.
  for (ColumnLevel* e : {&at(kb), &at(nv)}) {
    e->ps = e->qs = e->rt = 0;
    e->fac = 1;
    e->pt = e->jt != 0 ? std::min(1.0, e->tb) : 0.0;
  }
  return (at(kb).jt != 0 && at(kb).tb <= 0) || (at(nv).jt != 0 && at(nv).tb <= 0);
}

// Where a solve's single pass stands: the elimination's last pivot reciprocal, solution and
// upper coefficient, the first zero pivot's row, and whether a stop's condition held.
struct PassState {
  double inv = 0, prev = 0, up = 0;
  int zero_pivot = 0;
  bool bad = false;
};

// One solve of a column in a single pass up its levels: face f+1's limiters are formed one
// face ahead of the face factor and time correction of face f, which feed row f; each row
// is eliminated as it is formed. Every value takes the operations of a pass-by-pass solve.
// With lim false the space limiters are 0 and rows are not scaled (upwind column or last
// solve). The first solve starts from the snapshot itself (C equals C0), so every time
// ratio keeps its preset 0.
template <bool First>
[[gnu::always_inline]] inline void pass_face(ColumnLevel* L, bool lim, int f, bool& b) {
  ColumnLevel& s = L[f - 1];
  const double cu = L[s.iu - 1].C, cd = L[s.id - 1].C;
  if (lim) {
    // Superbee in both programs: the vertical limiter is not flux_lim.
    const double num = s.a1 * (L[s.i1 - 1].C - cu) + s.a2 * (L[s.i2 - 1].C - cu);
    double r = 0;
    transport_set_ratio(r, num, s.af * (cu - cd));
    s.ps = superbee(r);
    s.qs = std::fabs(r) > kSpaceRatioMin ? superbee_over_r(r) : 0.0;
  } else {
    s.ps = s.qs = 0;
  }
  double r = 0;
  if constexpr (!First)
    transport_set_ratio(r, (cd - L[s.id - 1].C0) * s.tq, s.af * (cu - L[s.iu - 1].C0));
  s.rt = r;
  double p = std::max(0.0, std::min(1.0, r));
  if (s.jt != 0 && r > 0) {
    b |= s.tb <= 0;
    p = std::min(1.0, s.tb);
  }
  s.pt = p;
}

template <bool First>
[[gnu::always_inline]] inline void pass_correction(ColumnLevel* L, int f) {
  ColumnLevel& s = L[f - 1];
  const int j = s.jt;
  if (j == 0) {
    s.dl = kDlUnset;
    return;
  }
  const ColumnLevel& g = L[2 * j - f - 2];
  double x = 0;
  if constexpr (!First) x = std::fabs(g.rt) > kTimeRatioMin ? g.pt / g.rt : 0.0;
  s.dl = s.hf * (x - s.pt);
}

template <bool First>
[[gnu::always_inline]] inline void pass_begin(ColumnLevel* L, int kb, bool lim, PassState& st) {
  st = PassState{};
  if (kb + 1 <= nvrt - 1) pass_face<First>(L, lim, kb + 1, st.bad);
  pass_correction<First>(L, kb);
}

template <bool First>
[[gnu::always_inline]] inline void pass_row(ColumnLevel* L, int kb, int nv, bool lim, int k,
                                            PassState& st) {
  bool b = st.bad;
  if (k + 1 <= nv - 1) pass_face<First>(L, lim, k + 1, b);
  ColumnLevel& s = L[k - 1];
  const double fac_below = L[k - 2].fac;
  if (k <= nv - 1) {
    const int p = s.ip;
    const double q = s.g1 * L[p - 1].qs + s.g2 * L[p - 2].qs;
    s.fac = 1 + 0.5 * (q - s.ps);
    b |= s.fac < 0;
  }
  pass_correction<First>(L, k);

  const int r = k - kb;
  double ft = 1;
  if (const int o = s.of; o != 0) {
    const double dl = L[o - 1].dl;
    b |= dl < -1e10;
    ft = 1 + dl * s.wk;
    b |= ft <= 0;
  }
  if (!lim) ft = 1;
  const double tu = std::fabs(s.bu * s.fac) * s.wk;
  const double tl = std::fabs(s.bl * fac_below) * s.wk;
  const double up = 0 - tu, lo = 0 - tl;
  const double di = ft + tu + tl;
  const double rhs = ft * s.C0;
  if (r == 1) {
    if (di == 0) st.zero_pivot = 1;
    st.inv = 1 / di;
    st.prev = rhs * st.inv;
  } else {
    const double e = st.up * st.inv;
    s.gam = e;
    const double bet = di - lo * e;
    if (bet == 0 && st.zero_pivot == 0) st.zero_pivot = r;
    st.inv = 1 / bet;
    st.prev = (rhs - lo * st.prev) * st.inv;
  }
  s.sol = st.prev;
  st.up = up;
  st.bad = b;
}

// Back substitution; returns whether the solve settled, the column taking the solution.
[[gnu::always_inline]] inline bool pass_end(ColumnLevel* L, int kb, int nv, PassState& st) {
  for (int k = nv - 1; k >= kb + 1; --k) {
    st.prev = L[k - 1].sol - L[k].gam * st.prev;
    L[k - 1].sol = st.prev;
  }
  double dc = 0, cn = 0;
  for (int k = kb + 1; k <= nv; ++k) {
    ColumnLevel& s = L[k - 1];
    const double c = s.C;
    dc += (s.sol - c) * (s.sol - c);
    cn += c * c;
    s.C = s.sol;
  }
  dc = std::sqrt(dc), cn = std::sqrt(cn);
  return dc <= eps1_tvd_imp * cn + eps2_tvd_imp;
}

// One solve of each of NL tracers of a column side by side, row by row, so that their
// eliminations (one division a row in sequence) overlap.
template <bool First, int NL>
void column_passes(ColumnLevel* const* L, int kb, bool lim, PassState* st) {
  const int nv = nvrt;
  for (int l = 0; l < NL; ++l) pass_begin<First>(L[l], kb, lim, st[l]);
  for (int k = kb + 1; k <= nv; ++k)
    for (int l = 0; l < NL; ++l) pass_row<First>(L[l], kb, nv, lim, k, st[l]);
}

// Tracers m0 and m0 + 1 (when nl is 2) of column i: each iterates its implicit solve until
// it settles (at most 50 solves), the two side by side. They are independent, so a stop
// met by the second waits until the first is done, as when the tracers go one after the
// other.
void column_vertical(int it, int i, int m0, int nl) {
  const int kb = kbe(i), nv = nvrt, nt = ntracers;
  if (nv - kb < 1) tridag_stop("TRIDAG: n must be >= 1");
  const bool upwind = transport_work.iupwind(i) == 1;
  ColumnLevel* lane[2] = {transport_work.vlev.ptr(1, 1), transport_work.vlev.ptr(1, 2)};
  bool end_bad[2] = {false, false}, done[2] = {false, true};
  int failed_iter[2] = {0, 0}, failed_pivot[2] = {0, 0};
  for (int l = 0; l < nl; ++l) {
    end_bad[l] = column_setup(lane[l], i, m0 + l);
    done[l] = false;
  }
  PassState st[2];
  ColumnLevel* act[2];
  int la[2];
  for (int iter = 1; !done[0] || !done[1]; ++iter) {
    const bool last = iter == kMaxSolves;
    const bool lim = !(upwind || last);
    int na = 0;
    for (int l = 0; l < 2; ++l)
      if (!done[l]) la[na] = l, act[na++] = lane[l];
    if (na == 2) {
      iter == 1 ? column_passes<true, 2>(act, kb, lim, st)
                : column_passes<false, 2>(act, kb, lim, st);
    } else {
      iter == 1 ? column_passes<true, 1>(act, kb, lim, st)
                : column_passes<false, 1>(act, kb, lim, st);
    }
    for (int a = 0; a < na; ++a) {
      const int l = la[a];
      if (st[a].bad || end_bad[l] || st[a].zero_pivot != 0) {
        if (l == 0) column_stops(lane[0], kb, it, iter, i, m0, st[a].zero_pivot);
        failed_iter[l] = iter, failed_pivot[l] = st[a].zero_pivot, done[l] = true;
        continue;
      }
      if (pass_end(lane[l], kb, nv, st[a]) || last) done[l] = true;
    }
  }
  if (failed_iter[1] != 0)
    column_stops(lane[1], kb, it, failed_iter[1], i, m0 + 1, failed_pivot[1]);
  for (int l = 0; l < nl; ++l) {
    double* col = tr_el.ptr(1, 1, i) + (m0 + l - 1);
    for (int k = kb + 1; k <= nv; ++k) col[std::size_t(k - 1) * nt] = lane[l][k - 1].C;
  }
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
    for (int m = 1; m <= ntracers; m += 2) column_vertical(it, i, m, std::min(2, ntracers - m + 1));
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
