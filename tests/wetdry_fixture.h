// Channel set-up shared by the tests of the wet/dry update and of the node velocities.
#pragma once

#include "Core/orvane_alloc.h"
#include "Core/orvane_glbl.h"
#include "Core/orvane_msgp.h"
#include "Core/orvane_state.h"
#include "grid_fixture.h"

namespace orvane_test {

// Reallocates a (zero-filled) with the given extents: for arrays that no creation group
// holds (grid tables of a hand-made fixture) or that a test sizes its own way.
template <class A, class... E>
void fresh(A& a, E... ext) {
  a.deallocate();
  orvane::alloc_or_stop("test: allocation", a, ext...);
}

// Fresh (zero) model state for the grid in use, through the creation groups: elevations,
// velocities, tracers, wet/dry flags, bottom levels, level heights and the rest.
inline void fresh_wetdry_state() {
  orvane_glbl::release_model_state();
  orvane_glbl::alloc_model_state();
}

// The channel on all processes with contiguous element blocks, the neighbour tables and
// fresh model state (two tracers, h0 = 0.01).
inline void setup_wetdry_channel(const Channel& c) {
  using namespace orvane_glbl;
  orvane_msgp::msgp_reset();
  write_channel(c);
  ntracers = 2;
  const int n = int(orvane_gridgen::element_count(c));
  const int procs = orvane_msgp::nproc;
  setup_grid([&](int ie) { return block_owner(ie, n, procs); });
  orvane_msgp::msgp_tables();
  orvane_msgp::msgp_init();
  h0 = 0.01;
  fresh_wetdry_state();
}

}  // namespace orvane_test
