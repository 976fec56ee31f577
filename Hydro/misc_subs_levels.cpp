// Vertical coordinates of a water column and the standard wet/dry update: wet/dry states of
// nodes, elements and sides, bottom level indices, level heights and first values of
// re-wetted nodes and sides.
#include <algorithm>
#include <utility>

#include "Core/orvane_alloc.h"
#include "Core/orvane_glbl.h"
#include "Core/orvane_msgp.h"
#include "Core/orvane_units.h"
#include "Hydro/misc_subs.h"
#include "Hydro/misc_subs_levels_detail.h"

namespace orvane {

using namespace orvane_glbl;
using orvane_msgp::parallel_abort;

namespace levels_detail {

// Rebuilds vertical levels and wet/dry states for the current surface elevation. States pass from
// a depth test at nodes to elements, back to nodes and on to sides; heights start in zcoor and are
// averaged into elements and sides, so nodal levels must be ready before those averages. The new
// states stay in work arrays shared between calls, because the first values of re-wetted places
// are averaged from neighbours wet under the old states. Those old states are overwritten last.
// With several processes, ghost values come from exchanges.
void element_heights(int ie, const char* weird_text) {
  int kb = nvrt + 1;
  // The column starts at the lowest bottom index among its nodes.
  for (int m = 1; m <= i34(ie); ++m) kb = std::min(kb, kbp(elnode(m, ie)));
  kbe(ie) = kb;
  for (int k = kb; k <= nvrt; ++k) {
    double sum = 0;
    for (int m = 1; m <= i34(ie); ++m) {
      const int n = elnode(m, ie);
      // Below its own bottom a node contributes its bottom height. With bottoms at levels 1 and 3,
      // the second node gives znl(3) at levels 1, 2 and 3.
      sum += znl(std::max(k, kbp(n)), n);
    }
    ze(k, ie) = sum / i34(ie);
    // Written as a negation so that a NaN height stops the run too.
    if (k > kb && !(ze(k, ie) > ze(k - 1, ie))) {
      errmsg = free_format(weird_text, k, ie, ze(k, ie), ze(k - 1, ie));
      parallel_abort(errmsg);
    }
  }
}

// Both nodes must be wet, as a dry one can have bottom index 0; wet_side_levels checks this before
// calling.
void side_heights(int j, const char* weird_text) {
  const int a = isidenode(1, j), b = isidenode(2, j);
  kbs(j) = std::min(kbp(a), kbp(b));
  for (int k = kbs(j); k <= nvrt; ++k) {
    zs(k, j) = (znl(std::max(k, kbp(a)), a) + znl(std::max(k, kbp(b)), b)) / 2;
    if (k > kbs(j) && !(zs(k, j) > zs(k - 1, j))) {
      errmsg = free_format(weird_text, k, iplg(a), iplg(b), znl(std::max(k, kbp(a)), a),
                           znl(std::max(k, kbp(b)), b), znl(std::max(k - 1, kbp(a)), a),
                           znl(std::max(k - 1, kbp(b)), b));
      parallel_abort(errmsg);
    }
  }
}

// Takes the new states as arguments because the global flags still hold the old ones when this is
// reached.
void side_node_stop(const char* text, int cur_step, int j, const Array1<int>& idry_new,
                    const Array1<int>& idry_e_new) {
  const int a = isidenode(1, j), b = isidenode(2, j);
  FreeLine l;
  l.text(text).num(cur_step).num(islg(j)).text("node:").num(iplg(a)).num(iplg(b));
  l.num(eta2(a)).num(eta2(b)).num(idry_new(a)).num(idry_new(b)).text(";element:");
  for (int m = 1; m <= 2; ++m) {
    const int e = isdel(m, j);
    // An absent (0) or outside (negative) element has no number or state here.
    l.num(e).num(e > 0 ? ielg(e) : 0).num(e > 0 ? idry_e_new(e) : 0);
  }
  errmsg = l.str();
  parallel_abort(errmsg);
}

namespace {

// Sizes the kept flags were made for.
struct FlagSizes {
  int npa = -1, nea = -1, nsa = -1;
  bool operator==(const FlagSizes&) const = default;
};
// Kept between calls to spare repeated allocation; release_levels_work frees them.
LevelsFlags flags;
FlagSizes flag_sizes;

// Exchange buffers by row count (2 to 4 rows).
constexpr int kMaxRows = 4;
Array3<double> swild_kept[kMaxRows + 1];

}  // namespace

LevelsFlags& levels_flags(bool front, const char* alloc_text) {
  const FlagSizes now{npa, nea, nsa};
  if (!(flags.idry_new.allocated() && flag_sizes == now)) {
    // The front arrays go too when the grid sizes change, so the second block below makes them
    // again at the new size.
    release(flags.idry_new, flags.idry_e_new, flags.idry_s_new, flags.front_side, flags.side_nvel,
            flags.node_done, flags.e_new);
    AllocGroup g(alloc_text);
    g(flags.idry_new, npa)(flags.idry_e_new, nea)(flags.idry_s_new, nsa);
    flag_sizes = now;
  }
  // A plain levels0 run asks without front and does not pay for these arrays.
  if (front && !flags.front_side.allocated()) {
    AllocGroup g(alloc_text);
    g(flags.front_side, nsa)(flags.node_done, npa)(flags.side_nvel, nsa)(flags.e_new, nea);
  }
  return flags;
}

// Packs the fields into one buffer, exchanges it and unpacks in the same order. There must be no
// more fields than rows, and count must not exceed extent. Rows without a field are exchanged but
// not copied back.
void exchange_levels(std::initializer_list<LevelField> fields, int rows, int extent, int count,
                     void (*exchange)(Array3<double>&), const char* alloc_text) {
  if (rows < 1 || rows > kMaxRows) parallel_abort(alloc_text);
  Array3<double>& swild = swild_kept[rows];
  // The kept buffer is made again when its level count or extent no longer fits.
  if (!swild.allocated() || swild.extent(2) != nvrt || swild.extent(3) != extent) {
    release(swild);
    alloc_or_stop(alloc_text, swild, rows, nvrt, extent);
  }
  for (int i = 1; i <= count; ++i)
    for (int k = 1; k <= nvrt; ++k) {
      int r = 0;
      for (const LevelField& f : fields) swild(++r, k, i) = f.at(k, i);
    }
  exchange(swild);
  for (int i = 1; i <= count; ++i)
    for (int k = 1; k <= nvrt; ++k) {
      int r = 0;
      for (const LevelField& f : fields) f.at(k, i) = swild(++r, k, i);
    }
}

// Carries the same four values that rewet_nodes_mean sets: both velocity components and the first
// two tracers.
void exchange_rewetted_nodes(const char* alloc_text) {
  // The buffer serves nodes here; it is sized for both kinds of entity.
  exchange_levels({{&uu2}, {&vv2}, {nullptr, &tr_nd, 1}, {nullptr, &tr_nd, 2}}, 4,
                  std::max(npa, nsa), npa, orvane_msgp::exchange_p3d_4, alloc_text);
}

// Dry sides get bottom index 0. A wet side must have two wet nodes and a mean depth above h0
// before its heights are built.
void wet_side_levels(int cur_step, const Array1<int>& idry_new, const Array1<int>& idry_e_new,
                     const Array1<int>& idry_s_new, const char* inconsistency_text,
                     const char* weird_depth_text, const char* weird_level_text) {
  for (int j = 1; j <= nsa; ++j) {
    kbs(j) = 0;
    if (idry_s_new(j) != 0) continue;
    const int a = isidenode(1, j), b = isidenode(2, j);
    if (idry_new(a) == 1 || idry_new(b) == 1)
      side_node_stop(inconsistency_text, cur_step, j, idry_new, idry_e_new);
    if (!((eta2(a) + eta2(b)) / 2 + dps(j) > h0)) {
      errmsg = free_format(weird_depth_text, islg(j), iplg(a), iplg(b), eta2(a), eta2(b));
      parallel_abort(errmsg);
    }
    side_heights(j, weird_level_text);
  }
}

// Returns true when a ghost node was re-wetted, which tells the caller that an exchange is needed.
// It must run while idry still holds the old states.
bool rewet_nodes_mean(const Array1<int>& idry_new, bool zero_first) {
  bool ghost = false;
  for (int i = 1; i <= npa; ++i) {
    if (!(idry(i) == 1 && idry_new(i) == 0)) continue;
    if (i > np) {
      ghost = true;
      continue;
    }
    for (int k = 1; k <= nvrt; ++k) {
      // Matters where no neighbour was wet: velocities then end as zero instead of keeping their
      // old values, while tracers are untouched.
      if (zero_first) uu2(k, i) = vv2(k, i) = 0;
      double u = 0, v = 0, t = 0, s = 0;
      int n = 0;
      for (int m = 1; m <= nnp(i); ++m) {
        const int nd = indnd(m, i);
        // Nodes re-wetted in this same loop still count as dry in idry, so the means do not depend
        // on the loop order.
        if (nd <= 0 || idry(nd) != 0) continue;
        u += uu2(k, nd);
        v += vv2(k, nd);
        t += tr_nd(1, k, nd);
        s += tr_nd(2, k, nd);
        ++n;
      }
      // Without a wet neighbour there is nothing to average, and a division by zero is avoided.
      if (n == 0) continue;
      uu2(k, i) = u / n;
      vv2(k, i) = v / n;
      tr_nd(1, k, i) = t / n;
      tr_nd(2, k, i) = s / n;
    }
  }
  return ghost;
}

}  // namespace levels_detail

using namespace levels_detail;

// Fills z_node from the bottom index kb_node up to nvrt and stops if the heights do not rise
// strictly. Callers must not rely on entries below kb_node.
void zcoor(int caller_tag, int node, int& kb_node, double* z_node) {
  const double h = dp(node), e = eta2(node);
  auto z = [z_node](int k) -> double& { return z_node[k - 1]; };

  if (!(h + e > h0)) {
    errmsg = free_format("ZCOOR: dry location:", h, e, caller_tag);
    parallel_abort(errmsg);
  }

  if (ivcor == 2) {
    const double hmod = h < h_s ? h : h_s;  // a depth that is not a number gives h_s
    // Locals: stores through z could alias the shared parameters and force reloads.
    const int kz_ = kz, nv = nvrt;
    const double hc = h_c;
    const Base1<const double> sg = std::as_const(sigma).base1(), st = std::as_const(cs).base1();
    // The terrain-following part ends at -hmod. In water deeper than h_s this is -h_s, where the
    // fixed levels of ztot take over.
    z(kz_) = -hmod;
    z(nv) = e;
    if (hmod <= hc) {
      // In shallow water the levels are spread in proportion to sigma: e = 1, hmod = 3 and a sigma
      // of -0.5 give 1 + 4 * -0.5 = -1.
      for (int k = kz_ + 1; k <= nv - 1; ++k) z(k) = e + (e + hmod) * sg[k - kz_ + 1];
    } else if (kz_ + 1 <= nv - 1) {
      if (e <= -hc - (h - hc) * theta_f / s_con1) {
        errmsg = free_format("ZCOOR: Pls choose a larger h_c:", e, hc, caller_tag);
        parallel_abort(errmsg);
      }
      const double hm = hmod - hc;
      for (int k = kz_ + 1; k <= nv - 1; ++k) {
        const double s = sg[k - kz_ + 1];
        // When s and the stretching value are both -1 this yields -hmod, and when both are 0 it
        // yields e, so it meets the two ends set above.
        z(k) = e * (1 + s) + hc * s + hm * st[k - kz_ + 1];
      }
    }
    if (h <= h_s) {
      kb_node = kz;
    } else {
      int kb = 0;
      for (int k = 1; k <= kz - 1; ++k) {
        // Finds the fixed layer that holds the bottom. With ztot of -100, -50 and -20 and h = 70,
        // the first layer matches and its lower level is raised to -70 below.
        if (ztot(k) <= -h && -h < ztot(k + 1)) {
          kb = k;
          break;
        }
      }
      if (kb == 0) {
        errmsg = free_format("ZCOOR: Cannot find a bottom level:", h, caller_tag);
        parallel_abort(errmsg);
      }
      kb_node = kb;
      z(kb) = -h;
      for (int j = kb + 1; j <= kz - 1; ++j) z(j) = ztot(j);
    }
  } else if (ivcor == 1) {
    // The bottom index is an input here, so kbp must have been set earlier for this kind of grid.
    kb_node = kbp(node);
#ifdef ORVANE_BOUNDS_CHECK
    if (kb_node < 1 || kb_node > nvrt) {
      errmsg =
          free_format("ZCOOR: bottom level out of range:", kb_node, nvrt, iplg(node), caller_tag);
      parallel_abort(errmsg);
    }
#endif
    const int kb = kb_node, nv = nvrt;
    const double* sl = std::as_const(sigma_lcl).ptr(1, node);
    for (int k = kb + 1; k <= nv - 1; ++k) z(k) = e + (h + e) * sl[k - 1];
    // The ends are assigned directly, so bottom and surface are exact and free of rounding.
    z(kb_node) = -h;
    z(nvrt) = e;
  } else {
    parallel_abort("ZCOOR: unknown z-coor.");
  }

  // One pass without an early exit (it vectorises); the failing level is looked up after.
  const int kb0 = kb_node, nv = nvrt;
  bool rising = true;
  // A NaN height makes the comparison false and so counts as a failure.
  for (int k = kb0 + 1; k <= nv; ++k) rising &= z(k) - z(k - 1) > 0;
  if (rising) return;
  for (int k = kb_node + 1; k <= nvrt; ++k) {
    if (z(k) - z(k - 1) > 0) continue;
    FreeLine l;
    l.text("ZCOOR: Inverted z-level:").num(caller_tag).num(ivcor).num(k).num(kb_node);
    l.num(iplg(node)).num(e).num(h).num(z(k)).num(z(k - 1));
    // The message is stored before the coordinates are appended, so these reach the log line but
    // not the abort text.
    errmsg = l.str();
    // The per-node S coordinates exist only on a grid of per-node levels.
    if (sigma_lcl.allocated() && node <= sigma_lcl.ubound(2) && nvrt <= sigma_lcl.ubound(1)) {
      for (int kk = kb_node; kk <= nvrt; ++kk) l.num(sigma_lcl(kk, node));
    }
    write_line(unit::nonfatal, l.str());
    parallel_abort(errmsg);
  }
}

void release_levels_work() {
  release(flags.idry_new, flags.idry_e_new, flags.idry_s_new, flags.front_side, flags.side_nvel,
          flags.node_done, flags.e_new);
  // Assigning a new vector gives up the old storage, which clear() would keep.
  flags.front_list = std::vector<int>();
  flag_sizes = FlagSizes{};
  for (Array3<double>& b : swild_kept) release(b);
}

// The order matters: node depths, elements, nodes again, sides, first values for re-wetted places,
// exchanges, and finally the global flags.
void levels0(int first_step, int cur_step) {
  LevelsFlags& f = levels_flags(false, "Levels0: fail to allocate flags");
  Array1<int>& idry_new = f.idry_new;
  Array1<int>& idry_e_new = f.idry_e_new;
  Array1<int>& idry_s_new = f.idry_s_new;
  // On the first step no means are taken, and the fields stay as they were set.
  const bool extrapolate = cur_step != first_step;

  // Depth test and level heights of every node that passes it.
  for (int i = 1; i <= npa; ++i) {
    if (!(dp(i) + eta2(i) > h0)) {
      idry_new(i) = 1;
      if (ivcor == 2 && dp(i) >= h_s) {
        errmsg = free_format("Deep depth dry:", i);
        parallel_abort(errmsg);
      }
      // With ivcor 1 the index is kept even at a dry node, because zcoor reads it when the node
      // gets wet again.
      if (ivcor != 1) kbp(i) = 0;
    } else {
      idry_new(i) = 0;
      zcoor(0, i, kbp(i), znl.ptr(1, i));
    }
  }

  // An element is dry as soon as one of its nodes is.
  for (int ie = 1; ie <= nea; ++ie) {
    int d = 0;
    // One dry node gives a maximum of 1 and so a dry element.
    for (int m = 1; m <= i34(ie); ++m) d = std::max(d, idry_new(elnode(m, ie)));
    idry_e_new(ie) = d;
  }

  // A node is wet exactly when one of its elements is.
  idry_new.fill(1);
  // A node that passed the depth test can turn dry here, when each of its elements has some other
  // dry node. Ghost nodes get their state from the exchange below.
  for (int i = 1; i <= np; ++i) {
    for (int m = 1; m <= nne(i); ++m) {
      const int ie = indel(m, i);
      if (ie > 0 && idry_e_new(ie) == 0) {
        idry_new(i) = 0;
        break;
      }
    }
  }
  orvane_msgp::exchange_p2di(idry_new);

  kbe.fill(0);
  for (int ie = 1; ie <= nea; ++ie) {
    if (idry_e_new(ie) != 0) continue;
    for (int m = 1; m <= i34(ie); ++m) {
      if (idry_new(elnode(m, ie)) != 1) continue;
      FreeLine l;
      l.text("level0: Element-node inconsistency (0):").num(ielg(ie)).num(idry_e_new(ie));
      for (int q = 1; q <= i34(ie); ++q) l.num(iplg(elnode(q, ie)));
      for (int q = 1; q <= i34(ie); ++q) l.num(idry_new(elnode(q, ie)));
      for (int q = 1; q <= i34(ie); ++q) l.num(idry(elnode(q, ie)));
      errmsg = l.str();
      parallel_abort(errmsg);
    }
    element_heights(ie, "Weird element (2):");
  }

  // Re-wetted nodes: the mean of the neighbours that were wet before this call.
  bool prwt_xchng = false;
  // Uses the previous wet states in idry, so it has to come before the copy at the end.
  if (extrapolate) prwt_xchng = rewet_nodes_mean(idry_new, false);

  // Sides: wet when one of their elements is.
  idry_s_new.fill(1);
  for (int j = 1; j <= ns; ++j) {
    for (int m = 1; m <= 2; ++m) {
      const int ie = isdel(m, j);
      if (ie > 0 && idry_e_new(ie) == 0) idry_s_new(j) = 0;
    }
  }
  orvane_msgp::exchange_s2di(idry_s_new);

  wet_side_levels(cur_step, idry_new, idry_e_new, idry_s_new,
                  "Side-node inconsistency (1):", "Weird side (2):", "Weird side (3):");

  // Re-wetted sides: the mean of the previously wet sides of their elements.
  bool srwt_xchng = false;
  if (extrapolate) {
    for (int j = 1; j <= nsa; ++j) {
      if (!(idry_s(j) == 1 && idry_s_new(j) == 0)) continue;
      if (j > ns) {
        srwt_xchng = true;
        continue;
      }
      for (int m = 1; m <= 2; ++m) {
        // An owned side needs both neighbours at hand; a negative entry means one of them is
        // outside this process.
        if (isdel(m, j) < 0) parallel_abort("levels0: ghost element");
      }
      for (int k = 1; k <= nvrt; ++k) {
        double u = 0, v = 0;
        int n = 0;
        for (int m = 1; m <= 2; ++m) {
          const int ie = isdel(m, j);
          if (ie == 0) continue;
          for (int q = 1; q <= i34(ie); ++q) {
            const int js = elside(q, ie);
            // The old flags are tested, so the side itself and others re-wetted in this call are
            // left out of the mean.
            if (idry_s(js) != 0) continue;
            u += su2(k, js);
            v += sv2(k, js);
            ++n;
          }
        }
        if (n == 0) continue;
        su2(k, j) = u / n;
        sv2(k, j) = v / n;
      }
    }
  }

  // Ghost copies of re-wetted entities take their owners' first values.
  if (orvane_msgp::nproc > 1) {
    // The exchange involves all processes, so they must agree on it: one without re-wetted ghosts
    // still has to take part when another has some.
    const bool prwt_xchng_gb =
        orvane_msgp::allreduce_or(prwt_xchng, "levels0: allreduce prwt_xchng_gb");
    const bool srwt_xchng_gb =
        orvane_msgp::allreduce_or(srwt_xchng, "levels0: allreduce srwt_xchng_gb");
    if (prwt_xchng_gb) exchange_rewetted_nodes("Levels0: fail to allocate swild");
    if (srwt_xchng_gb)
      exchange_levels({{&su2}, {&sv2}}, 4, std::max(npa, nsa), nsa, orvane_msgp::exchange_s3d_4,
                      "Levels0: fail to allocate swild");
  }

  // The new states become global last, since the averages above compare them with the old ones.
  for (int i = 1; i <= npa; ++i) idry(i) = idry_new(i);
  for (int j = 1; j <= nsa; ++j) idry_s(j) = idry_s_new(j);
  for (int ie = 1; ie <= nea; ++ie) idry_e(ie) = idry_e_new(ie);
}

}  // namespace orvane
