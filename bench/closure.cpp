// Benchmark of the two-equation closure (stage 10 of a step with itur 3) on a generated
// channel of triangles: every node a 10 m column of evenly spaced levels with a log-law
// velocity, a weak stratification and bottom drag.
//   mpiexec --bind-to none -n P bench_closure [nodes] [levels] [repeats]
//   (default 200000 nodes, 20 levels, 5 repeats; a few thousand nodes for a quick run)
// Prints, as medians over the repeats with their range (the slowest process each time): the
// stage's time per wet node-level next to the floor, the same columns through the kernels
// the stage cannot do without (two tridag solves of its sizes per node and one asm_ per
// level), and their ratio.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Core/orvane_glbl.h"
#include "Core/orvane_msgp.h"
#include "Core/orvane_units.h"
#include "Hydro/misc_subs.h"
#include "Hydro/orvane_init.h"
#include "Hydro/orvane_step.h"
#include "Hydro/solver_subs.h"
#include "bench/channel_files.h"
#include "bench/timing.h"
#include "tools/gridgen.h"

namespace {

using namespace orvane_glbl;

constexpr double kDepth = 10, kUstar = 0.05, kZ0 = 0.01;

// The columns: wet, bed at -10 m, log-law u, density falling 0.05 kg m-3 over the depth.
void set_columns() {
  for (int i = 1; i <= npa; ++i) {
    idry(i) = 0, kbp(i) = 1, dp(i) = kDepth, eta2(i) = 0;
    for (int k = 1; k <= nvrt; ++k) {
      znl(k, i) = -kDepth + kDepth * (k - 1) / (nvrt - 1);
      const double above = znl(k, i) + kDepth;
      uu2(k, i) = kUstar / 0.4 * std::log((above + kZ0) / kZ0);
      vv2(k, i) = 0.1 * uu2(k, i);
      prho(k, i) = 1000 + 0.05 * (1 - above / kDepth);
    }
    cdp(i) = kUstar * kUstar / (uu2(2, i) * uu2(2, i));
    tau(1, i) = 1e-4, tau(2, i) = 0;
  }
}

// The floor: per node two tridag solves of the stage's row count and one asm_ per level.
double floor_pass(double& sum) {
  const int n = nvrt - 1;
  std::vector<double> lower(n, -0.5), diag(n, 2), upper(n, -0.5), rhs(n, 1), sol(n), gam(n);
  const auto t0 = bench::Clock::now();
  for (int i = 1; i <= npa; ++i) {
    for (int s = 0; s < 2; ++s) {
      rhs[0] = 1 + 1e-9 * i;
      orvane::tridag(nvrt, 1, n, 1, lower.data(), diag.data(), upper.data(), rhs.data(), sol.data(),
                     gam.data());
      sum += sol[n / 2];
    }
    for (int k = kbp(i); k <= nvrt; ++k) {
      double vd, td, qd1, qd2;
      orvane::asm_(i, k, vd, td, qd1, qd2);
      sum += vd + td + qd1 + qd2;
    }
  }
  return bench::seconds_since(t0);
}

}  // namespace

int main(int argc, char** argv) {
  orvane_msgp::parallel_init();
  const auto arg = [&](int i, long fallback) { return argc > i ? std::atol(argv[i]) : fallback; };
  const long nodes = arg(1, 200000);
  const int levels = int(std::max(3L, arg(2, 20))), repeats = int(std::max(1L, arg(3, 5)));
  const int myrank = orvane_msgp::myrank;

  orvane_gridgen::Channel c;
  c.ny = std::max(1, int(std::lround(std::sqrt(nodes / 2.0))) - 1);
  c.nx = std::max(1, int(nodes / (c.ny + 1)) - 1);
  c.open_west = c.open_east = true;
  c.dx = c.dy = 100, c.depth0 = kDepth, c.nvrt = levels;
  bench::write_channel_files(c, [&] {
    bench::write_constant("diffmin.gr3", 1e-6, c);
    bench::write_constant("diffmax.gr3", 1, c);
  });
  ntracers = 2, indvel = 1, h0 = 0.01, dt = 100;
  orvane::init_node_tables();
  orvane::init_grid_messaging();
  orvane::init_model_state();
  set_columns();
  itur = 3, mid = "KE", stab = "GA", xlsc0 = 0.5, inter_mom = 0, itr_met = 1;
  orvane::init_closure();
  // Spin-up: the closure's own state, away from its first values.
  for (int it = 1; it <= 3; ++it) orvane::step_closure(it);

  std::vector<double> t_stage, t_floor;
  double sum = 0;
  for (int r = 0; r < repeats; ++r) {
    orvane_msgp::parallel_barrier();
    const auto t0 = bench::Clock::now();
    orvane::step_closure(4 + r);
    t_stage.push_back(orvane_msgp::allreduce_max(bench::seconds_since(t0), "MPI_Allreduce"));
    orvane_msgp::parallel_barrier();
    t_floor.push_back(orvane_msgp::allreduce_max(floor_pass(sum), "MPI_Allreduce"));
  }
  const double node_levels = orvane_msgp::allreduce_max(double(npa) * nvrt, "MPI_Allreduce");
  double dfv_top = 0;  // a check value that does not depend on the process count
  for (int i = 1; i <= np; ++i) dfv_top = std::max(dfv_top, dfv(nvrt / 2, i));
  dfv_top = orvane_msgp::allreduce_max(dfv_top, "MPI_Allreduce");
  if (myrank == 0) {
    const bench::Stat s = bench::stat(t_stage), f = bench::stat(t_floor);
    std::printf("nodes %d  levels %d  processes %d  repeats %d\n", np_global, nvrt,
                orvane_msgp::nproc, repeats);
    std::printf("closure: %.1f ns per node-level (%.1f..%.1f)\n", 1e9 * s.median / node_levels,
                1e9 * s.lo / node_levels, 1e9 * s.hi / node_levels);
    std::printf("floor:   %.1f ns per node-level (%.1f..%.1f)\n", 1e9 * f.median / node_levels,
                1e9 * f.lo / node_levels, 1e9 * f.hi / node_levels);
    std::printf("closure / floor %.2f  (largest mid-depth dfv %.17g, floor sum %.6g)\n",
                s.median / f.median, dfv_top, sum / repeats);
  }
  orvane::close_units(1, 2000);
  orvane_msgp::parallel_finalize();
  return 0;
}
