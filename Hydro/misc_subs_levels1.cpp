// The wet/dry front iteration: the front moves element by element (triangles only), then
// the states, bottom indices and level heights are rebuilt as in the standard update.
#include <algorithm>
#include <vector>

#include "Core/orvane_alloc.h"
#include "Core/orvane_glbl.h"
#include "Core/orvane_log.h"
#include "Core/orvane_msgp.h"
#include "Core/orvane_units.h"
#include "Hydro/misc_subs.h"
#include "Hydro/misc_subs_levels_detail.h"

namespace orvane {

using namespace orvane_glbl;
using orvane_msgp::parallel_abort;
using namespace levels_detail;

namespace {

// Turns the surface eta2 and the depth dp into wet and dry states, then rebuilds what depends on
// them. Except on the first step, levels1 iterates: ordinary passes dry and wet elements along the
// frontier until no rank changes anything, then one final pass lets inflow wet more. New states
// are built in the *_new arrays while idry, idry_e and idry_s keep the previous ones until the
// end. Exchanges refresh the ghosts after changes, and global reductions steer the loop, so all
// ranks must take the same branches.
constexpr int kMaxFrontIterations = 100;

// The total depth must exceed h0 strictly. With h0 = 0.01 and dp = -0.5, a surface of 0.505 leaves
// 0.005 and is dry, while 0.52 leaves 0.02 and is wet.
bool passes_depth(int n) {
  return eta2(n) + dp(n) > h0;
}  // not a number: dry

// The node of triangle ie that is not on side j.
int opposite_node(int ie, int j) {
  // The sum of the three nodes less the two on the side leaves the third: element (4, 7, 9) and
  // side (7, 9) give 20 - 16 = 4. The result means nothing if the side is not one of the
  // element's.
  return elnode(1, ie) + elnode(2, ie) + elnode(3, ie) - isidenode(1, j) - isidenode(2, j);
}

// Replaces (first profile) or adds the velocity profile of side `from` into side `to`.
void carry_profile(int from, int to, Array1<int>& side_nvel) {
  // The count is raised only after the loop, so that all levels of one call take the same branch;
  // raising it inside would replace level 1 and add from level 2 on.
  for (int k = 1; k <= nvrt; ++k) {
    if (side_nvel(to) == 0) {
      su2(k, to) = su2(k, from);
      sv2(k, to) = sv2(k, from);
    } else {
      su2(k, to) += su2(k, from);
      sv2(k, to) += sv2(k, from);
    }
  }
  side_nvel(to) += 1;
}

// Divides the carried profiles of resident sides by their count; true when any was.
bool average_profiles(const Array1<int>& side_nvel) {
  // Completes the sums of carry_profile: a side reached from two elements holds both profiles
  // added and is halved here. Ghost sides are left alone, since the exchange that follows brings
  // their values.
  bool any = false;
  for (int j = 1; j <= ns; ++j) {
    if (side_nvel(j) <= 0) continue;
    any = true;
    for (int k = 1; k <= nvrt; ++k) {
      su2(k, j) /= side_nvel(j);
      sv2(k, j) /= side_nvel(j);
    }
  }
  return any;
}

void exchange_side_velocities(const char* alloc_text) {
  exchange_levels({{&su2}, {&sv2}}, 2, nsa, nsa, orvane_msgp::exchange_s3d_2, alloc_text);
}

// The frontier node lies on the frontier side or outside its element: the front tables are
// written to the warning file before the stop.
[[noreturn]] void frontier_stop(int p, int nd, int j, int iter, int first_step, int cur_step,
                                const std::vector<int>& front_list, const Array1<int>& idry_e_new) {
  // Ghost sides are left out of the listing. An element index that is not positive is printed as
  // it stands, with zeros for its states, because it cannot index the tables.
  write_line(unit::nonfatal, "LEVELS1: fatal error message");
  for (const int js : front_list) {
    if (js > ns) continue;
    write_line(unit::nonfatal, free_format(js, iplg(isidenode(1, js)), iplg(isidenode(2, js))));
    FreeLine l;
    l.num(js);
    for (int m = 1; m <= 2; ++m) {
      const int e = isdel(m, js);
      l.num(e > 0 ? ielg(e) : e).num(e > 0 ? idry_e_new(e) : 0).num(e > 0 ? idry_e(e) : 0);
    }
    write_line(unit::nonfatal, l.str());
  }
  for (int ie = 1; ie <= nea; ++ie)
    write_line(unit::nonfatal, free_format(ie, idry_e_new(ie), idry_e(ie)));
  // The node may be the very index that is out of range, so it is translated to a global number
  // only after a bounds check, and printed as 0 otherwise.
  const int gnd = nd >= 1 && nd <= npa ? iplg(nd) : 0;
  errmsg = free_format("Frontier node outside, or on the interface:", p, gnd, iplg(isidenode(1, j)),
                       iplg(isidenode(2, j)), iter, cur_step, first_step);
  parallel_abort(errmsg);
}

[[noreturn]] void bnd_side_stop(const char* text, int j) {
  errmsg =
      free_format(text, isdel(1, j), isdel(2, j), iplg(isidenode(1, j)), iplg(isidenode(2, j)));
  parallel_abort(errmsg);
}

}  // namespace

// On the first step the states come from the depth test alone; later the front iteration runs in
// between. Both paths join in the final rebuild, whose order matters: states, node levels, element
// and side levels, re-wetted nodes, and last the copy into the kept states.
void levels1(int first_step, int cur_step) {
  auto& [idry_new, idry_e_new, idry_s_new, front_side, side_nvel, node_done, e_new, front_list] =
      levels_flags(true, "Levels1: fail to allocate flags");
  const bool init_call = cur_step == first_step;
  int iter = 1;

  if (init_call) {
    // Initial states straight from the depth test.
    for (int ie = 1; ie <= nea; ++ie) {
      idry_e(ie) = 0;
      for (int m = 1; m <= i34(ie); ++m) {
        // One failing node is enough to make the whole element dry.
        if (!passes_depth(elnode(m, ie))) idry_e(ie) = 1;
      }
      idry_e_new(ie) = idry_e(ie);
    }
  } else {
    for (int ie = 1; ie <= nea; ++ie) idry_e_new(ie) = idry_e(ie);
    // Before the front is sought, each failing resident node dries the elements around it. The
    // exchange then gives ghost elements the same states, which the frontier search compares.
    for (int i = 1; i <= np; ++i) {
      if (passes_depth(i)) continue;
      for (int m = 1; m <= nne(i); ++m) {
        if (indel(m, i) > 0) idry_e_new(indel(m, i)) = 1;
      }
    }
    orvane_msgp::exchange_e2di(idry_e_new);

    // 0 means this rank changed something in its last ordinary pass, 1 that it found nothing to
    // change, and 2 that the final pass is done.
    int front_phase = 0;
    while (true) {
      // Frontier sides: two elements of different states.
      front_side.fill(0);
      for (int j = 1; j <= ns; ++j) {
        const int e1 = isdel(1, j), e2 = isdel(2, j);
        // A boundary side (second element 0) has a single element and cannot separate two states;
        // a negative index has no local element to compare.
        if (e2 == 0 || e1 <= 0 || e2 < 0) continue;
        if (idry_e_new(e1) != idry_e_new(e2)) front_side(j) = 1;
      }
      orvane_msgp::exchange_s2di(front_side);
      front_list.clear();
      for (int j = 1; j <= nsa; ++j) {
        if (front_side(j) == 1) front_list.push_back(j);
      }
      // The sum is global because a rank without frontier sides must still join the exchanges of
      // the others. With no front anywhere, all ranks leave together.
      if (orvane_msgp::allreduce_sum(int(front_list.size()), "levels1: allreduce front_count") == 0)
        break;

      bool vel_changed = false;
      // The final pass needs all ranks to be settled; a single rank still at 0 sends everyone
      // through another ordinary pass.
      if (orvane_msgp::allreduce_and(front_phase == 1, "levels1: allreduce front_phase")) {
        // Final pass: surface flow into a dry element pushes the node opposite wet.
        mirror_line("doing final extrapolation in levels1...");
        node_done.fill(0);
        side_nvel.fill(0);
        for (const int j : front_list) {
          const int e1 = isdel(1, j), e2 = isdel(2, j);
          if (e1 < 0 || e2 < 0) continue;
          if (e1 == 0 || e2 == 0) bnd_side_stop("LEVELS1: bnd side (2):", j);
          // front_side keeps the flags from the start of the pass, but an element may have been
          // wetted since, so the two states are compared again.
          if (idry_e_new(e1) + idry_e_new(e2) != 1) continue;
          const int ie = idry_e_new(e1) == 1 ? e1 : e2;
          const int nd = opposite_node(ie, j);
          // Several frontier sides can face the same node; the mark makes sure its ball is handled
          // once.
          if (node_done(nd) == 1) continue;
          node_done(nd) = 1;
          // A ghost node is left to the rank that owns it; the raised surface arrives through
          // exchange_p2d.
          if (nd > np || nne(nd) == 0) continue;

          bool qualifies = false;
          for (int m = 1; m <= nne(nd) && !qualifies; ++m) {
            const int ie3 = indel(m, nd), p = iself(m, nd);
            const int jj = elside(p, ie3);
            // ssign turns the side normal outward from ie3, so a negative value is flow into the
            // element. With normal (1, 0), ssign -1 and u = 0.3, un is -0.3, an inflow. The higher
            // surface on that side must also cover the node by more than h0.
            const double un = (su2(nvrt, jj) * snx(jj) + sv2(nvrt, jj) * sny(jj)) * ssign(p, ie3);
            const double etamax = std::max(eta2(isidenode(1, jj)), eta2(isidenode(2, jj)));
            qualifies = front_side(jj) == 1 && un < 0 && h0 < etamax + dp(nd);
          }
          if (!qualifies) continue;

          // Sets the total depth to 2 * h0, which clears the strict test for a positive h0: h0 =
          // 0.01 and dp = -0.5 give a surface of 0.52. A surface already higher is kept.
          const double raised = 2 * h0 - dp(nd);
          if (raised > eta2(nd)) eta2(nd) = raised;
          for (int m = 1; m <= nne(nd); ++m) {
            const int ie4 = indel(m, nd), p4 = iself(m, nd);
            const int jj4 = elside(p4, ie4);
            if (front_side(jj4) != 1) continue;
            for (int q = 1; q <= 3; ++q) {
              if (!passes_depth(elnode(q, ie4))) {
                errmsg = free_format("LEVELS1: Failed to wet element:", ielg(ie4), iplg(nd));
                parallel_abort(errmsg);
              }
            }
            idry_e_new(ie4) = 0;
            // The newly wet element has no flow of its own yet, so its other two sides receive the
            // profile of the frontier side; sums from several elements are averaged after the
            // exchanges.
            for (int r = 1; r <= 2; ++r) carry_profile(jj4, elside(nx(p4, r), ie4), side_nvel);
          }
        }
        orvane_msgp::exchange_e2di(idry_e_new);
        orvane_msgp::exchange_p2d(eta2);
        vel_changed = average_profiles(side_nvel);
        front_phase = 2;
      } else {
        // Ordinary pass. Drying: a front node that fails the depth test dries its ball.
        front_phase = 1;
        for (const int j : front_list) {
          for (int q = 1; q <= 2; ++q) {
            const int n = isidenode(q, j);
            if (passes_depth(n)) continue;
            for (int m = 1; m <= nne(n); ++m) {
              if (indel(m, n) > 0) idry_e_new(indel(m, n)) = 1;
            }
            // Any drying means the frontier has moved, so the passes are not settled yet.
            front_phase = 0;
          }
        }
        // Wetting compares the states on both sides of the front, so the ghosts must know the
        // drying first.
        orvane_msgp::exchange_e2di(idry_e_new);
        side_nvel.fill(0);

        // Wetting: a dry element beside the front whose opposite node is wet.
        for (const int j : front_list) {
          const int e1 = isdel(1, j), e2 = isdel(2, j);
          if (e1 < 0 || e2 < 0) continue;
          if (e1 == 0 || e2 == 0) bnd_side_stop("LEVELS1: bnd side:", j);
          if (idry_e_new(e1) + idry_e_new(e2) != 1) continue;
          const int ie = idry_e_new(e1) == 1 ? e1 : e2;
          const int nd = opposite_node(ie, j);
          // The range check comes first and yields 0 for an impossible node, so that the stop
          // below is reached before the node is used as an index.
          const int p = (nd >= 1 && nd <= npa) ? lindex(nd, ie) : 0;
          if (nd == isidenode(1, j) || nd == isidenode(2, j) || p == 0)
            frontier_stop(p, nd, j, iter, first_step, cur_step, front_list, idry_e_new);
          if (!passes_depth(nd)) continue;
          for (int q = 1; q <= 3; ++q) {
            const int n = elnode(q, ie);
            if (!passes_depth(n)) {
              errmsg = free_format("Failed to wet element (13):", ielg(ie), iplg(n), iplg(nd));
              parallel_abort(errmsg);
            }
          }
          vel_changed = true;
          idry_e_new(ie) = 0;
          for (int r = 1; r <= 2; ++r) {
            const int jx = elside(nx(p, r), ie);
            // Sides on the frontier already carry a velocity from their wet element and keep it;
            // only the others are filled.
            if (front_side(jx) == 0) carry_profile(j, jx, side_nvel);
          }
          front_phase = 0;
        }
        average_profiles(side_nvel);
      }

      if (orvane_msgp::allreduce_or(vel_changed, "levels1: allreduce vel_changed")) {
        orvane_msgp::exchange_e2di(idry_e_new);
        exchange_side_velocities("Levels1: fail to allocate (9)");
      }

      // Nodes of wet elements are wet; an element all of whose nodes are wet is wet.
      idry_new.fill(1);
      for (int ie = 1; ie <= nea; ++ie) {
        if (idry_e_new(ie) != 0) continue;
        for (int q = 1; q <= 3; ++q) idry_new(elnode(q, ie)) = 0;
      }
      orvane_msgp::exchange_p2di(idry_new);
      for (int ie = 1; ie <= nea; ++ie) {
        e_new(ie) = 0;
        for (int q = 1; q <= 3; ++q) {
          // A dry element enclosed by wet neighbours has three wet nodes and becomes wet here,
          // without having been entered through a frontier side.
          if (idry_new(elnode(q, ie)) == 1) e_new(ie) = 1;
        }
      }

      // Dry sides of elements about to become wet take the mean of the wet sides around.
      vel_changed = false;
      // Reads the states from before e_new is copied over, so the sides about to become wet do not
      // count as sources.
      auto side_wet = [&](int js) {
        for (int m = 1; m <= 2; ++m) {
          const int e = isdel(m, js);
          if (e > 0 && idry_e_new(e) == 0) return true;
        }
        return false;
      };
      for (int j = 1; j <= ns; ++j) {
        const int e1 = isdel(1, j), e2 = isdel(2, j);
        if (e1 <= 0 || e2 < 0) continue;
        // Only sides with no wet element get a mean, while the sources have one. The two sets do
        // not overlap, so writing in place does not depend on the order of the sides.
        if (idry_e_new(e1) != 1 || (e2 != 0 && idry_e_new(e2) != 1)) continue;
        if (!(e_new(e1) == 0 || (e2 != 0 && e_new(e2) == 0))) continue;
        int n = 0;
        for (int m = 1; m <= 2; ++m) {
          const int e = isdel(m, j);
          if (e <= 0) continue;
          for (int q = 1; q <= 3; ++q) n += side_wet(elside(q, e)) ? 1 : 0;
        }
        if (n == 0) continue;
        for (int k = 1; k <= nvrt; ++k) {
          double u = 0, v = 0;
          for (int m = 1; m <= 2; ++m) {
            const int e = isdel(m, j);
            if (e <= 0) continue;
            for (int q = 1; q <= 3; ++q) {
              const int js = elside(q, e);
              if (!side_wet(js)) continue;
              u += su2(k, js);
              v += sv2(k, js);
            }
          }
          // With two wet sides around, of 0.2 and 0.4, the side takes 0.3.
          su2(k, j) = u / n;
          sv2(k, j) = v / n;
        }
        vel_changed = true;
      }
      for (int ie = 1; ie <= nea; ++ie) idry_e_new(ie) = e_new(ie);

      if (orvane_msgp::allreduce_or(vel_changed, "levels1: allreduce vel_changed"))
        exchange_side_velocities("Levels1: fail to allocate (8)");

      orvane_msgp::parallel_barrier();
      if (front_phase == 2) break;
      ++iter;
      // Stops a front that keeps moving back and forth instead of looping forever; the final pass
      // leaves the loop before this count.
      if (iter > kMaxFrontIterations) parallel_abort("LEVELS1: Too many iterations in wet/dry");
    }

    mirror_line("see fort.7 for # of iterations used in LEVELS1...");
    if (orvane_msgp::myrank == 0) write_line(unit::wetdry_log, free_format(cur_step, iter));
  }

  // Final rebuild. Resident nodes that fail the depth test dry their balls.
  for (int i = 1; i <= np; ++i) {
    if (passes_depth(i)) continue;
    for (int m = 1; m <= nne(i); ++m) {
      if (indel(m, i) > 0) idry_e_new(indel(m, i)) = 1;
    }
  }
  orvane_msgp::exchange_e2di(idry_e_new);

  idry_new.fill(1);
  idry_s_new.fill(1);
  for (int ie = 1; ie <= nea; ++ie) {
    if (idry_e_new(ie) != 0) continue;
    for (int q = 1; q <= 3; ++q) {
      idry_new(elnode(q, ie)) = 0;
      idry_s_new(elside(q, ie)) = 0;
    }
  }
  orvane_msgp::exchange_p2di(idry_new);
  orvane_msgp::exchange_s2di(idry_s_new);

  for (int j = 1; j <= nsa; ++j) {
    if (idry_s_new(j) != 1) continue;
    for (int k = 1; k <= nvrt; ++k) su2(k, j) = sv2(k, j) = 0;
  }
  // A dry node's surface lies at most at its bed (an elevation that is not a number too).
  for (int i = 1; i <= npa; ++i) {
    // With dp = -0.5 the bed is at 0.5: a dry node at 0.505 is lowered to 0.5, while one at 0.4
    // stays.
    if (idry_new(i) == 1 && !(eta2(i) <= -dp(i))) eta2(i) = -dp(i);
  }

  for (int i = 1; i <= npa; ++i) {
    // Checked after the lowering above, so a dry node in deep water is caught: with h0 = 0.01 and
    // h_s = 30 the limit is -29.99, and dp = 40 has put the surface at -40.
    if (ivcor == 2 && eta2(i) <= h0 - h_s) {
      errmsg = free_format("Deep depth dry:", iplg(i));
      parallel_abort(errmsg);
    }
    if (idry_new(i) == 0) {
      zcoor(1, i, kbp(i), znl.ptr(1, i));
    } else if (ivcor != 1) {
      kbp(i) = 0;
    }
  }

  kbe.fill(0);
  for (int ie = 1; ie <= nea; ++ie) {
    if (idry_e_new(ie) != 0) continue;
    for (int q = 1; q <= 3; ++q) {
      // Element heights are built from the node levels, which a dry node does not have, so a
      // mismatch between the states must stop the run.
      if (idry_new(elnode(q, ie)) != 1) continue;
      FreeLine l;
      l.text("level1: Element-node inconsistency (0):").num(ielg(ie)).num(idry_e(ie));
      for (int r = 1; r <= 3; ++r) l.num(iplg(elnode(r, ie)));
      for (int r = 1; r <= 3; ++r) l.num(idry_new(elnode(r, ie)));
      errmsg = l.str();
      parallel_abort(errmsg);
    }
    element_heights(ie, "Weird element (1):");
  }

  wet_side_levels(cur_step, idry_new, idry_e_new, idry_s_new,
                  "Side-node inconsistency:", "Weird side (0):", "Weird side (1):");

  // Re-wetted nodes: velocities and tracers from the neighbours wet before the call.
  if (!init_call) {
    // Must precede the copies below: a re-wetted node is recognised by idry still holding the old
    // state.
    const bool prwt_xchng = rewet_nodes_mean(idry_new, true);
    if (orvane_msgp::nproc > 1 &&
        orvane_msgp::allreduce_or(prwt_xchng, "levels1: allreduce prwt_xchng_gb"))
      exchange_rewetted_nodes("Levels1: fail to allocate swild");
  }

  for (int i = 1; i <= npa; ++i) idry(i) = idry_new(i);
  for (int j = 1; j <= nsa; ++j) idry_s(j) = idry_s_new(j);
  for (int ie = 1; ie <= nea; ++ie) idry_e(ie) = idry_e_new(ie);
}

}  // namespace orvane
