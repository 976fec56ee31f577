// Pieces shared by the tests of stages 17 and 18: three tracers in their module slots, a
// small closed channel, and the run log's last lines.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "Core/orvane_glbl.h"
#include "Core/orvane_msgp.h"
#include "Core/orvane_units.h"
#include "grid_fixture.h"
#include "test_support.h"

namespace tracer_test {

// Temperature in slot 1, salinity in slot 2, one sediment class in slot 5, nothing nudged.
inline void set_tracer_modules() {
  using namespace orvane_glbl;
  for (int m = 1; m <= natrm; ++m)
    ntrs[m] = 0, inu_tr[m] = 0, irange_tr[1][m] = irange_tr[2][m] = 0;
  const int slots[] = {itr_tem, itr_sal, itr_sed};
  for (int j = 0; j < 3; ++j) {
    ntrs[slots[j]] = 1;
    irange_tr[1][slots[j]] = irange_tr[2][slots[j]] = j + 1;
  }
}

// A closed 4 x 2 channel of 100 m triangles, 10 m deep, 5 levels.
inline orvane_test::Channel closed_channel() {
  orvane_test::Channel c;
  c.nx = 4, c.ny = 2, c.dx = c.dy = 100, c.depth0 = 10, c.nvrt = 5;
  c.open_west = c.open_east = false;
  return c;
}

// The last n lines of the run log on rank 0 (none elsewhere).
inline std::vector<std::string> last_log_lines(std::size_t n) {
  orvane::flush_units();
  if (orvane_msgp::myrank != 0) return {};
  const auto l = orvane_test::read_lines("mirror.out");
  return std::vector<std::string>(l.end() - std::ptrdiff_t(std::min(n, l.size())), l.end());
}

}  // namespace tracer_test
