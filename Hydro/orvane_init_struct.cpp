// Stage 9, hydraulic structures (ihydraulics not 0): reads hydraulics.in; leaves the structure
// records with touches_rank set, the node marks isblock_nd, the flow directions dir_block, the
// tag-600 tables and the datatypes htsend_type and htrecv_type by which the step brings each
// structure's downstream elevation to the processes computing its flow, and the step's
// structure arrays created and zero.
#include <algorithm>
#include <cmath>
#include <span>

#include "Core/orvane_alloc.h"
#include "Core/orvane_glbl.h"
#include "Core/orvane_msgp.h"
#include "Hydro/hydraulic_structures.h"
#include "Hydro/orvane_init.h"
#include "Hydro/stop_run.h"

namespace orvane {

namespace {

using namespace orvane_glbl;
using hydraulic_structures::nhtblocks;
using hydraulic_structures::structures;
using orvane_msgp::comm;
using orvane_msgp::itype;
using orvane_msgp::mpi_check;
using orvane_msgp::myrank;
using orvane_msgp::nproc;
using orvane_msgp::rtype;

constexpr int kSetupTag = 600;  // tag of the reference-node requests

void alloc_structure_arrays() {
  AllocGroup g("MAIN: Alloc failed (9)");
  g(isblock_nd, 2, npa)(dir_block, 3, nhtblocks)(isblock_sd, 2, nsa)(isblock_el, nea);
  g(q_block, nhtblocks)(vnth_block, 2, nhtblocks)(q_block_lcl, nhtblocks);
  g(iq_block, nhtblocks)(iq_block_lcl, nhtblocks)(block_refnd2_eta, nhtblocks);
}

// Every pair node in this process's domain, ghosts included, gets its structure and side.
void mark_nodes() {
  for (int i = 1; i <= nhtblocks; ++i) {
    auto& s = structures(i);
    for (int p = 1; p <= s.pair_count; ++p)
      for (int k = 1; k <= 2; ++k) {
        const int ip = local_of(ipgl, int(s.node_pairs(k, p)));
        if (ip == 0) continue;
        s.touches_rank = true;
        isblock_nd(1, ip) = i;
        isblock_nd(2, ip) = k;
      }
  }
}

// The mean outward normal of the downstream sides of each structure's elements, made a unit
// vector. Each element is summed once, by its owner.
void flow_directions() {
  Array2<double> d;
  Array1<int> c;
  AllocGroup g("MAIN: failed to alloc. (15)");
  g(d, 3, nhtblocks)(c, nhtblocks);
  for (int e = 1; e <= ne; ++e) {
    int m = isblock_nd(1, elnode(1, e));
    for (int j = 2; j <= i34(e); ++j) m = std::min(m, isblock_nd(1, elnode(j, e)));
    if (m < 1) continue;
    for (int j = 1; j <= i34(e); ++j) {
      const int s = elside(j, e);
      const int a = isidenode(1, s), b = isidenode(2, s);
      if (isblock_nd(1, a) != isblock_nd(1, b))
        stop_with("Check block nodes (0):", iplg(a), iplg(b));
      if (isblock_nd(2, a) != 2 || isblock_nd(2, b) != 2) continue;
      for (int k = 1; k <= 3; ++k) d(k, m) += ssign(j, e) * sframe(k, 1, s);
      c(m) += 1;
    }
  }
  orvane_msgp::allreduce_sum(std::span<double>(d.data(), std::size_t(d.size())),
                             "MAIN: allreduce dir_block");
  orvane_msgp::allreduce_sum(std::span<int>(c.data(), std::size_t(c.size())),
                             "MAIN: allreduce dir_block count");
  for (int i = 1; i <= nhtblocks; ++i) {
    if (c(i) == 0) stop_with("MAIN: orphaned block face:", i);
    double len = 0;
    for (int k = 1; k <= 3; ++k) {
      dir_block(k, i) = d(k, i) / c(i);
      len += dir_block(k, i) * dir_block(k, i);
    }
    len = std::sqrt(len);
    if (len == 0) stop_run("MAIN: 0 dir vector");
    for (int k = 1; k <= 3; ++k) dir_block(k, i) /= len;
  }
}

// Downstream reference nodes this process needs, by the rank that holds them resident.
void count_requests() {
  AllocGroup g("MAIN: Failed to alloc (17)");
  const Ext ranks(0, nproc - 1);
  g(nhtrecv1, ranks)(ihtrecv1_ndgb, nhtblocks, ranks)(ihtrecv1, nhtblocks, ranks);
  g(nhtsend1, ranks)(ihtsend1_ndgb, nhtblocks, ranks)(ihtsend1, nhtblocks, ranks);
  g(send_bsize, nhtblocks)(recv_bsize, nhtblocks);
  assign_or_stop("MAIN: Failed to alloc (17)", htsend_type, std::size_t(nproc), MPI_DATATYPE_NULL);
  assign_or_stop("MAIN: Failed to alloc (17)", htrecv_type, std::size_t(nproc), MPI_DATATYPE_NULL);
  for (int i = 1; i <= nhtblocks; ++i) {
    const auto& s = structures(i);
    const int ip = local_of(ipgl, s.ref_node_up);
    if (ip < 1 || ip > np) continue;
    const int r = ipgl.head(s.ref_node_down).rank;
    if (r == myrank) continue;
    const int n = ++nhtrecv1(r);
    if (n > nhtblocks) stop_run("MAIN: overflow (9)");
    ihtrecv1_ndgb(n, r) = s.ref_node_down;
    ihtrecv1(n, r) = i - 1;
  }
}

// The requests travel to the holders (tag 600), which turn them into local displacements.
void exchange_requests() {
  mpi_check(MPI_Alltoall(nhtrecv1.data(), 1, itype, nhtsend1.data(), 1, itype, comm),
            "MAIN: all2all(2)");
  for (int r = 0; r < nproc; ++r) {
    srqst[std::size_t(r)] = MPI_REQUEST_NULL;
    if (nhtrecv1(r) < 1) continue;
    if (r == myrank) stop_run("MAIN: illegal comm.(1)");
    mpi_check(MPI_Isend(&ihtrecv1_ndgb(1, r), nhtrecv1(r), itype, r, kSetupTag, comm,
                        &srqst[std::size_t(r)]),
              "MAIN: send error (0)");
  }
  for (int r = 0; r < nproc; ++r) {
    rrqst[std::size_t(r)] = MPI_REQUEST_NULL;
    if (nhtsend1(r) > nhtblocks) stop_run("MAIN: nhtsend1(i)>nhtblocks");
    if (nhtsend1(r) < 1) continue;
    if (r == myrank) stop_run("MAIN: illegal comm.(2)");
    mpi_check(MPI_Irecv(&ihtsend1_ndgb(1, r), nhtsend1(r), itype, r, kSetupTag, comm,
                        &rrqst[std::size_t(r)]),
              "MAIN: recv error (0)");
  }
  mpi_check(MPI_Waitall(nproc, rrqst.data(), rstat.data()), "MAIN: mpi_waitall rrqst tag=600");
  mpi_check(MPI_Waitall(nproc, srqst.data(), sstat.data()), "MAIN: mpi_waitall srqst tag=600");
}

void make_datatypes() {
  for (int r = 0; r < nproc; ++r)
    for (int j = 1; j <= nhtsend1(r); ++j) {
      const int g = ihtsend1_ndgb(j, r);
      const int ip = g >= 1 && g <= np_global ? local_of(ipgl, g) : 0;
      if (ip == 0) stop_run("MAIN: send node not mine");
      ihtsend1(j, r) = ip - 1;
    }
  send_bsize.fill(1);
  recv_bsize.fill(1);
  for (int r = 0; r < nproc; ++r) {
    const auto k = std::size_t(r);
    if (nhtsend1(r) >= 1) {
      mpi_check(MPI_Type_create_indexed_block(nhtsend1(r), send_bsize(1), &ihtsend1(1, r), rtype,
                                              &htsend_type[k]),
                "MAIN: create htsend_type");
      mpi_check(MPI_Type_commit(&htsend_type[k]), "commit htsend_type");
    }
    if (nhtrecv1(r) >= 1) {
      mpi_check(MPI_Type_create_indexed_block(nhtrecv1(r), recv_bsize(1), &ihtrecv1(1, r), rtype,
                                              &htrecv_type[k]),
                "MAIN: create htrecv_type");
      mpi_check(MPI_Type_commit(&htrecv_type[k]), "commit htrecv_type");
    }
  }
}

}  // namespace

void init_structures() {
  if (nonhydro == 1) stop_run("MAIN: Non-hydro model cannot be used with hydraulics option.");
  // The reader keeps nothing open and refuses a block_nudge outside [0, 1) itself.
  hydraulic_structures::load_structures("hydraulics.in");
  const double nudge = hydraulic_structures::block_nudge;
  if (!(nudge >= 0 && nudge < 1)) stop_run("MAIN: wrong block_nudge.");
  if (nhtblocks < 1) return;
  alloc_structure_arrays();
  mark_nodes();
  flow_directions();
  count_requests();
  exchange_requests();
  make_datatypes();
}

}  // namespace orvane
