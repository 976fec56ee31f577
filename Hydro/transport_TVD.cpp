// Tracer transport kernels and the explicit TVD scheme.
#include "Hydro/transport_TVD.h"

#include <mpi.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>

#include "Core/orvane_alloc.h"
#include "Core/orvane_format.h"
#include "Core/orvane_glbl.h"
#include "Core/orvane_msgp.h"
#include "Core/orvane_units.h"
#include "Hydro/solver_subs.h"

namespace orvane {

using namespace orvane_glbl;
using orvane_msgp::parallel_abort;

namespace {

// Taken slightly below 1 so that rounding cannot push 1 - s * a under zero in
// transport_courant_check, which would stop the run, when a sub-step is as long as its limiting
// prism permits.
constexpr double kCourantSafety = sp(0.999999);

}  // namespace

// ---------------------------------------------------------------- scratch arrays
namespace {

// Sizes the kept scratch was made for.
struct ScratchSizes {
  // The -1 defaults match no real array size, so a record that is new or was reset by a release
  // compares unequal and forces allocation.
  int nt = -1, nv = -1, nel = -1, nela = -1, nsd = -1, nsda = -1;
  bool operator==(const ScratchSizes&) const = default;
};
ScratchSizes scratch_sizes;

ScratchSizes current_sizes() {
  return {ntracers, nvrt, ne, nea, ns, nsa};
}

}  // namespace

void alloc_transport_scratch(bool explicit_scheme) {
  const int nt = ntracers;
  const char* msg = "Transport: fail to allocate";
  // Arrays are reused only while the six sizes still agree. Those that belong to one scheme are
  // then added on first need, so a run that made the scratch for the implicit scheme gets
  // flux_mod_vface and up_rat_vface here at its first explicit call.
  if (trel_tmp.allocated() && scratch_sizes == current_sizes()) {
    if (explicit_scheme && !flux_mod_vface.allocated()) {
      AllocGroup g(msg);
      g(flux_mod_vface, nt, nvrt, ne)(up_rat_vface, nt, nvrt, nea);
    }
    if (!explicit_scheme && !transport_work.lq.allocated())
      alloc_or_stop(msg, transport_work.lq, nt, nvrt, nsa);
    return;
  }
  // Arrays of the old sizes must go before the group below asks for the same names again.
  release_transport_scratch();
  TransportWork& w = transport_work;
  AllocGroup g(msg);
  g(trel_tmp, nt, nvrt, nea)(flux_adv_hface, nvrt, nsa)(flux_mod_hface, nt, nvrt, ns);
  g(up_rat_hface, nt, nvrt, nsa);
  if (explicit_scheme) g(flux_mod_vface, nt, nvrt, ne)(up_rat_vface, nt, nvrt, nea);
  g(w.iupwind, nea)(w.o, nt)(w.r, nt)(w.s, nt);
  g(w.lo, nvrt)(w.di, nvrt)(w.up, nvrt)(w.gam, nvrt);
  g(w.rhs, nt, nvrt)(w.sol, nt, nvrt)(w.rhs_t, nvrt, nt);
  g(w.dim, nvrt)(w.sol1, nvrt)(w.vol, nvrt);
  g(w.wk, nvrt);
  if (!explicit_scheme) g(w.lq, nt, nvrt, nsa);
  g(w.vlev, nvrt, 2);
  scratch_sizes = current_sizes();
}

void release_transport_scratch() {
  TransportWork& w = transport_work;
  release(trel_tmp, flux_adv_hface, flux_mod_hface, up_rat_hface, flux_mod_vface, up_rat_vface);
  release(w.iupwind, w.o, w.r, w.s, w.lo, w.di, w.up, w.gam, w.rhs, w.sol, w.rhs_t, w.dim, w.sol1,
          w.vol, w.wk, w.lq);
  release(w.vlev);
  scratch_sizes = ScratchSizes{};
}

void transport_snapshot() {
  // The count is that of trel_tmp, which ends at element nea, while tr_el also holds the second
  // ghost tier. The copy relies on both having the same first two extents, and trel_tmp must not
  // be indexed with a second-tier element.
  std::copy(tr_el.data(), tr_el.data() + trel_tmp.size(), trel_tmp.data());
}

// ---------------------------------------------------------------- second ghost tier
void transport_refresh_2t() {
  // Only the flags of resident elements are known here; the exchange supplies the ghosts of both
  // tiers. The upwind ratios need them because a ghost upwind element has neighbours beyond the
  // first tier.
  for (int i = 1; i <= ne; ++i) idry_e_2t(i) = idry_e(i);
  orvane_msgp::exchange_e2di_2t(idry_e_2t);
  orvane_msgp::exchange_e3d_2t_tr(tr_el);
}

// ---------------------------------------------------------------- horizontal face fluxes
void transport_hface_fluxes() {
  // Faces that are never computed keep this marker, which horizontal_ratios tests for before it
  // uses a flux.
  flux_adv_hface.fill(transport_unset);
  for (int j = 1; j <= ns; ++j) {
    if (idry_s(j) == 1) continue;
    // A side without a second element and not on an open segment lets nothing through.
    const bool closed = isdel(2, j) == 0 && isbs(j) <= 0;
    for (int k = kbs(j) + 1; k <= nvrt; ++k) {
      if (closed) {
        flux_adv_hface(k, j) = 0;
      } else {
        // Layer-mean normal velocity times face area. With height 2, length 100, normal (1, 0) and
        // su2 of 0.3 and 0.5 at the two levels, the flux is 0.5 * 2 * 100 * 0.8 = 80. Positive
        // flow runs from isdel(1, j) to isdel(2, j). The form must stay the one step_wvel balances
        // its vertical fluxes with, or the prisms gain or lose volume.
        flux_adv_hface(k, j) =
            0.5 * (zs(k, j) - zs(k - 1, j)) * distj(j) *
            (snx(j) * (su2(k, j) + su2(k - 1, j)) + sny(j) * (sv2(k, j) + sv2(k - 1, j)));
      }
    }
  }
  // Ghost sides are needed too: the numerator of a ghost upwind element sums over that element's
  // own sides.
  orvane_msgp::exchange_s3dw(flux_adv_hface);
}

void transport_unlimited_hfluxes() {
  // Gives each tracer the plain advective flux. Fully upwind calls keep it; in TVD calls
  // limited_fluxes overwrites the faces between wet elements, and open-boundary sides still hold
  // this value.
  for (int j = 1; j <= ns; ++j)
    for (int k = 1; k <= nvrt; ++k)
      for (int m = 1; m <= ntracers; ++m) flux_mod_hface(m, k, j) = flux_adv_hface(k, j);
}

void transport_hface_limiters() {
  // Works in place: afterwards up_rat_hface holds limiter values and no longer ratios. It must
  // therefore follow limited_fluxes, which still needs the ratios. up_rat_vface is not converted;
  // its limiter is evaluated at each use.
  double* p = up_rat_hface.data();
  const std::size_t n = up_rat_hface.size();
  for (std::size_t q = 0; q < n; ++q) p[q] = flux_lim(p[q]);
}

void transport_preset_ratios(Array3<double>& ratio, int n, double v) {
  std::fill_n(ratio.ptr(1, 1, n), std::size_t(ntracers) * nvrt, v);
}

// ---------------------------------------------------------------- upwind flags
void transport_upwind_flags(int nel, Array1<int>& iupwind) {
  for (int i = 1; i <= nel; ++i) {
    // An element is upwind when itvd_e is 0 or when the total depth at one of its nodes is below
    // h_tvd; the loop ends at the first such node.
    int flag = itvd_e(i) == 0 ? 1 : 0;
    for (int j = 1; j <= i34(i) && flag == 0; ++j) {
      const int nd = elnode(j, i);
      if (eta2(nd) + dp(nd) < h_tvd) flag = 1;
    }
    iupwind(i) = flag;
  }
}

// ---------------------------------------------------------------- sub-step length
namespace {

// transport_dtb_candidate for NT tracers (0: ntracers).
template <int NT>
void dtb_candidate(bool vertical, const Array1<int>& iupwind, double& cand, bool& found, int& ie,
                   int& kk, int& mm) {
  // A positive NT fixes the loop lengths at compile time and keeps the sums on the stack; with 0
  // they use the scratch array s, whose former content is lost.
  const int nt = NT > 0 ? NT : ntracers;
  double sum_nt[NT > 0 ? NT : 1];
  double* sum = NT > 0 ? sum_nt : transport_work.s.data();
  found = false;
  for (int i = 1; i <= ne; ++i) {
    if (idry_e(i) == 1) continue;
    // Upwind columns treat vertical advection implicitly, so their vertical fluxes put no limit on
    // the sub-step.
    const bool vert = vertical && iupwind(i) == 0;
    // The faces through which prisms of element i can take inflow.
    int nopen = 0, kbs_open[4];
    double sign_open[4];
    const double* fm_open[4];
    for (int jj = 1; jj <= i34(i); ++jj) {
      const int isd = elside(jj, i), e = ic3(jj, i);
      // Inflow can come from a wet neighbour or across an open boundary; land sides and dry
      // neighbours are left out.
      const bool open = (e != 0 && idry_e(e) == 0) || (e == 0 && isbs(isd) > 0);
      if (!open) continue;
      kbs_open[nopen] = kbs(isd);
      sign_open[nopen] = ssign(jj, i);
      fm_open[nopen] = flux_mod_hface.ptr(1, 1, isd);
      ++nopen;
    }
    for (int k = kbe(i) + 1; k <= nvrt; ++k) {
      const double vol = (ze(k, i) - ze(k - 1, i)) * area(i);
      const std::size_t off = std::size_t(k - 1) * nt;
      // Every open face adds its |flux| times 1 when it is an inflow face, times 0 otherwise:
      // the sums are those of the inflow faces alone, without a branch on the flow directions.
      for (int m = 0; m < nt; ++m) sum[m] = 0;
      for (int q = 0; q < nopen; ++q) {
        const double* f = fm_open[q] + off;
        // The direction is read from tracer 1 and applied to the whole row of tracers. The kbs
        // test drops the levels at or below the side's own bottom, where it has no face.
        const double g = kbs_open[q] < k && sign_open[q] * f[0] < 0 ? 1.0 : 0.0;
        for (int m = 0; m < nt; ++m) sum[m] += g * std::fabs(f[m]);
      }
      for (int m = 1; m <= nt; ++m) {
        double s = sum[m - 1];
        if (vert) {
          // Negative flux at the top of a prism and positive flux at its base both enter it. The
          // surface and bed faces are skipped.
          if (k != nvrt && flux_mod_vface(1, k, i) < 0) s += std::fabs(flux_mod_vface(m, k, i));
          if (k - 1 != kbe(i) && flux_mod_vface(1, k - 1, i) > 0)
            s += std::fabs(flux_mod_vface(m, k - 1, i));
        }
        if (s != 0) {
          // The longest step for which inflow does not exceed the prism's volume: a volume of 1000
          // with an inflow of 4 allows just under 250. A prism without inflow sets no limit and
          // would divide by zero.
          const double t = vol / s * kCourantSafety;
          // cand arrives as an upper bound and is only lowered; with equal candidates the first
          // prism found is the one reported.
          if (t < cand) {
            cand = t;
            found = true;
            ie = i, kk = k, mm = m;
          }
        }
      }
    }
  }
}

}  // namespace

void transport_dtb_candidate(bool vertical, const Array1<int>& iupwind, double& cand, bool& found,
                             int& ie, int& kk, int& mm) {
  // Turns the run-time tracer count into the template argument of dtb_candidate.
  transport_with_ntracers(ntracers, [&](auto n) {
    dtb_candidate<n.value>(vertical, iupwind, cand, found, ie, kk, mm);
  });
}

double transport_dtb_reduce(int it, int isub, double cand, bool found, int ie, int kk, int mm,
                            double time_left) {
  // This is a collective call, so every process has to reach it, even one whose own candidate was
  // never lowered.
  const orvane_msgp::ValueRank out =
      orvane_msgp::allreduce_minloc(cand, "Transport: MPI_Allreduce");
  // Only the process that owns the minimum writes the line, and only if a prism set it; otherwise
  // ie, kk and mm name no prism.
  if (out.rank == orvane_msgp::myrank && found) {
    const std::string line = fmt_a("TVD-upwind dtb info:", 20) + fmt_x(1) + fmt_i(it, 10) +
                             fmt_x(1) + fmt_i(isub, 10) + fmt_x(1) + fmt_i(ielg(ie), 10) +
                             fmt_x(1) + fmt_i(kk, 10) + fmt_x(1) + fmt_i(mm, 10) + fmt_x(1) +
                             fmt_f(out.value, 14, 3) + fmt_x(1) + fmt_e(it * dt, 22, 10);
    write_line(unit::nonfatal, line);
  }
  // A NaN minimum never wins the comparison, so the whole remaining time is taken.
  return out.value < time_left ? out.value : time_left;
}

double transport_next_substep(bool renew, bool vertical, int it, int isub, double dtb,
                              double& time_left) {
  // All processes must agree on renew, since only that branch enters the reduction. Without it the
  // former length is kept and cut at the end: with 100 left and a length of 40 the sub-steps are
  // 40, 40 and 20.
  if (renew) {
    // Starting from the remaining time lets a flow that limits nothing finish in one sub-step.
    double cand = time_left;
    bool found = false;
    int ie = 0, kk = 0, mm = 0;
    transport_dtb_candidate(vertical, transport_work.iupwind, cand, found, ie, kk, mm);
    dtb = transport_dtb_reduce(it, isub, cand, found, ie, kk, mm, time_left);
  } else {
    dtb = std::min(dtb, time_left);
  }
  time_left -= dtb;
  return dtb;
}

// ---------------------------------------------------------------- second-tier neighbours
int transport_second_tier(int e) {
  // A negative neighbour entry is minus the global element number. iegl2 turns it into this
  // process's local index, which has to lie in nea + 1..nea2, the second ghost tier; anything else
  // stops the run.
  const int g = -e;
  if (iegl2(1, g) != orvane_msgp::myrank) {
    errmsg = free_format("TVD: element outside:", g);
    parallel_abort(errmsg);
  }
  const int l = iegl2(2, g);
  if (l <= nea || l > nea2) {
    errmsg = free_format("TVD: element wrong:", l, nea, nea2);
    parallel_abort(errmsg);
  }
  return l;
}

// ---------------------------------------------------------------- open-boundary inflow values
void transport_obc_values(int i, int k, int isd, Base1<double> o) {
  const int b = isbs(isd);
  // Tracers of modules that are skipped below keep the prism's own concentration.
  for (int m = 1; m <= ntracers; ++m) o[m] = trel_tmp(m, k, i);
  for (int sl = 1; sl <= natrm; ++sl) {
    if (ntrs[sl] <= 0) continue;
    const double w = trobc(sl, b);
    const int t = itrtype(sl, b);
    if (t < 0 || t > 4) {
      errmsg = free_format("TRASNPORT: INVALID VALUE FOR ITRTYPE:", sl, b);
      parallel_abort(errmsg);
    }
    int p1 = 0, p2 = 0;
    // Type 4 reads values per boundary node, so the position of both end nodes within segment b is
    // needed. A node can lie on two segments: isbnd(1) and isbnd(2) name them, and isbnd(-1) and
    // isbnd(-2) give its position in each.
    if (t == 4) {
      for (int q = 1; q <= 2; ++q) {
        const int nd = isidenode(q, isd);
        int p = 0;
        if (isbnd(1, nd) == b) {
          p = isbnd(-1, nd);
        } else if (isbnd(2, nd) == b) {
          p = isbnd(-2, nd);
        } else {
          // An end node off the side's own segment would index the boundary values blindly.
          errmsg = free_format("TRASNPORT: node not on open segment:", iplg(nd), b);
          parallel_abort(errmsg);
        }
        (q == 1 ? p1 : p2) = p;
      }
    }
    for (int m = irange_tr[1][sl]; m <= irange_tr[2][sl]; ++m) {
      const double c = trel_tmp(m, k, i);
      switch (t) {
        case 0:
          o[m] = c;
          break;
        case 1:
        case 2:
          // One value serves the whole segment. The weight w blends it with the interior: with c =
          // 10, a boundary value of 20 and w = 0.25 the inflow carries 12.5.
          o[m] = (1 - w) * c + w * trth(m, 1, 1, b);
          break;
        case 3: {
          double mean = 0;
          for (int jj = 1; jj <= i34(i); ++jj) {
            const int nd = elnode(jj, i);
            // The prism value of tr_nd0 is the mean over its two levels and then, through the
            // division below, over the element's nodes.
            mean += 0.5 * (tr_nd0(m, k, nd) + tr_nd0(m, k - 1, nd));
          }
          o[m] = (1 - w) * c + w * mean / i34(i);
          break;
        }
        default:
          // The factor 0.25 averages four values: two end nodes at the two levels that bound the
          // prism.
          o[m] = (1 - w) * c + w * 0.25 *
                                   (trth(m, k, p1, b) + trth(m, k, p2, b) + trth(m, k - 1, p1, b) +
                                    trth(m, k - 1, p2, b));
      }
    }
  }
}

// ---------------------------------------------------------------- horizontal advection terms
void transport_element_faces(int i, ElementFaces& f) {
  f.n = 0;
  for (int jj = 1; jj <= i34(i); ++jj) {
    const int isd = elside(jj, i), e = ic3(jj, i);
    // Keeps the faces that can carry flow: those with a wet neighbour and those on an open
    // segment.
    if (e != 0 ? idry_e(e) == 1 : isbs(isd) <= 0) continue;
    const int q = f.n++;
    f.isd[q] = isd, f.kbs[q] = kbs(isd), f.sign[q] = ssign(jj, i);
    // These are pointers into the shared arrays, not copies, so they show later changes and end
    // with a reallocation.
    f.fm[q] = flux_mod_hface.ptr(1, 1, isd);
    f.fa[q] = flux_adv_hface.ptr(1, isd);
    f.ur[q] = up_rat_hface.ptr(1, 1, isd);
    // A null neighbour marks an open-boundary face, where there is no concentration column to
    // read.
    f.nb[q] = e != 0 ? trel_tmp.ptr(1, 1, e) : nullptr;
  }
}

void transport_courant_check(int i, int k, double a, Base1<const double> s) {
  for (int m = 1; m <= ntracers; ++m) {
    // This is the weight left to the prism's own old value. With a = 0.2 and an inflow of 4 it is
    // 0.2; with a = 0.3 it is -0.2, and the update could overshoot, so the run stops.
    const double c = 1 - s[m] * a;
    if (c < 0) {
      errmsg = free_format("Courant # condition violated:", i, k, c, m);
      parallel_abort(errmsg);
    }
  }
}

// ---------------------------------------------------------------- horizontal diffusion
void transport_diffusion_faces(int i, DiffusionFaces& f) {
  f.n = 0;
  // With n left at 0, loops over the faces do nothing when horizontal diffusion is off.
  if (ihdif == 0) return;
  for (int jj = 1; jj <= i34(i); ++jj) {
    const int isd = elside(jj, i), e = ic3(jj, i);
    // Unlike advection, diffusion has no open-boundary faces: without a wet neighbour there is no
    // gradient to form.
    if (e == 0 || idry_e(e) == 1) continue;
    const int q = f.n++;
    f.kbs[q] = kbs(isd);
    f.ha[q] = hdif.ptr(1, isidenode(1, isd)), f.hb[q] = hdif.ptr(1, isidenode(2, isd));
    f.zs[q] = zs.ptr(1, isd);
    f.delj[q] = delj(isd), f.distj[q] = distj(isd);
    f.nb[q] = trel_tmp.ptr(1, 1, e);
  }
}

namespace {

// Diffusion number of face q of f at level k of a prism with a = dt / V.
inline double face_diffusion_number(const DiffusionFaces& f, int q, int k, double a,
                                    const char* height_msg) {
  const double* ha = f.ha[q];
  const double* hb = f.hb[q];
  // Diffusivity at the face centre, from both end nodes at the levels above and below.
  const double h = 0.25 * (ha[k - 1] + hb[k - 1] + ha[k - 2] + hb[k - 2]);
  const double z = f.zs[q][k - 1] - f.zs[q][k - 2];
  if (z <= 0) parallel_abort(height_msg);
  // For h = 10, a = 1e-4, delj = 500, z = 2 and distj = 800 the number is 0.0032, the share of the
  // concentration difference that crosses in the sub-step.
  return h * a / f.delj[q] * z * f.distj[q];
}

}  // namespace

void transport_hdiff(int i, int k, const DiffusionFaces& f, double a, int m0, int m1,
                     Base1<double> r, double& difmax, const char* height_msg) {
  if (ihdif == 0) return;
  // Offset of level k in a column stored tracer by tracer within each level.
  const std::size_t off = std::size_t(k - 1) * ntracers;
  const double* own = trel_tmp.ptr(1, k, i);
  for (int q = 0; q < f.n; ++q) {
    if (f.kbs[q] >= k) continue;
    const double d = face_diffusion_number(f, q, k, a, height_msg);
    difmax = std::max(difmax, d);
    const double* nb = f.nb[q] + off;
    // Explicit: both concentrations come from the snapshot, so the order in which elements are
    // updated does not matter.
    for (int m = m0; m <= m1; ++m) r[m] += (nb[m - 1] - own[m - 1]) * d;
  }
}

void transport_hdiff_column(int i, const DiffusionFaces& f, Base1<const double> a,
                            Array2<double>& rhs, double& difmax, const char* height_msg) {
  if (ihdif == 0) return;
  const int kb = kbe(i), nt = ntracers, nv = nvrt;
  const double* own = trel_tmp.ptr(1, 1, i);
  double* R = rhs.ptr(1, 1);
  for (int q = 0; q < f.n; ++q) {
    const double* nb = f.nb[q];
    // Starts above the higher of the two bottoms. With kb = 3 and a side bottom of 5 the first
    // level is 6, which is the third row of the column.
    for (int k = std::max(kb, f.kbs[q]) + 1; k <= nv; ++k) {
      const double d = face_diffusion_number(f, q, k, a[k], height_msg);
      difmax = std::max(difmax, d);
      const std::size_t off = std::size_t(k - 1) * nt;
      double* row = R + (k - kb - 1);
      // Here rhs stores the levels of one tracer together, so the next tracer lies nv values
      // further on; transport_hdiff fills a row of tracers instead.
      for (int m = 0; m < nt; ++m) row[std::size_t(m) * nv] += (nb[off + m] - own[off + m]) * d;
    }
  }
}

// ---------------------------------------------------------------- vertical diffusion
// The mean diffusivity and half height of each interior face serve the rows on both sides
// of it: formed once per face.
void transport_vdiff_rows(int i, double dts, Base1<double> lo, Base1<double> di, Base1<double> up) {
  const int kb = kbe(i), nv = nvrt, nn = i34(i);
  const double ar = area(i);
  auto dmean = [&](int k) {
    double d = 0;
    for (int jj = 1; jj <= nn; ++jj) d += dfh(k, elnode(jj, i));
    return d / nn;
  };
  double dm = 0, hz = 0;  // face below the row
  for (int k = kb + 1; k <= nv; ++k) {
    const int row = k - kb;
    const double a = dts / ((ze(k, i) - ze(k - 1, i)) * ar);
    // Start of an identity row. Whatever is taken from lo or up is added to di, so the row sums to
    // 1 and a uniform column stays uniform: coefficients of 0.3 below and 0.2 above give -0.3, 1.5
    // and -0.2.
    lo[row] = 0, di[row] = 1, up[row] = 0;
    // The lower face must be saved before dm and hz are overwritten with the upper one.
    const double dm_below = dm, hz_below = hz;
    // Nothing diffuses through the surface or the bed here, which also leaves up of the last row
    // and lo of the first row at 0. Boundary fluxes enter through the right-hand side.
    if (k < nv) {
      dm = dmean(k), hz = 0.5 * (ze(k + 1, i) - ze(k - 1, i));
      const double c = a * ar * dm / hz;
      up[row] -= c, di[row] += c;
    }
    if (k > kb + 1) {
      const double c = a * ar * dm_below / hz_below;
      lo[row] -= c, di[row] += c;
    }
  }
}

void transport_solve_column(int n, int nrhs, int ldr, const double* lo, const double* di,
                            const double* up, const double* rhs, double* sol) {
  // The scratch array gam is shared, so two columns cannot be solved at the same time.
  tridag(nvrt, ldr, n, nrhs, lo, di, up, rhs, sol, transport_work.gam.data());
}

// ---------------------------------------------------------------- clamps and the fill below the
// bed
void transport_clamp(int i) {
  for (int k = kbe(i) + 1; k <= nvrt; ++k) {
    // Tracer 1 is bounded only with heat exchange on and tracer 2 only with salt exchange on.
    if (ihconsv != 0) tr_el(1, k, i) = std::max(tempmin, std::min(tempmax, tr_el(1, k, i)));
    if (isconsv != 0) tr_el(2, k, i) = std::max(saltmin, std::min(saltmax, tr_el(2, k, i)));
  }
}

void transport_fill_below_bed(int i) {
  // Must run after the last change to prism kb + 1, or the levels below keep an outdated value.
  const int kb = kbe(i);
  for (int k = 1; k <= kb; ++k)
    for (int m = 1; m <= ntracers; ++m) tr_el(m, k, i) = tr_el(m, kb + 1, i);
}

// ---------------------------------------------------------------- diffusion-number warning
void transport_difnum_warning(const char* text, int it, double difmax) {
  // Exceeding the bound is only reported; the run goes on.
  if (difmax > 0.5) write_line(unit::nonfatal, free_format(text, it, difmax));
}

// ================================================================ explicit TVD scheme
namespace {

// The explicit scheme moves every tracer vertically with the flux of tracer 1.
inline double fv(int k, int i) {
  // Positive is upward: the flow leaves prism k through its top and enters prism k + 1.
  return flux_adv_vface(k, 1, i);
}

// s plus psi(r) / (2 r) of tracer m over the vertical outflow faces of prism k of element e
// whose ratio exceeds thr in magnitude.
inline double vface_outflow_sum(double s, int m, int k, int e, double thr) {
  if (fv(k, e) > 0) {
    // The threshold keeps out ratios near zero, by which the term would be divided.
    const double r = up_rat_vface(m, k, e);
    if (std::fabs(r) > thr) s += flux_lim_over_2r(r);
  }
  if (fv(k - 1, e) < 0) {
    const double r = up_rat_vface(m, k - 1, e);
    if (std::fabs(r) > thr) s += flux_lim_over_2r(r);
  }
  return s;
}

// Numerator of the upwind ratio of a face whose upwind prism is prism k of element u, per
// tracer: the prism's vertical inflows and its inflows from wet neighbours, each times the
// concentration difference. A ghost u may have neighbours in the second tier.
void inflow_numerator(Base1<double> num, int k, int u, bool ghost) {
  // Reads tr_el and not the snapshot, because only tr_el reaches into the second ghost tier.
  auto& C = tr_el;
  auto& Fh = flux_adv_hface;
  for (int m = 1; m <= ntracers; ++m) num[m] = 0;
  // Downward flow through the top brings in water from prism k + 1: a flux of -3 with 12 above and
  // 10 inside adds 3 * 2 = 6.
  if (fv(k, u) < 0 && k != nvrt)
    for (int m = 1; m <= ntracers; ++m)
      num[m] += std::fabs(fv(k, u)) * (C(m, k + 1, u) - C(m, k, u));
  if (fv(k - 1, u) > 0 && k > kbe(u) + 1)
    for (int m = 1; m <= ntracers; ++m)
      num[m] += std::fabs(fv(k - 1, u)) * (C(m, k - 1, u) - C(m, k, u));
  for (int jj = 1; jj <= i34(u); ++jj) {
    const int isd = elside(jj, u);
    int e = ic3(jj, u);
    if (e < 0) {
      write_line(unit::nonfatal, free_format("inside 2-tier ghost zone:", -e));
      e = transport_second_tier(e);
    }
    // For a ghost u the neighbour may lie beyond nea, where only idry_e_2t has an entry.
    const bool wet = e != 0 && (ghost ? idry_e_2t(e) : idry_e(e)) == 0;
    if (wet && kbs(isd) < k && ssign(jj, u) * Fh(k, isd) < 0)
      for (int m = 1; m <= ntracers; ++m)
        num[m] += std::fabs(Fh(k, isd)) * (C(m, k, e) - C(m, k, u));
  }
}

// Ratios of the interior vertical faces of the wet resident columns.
void vertical_ratios(Base1<double> num) {
  auto& C = tr_el;
  up_rat_vface.fill(transport_unset);
  for (int i = 1; i <= ne; ++i) {
    if (idry_e(i) == 1) continue;
    // The loop below visits interior faces only, so the surface and bottom faces of a wet column
    // keep -1 instead of the unset marker.
    transport_preset_ratios(up_rat_vface, i, -1);
    for (int k = kbe(i) + 1; k <= nvrt - 1; ++k) {
      const double F = fv(k, i);
      if (F < transport_unset_test) {
        errmsg = free_format("Transport: Left out vertical flux (3):", i, k);
        parallel_abort(errmsg);
      }
      // Face k separates prisms k and k + 1; the upwind one is where the flow comes from.
      const int u = F > 0 ? k : k + 1, d = F > 0 ? k + 1 : k;
      inflow_numerator(num, u, i, false);
      for (int m = 1; m <= ntracers; ++m)
        transport_set_ratio(up_rat_vface(m, k, i), num[m],
                            std::fabs(F) * (C(m, u, i) - C(m, d, i)));
    }
  }
}

// Ratios of the wet resident sides between two wet elements.
void horizontal_ratios(Base1<double> num) {
  auto& C = tr_el;
  auto& Fh = flux_adv_hface;
  up_rat_hface.fill(transport_unset);
  for (int j = 1; j <= ns; ++j) {
    if (idry_s(j) == 1) continue;
    transport_preset_ratios(up_rat_hface, j, -1);
    // Boundary sides and sides next to a dry element keep the preset of -1.
    if (isdel(2, j) == 0 || idry_e(isdel(1, j)) == 1 || idry_e(isdel(2, j)) == 1) continue;
    for (int k = kbs(j) + 1; k <= nvrt; ++k) {
      const double F = Fh(k, j);
      if (F < transport_unset_test) {
        errmsg = free_format("Left out horizontal flux (3):", j, k);
        parallel_abort(errmsg);
      }
      const int u = F > 0 ? isdel(1, j) : isdel(2, j);
      const int d = F > 0 ? isdel(2, j) : isdel(1, j);
      // inflow_numerator reads these two fluxes without testing them, so an element whose vertical
      // fluxes were never set has to be caught here.
      if (fv(k, u) < transport_unset_test || fv(k - 1, u) < transport_unset_test) {
        errmsg = free_format("Left out vertical flux (6):", u, k, fv(k, u), fv(k - 1, u));
        parallel_abort(errmsg);
      }
      // The ghost flag is passed even when u is resident. That works because transport_refresh_2t
      // also copied the resident flags into idry_e_2t.
      inflow_numerator(num, k, u, true);
      for (int m = 1; m <= ntracers; ++m)
        transport_set_ratio(up_rat_hface(m, k, j), num[m],
                            std::fabs(F) * (C(m, k, u) - C(m, k, d)));
    }
  }
}

// Limited vertical and horizontal fluxes from the ratios. Faces of the limited face's own
// kind count above the single-precision threshold, the others above the double one.
void limited_fluxes() {
  constexpr double kOtherKind = 1e-5;
  auto& Fh = flux_adv_hface;
  for (int m = 1; m <= ntracers; ++m) {
    for (int i = 1; i <= ne; ++i) {
      if (idry_e(i) == 1) continue;
      for (int k = kbe(i) + 1; k <= nvrt - 1; ++k) {
        const int u = fv(k, i) > 0 ? k : k + 1;
        double s = vface_outflow_sum(0, m, u, i, transport_out_ratio_min);
        s = transport_hface_outflow_sum(s, m, u, i, kOtherKind);
        // The sum s runs over the outflow faces of the upwind prism. With a flux of 4, a limiter
        // of 0.8 and s = 0.5 the result is 4 * (1 - 0.4 + 0.5) = 4.4.
        flux_mod_vface(m, k, i) = fv(k, i) * (1 - flux_lim(up_rat_vface(m, k, i)) / 2 + s);
      }
    }
    for (int j = 1; j <= ns; ++j) {
      if (idry_s(j) == 1 || isdel(2, j) == 0 || idry_e(isdel(1, j)) == 1 ||
          idry_e(isdel(2, j)) == 1)
        continue;
      for (int k = kbs(j) + 1; k <= nvrt; ++k) {
        const int u = Fh(k, j) > 0 ? isdel(1, j) : isdel(2, j);
        double s = vface_outflow_sum(0, m, k, u, kOtherKind);
        s = transport_hface_outflow_sum(s, m, k, u, transport_out_ratio_min);
        flux_mod_hface(m, k, j) = Fh(k, j) * (1 - flux_lim(up_rat_hface(m, k, j)) / 2 + s);
      }
    }
  }
}

}  // namespace

void do_transport_tvd(int it, bool tvd_flag, int ntr, double& difnum_max_call) {
  // Each pass of the loop below forms ratios and limited fluxes from the newest tracers, picks a
  // sub-step, updates the columns from a snapshot and exchanges ghosts, until dt is used up.
  // Velocities, levels and advective fluxes stay fixed throughout.
  alloc_transport_scratch(true);
  TransportWork& w = transport_work;
  auto& C = tr_el;
  auto& T = trel_tmp;

  if (tvd_flag) transport_refresh_2t();
  transport_hface_fluxes();
  // The flags depend on depths and not on tracers, so one evaluation holds for all sub-steps.
  if (tvd_flag) transport_upwind_flags(ne, w.iupwind);

  transport_unlimited_hfluxes();
  for (int i = 1; i <= ne; ++i)
    for (int k = 1; k <= nvrt; ++k)
      for (int m = 1; m <= ntracers; ++m) flux_mod_vface(m, k, i) = fv(k, i);

  difnum_max_call = 0;
  double time_left = dt, dtb = 0;
  int isub = 0;
  const Base1<double> R = w.r.base1(), S = w.s.base1();
  const Base1<double> lo = w.lo.base1(), di = w.di.base1(), up = w.up.base1();
  while (true) {
    ++isub;
    if (tvd_flag) {
      vertical_ratios(w.o.base1());
      horizontal_ratios(w.o.base1());
      // Upwind elements carry no correction on any of their faces.
      for (int i = 1; i <= ne; ++i) {
        // Has to follow both ratio passes, which refill the arrays, and precede the exchanges, so
        // that other processes see the zeros too. A side shared with a TVD element also loses its
        // correction.
        if (w.iupwind(i) != 1) continue;
        transport_preset_ratios(up_rat_vface, i, 0);
        for (int jj = 1; jj <= i34(i); ++jj)
          transport_preset_ratios(up_rat_hface, elside(jj, i), 0);
      }
      // limited_fluxes needs the ratios of ghost elements, since the upwind element of a resident
      // side may be a ghost.
      orvane_msgp::exchange_s3d_tr2(up_rat_hface);
      orvane_msgp::exchange_e3d_tr2(up_rat_vface);
      limited_fluxes();
      transport_hface_limiters();
    }

    // Fully upwind calls keep the first sub-step length.
    dtb = transport_next_substep(tvd_flag || isub == 1, tvd_flag, it, isub, dtb, time_left);

    // Update of the wet resident columns from the snapshot.
    transport_snapshot();
    for (int i = 1; i <= ne; ++i) {
      if (idry_e(i) == 1) continue;
      const int kb = kbe(i), n = nvrt - kb;
      const bool upwind_col = !tvd_flag || w.iupwind(i) == 1;
      ElementFaces faces;
      transport_element_faces(i, faces);
      DiffusionFaces dfaces;
      transport_diffusion_faces(i, dfaces);
      // Sets the three matrix rows afresh, so it must come before the upwind terms are added to
      // them.
      transport_vdiff_rows(i, dtb, lo, di, up);
      for (int k = kb + 1; k <= nvrt; ++k) {
        const int row = k - kb;
        const double a = dtb / ((ze(k, i) - ze(k - 1, i)) * area(i));
        for (int m = 1; m <= ntracers; ++m) R[m] = T(m, k, i), S[m] = 0;
        if (upwind_col) {
          // Implicit upwind: the same matrix serves every tracer.
          if (k != nvrt && flux_mod_vface(1, k, i) < 0) {
            // Inflow from above is tied to the new value of the row above, so it needs no Courant
            // limit. A flux of -5 with a = 0.01 takes 0.05 from up and adds it to di.
            const double t = std::fabs(flux_mod_vface(1, k, i)) * a;
            up[row] -= t, di[row] += t;
          }
          if (k - 1 != kb && flux_mod_vface(1, k - 1, i) > 0) {
            const double t = std::fabs(flux_mod_vface(1, k - 1, i)) * a;
            lo[row] -= t, di[row] += t;
          }
        } else {
          if (k != nvrt && flux_mod_vface(1, k, i) < 0)
            for (int m = 1; m <= ntracers; ++m) {
              // The limited flux goes only into the Courant sum; the concentration moves with the
              // plain flux, and the limiter's correction is added further down.
              S[m] += std::fabs(flux_mod_vface(m, k, i));
              R[m] += (T(m, k + 1, i) - T(m, k, i)) * std::fabs(fv(k, i)) * a;
            }
          if (k - 1 != kb && flux_mod_vface(1, k - 1, i) > 0)
            for (int m = 1; m <= ntracers; ++m) {
              S[m] += std::fabs(flux_mod_vface(m, k - 1, i));
              R[m] += (T(m, k - 1, i) - T(m, k, i)) * std::fabs(fv(k - 1, i)) * a;
            }
        }
        if (tvd_flag) {
          // The correction of a face enters the two prisms beside it with opposite signs, so once
          // multiplied by their volumes it cancels and no tracer mass is made.
          for (int m = 1; m <= ntracers; ++m) {
            if (k != nvrt)
              R[m] += 0.5 * flux_lim(up_rat_vface(m, k, i)) * (T(m, k, i) - T(m, k + 1, i)) *
                      std::fabs(fv(k, i)) * a;
            if (k != kb + 1)
              R[m] += 0.5 * flux_lim(up_rat_vface(m, k - 1, i)) * (T(m, k, i) - T(m, k - 1, i)) *
                      std::fabs(fv(k - 1, i)) * a;
          }
        }
        transport_hterms(i, k, faces, a, tvd_flag, R.data(), S.data());
        // Must follow transport_hterms, which receives S along with R. In an upwind column the
        // vertical flow is not part of S.
        transport_courant_check(i, k, a, std::as_const(w.s).base1());
        for (int m = 1; m <= ntracers; ++m) R[m] += bdy_frc(m, k, i) * dtb;
        transport_hdiff(i, k, dfaces, a, 1, ntracers, R, difnum_max_call, "TRANSPORT: Height<=0");
        for (int m = 1; m <= ntracers; ++m) {
          // a * area(i) is the sub-step over the layer thickness: a flux of 0.001 over 100 s into
          // a layer 2 m thick adds 0.05. A positive flx_bt lowers the bottom prism, and a column
          // of one prism takes both fluxes.
          if (k == nvrt) R[m] += flx_sf(m, i) * a * area(i);
          if (k == kb + 1) R[m] -= flx_bt(m, i) * a * area(i);
          w.rhs(m, row) = R[m];
        }
      }
      transport_solve_column(n, ntr, ntracers, w.lo.data(), w.di.data(), w.up.data(), w.rhs.data(),
                             w.sol.data());
      // Results go to tr_el while trel_tmp keeps the old values that neighbouring columns have yet
      // to read.
      for (int r = 1; r <= n; ++r)
        for (int m = 1; m <= ntracers; ++m) C(m, kb + r, i) = w.sol(m, r);
      transport_clamp(i);
      // For this module a value of -1e-6 becomes 0, while -1e-12 is within the tolerance and
      // stays.
      if (ntrs[itr_clamp0] > 0)
        for (int k = kb + 1; k <= nvrt; ++k)
          for (int m = irange_tr[1][itr_clamp0]; m <= irange_tr[2][itr_clamp0]; ++m)
            if (C(m, k, i) < -1e-10) C(m, k, i) = 0;
      transport_fill_below_bed(i);
    }

    // The next TVD ratios look into the second tier; the upwind update reads no further than the
    // first.
    if (tvd_flag)
      orvane_msgp::exchange_e3d_2t_tr(tr_el);
    else
      orvane_msgp::exchange_e3d_tr2(tr_el);
    // Comparing with a small limit instead of 0 avoids one more sub-step over a remainder left by
    // rounding.
    if (time_left < transport_time_left_min) break;
  }

  transport_difnum_warning("Transport: diffusion # exceeds 0.5:", it, difnum_max_call);
}

}  // namespace orvane
