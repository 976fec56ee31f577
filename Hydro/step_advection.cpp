// Stage 12: momentum advection. With iupwind_mom = 0 the trajectory of every resident wet side
// and level is traced back over one step (btrack, inter_btrack for those that leave the
// process), the foot velocities go to sdbt with their bounds, and ELAD removes over- and
// undershoots when inter_mom is not 0; the tracer test (ibtrack_test = 1) first prescribes a
// solid-body rotation and, on the first step, reads temp.ic. Otherwise sdbt is the side
// velocity less dt times an Eulerian advective acceleration, with bcc as node scratch.
// Reads su2, sv2, uu2, vv2, ww2, we, the levels, wet/dry flags and grid tables, iadv, krvel.
// Leaves sdbt (components 1 and 2) with its ghosts; tsd in the tracer test; bcc (Eulerian).
#include "Hydro/step_advection.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>
#include <vector>

#include "Core/orvane_alloc.h"
#include "Core/orvane_format.h"
#include "Core/orvane_glbl.h"
#include "Core/orvane_log.h"
#include "Core/orvane_msgp.h"
#include "Core/orvane_sp.h"
#include "Hydro/history_files.h"
#include "Hydro/misc_subs.h"
#include "Hydro/orvane_step.h"
#include "Hydro/stop_run.h"

namespace orvane {

namespace {

using namespace orvane_glbl;
using orvane_msgp::myrank;
using orvane_msgp::nproc;

constexpr double kOmegaTest = 0.0020943951023931952;  // test rotation, period 3000 s [s-1]
constexpr double kEladWeight = 0.125;                 // share of a neighbour's excess [-]
constexpr double kNoSubstep = -99;                    // first_dtb: no partial sub-step [s]
constexpr const char* kWorkFailure = "MAIN: fail to allocate swild98 (3.2)";

// Weights of the element's nodes in the start nudge of ihydlg != 0 (single-precision values);
// the last weight completes the sum to 1.
constexpr double kTriNudge[2] = {sp(0.33473333716392517), sp(0.33363333344459534)};
constexpr double kQuadNudge[3] = {sp(0.2513999938964844), sp(0.25029999017715454),
                                  sp(0.24889999628067017)};

// ---------------------------------------------------------------- tracer test mode
void prepare_tracer_test(int it) {
  if (it == iths_main + 1) {
    NodeFile f;
    f.open("temp.ic", NodeFile::Header::skip2);
    for (int i = 1; i <= np_global; ++i) {
      const double v = f.value();
      const int ip = local_of(ipgl, i);
      if (ip > 0)
        for (int k = 1; k <= nvrt; ++k) tr_nd0(1, k, ip) = v;
    }
    f.close();
    for (int i = 1; i <= npa; ++i)
      for (int k = 1; k <= nvrt; ++k) tr_nd(1, k, i) = tr_nd0(1, k, i);
    for (int j = 1; j <= nsa; ++j) {
      const int na = isidenode(1, j), nb = isidenode(2, j);
      for (int k = 1; k <= nvrt; ++k) tsd(k, j) = 0.5 * (tr_nd(1, k, na) + tr_nd(1, k, nb));
    }
  }
  tracer_test_rotation();
}

// ---------------------------------------------------------------- tracking
// Mean over the side's elements of dt times the norm of the velocity gradient at level k.
double gradient_measure(int j, int k) {
  int cnt = 0;
  double acc = 0;
  for (int m = 1; m <= 2; ++m) {
    const int e = isdel(m, j);
    if (e == 0) continue;
    ++cnt;
    double ux = 0, uy = 0, vx = 0, vy = 0;
    for (int l = 1; l <= i34(e); ++l) {
      const int nd = elnode(l, e);
      ux += uu2(k, nd) * dldxy(l, 1, e);
      uy += uu2(k, nd) * dldxy(l, 2, e);
      vx += vv2(k, nd) * dldxy(l, 1, e);
      vy += vv2(k, nd) * dldxy(l, 2, e);
    }
    acc += dt * std::sqrt(ux * ux + uy * uy + vx * vx + vy * vy);
  }
  if (cnt == 0) stop_run("Impossible 77");
  return acc / cnt;
}

// Foot velocity and bounds of a side too slow to track: its own velocity, zero-width bounds.
void keep_slow_side(int j, int k, Array3<double>& swild98) {
  const double u = su2(k, j), v = sv2(k, j);
  sdbt(1, k, j) = u, sdbt(2, k, j) = v;
  swild98(1, k, j) = u, swild98(2, k, j) = u, swild98(3, k, j) = v, swild98(4, k, j) = v;
  if (ibtrack_test == 1) swild98(1, k, j) = swild98(2, k, j) = tsd(k, j);
}

// The foot of a finished trajectory of side s, level k, into sdbt and the bounds.
void store_foot(int s, int k, const bt_type& r, Array3<double>& swild98) {
  if (r.adv_mode != 0) {
    sdbt(1, k, s) = r.uvel, sdbt(2, k, s) = r.vvel;
  } else {
    sdbt(1, k, s) = su2(k, s), sdbt(2, k, s) = sv2(k, s);
  }
  if (ibtrack_test == 1) {
    tsd(k, s) = r.foot_vals[0];
    swild98(1, k, s) = r.foot_vals[1], swild98(2, k, s) = r.foot_vals[2];
  } else {
    for (int c = 1; c <= 4; ++c) swild98(c, k, s) = r.foot_vals[c - 1];
  }
}

// Traces every resident wet side and level; returns the number of records handed on.
int track_sides(Array3<double>& swild98) {
  int nbtrk = 0;
  for (int j = 1; j <= ns; ++j)
    for (int k = 1; k <= nvrt; ++k) sdbt(1, k, j) = su2(k, j), sdbt(2, k, j) = sv2(k, j);
  bt_type rec;
  for (int j = 1; j <= ns; ++j) {
    if (idry_s(j) == 1) continue;
    const int ie = btrack_start_element(j);
    for (int k = kbs(j); k <= nvrt; ++k) {
      if (!btrack_side_start(j, k, ie, rec)) {
        keep_slow_side(j, k, swild98);
        continue;
      }
      int nnel = ie;
      if (btrack(rec, nnel) == 1) {
        if (++nbtrk > mxnbt) stop_run("MAIN: nbtrk > mxnbt");
        rec.org_rank = myrank;
        rec.elem_gid = ielg(nnel);
        btrec_list[std::size_t(nbtrk - 1)] = rec;
      } else {
        store_foot(j, k, rec, swild98);
      }
    }
  }
  return nbtrk;
}

// Trajectories that left their processes, finished where they ended and brought back.
void finish_handed_on(int it, int nbtrk, Array3<double>& swild98) {
  const bool lbtgb = orvane_msgp::allreduce_or(nbtrk != 0, "MAIN: allreduce lbtgb");
  if (!lbtgb) return;
  mirror_line(free_format("starting inter-subdomain btrack"));
  inter_btrack(it, nbtrk, btrec_list);
  mirror_line(free_format("done inter-subdomain btrack"));
  store_returned_records(nbtrk, btrec_list, swild98);
}

void backtrack(int it) {
  Array3<double> swild96, swild97, swild98;
  AllocGroup work(kWorkFailure);
  work(swild96, 2, nvrt, nsa)(swild97, 2, nvrt, nsa)(swild98, 4, nvrt, nsa);
  if (ibtrack_test == 1) prepare_tracer_test(it);

  const int nbtrk = track_sides(swild98);
  if (nproc >= 2) finish_handed_on(it, nbtrk, swild98);

  orvane_msgp::exchange_s3d_4(sdbt);
  orvane_msgp::exchange_s3d_4(swild98);
  if (ibtrack_test == 1) orvane_msgp::exchange_s3dw(tsd);

  if (inter_mom != 0) elad_correction(elad_iterations, swild98, swild96, swild97);
  mirror_line(free_format("done backtracking"));
  if (keep_foot_bounds != nullptr) *keep_foot_bounds = std::move(swild98);
}

// ---------------------------------------------------------------- Eulerian option
// Median-dual flux divergence of the momentum at every resident wet node and level into bcc
// (2, nvrt, node), ghosts exchanged.
void node_accelerations() {
  bcc.fill(0);
  double us[4][2];  // velocity at the element's sides at the node's level
  for (int i = 1; i <= np; ++i) {
    if (idry(i) == 1) continue;
    for (int k = kbp(i); k <= nvrt; ++k) {
      const double z = znl(k, i);
      double a = 0, fx = 0, fy = 0;
      for (int m = 1; m <= nne(i); ++m) {
        const int ie = indel(m, i);
        if (idry_e(ie) == 1) continue;
        const int n = i34(ie), id = iself(m, i);
        a += area(ie) / n;
        double ub = 0, vb = 0;
        for (int l = 1; l <= n; ++l) {
          const int s = elside(l, ie);
          int below = 0;
          vinter(1, 0, 1, z, kbs(s), nvrt, k, zs.ptr(1, s), su2.ptr(1, s), &us[l - 1][0], below);
          vinter(1, 0, 1, z, kbs(s), nvrt, k, zs.ptr(1, s), sv2.ptr(1, s), &us[l - 1][1], below);
          ub += us[l - 1][0], vb += us[l - 1][1];
        }
        ub /= n, vb /= n;
        const int la = nxq(n - 1, id, n), lb = nxq(n - 2, id, n);
        const int sa = elside(la, ie), sb = elside(lb, ie);
        double xc, yc, xa, ya, xb, yb;
        if (ics == 1) {
          xc = xctr(ie), yc = yctr(ie);
          xa = xcj(sa), ya = ycj(sa), xb = xcj(sb), yb = ycj(sb);
        } else {
          const int next = nxq(1, id, n), prev = nxq(n - 1, id, n);
          xc = yc = 0;
          xa = 0.5 * (xel(id, ie) + xel(next, ie)), ya = 0.5 * (yel(id, ie) + yel(next, ie));
          xb = 0.5 * (xel(id, ie) + xel(prev, ie)), yb = 0.5 * (yel(id, ie) + yel(prev, ie));
        }
        const double* va = us[la - 1];
        const double* vb_ = us[lb - 1];
        // Segment from the centre to side a, then to side b; (qx, qy) its normal.
        double qx = yc - ya, qy = xa - xc;
        double qc = qx * ub + qy * vb, qs = qx * va[0] + qy * va[1];
        fx += 0.5 * (qc * ub + qs * va[0]), fy += 0.5 * (qc * vb + qs * va[1]);
        qx = yb - yc, qy = xc - xb;
        qc = qx * ub + qy * vb, qs = qx * vb_[0] + qy * vb_[1];
        fx += 0.5 * (qc * ub + qs * vb_[0]), fy += 0.5 * (qc * vb + qs * vb_[1]);
        // Open-boundary faces of the cell.
        for (const auto& [s, v] : {std::pair{sa, va}, std::pair{sb, vb_}}) {
          if (isbs(s) < 1) continue;
          const double un = v[0] * snx(s) + v[1] * sny(s);
          fx += 0.5 * distj(s) * v[0] * un, fy += 0.5 * distj(s) * v[1] * un;
        }
      }
      if (a != 0) bcc(1, k, i) = fx / a, bcc(2, k, i) = fy / a;
    }
    for (int k = 1; k < kbp(i); ++k)
      bcc(1, k, i) = bcc(1, kbp(i), i), bcc(2, k, i) = bcc(2, kbp(i), i);
  }
  orvane_msgp::exchange_p3d_2(bcc);
}

void eulerian_advection() {
  node_accelerations();
  sdbt.fill(0);
  const std::size_t nv = std::size_t(nvrt);
  std::vector<double> wbar(nv), phi(nv), dd(nv), d1(nv);
  for (int j = 1; j <= ns; ++j) {
    if (idry_s(j) == 1) continue;
    const int na = isidenode(1, j), nb = isidenode(2, j), kb = kbs(j);
    int cnt = 0;
    std::fill(wbar.begin(), wbar.end(), 0.0);
    for (int m = 1; m <= 2; ++m) {
      const int e = isdel(m, j);
      if (e < 1) continue;
      ++cnt;
      for (int k = 1; k <= nvrt; ++k) wbar[std::size_t(k - 1)] += we(k, e);
    }
    if (cnt == 0) stop_run("STEP: icount (9)");
    for (auto& w : wbar) w /= cnt;
    const int npt = nvrt - kb + 1;
    const double* z = zs.ptr(kb, j);
    for (int c = 1; c <= 2; ++c) {
      const Array2<double>& vel = c == 1 ? su2 : sv2;
      for (int k = kb; k <= nvrt; ++k)
        phi[std::size_t(k - kb)] = wbar[std::size_t(k - 1)] * vel(k, j);
      const double s_bot = (phi[1] - phi[0]) / (z[1] - z[0]);
      const double s_top =
          (phi[std::size_t(npt - 1)] - phi[std::size_t(npt - 2)]) / (z[npt - 1] - z[npt - 2]);
      cubic_spline(npt, z, phi.data(), s_bot, s_top, dd.data(), d1.data());
      for (int k = kb; k <= nvrt; ++k)
        sdbt(c, k, j) =
            vel(k, j) - 0.5 * dt * (bcc(c, k, na) + bcc(c, k, nb)) - dt * d1[std::size_t(k - kb)];
    }
  }
  orvane_msgp::exchange_s3d_4(sdbt);
}

}  // namespace

void tracer_test_rotation() {
  eta1.fill(0);
  eta2.fill(0);
  we.fill(0);
  for (int j = 1; j <= nsa; ++j)
    for (int k = 1; k <= nvrt; ++k) {
      su2(k, j) = -kOmegaTest * ycj(j);
      sv2(k, j) = kOmegaTest * xcj(j);
    }
  for (int i = 1; i <= npa; ++i)
    for (int k = 1; k <= nvrt; ++k) {
      uu2(k, i) = -kOmegaTest * ynd(i);
      vv2(k, i) = kOmegaTest * xnd(i);
      ww2(k, i) = 0;
    }
}

// ---------------------------------------------------------------- pieces of the stage
int btrack_substeps(double gradient) {
  const double n_min = std::trunc(std::max(dt / dtb_min, 1.0));
  const double n_max = std::trunc(std::max(dt / dtb_max, 1.0));
  // Limited in double before it becomes an integer: fmin takes n_min for NaN.
  const double n = std::fmin(4 * std::trunc(gradient), n_min);
  return std::max(int(n), int(n_max));
}

int btrack_start_element(int j) {
  for (int m = 1; m <= 2; ++m) {
    const int e = isdel(m, j);
    if (e > 0 && idry_e(e) == 0) return e;
  }
  stop_with("MAIN: btrack finds no init. element (2):", iplg(isidenode(1, j)),
            iplg(isidenode(2, j)));
}

bool btrack_side_start(int j, int k, int ie, bt_type& rec) {
  const int na = isidenode(1, j), nb = isidenode(2, j);
  const double u = su2(k, j), v = sv2(k, j);
  if (std::sqrt(u * u + v * v) <= velmin_btrack) return false;
  const int ndt = btrack_substeps(gradient_measure(j, k));

  rec.start_kind = 2;
  rec.start_gid = islg(j);
  rec.start_on_bnd = isbs(j) != 0 ? 1 : 0;
  rec.start_level = k;
  rec.adv_mode = std::min(iadv(na), iadv(nb));
  rec.start_xyz[0] = xcj(j), rec.start_xyz[1] = ycj(j), rec.start_xyz[2] = zcj(j);
  std::copy_n(pframe.ptr(1, 1, na), 9, rec.start_frame);
  rec.dtb = dt / ndt;
  rec.aux_coef = 0;
  rec.time_left = dt;
  rec.first_dtb = kNoSubstep;
  rec.uvel = u, rec.vvel = v, rec.wvel = 0.5 * (ww2(k, na) + ww2(k, nb));
  rec.cur_level = k;
  rec.zt = zs(k, j);

  // The start point nudged toward the element centre.
  const double b = btrack_nudge;
  if (ics != 1) {
    double xc, yc, zc;
    project_pt("g2l", xctr(ie), yctr(ie), zctr(ie), rec.start_xyz, rec.start_frame, xc, yc, zc);
    rec.xt = b * xc, rec.yt = b * yc;
    return true;
  }
  double tx = xctr(ie), ty = yctr(ie);
  if (ihydlg != 0) {
    const int n = i34(ie);
    const double* w0 = n == 3 ? kTriNudge : kQuadNudge;
    double last = 1;
    tx = ty = 0;
    for (int m = 1; m <= n; ++m) {
      const double w = m < n ? w0[m - 1] : last;
      last -= w;
      tx += w * xnd(elnode(m, ie)), ty += w * ynd(elnode(m, ie));
    }
  }
  rec.xt = (1 - b) * xcj(j) + b * tx;
  rec.yt = (1 - b) * ycj(j) + b * ty;
  return true;
}

void store_returned_records(int nbtrk, const std::vector<bt_type>& rec_list,
                            Array3<double>& swild98) {
  for (int i = 0; i < nbtrk; ++i) {
    const bt_type& r = rec_list[std::size_t(i)];
    if (r.org_rank != myrank) stop_run("MAIN: not right rank");
    if (r.start_kind != 2) stop_run("MAIN: interbtrack node/side/element index wrong");
    // Checked before the record indexes anything; a side in no list has no process (-1).
    const bool known = r.start_gid >= 1 && r.start_gid <= ns_global;
    const llist_type head = known ? isgl.head(r.start_gid) : llist_type{};
    if (head.rank != myrank || head.id < 1 || head.id > ns || r.start_level < 1 ||
        r.start_level > nvrt) {
      stop_with("MAIN: not my side:", head.rank, r.start_kind, r.start_gid, r.start_level,
                r.adv_mode, r.elem_gid, r.cur_level, r.aux_coef, r.time_left, r.uvel, r.vvel,
                r.wvel, r.foot_vals[0], r.foot_vals[1], r.foot_vals[2], r.foot_vals[3]);
    }
    store_foot(head.id, r.start_level, r, swild98);
  }
}

void elad_correction(int iterations, const Array3<double>& swild98, Array3<double>& swild96,
                     Array3<double>& swild97) {
  // Sides around each resident wet side whose excess it shares: the four of isidenei2 for an
  // interior side whose second element is wet, the two next to it in its element on the
  // boundary, none when the second element is dry.
  Array2<int> nbr;
  alloc_or_stop(kWorkFailure, nbr, 4, std::max(ns, 1));
  for (int j = 1; j <= ns; ++j) {
    if (idry_s(j) == 1) continue;
    if (isdel(2, j) == 0) {
      const int ie = isdel(1, j), n = i34(ie), l = lindex_s(j, ie);
      nbr(1, j) = elside(nxq(1, l, n), ie), nbr(2, j) = elside(nxq(n - 1, l, n), ie);
    } else if (idry_e(isdel(2, j)) == 0) {
      for (int m = 1; m <= 4; ++m) nbr(m, j) = isidenei2(m, j);
    }
  }

  // Raw views of the four arrays, (c, k, j) at c - 1 + B (k - 1 + nvrt (j - 1)), B their block.
  const std::size_t nv = std::size_t(nvrt);
  double* const sd = sdbt.data();
  const double* const bd = swild98.data();
  double* const ex = swild96.data();
  double* const sm = swild97.data();
  const auto at4 = [nv](int k, int j) {
    return 4 * (std::size_t(k - 1) + nv * std::size_t(j - 1));
  };
  const auto at2 = [nv](int k, int j) {
    return 2 * (std::size_t(k - 1) + nv * std::size_t(j - 1));
  };

  // sdbt takes each pass's smoothed values from swild97 while the next pass reads them.
  const auto take_smoothed = [&](int k, int j) {
    double* const u = sd + at4(k, j);
    const double* const v = sm + at2(k, j);
    u[0] = v[0], u[1] = v[1];
  };
  for (int iter = 1; iter <= iterations; ++iter) {
    // Excess over the bounds (0 at dry sides and below the bottom) and its largest size.
    double most = -std::numeric_limits<double>::max();
    for (int j = 1; j <= nsa; ++j) {
      const int kb = idry_s(j) == 1 ? nvrt + 1 : kbs(j);
      for (int k = 1; k <= nvrt; ++k) {
        if (iter > 1) take_smoothed(k, j);
        double* const e = ex + at2(k, j);
        if (k < kb) {
          e[0] = e[1] = 0;
        } else {
          const double* const b = bd + at4(k, j);
          const double u = sd[at4(k, j)], v = sd[at4(k, j) + 1];
          e[0] = std::max(0.0, u - b[0]) + std::min(0.0, u - b[1]);
          e[1] = std::max(0.0, v - b[2]) + std::min(0.0, v - b[3]);
        }
        most = std::max(most, std::max(std::fabs(e[0]), std::fabs(e[1])));
      }
    }
    most = orvane_msgp::allreduce_max(most, "MAIN: allreduce ELAD");
    mirror_line(free_format("ELAD, max over/undershoot=", single(most), iter));

    // Each resident wet side takes its share of its neighbours' excess and gives up its own.
    for (int j = 1; j <= nsa; ++j) {
      const int nn = j > ns || idry_s(j) == 1 || nbr(1, j) == 0 ? 0 : nbr(3, j) == 0 ? 2 : 4;
      const int kb = nn == 0 ? nvrt + 1 : kbs(j);
      for (int k = 1; k <= nvrt; ++k) {
        const double* const u = sd + at4(k, j);
        double* const out = sm + at2(k, j);
        if (k < kb) {
          out[0] = u[0], out[1] = u[1];
          continue;
        }
        const double* const e = ex + at2(k, j);
        double s0 = 0, s1 = 0;
        for (int m = 1; m <= nn; ++m) {
          const int n = nbr(m, j);
          const double* const en = ex + at2(std::max(kbs(n), k), n);
          s0 += en[0], s1 += en[1];
        }
        out[0] = u[0] + kEladWeight * (s0 - nn * e[0]);
        out[1] = u[1] + kEladWeight * (s1 - nn * e[1]);
      }
    }
    orvane_msgp::exchange_s3d_2(swild97);
  }
  if (iterations < 1) return;
  for (int j = 1; j <= nsa; ++j)
    for (int k = 1; k <= nvrt; ++k) take_smoothed(k, j);
}

// ---------------------------------------------------------------- the stage
void step_advection(int it) {
  if (iupwind_mom == 0)
    backtrack(it);
  else
    eulerian_advection();
}

}  // namespace orvane
