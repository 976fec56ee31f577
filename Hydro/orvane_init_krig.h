// The pieces of the Kriging stage that the benchmark times on their own: one element's
// neighbourhood and its bordered covariance system.
#pragma once

#include <cstddef>
#include <string>

#include "Core/orvane_array.h"

namespace orvane {

// Work storage for one Kriging system of up to m nodes at a time.
struct KrigingWork {
  Array1<int> mark;        // stamp of the element whose list holds the node [-] (npa)
  Array1<double> x, y, z;  // node coordinates in the element's frame [m] (m)
  Array1<double> full;     // the bordered system, column-major, rows padded to whole blocks [-]
  Array1<double> packed;   // its upper triangle by columns, then factors and inverse [-]
  Array1<double> work;     // work vector of the inversion [-] (m+3)
  Array1<double> zero;     // zeros standing for the columns beyond a system [-] (m+3)
  Array1<int> ipiv;        // pivots of the factorisation [-] (m+3)
  int stamp = 0;           // last stamp handed out
};

// Entries of an m x m triangle packed by columns.
constexpr std::size_t packed_size(int m) {
  return std::size_t(m) * std::size_t(m + 1) / 2;
}

// Creates the storage for systems of up to m nodes (mark is created apart, it is needed
// before m is known); stops with msg when memory is short.
void kriging_work(KrigingWork& w, int m, const std::string& msg);

// Neighbourhood of local element e: its corners, then each corner's neighbour nodes in
// their order, every node once. Writes list[0..n-1] when list is not null; returns n.
// A neighbour outside this process's augmented domain stops the run.
int kriging_neighbourhood(int e, KrigingWork& w, int* list);

// The bordered system of element e over its n nodes (local indices) into w.full (leading
// dimension n + 3 rounded up to a multiple of 4, rows beyond n + 3 zero) and its upper
// triangle, packed by columns, into w.packed.
void kriging_system(int e, const int* nodes, int n, KrigingWork& w);

}  // namespace orvane
