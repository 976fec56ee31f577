// Stage 14: elevation solve and momentum. Reads sparsem, eta_rhs, eta_bcval, eta_bcflag, hhat,
// etp, chi, cd, dfv, sdbt, d2uv, bcc, dqnon_dxy (nonhydro 1), tau, pr, cori, the open-boundary
// velocities and conditions and the structure faces; leaves eta1 (old), eta2 (new, ghosts
// valid), elevmax, su2 and sv2 on every side (0 below the bed and on dry sides), and with the
// Shapiro filter the filtered velocities in bcc. Its gradients, exchange buffers and column
// work are kept for the next step (release_momentum_work frees them).
#include "Hydro/step_momentum.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <utility>

#include "Core/orvane_alloc.h"
#include "Core/orvane_format.h"
#include "Core/orvane_glbl.h"
#include "Core/orvane_log.h"
#include "Core/orvane_msgp.h"
#include "Hydro/hydraulic_structures.h"
#include "Hydro/misc_subs.h"
#include "Hydro/orvane_step.h"
#include "Hydro/solver_subs.h"
#include "Hydro/stop_run.h"

namespace orvane {

namespace {

using namespace orvane_glbl;

constexpr int kRhsDim = 100;  // values per row of the tridiagonal right-hand sides
constexpr int kGradRows = 9;  // eight gradients and a side flag in one exchange

// Work of the stage, kept from call to call and made anew when nvrt or nsa change (several
// tens of bytes per side level each step otherwise); every call sets what it reads.
struct MomentumWork {
  Array2<double> swild99;          // exchange buffer of the gradients (9, nsa)
  Array3<double> swild98;          // old velocities, then the filter's exchange (2, nvrt, nsa)
  Array1<double> lo, di, up, fac;  // the three diagonals, elimination factors (nvrt)
  Array1<double> rhs, sol;         // two right-hand sides and solutions (kRhsDim * nvrt)
  int nvrt = -1, nsa = -1;         // the sizes the arrays were made for
};
MomentumWork mw;

bool kept_for_sizes() {
  return mw.nvrt == nvrt && mw.nsa == nsa;
}

bool structures_on() {
  return ihydraulics != 0 && hydraulic_structures::nhtblocks >= 1;
}

double limited(double v, double lim) {
  return std::clamp(v, -lim, lim);
}

}  // namespace

// ---------------------------------------------------------------- elevation solve
void momentum_elevation_solve(int it) {
  for (int i = 1; i <= npa; ++i) eta1(i) = eta2(i);
  solve_jcg(it, moitn0, mxitn0, rtol0, sparsem, eta2, eta_rhs, eta_bcval, eta_bcflag);
  orvane_msgp::exchange_p2d(eta2);

  double etatot = 0;
  const int me = orvane_msgp::myrank;
  for (int i = 1; i <= np; ++i) {
    if (ihydlg == 0 && eta2(i) > elevmax(i)) elevmax(i) = eta2(i);
    // An interface node counts on the lowest-ranked process holding it.
    const auto held = ipgl.entries(iplg(i));
    if (held.size() >= 2 && held[1].rank < me) continue;
    etatot += std::fabs(eta2(i));
  }
  etatot = orvane_msgp::allreduce_sum(etatot, "MPI_Allreduce");
  mirror_line(free_format("done solver; ", "etatot=", etatot));
}

// ---------------------------------------------------------------- side gradients
void alloc_side_gradients() {
  if (side_grad.deta1_dx.allocated() && side_grad.deta1_dx.extent(1) == nsa) return;
  release_momentum_work();
  SideGradients& g = side_grad;
  AllocGroup a("MAIN: fail to allocate swild99");
  a(g.deta1_dx, nsa)(g.deta1_dy, nsa)(g.deta2_dx, nsa)(g.deta2_dy, nsa);
  a(g.dpr_dx, nsa)(g.dpr_dy, nsa)(g.detp_dx, nsa)(g.detp_dy, nsa);
}

void release_momentum_work() {
  SideGradients& g = side_grad;
  release(g.deta1_dx, g.deta1_dy, g.deta2_dx, g.deta2_dy, g.dpr_dx, g.dpr_dy, g.detp_dx, g.detp_dy);
  release(mw.swild99, mw.swild98, mw.lo, mw.di, mw.up, mw.fac, mw.rhs, mw.sol);
  mw.nvrt = mw.nsa = -1;
}

namespace {

// The kept work of the side loop; swild98 first, as the old velocities' copy comes first.
void keep_side_work() {
  if (mw.swild98.allocated() && kept_for_sizes()) return;
  const int N = nvrt;
  release(mw.swild98, mw.lo, mw.di, mw.up, mw.fac, mw.rhs, mw.sol);
  alloc_or_stop("MAIN: fail to allocate swild98", mw.swild98, 2, N, nsa);
  AllocGroup("STEP: other allocation failure")(mw.lo, N)(mw.di, N)(mw.up, N)(mw.fac, N)(
      mw.rhs, kRhsDim * N)(mw.sol, kRhsDim * N);
  mw.nvrt = N, mw.nsa = nsa;
}

}  // namespace

void momentum_side_gradients() {
  alloc_side_gradients();
  SideGradients& g = side_grad;
  Array1<double>* rows[kGradRows - 1] = {&g.deta1_dx, &g.deta1_dy, &g.deta2_dx, &g.deta2_dy,
                                         &g.dpr_dx,   &g.dpr_dy,   &g.detp_dx,  &g.detp_dy};
  for (auto* r : rows) r->fill(0);
  for (int j = 1; j <= ns; ++j) {
    if (idry_s(j) == 1) continue;
    double e1x = 0, e1y = 0, e2x = 0, e2y = 0, px = 0, py = 0, tx = 0, ty = 0;
    int n1 = 0, n2 = 0, nt = 0;
    for (int l = 1; l <= 2; ++l) {
      const int ie = isdel(l, j);
      if (ie <= 0) continue;
      const int n = i34(ie);
      bool deep = true;
      for (int m = 1; m <= n; ++m) {
        const int nd = elnode(m, ie);
        if (!(eta2(nd) + dp(nd) > h0)) deep = false;
      }
      if (deep) {
        ++n2;
        for (int m = 1; m <= n; ++m) {
          const int nd = elnode(m, ie);
          e2x += eta2(nd) * dldxy(m, 1, ie);
          e2y += eta2(nd) * dldxy(m, 2, ie);
        }
      }
      if (idry_e(ie) != 0) continue;
      ++n1;
      const bool tidal = dpe(ie) >= tip_dp;
      if (tidal) ++nt;
      for (int m = 1; m <= n; ++m) {
        const int nd = elnode(m, ie);
        const double ax = dldxy(m, 1, ie), ay = dldxy(m, 2, ie);
        e1x += eta1(nd) * ax, e1y += eta1(nd) * ay;
        px += pr(nd) * ax, py += pr(nd) * ay;
        if (tidal) tx += etp(nd) * ax, ty += etp(nd) * ay;
      }
    }
    if (n1 > 0) {
      g.deta1_dx(j) = e1x / n1, g.deta1_dy(j) = e1y / n1;
      g.dpr_dx(j) = px / n1, g.dpr_dy(j) = py / n1;
    }
    if (n2 > 0) g.deta2_dx(j) = e2x / n2, g.deta2_dy(j) = e2y / n2;
    if (nt > 0) g.detp_dx(j) = tx / nt, g.detp_dy(j) = ty / nt;
  }

  if (!mw.swild99.allocated() || mw.swild99.extent(2) != nsa) {
    mw.swild99.deallocate();
    alloc_or_stop("MAIN: fail to allocate swild99", mw.swild99, kGradRows, nsa);
  }
  Array2<double>& swild99 = mw.swild99;
  for (int j = 1; j <= nsa; ++j) {
    for (int r = 1; r < kGradRows; ++r) swild99(r, j) = (*rows[r - 1])(j);
    swild99(kGradRows, j) = 0;  // the side flag, always 0 here
  }
  orvane_msgp::exchange_s2d_9(swild99);
  // The flag row comes back as 0 and is not read here.
  for (int j = 1; j <= nsa; ++j)
    for (int r = 1; r < kGradRows; ++r) (*rows[r - 1])(j) = swild99(r, j);
}

// ---------------------------------------------------------------- momentum of every side
namespace {

// Open-boundary, land and structure conditions of side j at levels kb..N (nothing to do on an
// interior side without structures).
void side_conditions(const Array3<double>& swild98, int j, int n1, int n2, double* u, double* v) {
  const int kb = kbs(j), b = isbs(j);
  const double nx = snx(j), ny = sny(j);
  if (b > 0 && ifltype(b) != 0) {
    const int type = ifltype(b);
    if (type == -2) {
      const double e1 = 0.5 * (eta1(n1) + eta1(n2)), e2 = 0.5 * (eta2(n1) + eta2(n2));
      const double h = e2 + dps(j);
      if (h <= 0) stop_with("Discharge bc depth<=0:", b, h);
      double f = 0, p = 1;
      for (int m = 1; m <= 4; ++m, p *= e1) f += disch_coef[m] * p;
      const double vn = f / clen(b) * e2 / h;
      for (int k = kb; k <= nvrt; ++k) u[k - 1] = vn * nx, v[k - 1] = vn * ny;
    } else {
      for (int k = kb; k <= nvrt; ++k) {
        const double ub = uth(k, j), vb = vth(k, j);
        if (ub < kMomUnsetVelocity || vb < kMomUnsetVelocity)
          stop_with("Wrong vel. input:", ub, vb, n1, n2);
        if (type == -1) {
          if (eta_mean(n1) < kMomUnsetMeanElev || eta_mean(n2) < kMomUnsetMeanElev)
            stop_with("Flather bnd elevation not assigned:", b);
          if (dps(j) <= 0) stop_with("Flather bnd has negative depth:", b, dps(j));
          const double vn = ub * nx + vb * ny +
                            std::sqrt(kMomGravity / dps(j)) * 0.5 *
                                (eta2(n1) + eta2(n2) - eta_mean(n1) - eta_mean(n2));
          u[k - 1] = vn * nx, v[k - 1] = vn * ny;
        } else if (type == -4 || type == -5) {
          const double vm = u[k - 1] * nx + v[k - 1] * ny;
          const double f = vm <= 0 ? vobc1(b) : vobc2(b);
          u[k - 1] = (1 - f) * u[k - 1] + f * ub;
          v[k - 1] = (1 - f) * v[k - 1] + f * vb;
        } else {
          u[k - 1] = ub, v[k - 1] = vb;
        }
      }
    }
  } else if (b == -1) {
    for (int k = kb; k <= nvrt; ++k) {
      if (islip != 0) {
        u[k - 1] = v[k - 1] = 0;
      } else {
        const double t = nx * v[k - 1] - ny * u[k - 1];
        u[k - 1] = -ny * t, v[k - 1] = nx * t;
      }
    }
  }

  if (structures_on() && isblock_sd(1, j) > 0) {
    const int s = int(isblock_sd(1, j));
    const double beta = hydraulic_structures::block_nudge;
    if (isblock_sd(2, j) > 0) {
      const int m = int(isblock_sd(2, j));
      double dot = 0;
      for (int c = 1; c <= 3; ++c) dot += dir_block(c, s) * sframe(c, 1, j);
      const double vn = beta * (dot < 0 ? -1 : 1) * vnth_block(m, s);
      for (int k = kb; k <= nvrt; ++k) {
        u[k - 1] = vn * nx + (1 - beta) * swild98(1, k, j);
        v[k - 1] = vn * ny + (1 - beta) * swild98(2, k, j);
      }
    } else {
      const double q = beta * vnth_block(1, s);
      for (int k = kb; k <= nvrt; ++k) {
        u[k - 1] = (1 - beta) * swild98(1, k, j) + q * dir_block(1, s);
        v[k - 1] = (1 - beta) * swild98(2, k, j) + q * dir_block(2, s);
      }
    }
  }
}

// What the side loop reads, taken once per call: after each column's tridag call every
// lookup through a shared array would load that array's layout again. Columns are the
// entity-last blocks of the model arrays (N values per side or node, times the components).
struct SideInputs {
  int N = 0;
  double dt = 0, theta = 0, vmax_u = 0, vmax_v = 0;
  Base1<const int> kbs, idry_s, isbs, isidenode;  // isidenode: 2 per side
  Base1<const double> cori, chi, cd, hhat;
  Base1<const double> e1x, e1y, e2x, e2y, prx, pry, tpx, tpy;  // the side gradients
  Base1<const double> tau;                                     // 2 per node
  const double *zs = nullptr, *sdbt = nullptr, *d2uv = nullptr, *dfv = nullptr;
  const double* bcc = nullptr;    // the baroclinic force; null when ibc is not 0
  const double* dqnon = nullptr;  // null when nonhydro is not 1
  double *su2 = nullptr, *sv2 = nullptr;
  double *lo = nullptr, *di = nullptr, *up = nullptr, *fac = nullptr, *rhs = nullptr,
         *sol = nullptr;
};

SideInputs side_inputs() {
  const SideGradients& g = side_grad;
  SideInputs in;
  in.N = nvrt, in.dt = dt, in.theta = thetai, in.vmax_u = rmaxvel1, in.vmax_v = rmaxvel2;
  in.kbs = std::as_const(kbs).base1(), in.idry_s = std::as_const(idry_s).base1();
  in.isbs = std::as_const(isbs).base1(), in.isidenode = std::as_const(isidenode).base1();
  in.cori = std::as_const(cori).base1(), in.chi = std::as_const(chi).base1();
  in.cd = std::as_const(cd).base1(), in.hhat = std::as_const(hhat).base1();
  in.e1x = g.deta1_dx.base1(), in.e1y = g.deta1_dy.base1();
  in.e2x = g.deta2_dx.base1(), in.e2y = g.deta2_dy.base1();
  in.prx = g.dpr_dx.base1(), in.pry = g.dpr_dy.base1();
  in.tpx = g.detp_dx.base1(), in.tpy = g.detp_dy.base1();
  in.tau = std::as_const(tau).base1();
  in.zs = zs.data(), in.sdbt = sdbt.data(), in.d2uv = d2uv.data(), in.dfv = dfv.data();
  in.bcc = ibc == 0 ? bcc.data() : nullptr;
  in.dqnon = nonhydro == 1 ? dqnon_dxy.data() : nullptr;
  in.su2 = su2.data(), in.sv2 = sv2.data();
  in.lo = mw.lo.data(), in.di = mw.di.data(), in.up = mw.up.data(), in.fac = mw.fac.data();
  in.rhs = mw.rhs.data(), in.sol = mw.sol.data();
  return in;
}

// Column of entity j (1-based) in an array of `per` values per entity.
template <class T>
T* column(T* first, std::ptrdiff_t per, int j) {
  return first + per * (j - 1);
}

// The multi-layer column of side j: the finite-element system of the vertical diffusion with
// both components as two right-hand sides of one matrix; the solution at levels kb+1..N in
// u, v (old values on entry). One pass up the column: layer L, between levels L - 1 and L,
// completes the row of level L - 1 and starts that of level L, so every row is its lower
// layer's part plus its upper layer's.
void solve_column(const SideInputs& in, int j, int n1, int n2, double tx, double ty, double* u,
                  double* v) {
  const int N = in.N, kb = in.kbs[j];
  const double theta = in.theta, dtt = in.dt, f = in.cori[j];
  const double* z = column(in.zs, N, j);
  const double* sb = column(in.sdbt, 4 * N, j);  // 4 values per level
  const double* hv = column(in.d2uv, 2 * N, j);  // 2 values per level
  const double* bc = in.bcc ? column(in.bcc, 2 * N, j) : nullptr;
  const double* qn = in.dqnon ? column(in.dqnon, 2 * N, j) : nullptr;
  const double* v1 = column(in.dfv, N, n1);
  const double* v2 = column(in.dfv, N, n2);
  // Barotropic forcing per unit thickness, of both components.
  const double gx = kMomGravity * theta * in.e2x[j] + kMomGravity * (1 - theta) * in.e1x[j] +
                    in.prx[j] / kMomRho0 - kMomTidal * in.tpx[j];
  const double gy = kMomGravity * theta * in.e2y[j] + kMomGravity * (1 - theta) * in.e1y[j] +
                    in.pry[j] / kMomRho0 - kMomTidal * in.tpy[j];
  // The explicit terms of level k (backtracked velocity, Coriolis, viscosity, baroclinic and
  // non-hydrostatic forces): every layer weighs them 2:1 into the rows of its two levels.
  const auto explicit_terms = [&](int k, double& eu, double& ev) {
    const int a = k - 1;
    double xu = f * v[a] + hv[2 * a], xv = -f * u[a] + hv[2 * a + 1];
    if (bc) xu += bc[2 * a], xv += bc[2 * a + 1];
    if (qn) xu -= qn[2 * a], xv -= qn[2 * a + 1];
    eu = sb[4 * a] + dtt * xu;
    ev = sb[4 * a + 1] + dtt * xv;
  };
  // The bed layer kb..kb+1 holds no unknown and adds nothing, but it must have water.
  if (z[kb] - z[kb - 1] <= 0) stop_run("MAIN: dzz=0 in momentum");
  double *lo = in.lo, *di = in.di, *up = in.up, *rhs = in.rhs, *sol = in.sol;
  double eu_lo, ev_lo;  // explicit terms at the layer's lower level
  explicit_terms(kb + 1, eu_lo, ev_lo);
  double d_lo = 0, ru_lo = 0, rv_lo = 0;  // the lower layer's part of the current row
  for (int L = kb + 2; L <= N; ++L) {
    const int r = L - kb - 2;
    const double h = z[L - 1] - z[L - 2];
    if (h <= 0) stop_run("MAIN: dzz=0 in momentum");
    const double nu = 0.25 * (v1[L - 1] + v2[L - 1] + v1[L - 2] + v2[L - 2]);
    double eu, ev;
    explicit_terms(L, eu, ev);
    // 2 (h / 6) is h / 3 to the last bit, and saves a division.
    const double visc = dtt * nu / h, w = h / 6;
    const double off = w - visc, dd = 2 * w + visc;
    const double bu = -dtt * h / 2 * gx, bv = -dtt * h / 2 * gy;
    up[r] = off, lo[r + 1] = off;
    di[r] = d_lo + dd;
    rhs[r * kRhsDim] = ru_lo + (bu + w * (2 * eu_lo + eu));
    rhs[r * kRhsDim + 1] = rv_lo + (bv + w * (2 * ev_lo + ev));
    d_lo = dd;
    ru_lo = bu + w * (2 * eu + eu_lo);
    rv_lo = bv + w * (2 * ev + ev_lo);
    eu_lo = eu, ev_lo = ev;
  }
  const int n = N - kb;
  di[n - 1] = d_lo;
  di[0] += dtt * in.chi[j];  // implicit bottom friction
  rhs[(n - 1) * kRhsDim] = ru_lo + dtt * tx;
  rhs[(n - 1) * kRhsDim + 1] = rv_lo + dtt * ty;
  tridag(N, kRhsDim, n, 2, lo, di, up, rhs, sol, in.fac);
  for (int r = 0; r < n; ++r) {
    u[kb + r] = limited(sol[r * kRhsDim], in.vmax_u);
    v[kb + r] = limited(sol[r * kRhsDim + 1], in.vmax_v);
  }
}

// The one-layer column of side j: the closed form, with bottom friction in hhat.
void solve_one_layer(const SideInputs& in, int j, int n1, int n2, double tx, double ty, double* u,
                     double* v) {
  const int N = in.N, kb = N - 1;
  const double* z = column(in.zs, N, j);
  const double H = z[N - 1] - z[kb - 1];
  const double hh = in.hhat[j];
  if (hh <= 0 || H <= 0) stop_with("Impossible dry 55:", hh, iplg(n1), iplg(n2));
  const double dtt = in.dt, theta = in.theta, gdt = kMomGravity * dtt, f = in.cori[j];
  const double* sb = column(in.sdbt, 4 * N, j) + 4 * (N - 1);  // level N
  const double* hv = column(in.d2uv, 2 * N, j) + 2 * (N - 1);
  const double* bc = column(bcc.data(), 2 * N, j) + 2 * (kb - 1);  // level kb, whatever ibc
  const double us =
      sb[0] +
      dtt * (f * v[N - 1] - in.prx[j] / kMomRho0 + kMomTidal * in.tpx[j] + bc[0] + tx / H + hv[0]) -
      gdt * (1 - theta) * in.e1x[j] - gdt * theta * in.e2x[j];
  const double vs = sb[1] +
                    dtt * (-f * u[N - 1] - in.pry[j] / kMomRho0 + kMomTidal * in.tpy[j] + bc[1] +
                           ty / H + hv[1]) -
                    gdt * (1 - theta) * in.e1y[j] - gdt * theta * in.e2y[j];
  std::fill_n(u, N, limited(hh * us / H, in.vmax_u));
  std::fill_n(v, N, limited(hh * vs / H, in.vmax_v));
}

}  // namespace

void momentum_sides(int it) {
  keep_side_work();
  const SideInputs in = side_inputs();
  const int N = in.N;
  Array3<double>& swild98 = mw.swild98;
  // The old velocities; only structure faces read them.
  const bool structures = structures_on();
  if (structures)
    for (int j = 1; j <= nsa; ++j)
      for (int k = 1; k <= N; ++k) swild98(1, k, j) = su2(k, j), swild98(2, k, j) = sv2(k, j);

  const double time = it * dt;
  for (int j = 1; j <= nsa; ++j) {
    double* u = column(in.su2, N, j);
    double* v = column(in.sv2, N, j);
    if (in.idry_s[j] == 1) {
      std::fill_n(u, N, 0.0);
      std::fill_n(v, N, 0.0);
      continue;
    }
    const int n1 = in.isidenode[2 * j - 1], n2 = in.isidenode[2 * j], kb = in.kbs[j];
    const double tx = 0.5 * (in.tau[2 * n1 - 1] + in.tau[2 * n2 - 1]);
    const double ty = 0.5 * (in.tau[2 * n1] + in.tau[2 * n2]);
    if (kb == N - 1) {
      solve_one_layer(in, j, n1, n2, tx, ty, u, v);
    } else {
      solve_column(in, j, n1, n2, tx, ty, u, v);
    }

    // The bottom level, then the levels below it.
    if (imm == 2) {
      double depth = 0, bv[3] = {};
      update_bdef(time, xcj(j), ycj(j), depth, bv);
      u[kb - 1] = bv[0], v[kb - 1] = bv[1];
    } else if (in.cd[j] != 0) {
      if (kb + 1 < N) u[kb - 1] = v[kb - 1] = 0;
    } else {
      u[kb - 1] = u[kb], v[kb - 1] = v[kb];
    }
    std::fill_n(u, kb - 1, 0.0);
    std::fill_n(v, kb - 1, 0.0);

    if (in.isbs[j] != 0 || structures) side_conditions(swild98, j, n1, n2, u, v);
  }
}

// ---------------------------------------------------------------- Shapiro filter
void momentum_shapiro() {
  const int N = nvrt;
  const auto filtered = [](int j) {
    return isdel(2, j) != 0 && idry_s(j) != 1 && !(structures_on() && isblock_sd(1, j) != 0);
  };
  // The baroclinic force is spent: bcc holds the filtered field until every side is done.
  bcc.fill(0);
  for (int j = 1; j <= ns; ++j) {
    if (!filtered(j)) continue;
    const double w = 0.25 * shapiro(j);
    for (int k = kbs(j) + 1; k <= N; ++k) {
      double su = 0, sv = 0;
      for (int l = 1; l <= 4; ++l) {
        const int jj = isidenei2(l, j);
        const int kk = idry_s(jj) == 0 ? std::max(k, kbs(jj) + 1) : k;
        su += su2(kk, jj), sv += sv2(kk, jj);
      }
      bcc(1, k, j) = su2(k, j) + w * (su - 4 * su2(k, j));
      bcc(2, k, j) = sv2(k, j) + w * (sv - 4 * sv2(k, j));
    }
  }
  for (int j = 1; j <= ns; ++j) {
    if (!filtered(j)) continue;
    const int kb = kbs(j);
    for (int k = kb + 1; k <= N; ++k) su2(k, j) = bcc(1, k, j), sv2(k, j) = bcc(2, k, j);
    if (kb == N - 1) su2(kb, j) = bcc(1, N, j), sv2(kb, j) = bcc(2, N, j);
    for (int k = 1; k < kb; ++k) su2(k, j) = sv2(k, j) = 0;
  }

  keep_side_work();
  Array3<double>& swild98 = mw.swild98;
  for (int j = 1; j <= nsa; ++j)
    for (int k = 1; k <= N; ++k) swild98(1, k, j) = su2(k, j), swild98(2, k, j) = sv2(k, j);
  orvane_msgp::exchange_s3d_2(swild98);
  for (int j = 1; j <= nsa; ++j)
    for (int k = 1; k <= N; ++k) su2(k, j) = swild98(1, k, j), sv2(k, j) = swild98(2, k, j);
}

void step_momentum(int it) {
  momentum_elevation_solve(it);
  momentum_side_gradients();
  momentum_sides(it);
  if (ishapiro != 0) momentum_shapiro();
  mirror_line(free_format("done solving momentum eq..."));
}

}  // namespace orvane
