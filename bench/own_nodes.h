// Benchmark helper: a node list in which this process holds every global node, as the readers
// of per-node files see it, without a grid.
#pragma once

#include <cstddef>

#include "Core/orvane_glbl.h"
#include "Core/orvane_msgp.h"

namespace bench {

// np_global = n; global node k is this process's local node k.
inline void own_every_node(int n) {
  using namespace orvane_glbl;
  np_global = n;
  ipgl.off.resize(std::size_t(n) + 1);
  ipgl.ent.resize(std::size_t(n));
  for (int k = 0; k <= n; ++k) ipgl.off[std::size_t(k)] = k;
  for (int k = 0; k < n; ++k) ipgl.ent[std::size_t(k)] = {orvane_msgp::myrank, k + 1};
}

}  // namespace bench
