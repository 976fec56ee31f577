#include "Hydro/bktrk_subs.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <new>

#include "Core/orvane_alloc.h"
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
  // What the messages of one walk name: its path, its trajectory and the level given on entry.
  const bt_walk& path;
  const bt_type& rec;
  int level_in;
  const double* org;
  const double* frame;
};

void add_global(FreeLine& l, const Walk& w, double x, double y) {
  double gx, gy, gz;
  path_to_global(x, y, w.org, w.frame, gx, gy, gz);
  l.num(gx).num(gy).num(gz);
}

// Smallest inside weight of a path point in element ie (for messages and inside tests); the
// weights themselves in wt.
double min_weight(const Walk& w, int ie, int tag, double x, double y, int& inside, double* wt) {
  for (int i = 0; i < 4; ++i) wt[i] = 0;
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
double min_weight(const Walk& w, int ie, int tag, double x, double y, int& inside) {
  double wt[4];
  return min_weight(w, ie, tag, x, y, inside, wt);
}

// Level heights at the nodes of the last end element, kept over the walks of one btrack call
// (nothing they depend on changes within it), so that a walk ending in the element of the walk
// before does not form them again.
struct FootColumns {
  bool armed = false;  // within a btrack call
  int elem = 0;        // element whose nodes' heights are held, 0 none
  int kbn[4] = {};     // bottom level of each of its nodes
  std::vector<double> zn;
};
thread_local FootColumns foot_cols;

// Arms the kept heights for one btrack call and disarms them however it ends.
struct FootColumnsScope {
  FootColumnsScope() {
    foot_cols.armed = true;
    foot_cols.elem = 0;
  }
  ~FootColumnsScope() {
    foot_cols.armed = false;
    foot_cols.elem = 0;
  }
  FootColumnsScope(const FootColumnsScope&) = delete;
  FootColumnsScope& operator=(const FootColumnsScope&) = delete;
};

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
  l.text("QUICKSEARCH: no intersecting edge; start ID (node/side/elem)=").num(w.rec.start_kind);
  l.text("; start gb. node/side/elem #=").num(w.rec.start_gid);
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
  l.text("; time step from cg to t=").num(w.path.dtb);
  l.text("; time remaining=").num(trm);
  l.text("; min. area coord. for cg, t=").num(wcg).num(wt);
  l.text("; input vel=").num(w.rec.uvel).num(w.rec.vvel).num(w.rec.wvel);
  l.num(w.path.call_tag).num(w.path.substep).num(w.level_in);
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

void quicksearch(bt_walk& path, bt_type& rec) {
  // The walk's values under their own names: what it writes by reference, the rest by value.
  int& cur_level = rec.cur_level;
  double &xt = rec.xt, &yt = rec.yt, &zt = rec.zt;
  double& trm = path.trm;
  int& walk_status = path.walk_status;
  int& foot_kb = path.foot_kb;
  double* const foot_weights = path.foot_weights;
  double& zrat = path.zrat;
  const std::span<double> foot_z = path.foot_z;
  double &foot_u = path.foot_u, &foot_v = path.foot_v, &foot_w = path.foot_w;
  const int call_tag = path.call_tag, substep = path.substep;
  const int start_kind = rec.start_kind, start_gid = rec.start_gid;
  const double* const start_xyz = rec.start_xyz;
  const double* const start_frame = rec.start_frame;
  const double dtb = path.dtb, x_from = path.x_from, y_from = path.y_from, z_from = path.z_from;
  const double uvel = rec.uvel, vvel = rec.vvel, wvel = rec.wvel;
  const Walk w{path, rec, cur_level, start_xyz, start_frame};
  int ie = path.cur_elem;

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
  // Shape weights of the target in a quadrilateral from the inside test that ends the walk:
  // the end point's weights, not formed again.
  double target_wt[4];
  bool target_wt_kept = false;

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
    wtg = min_weight(w, ie, 2, xt, yt, inside, target_wt);
    if (inside) to_finish = target_wt_kept = true;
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
        path.cur_elem = ie;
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
      if (min_weight(w, ie, 5, xt, yt, inside, target_wt) > kInsideTri &&
          (i34(ie) == 3 || inside)) {
        target_wt_kept = i34(ie) == 4;
        break;
      }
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
  path.cur_elem = ie;
  const int nn = i34(ie);
  if (nn == 3) {
    area_coord(1, ie, start_xyz, start_frame, xt, yt, foot_weights);
    foot_weights[3] = 0;
  } else if (target_wt_kept) {
    for (int j = 0; j < 4; ++j) foot_weights[j] = target_wt[j];
  } else {
    double ex, ey;
    path_to_elem(ie, xt, yt, start_xyz, start_frame, ex, ey);
    quad_shape(1, 6, ie, ex, ey, inside, foot_weights);
  }

  // 7. Vertical column at the end point.
  // Heights below a node's bottom level are never read: the buffer is only grown.
  FootColumns& fc = foot_cols;
  std::vector<double>& zn = fc.zn;
  int* const kbn = fc.kbn;
  if (!fc.armed || fc.elem != ie) {
    fc.elem = 0;
    if (zn.size() < std::size_t(nvrt) * 4) zn.resize(std::size_t(nvrt) * 4);
    for (int j = 1; j <= nn; ++j)
      zcoor(2, elnode(j, ie), kbn[j - 1], zn.data() + std::size_t(j - 1) * nvrt);
    if (fc.armed) fc.elem = ie;
  }
  foot_kb = nvrt + 1;
  for (int j = 1; j <= nn; ++j) foot_kb = std::min(foot_kb, kbn[j - 1]);
  auto znode = [&](int j, int k) { return zn[std::size_t(j - 1) * nvrt + (k - 1)]; };
  // Below the highest bottom level some nodes give their bottom height; above it every node
  // gives its own level, in a loop of independent levels the compiler can vectorise (the sum
  // of each level is formed in the same order as below).
  int kb_top = foot_kb;
  for (int j = 1; j <= nn; ++j) kb_top = std::max(kb_top, kbn[j - 1]);
  for (int k = foot_kb; k < kb_top; ++k) {
    double s = 0;
    for (int j = 1; j <= nn; ++j) s += foot_weights[j - 1] * znode(j, std::max(k, kbn[j - 1]));
    foot_z[k - 1] = s;
  }
  {
    const double* z1 = zn.data();
    const double *z2 = z1 + nvrt, *z3 = z2 + nvrt, *z4 = z3 + nvrt;
    const double w1 = foot_weights[0], w2 = foot_weights[1], w3 = foot_weights[2];
    double* fz = foot_z.data();
    if (nn == 3) {
      for (int k = kb_top - 1; k < nvrt; ++k) {
        double s = 0;
        s += w1 * z1[k];
        s += w2 * z2[k];
        s += w3 * z3[k];
        fz[k] = s;
      }
    } else {
      const double w4 = foot_weights[3];
      for (int k = kb_top - 1; k < nvrt; ++k) {
        double s = 0;
        s += w1 * z1[k];
        s += w2 * z2[k];
        s += w3 * z3[k];
        s += w4 * z4[k];
        fz[k] = s;
      }
    }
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

// After a walk that left the augmented domain the trajectory is handed on (returns 1). Status
// 2 traced nothing: the next process traces the whole sub-step again from the same point.
// Status 3 stopped on the border with trm of the sub-step h untraced: the next process traces
// that part first, with the velocity that made the sub-step.
int hand_on(int status, double h, double trm, const char* trm_stop, bt_type& r) {
  if (status == 2) {
    r.first_dtb = -99;
    return 1;
  }
  if (status == 3) {
    if (trm <= 0) parallel_abort(trm_stop);
    r.first_dtb = trm;
    r.time_left -= h - trm;
    return 1;
  }
  return 0;
}

// Sub-steps of the trajectory until its time is used up or it stops (0), or until it is
// handed on (1). Every walk goes from the record's current point over h with the record's
// current velocity.
int trace(bt_type& r, bt_walk& p) {
  const double tau = sp(1e-6) * dt;
  const double dtb = r.dtb;
  double& time_left = r.time_left;
  double& first_dtb = r.first_dtb;
  auto walk = [&](int tag, int n, double h) {
    p.call_tag = tag, p.substep = n, p.dtb = h;
    p.x_from = r.xt, p.y_from = r.yt, p.z_from = r.zt;
    r.xt = p.x_from - h * r.uvel;
    r.yt = p.y_from - h * r.vvel;
    r.zt = p.z_from - h * r.wvel;
    quicksearch(p, r);
    return p.walk_status;
  };
  // The walk's end velocity becomes the trajectory's; true when it is too slow to go on.
  auto take_velocity = [&] {
    r.uvel = p.foot_u, r.vvel = p.foot_v, r.wvel = p.foot_w;
    return std::sqrt(p.foot_u * p.foot_u + p.foot_v * p.foot_v) <= velmin_btrack;
  };

  if (r.adv_mode <= 1 || (r.adv_mode == 2 && first_dtb > 0)) {
    // Euler sub-steps; in midpoint mode only the partial sub-step left by another process.
    const bool partial = r.adv_mode == 2;
    for (int n = 1;; ++n) {
      double h;
      if (first_dtb > 0) {
        h = first_dtb;
        first_dtb = -99;
      } else {
        h = std::min(dtb, time_left);
      }
      if (h <= 0) parallel_abort("BTRACK: dtb<=0");
      const int st = walk(1, n, h);
      if (hand_on(st, h, p.trm, "BTRACK: trm<=0", r)) return 1;
      if (take_velocity() || st == 1) {
        time_left = 0;
        return 0;
      }
      time_left -= h;
      if (partial) break;
      if (time_left <= tau) return 0;
    }
  }
  if (r.adv_mode != 2) return 0;

  // Midpoint sub-steps with the half step shortened before a domain border.
  int n = 1, iadptive = 0;
  while (time_left >= tau) {
    const double x0 = r.xt, y0 = r.yt, z0 = r.zt;
    const int e0 = p.cur_elem, l0 = r.cur_level;
    double h = std::min(dtb, time_left);
    if (h <= 0) parallel_abort("BTRACK: dtb<=0 (2a)");
    auto restart = [&] {
      p.cur_elem = e0, r.cur_level = l0;
      r.xt = x0, r.yt = y0, r.zt = z0;
    };
    int st;
    for (;;) {
      restart();
      st = walk(2, n, h / 2);
      if (st == 2) {
        if (iadptive != 0) parallel_abort("BTRACK: adp. wrong");
        return hand_on(st, h / 2, p.trm, "BTRACK: trm<=0 (2a)", r);
      }
      if (st != 3) break;
      if (iadptive > 4) {
        errmsg = free_format("BTRACK: iadptive>=5:", iadptive, h / 2, p.trm);
        parallel_abort(errmsg);
      }
      if (p.trm <= 0) parallel_abort("BTRACK: trm<=0 (2a)");
      h = (h - 2 * p.trm) * sp(0.999);
      if (h <= 0) parallel_abort("BTRACK: dtb<=0 (2b)");
      ++iadptive;
      ++n;
    }
    iadptive = 0;
    if (take_velocity() || st == 1) return 0;  // the midpoint is the foot
    restart();
    st = walk(3, n, h);
    if (hand_on(st, h, p.trm, "BTRACK: trm<=0 (2b)", r)) return 1;
    if (take_velocity() || st == 1) return 0;
    time_left -= h;
    if (time_left <= tau) return 0;
    ++n;
  }
  return 0;
}

// Foot values and, in a Kriging element, the Kriged foot velocity of a finished trajectory
// whose last walk ended at a point. Returns 1 when the foot lies in a ghost Kriging element
// and the trajectory goes on to its owner, else 0.
int foot_values(bt_type& r, const bt_walk& p) {
  double* const foot_vals = r.foot_vals;
  const double* const wts = p.foot_weights;
  const double* const start_xyz = r.start_xyz;
  const double* const start_frame = r.start_frame;
  const double xt = r.xt, yt = r.yt;
  double &uvel = r.uvel, &vvel = r.vvel;
  const int ie = p.cur_elem, k = r.cur_level, nn = i34(ie);
  const double z = p.zrat;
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
  if (r.start_on_bnd != 1 && krvel(ie) == 1) {
    if (ie > ne) {
      if (std::sqrt(uvel * uvel + vvel * vvel) > velmin_btrack) {
        // The owner traces this short time and Krigs in its own domain.
        r.time_left = dt * sp(1e-4);
        return 1;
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
  return 0;
}

}  // namespace

int btrack(bt_type& rec, int& cur_elem) {
  const FootColumnsScope kept_heights;
  for (double& f : rec.foot_vals) f = 0;
  // Level heights at the end of each walk: one buffer, grown when the grid grows.
  thread_local std::vector<double> foot_z;
  if (foot_z.size() < std::size_t(nvrt)) foot_z.resize(std::size_t(nvrt));
  bt_walk p;
  p.cur_elem = cur_elem;
  p.walk_status = -1;  // no walk yet
  p.foot_z = foot_z;
  int exit_flag = trace(rec, p);
  // No foot values for a start at an element, nor without a walk (a mode that traces nothing).
  if (exit_flag == 0 && rec.start_kind != 3 && p.walk_status >= 0) exit_flag = foot_values(rec, p);
  cur_elem = p.cur_elem;
  return exit_flag;
}

// ---------------------------------------------------------------- hand-on between processes

namespace {

using orvane_msgp::comm;
using orvane_msgp::mpi_check;
using orvane_msgp::mpi_unchecked;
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

// Indexed-block type of `count` records at the 0-based positions disp.
MPI_Datatype record_type(const int* disp, int count, const char* create, const char* commit) {
  MPI_Datatype t;
  mpi_check(MPI_Type_create_indexed_block(count, 1, disp, bt_mpitype, &t), create);
  mpi_check(MPI_Type_commit(&t), commit);
  return t;
}

}  // namespace

void init_inter_btrack() {
  int m = 0;
  // Status left untested, as for the pass capacity: a list too short for the records of a
  // step stops at the step's own count check.
  mpi_unchecked(MPI_Allreduce(&nsa, &m, 1, orvane_msgp::itype, MPI_MAX, comm));
  mxnbt = capacity(double(m) * s1_mxnbt, double(nvrt), "INIT_INTER_BTRACK: mxnbt too large:");

  bt_type rec;
  MPI_Aint a1, a9;
  mpi_check(MPI_Get_address(&rec.org_rank, &a1), "INIT_INTER_BTRACK: mpi_get_address");
  mpi_check(MPI_Get_address(&rec.dtb, &a9), "INIT_INTER_BTRACK: mpi_get_address");
  const int blen[2] = {8, 26};
  const MPI_Aint disp[2] = {0, a9 - a1};
  const MPI_Datatype types[2] = {orvane_msgp::itype, orvane_msgp::rtype};
  if (bt_mpitype != MPI_DATATYPE_NULL)
    mpi_check(MPI_Type_free(&bt_mpitype), "INIT_INTER_BTRACK: type_free");
  MPI_Datatype raw;
  mpi_check(MPI_Type_create_struct(2, blen, disp, types, &raw), "INIT_INTER_BTRACK: type_create");
  // Records lie back to back in the lists: the type spans exactly one record.
  mpi_check(MPI_Type_create_resized(raw, 0, sizeof(bt_type), &bt_mpitype),
            "INIT_INTER_BTRACK: type_create");
  mpi_check(MPI_Type_free(&raw), "INIT_INTER_BTRACK: type_free");
  mpi_check(MPI_Type_commit(&bt_mpitype), "INIT_INTER_BTRACK: type_commit");
}

void inter_btrack(int /*step*/, int rec_count, std::vector<bt_type>& rec_list) {
  using orvane_msgp::itype;
  using orvane_msgp::nbrrank;
  const int nnbr = orvane_msgp::nnbr;

  // 1. Pass capacity from the largest hand-in count.
  int mmax = 0;
  // Status left untested: a capacity too small for the records stops at the overflow checks.
  mpi_unchecked(MPI_Allreduce(&rec_count, &mmax, 1, itype, MPI_MAX, comm));
  const int mx = capacity(double(mmax), s2_mxnbt, "INTER_BTRACK: pass capacity too large:");
  if (int(rec_list.size()) < mxnbt) rec_list.resize(std::size_t(mxnbt));
  Array1<bt_type> btdone;  // records finished on this process
  int d = 0;
  {
    Array1<bt_type> send_list, next_list;
    Array2<bt_type> recv_list;  // room for mx per neighbour, packed from its first record
    AllocGroup("INTER_BTRACK: type bt_type allocation failure")(send_list, std::max(mx, rec_count))(
        recv_list, mx, std::max(nnbr, 1))(next_list, mx)(btdone, mx);
    const Base1<bt_type> recv = recv_list.base1();
    Array1<int> nbtsend, nbtrecv;  // record counts per neighbour
    Array2<int> ibtsend, ibtrecv;  // their 0-based positions in send_list, recv_list (mx, nnbr)
    AllocGroup("INTER_BTRACK: comm data allocation failure")(nbtsend, nnbr)(nbtrecv, nnbr)(
        ibtsend, mx, nnbr)(ibtrecv, mx, nnbr);
    const std::size_t nn = std::size_t(std::max(nnbr, 1));
    std::vector<MPI_Datatype> btsend_type, btrecv_type;
    std::vector<MPI_Request> btsend_rqst, btrecv_rqst;
    std::vector<MPI_Status> btsend_stat, btrecv_stat;
    std::vector<int> done_idx;
    orvane::create_or_stop("INTER_BTRACK: comm data allocation failure", [&] {
      btsend_type.resize(nn), btrecv_type.resize(nn);
      btsend_rqst.assign(nn, MPI_REQUEST_NULL), btrecv_rqst.assign(nn, MPI_REQUEST_NULL);
      btsend_stat.resize(nn), btrecv_stat.resize(nn);
      done_idx.resize(nn);
    });

    // 2. The records of this process start the first pass.
    for (int i = 1; i <= rec_count; ++i) send_list(i) = rec_list[i - 1];
    int n = rec_count;

    // 3. Passes until no record must move again.
    for (;;) {
      for (int k = 1; k <= nnbr; ++k) nbtsend(k) = 0;
      for (int i = 1; i <= n; ++i) {
        const int owner = iegrpv(send_list(i).elem_gid);
        const int k = orvane_msgp::ranknbr(owner);
        if (k == 0) {
          errmsg = free_format("INTER_BTRACK: bt to non-neighbor!", owner);
          parallel_abort(errmsg);
        }
        if (nbtsend(k) + 1 > mx) parallel_abort("bktrk_subs: overflow (1)");
        ++nbtsend(k);
        ibtsend(nbtsend(k), k) = i - 1;
      }
      for (int k = 1; k <= nnbr; ++k)
        if (nbtsend(k) > 0)
          btsend_type[k - 1] =
              record_type(ibtsend.ptr(1, k), nbtsend(k), "INTER_BTRACK: create btsend_type",
                          "INTER_BTRACK: commit btsend_type");

      // Counts with every neighbour, also zero.
      for (int k = 1; k <= nnbr; ++k)
        mpi_check(MPI_Irecv(nbtrecv.ptr(k), 1, itype, nbrrank(k), 700, comm, &btrecv_rqst[k - 1]),
                  "INTER_BTRACK: irecv 700");
      for (int k = 1; k <= nnbr; ++k)
        mpi_check(MPI_Isend(nbtsend.ptr(k), 1, itype, nbrrank(k), 700, comm, &btsend_rqst[k - 1]),
                  "INTER_BTRACK: isend 700");
      mpi_check(MPI_Waitall(nnbr, btrecv_rqst.data(), btrecv_stat.data()),
                "INTER_BTRACK: waitall recv 700");
      mpi_check(MPI_Waitall(nnbr, btsend_rqst.data(), btsend_stat.data()),
                "INTER_BTRACK: waitall send 700");

      // Receive layout: the records of one neighbour after the other.
      int s = 0;
      std::int64_t t = 0;
      for (int k = 1; k <= nnbr; ++k) {
        if (nbtrecv(k) <= 0) continue;
        ++s;
        if (nbtrecv(k) > mx) parallel_abort("bktrk_subs: overflow (3)");
        for (int j = 1; j <= nbtrecv(k); ++j) ibtrecv(j, k) = int(t) + j - 1;
        t += nbtrecv(k);
        btrecv_type[k - 1] =
            record_type(ibtrecv.ptr(1, k), nbtrecv(k), "INTER_BTRACK: create btrecv_type",
                        "INTER_BTRACK: commit btrecv_type");
      }
      if (t > std::int64_t(mx) * nnbr) parallel_abort("bktrk_subs: overflow (2)");

      // Records, tag 701: a neighbour with nothing to exchange keeps a null request.
      std::fill(btsend_rqst.begin(), btsend_rqst.end(), MPI_REQUEST_NULL);
      std::fill(btrecv_rqst.begin(), btrecv_rqst.end(), MPI_REQUEST_NULL);
      for (int k = 1; k <= nnbr; ++k)
        if (nbtsend(k) != 0)
          mpi_check(MPI_Isend(send_list.data(), 1, btsend_type[k - 1], nbrrank(k), 701, comm,
                              &btsend_rqst[k - 1]),
                    "INTER_BTRACK: isend 701");
      for (int k = 1; k <= nnbr; ++k)
        if (nbtrecv(k) != 0)
          mpi_check(MPI_Irecv(recv_list.data(), 1, btrecv_type[k - 1], nbrrank(k), 701, comm,
                              &btrecv_rqst[k - 1]),
                    "INTER_BTRACK: irecv 701");

      // Trace the records of each neighbour as its message arrives.
      int nnext = 0;
      while (s > 0) {
        int ndone = 0;
        mpi_check(
            MPI_Waitsome(nnbr, btrecv_rqst.data(), &ndone, done_idx.data(), btrecv_stat.data()),
            "INTER_BTRACK: waitsome recv 701");
        if (ndone == MPI_UNDEFINED) break;
        for (int c = 0; c < ndone; ++c) {
          const int k = done_idx[c] + 1;
          for (int j = 1; j <= nbtrecv(k); ++j) {
            bt_type& r = recv[ibtrecv(j, k) + 1];
            int ie = iegl.head(r.elem_gid).id;
            const int exit_flag = btrack(r, ie);
            r.elem_gid = ielg(ie);
            if (exit_flag == 1) {
              if (++nnext > mx) parallel_abort("bktrk_subs: overflow (5)");
              next_list(nnext) = r;
            } else {
              if (++d > mx) parallel_abort("bktrk_subs: overflow (4)");
              btdone(d) = r;
            }
          }
        }
        s -= ndone;
      }
      const int mine_done = nnext == 0 ? 1 : 0;

      mpi_check(MPI_Waitall(nnbr, btsend_rqst.data(), btsend_stat.data()),
                "INTER_BTRACK: waitall send 701");
      for (int k = 1; k <= nnbr; ++k) {
        if (nbtsend(k) != 0)
          mpi_check(MPI_Type_free(&btsend_type[k - 1]), "INTER_BTRACK: free btsend_type");
        if (nbtrecv(k) != 0)
          mpi_check(MPI_Type_free(&btrecv_type[k - 1]), "INTER_BTRACK: free btrecv_type");
      }
      int all_done = 0;
      // Status left untested: a pass end taken wrongly loses records, which the count check
      // after the return catches.
      mpi_unchecked(MPI_Allreduce(&mine_done, &all_done, 1, MPI_INT, MPI_LAND, comm));
      if (all_done) break;
      for (int i = 1; i <= nnext; ++i) send_list(i) = next_list(i);
      n = nnext;
    }
  }  // 4. The lists and tables of the passes are released here.

  // 5. Back to the origins, from the process that finished each record.
  Array1<int> nbtsend, nbtrecv;  // records to and from each process (0:nproc-1)
  alloc_or_stop("INTER_BTRACK: nbtsend allocation failure", nbtsend, Ext(0, nproc - 1));
  for (int i = 1; i <= d; ++i)
    if (btdone(i).org_rank != myrank) ++nbtsend(btdone(i).org_rank);
  Array2<int> ibtsend, ibtrecv;  // their 0-based positions in btdone, rec_list
  alloc_or_stop("INTER_BTRACK: ibtsend allocation failure", ibtsend,
                *std::max_element(nbtsend.begin(), nbtsend.end()), Ext(0, nproc - 1));
  nbtsend.fill(0);
  for (int i = 1; i <= d; ++i) {
    const int p = btdone(i).org_rank;
    if (p != myrank) ibtsend(++nbtsend(p), p) = i - 1;
  }
  alloc_or_stop("INTER_BTRACK: nbtrecv allocation failure", nbtrecv, Ext(0, nproc - 1));
  mpi_check(MPI_Alltoall(nbtsend.data(), 1, itype, nbtrecv.data(), 1, itype, comm),
            "INTER_BTRACK: alltoall nbtsend");
  alloc_or_stop("INTER_BTRACK: ibtrecv allocation failure", ibtrecv,
                *std::max_element(nbtrecv.begin(), nbtrecv.end()), Ext(0, nproc - 1));
  const std::size_t np_ = std::size_t(nproc);
  std::vector<MPI_Datatype> btsend_type, btrecv_type;
  std::vector<MPI_Request> btsend_rqst, btrecv_rqst;
  std::vector<MPI_Status> btsend_stat, btrecv_stat;
  orvane::create_or_stop("INTER_BTRACK: bt type/rqst/stat allocation failure", [&] {
    btsend_type.resize(np_), btrecv_type.resize(np_);
    btsend_rqst.assign(np_, MPI_REQUEST_NULL), btrecv_rqst.assign(np_, MPI_REQUEST_NULL);
    btsend_stat.resize(np_), btrecv_stat.resize(np_);
  });
  for (int p = 0; p < nproc; ++p) {
    if (nbtsend(p) == 0) continue;
    if (p == myrank) parallel_abort("INTER_BTRACK: self communication (1)");
    btsend_type[p] = record_type(ibtsend.ptr(1, p), nbtsend(p), "INTER_BTRACK: create btsend_type",
                                 "INTER_BTRACK: commit btsend_type");
  }
  int t = 0;
  for (int p = 0; p < nproc; ++p) {
    if (nbtrecv(p) == 0) continue;
    if (p == myrank) parallel_abort("INTER_BTRACK: self communication (2)");
    for (int j = 1; j <= nbtrecv(p); ++j) ibtrecv(j, p) = t + j - 1;
    t += nbtrecv(p);
    btrecv_type[p] = record_type(ibtrecv.ptr(1, p), nbtrecv(p), "INTER_BTRACK: create btrecv_type",
                                 "INTER_BTRACK: commit btrecv_type");
  }
  if (t > mxnbt) parallel_abort("INTER_BTRACK: overflow (6)");
  for (int p = 0; p < nproc; ++p)
    if (nbtsend(p) != 0)
      mpi_check(MPI_Isend(btdone.data(), 1, btsend_type[p], p, 711, comm, &btsend_rqst[p]),
                "INTER_BTRACK: isend 711");
  for (int p = 0; p < nproc; ++p)
    if (nbtrecv(p) != 0)
      mpi_check(MPI_Irecv(rec_list.data(), 1, btrecv_type[p], p, 711, comm, &btrecv_rqst[p]),
                "INTER_BTRACK: irecv 711");
  mpi_check(MPI_Waitall(nproc, btrecv_rqst.data(), btrecv_stat.data()),
            "INTER_BTRACK: waitall recv 711");
  mpi_check(MPI_Waitall(nproc, btsend_rqst.data(), btsend_stat.data()),
            "INTER_BTRACK: waitall send 711");
  // This process's own finished records come after those returned by the others.
  for (int i = 1; i <= d; ++i) {
    if (btdone(i).org_rank != myrank) continue;
    if (t + 1 > mxnbt) parallel_abort("INTER_BTRACK: overflow (7)");
    rec_list[std::size_t(t++)] = btdone(i);
  }
  if (t != rec_count) parallel_abort("bktrk_subs: mismatch (1)");
  for (int p = 0; p < nproc; ++p) {
    if (nbtsend(p) != 0)
      mpi_check(MPI_Type_free(&btsend_type[p]), "INTER_BTRACK: free btsend_type");
    if (nbtrecv(p) != 0)
      mpi_check(MPI_Type_free(&btrecv_type[p]), "INTER_BTRACK: free btrecv_type");
  }
}

}  // namespace orvane
