// Horizontal grid: hgrid.gr3, whole-grid topology, resident and ghost numbering with the
// global-to-local lists, and the local entity tables.
#include "Hydro/grid_subs.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "Core/orvane_alloc.h"
#include "Core/orvane_log.h"
#include "Core/orvane_msgp.h"
#include "Core/orvane_read.h"
#include "Core/orvane_units.h"
#include "Hydro/grid_subs_internal.h"

namespace orvane {

using namespace orvane_glbl;
using orvane_msgp::myrank;
using orvane_msgp::nproc;
using orvane_msgp::parallel_abort;

// ---------------------------------------------------------------- global-to-local lists

void swap_llrank(int count, GlList& gl) {
  // At most one swap is made per list, so the former head takes the place this process's entry
  // had. A list without this process keeps its head, and an empty list is passed over before e[0]
  // is touched.
  for (int g = 1; g <= count; ++g) {
    auto e = gl.entries(g);
    if (e.empty() || e[0].rank == myrank) continue;
    for (std::size_t k = 1; k < e.size(); ++k)
      if (e[k].rank == myrank) {
        std::swap(e[0], e[k]);
        break;
      }
  }
}

// The head is left out of the sort because swap_llrank has put this process's entry there. Lists
// of one or two entries are skipped, since at most one entry then stands behind the head.
void sort_llrank(int count, GlList& gl) {
  for (int g = 1; g <= count; ++g) {
    auto e = gl.entries(g);
    if (e.size() < 3) continue;
    std::sort(e.begin() + 1, e.end(),
              [](const llist_type& a, const llist_type& b) { return a.rank < b.rank; });
  }
}

namespace grid_detail {

// Whole-grid work tables shared by the steps of aquire_hgrid: read_topology fills them,
// number_entities and fill_local_tables read them, and they are released after the second tier is
// done.
HgridWork W;

void skip_lines(FreeReader& rd, std::int64_t n) {
  std::string line;
  for (std::int64_t i = 0; i < n; ++i) read_line_or_stop(rd, hgrid_input_error, line);
}

void open_hgrid(FreeReader& rd) {
  if (!rd.open("hgrid.gr3")) parallel_abort("AQUIRE_HGRID: open(14) failure");
}

// Collective: every process must call it with the same number of values, as n is both the send and
// the receive count. The table is allocated on every process, but only rank 0 prints.
void report_rank_table(std::span<const int> mine, const char* alloc_text, const char* gather_text,
                       const char* title, const char* header, int rank_width) {
  const int n = int(mine.size());
  std::vector<int> all;
  table_or_stop(alloc_text, [&] { all.assign(std::size_t(n) * std::size_t(nproc), 0); });
  orvane_msgp::mpi_check(MPI_Gather(mine.data(), n, orvane_msgp::itype, all.data(), n,
                                    orvane_msgp::itype, 0, orvane_msgp::comm),
                         gather_text);
  if (myrank != 0) return;
  mirror_line(title);
  mirror_line(header);
  for (int r = 0; r < nproc; ++r) {
    std::string l = fmt_i(r, rank_width);
    // The gathered values lie in blocks of n by rank, so with n = 15 the row of rank 2 starts at
    // index 30.
    for (int k = 0; k < n; ++k)
      l += fmt_i(all[std::size_t(n) * std::size_t(r) + std::size_t(k)], 8);
    mirror_line(l);
  }
}

}  // namespace grid_detail

using namespace grid_detail;

namespace {

// Everything a previous call made, so that a second call starts from nothing.
void release_grid_state() {
  // The lists are released with the counts of the previous call, so this has to run before
  // read_topology overwrites ne_global and np_global and counts ns_global anew.
  release_gl(ne_global, iegl);
  release_gl(np_global, ipgl);
  release_gl(ns_global, isgl);
  release(ielg, iplg, islg, ielg2, i34, nne, nnp, nond_global, nlnd_global, iopelg, nond, nlnd,
          isbs);
  release(iegl2, elnode, elside, ic3, indel, iself, indnd, isdel, isidenode, iond_global,
          ilnd_global, iopegl, iond, ilnd, isbnd);
  release(ssign, xnd, ynd, znd, dp, xlon, ylat, xctr, yctr, zctr, dpe, area, radiel, xcj, ycj, zcj,
          dps, distj, dltxc, dltyc, xel, yel, eframe, sframe);
  W.release();
  ne = np = ns = neg = npg = nsg = nea = npa = nsa = 0;
  neg2 = npg2 = nsg2 = nea2 = npa2 = nsa2 = 0;
  nope = neta = mnond = mnopep = nland = nvel = mnlnd = 0;
}

// ---------------------------------------------------------------- whole-grid read and topology

// One boundary block of hgrid.gr3: the segment count and the node total, then every segment's
// node count and nodes. A first pass takes the counts for the table sizes, a second the nodes.
struct BoundaryBlock {
  const char* kind;         // "open" or "land", in the messages
  const char* total_text;   // the counts do not add up to the total
  const char* count_alloc;  // allocation failure texts of the two tables
  const char* nodes_alloc;
  // These references bind to the grid variables themselves, so read_boundary_block leaves its
  // results directly in the globals and callbacks can already look at them while the block is
  // being read.
  int& nseg;  // segments
  int& total;
  // It becomes the second dimension of the node table. Shorter segments fill only their first
  // count(k) columns.
  int& most;  // largest segment
  Array1<int>& count;
  Array2<int>& nodes;
};

// Both passes over a block use this check, so a negative count stops the run before it can reach a
// loop bound or a table size. Zero is accepted and gives an empty segment.
int read_segment_count(FreeReader& rd, const char* kind, int seg) {
  int c = 0;
  read_or_stop(rd, hgrid_input_error, c);
  if (c < 0) {
    errmsg =
        free_format("AQUIRE_HGRID: check hgrid.gr3: negative ", kind, " boundary count:", seg, c);
    parallel_abort(errmsg);
  }
  return c;
}

// on_node(segment, node) for every node in file order, after_segment(segment) after each.
template <class OnNode, class AfterSegment>
void read_boundary_block(FreeReader& rd, const BoundaryBlock& b, OnNode on_node,
                         AfterSegment after_segment) {
  read_or_stop(rd, hgrid_input_error, b.nseg);
  read_or_stop(rd, hgrid_input_error, b.total);
  if (b.nseg < 0) {
    errmsg =
        free_format("AQUIRE_HGRID: check hgrid.gr3: negative ", b.kind, " boundary count:", b.nseg);
    parallel_abort(errmsg);
  }
  // The position is taken after the two totals, so the second pass resumes at the first segment
  // count. The line number is kept with it and handed back to seek.
  const std::size_t pos = rd.tell();
  const int line = rd.tell_line();
  b.most = 0;
  // The sum is kept in 64 bits so that large counts cannot overflow it before it is compared with
  // the stated total.
  std::int64_t sum = 0;
  for (int k = 1; k <= b.nseg; ++k) {
    const int c = read_segment_count(rd, b.kind, k);
    b.most = std::max(b.most, c);
    sum += c;
    // Each node stands on a line of its own, so a segment of c nodes is passed over by skipping c
    // lines.
    skip_lines(rd, c);
  }
  // The totals are compared before the tables are allocated, so a miscounted file stops here and
  // not in the middle of the second pass.
  if (sum != b.total) {
    errmsg = free_format(b.total_text, b.total, int(sum));
    parallel_abort(errmsg);
  }
  b.count.deallocate();
  b.nodes.deallocate();
  alloc_or_stop(b.count_alloc, b.count, b.nseg);
  alloc_or_stop(b.nodes_alloc, b.nodes, b.nseg, b.most);
  rd.seek(pos, line);
  for (int k = 1; k <= b.nseg; ++k) {
    b.count(k) = read_segment_count(rd, b.kind, k);
    for (int i = 1; i <= b.count(k); ++i) {
      int n = 0;
      read_or_stop(rd, hgrid_input_error, n);
      // The callbacks use the node as an index into isbnd_global without a check of their own, so
      // the range has to be tested before on_node is called.
      if (n < 1 || n > np_global) {
        errmsg = free_format("AQUIRE_HGRID: check hgrid.gr3: ", b.kind,
                             " boundary node out of range:", k, n);
        parallel_abort(errmsg);
      }
      b.nodes(k, i) = n;
      on_node(k, n);
    }
    // Runs when row k of the node table is complete, which lets the callback compare the first and
    // last node of the segment.
    after_segment(k);
  }
}

void read_topology(bool full_aquire) {
  HgridWork& w = W;
  FreeReader rd;
  open_hgrid(rd);
  skip_lines(rd, 1);
  read_or_stop(rd, hgrid_input_error, ne_global, np_global);
  if (ne_global < 1 || np_global < 1) {
    errmsg = free_format("AQUIRE_HGRID: check hgrid.gr3: bad element or node count", ne_global,
                         np_global);
    parallel_abort(errmsg);
  }
  const int neg_ = ne_global, npg_ = np_global;
  // The node lines are only passed over here, as connectivity is all this step needs.
  skip_lines(rd, npg_);

  // Element lines, each stored under the number written on it.
  table_or_stop("AQUIRE_HGRID: i34gb allocation failure",
                [&] { w.i34gb.assign(std::size_t(neg_) + 1, 0); });
  table_or_stop("AQUIRE_HGRID: nmgb allocation failure",
                [&] { w.nmgb.assign(4 * (std::size_t(neg_) + 1), 0); });
  for (int l = 1; l <= neg_; ++l) {
    int ie = 0, k = 0;
    // A line holds three or four nodes depending on its second number, so its items are fetched
    // one at a time within a single read.
    rd.begin_read();
    if (!rd.item(ie) || !rd.item(k)) read_failure(rd, hgrid_input_error);
    if (ie < 1 || ie > neg_) {
      errmsg = free_format("AQUIRE_HGRID: check hgrid.gr3: element number out of range:", ie);
      parallel_abort(errmsg);
    }
    // Zero marks an element not yet met. As exactly neg_ lines are read and each must bring a new
    // number in 1..neg_, no element can be left out once the loop ends.
    if (w.i34gb[ie] != 0) {
      errmsg = free_format("AQUIRE_HGRID: check hgrid.gr3: element listed twice:", ie);
      parallel_abort(errmsg);
    }
    if (k != 3 && k != 4) {
      errmsg = free_format("AQUIRE_HGRID: Unknown type of element", ie, k);
      parallel_abort(errmsg);
    }
    if (k == 4) lhas_quad = true;
    w.i34gb[ie] = k;
    for (int j = 1; j <= k; ++j) {
      int n = 0;
      if (!rd.item(n)) read_failure(rd, hgrid_input_error);
      if (n < 1 || n > npg_) {
        errmsg = free_format("AQUIRE_HGRID: check hgrid.gr3: node of element out of range:", ie, n);
        parallel_abort(errmsg);
      }
      w.nm(j, ie) = n;
    }
  }
  mirror_line(free_format("lhas_quad=", lhas_quad));
  // The boundary blocks start here, but they are read only after the sides are numbered, so the
  // place is remembered for the later seek.
  w.pos_bnd = rd.tell();
  w.line_bnd = rd.tell_line();

  // Balls: counts, hanging nodes, then the elements in increasing number.
  table_or_stop("AQUIRE_HGRID: nnegb allocation failure",
                [&] { w.nnegb.assign(std::size_t(npg_) + 1, 0); });
  // This pass only counts, because the largest ball must be known before the ball table can be
  // sized.
  for (int ie = 1; ie <= neg_; ++ie)
    for (int j = 1; j <= w.i34gb[ie]; ++j) ++w.nnegb[w.nm(j, ie)];
  // Every hanging node is written out before the stop, so one run shows them all. The test and the
  // stop are on rank 0, so the other processes must get through the following code with an empty
  // ball until the abort reaches them.
  if (myrank == 0) {
    bool hanging = false;
    for (int i = 1; i <= npg_; ++i)
      if (w.nnegb[i] == 0) {
        hanging = true;
        write_line(unit::fatal_errors, free_format("Hanging node:", i));
      }
    if (hanging) parallel_abort("AQUIRE_HGRID: check fort.11 for hanging nodes");
  }
  mnei = 0;
  for (int i = 1; i <= npg_; ++i) mnei = std::max(mnei, w.nnegb[i]);
  w.mnei = mnei;
  table_or_stop("AQUIRE_HGRID: inegb allocation failure",
                [&] { w.inegb.assign(std::size_t(npg_ + 1) * std::size_t(std::max(mnei, 1)), 0); });
  // The counts are cleared and used again as fill positions. Each ends at its former value, and as
  // elements are visited in increasing number, so is each ball.
  std::fill(w.nnegb.begin(), w.nnegb.end(), 0);
  for (int ie = 1; ie <= neg_; ++ie)
    for (int j = 1; j <= w.i34gb[ie]; ++j) {
      const int n = w.nm(j, ie);
      w.ine(++w.nnegb[n], n) = ie;
    }

  // Bound on the neighbour nodes of a node: one more than the sum over its ball of the
  // elements' node counts less 2.
  mnei_p = 0;
  // Going round the node, each element adds its nodes except the node itself and the one shared
  // with the next element: 1 for a triangle, 2 for a quad. Six triangles give 6 + 1 = 7 and four
  // quads give 8 + 1 = 9. The extra one is needed on a boundary, where the last element's far node
  // is not shared.
  for (int i = 1; i <= npg_; ++i) {
    int sum = 0;
    for (int k = 1; k <= w.nnegb[i]; ++k) sum += w.i34gb[w.ine(k, i)] - 2;
    mnei_p = std::max(mnei_p, sum + 1);
  }
  if (!full_aquire) mirror_line(free_format("mnei, mnei_p = ", mnei, mnei_p));

  // Neighbours across sides; a shared side traversed the same way twice is an orientation
  // fault.
  table_or_stop("AQUIRE_HGRID: ic3gb allocation failure",
                [&] { w.ic3gb.assign(4 * (std::size_t(neg_) + 1), 0); });
  for (int ie = 1; ie <= neg_; ++ie) {
    const int n = w.i34gb[ie];
    for (int j = 1; j <= n; ++j) {
      // Side j runs from the first to the second node after position j, so side 1 of a triangle
      // joins its nodes 2 and 3. For a triangle this is the side opposite node j.
      const int a = w.nm(nxq(1, j, n), ie), b = w.nm(nxq(2, j, n), ie);
      int je = 0;
      // An element across the side must hold both ends, so searching the ball of a for b is enough
      // and avoids a scan of the whole grid. If none is found je stays 0, which marks a boundary
      // side from here on.
      for (int k = 1; k <= w.nnegb[a]; ++k) {
        const int e = w.ine(k, a);
        if (e == ie) continue;
        for (int m = 1; m <= w.i34gb[e]; ++m)
          if (w.nm(m, e) == b) {
            je = e;
            break;
          }
      }
      w.ic3(j, ie) = je;
      // Two elements with the same sense of rotation run along their common side in opposite
      // directions: if this one goes from a to b, the neighbour must go from b to a. The ball
      // ordering further down relies on this.
      if (je != 0) {
        const int nj = w.i34gb[je];
        for (int jj = 1; jj <= nj; ++jj)
          if (w.nm(nxq(1, jj, nj), je) == a && w.nm(nxq(2, jj, nj), je) == b) {
            errmsg = free_format("Elem ", ie, " and ", je, " have opposite orientation");
            parallel_abort(errmsg);
          }
      }
    }
  }

  // Side numbering in the order of the lowest-numbered element holding a side.
  table_or_stop("AQUIRE_HGRID: jsgb allocation failure",
                [&] { w.jsgb.assign(4 * (std::size_t(neg_) + 1), 0); });
  // A side gets its number from its only element or from the lower-numbered of its two, which also
  // writes it into the neighbour. Two triangles sharing a side give 1 to 3 on the first and two
  // new numbers on the second, five in all. When ie is greater than je the number is already
  // there.
  ns_global = 0;
  for (int ie = 1; ie <= neg_; ++ie) {
    const int n = w.i34gb[ie];
    for (int j = 1; j <= n; ++j) {
      const int je = w.ic3(j, ie);
      if (je == 0) {
        w.js(j, ie) = ++ns_global;
      } else if (ie < je) {
        w.js(j, ie) = ++ns_global;
        // The neighbour's own position of the side is found through its link back to ie. No such
        // link means the neighbour table is not symmetric, and the side could not be numbered
        // consistently.
        int l = 0;
        for (int m = 1; m <= w.i34gb[je]; ++m)
          if (w.ic3(m, je) == ie) l = m;
        if (l == 0) {
          errmsg =
              "AQUIRE_HGRID: Wrong ball info" + fmt_i(ie, 6) + fmt_i(j, 6) + fmt_i(ns_global, 6);
          parallel_abort(errmsg);
        }
        w.js(l, je) = ns_global;
      }
    }
  }
  if (ns_global < ne_global || ns_global < np_global) {
    errmsg =
        free_format("AQUIRE_HGRID: weird grid with ns_global < ne_global or ns_global < np_global",
                    np_global, ne_global, ns_global);
    parallel_abort(errmsg);
  }
  if (full_aquire) {
    mirror_line("\nGlobal Grid Size (ne,np,ns,nvrt): " + fmt_i(ne_global, 10) +
                fmt_i(np_global, 10) + fmt_i(ns_global, 10) + fmt_i(nvrt, 10));
    orvane_msgp::parallel_barrier();
  }

  // Open boundaries, then land boundaries.
  table_or_stop("AQUIRE_HGRID: isbnd_global allocation failure",
                [&] { w.isbnd_global.assign(std::size_t(npg_) + 1, 0); });
  // The open block has to come first in the file and in this order of calls: its nodes receive a
  // positive segment number, and the land block then marks only nodes that are still 0.
  rd.seek(w.pos_bnd, w.line_bnd);
  read_boundary_block(
      rd,
      {"open", "neta_global /= total # of open bnd nodes",
       "AQUIRE_HGRID: nond_global allocation failure",
       "AQUIRE_HGRID: iond_global allocation failure", nope_global, neta_global, mnond_global,
       nond_global, iond_global},
      [&](int k, int n) { w.isbnd_global[n] = k; },
      [&](int k) {
        // The count is tested first because an empty segment has no first or last node to compare.
        // A segment of a single node has the same first and last node and is refused as looped
        // too.
        if (nond_global(k) > 0 && iond_global(k, nond_global(k)) == iond_global(k, 1)) {
          errmsg = free_format("Looped open bnd:", k);
          parallel_abort(errmsg);
        }
      });
  read_boundary_block(
      rd,
      {"land", "AQUIRE_HGRID: nvel_global /= total # of land bnd nodes",
       "AQUIRE_HGRID: nlnd_global allocation failure",
       "AQUIRE_HGRID: ilnd_global allocation failure", nland_global, nvel_global, mnlnd_global,
       nlnd_global, ilnd_global},
      [&](int, int n) {
        // A node in both an open and a land segment keeps its open segment number, so -1 means
        // land only.
        if (w.isbnd_global[n] == 0) w.isbnd_global[n] = -1;
      },
      [](int) {});
  rd.close();

  // Ball order: counter-clockwise, from the element leaving the boundary on boundary nodes.
  auto pos_in = [&](int e, int node) {
    for (int m = 1; m <= w.i34gb[e]; ++m)
      if (w.nm(m, e) == node) return m;
    return 0;
  };
  for (int i = 1; i <= npg_; ++i) {
    // The side nxq(n - 1, l, n) starts at node i: for l = 1 in a triangle it is side 3, from node
    // 1 to node 2. The element where that side has no neighbour is the first one
    // counter-clockwise.
    if (w.isbnd_global[i] != 0) {
      int nbs = 0, first = 0;
      for (int k = 1; k <= w.nnegb[i]; ++k) {
        const int e = w.ine(k, i);
        const int l = pos_in(e, i);
        if (l == 0) {
          errmsg = free_format("AQUIRE_HGRID: bomb (1)", i, e);
          parallel_abort(errmsg);
        }
        const int n = w.i34gb[e];
        if (w.ic3(nxq(n - 1, l, n), e) == 0) {
          ++nbs;
          first = k;
        }
      }
      // There must be exactly one such element. None means that the listed node is not on the edge
      // of the grid, and two or more mean that the edge passes through the node several times, so
      // no single walk covers its ball.
      if (nbs != 1) {
        errmsg = free_format("Illegal bnd node", i, w.isbnd_global[i]);
        parallel_abort(errmsg);
      }
      // Only the first place matters here, because the loop below overwrites all the others. On
      // interior nodes the walk starts from the lowest-numbered element.
      std::swap(w.ine(1, i), w.ine(first, i));
    }
    for (int k = 2; k <= w.nnegb[i]; ++k) {
      const int e = w.ine(k - 1, i);
      const int l = pos_in(e, i);
      if (l == 0) {
        errmsg = free_format("AQUIRE_HGRID: bomb (2)", i, e);
        parallel_abort(errmsg);
      }
      const int n = w.i34gb[e];
      // This is the side that ends at node i: for l = 1 in a triangle it is side 2, from node 3 to
      // node 1. Crossing it leads to the next element counter-clockwise.
      const int nb = w.ic3(nxq(n - 2, l, n), e);
      // The walk makes one step fewer than there are elements, so a complete ball never needs to
      // cross a boundary side. An edge node missing from the boundary lists can end up here.
      if (nb == 0) {
        errmsg = free_format("Incomplete ball", i);
        parallel_abort(errmsg);
      }
      w.ine(k, i) = nb;
    }
  }
}

// ---------------------------------------------------------------- numbering

// Builds flat lists from per-entity capacity blocks: entries of g are tmp[cap_off[g-1] ..
// cap_off[g-1] + len[g] - 1]; `extra[g]` reserves a free slot in front (for a ghost entry).
void compact(GlList& gl, int count, const std::vector<std::int64_t>& cap_off,
             const std::vector<llist_type>& tmp, const std::vector<int>& len,
             const std::vector<char>& extra, const char* alloc_text) {
  // Offsets are running sums, so the list of g fills off[g-1] to off[g] - 1. With two entries and
  // a reserved slot it takes three places, the first of which stays at its default until the
  // caller fills it.
  table_or_stop(alloc_text, [&] {
    gl.off.assign(std::size_t(count) + 1, 0);
    for (int g = 1; g <= count; ++g)
      gl.off[g] = gl.off[g - 1] + len[g] + (extra.empty() ? 0 : extra[g]);
    gl.ent.assign(std::size_t(gl.off[count]), llist_type{});
  });
  for (int g = 1; g <= count; ++g) {
    std::int64_t p = gl.off[g - 1] + (extra.empty() ? 0 : extra[g]);
    for (int k = 0; k < len[g]; ++k)
      gl.ent[std::size_t(p + k)] = tmp[std::size_t(cap_off[g - 1] + k)];
  }
}

// Puts (myrank, first local ghost index + k) in front of the lists of the ghosts `gh`.
void prepend_ghosts(GlList& gl, int count, const std::vector<int>& gh, int nres,
                    const char* alloc_text) {
  std::vector<char> extra;
  std::vector<int> len;
  table_or_stop(alloc_text, [&] {
    extra.assign(std::size_t(count) + 1, 0);
    len.assign(std::size_t(count) + 1, 0);
  });
  // One slot is reserved per ghost however often it is named, so gh must hold each number once.
  for (int g : gh) extra[g] = 1;
  // The lengths must be taken before the offsets are moved out of gl. The old offsets then serve
  // as capacity offsets, and the old entries are read from vectors that compact does not
  // overwrite.
  for (int g = 1; g <= count; ++g) len[g] = gl.length(g);
  std::vector<std::int64_t> off = std::move(gl.off);
  std::vector<llist_type> ent = std::move(gl.ent);
  compact(gl, count, off, ent, len, extra, alloc_text);
  // The position in gh fixes the local index, so with 10 residents the third ghost becomes 13. The
  // local-to-global tables are filled in the same order and must stay in step with this. The
  // holders remain behind the new head.
  for (std::size_t k = 0; k < gh.size(); ++k)
    gl.head(gh[k]) = llist_type{myrank, nres + int(k) + 1};
}

void number_entities() {
  HgridWork& w = W;
  const int neg_ = ne_global, npg_ = np_global, nsg_ = ns_global;

  // The owner table is not consulted here, and local and global numbers coincide, so the offsets
  // are simply 0, 1, 2 and so on.
  if (nproc == 1) {
    // One process: every list is (0, global number).
    for (GlList* gl : {&iegl, &ipgl, &isgl}) {
      const int c = gl == &iegl ? neg_ : gl == &ipgl ? npg_ : nsg_;
      table_or_stop(gl == &iegl   ? "AQUIRE_HGRID: iegl allocation failure"
                    : gl == &ipgl ? "AQUIRE_HGRID: ipgl allocation failure"
                                  : "AQUIRE_HGRID: isgl allocation failure",
                    [&] {
                      gl->off.resize(std::size_t(c) + 1);
                      gl->ent.resize(std::size_t(c));
                    });
      for (int g = 0; g <= c; ++g) gl->off[g] = g;
      for (int g = 1; g <= c; ++g) gl->ent[g - 1] = llist_type{0, g};
    }
    ne = neg_;
    np = npg_;
    ns = nsg_;
  } else {
    std::vector<int> neproc, npproc, nsproc;
    table_or_stop("AQUIRE_HGRID: neproc allocation failure",
                  [&] { neproc.assign(std::size_t(nproc), 0); });
    table_or_stop("AQUIRE_HGRID: npproc allocation failure",
                  [&] { npproc.assign(std::size_t(nproc), 0); });
    table_or_stop("AQUIRE_HGRID: nsproc allocation failure",
                  [&] { nsproc.assign(std::size_t(nproc), 0); });
    // Elements: one entry, the owner.
    table_or_stop("AQUIRE_HGRID: iegl allocation failure", [&] {
      iegl.off.resize(std::size_t(neg_) + 1);
      iegl.ent.resize(std::size_t(neg_));
    });
    // An element has exactly one owner, so its offsets are known before any owner is read, and
    // entry g - 1 belongs to element g.
    for (int g = 0; g <= neg_; ++g) iegl.off[g] = g;
    // Nodes and sides: one entry per holder, first met first, in capacity blocks.
    std::vector<std::int64_t> pcap, scap;
    std::vector<llist_type> ptmp, stmp;
    std::vector<int> plen, slen;
    table_or_stop("AQUIRE_HGRID: node allocation failure", [&] {
      pcap.assign(std::size_t(npg_) + 1, 0);
      // A node in no element (refused on rank 0 only) keeps one entry naming no process.
      for (int i = 1; i <= npg_; ++i) pcap[i] = pcap[i - 1] + std::clamp(w.nnegb[i], 1, nproc);
      ptmp.resize(std::size_t(pcap[npg_]));
      plen.assign(std::size_t(npg_) + 1, 0);
    });
    table_or_stop("AQUIRE_HGRID: side allocation failure", [&] {
      scap.assign(std::size_t(nsg_) + 1, 0);
      // At most two elements meet at a side, so two slots are enough for its holders.
      for (int s = 1; s <= nsg_; ++s) scap[s] = scap[s - 1] + std::min(2, nproc);
      stmp.resize(std::size_t(scap[nsg_]));
      slen.assign(std::size_t(nsg_) + 1, 0);
    });
    // Adds rank r to a list unless it is already there, and gives it the next local number of that
    // rank. The lists are bounded by the ball size, so a linear search is enough.
    auto add = [](std::vector<llist_type>& tmp, std::int64_t base, int& len, int r,
                  std::vector<int>& counter) {
      for (int k = 0; k < len; ++k)
        if (tmp[std::size_t(base + k)].rank == r) return;
      tmp[std::size_t(base + len)] = llist_type{r, ++counter[r]};
      ++len;
    };
    // Every process runs this loop over the whole grid and numbers the entities of all ranks, not
    // just its own. The results agree without communication as long as iegrpv holds the same
    // owners everywhere.
    for (int ie = 1; ie <= neg_; ++ie) {
      const int r = iegrpv(ie);
      // The owner indexes the counters of neproc, npproc and nsproc, so it is checked before the
      // first of them is touched.
      if (r < 0 || r >= nproc) {
        errmsg = free_format("AQUIRE_HGRID: owner out of range:", ie, r);
        parallel_abort(errmsg);
      }
      iegl.ent[ie - 1] = llist_type{r, ++neproc[r]};
      const int n = w.i34gb[ie];
      for (int j = 1; j <= n; ++j) {
        const int nd = w.nm(j, ie);
        add(ptmp, pcap[nd - 1], plen[nd], r, npproc);
      }
      for (int j = 1; j <= n; ++j) {
        const int sd = w.js(j, ie);
        add(stmp, scap[sd - 1], slen[sd], r, nsproc);
      }
    }
    for (int i = 1; i <= npg_; ++i) plen[i] = std::max(plen[i], 1);
    compact(ipgl, npg_, pcap, ptmp, plen, {}, "AQUIRE_HGRID: ipgl allocation failure");
    compact(isgl, nsg_, scap, stmp, slen, {}, "AQUIRE_HGRID: isgl allocation failure");
    // The order matters: the swap brings this process's entry to the head, and the sort then
    // leaves the head alone. From here on a head with rank myrank means that the entity is held
    // here.
    swap_llrank(npg_, ipgl);
    sort_llrank(npg_, ipgl);
    swap_llrank(nsg_, isgl);
    sort_llrank(nsg_, isgl);
    ne = neproc[myrank];
    np = npproc[myrank];
    ns = nsproc[myrank];
  }

  // First ghost tier.
  std::vector<int> ieg, ipg, isg;
  if (nproc > 1) {
    table_or_stop("AQUIRE_HGRID: ieg allocation failure", [&] {
      for (int ie = 1; ie <= neg_; ++ie) {
        // A ghost element is owned elsewhere but has at least one node held here. The scan runs in
        // increasing global number, which also becomes the order of the local ghost numbers.
        if (iegl.head(ie).rank == myrank) continue;
        for (int j = 1; j <= w.i34gb[ie]; ++j)
          if (ipgl.head(w.nm(j, ie)).rank == myrank) {
            ieg.push_back(ie);
            break;
          }
      }
    });
    // Ghost nodes and sides: those of the ghost elements held elsewhere, first met first.
    // (Both lists grow in one pass: growing them one after the other raises the peak.)
    const char* ipg_text = "AQUIRE_HGRID: ipg allocation failure";
    const char* isg_text = "AQUIRE_HGRID: isg allocation failure";
    std::vector<char> pin, sin;
    table_or_stop(ipg_text, [&] { pin.assign(std::size_t(npg_) + 1, 0); });
    table_or_stop(isg_text, [&] { sin.assign(std::size_t(nsg_) + 1, 0); });
    // Nodes and sides already held here are skipped, and the flags keep one shared by several
    // ghost elements from being numbered twice.
    for (int ie : ieg)
      for (int j = 1; j <= w.i34gb[ie]; ++j) {
        const int nd = w.nm(j, ie), sd = w.js(j, ie);
        if (ipgl.head(nd).rank != myrank && !pin[nd]) {
          pin[nd] = 1;
          table_or_stop(ipg_text, [&] { ipg.push_back(nd); });
        }
        if (isgl.head(sd).rank != myrank && !sin[sd]) {
          sin[sd] = 1;
          table_or_stop(isg_text, [&] { isg.push_back(sd); });
        }
      }
  }
  // With one process the three lists were never filled, so the ghost counts are 0 and the
  // augmented sizes equal the resident ones.
  neg = int(ieg.size());
  npg = int(ipg.size());
  nsg = int(isg.size());
  nea = ne + neg;
  npa = np + npg;
  nsa = ns + nsg;

  alloc_or_stop("AQUIRE_HGRID: ielg allocation failure", ielg, nea);
  alloc_or_stop("AQUIRE_HGRID: iplg allocation failure", iplg, npa);
  alloc_or_stop("AQUIRE_HGRID: islg allocation failure", islg, nsa);
  // The heads do not show the ghosts yet, so rank myrank still picks out residents only. These
  // fill places 1..ne, and the ghosts follow from ne + 1.
  for (int g = 1; g <= neg_; ++g)
    if (iegl.head(g).rank == myrank) ielg(iegl.head(g).id) = g;
  for (int g = 1; g <= npg_; ++g)
    if (ipgl.head(g).rank == myrank) iplg(ipgl.head(g).id) = g;
  for (int g = 1; g <= nsg_; ++g)
    if (isgl.head(g).rank == myrank) islg(isgl.head(g).id) = g;
  for (int k = 0; k < neg; ++k) ielg(ne + k + 1) = ieg[std::size_t(k)];
  for (int k = 0; k < npg; ++k) iplg(np + k + 1) = ipg[std::size_t(k)];
  for (int k = 0; k < nsg; ++k) islg(ns + k + 1) = isg[std::size_t(k)];
  // After these calls the head of a ghost's list also carries myrank and its local index, which
  // local_or_minus and fill_local_tables depend on. Without ghosts the lists need no rebuilding.
  if (neg > 0) prepend_ghosts(iegl, neg_, ieg, ne, "AQUIRE_HGRID: aug-element allocation failure");
  if (npg > 0) prepend_ghosts(ipgl, npg_, ipg, np, "AQUIRE_HGRID: aug-node allocation failure");
  if (nsg > 0) prepend_ghosts(isgl, nsg_, isg, ns, "AQUIRE_HGRID: aug-side allocation failure");
  alloc_or_stop("AQUIRE_HGRID: iegl2 allocation failure", iegl2, 2, neg_);
}

// Local index of a global node or element, or minus the global number outside the domain.
inline int local_or_minus(const GlList& gl, int g) {
  // Both numberings start at 1, so the sign alone tells the cases apart: global element 57 outside
  // the domain gives -57. In ic3 the value 0 remains free for a boundary side.
  const llist_type& h = gl.head(g);
  return h.rank == myrank ? h.id : -g;
}

void fill_local_tables() {
  HgridWork& w = W;
  alloc_or_stop("AQUIRE_HGRID: i34 allocation failure", i34, nea);
  alloc_or_stop("AQUIRE_HGRID: elnode allocation failure", elnode, 4, nea);
  alloc_or_stop("AQUIRE_HGRID: elside (element-side table) allocation failure", elside, 4, nea);
  alloc_or_stop("AQUIRE_HGRID: ic3 allocation failure", ic3, 4, nea);
  for (int ie = 1; ie <= nea; ++ie) {
    const int g = ielg(ie);
    const int n = w.i34gb[g];
    i34(ie) = n;
    for (int j = 1; j <= n; ++j) {
      // The head can be read without testing its rank: the nodes and sides of a resident element
      // are held here, and those of a ghost element are either held here or were added as ghosts.
      elnode(j, ie) = ipgl.head(w.nm(j, g)).id;
      elside(j, ie) = isgl.head(w.js(j, g)).id;
      const int je = w.ic3(j, g);
      ic3(j, ie) = je == 0 ? 0 : local_or_minus(iegl, je);
    }
  }

  alloc_or_stop("AQUIRE_HGRID: nne allocation failure", nne, npa);
  alloc_or_stop("AQUIRE_HGRID: indel allocation failure", indel, std::max(mnei, 1), npa);
  alloc_or_stop("AQUIRE_HGRID: iself allocation failure", iself, std::max(mnei, 1), npa);
  alloc_or_stop("AQUIRE_HGRID: nnp allocation failure", nnp, npa);
  alloc_or_stop("AQUIRE_HGRID: indnd allocation failure", indnd, mnei_p, npa);
  std::vector<int> nbr;
  table_or_stop("AQUIRE_HGRID: indnd allocation failure",
                [&] { nbr.assign(std::size_t(mnei_p) + 2, 0); });
  for (int ip = 1; ip <= npa; ++ip) {
    const int g = iplg(ip);
    // This is the size of the whole ball, including elements outside the augmented domain. Those
    // appear in indel as negative global numbers, so indel entries need a sign test before use as
    // indices.
    nne(ip) = w.nnegb[g];
    for (int k = 1; k <= nne(ip); ++k) {
      const int e = w.ine(k, g);
      indel(k, ip) = local_or_minus(iegl, e);
      int l = 0;
      for (int m = 1; m <= w.i34gb[e]; ++m)
        if (w.nm(m, e) == g) l = m;
      if (l == 0) {
        errmsg = free_format("AQUIRE_HGRID: bomb (3)", ip, e);
        parallel_abort(errmsg);
      }
      iself(k, ip) = l;
    }
    // Neighbour nodes, counter-clockwise.
    int cnt = 0;
    for (int k = 1; k <= nne(ip); ++k) {
      const int e = w.ine(k, g), l = iself(k, ip), n = w.i34gb[e];
      // The node at n - 1 places on is left out because it is the first one of the next element. A
      // triangle gives one node and a quad two.
      for (int m = 1; m <= n - 2; ++m) {
        ++cnt;
        if (cnt > mnei_p) {
          errmsg = free_format("Too many neighbor nodes (0):", ip, k, m, e, mnei_p);
          parallel_abort(errmsg);
        }
        nbr[std::size_t(cnt)] = w.nm(nxq(m, l, n), e);
      }
    }
    // Closes the circle at the last element. On an interior node its far node must be the first
    // neighbour again, so six triangles give 6 neighbours. On a boundary node it is new and is
    // added, so three triangles give 4.
    if (nne(ip) > 0) {
      const int e = w.ine(nne(ip), g), l = iself(nne(ip), ip), n = w.i34gb[e];
      const int before = w.nm(nxq(n - 1, l, n), e);
      if (w.isbnd_global[g] != 0) {
        ++cnt;
        if (cnt > mnei_p) {
          errmsg = free_format("Too many neighbor nodes:", ip, mnei_p);
          parallel_abort(errmsg);
        }
        nbr[std::size_t(cnt)] = before;
      } else if (cnt < 1 || before != nbr[1]) {
        errmsg = free_format("Broken ball:", ip);
        parallel_abort(errmsg);
      }
    }
    nnp(ip) = cnt;
    // The sign has the same meaning as in indel: a neighbour that is neither resident nor ghost is
    // kept as minus its global number.
    for (int k = 1; k <= cnt; ++k) indnd(k, ip) = local_or_minus(ipgl, nbr[std::size_t(k)]);
  }
}

void second_tier_and_report(bool full_aquire) {
  // A partial call ends here, so it leaves iegl2 allocated but not filled and the second-tier
  // counts at 0.
  if (!full_aquire) return;
  std::vector<int> ieg2;
  if (nproc > 1) {
    table_or_stop("AQUIRE_HGRID: ieg2 allocation failure(2)", [&] {
      std::vector<char> seen(std::size_t(ne_global) + 1, 0);
      // A first-tier ghost counts only if it shares a whole side with the resident part. Its
      // neighbours that are neither resident nor ghost, shown by a negative ic3, form the second
      // tier, and the seen flags keep each from entering twice.
      for (int ie = ne + 1; ie <= nea; ++ie) {
        bool has_res = false;
        for (int j = 1; j <= i34(ie); ++j)
          if (elside(j, ie) <= ns) has_res = true;
        if (!has_res) continue;
        for (int j = 1; j <= i34(ie); ++j) {
          const int je = ic3(j, ie);
          if (je < 0 && !seen[-je]) {
            seen[-je] = 1;
            ieg2.push_back(-je);
          }
        }
      }
    });
  }
  neg2 = int(ieg2.size());
  // In a triangle every other side shares an end with the resident side, so the element across it
  // holds a resident node and is already in the first tier. Only the opposite side of a quad
  // touches neither end, hence a second tier without quads points to inconsistent tables.
  if (!lhas_quad && neg2 != 0) {
    FreeLine l;
    l.text("Pure tri should not have 2-tier:").num(neg2);
    for (int e : ieg2) l.num(e);
    errmsg = l.str();
    parallel_abort(errmsg);
  }
  // The second tier consists of elements alone. Its nodes and sides get no local numbers, so the
  // node and side totals equal those of the first tier.
  npg2 = nsg2 = 0;
  nea2 = nea + neg2;
  npa2 = npa;
  nsa2 = nsa;
  alloc_or_stop("AQUIRE_HGRID: ielg2 allocation failure", ielg2, nea2);
  for (int ie = 1; ie <= nea; ++ie) ielg2(ie) = ielg(ie);
  // Columns start as copies of the list heads, so an element outside both tiers shows its owner
  // and the number it has there.
  for (int g = 1; g <= ne_global; ++g) {
    iegl2(1, g) = iegl.head(g).rank;
    iegl2(2, g) = iegl.head(g).id;
  }
  // This must follow the copy above, whose entries it replaces: with nea = 120 and three elements,
  // they become local 121 to 123. The lists in iegl are not changed, so there these elements still
  // count as outside.
  for (int k = 1; k <= neg2; ++k) {
    ielg2(nea + k) = ieg2[std::size_t(k - 1)];
    iegl2(1, ieg2[std::size_t(k - 1)]) = myrank;
    iegl2(2, ieg2[std::size_t(k - 1)]) = nea + k;
  }

  // The order of the values must match the column titles passed below.
  const int sizes[15] = {nea,  ne,   neg, nea2, neg2, npa,  np,  npg,
                         npa2, npg2, nsa, ns,   nsg,  nsa2, nsg2};
  report_rank_table(sizes, "AQUIRE_HGRID: isbuf allocation failure",
                    "AQUIRE_HGRID: gather subdomain size",
                    "\n**********Augmented Subdomain Sizes**********",
                    " rank     nea      ne     neg     nea2     neg2     npa      np     npg     "
                    "npa2     npg2     nsa      ns     nsg     nsa2     nsg2",
                    5);
  orvane_msgp::parallel_barrier();
}

}  // namespace

// Each step needs the one before it: numbering uses the whole-grid balls and sides, the local
// tables use the list heads including ghosts, and the second tier uses the local ic3 and elside.
// The work tables are released as soon as the last of these is done.
void aquire_hgrid(bool full_aquire) {
  release_grid_state();
  read_topology(full_aquire);
  number_entities();
  fill_local_tables();
  second_tier_and_report(full_aquire);
  W.release();
  read_node_coordinates();
  if (!full_aquire) return;
  element_geometry();
  side_geometry();
  boundary_tables();
}

}  // namespace orvane
