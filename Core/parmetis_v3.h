// The distributed graph partitioner the element partitioning calls, with the argument list
// of the version-3 geometric k-way interface (32-bit integers, single-precision reals),
// backed by the serial METIS 5 k-way method: the graph is gathered to rank 0, partitioned
// there with all its constraints, target shares, imbalance vector and seed, and the parts
// are scattered back.
#pragma once

#include <metis.h>
#include <mpi.h>

namespace orvane {

// vtxdist (nproc+1): first global vertex of each process (numflag-based), xadj (nlocal+1),
// adjncy: neighbours by global number, vwgt (ncon x nlocal), adjwgt: one weight per entry of
// adjncy; wgtflag 0 none, 1 edges, 2 vertices, 3 both; tpwgts (nparts x ncon) target share
// of every constraint in every part; ubvec (ncon) allowed imbalance; options (3): used only
// when options[0] is 1, then options[2] is the random seed. xyz and ndims are accepted and
// not needed by the k-way method. The two directions of an edge may carry different
// weights: METIS is given their sum. On return part (nlocal) holds each local vertex's part
// (numflag-based) and edgecut the cut measured in those summed weights, on every process.
// Collective over comm. Any failure (METIS status, a part out of range, a part left
// empty, a malformed graph) stops the run through the fatal path on every process.
// Returns METIS_OK.
int ParMETIS_V3_PartGeomKway(idx_t* vtxdist, idx_t* xadj, idx_t* adjncy, idx_t* vwgt, idx_t* adjwgt,
                             idx_t* wgtflag, idx_t* numflag, idx_t* ndims, real_t* xyz, idx_t* ncon,
                             idx_t* nparts, real_t* tpwgts, real_t* ubvec, idx_t* options,
                             idx_t* edgecut, idx_t* part, MPI_Comm* comm);

}  // namespace orvane
