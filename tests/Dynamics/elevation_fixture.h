// Set-up of the stage 13 suites: the whole initialisation on a channel with injected owners
// (a cold start), then the step's work arrays; the tests fill the inputs of the part they call.
// Helpers gather per-node values by global number.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <span>
#include <string>
#include <vector>

#include "Core/orvane_glbl.h"
#include "Core/orvane_msgp.h"
#include "Hydro/init_tail_fixture.h"
#include "Hydro/orvane_init.h"
#include "Hydro/orvane_step.h"
#include "Hydro/step_elevation.h"
#include "test_support.h"

namespace elev_test {

using orvane_test::abort_text;
using orvane_test::Cells;
using orvane_test::Channel;

// A channel of `nx` by `ny` cells of 100 m by 80 m, 10 m deep, five S levels, closed.
inline Channel channel(int nx, int ny, Cells cells = Cells::tri) {
  Channel c;
  c.nx = nx, c.ny = ny, c.cells = cells, c.dx = 100, c.dy = 80, c.nvrt = 5;
  c.open_west = c.open_east = false;
  return c;
}

class ElevationState : public orvane_test::InitTail {
 protected:
  void SetUp() override {
    InitTail::SetUp();
    orvane_glbl::thetai = 0.6, orvane_glbl::ibdef = 1, orvane_glbl::it_main = 0;
    orvane::ramp = orvane::rampbc = 1;
  }
  void TearDown() override {
    orvane::release_elevation_work();
    orvane::step_release();
    InitTail::TearDown();
  }

  // Initialisation of the channel with `before` run ahead of the initial state, then the
  // step's work arrays; the abort text or "".
  // temp(x), when given, replaces the temperature of the cold start.
  std::string start(const Channel& c, const Owner& owner = blocks(),
                    const std::function<void()>& before = {},
                    const std::function<double(double)>& temp = {}) {
    orvane::step_release();  // of an earlier case of the same test
    write_setup(c);
    if (temp) orvane_test::write_shared("temp.ic", ic_text([&](int j) { return temp(node_x(j)); }));
    const std::string r = run(owner, true, before);
    if (!r.empty()) return r;
    return abort_text([] { orvane::step_prologue(1); });
  }

  // Whole-grid vector by global node: value(i) of the resident nodes, the mean over the
  // processes that hold a node (all of them compute the same row).
  static std::vector<double> by_global_node(const std::function<double(int)>& value) {
    using namespace orvane_glbl;
    std::vector<double> sum(std::size_t(np_global), 0.0), count(std::size_t(np_global), 0.0);
    for (int i = 1; i <= np; ++i) {
      sum[std::size_t(iplg(i) - 1)] += value(i);
      count[std::size_t(iplg(i) - 1)] += 1;
    }
    orvane_msgp::allreduce_sum(std::span<double>(sum), "MPI_Allreduce");
    orvane_msgp::allreduce_sum(std::span<double>(count), "MPI_Allreduce");
    for (std::size_t k = 0; k < sum.size(); ++k) sum[k] /= count[k];
    return sum;
  }

  // The assembled matrix as a dense table by global numbers, row-major (np_global squared).
  static std::vector<double> dense_matrix() {
    using namespace orvane_glbl;
    const std::size_t n = std::size_t(np_global);
    std::vector<double> a(n * n, 0.0), count(n, 0.0);
    for (int i = 1; i <= np; ++i) {
      const std::size_t r = std::size_t(iplg(i) - 1);
      count[r] += 1;
      a[r * n + r] += sparsem(0, i);
      for (int p = 1; p <= nnp(i); ++p)
        a[r * n + std::size_t(iplg(indnd(p, i)) - 1)] += sparsem(p, i);
    }
    orvane_msgp::allreduce_sum(std::span<double>(a), "MPI_Allreduce");
    orvane_msgp::allreduce_sum(std::span<double>(count), "MPI_Allreduce");
    for (std::size_t r = 0; r < n; ++r)
      for (std::size_t c = 0; c < n; ++c) a[r * n + c] /= count[r];
    return a;
  }
};

}  // namespace elev_test
