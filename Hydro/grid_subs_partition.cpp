// Element partitioning: a provisional block split, the partial grid read for it, a graph of
// the resident elements weighted by their layers, and the graph partitioner.
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "Core/orvane_alloc.h"
#include "Core/orvane_format.h"
#include "Core/orvane_glbl.h"
#include "Core/orvane_msgp.h"
#include "Core/orvane_read.h"
#include "Core/orvane_units.h"
#include "Core/parmetis_v3.h"
#include "Hydro/grid_subs.h"
#include "Hydro/grid_subs_internal.h"

namespace orvane {

using namespace orvane_glbl;
using orvane_msgp::parallel_abort;

namespace {

constexpr int kMaxNeighbours = 1000;  // distinct graph neighbours of one element

// Layer count of an element from its shallowest node depth (Z levels below S levels).
int layers_z(double dmin) {
  if (dmin <= 0) return 1;
  if (dmin <= h_s) return nvrt - kz;
  for (int k = 1; k <= kz - 1; ++k)
    if (ztot(k) <= -dmin && -dmin < ztot(k + 1)) return nvrt - k;
  return nvrt;
}

}  // namespace

void partition_graph(PartitionGraph& g) {
  using orvane_msgp::myrank;

  // Node coordinates in a plane: as they are, or projected stereographically from the south
  // pole on the sphere.
  Array1<float> xproj, yproj;
  AllocGroup("partition: xproj allocation failure")(xproj, npa)(yproj, npa);
  for (int ip = 1; ip <= npa; ++ip) {
    if (ics == 1) {
      xproj(ip) = float(xnd(ip));
      yproj(ip) = float(ynd(ip));
    } else {
      const double d = znd(ip) + rearth_pole;
      if (d <= 0) {
        errmsg = free_format("PARTITION: remove south pole:", ip, d);
        parallel_abort(errmsg);
      }
      xproj(ip) = float(2 * rearth_eq * xnd(ip) / d);
      yproj(ip) = float(2 * rearth_eq * ynd(ip) / d);
    }
  }

  // Bottom levels of the terrain-following grid, for the layer counts.
  if (ivcor == 1) {
    alloc_or_stop("partition: kbp allocation failure", kbp, npa);
    int nv = 0;
    read_vgrid_nodes(false, nv, [&](int node, int kb, const double*) {
      if (const int ip = local_of(ipgl, node); ip > 0) kbp(ip) = kb;
    });
  }

  // Distinct neighbours (elements sharing a node) of each resident element.
  std::vector<int> scratch;
  grid_detail::table_or_stop("partition: adjncy(1000) allocation failure",
                             [&] { scratch.reserve(kMaxNeighbours); });
  auto neighbours_of = [&](int ie, auto&& visit) {
    for (int j = 1; j <= i34(ie); ++j) {
      const int n = elnode(j, ie);
      for (int m = 1; m <= nne(n); ++m) {
        const int je = indel(m, n);
        if (ielg(je) != ielg(ie)) visit(je);
      }
    }
  };
  std::int64_t nadj = 0;
  for (int ie = 1; ie <= ne; ++ie) {
    scratch.clear();
    neighbours_of(ie, [&](int je) {
      const int g = ielg(je);
      for (int s : scratch)
        if (s == g) return;
      if (int(scratch.size()) >= kMaxNeighbours) parallel_abort("PARTITION: bound (1)");
      scratch.push_back(g);
    });
    nadj += std::int64_t(scratch.size());
  }
  if (nadj > INT32_MAX) parallel_abort("partition: adjncy allocation failure");

  Array1<int>& xadj = g.xadj;
  Array1<int>& adjncy = g.adjncy;
  Array1<int>& adjwgt = g.adjwgt;
  Array1<int>& nlev = g.nlev;
  Array2<int>& vwgt = g.vwgt;
  Array2<float>& xyz = g.xyz;
  alloc_or_stop("partition: xadj allocation failure", xadj, nea + 1);
  alloc_or_stop("partition: adjncy allocation failure", adjncy, int(nadj));
  alloc_or_stop("partition: xyz allocation failure", xyz, 2, nea);
  alloc_or_stop("partition: nlev allocation failure", nlev, nea);
  alloc_or_stop("partition: vwgt allocation failure", vwgt, 4, nea);
  alloc_or_stop("partition: adjwgt allocation failure", adjwgt, int(nadj));

  // Vertex data of every element, ghosts included: the edge weights need the neighbours'
  // layers.
  for (int ie = 1; ie <= nea; ++ie) {
    double sx = 0, sy = 0, dmin = 5e10;
    for (int j = 1; j <= i34(ie); ++j) {
      const int n = elnode(j, ie);
      sx += double(xproj(n)) / i34(ie);
      sy += double(yproj(n)) / i34(ie);
      dmin = std::min(dmin, dp(n));
    }
    xyz(1, ie) = float(sx);
    xyz(2, ie) = float(sy);
    int lev;
    if (ivcor == 1) {
      int kmin = nvrt;
      for (int j = 1; j <= i34(ie); ++j) kmin = std::min(kmin, kbp(elnode(j, ie)));
      lev = nvrt - kmin;
    } else {
      lev = layers_z(dmin);
    }
    nlev(ie) = std::max(lev, 1);
    double nodes = 0, sides = 0;
    for (int j = 1; j <= i34(ie); ++j) {
      nodes += 1.0 / nne(elnode(j, ie));
      sides += ic3(j, ie) == 0 ? 1.0 : 0.5;
    }
    vwgt(1, ie) = nlev(ie);
    vwgt(2, ie) = int(std::lround(nlev(ie) * nodes));
    vwgt(3, ie) = int(std::lround(nlev(ie) * sides));
    vwgt(4, ie) = 1;
  }

  // Graph of the resident elements. A neighbour seen once shares a node only, one seen
  // again shares a side; the weight counts its nodes and sides not shared, times its layers.
  xadj(1) = 1;
  int na = 0;
  for (int ie = 1; ie <= ne; ++ie) {
    const int first = na + 1;
    neighbours_of(ie, [&](int je) {
      const int g = ielg(je);
      for (int k = first; k <= na; ++k)
        if (adjncy(k) == g) {
          adjwgt(k) = (2 * i34(je) - 3) * nlev(je);
          return;
        }
      ++na;
      adjncy(na) = g;
      adjwgt(na) = (2 * i34(je) - 1) * nlev(je);
    });
    xadj(ie + 1) = 1 + na;
  }

  if (ivcor == 1) kbp.deallocate();
}

void partition_hgrid() {
  using orvane_msgp::comm;
  using orvane_msgp::myrank;
  using orvane_msgp::nproc;

  // Grid sizes from the head of hgrid.gr3, checked as the grid reader checks them.
  {
    FreeReader rd;
    if (!rd.open("hgrid.gr3")) parallel_abort("partition: cannot open hgrid.gr3");
    grid_detail::read_grid_counts(rd);
  }

  iegrpv.deallocate();
  alloc_or_stop("partition: iegrpv allocation failure", iegrpv, ne_global);

  if (nproc == 1) {
    ne = ne_global;
    return;
  }
  // The block split below needs one element per process.
  if (ne_global < nproc) {
    errmsg = free_format("partition: fewer elements than processes:", ne_global, nproc);
    parallel_abort(errmsg);
  }

  // Provisional split into equal blocks of global numbers; the last takes the remainder.
  Array1<int> neproc, neprocsum;
  alloc_or_stop("partition: neproc allocation failure", neproc, Ext(0, nproc - 1));
  alloc_or_stop("partition: neprocsum allocation failure", neprocsum, Ext(0, nproc - 1));
  const int q = ne_global / nproc;
  for (int r = 0; r < nproc; ++r) {
    neprocsum(r) = r * q;
    neproc(r) = q;
  }
  neproc(nproc - 1) = ne_global - neprocsum(nproc - 1);
  for (int ie = 1; ie <= ne_global; ++ie) iegrpv(ie) = std::min((ie - 1) / q, nproc - 1);
  ne = neproc(myrank);

  aquire_hgrid(false);

  PartitionGraph graph;
  partition_graph(graph);
  Array1<idx_t> vtxdist, part;

  // First global element of every block, 1-based.
  alloc_or_stop("partition: vtxdist allocation failure", vtxdist, Ext(0, nproc));
  {
    idx_t mine = neprocsum(myrank) + 1;
    orvane_msgp::mpi_check(
        MPI_Allgather(&mine, 1, orvane_msgp::itype, vtxdist.data(), 1, orvane_msgp::itype, comm),
        "partition: mpi_allgather");
  }
  vtxdist(nproc) = ne_global + 1;

  Array1<real_t> tpwgts, ubvec;
  alloc_or_stop("partition: tpwgts allocation failure", tpwgts, 4 * nproc);
  alloc_or_stop("partition: ubvec allocation failure", ubvec, 4);
  tpwgts.fill(real_t(1.0) / real_t(nproc));
  ubvec.fill(real_t(1.01));
  idx_t options[3] = {1, 0, 15};
  alloc_or_stop("partition: part allocation failure", part, ne);

  idx_t wgtflag = 3, numflag = 1, ndims = 2, ncon = 4, nparts = nproc, edgecut = 0;
  ParMETIS_V3_PartGeomKway(vtxdist.data(), graph.xadj.data(), graph.adjncy.data(),
                           graph.vwgt.data(), graph.adjwgt.data(), &wgtflag, &numflag, &ndims,
                           graph.xyz.data(), &ncon, &nparts, tpwgts.data(), ubvec.data(), options,
                           &edgecut, part.data(), &comm);
  for (int ie = 1; ie <= ne; ++ie) part(ie) -= 1;

  // Every process learns every owner, in global element order.
  orvane_msgp::mpi_check(MPI_Allgatherv(part.data(), ne, orvane_msgp::itype, iegrpv.data(),
                                        neproc.data(), neprocsum.data(), orvane_msgp::itype, comm),
                         "partition: mpi_allgatherv");
}

void dump_hgrid() {
  if (orvane_msgp::myrank != 0) return;
  if (!open_unit(unit::global_to_local, "outputs/global_to_local.prop", FileStatus::replace))
    parallel_abort("dump_hgrid: cannot create outputs/global_to_local.prop");
  for (int ie = 1; ie <= ne_global; ++ie)
    write_line(unit::global_to_local, fmt_i(ie, 8) + fmt_x(1) + fmt_i(iegrpv(ie), 4));
  close_unit(unit::global_to_local);
}

}  // namespace orvane
