#include "Hydro/bktrk_subs.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "Core/orvane_format.h"
#include "Core/orvane_glbl.h"
#include "Core/orvane_msgp.h"
#include "Core/orvane_units.h"
#include "Hydro/grid_subs.h"
#include "Hydro/hydraulic_structures.h"
#include "Hydro/misc_subs.h"

namespace orvane {

using namespace orvane_glbl;
using orvane_msgp::parallel_abort;

namespace {

constexpr double kInsideTri = -1e-10;         // smallest area weight of a point still inside
constexpr double kOriginShift = sp(0.01019);  // pull of the path origin off a node
constexpr int kMaxCrossings = 1000;           // bound on pathological walks

// Path coordinates of a node: the grid's x, y, or on the sphere the local coordinates in
// the trajectory's frame.
inline void node_path_xy(int n, const double* org, const double* frame, double& x, double& y) {
  if (ics == 1) {
    x = xnd(n);
    y = ynd(n);
    return;
  }
  double z;
  project_pt("g2l", xnd(n), ynd(n), znd(n), org, frame, x, y, z);
}

// A path point in global coordinates ((x, y, 0) on a Cartesian grid).
inline void path_to_global(double x, double y, const double* org, const double* frame, double& gx,
                           double& gy, double& gz) {
  if (ics == 1) {
    gx = x, gy = y, gz = 0;
    return;
  }
  project_pt("l2g", x, y, 0.0, org, frame, gx, gy, gz);
}

// A path point in the element's own frame (quadrilateral tests).
inline void path_to_elem(int ie, double x, double y, const double* org, const double* frame,
                         double& ex, double& ey) {
  if (ics == 1) {
    ex = x, ey = y;
    return;
  }
  double gx, gy, gz, ez;
  project_pt("l2g", x, y, 0.0, org, frame, gx, gy, gz);
  const double eorg[3] = {xctr(ie), yctr(ie), zctr(ie)};
  project_pt("g2l", gx, gy, gz, eorg, eframe.ptr(1, 1, ie), ex, ey, ez);
}

inline double min3(const double* w) {
  return std::min(w[0], std::min(w[1], w[2]));
}

struct Walk {
  // Arguments of the walk, kept together for the messages.
  int call_tag, substep, start_kind, start_gid;
  const double* org;
  const double* frame;
  double dtb, uvel, vvel, wvel;
  int level_in;
};

void add_global(FreeLine& l, const Walk& w, double x, double y) {
  double gx, gy, gz;
  path_to_global(x, y, w.org, w.frame, gx, gy, gz);
  l.num(gx).num(gy).num(gz);
}

// Smallest inside weight of a path point in element ie (for messages and inside tests).
double min_weight(const Walk& w, int ie, int tag, double x, double y, int& inside) {
  double wt[4] = {};
  if (i34(ie) == 3) {
    double px = x, py = y;
    area_coord(0, ie, w.org, w.frame, px, py, wt);
    const double m = min3(wt);
    inside = m > kInsideTri ? 1 : 0;
    return m;
  }
  double ex, ey;
  path_to_elem(ie, x, y, w.org, w.frame, ex, ey);
  quad_shape(0, tag, ie, ex, ey, inside, wt);
  return inside ? std::min(std::min(wt[0], wt[1]), std::min(wt[2], wt[3])) : -1.0;
}

// Signed areas of the path against each side of ie; the first side with a on the right and
// b on the left of the directed path, skipping the side with nodes (skip_a, skip_b).
int exit_side(int ie, double xcg, double ycg, double xt, double yt, const Walk& w, int skip_a,
              int skip_b, double* s1, double* s2) {
  const int n = i34(ie);
  int found = 0;
  for (int i = 1; i <= n; ++i) {
    const int a = elnode(nxq(1, i, n), ie), b = elnode(nxq(2, i, n), ie);
    double xa, ya, xb, yb;
    node_path_xy(a, w.org, w.frame, xa, ya);
    node_path_xy(b, w.org, w.frame, xb, yb);
    s1[i - 1] = signa(xcg, xa, xt, ycg, ya, yt);
    s2[i - 1] = signa(xcg, xt, xb, ycg, yt, yb);
    if ((a == skip_a && b == skip_b) || (a == skip_b && b == skip_a)) continue;
    if (!found && s1[i - 1] > 0 && s2[i - 1] > 0) found = i;
  }
  return found;
}

void no_edge_line(FreeLine& l, const Walk& w, int ie, double xcg, double ycg, double xt, double yt,
                  const double* s1, const double* s2, double trm, double wcg, double wt) {
  l.text("QUICKSEARCH: no intersecting edge; start ID (node/side/elem)=").num(w.start_kind);
  l.text("; start gb. node/side/elem #=").num(w.start_gid);
  l.text("; start level=").num(w.level_in);
  l.text("; current elem=").num(ielg(ie));
  l.text("; cg (local) coord.=");
  add_global(l, w, xcg, ycg);
  l.text("; end coord.=");
  add_global(l, w, xt, yt);
  l.text("; signed areas (cg,1,t)@ nodes followed by (cg,t,2)@ nodes=");
  for (int i = 0; i < i34(ie); ++i) l.num(s1[i]);
  for (int i = 0; i < i34(ie); ++i) l.num(s2[i]);
  l.text("; xcg,ycg,xt,yt=").num(xcg).num(ycg).num(xt).num(yt);
  l.text("; time step from cg to t=").num(w.dtb);
  l.text("; time remaining=").num(trm);
  l.text("; min. area coord. for cg, t=").num(wcg).num(wt);
  l.text("; input vel=").num(w.uvel).num(w.vvel).num(w.wvel);
  l.num(w.call_tag).num(w.substep).num(w.level_in);
}

[[noreturn]] void abort_line(const FreeLine& l) {
  errmsg = l.str();
  parallel_abort(errmsg);
}

}  // namespace

void intersect2(double x1, double x2, double x3, double x4, double y1, double y2, double y3,
                double y4, int& hit, double& xin, double& yin, double& t1, double& t2) {
  hit = 0;
  xin = yin = sp(-1.0e25);
  t1 = t2 = -1000;
  const double d = (x2 - x1) * (y3 - y4) - (y2 - y1) * (x3 - x4);
  if (d == 0) return;
  t1 = ((y3 - y4) * (x3 - x1) - (x3 - x4) * (y3 - y1)) / d;
  t2 = ((y3 - y1) * (x2 - x1) - (x3 - x1) * (y2 - y1)) / d;
  if (t2 >= 0 && t2 <= 1) {
    hit = 1;
    xin = x3 + t2 * (x4 - x3);
    yin = y3 + t2 * (y4 - y3);
  }
}

void quicksearch(int call_tag, int substep, int start_kind, int start_gid, const double* start_xyz,
                 const double* start_frame, double dtb, double x_from, double y_from, double z_from,
                 int& cur_elem, int& cur_level, double& xt, double& yt, double& zt, double& trm,
                 int& walk_status, int& foot_kb, double* foot_weights, double& zrat, double* foot_z,
                 double /*aux_coef*/, double uvel, double vvel, double wvel, double& foot_u,
                 double& foot_v, double& foot_w) {
  const Walk w{call_tag, substep, start_kind, start_gid, start_xyz, start_frame,
               dtb,      uvel,    vvel,       wvel,      cur_level};
  int ie = cur_elem;

  // 1. Start checks.
  if (idry_e(ie) == 1) {
    errmsg = free_format("QUICKSEARCH: Starting element is dry:", ielg(ie));
    parallel_abort(errmsg);
  }
  walk_status = 0;
  trm = dtb;
  double xcg = x_from, ycg = y_from;
  double pathl = std::hypot(xt - x_from, yt - y_from);
  if (dtb == 0 || pathl == 0) {
    errmsg =
        free_format("QUICKSEARCH: Zero path", call_tag, substep, start_kind, start_gid, ielg(ie),
                    cur_level, x_from, y_from, xt, yt, xcg, ycg, dtb, uvel, vvel, wvel);
    parallel_abort(errmsg);
  }

  bool to_finish = false;
  double s1[4] = {}, s2[4] = {};
  int inside = 0;
  double wcg = 0, wtg = 0;

  // 2. Target in the start element.
  if (i34(ie) == 3) {
    double wt[3], px = xcg, py = ycg;
    area_coord(0, ie, start_xyz, start_frame, px, py, wt);
    wcg = min3(wt);
    px = xt, py = yt;
    area_coord(0, ie, start_xyz, start_frame, px, py, wt);
    wtg = min3(wt);
    if (wtg > kInsideTri) {
      if (wtg <= 0) area_coord(1, ie, start_xyz, start_frame, xt, yt, wt);
      to_finish = true;
    }
  } else {
    wcg = min_weight(w, ie, 1, xcg, ycg, inside);
    wtg = min_weight(w, ie, 2, xt, yt, inside);
    if (inside) to_finish = true;
  }

  if (!to_finish) {
    // 3. First exit side, with one retry from an origin moved off a node.
    int iside = exit_side(ie, xcg, ycg, xt, yt, w, 0, 0, s1, s2);
    if (iside == 0) {
      FreeLine l;
      no_edge_line(l, w, ie, xcg, ycg, xt, yt, s1, s2, trm, wcg, wtg);
      write_line(unit::nonfatal, l.str());
      static constexpr double wtri[3] = {sp(0.32213333), sp(0.32243335), sp(0.35543332)};
      static constexpr double wquad[4] = {sp(0.2388), sp(0.2391), sp(0.25937), sp(0.26273)};
      const int n = i34(ie);
      double cx = 0, cy = 0;
      for (int k = 1; k <= n; ++k) {
        double xa, ya;
        node_path_xy(elnode(nxq(1, k, n), ie), start_xyz, start_frame, xa, ya);
        const double wk = n == 3 ? wtri[k - 1] : wquad[k - 1];
        cx += wk * xa;
        cy += wk * ya;
      }
      xcg = (1 - kOriginShift) * xcg + kOriginShift * cx;
      ycg = (1 - kOriginShift) * ycg + kOriginShift * cy;
      if (n == 3) {
        wcg = min_weight(w, ie, 0, xcg, ycg, inside);
      } else if (ics == 1) {
        wcg = min_weight(w, ie, 3, xcg, ycg, inside);
      }
      iside = exit_side(ie, xcg, ycg, xt, yt, w, 0, 0, s1, s2);
      if (iside == 0) {
        FreeLine f;
        no_edge_line(f, w, ie, xcg, ycg, xt, yt, s1, s2, trm, wcg, wtg);
        abort_line(f);
      }
    }
    int n = i34(ie);
    int a = elnode(nxq(1, iside, n), ie), b = elnode(nxq(2, iside, n), ie);
    double xa, ya, xb, yb;
    node_path_xy(a, start_xyz, start_frame, xa, ya);
    node_path_xy(b, start_xyz, start_frame, xb, yb);
    int hit;
    double xin, yin, t1, t2;
    intersect2(xcg, xt, xa, xb, ycg, yt, ya, yb, hit, xin, yin, t1, t2);
    if (hit == 0) {
      FreeLine l;
      l.text("QUICKSEARCH: Found no intersecting edges (1):").num(call_tag).num(substep);
      l.num(ielg(ie));
      add_global(l, w, xcg, ycg);
      add_global(l, w, xt, yt);
      l.num(wcg).num(wtg).num(xa).num(ya).num(xb).num(yb).num(s1[iside - 1]).num(s2[iside - 1]);
      l.num(xcg).num(ycg).num(xt).num(yt).num(dtb).num(trm).num(cur_level);
      l.num(uvel).num(vvel).num(wvel).num(w.level_in);
      abort_line(l);
    }

    // 4. Leaving the domain through a side of the start element.
    if (ic3(iside, ie) < 0) {
      walk_status = 2;
      xt = x_from, yt = y_from, zt = z_from;
      trm = dtb;
      return;
    }

    // 5. Crossing loop.
    int crossings = kMaxCrossings;
    double zc = z_from;
    int closed = 0;
    for (;;) {
      // 5.1 Height and remaining time at the crossing.
      const double dist = std::hypot(xin - xt, yin - yt);
      const double r = std::min(1.0, dist / pathl);
      zc = zt - (zt - zc) * r;
      trm = r * trm;
      // 5.2 The target lies on the side.
      if (trm == 0 || dist == 0) {
        double wt[4];
        if (i34(ie) == 3) {
          area_coord(1, ie, start_xyz, start_frame, xt, yt, wt);
        } else {
          double ex, ey;
          path_to_elem(ie, xt, yt, start_xyz, start_frame, ex, ey);
          quad_shape(1, 4, ie, ex, ey, inside, wt);
        }
        break;
      }
      // 5.3 Leaving the augmented domain.
      if (ic3(iside, ie) < 0) {
        // The owner of the element being left continues from the crossing point.
        walk_status = 3;
        cur_elem = ie;
        xt = xin, yt = yin, zt = zc;
        trm = std::min(dtb, trm);
        return;
      }
      // 5.4 Enter the neighbour, or slide along a closed side.
      pathl = dist;
      const int nb = ic3(iside, ie);
      const int isd = elside(iside, ie);
      closed = nb == 0 || idry_e(nb) == 1 ||
               (ihydraulics != 0 && hydraulic_structures::nhtblocks > 0 && isblock_sd(1, isd) > 0);
      if (!closed) {
        ie = nb;
      } else {
        // 5.5 Slide with the tangential velocity of the entry level.
        if (isidenode(1, isd) + isidenode(2, isd) != a + b)
          parallel_abort("QUICKSEARCH: Wrong side");
        const double eps = ihydlg == 0 ? sp(0.01) : sp(0.0403);
        double cx = xctr(ie), cy = yctr(ie);
        if (ics != 1) {
          double cz;
          project_pt("g2l", xctr(ie), yctr(ie), zctr(ie), start_xyz, start_frame, cx, cy, cz);
        }
        xcg = (1 - eps) * xin + eps * cx;
        ycg = (1 - eps) * yin + eps * cy;
        const int k = w.level_in;
        const double vt = sv2(k, isd) * snx(isd) - su2(k, isd) * sny(isd);
        xt = xcg + sny(isd) * vt * trm;
        yt = ycg - snx(isd) * vt * trm;
        zt = zc - 0.5 * (ww2(k, a) + ww2(k, b)) * trm;
        xin = xcg, yin = ycg;
        pathl = std::fabs(vt) * trm;
        if (std::fabs(vt) <= velmin_btrack) {
          walk_status = 1;
          xt = xcg, yt = ycg, zt = zc;
          break;
        }
      }
      // 5.6 Target inside the current element.
      if (min_weight(w, ie, 5, xt, yt, inside) > kInsideTri && (i34(ie) == 3 || inside)) break;
      // 5.7 Next exit side.
      const int next = exit_side(ie, xcg, ycg, xt, yt, w, a, b, s1, s2);
      if (next == 0) {
        FreeLine l;
        l.text("QUICKSEARCH: no intersecting edge (2): ").num(call_tag).num(substep);
        l.num(start_kind).num(start_gid).num(ielg(ie));
        add_global(l, w, xcg, ycg);
        add_global(l, w, xt, yt);
        for (int i = 0; i < i34(ie); ++i) l.num(s1[i]);
        for (int i = 0; i < i34(ie); ++i) l.num(s2[i]);
        l.num(xcg).num(ycg).num(xt).num(yt).num(dtb).num(trm).num(uvel).num(vvel).num(wvel);
        l.num(closed);
        abort_line(l);
      }
      n = i34(ie);
      const int na = elnode(nxq(1, next, n), ie), nbn = elnode(nxq(2, next, n), ie);
      node_path_xy(na, start_xyz, start_frame, xa, ya);
      node_path_xy(nbn, start_xyz, start_frame, xb, yb);
      intersect2(xcg, xt, xa, xb, ycg, yt, ya, yb, hit, xin, yin, t1, t2);
      if (hit == 0) {
        int dummy;
        const double wm = min_weight(w, ie, 5, xt, yt, dummy);
        FreeLine l;
        l.text("QUICKSEARCH: Failed to find next edge (2):").num(closed).num(call_tag);
        l.num(substep).num(start_kind).num(start_gid);
        add_global(l, w, xcg, ycg);
        add_global(l, w, xt, yt);
        l.num(ielg(ie)).num(iplg(na)).num(iplg(nbn)).num(wm);
        l.num(xa).num(ya).num(xb).num(yb).num(s1[next - 1]).num(s2[next - 1]);
        l.num(xcg).num(ycg).num(xt).num(yt).num(dtb).num(trm).num(uvel).num(vvel).num(wvel);
        abort_line(l);
      }
      iside = next;
      a = na, b = nbn;
      // 5.8 Crossing limit.
      if (--crossings == 0) {
        if (ifort12[warn_death_trap] == 0) {
          write_line(unit::nonfatal, free_format("QUICKSEARCH: Death trap reached"));
          ifort12[warn_death_trap] = 1;
        }
        walk_status = 1;
        xt = xin, yt = yin, zt = zc;
        break;
      }
    }
  }

  // 6. Finish: weights of the end point.
  trm = 0;
  if (idry_e(ie) == 1) {
    errmsg = free_format("QUICKSEARCH: Ending element is dry:", ielg(ie));
    parallel_abort(errmsg);
  }
  cur_elem = ie;
  const int nn = i34(ie);
  if (nn == 3) {
    area_coord(1, ie, start_xyz, start_frame, xt, yt, foot_weights);
    foot_weights[3] = 0;
  } else {
    double ex, ey;
    path_to_elem(ie, xt, yt, start_xyz, start_frame, ex, ey);
    quad_shape(1, 6, ie, ex, ey, inside, foot_weights);
  }

  // 7. Vertical column at the end point.
  thread_local std::vector<double> zn;
  zn.assign(std::size_t(nvrt) * 4, 0.0);
  int kbn[4] = {};
  foot_kb = nvrt + 1;
  for (int j = 1; j <= nn; ++j) {
    zcoor(2, elnode(j, ie), kbn[j - 1], zn.data() + std::size_t(j - 1) * nvrt);
    foot_kb = std::min(foot_kb, kbn[j - 1]);
  }
  auto znode = [&](int j, int k) { return zn[std::size_t(j - 1) * nvrt + (k - 1)]; };
  for (int k = foot_kb; k <= nvrt; ++k) {
    double s = 0;
    for (int j = 1; j <= nn; ++j) s += foot_weights[j - 1] * znode(j, std::max(k, kbn[j - 1]));
    foot_z[k - 1] = s;
  }
  for (int k = foot_kb + 1; k <= nvrt; ++k) {
    if (foot_z[k - 1] < foot_z[k - 2]) {
      FreeLine l;
      l.text("QUICKSEARCH: Inverted z-level in quicksearch:").num(ielg(ie)).num(k);
      l.num(foot_z[k - 1]).num(foot_z[k - 2]).num(foot_kb);
      for (int j = 1; j <= nn; ++j) l.num(kbn[j - 1]);
      for (int kk = foot_kb; kk <= nvrt; ++kk) l.num(foot_z[kk - 1]);
      l.text(";");
      for (int j = 1; j <= nn; ++j) l.num(foot_weights[j - 1]);
      for (int j = 1; j <= nn; ++j)
        for (int kk = kbn[j - 1]; kk <= nvrt; ++kk) l.num(znode(j, kk));
      for (int j = 1; j <= nn; ++j) l.num(eta2(elnode(j, ie)));
      abort_line(l);
    }
  }

  // 8. Level of the end point.
  if (zt <= foot_z[foot_kb - 1]) {
    zt = foot_z[foot_kb - 1];
    zrat = 1;
    cur_level = foot_kb + 1;
  } else if (zt >= foot_z[nvrt - 1]) {
    zt = foot_z[nvrt - 1];
    zrat = 0;
    cur_level = nvrt;
  } else {
    int found = 0;
    for (int k = foot_kb; k <= nvrt - 1; ++k) {
      if (foot_z[k - 1] <= zt && zt <= foot_z[k]) {
        found = k;
        break;
      }
    }
    if (found == 0) {
      FreeLine l;
      l.text("QUICKSEARCH: Cannot find a vert. level:").num(zt);
      for (int k = foot_kb; k <= nvrt; ++k) l.num(foot_z[k - 1]);
      abort_line(l);
    }
    cur_level = found + 1;
    zrat = (foot_z[found] - zt) / (foot_z[found] - foot_z[found - 1]);
  }

  // 9. Velocity at the end point.
  const int k = cur_level;
  auto vint = [&](const Array2<double>& f, int j) {
    return zrat * f(k - 1, j) + (1 - zrat) * f(k, j);
  };
  foot_u = foot_v = foot_w = 0;
  if (indvel == -1 && nn == 3) {
    for (int i = 1; i <= 3; ++i) {
      const int si = elside(i, ie), ni = elnode(i, ie);
      const double wi = foot_weights[i - 1];
      foot_u += vint(su2, si) * (1 - 2 * wi);
      foot_v += vint(sv2, si) * (1 - 2 * wi);
      foot_w += wi * vint(ww2, ni);
    }
  } else {
    for (int j = 1; j <= nn; ++j) {
      const int nd = elnode(j, ie);
      const double wj = foot_weights[j - 1];
      foot_u += wj * vint(uu2, nd);
      foot_v += wj * vint(vv2, nd);
      foot_w += wj * vint(ww2, nd);
    }
  }
}

namespace {

// What the last walk of a trajectory left for the foot values.
}  // namespace

void btrack(int start_kind, int start_gid, int start_on_bnd, int /*start_level*/, int adv_mode,
            const double* start_xyz, const double* start_frame, double dtb, double aux_coef,
            double& time_left, double& first_dtb, double& uvel, double& vvel, double& wvel,
            int& cur_elem, int& cur_level, double& xt, double& yt, double& zt, double* foot_vals,
            int& exit_flag) {
  for (int i = 0; i < 4; ++i) foot_vals[i] = 0;
  exit_flag = 0;
  const double tau = sp(1e-6) * dt;
  thread_local std::vector<double> foot_z;
  foot_z.assign(std::size_t(std::max(nvrt, 1)), 0.0);
  double wts[4] = {};
  double zrat = 0;
  bool walked = false;

  // One walk from the current point over h with velocity (u, v, w); returns its status and
  // leaves the walk's velocity in (fu, fv, fw).
  double fu = 0, fv = 0, fw = 0, trm = 0;
  auto walk = [&](int tag, int n, double h, double u, double v, double w) {
    const double x0 = xt, y0 = yt, z0 = zt;
    xt = x0 - h * u;
    yt = y0 - h * v;
    zt = z0 - h * w;
    int status = 0, kb = 0;
    double wloc[4] = {}, zr = 0;
    quicksearch(tag, n, start_kind, start_gid, start_xyz, start_frame, h, x0, y0, z0, cur_elem,
                cur_level, xt, yt, zt, trm, status, kb, wloc, zr, foot_z.data(), aux_coef, u, v, w,
                fu, fv, fw);
    if (status <= 1) {
      for (int i = 0; i < 4; ++i) wts[i] = wloc[i];
      zrat = zr;
      walked = true;
    }
    return status;
  };
  auto slow = [&] { return std::sqrt(fu * fu + fv * fv) <= velmin_btrack; };

  bool finished = false;
  if (adv_mode <= 1 || (adv_mode == 2 && first_dtb > 0)) {
    // Euler sub-steps; in midpoint mode only the partial sub-step left by another process.
    const bool partial = adv_mode == 2;
    for (int n = 1;; ++n) {
      double h;
      if (first_dtb > 0) {
        h = first_dtb;
        first_dtb = -99;
      } else {
        h = std::min(dtb, time_left);
      }
      if (h <= 0) parallel_abort("BTRACK: dtb<=0");
      const int st = walk(1, n, h, uvel, vvel, wvel);
      if (st == 2) {
        first_dtb = -99;
        exit_flag = 1;
        return;
      }
      if (st == 3) {
        if (trm <= 0) parallel_abort("BTRACK: trm<=0");
        first_dtb = trm;
        time_left -= h - trm;
        exit_flag = 1;
        return;
      }
      uvel = fu, vvel = fv, wvel = fw;
      if (slow() || st == 1) {
        time_left = 0;
        finished = true;
        break;
      }
      time_left -= h;
      if (partial) break;
      if (time_left <= tau) {
        finished = true;
        break;
      }
    }
  }
  if (adv_mode == 2 && !finished) {
    // Midpoint sub-steps with the half step shortened before a domain border.
    int n = 1, r = 0;
    while (time_left >= tau) {
      const double x0 = xt, y0 = yt, z0 = zt;
      const int e0 = cur_elem, l0 = cur_level;
      const double u0 = uvel, v0 = vvel, w0 = wvel;
      double h = std::min(dtb, time_left);
      if (h <= 0) parallel_abort("BTRACK: dtb<=0 (2a)");
      int st;
      for (;;) {
        cur_elem = e0, cur_level = l0;
        xt = x0, yt = y0, zt = z0;
        st = walk(2, n, h / 2, u0, v0, w0);
        if (st == 2) {
          if (r != 0) parallel_abort("BTRACK: adp. wrong");
          first_dtb = -99;
          exit_flag = 1;
          return;
        }
        if (st == 3) {
          if (r > 4) {
            errmsg = free_format("BTRACK: iadptive>=5:", r, h / 2, trm);
            parallel_abort(errmsg);
          }
          if (trm <= 0) parallel_abort("BTRACK: trm<=0 (2a)");
          h = (h - 2 * trm) * sp(0.999);
          if (h <= 0) parallel_abort("BTRACK: dtb<=0 (2b)");
          ++r;
          ++n;
          continue;
        }
        r = 0;
        break;
      }
      uvel = fu, vvel = fv, wvel = fw;
      if (slow() || st == 1) break;  // the midpoint is the foot
      cur_elem = e0, cur_level = l0;
      xt = x0, yt = y0, zt = z0;
      st = walk(3, n, h, uvel, vvel, wvel);
      if (st == 2) {
        first_dtb = -99;
        exit_flag = 1;
        return;
      }
      if (st == 3) {
        if (trm <= 0) parallel_abort("BTRACK: trm<=0 (2b)");
        first_dtb = trm;
        time_left -= h - trm;
        exit_flag = 1;
        return;
      }
      uvel = fu, vvel = fv, wvel = fw;
      if (slow() || st == 1) break;
      time_left -= h;
      if (time_left <= tau) break;
      ++n;
    }
  }

  // Foot values; nothing to report for a start at an element or an untraced mode.
  if (start_kind == 3 || !walked) return;
  const int ie = cur_elem, k = cur_level, nn = i34(ie);
  const double z = zrat;
  constexpr double huge = std::numeric_limits<double>::max();
  if (ibtrack_test == 1) {
    double s = 0, mx = -huge, mn = huge;
    for (int j = 1; j <= nn; ++j) {
      const int nd = elnode(j, ie);
      const double a = tr_nd(1, k - 1, nd), b = tr_nd(1, k, nd);
      s += wts[j - 1] * (z * a + (1 - z) * b);
      mx = std::max(mx, std::max(a, b));
      mn = std::min(mn, std::min(a, b));
    }
    foot_vals[0] = s, foot_vals[1] = mx, foot_vals[2] = mn;
  } else {
    double v[4] = {-huge, huge, -huge, huge};
    for (int j = 1; j <= nn; ++j) {
      const int nd = elnode(j, ie);
      for (int kk = k - 1; kk <= k; ++kk) {
        v[0] = std::max(v[0], uu2(kk, nd));
        v[1] = std::min(v[1], uu2(kk, nd));
        v[2] = std::max(v[2], vv2(kk, nd));
        v[3] = std::min(v[3], vv2(kk, nd));
      }
    }
    for (int i = 0; i < 4; ++i) foot_vals[i] = v[i];
  }

  // Kriging of the foot velocity.
  if (start_on_bnd != 1 && krvel(ie) == 1) {
    if (ie > ne) {
      if (std::sqrt(uvel * uvel + vvel * vvel) > velmin_btrack) {
        // The owner traces this short time and Krigs in its own domain.
        time_left = dt * sp(1e-4);
        exit_flag = 1;
        return;
      }
    } else {
      const int m = ie_kr(ie);
      if (m == 0) {
        errmsg = free_format("Out of Kriging zone:", ielg(ie));
        parallel_abort(errmsg);
      }
      const int nk = itier_nd(0, m);
      thread_local std::vector<double> fval, coef;
      fval.assign(std::size_t(std::max(mnei_kr, nk)) * 3, 0.0);
      coef.assign(std::size_t(nk + 3) * 3, 0.0);
      for (int j = 1; j <= nk; ++j) {
        const int nd = itier_nd(j, m);
        if (idry(nd) == 1) continue;
        fval[(j - 1) * 3 + 0] = z * uu2(k - 1, nd) + (1 - z) * uu2(k, nd);
        fval[(j - 1) * 3 + 1] = z * vv2(k - 1, nd) + (1 - z) * vv2(k, nd);
        fval[(j - 1) * 3 + 2] = z * tr_nd(1, k - 1, nd) + (1 - z) * tr_nd(1, k, nd);
      }
      for (int q = 1; q <= nk + 3; ++q)
        for (int f = 0; f < 3; ++f) {
          double s = 0;
          for (int j = 1; j <= nk; ++j) s += akrmat_nd(q, j, m) * fval[(j - 1) * 3 + f];
          coef[(q - 1) * 3 + f] = s;
        }
      double x = xt, y = yt;
      double eorg[3] = {0, 0, 0};
      if (ics != 1) {
        eorg[0] = xctr(ie), eorg[1] = yctr(ie), eorg[2] = zctr(ie);
        double gx, gy, gz, ez;
        project_pt("l2g", xt, yt, 0.0, start_xyz, start_frame, gx, gy, gz);
        project_pt("g2l", gx, gy, gz, eorg, eframe.ptr(1, 1, ie), x, y, ez);
      }
      double res[3];
      for (int f = 0; f < 3; ++f)
        res[f] = coef[(nk + 0) * 3 + f] + coef[(nk + 1) * 3 + f] * x + coef[(nk + 2) * 3 + f] * y;
      for (int j = 1; j <= nk; ++j) {
        const int nd = itier_nd(j, m);
        double xn = xnd(nd), yn = ynd(nd);
        if (ics != 1) {
          double zn;
          project_pt("g2l", xnd(nd), ynd(nd), znd(nd), eorg, eframe.ptr(1, 1, ie), xn, yn, zn);
        }
        const double c = covar(kr_co, std::hypot(x - xn, y - yn));
        for (int f = 0; f < 3; ++f) res[f] += coef[(j - 1) * 3 + f] * c;
      }
      uvel = res[0];
      vvel = res[1];
      if (ibtrack_test == 1) foot_vals[0] = res[2];
    }
  }
  if (!(z >= 0 && z <= 1)) {
    errmsg = free_format("BTRACK: zrat wrong:", k, z);
    parallel_abort(errmsg);
  }
}

// ---------------------------------------------------------------- hand-on between processes

namespace {

using orvane_msgp::comm;
using orvane_msgp::mpi_check;
using orvane_msgp::myrank;
using orvane_msgp::nproc;

// Capacity int(m x scale), refused when it does not fit a 32-bit integer.
int capacity(double m, double scale, const char* what) {
  const double c = std::trunc(m * scale);
  if (!(c >= 0 && c <= double(std::numeric_limits<int>::max()))) {
    errmsg = free_format(what, c);
    parallel_abort(errmsg);
  }
  return int(c);
}

// Indexed-block type of one record at each displacement.
MPI_Datatype record_type(const std::vector<int>& disp, int count, const char* create,
                         const char* commit) {
  MPI_Datatype t;
  mpi_check(MPI_Type_create_indexed_block(count, 1, disp.data(), bt_mpitype, &t), create);
  mpi_check(MPI_Type_commit(&t), commit);
  return t;
}

}  // namespace

void init_inter_btrack() {
  int m = 0;
  mpi_check(MPI_Allreduce(&nsa, &m, 1, orvane_msgp::itype, MPI_MAX, comm),
            "INIT_INTER_BTRACK: allreduce nsa");
  mxnbt = capacity(double(m) * s1_mxnbt, double(nvrt), "INIT_INTER_BTRACK: mxnbt too large:");

  bt_type rec;
  MPI_Aint a1, a9;
  orvane_msgp::ierr = MPI_Get_address(&rec.org_rank, &a1);
  if (orvane_msgp::ierr == MPI_SUCCESS) orvane_msgp::ierr = MPI_Get_address(&rec.dtb, &a9);
  if (orvane_msgp::ierr != MPI_SUCCESS)
    parallel_abort("INIT_INTER_BTRACK: mpi_get_address", orvane_msgp::ierr);
  const int blen[2] = {8, 26};
  const MPI_Aint disp[2] = {0, a9 - a1};
  const MPI_Datatype types[2] = {orvane_msgp::itype, orvane_msgp::rtype};
  if (bt_mpitype != MPI_DATATYPE_NULL) MPI_Type_free(&bt_mpitype);
  MPI_Datatype raw;
  mpi_check(MPI_Type_create_struct(2, blen, disp, types, &raw), "INIT_INTER_BTRACK: type_create");
  // Records lie back to back in the lists: the type spans exactly one record.
  mpi_check(MPI_Type_create_resized(raw, 0, sizeof(bt_type), &bt_mpitype),
            "INIT_INTER_BTRACK: type_create");
  MPI_Type_free(&raw);
  mpi_check(MPI_Type_commit(&bt_mpitype), "INIT_INTER_BTRACK: type_commit");
}

void inter_btrack(int /*step*/, int rec_count, std::vector<bt_type>& rec_list) {
  using orvane_msgp::itype;
  const int nnbr = orvane_msgp::nnbr;

  // 1. Pass capacity from the largest hand-in count.
  int mmax = 0;
  mpi_check(MPI_Allreduce(&rec_count, &mmax, 1, itype, MPI_MAX, comm),
            "INTER_BTRACK: allreduce rec_count");
  const int mx = capacity(double(mmax), s2_mxnbt, "INTER_BTRACK: pass capacity too large:");
  if (int(rec_list.size()) < mxnbt) rec_list.resize(std::size_t(mxnbt));
  std::vector<bt_type> send_list, recv_list, next_list, btdone;
  try {
    send_list.resize(std::size_t(std::max(mx, rec_count)));
    recv_list.resize(std::size_t(mx) * std::size_t(std::max(nnbr, 1)));
    next_list.resize(std::size_t(mx));
    btdone.resize(std::size_t(mx));
  } catch (const std::bad_alloc&) {
    parallel_abort("INTER_BTRACK: type bt_type allocation failure");
  }
  std::vector<int> nbtsend(std::size_t(nnbr) + 1), nbtrecv(std::size_t(nnbr) + 1);
  std::vector<std::vector<int>> ibtsend(std::size_t(nnbr) + 1), ibtrecv(std::size_t(nnbr) + 1);
  std::vector<MPI_Datatype> btsend_type(std::size_t(nnbr) + 1), btrecv_type(std::size_t(nnbr) + 1);
  std::vector<MPI_Request> btsend_rqst(std::size_t(std::max(nnbr, 1))),
      btrecv_rqst(std::size_t(std::max(nnbr, 1)));
  std::vector<MPI_Status> btsend_stat(std::size_t(std::max(nnbr, 1))),
      btrecv_stat(std::size_t(std::max(nnbr, 1)));
  std::vector<int> done_idx(std::size_t(std::max(nnbr, 1)));

  // 2. The records of this process start the first pass.
  for (int i = 0; i < rec_count; ++i) send_list[i] = rec_list[i];
  int n = rec_count;
  int d = 0;

  // 3. Passes until no record must move again.
  for (;;) {
    for (int k = 1; k <= nnbr; ++k) nbtsend[k] = 0, ibtsend[k].clear();
    for (int i = 1; i <= n; ++i) {
      const int owner = iegrpv(send_list[i - 1].elem_gid);
      const int k = orvane_msgp::ranknbr(owner);
      if (k == 0) {
        errmsg = free_format("INTER_BTRACK: bt to non-neighbor!", owner);
        parallel_abort(errmsg);
      }
      if (nbtsend[k] + 1 > mx) parallel_abort("bktrk_subs: overflow (1)");
      ++nbtsend[k];
      ibtsend[k].push_back(i - 1);
    }
    for (int k = 1; k <= nnbr; ++k)
      if (nbtsend[k] > 0)
        btsend_type[k] = record_type(ibtsend[k], nbtsend[k], "INTER_BTRACK: create btsend_type",
                                     "INTER_BTRACK: commit btsend_type");

    // Counts with every neighbour, also zero.
    for (int k = 1; k <= nnbr; ++k)
      mpi_check(
          MPI_Irecv(&nbtrecv[k], 1, itype, orvane_msgp::nbrrank(k), 700, comm, &btrecv_rqst[k - 1]),
          "INTER_BTRACK: irecv 700");
    for (int k = 1; k <= nnbr; ++k)
      mpi_check(
          MPI_Isend(&nbtsend[k], 1, itype, orvane_msgp::nbrrank(k), 700, comm, &btsend_rqst[k - 1]),
          "INTER_BTRACK: isend 700");
    mpi_check(MPI_Waitall(nnbr, btrecv_rqst.data(), btrecv_stat.data()),
              "INTER_BTRACK: waitall recv 700");
    mpi_check(MPI_Waitall(nnbr, btsend_rqst.data(), btsend_stat.data()),
              "INTER_BTRACK: waitall send 700");

    // Receive layout: the records of one neighbour after the other.
    int s = 0, t = 0;
    for (int k = 1; k <= nnbr; ++k) {
      ibtrecv[k].clear();
      if (nbtrecv[k] <= 0) continue;
      ++s;
      if (nbtrecv[k] > mx) parallel_abort("bktrk_subs: overflow (3)");
      for (int j = 0; j < nbtrecv[k]; ++j) ibtrecv[k].push_back(t + j);
      t += nbtrecv[k];
      btrecv_type[k] = record_type(ibtrecv[k], nbtrecv[k], "INTER_BTRACK: create btrecv_type",
                                   "INTER_BTRACK: commit btrecv_type");
    }
    if (t > mx * nnbr) parallel_abort("bktrk_subs: overflow (2)");

    for (int k = 1; k <= nnbr; ++k) {
      btsend_rqst[k - 1] = MPI_REQUEST_NULL;
      if (nbtsend[k] != 0)
        mpi_check(MPI_Isend(send_list.data(), 1, btsend_type[k], orvane_msgp::nbrrank(k), 701, comm,
                            &btsend_rqst[k - 1]),
                  "INTER_BTRACK: isend 701");
    }
    for (int k = 1; k <= nnbr; ++k) {
      btrecv_rqst[k - 1] = MPI_REQUEST_NULL;
      if (nbtrecv[k] != 0)
        mpi_check(MPI_Irecv(recv_list.data(), 1, btrecv_type[k], orvane_msgp::nbrrank(k), 701, comm,
                            &btrecv_rqst[k - 1]),
                  "INTER_BTRACK: irecv 701");
    }

    // Trace the records of each neighbour as its message arrives.
    int nnext = 0;
    while (s > 0) {
      int ndone = 0;
      mpi_check(MPI_Waitsome(nnbr, btrecv_rqst.data(), &ndone, done_idx.data(), btrecv_stat.data()),
                "INTER_BTRACK: waitsome recv 701");
      if (ndone == MPI_UNDEFINED) break;
      for (int c = 0; c < ndone; ++c) {
        const int k = done_idx[c] + 1;
        for (int pos : ibtrecv[k]) {
          bt_type& r = recv_list[pos];
          int ie = iegl.head(r.elem_gid).id;
          int exit_flag = 0;
          btrack(r.start_kind, r.start_gid, r.start_on_bnd, r.start_level, r.adv_mode, r.start_xyz,
                 r.start_frame, r.dtb, r.aux_coef, r.time_left, r.first_dtb, r.uvel, r.vvel, r.wvel,
                 ie, r.cur_level, r.xt, r.yt, r.zt, r.foot_vals, exit_flag);
          r.elem_gid = ielg(ie);
          if (exit_flag == 1) {
            if (++nnext > mx) parallel_abort("bktrk_subs: overflow (5)");
            next_list[nnext - 1] = r;
          } else {
            if (++d > mx) parallel_abort("bktrk_subs: overflow (4)");
            btdone[d - 1] = r;
          }
        }
      }
      s -= ndone;
    }
    const int mine_done = nnext == 0 ? 1 : 0;

    mpi_check(MPI_Waitall(nnbr, btsend_rqst.data(), btsend_stat.data()),
              "INTER_BTRACK: waitall send 701");
    for (int k = 1; k <= nnbr; ++k) {
      if (nbtsend[k] != 0)
        mpi_check(MPI_Type_free(&btsend_type[k]), "INTER_BTRACK: free btsend_type");
      if (nbtrecv[k] != 0)
        mpi_check(MPI_Type_free(&btrecv_type[k]), "INTER_BTRACK: free btrecv_type");
    }
    int all_done = 0;
    mpi_check(MPI_Allreduce(&mine_done, &all_done, 1, MPI_INT, MPI_LAND, comm),
              "INTER_BTRACK: allreduce done");
    if (all_done) break;
    for (int i = 0; i < nnext; ++i) send_list[i] = next_list[i];
    n = nnext;
  }
  send_list.clear();
  recv_list.clear();
  next_list.clear();

  // 5. Back to the origins, from the process that finished each record.
  std::vector<int> rsend(static_cast<std::size_t>(nproc), 0),
      rrecv(static_cast<std::size_t>(nproc), 0);
  std::vector<std::vector<int>> isend_pos(static_cast<std::size_t>(nproc)),
      irecv_pos(static_cast<std::size_t>(nproc));
  for (int i = 0; i < d; ++i) {
    const int p = btdone[i].org_rank;
    if (p == myrank) continue;
    ++rsend[p];
    isend_pos[p].push_back(i);
  }
  mpi_check(MPI_Alltoall(rsend.data(), 1, itype, rrecv.data(), 1, itype, comm),
            "INTER_BTRACK: alltoall nbtsend");
  std::vector<MPI_Datatype> rs_type(static_cast<std::size_t>(nproc)),
      rr_type(static_cast<std::size_t>(nproc));
  std::vector<MPI_Request> rs_rqst(static_cast<std::size_t>(nproc), MPI_REQUEST_NULL),
      rr_rqst(static_cast<std::size_t>(nproc), MPI_REQUEST_NULL);
  std::vector<MPI_Status> rs_stat(static_cast<std::size_t>(nproc)),
      rr_stat(static_cast<std::size_t>(nproc));
  for (int p = 0; p < nproc; ++p) {
    if (rsend[p] == 0) continue;
    if (p == myrank) parallel_abort("INTER_BTRACK: self communication (1)");
    rs_type[p] = record_type(isend_pos[p], rsend[p], "INTER_BTRACK: create btsend_type",
                             "INTER_BTRACK: commit btsend_type");
  }
  int t = 0;
  for (int p = 0; p < nproc; ++p) {
    if (rrecv[p] == 0) continue;
    if (p == myrank) parallel_abort("INTER_BTRACK: self communication (2)");
    for (int j = 0; j < rrecv[p]; ++j) irecv_pos[p].push_back(t + j);
    t += rrecv[p];
    rr_type[p] = record_type(irecv_pos[p], rrecv[p], "INTER_BTRACK: create btrecv_type",
                             "INTER_BTRACK: commit btrecv_type");
  }
  if (t > mxnbt) parallel_abort("INTER_BTRACK: overflow (6)");
  for (int p = 0; p < nproc; ++p)
    if (rsend[p] != 0)
      mpi_check(MPI_Isend(btdone.data(), 1, rs_type[p], p, 711, comm, &rs_rqst[p]),
                "INTER_BTRACK: isend 711");
  for (int p = 0; p < nproc; ++p)
    if (rrecv[p] != 0)
      mpi_check(MPI_Irecv(rec_list.data(), 1, rr_type[p], p, 711, comm, &rr_rqst[p]),
                "INTER_BTRACK: irecv 711");
  mpi_check(MPI_Waitall(nproc, rr_rqst.data(), rr_stat.data()), "INTER_BTRACK: waitall recv 711");
  mpi_check(MPI_Waitall(nproc, rs_rqst.data(), rs_stat.data()), "INTER_BTRACK: waitall send 711");
  // This process's own finished records come after those returned by the others.
  for (int i = 0; i < d; ++i) {
    if (btdone[i].org_rank != myrank) continue;
    if (t + 1 > mxnbt) parallel_abort("INTER_BTRACK: overflow (7)");
    rec_list[t++] = btdone[i];
  }
  if (t != rec_count) parallel_abort("bktrk_subs: mismatch (1)");
  for (int p = 0; p < nproc; ++p) {
    if (rsend[p] != 0) mpi_check(MPI_Type_free(&rs_type[p]), "INTER_BTRACK: free btsend_type");
    if (rrecv[p] != 0) mpi_check(MPI_Type_free(&rr_type[p]), "INTER_BTRACK: free btrecv_type");
  }
}

}  // namespace orvane
