// Grid set-up: vertical grid, horizontal grid and its topology, resident and ghost
// numbering with the global-to-local lists, geometry and local boundary tables.
#pragma once

#include <functional>

#include "Core/orvane_glbl.h"

namespace orvane {

// Reads vgrid.in and fills the vertical-grid variables (ivcor, nvrt, kz, h_s, ztot, ...).
void aquire_vgrid();

// Reads hgrid.gr3 and builds the numbering for the owner table iegrpv. The partial call
// (false) stops after the node coordinates; the full call builds everything. Collective.
void aquire_hgrid(bool full_aquire);

// Reads the node lines of an ivcor = 1 vgrid.in: skips line 1, reads nvrt from line 2 into
// nvrt_out, then for every node i = 1..np_global in order its number, its bottom level kb
// and the S coordinates of levels kb..nvrt (a line may wrap over several lines); calls
// per_node(i, kb, sig) with sig[k] for k = kb..nvrt (nullptr unless with_sigma).
// Stops through the fatal path on a missing file, an unreadable line or kb outside 1..nvrt.
void read_vgrid_nodes(bool with_sigma, int& nvrt_out,
                      const std::function<void(int node, int kb, const double* sig)>& per_node);

// ---------------------------------------------------------------- global-to-local lists
using orvane_glbl::release_gl;
using orvane_glbl::release_llist;
// For each list whose head is not this process, exchanges the head with this process's
// entry when there is one.
void swap_llrank(int count, orvane_glbl::GlList& gl);
// For each list, sorts the entries behind the head by increasing rank.
void sort_llrank(int count, orvane_glbl::GlList& gl);

// ---------------------------------------------------------------- geometry helpers
// Signed area of the triangle (x1,y1), (x2,y2), (x3,y3), positive counter-clockwise.
double signa(double x1, double x2, double x3, double y1, double y2, double y3);
// Longitude and latitude [rad] of an earth-centred point; stops at the centre.
void compute_ll(double x, double y, double z, double& lon, double& lat);
// (x3, y3, z3) = (x1, y1, z1) x (x2, y2, z2).
void cross_product(double x1, double y1, double z1, double x2, double y2, double z2, double& x3,
                   double& y3, double& z3);

}  // namespace orvane

// ---------------------------------------------------------------- element partitioning
namespace orvane {

// Decides the owner of every element (iegrpv) with a weighted graph partition of a
// provisional block split; reads the grid partially for that split. Collective.
void partition_hgrid();

// The weighted graph partition_hgrid hands the partitioner, built from the grid of the
// partial read: for resident elements 1..ne their neighbours (global numbers, 1-based
// starts in xadj) and edge weights; for every element 1..nea its layer count, its four
// vertex weights and its centre in the projected plane.
struct PartitionGraph {
  Array1<int> xadj;    // (nea + 1)
  Array1<int> adjncy;  // (neighbour entries)
  Array1<int> adjwgt;  // (neighbour entries)
  Array1<int> nlev;    // (nea)
  Array2<int> vwgt;    // (4, nea)
  Array2<float> xyz;   // (2, nea)
};
void partition_graph(PartitionGraph& g);

// Rank 0 writes the owner of every element to outputs/global_to_local.prop.
void dump_hgrid();

}  // namespace orvane
