// Test set-up of the tracer transport: a channel grid with injected owners, flat levels
// over a flat bed, and every array the transport reads, filled from functions of global
// numbers so that any decomposition sees the same fields.
#pragma once

#include <functional>
#include <vector>

#include "grid_fixture.h"

namespace transport_test {

struct Setup {
  orvane_test::Channel ch;           // grid (depth0 is the flat depth)
  int ntracers = 2;                  // slots 1 and 2, then slot 5 for further tracers
  std::function<int(int ie)> owner;  // owning rank of each global element; blocks when unset
};

// Releases the model state and transport scratch an earlier build or test left, then builds
// the grid, the exchange tables and the model state (its creation groups, zero-filled);
// levels are evenly spaced between -depth0 and 0 at every element and side (kbe = kbs = 1),
// all wet.
void build(const Setup& s);

// The scratch arrays of one transport call, for tests of single kernels; released on leaving
// the scope, also when the test fails inside it.
struct ScratchArrays {
  ScratchArrays();
  ~ScratchArrays();
  ScratchArrays(const ScratchArrays&) = delete;
  ScratchArrays& operator=(const ScratchArrays&) = delete;
};

// Side velocity whose normal component at level k gives u_n [m s-1] (tangent 0).
void set_side_normal_velocity(int j, int k, double u_n);

// Deterministic value in [-1, 1] of a tuple of integers.
double hash_value(int a, int b, int c, int d = 0);

// Total tracer mass of the resident prisms of all processes.
double total_mass(int m);

// Tracer values of every global element (ntracers * nvrt per element, by global number),
// gathered on all ranks from the owners.
std::vector<double> gather_tracers();

// Runs f on rank 0 alone, with a communicator of its own, while the other ranks wait.
void on_rank0_alone(const std::function<void()>& f);

}  // namespace transport_test
