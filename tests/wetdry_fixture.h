// Channel set-up shared by the tests of the wet/dry update and of the node velocities.
#pragma once

#include "Core/orvane_glbl.h"
#include "Core/orvane_msgp.h"
#include "grid_fixture.h"

namespace orvane_test {

// Reallocates a (zero-filled) with the given extents.
template <class A, class... E>
void fresh(A& a, E... ext) {
  a.deallocate();
  if (!a.allocate(ext...)) orvane_msgp::parallel_abort("test: allocation");
}

// Fresh (zero) elevations, velocities, tracers, wet/dry flags, bottom levels and level
// heights for the grid in use.
inline void fresh_wetdry_state() {
  using namespace orvane_glbl;
  fresh(eta2, npa);
  fresh(su2, nvrt, nsa);
  fresh(sv2, nvrt, nsa);
  fresh(uu2, nvrt, npa);
  fresh(vv2, nvrt, npa);
  fresh(tr_nd, ntracers, nvrt, npa);
  fresh(idry, npa);
  fresh(idry_e, nea);
  fresh(idry_s, nsa);
  fresh(kbp, npa);
  fresh(kbe, nea);
  fresh(kbs, nsa);
  fresh(znl, nvrt, npa);
  fresh(ze, nvrt, nea);
  fresh(zs, nvrt, nsa);
}

// The channel on all processes with contiguous element blocks, the neighbour tables and
// fresh state arrays of the wet/dry routines (two tracers, h0 = 0.01).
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
