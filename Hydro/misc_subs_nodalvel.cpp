// Velocities at nodes from the side velocities (corner values or inverse-distance weights)
// and the element vertical velocities (area-weighted).
#include "Core/orvane_alloc.h"
#include "Core/orvane_glbl.h"
#include "Core/orvane_msgp.h"
#include "Hydro/misc_subs.h"
#include "Hydro/misc_subs_levels_detail.h"

namespace orvane {

using namespace orvane_glbl;
using levels_detail::exchange_levels;
using orvane_msgp::parallel_abort;

namespace {

// Interpolates side velocities to the nodes level by level and averages the element vertical
// velocity by area. With indvel <= 0, corner_values first builds clamped velocities at the element
// corners in ufg and vfg, and nodalvel averages them over the wet elements of a node; otherwise
// nodalvel weights the sides meeting at the node by inverse distance. Only resident nodes are
// computed, and the closing exchange fills the ghosts. The side velocities and the wet/dry states
// must therefore be up to date before the call.
constexpr double kMinContributingArea = 1e-10;  // [m2]

// Clamp into [-lim, lim]; a value that is not a number stays as it is.
double clamp_abs(double v, double lim) {
  if (v > lim) return lim;
  if (v < -lim) return -lim;
  return v;
}

// Corner values of every element at every level, clamped.
void corner_values() {
  // Initialisation sizes them; a grid of another size (re-read) gets them afresh.
  const bool sized = ufg.allocated() && vfg.allocated() && ufg.ubound(2) == nvrt &&
                     ufg.ubound(3) == nea && vfg.ubound(2) == nvrt && vfg.ubound(3) == nea;
  if (!sized) {
    // The old arrays are given up before new ones of the right shape are created, since either may
    // still hold another size.
    release(ufg, vfg);
    AllocGroup("nodalvel: fail to allocate")(ufg, 4, nvrt, nea)(vfg, 4, nvrt, nea);
  }
  // Triangles write three corners only, so their fourth stays zero.
  ufg.fill(0);
  vfg.fill(0);
  for (int ie = 1; ie <= nea; ++ie) {
    const int n = i34(ie);
    for (int k = 1; k <= nvrt; ++k) {
      double s[5] = {}, t[5] = {}, cu[5] = {}, cv[5] = {};
      for (int i = 1; i <= n; ++i) {
        s[i] = su2(k, elside(i, ie));
        t[i] = sv2(k, elside(i, ie));
      }
      if (n == 3) {
        for (int j = 1; j <= 3; ++j) {
          // The side values act as midpoint values of a linear field, and side j lies opposite
          // corner j. Corners 1, 2, 3 give sides 2.5, 2, 1.5, and corner 1 is recovered as 2 + 1.5
          // - 2.5 = 1.
          cu[j] = s[nxq(1, j, 3)] + s[nxq(2, j, 3)] - s[j];
          cv[j] = t[nxq(1, j, 3)] + t[nxq(2, j, 3)] - t[j];
        }
      } else {
        double su1 = 0, su2c = 0, sv1 = 0, sv2c = 0;
        for (int i = 1; i <= 4; ++i) {
          su1 += s[i] * shape_c2(i, 1, ie);
          su2c += s[i] * shape_c2(i, 2, ie);
          sv1 += t[i] * shape_c2(i, 1, ie);
          sv2c += t[i] * shape_c2(i, 2, ie);
        }
        // Each corner adds its two adjacent sides and subtracts a weighted mix of all four;
        // opposite corners share the same mix. Where the weights sum to 1, a uniform 0.5 gives 0.5
        // + 0.5 - 0.5 = 0.5.
        cu[1] = s[3] + s[4] - su2c;
        cu[2] = s[4] + s[1] - su1;
        cu[3] = s[1] + s[2] - su2c;
        cu[4] = s[2] + s[3] - su1;
        cv[1] = t[3] + t[4] - sv2c;
        cv[2] = t[4] + t[1] - sv1;
        cv[3] = t[1] + t[2] - sv2c;
        cv[4] = t[2] + t[3] - sv1;
      }
      for (int j = 1; j <= n; ++j) {
        ufg(j, k, ie) = clamp_abs(cu[j], rmaxvel1);
        vfg(j, k, ie) = clamp_abs(cv[j], rmaxvel2);
      }
    }
  }
}

}  // namespace

void nodalvel() {
  if (indvel <= 0) corner_values();
  // Dry nodes and levels below kbp are skipped by the loops and keep this zero.
  uu2.fill(0);
  vv2.fill(0);
  ww2.fill(0);

  for (int i = 1; i <= np; ++i) {
    if (idry(i) == 1) continue;
    // Open segments of the node on which a flow condition is imposed.
    const int b1 = isbnd(1, i), b2 = isbnd(2, i);
    const bool f1 = b1 > 0 && ifltype(b1) != 0;
    const bool f2 = b2 > 0 && ifltype(b2) != 0;
    for (int k = kbp(i); k <= nvrt; ++k) {
      double a = 0, w = 0;
      if (indvel <= 0) {
        double u = 0, v = 0;
        int cnt = 0;
        for (int m = 1; m <= nne(i); ++m) {
          const int ie = indel(m, i), p = iself(m, i);
          if (idry_e(ie) == 0) {
            u += ufg(p, k, ie);
            v += vfg(p, k, ie);
            ++cnt;
          }
          // The area sums also take in dry elements, unlike the horizontal mean above.
          a += area(ie);
          w += area(ie) * we(k, ie);
        }
        if (cnt == 0) {
          errmsg = free_format("Isolated wet node (8):", i);
          parallel_abort(errmsg);
        }
        uu2(k, i) = u / cnt;
        vv2(k, i) = v / cnt;
      } else {
        double d = 0, u = 0, v = 0;
        for (int m = 1; m <= nne(i); ++m) {
          const int ie = indel(m, i), p = iself(m, i), n = i34(ie);
          // The two sides meeting at corner p are one and two places on in a triangle, two and
          // three in a quadrilateral.
          for (const int r : {n - 2, n - 1}) {
            const int j = elside(nxq(r, p, n), ie);
            // A boundary side belongs to one element and is met once, so its double weight puts it
            // on a par with interior sides.
            const double base = isdel(2, j) == 0 ? 2 : 1;  // an interior side is met twice
            double c;
            if (f1 || f2) {
              // At a node with an imposed flow, only sides of those open segments count, so
              // interior flow does not dilute the condition.
              c = ((f1 && isbs(j) == b1) || (f2 && isbs(j) == b2)) ? base : 0;
            } else {
              c = idry_s(j) == 1 ? 0 : base;
            }
            // Nearer sides weigh more: values 1 and 3 at distances 10 and 30 give (0.1 + 0.1) /
            // (0.1 + 0.0333) = 1.5.
            d += c / distj(j);
            u += c * su2(k, j) / distj(j);
            v += c * sv2(k, j) / distj(j);
          }
          a += area(ie);
          w += area(ie) * we(k, ie);
        }
        if (d == 0) {
          errmsg = free_format("nodalvel: Isolated open bnd node:", iplg(i), b1, b2);
          parallel_abort(errmsg);
        }
        uu2(k, i) = u / d;
        vv2(k, i) = v / d;
      }
      if (indvel <= 0 && !(a >= kMinContributingArea)) {
        errmsg = free_format("No contributing area: ", i);
        parallel_abort(errmsg);
      }
      // Areas 100 and 300 with velocities 0.02 and 0 give 2 / 400 = 0.005.
      ww2(k, i) = w / a;
    }
  }

  exchange_levels({{&uu2}, {&vv2}, {&ww2}}, 3, npa, npa, orvane_msgp::exchange_p3d_3,
                  "nodalvel: fail to allocate");
}

}  // namespace orvane
