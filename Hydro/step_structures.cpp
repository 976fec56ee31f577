// Stage 6 (ihydraulics not 0 and nhtblocks >= 1): structure time series and flows. Reads the
// structure records, their series, eta2, the node marks and the tag-600 tables; leaves the
// flow of every structure (q_block), the downstream elevations (block_refnd2_eta), the blocked
// elements and sides (isblock_el, isblock_sd) and the face velocities (vnth_block).
#include <algorithm>
#include <span>
#include <vector>

#include "Core/orvane_alloc.h"
#include "Core/orvane_glbl.h"
#include "Core/orvane_msgp.h"
#include "Hydro/hydraulic_structures.h"
#include "Hydro/orvane_step.h"
#include "Hydro/stop_run.h"

namespace orvane {

namespace {

using namespace orvane_glbl;
namespace hs = hydraulic_structures;
using orvane_msgp::comm;
using orvane_msgp::mpi_check;
using orvane_msgp::nproc;

constexpr int kStepTag = 601;          // tag of the downstream elevations
constexpr double kNotReceived = -1e6;  // block_refnd2_eta before the exchange [m]
constexpr double kNoVelocity = -99;    // vnth_block of a structure not blocked [m s-1]

// One request per rank: post(r, request) where count(r) is not 0, a null request elsewhere.
template <class Post>
void post_each(const Array1<int>& count, std::vector<MPI_Request>& rq, Post&& post) {
  for (int r = 0; r < nproc; ++r) {
    MPI_Request& q = rq[std::size_t(r)];
    q = MPI_REQUEST_NULL;
    if (count(r) != 0) post(r, q);
  }
}

// The downstream elevations travel from eta2 straight into block_refnd2_eta.
void exchange_elevations() {
  block_refnd2_eta.fill(kNotReceived);
  post_each(nhtsend1, srqst, [](int r, MPI_Request& q) {
    mpi_check(MPI_Isend(eta2.data(), 1, htsend_type[std::size_t(r)], r, kStepTag, comm, &q),
              "MAIN: send error (2)");
  });
  post_each(nhtrecv1, rrqst, [](int r, MPI_Request& q) {
    mpi_check(
        MPI_Irecv(block_refnd2_eta.data(), 1, htrecv_type[std::size_t(r)], r, kStepTag, comm, &q),
        "MAIN: recv error (2)");
  });
  mpi_check(MPI_Waitall(nproc, rrqst.data(), rstat.data()), "MAIN: mpi_waitall rrqst tag=601");
  mpi_check(MPI_Waitall(nproc, srqst.data(), sstat.data()), "MAIN: mpi_waitall srqst tag=601");
}

// Every process holding a structure's upstream reference node as resident computes its flow;
// the mean over them is the flow whatever their number.
void structure_flows() {
  q_block_lcl.fill(0);
  iq_block_lcl.fill(0);
  for (int ib = 1; ib <= hs::nhtblocks; ++ib) {
    const auto& s = hs::structures(ib);
    const int ip = local_of(ipgl, s.ref_node_up);
    if (ip < 1 || ip > np) continue;
    if (const int id = local_of(ipgl, s.ref_node_down); id > 0)
      block_refnd2_eta(ib) = eta2(id);
    else if (block_refnd2_eta(ib) < -999999)
      stop_with("MAIN: htexchange not rite:", ib, s.ref_node_up, s.ref_node_down,
                ipgl.head(s.ref_node_down).rank);
    hs::calc_struc_flow(ib, eta2(ip), block_refnd2_eta(ib), q_block_lcl(ib));
    iq_block_lcl(ib) += 1;
  }
  const auto n = std::size_t(hs::nhtblocks);
  std::copy(q_block_lcl.begin(), q_block_lcl.end(), q_block.begin());
  std::copy(iq_block_lcl.begin(), iq_block_lcl.end(), iq_block.begin());
  orvane_msgp::allreduce_sum(std::span<double>(q_block.data(), n), "MAIN: allreduce q_block");
  orvane_msgp::allreduce_sum(std::span<int>(iq_block.data(), n), "MAIN: allreduce iq_block");
  for (int ib = 1; ib <= hs::nhtblocks; ++ib) {
    if (iq_block(ib) < 1) stop_with("MAIN: q_block left out:", ib, iq_block(ib));
    q_block(ib) /= iq_block(ib);
  }
}

// The block of a blocked structure whose nodes are all structure nodes: the smallest of them.
int blocking_structure(int m) {
  return m >= 1 && hs::structures(m).is_blocked ? m : 0;
}

void blocked_elements() {
  for (int ie = 1; ie <= nea; ++ie) {
    int m = isblock_nd(1, elnode(1, ie));
    for (int j = 2; j <= i34(ie); ++j) m = std::min(m, isblock_nd(1, elnode(j, ie)));
    isblock_el(ie) = blocking_structure(m);
  }
}

// A resident side adds to a face area only on the lowest rank holding it resident: behind this
// process's own entry its list holds the other residents by increasing rank.
bool lowest_resident_holder(int isd) {
  const auto entries = isgl.entries(islg(isd));
  const int me = orvane_msgp::myrank;
  for (std::size_t k = 0; k < entries.size(); ++k)
    if (entries[k].rank == me) return k + 1 == entries.size() || entries[k + 1].rank > me;
  return true;
}

// The face-area table of two values per structure, kept from step to step and made again when
// the structure count changes.
Array2<double> face_area;

Array2<double>& face_area_table() {
  if (!face_area.allocated() || face_area.extent(2) != hs::nhtblocks) {
    release(face_area);
    alloc_or_stop("STEP: block area allocation failure", face_area, 2, hs::nhtblocks);
  }
  return face_area;
}

// Blocked sides and the wet area of both faces of each block, summed over all processes.
void blocked_sides(Array2<double>& area) {
  isblock_sd.fill(0);
  area.fill(0);
  for (int isd = 1; isd <= nsa; ++isd) {
    const int na = isidenode(1, isd), nb = isidenode(2, isd);
    const int m = blocking_structure(std::min(isblock_nd(1, na), isblock_nd(1, nb)));
    if (m == 0 || isblock_nd(1, na) != isblock_nd(1, nb)) continue;
    isblock_sd(1, isd) = m;
    const int f = isblock_nd(2, na);
    if (f != isblock_nd(2, nb)) {
      isblock_sd(2, isd) = -1;
      continue;
    }
    isblock_sd(2, isd) = f;
    if (isd <= ns && lowest_resident_holder(isd))
      area(f, m) += std::max(h0, (eta2(na) + eta2(nb)) / 2 + dps(isd)) * distj(isd);
  }
  orvane_msgp::allreduce_sum(std::span<double>(area.data(), std::size_t(area.size())),
                             "MAIN: allreduce block areas");
}

void face_velocities(int it, const Array2<double>& area) {
  vnth_block.fill(kNoVelocity);
  for (int ib = 1; ib <= hs::nhtblocks; ++ib) {
    if (!hs::structures(ib).is_blocked) continue;
    for (int j = 1; j <= 2; ++j) {
      if (!(area(j, ib) > 0)) stop_with("MAIN: Block areas<=0:", ib, j, area(j, ib), it);
      vnth_block(j, ib) = q_block(ib) / area(j, ib);
    }
  }
}

}  // namespace

void step_structures(int it) {
  hs::read_struct_ts(it * dt);
  exchange_elevations();
  structure_flows();
  blocked_elements();
  Array2<double>& area = face_area_table();
  blocked_sides(area);
  face_velocities(it, area);
}

}  // namespace orvane
