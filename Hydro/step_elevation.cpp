// Stage 13: both preparations of the elevation equation, the baroclinic force and, with
// nonhydro = 1, the gradient of qnon (Hydro/step_baroclinic.cpp), then the assembly.
// Reads etp, vsource_e, eth, uth, vth, cd, sdbt, d2uv, tau, pr, ramp, rampbc, the levels and
// the structure marks. Leaves eta_bcval, eta_bcflag, chi, hhat, uvint, dr_dxy, bcc, expl_uv,
// sparsem and eta_rhs (dqnon_dxy with nonhydro = 1; kbs, uth, vth of dry flow-boundary sides).
#include "Hydro/step_elevation.h"

#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

#include "Core/orvane_format.h"
#include "Core/orvane_glbl.h"
#include "Core/orvane_log.h"
#include "Core/orvane_units.h"
#include "Hydro/hydraulic_structures.h"
#include "Hydro/misc_subs.h"
#include "Hydro/orvane_step.h"
#include "Hydro/stop_run.h"

namespace orvane {

namespace {

using namespace orvane_glbl;

constexpr double kPi = 3.141592653589793;
constexpr double kNoValue = -9999;              // eta_bcval of a node without a prescribed value
constexpr double kTidePot = 6.768899976611138;  // 0.69 g, from a single-precision 0.69
constexpr double kGOverRho0 = 0.009810000000000001;

bool structures_on() {
  return ihydraulics != 0 && hydraulic_structures::nhtblocks >= 1;
}

// Total depth of side s [m].
double side_depth(int s) {
  return (eta2(isidenode(1, s)) + eta2(isidenode(2, s))) / 2 + dps(s);
}

// Elevation prescribed at local node i, position p of open boundary b, at time t; kNoValue for
// a boundary type without one.
double boundary_elevation(int b, int p, int i, double t) {
  const int type = iettype(b);
  const double base = nramp_elev == 1 ? etaic(i) : 0;
  double tide = (1 - ramp) * base;
  if (type == 3 || type == 5) {
    for (int f = 1; f <= nbfr; ++f) {
      // The angle reduced by whole turns keeps its precision late in a run.
      const double turns = std::trunc(amig(f) * t * 0.5 / kPi);
      tide += ramp * ff(f) * emo(b, p, f) *
              std::cos(amig(f) * t - 2 * turns * kPi + face(f) - efa(b, p, f));
    }
  }
  switch (type) {
    case 1:
    case 2:
      return ramp * eth(1, b) + (1 - ramp) * base;
    case 3:
      return tide;
    case 4:
      return ramp * eth(p, b) + (1 - ramp) * base;
    case 5:
      return ramp * eth(p, b) + tide;
    default:
      return kNoValue;
  }
}

}  // namespace

void elevation_pass1(int it) {
  const double t = it * dt;

  // Prescribed elevations of the open-boundary nodes of this process; a node on two
  // boundaries keeps the later one's value.
  eta_bcval.fill(kNoValue);
  for (int b = 1; b <= nope_global; ++b) {
    for (int p = 1; p <= nond_global(b); ++p) {
      const int i = local_of(ipgl, iond_global(b, p));
      if (i == 0) continue;
      const double v = boundary_elevation(b, p, i, t);
      if (v == kNoValue) continue;
      eta_bcval(i) = v;
      if (inv_atm_bnd == 1) eta_bcval(i) += (prmsl_ref - pr(i)) * ramp / elev_grav / elev_rho0;
    }
  }
  for (int i = 1; i <= npa; ++i) eta_bcflag(i) = eta_bcval(i) > -9998;

  // Friction factor, effective depth and depth-integrated velocity of every side.
  for (int j = 1; j <= nsa; ++j) {
    if (idry_s(j) == 1) {
      chi(j) = hhat(j) = uvint(1, j) = uvint(2, j) = 0;
      continue;
    }
    const int kb = kbs(j);
    const double ub = sdbt(1, kb + 1, j), vb = sdbt(2, kb + 1, j);
    chi(j) = idrag == 1 ? cd(j) : cd(j) * std::sqrt(ub * ub + vb * vb);
    const double d = side_depth(j);
    if (nvrt - kb == 1) {
      const double e = d + chi(j) * dt;
      if (e <= 0 || d <= 0)
        stop_with("Impossible dry 53:", e, d, iplg(isidenode(1, j)), iplg(isidenode(2, j)));
      hhat(j) = d * d / e;
    } else {
      hhat(j) = d - chi(j) * dt;
      if (ihhat == 1) hhat(j) = std::max(0.0, hhat(j));
    }
    double u = 0, v = 0;
    for (int k = kb; k <= nvrt - 1; ++k) {
      const double h = (zs(k + 1, j) - zs(k, j)) / 2;
      u += h * (su2(k, j) + su2(k + 1, j));
      v += h * (sv2(k, j) + sv2(k + 1, j));
    }
    uvint(1, j) = u, uvint(2, j) = v;
  }
  mirror_line(free_format("done 1st preparation"));
}

void elevation_pass2(int) {
  for (int e = 1; e <= nea; ++e) {
    if ((structures_on() && isblock_el(e) >= 1) || idry_e(e) == 1) {
      expl_uv(1, e) = expl_uv(2, e) = 0;
      continue;
    }
    const int n = i34(e);

    // Gradients of the air pressure and, in deep enough water, of the tidal potential.
    double px = 0, py = 0, tx = 0, ty = 0;
    for (int m = 1; m <= n; ++m) {
      const int q = elnode(m, e);
      px += dldxy(m, 1, e) * pr(q), py += dldxy(m, 2, e) * pr(q);
      if (dpe(e) >= tip_dp) tx += dldxy(m, 1, e) * etp(q), ty += dldxy(m, 2, e) * etp(q);
    }

    // Means over the element's sides.
    double hbar = 0, rbar = 0, chibar = 0, taux = 0, tauy = 0, bx = 0, by = 0;
    double cx = 0, cy = 0, dx = 0, dy = 0, ix = 0, iy = 0;
    for (int m = 1; m <= n; ++m) {
      const int s = elside(m, e), na = isidenode(1, s), nb = isidenode(2, s), kb = kbs(s);
      const double f = cori(s), d = side_depth(s);
      const bool one_layer = kb == nvrt - 1;
      const double depth = one_layer ? hhat(s) : d, r = one_layer ? hhat(s) / d : 1;
      const double ch = one_layer ? 0 : chi(s);
      hbar += depth, rbar += r, chibar += ch;
      taux += r * (tau(1, na) + tau(1, nb)) / 2;
      tauy += r * (tau(2, na) + tau(2, nb)) / 2;
      bx += ch * sdbt(1, kb + 1, s), by += ch * sdbt(2, kb + 1, s);
      double v1 = 0, v2 = 0, u1 = 0, u2 = 0;
      for (int k = kb + 1; k <= nvrt; ++k) {
        const double dz = zs(k, s) - zs(k - 1, s);
        v1 += dz / 2 * (d2uv(1, k, s) + d2uv(1, k - 1, s));
        v2 += dz / 2 * (d2uv(2, k, s) + d2uv(2, k - 1, s));
        if (!one_layer) {
          u1 += dz * (sdbt(1, k, s) + sdbt(1, k - 1, s)) / 2;
          u2 += dz * (sdbt(2, k, s) + sdbt(2, k - 1, s)) / 2;
        }
      }
      if (one_layer) {
        const double dz = zs(nvrt, s) - zs(nvrt - 1, s);
        u1 = dz * sdbt(1, nvrt, s), u2 = dz * sdbt(2, nvrt, s);
      }
      cx += r * (f * uvint(2, s) + v1), cy += r * (-f * uvint(1, s) + v2);
      dx += ch * (f * sv2(kb + 1, s) + d2uv(1, kb + 1, s));
      dy += ch * (-f * su2(kb + 1, s) + d2uv(2, kb + 1, s));
      ix += r * u1, iy += r * u2;
    }
    hbar /= n, rbar /= n, chibar /= n, taux /= n, tauy /= n, bx /= n, by /= n;
    cx /= n, cy /= n, dx /= n, dy /= n, ix /= n, iy /= n;

    const double ax = kTidePot * tx - px / elev_rho0, ay = kTidePot * ty - py / elev_rho0;
    expl_uv(1, e) = dt * (hbar * ax + cx + taux - bx - dt * (chibar * ax + dx)) + ix;
    expl_uv(2, e) = dt * (hbar * ay + cy + tauy - by - dt * (chibar * ay + dy)) + iy;

    // Baroclinic force integrated over the depth, from the surface down.
    if (ibc == 0) {
      for (int m = 1; m <= 3; ++m)
        if (prho(1, elnode(m, e)) < -98) stop_run("Impossible dry 5");
      const int kb = kbe(e);
      for (int c = 1; c <= 2; ++c) {
        double fk = 0, s = 0, f_above_bed = 0;
        for (int k = nvrt; k >= kb + 1; --k) {
          // fk is F(k) here; F(k - 1) adds the prism below level k.
          const double dz = ze(k, e) - ze(k - 1, e);
          s -= 0.5 * kGOverRho0 * dz * (2 * fk + dz * dr_dxy(c, k, e));
          if (k == kb + 1) f_above_bed = fk;
          fk += dz * dr_dxy(c, k, e);
        }
        expl_uv(c, e) += rampbc * dt * rbar * s +
                         rampbc * dt * dt * chibar * elev_grav / elev_rho0 * f_above_bed;
      }
    }

    // Non-hydrostatic pressure gradient, over the first three sides.
    if (nonhydro == 1) {
      double q[2] = {0, 0};
      for (int m = 1; m <= 3; ++m) {
        const int s = elside(m, e), kb = kbs(s);
        for (int c = 1; c <= 2; ++c) {
          double sum = 0;
          for (int k = kb + 1; k <= nvrt; ++k)
            sum += (zs(k, s) - zs(k - 1, s)) / 2 * (dqnon_dxy(c, k, s) + dqnon_dxy(c, k - 1, s));
          expl_uv(c, e) += dt / 3 * -sum;
          q[c - 1] -= dqnon_dxy(c, kb + 1, s) / 3;
        }
      }
      for (int c = 1; c <= 2; ++c) expl_uv(c, e) -= q[c - 1] * dt * dt * chibar;
    }
  }
  mirror_line(free_format("done 2nd preparation"));
}

namespace {

// What an element gives each of its nodes' rows, computed once per element and read by the
// visits from its nodes: the mean depth, and per node position r its part of the right-hand
// side (explicit flow, old elevation, sources) and, for a triangle, its stiffness with itself
// and with the next node.
enum ElemRec : int {
  rec_h,         // mean effective depth of the sides [m]
  rec_a12,       // area / 12 [m2]
  rec_rhs = 2,   // 2..5: right-hand side of node r [m3]
  rec_self = 6,  // 6..8: stiffness of node r with itself [m2]
  rec_next = 9,  // 9..11: stiffness of node r with the next node [m2]
  rec_size = 12
};
std::vector<double> elem_rec;            // rec_size values per element (nea), kept between calls
constexpr int kNext3[4] = {0, 2, 3, 1};  // the next node position of a triangle

// The flat 1-based views of the tables every visit reads (element e's entry r of a (4, nea)
// table at 4 (e - 1) + r) and the step's factors.
struct BallViews {
  Base1<const double> rec, dldxy, eta2;
  Base1<const int> elnode, indnd, indel, iself, i34, isblock_el;
  int nbr_ld = 0;        // leading extent of indnd
  int ball_ld = 0;       // leading extent of indel and iself
  bool blocked = false;  // structures on: blocked elements are skipped
  double k_quad = 0;     // g theta^2 dt^2
  double stiff_old = 0;  // theta (1 - theta) g dt^2
};

// The element records of every element of the augmented domain.
void element_records(const BallViews& v, int it) {
  const double flow_old = dt * (1 - thetai), flow_new = dt * thetai;
  const double k_tri = thetai * thetai * elev_grav * dt * dt * 0.25;
  const auto hh = std::as_const(hhat).base1(), uv = std::as_const(uvint).base1();
  const auto x = std::as_const(xel).base1(), y = std::as_const(yel).base1();
  const auto ex_uv = std::as_const(expl_uv).base1();
  const auto side = std::as_const(elside).base1();
  const auto b1 = std::as_const(bdef1).base1(), b2 = std::as_const(bdef2).base1();
  const auto dry = std::as_const(idry_e).base1();
  for (int ie = 1; ie <= nea; ++ie) {
    double* r = elem_rec.data() + std::int64_t(ie - 1) * rec_size;
    const std::int64_t e4 = std::int64_t(ie - 1) * 4, e8 = std::int64_t(ie - 1) * 8;
    const int n = i34(ie);
    const double a = area(ie), inv_n = n == 3 ? 1.0 / 3 : 0.25;
    double h = 0, ux = 0, uy = 0;
    for (int l = 1; l <= n; ++l) {
      const std::int64_t sd = side[e4 + l];
      h += hh[sd], ux += uv[2 * sd - 1], uy += uv[2 * sd];
    }
    h *= inv_n, ux *= inv_n, uy *= inv_n;
    r[rec_h] = h;
    // The flow part, times each node's shape-function gradient, and the part of all nodes.
    double fx = a * (flow_old * ux + flow_new * ex_uv[2 * ie - 1]);
    double fy = a * (flow_old * uy + flow_new * ex_uv[2 * ie]);
    double shared = dt * inv_n * vsource_e(ie);
    double own[4] = {0, 0, 0, 0};  // a node's own part

    if (n == 3) {
      // Triangle: the old elevations with the bed motion, their explicit stiffness, and the
      // stiffness of two nodes, the product of the sides facing them over four times the area.
      double bed_rate = 0;
      if (imm == 2) {
        double depth, vel[3], ddx = 0, ddy = 0;
        update_bdef(it * dt, xctr(ie), yctr(ie), depth, vel);
        for (int k = 1; k <= 3; ++k) {
          ddx += dp(elnode(k, ie)) * v.dldxy[e8 + k];
          ddy += dp(elnode(k, ie)) * v.dldxy[e8 + 4 + k];
        }
        bed_rate = (vel[2] + ddy * vel[1] + ddx * vel[0]) / std::sqrt(ddx * ddx + ddy * ddy + 1);
      }
      const double a12 = a / 12, kk = k_tri / a * h;
      double old_sum = 0, gx = 0, gy = 0;
      for (int k = 1; k <= 3; ++k) {
        const int node = v.elnode[e4 + k];
        const double old =
            imm == 2 ? bed_rate * dt + v.eta2[node] : v.eta2[node] + b2[node] - b1[node];
        own[k - 1] = a12 * old;
        old_sum += old;
        gx += v.eta2[node] * v.dldxy[e8 + k], gy += v.eta2[node] * v.dldxy[e8 + 4 + k];
        const int p = kNext3[k], q = kNext3[p];
        const double sx = x[e4 + q] - x[e4 + p], sy = y[e4 + q] - y[e4 + p];
        r[rec_self + k - 1] = kk * (sx * sx + sy * sy);
        r[rec_next + k - 1] = kk * (sx * (x[e4 + k] - x[e4 + q]) + sy * (y[e4 + k] - y[e4 + q]));
      }
      r[rec_a12] = a12;
      shared += a12 * old_sum;
      if (dry[ie] == 0) fx -= gx * v.stiff_old * a * h, fy -= gy * v.stiff_old * a * h;
    }
    for (int k = 1; k <= n; ++k)
      r[rec_rhs + k - 1] = v.dldxy[e8 + k] * fx + v.dldxy[e8 + 4 + k] * fy + shared + own[k - 1];
  }
}

BallViews ball_views() {
  BallViews v;
  const std::size_t need = std::size_t(nea) * rec_size;
  if (elem_rec.size() < need) elem_rec.resize(need);
  v.rec = Base1<const double>(elem_rec.data(), std::int64_t(need));
  v.dldxy = std::as_const(dldxy).base1(), v.eta2 = std::as_const(eta2).base1();
  v.elnode = std::as_const(elnode).base1(), v.indnd = std::as_const(indnd).base1();
  v.indel = std::as_const(indel).base1(), v.iself = std::as_const(iself).base1();
  v.i34 = std::as_const(i34).base1();
  v.ball_ld = indel.extent(1);
  v.blocked = structures_on();
  if (v.blocked) v.isblock_el = std::as_const(isblock_el).base1();
  v.nbr_ld = indnd.extent(1);
  v.k_quad = elev_grav * thetai * thetai * dt * dt;
  v.stiff_old = thetai * (1 - thetai) * elev_grav * dt * dt;
  return v;
}

// Position of node `node` in the neighbour list of resident node i (nn neighbours), 0 when
// absent; the list position `guess` is tried first.
int neighbour_position(const BallViews& v, int i, int nn, int node, int guess) {
  const std::int64_t base = std::int64_t(i - 1) * v.nbr_ld;
  if (guess >= 1 && guess <= nn && v.indnd[base + guess] == node) return guess;
  for (int p = 1; p <= nn; ++p)
    if (v.indnd[base + p] == node) return p;
  return 0;
}

// The ball element m of resident node i: adds its part to the row, returns its part of the
// right-hand side.
double ball_element(const BallViews& v, int it, int i, int nn, int m, double* row) {
  const std::int64_t b = std::int64_t(i - 1) * v.ball_ld + m;
  const int ie = v.indel[b], id = v.iself[b], n = v.i34[ie];
  if (v.blocked && v.isblock_el[ie] >= 1) return 0;
  const std::int64_t e4 = std::int64_t(ie - 1) * 4;
  const std::int64_t r0 = std::int64_t(ie - 1) * rec_size + 1;
  const double h = v.rec[r0 + rec_h];
  if (h < 0) {
    if (ihhat == 1) stop_with("Impossible hhat:", h);
    if (ifort12[warn_modified_depth] == 0) {
      ifort12[warn_modified_depth] = 1;
      write_line(unit::nonfatal, free_format("Modified depth < 0:", it, iplg(i), m, h));
    }
  }
  double rhs = v.rec[r0 + rec_rhs + id - 1];
  if (n == 3) {
    const int p = kNext3[id], q = kNext3[p];
    const int jp = neighbour_position(v, i, nn, v.elnode[e4 + p], m);
    const int jq = neighbour_position(v, i, nn, v.elnode[e4 + q], m + 1);
    if (jp == 0 || jq == 0) stop_run("STEP: failed to find (9)");
    const double a12 = v.rec[r0 + rec_a12], self = v.rec[r0 + rec_self + id - 1];
    const double next = v.rec[r0 + rec_next + id - 1];
    row[0] += 2 * a12 + self;
    row[jp] += a12 + next;
    row[jq] += a12 - (self + next);
    return rhs;
  }

  // Quadrilateral: the element integrals of the bilinear shape functions.
  for (int r = 1; r <= 4; ++r) {
    const int node = v.elnode[e4 + r];
    const int jr = node == i ? 0 : neighbour_position(v, i, nn, node, m);
    if (node != i && jr == 0) stop_run("STEP: failed (9.1)");
    const double q1 = quad_int(1, ie, id, r), q2 = quad_int(2, ie, id, r);
    row[jr] += q1 + v.k_quad * h * q2;
    rhs += (q1 - v.stiff_old * h * q2) * v.eta2[node];
  }
  return rhs;
}

// The open-boundary side s of resident node i whose other node is `other`, at row position
// `pos`: the prescribed flow, radiation or rating curve, and the explicit boundary flow.
void boundary_side(int i, int s, int other, int pos, double* row, double& rhs) {
  const int b = isbs(s);
  if (b < 1) return;
  const double theta = thetai;
  if (ifltype(b) != 0) {
    if (idry_s(s) == 1) {
      kbs(s) = 1;
      for (int k = 1; k <= nvrt; ++k) uth(k, s) = vth(k, s) = 0;
    }
    double flow = 0;
    for (int k = kbs(s) + 1; k <= nvrt; ++k) {
      const double vn = snx(s) * uth(k, s) + sny(s) * vth(k, s);
      const double vn_below = snx(s) * uth(k - 1, s) + sny(s) * vth(k - 1, s);
      flow += (vn + vn_below) / 2 * (zs(k, s) - zs(k - 1, s));
    }
    flow *= distj(s) / 2;
    if (ifltype(b) == -1) {
      if (eta_mean(i) < -98 || eta_mean(other) < -98) stop_run("Mismatch 1");
      if (dps(s) <= 0) stop_with("Negative depth at Flather bnd:", i, dps(s));
      const double c = std::sqrt(elev_grav * dps(s)) * distj(s) / 6;
      flow -= c * (2 * eta_mean(i) + eta_mean(other));
      row[0] += 2 * theta * dt * c;
      row[pos] += theta * dt * c;
    } else if (ifltype(b) == -2) {
      const double eb = (eta2(i) + eta2(other)) / 2;
      double f = 0, power = 1;
      for (int r = 1; r <= 4; ++r, power *= eb) f += disch_coef[r] * power / clen(b);
      if (f < 0) stop_with("bar{f}<0 at discharge bnd:", i, dps(s), f, eb);
      const double d = distj(s) / 6 * f * theta * dt;
      row[0] += 2 * d;
      row[pos] += d;
      flow = 0;
    }
    rhs -= theta * dt * flow;
  }
  if (idry_s(s) == 0)
    rhs -= (sny(s) * uvint(2, s) + snx(s) * uvint(1, s)) * (1 - theta) * dt * distj(s) / 2;
}

bool side_has(int s, int a, int b) {
  const int p = isidenode(1, s), q = isidenode(2, s);
  return (p == a && q == b) || (p == b && q == a);
}

// The structure face s next to resident node i: the flow through it, partly relaxed to the
// structure's face velocity.
void structure_face(int i, int s, double& rhs) {
  if (isidenode(1, s) != i && isidenode(2, s) != i) stop_run("MAIN: impossible 51");
  if (!(isblock_sd(1, s) > 0 && isblock_sd(2, s) > 0)) return;
  const int ib = int(isblock_sd(1, s)), c = int(isblock_sd(2, s));
  const double theta = thetai, nudge = hydraulic_structures::block_nudge;
  const double dot = dir_block(1, ib) * sframe(1, 1, s) + dir_block(2, ib) * sframe(2, 1, s) +
                     dir_block(3, ib) * sframe(3, 1, s);
  // The sign bit decides, so that -0 counts as against the structure's direction.
  double sigma = std::signbit(dot) ? -1 : 1;
  if (c != 1) sigma = -sigma;
  const double q = sigma * (sny(s) * uvint(2, s) + snx(s) * uvint(1, s));
  rhs -= (1 - theta) * dt * distj(s) * q / 2;
  if (idry_s(s) == 0) {
    const double h = zs(nvrt, s) - zs(kbs(s), s);
    if (h < h0) stop_run("MAIN: hydrau. dep<h0");
    rhs -= theta * dt *
           (distj(s) / 2 * nudge * vnth_block(c, ib) * (3 - 2 * c) * h +
            distj(s) / 2 * (1 - nudge) * q);
  }
}

}  // namespace

void release_elevation_work() {
  std::vector<double>().swap(elem_rec);
}

void elevation_assembly(int it) {
  const BallViews v = ball_views();
  element_records(v, it);
  for (int i = 1; i <= np; ++i) {
    double* row = sparsem.ptr(0, i);
    for (int p = 0; p <= nnp(i); ++p) row[p] = 0;
    double rhs = 0;
    for (int m = 1, nn = nnp(i); m <= nne(i); ++m) rhs += ball_element(v, it, i, nn, m, row);

    // The two boundary sides of an open-boundary node, at the ends of its ball.
    if (isbnd(1, i) >= 1) {
      const int ea = indel(1, i), ida = iself(1, i), na = i34(ea);
      const int sa = elside(nxq(na - 1, ida, na), ea), oa = elnode(nxq(1, ida, na), ea);
      const int last = nne(i);
      const int eb = indel(last, i), idb = iself(last, i), nb = i34(eb);
      const int sb = elside(nxq(nb - 2, idb, nb), eb), ob = elnode(nxq(nb - 1, idb, nb), eb);
      if (!side_has(sa, i, oa) || !side_has(sb, i, ob)) stop_run("Impossible 79");
      boundary_side(i, sa, oa, 1, row, rhs);
      boundary_side(i, sb, ob, nnp(i), row, rhs);
    }

    if (structures_on() && isblock_nd(1, i) >= 1) {
      for (int m = 1; m <= nne(i); ++m) {
        const int ie = indel(m, i), id = iself(m, i), n = i34(ie);
        structure_face(i, elside(nxq(n - 2, id, n), ie), rhs);
        if (m == 1 && isbnd(1, i) != 0) structure_face(i, elside(nxq(n - 1, id, n), ie), rhs);
      }
    }
    eta_rhs(i) = rhs;
  }
}

void step_elevation(int it) {
  elevation_pass1(it);
  baroclinic_force();
  elevation_pass2(it);
  elevation_assembly(it);
}

}  // namespace orvane
