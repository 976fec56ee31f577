// Test helper: the 4 x 3 channel of the boundary tests, open at both ends with node 20 moved to
// the land, so that its open boundaries have 4 and 3 nodes; the tracer slots TEM, SAL and SED;
// initialisation stages 3 to 6 on it with injected owners.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "Core/orvane_glbl.h"
#include "Hydro/orvane_init.h"
#include "grid_fixture.h"
#include "test_support.h"

namespace orvane_test {

// Open boundary 1 has the 4 west nodes (top to bottom), boundary 2 the 3 lower east nodes.
inline const char* const kBndChannelBoundaries =
    "2 = Number of open boundaries\n"
    "7 = Total number of open boundary nodes\n"
    "4 = Number of nodes for open boundary 1\n16\n11\n6\n1\n"
    "3 = Number of nodes for open boundary 2\n5\n10\n15\n"
    "2 = Number of land boundaries\n"
    "11 = Total number of land boundary nodes\n"
    "5 0 = Number of nodes for land boundary 1\n1\n2\n3\n4\n5\n"
    "6 0 = Number of nodes for land boundary 2\n15\n20\n19\n18\n17\n16\n";
inline const int kBndChannelWest[] = {16, 11, 6, 1};

// Tracer slots TEM, SAL and SED with these counts, the others empty.
inline void bnd_channel_modules(int tem, int sal, int sed) {
  using namespace orvane_glbl;
  for (int k = 1; k <= natrm; ++k) ntrs[k] = 0, tr_mname[k] = "   ";
  ntrs[itr_tem] = tem, ntrs[itr_sal] = sal, ntrs[itr_sed] = sed;
  tr_mname[itr_tem] = "TEM", tr_mname[itr_sal] = "SAL", tr_mname[itr_sed] = "SED";
  ntracers = 0;
  for (int k = 1; k <= natrm; ++k) {
    irange_tr[1][k] = ntracers + 1;
    ntracers += ntrs[k];
    irange_tr[2][k] = ntracers;
  }
}

// The channel (cells of 100 m x 80 m, 10 m deep) with `levels` levels through stages 3 to 6;
// the histories and state of an earlier run are released first.
inline void bnd_channel_grid(int levels, const std::function<int(int)>& owner) {
  Channel c;
  c.nx = 4, c.ny = 3, c.dx = 100, c.dy = 80, c.nvrt = levels;
  c.open_west = c.open_east = true;
  std::string h = orvane_gridgen::hgrid_text(c);
  h = h.substr(0, h.find("2 = Number of open boundaries")) + kBndChannelBoundaries;
  write_shared("hgrid.gr3", h);
  write_shared("vgrid.in", orvane_gridgen::vgrid_text(c));
  orvane::init_bnd_reset();
  orvane::init_state_reset();
  orvane::init_owner_hook = [owner] { set_owners(owner); };
  open_run_logs();
  ASSERT_EQ(abort_text([] {
              orvane::init_node_tables();
              orvane::init_grid_messaging();
              orvane::init_model_state();
              orvane::init_geometry();
            }),
            "");
}

}  // namespace orvane_test
