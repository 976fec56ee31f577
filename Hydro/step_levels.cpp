// Stage 18: wet/dry levels, nodal velocities, density and the conservation and flux files.
// Reads bdef2, dp00, eta2, su2, sv2, we, the tracers of stage 17, cdp, iflux_e, tot_bedmass.
// Leaves bdef1, dp (imm 1 and 2), hmod, dps, dpe, the wet/dry flags, bottom levels and level
// heights, uu2, vv2, ww2, prho, erho, rho_mean, dav, dav_maxmag, dav_max, elevmax (ihydlg not
// 0) and, with iflux not 0, the lines of total_TR.dat, total.dat and flux.dat on rank 0.
#include <algorithm>
#include <cmath>
#include <span>
#include <string>
#include <vector>

#include "Core/orvane_alloc.h"
#include "Core/orvane_format.h"
#include "Core/orvane_glbl.h"
#include "Core/orvane_log.h"
#include "Core/orvane_msgp.h"
#include "Core/orvane_sp.h"
#include "Core/orvane_units.h"
#include "Hydro/misc_subs.h"
#include "Hydro/orvane_init.h"
#include "Hydro/orvane_step.h"
#include "Hydro/step_tracers.h"
#include "Hydro/stop_run.h"

namespace orvane {

using namespace orvane_glbl;
using orvane_msgp::comm;
using orvane_msgp::mpi_check;
using orvane_msgp::myrank;

namespace {

constexpr double kSecondsPerDay = 86400;
constexpr double kGravity = 9.81;                 // [m s-2]
constexpr double kRhoWater = 1000;                // of the energy budget [kg m-3]
constexpr double kPotentialFactor = 4905;         // rho g / 2 [kg m-2 s-2]
constexpr double kLeakFactor = 500;               // rho / 2 [kg m-3]
constexpr int kFluxesPerLine = 6000;              // values of one flux.dat line
constexpr int kBudgetSums = 6;                    // V, M, P, K, F, L
constexpr const char* kInventoryMark = "ZIV3U:";  // the sediment line of total_TR.dat

// Sum of f(k) over the levels k = kb..nvrt-1 of a column, in four partial sums so that the
// additions of a column overlap.
template <class F>
double level_sum(int kb, F f) {
  double s[4] = {0, 0, 0, 0};
  int k = kb;
  for (; k + 3 <= nvrt - 1; k += 4)
    s[0] += f(k), s[1] += f(k + 1), s[2] += f(k + 2), s[3] += f(k + 3);
  for (; k <= nvrt - 1; ++k) s[0] += f(k);
  return (s[0] + s[1]) + (s[2] + s[3]);
}

// Area over corner count of local element e when it is wet and resident, else 0 (e may be
// 0 or minus a global number).
double corner_share(int e) {
  return e >= 1 && e <= ne && idry_e(e) != 1 ? area(e) / i34(e) : 0;
}

// Depths after the bed change of the step, and those of the sides and elements.
void bed_change(double time) {
  for (int i = 1; i <= npa; ++i) {
    bdef1(i) = bdef2(i);
    if (imm == 1) dp(i) = dp00(i) - bdef1(i);
    if (imm == 2) {
      double depth = 0, vel[3] = {};
      update_bdef(time, xnd(i), ynd(i), depth, vel);
      dp(i) = depth;
    }
    if (ivcor == 2) hmod(i) = std::min(dp(i), h_s);
  }
  for (int j = 1; j <= nsa; ++j) dps(j) = 0.5 * (dp(isidenode(1, j)) + dp(isidenode(2, j)));
  for (int e = 1; e <= nea; ++e) {
    double d = dp(elnode(1, e));
    for (int m = 2; m <= i34(e); ++m) d = std::min(d, dp(elnode(m, e)));
    dpe(e) = d;
  }
}

// Largest elevation of the resident nodes so far; a dry node counts with its bed.
void elevation_maxima() {
  for (int i = 1; i <= np; ++i) {
    const double z = idry(i) == 1 ? -dp(i) : eta2(i);
    if (z > elevmax(i)) elevmax(i) = z;
  }
}

// The side counts on this process: no other holder of it has a lower rank (the other holders
// follow this process's own entry in ascending rank).
bool lowest_holder(int s) {
  const auto holders = isgl.entries(islg(s));
  return holders.size() < 2 || holders[1].rank >= myrank;
}

}  // namespace

void tracer_inventory(double time) {
  std::vector<double> total(std::size_t(ntracers), 0.0);
  for (int e = 1; e <= ne; ++e) {
    if (idry_e(e) == 1) continue;
    const double* z = ze.ptr(1, e);  // z[k - 1] = ze(k, e)
    const double* tr = tr_el.ptr(1, 1, e);
    for (int k = kbe(e) + 1; k <= nvrt; ++k) {
      const double vol = area(e) * (z[k - 1] - z[k - 2]);
      const double* c = tr + std::size_t(k - 1) * ntracers;
      for (int j = 0; j < ntracers; ++j) total[std::size_t(j)] += vol * c[j];
    }
  }
  orvane_msgp::allreduce_sum(std::span<double>(total), "MPI_Allreduce");
  if (myrank != 0) return;

  const double day = time / kSecondsPerDay;
  FreeLine l;
  l.num(single(day));
  for (double t : total) l.num(t);
  write_line(unit::total_tr, l.str());
  double sed = 0;
  if (ntrs[itr_sed] > 0)
    for (int j = irange_tr[1][itr_sed]; j <= irange_tr[2][itr_sed]; ++j)
      sed += total[std::size_t(j - 1)];
  write_line(unit::total_tr, fmt_a(kInventoryMark, 10) + fmt_e(sp(day), 12, 5) + " " +
                                 fmt_e(sed, 15, 5) + " " + fmt_e(tot_bedmass, 15, 5) + " " +
                                 fmt_e(sed + tot_bedmass, 15, 5));
}

void depth_averaged_maxima(int it) {
  dav.fill(0);
  for (int i = 1; i <= npa; ++i) {
    if (idry(i) == 1) continue;
    const double h = eta2(i) + dp(i);
    if (!(h > h0)) stop_with("Impossible 24b:", it, i, eta2(i), dp(i), h, h0, iplg(i));
    column_transport(i, dav(1, i), dav(2, i));
    dav(1, i) /= h;
    dav(2, i) /= h;
    const double mag = std::sqrt(dav(1, i) * dav(1, i) + dav(2, i) * dav(2, i));
    if (mag > dav_maxmag(i)) {
      dav_maxmag(i) = mag;
      dav_max(1, i) = dav(1, i);
      dav_max(2, i) = dav(2, i);
    }
  }
}

void energy_budget(double time) {
  // Volume and potential energy by element; every corner of a wet element must be wet.
  double v = 0, pot = 0;
  for (int e = 1; e <= ne; ++e) {
    if (idry_e(e) == 1) continue;
    const int n = i34(e);
    const double a = area(e);
    double eta = 0, h = 0;
    for (int j = 1; j <= n; ++j) eta += eta2(elnode(j, e)), h += dp(elnode(j, e));
    eta /= n;
    h /= n;
    v += a * (eta + h);
    pot += kPotentialFactor * a * eta * eta;
    for (int j = 1; j <= n; ++j) {
      const int p = elnode(j, e);
      const double depth = eta2(p) + dp(p);
      if (!(depth > h0)) stop_with("Impossible dry (9):", ielg(e), j, iplg(p), depth);
    }
  }
  // Mass and friction loss by node column, kinetic energy and boundary leak by side column:
  // each column once, weighted by the corner shares of the wet resident elements holding it.
  double mass = 0, fric = 0;
  for (int p = 1; p <= npa; ++p) {
    double w = 0;
    for (int j = 1; j <= nne(p); ++j) w += corner_share(indel(j, p));
    if (w == 0) continue;
    const double *rho = prho.ptr(1, p), *z = znl.ptr(1, p);  // level k at [k - 1]
    mass +=
        level_sum(kbp(p), [&](int k) { return 0.5 * (rho[k - 1] + rho[k]) * (z[k] - z[k - 1]); }) *
        w;
    const double speed = std::sqrt(dav(1, p) * dav(1, p) + dav(2, p) * dav(2, p));
    fric += kRhoWater * dt * cdp(p) * speed * speed * speed * w;
  }
  double kin = 0, leak = 0;
  for (int s = 1; s <= nsa; ++s) {
    const double w1 = corner_share(isdel(1, s)), w2 = corner_share(isdel(2, s));
    if (w1 + w2 == 0) continue;
    const double *u = su2.ptr(1, s), *vv = sv2.ptr(1, s), *z = zs.ptr(1, s);
    kin += level_sum(kbs(s),
                     [&](int k) {
                       const double q0 = u[k - 1] * u[k - 1] + vv[k - 1] * vv[k - 1];
                       const double q1 = u[k] * u[k] + vv[k] * vv[k];
                       return 0.25 * (q0 + q1) * (z[k] - z[k - 1]);
                     }) *
           kRhoWater * (w1 + w2);
    if (isbs(s) >= 1) {
      const int p1 = isidenode(1, s), p2 = isidenode(2, s);
      const double es = 0.5 * (eta2(p1) + eta2(p2));
      const double us = 0.5 * (dav(1, p1) + dav(1, p2)), vs = 0.5 * (dav(2, p1) + dav(2, p2));
      const double hs = dps(s);
      const int holders = (w1 > 0) + (w2 > 0);
      leak += holders * kLeakFactor * std::sqrt(kGravity * hs) * dt *
              (hs * (us * us + vs * vs) + kGravity * es * es) * distj(s);
    }
  }
  const double sums[kBudgetSums] = {v, mass, pot, kin, fric, leak};
  double g[kBudgetSums] = {};
  mpi_check(MPI_Reduce(sums, g, kBudgetSums, MPI_DOUBLE, MPI_SUM, 0, comm), "MPI_Reduce");
  if (myrank == 0)
    write_line(unit::total,
               free_format(time / kSecondsPerDay, g[0], g[1], g[2], g[3], g[2] + g[3], g[4], g[5]));
}

void region_fluxes(double time) {
  Array1<double> fluxes_vol, fluxes_vol_gb;
  AllocGroup("STEP: fluxes_vol alloc")(fluxes_vol, max_flreg)(fluxes_vol_gb, max_flreg);
  for (int s = 1; s <= ns; ++s) {
    const int a = isdel(1, s), b = isdel(2, s);
    if (idry_s(s) == 1 || b == 0) continue;
    if (a < 1 || b < 1) stop_run("STEP: isdel() out of bound");
    const int fa = iflux_e(a), fb = iflux_e(b);
    if (fa == -1 || fb == -1 || std::abs(fa - fb) != 1 || !lowest_holder(s)) continue;
    const int r = std::max(fa, fb);
    if (r < 1) stop_run("STEP: flux index <1");
    const double sign = fa == r ? 1 : -1;
    double q = 0;
    for (int k = kbs(s); k <= nvrt - 1; ++k)
      q += (snx(s) * 0.5 * (su2(k, s) + su2(k + 1, s)) +
            sny(s) * 0.5 * (sv2(k, s) + sv2(k + 1, s))) *
           sign * distj(s) * (zs(k + 1, s) - zs(k, s));
    fluxes_vol(r) += q;
  }
  mpi_check(
      MPI_Reduce(fluxes_vol.data(), fluxes_vol_gb.data(), max_flreg, MPI_DOUBLE, MPI_SUM, 0, comm),
      "MPI_Reduce");
  if (myrank == 0) {
    std::string line = fmt_f(time / kSecondsPerDay, 16, 6);
    for (int r = 1; r <= max_flreg; ++r) {
      line += " " + fmt_e(fluxes_vol_gb(r), 14, 4);
      if (r % kFluxesPerLine == 0 && r < max_flreg) {
        write_line(unit::flux, line);
        line.clear();
      }
    }
    write_line(unit::flux, line);
  }
  mirror_line(free_format("done computing fluxes..."));
  release(fluxes_vol, fluxes_vol_gb);
}

void step_levels(int it) {
  const double time = it * dt;
  bed_change(time);
  if (inunfl != 0)
    levels1(iths_main, it);
  else
    levels0(iths_main, it);
  mirror_line(free_format("done recomputing levels..."));

  if (iflux != 0) tracer_inventory(time);
  nodalvel();
  update_densities(3, 4);
  mirror_line(free_format("done density calculation..."));

  depth_averaged_maxima(it);
  if (iflux != 0) {
    energy_budget(time);
    region_fluxes(time);
  }
  if (ihydlg != 0) elevation_maxima();
}

}  // namespace orvane
