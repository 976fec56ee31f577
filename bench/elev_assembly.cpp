// Time per resident node of the elevation-equation assembly on a generated channel of
// triangles, next to a floor measured in the same run: a loop walking the same ball tables
// (every ball element's area and node) and adding one value into every entry of each row.
// Medians of several samples, with their range, the slowest process counting.
//   mpiexec --bind-to none -n P bench_elev_assembly [elements (default 1000000)] [samples
//   (default 5)]
// Contiguous element blocks per process stand in for the partitioner.
#include <mpi.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "Core/orvane_alloc.h"
#include "Core/orvane_format.h"
#include "Core/orvane_glbl.h"
#include "Core/orvane_msgp.h"
#include "Core/orvane_units.h"
#include "Hydro/grid_subs.h"
#include "Hydro/misc_subs.h"
#include "Hydro/orvane_init.h"
#include "Hydro/orvane_step.h"
#include "Hydro/step_elevation.h"
#include "bench/channel_files.h"
#include "bench/timing.h"
#include "tools/gridgen.h"

namespace {

using namespace orvane;
using namespace orvane_glbl;

double slowest(double v) {
  return orvane_msgp::allreduce_max(v, "bench_elev_assembly: allreduce time");
}

// The channel read with contiguous element blocks per rank, its geometry, levels at rest and
// the step's work arrays.
void setup(const orvane_gridgen::Channel& c) {
  using namespace orvane_msgp;
  bench::write_channel_files(c);
  init_node_tables();
  init_owner_hook = [n = int(orvane_gridgen::element_count(c))] {
    alloc_or_stop("bench_elev_assembly: iegrpv allocation failure", iegrpv, n);
    for (int ie = 1; ie <= n; ++ie) iegrpv(ie) = int((long long)(ie - 1) * nproc / n);
  };
  init_grid_messaging();
  ntracers = 2, h0 = 0.01, dt = 100, thetai = 0.6;
  init_model_state();
  init_geometry();
  levels0(0, 0);
  step_prologue(1);
  for (int i = 1; i <= npa; ++i) eta2(i) = 0.01 * std::sin(1e-3 * xnd(i));
  for (int j = 1; j <= nsa; ++j) {
    hhat(j) = dps(j), uvint(1, j) = 0.1 * dps(j), uvint(2, j) = -0.05;
  }
  for (int e = 1; e <= nea; ++e) expl_uv(1, e) = 1e-3, expl_uv(2, e) = 2e-3;
}

// The floor: per resident node, the ball's area-weighted elevations, added into every entry
// of its row.
double floor_walk() {
  double sink = 0;
  for (int i = 1; i <= np; ++i) {
    double v = 0;
    for (int m = 1; m <= nne(i); ++m) {
      const int ie = indel(m, i);
      v += area(ie) * eta2(elnode(iself(m, i), ie));
    }
    double* row = sparsem.ptr(0, i);
    for (int p = 0; p <= nnp(i); ++p) row[p] += v;
    eta_rhs(i) = v;
    sink += row[0];
  }
  return sink;
}

template <class F>
bench::Stat sample(int samples, F&& f) {
  std::vector<double> t;
  for (int s = 0; s < samples; ++s) {
    orvane_msgp::parallel_barrier();
    const auto t0 = bench::Clock::now();
    f();
    t.push_back(slowest(bench::seconds_since(t0)));
  }
  return bench::stat(t);
}

}  // namespace

int main(int argc, char** argv) {
  using orvane_msgp::myrank;
  orvane_msgp::parallel_init();
  const long elements = argc > 1 ? std::atol(argv[1]) : 1000000;
  const int samples = std::max(1, argc > 2 ? std::atoi(argv[2]) : 5);

  // Work in a fresh directory shared by all ranks.
  char dir[256] = {};
  if (myrank == 0) {
    std::snprintf(dir, sizeof dir, "/tmp/bench_elev_assembly_XXXXXX");
    if (!mkdtemp(dir)) orvane_msgp::parallel_abort("bench_elev_assembly: no work directory");
  }
  orvane_msgp::mpi_check(MPI_Bcast(dir, sizeof dir, MPI_CHAR, 0, orvane_msgp::comm), "MPI_Bcast");
  const std::string home = std::filesystem::current_path().string();
  std::filesystem::current_path(dir);

  orvane_gridgen::Channel c = orvane_gridgen::triangle_channel(elements);
  c.dx = c.dy = 100, c.nvrt = 2;
  const auto t0 = bench::Clock::now();
  setup(c);
  const double t_setup = slowest(bench::seconds_since(t0));

  elevation_assembly(1);  // warm-up
  const bench::Stat model = sample(samples, [] { elevation_assembly(1); });
  double sink = 0;
  floor_walk();
  const bench::Stat floor = sample(samples, [&] { sink += floor_walk(); });

  const int np_max = orvane_msgp::allreduce_max(np, "bench_elev_assembly: allreduce np");
  if (myrank == 0) {
    const double per = 1e9 / np_max;
    std::printf(
        "bench_elev_assembly: %d processes, %d global elements, largest resident node "
        "count %d, set-up %.2f s\n",
        orvane_msgp::nproc, ne_global, np_max, t_setup);
    std::printf("assembly per resident node    %8.2f ns (%.2f .. %.2f)\n", model.median * per,
                model.lo * per, model.hi * per);
    std::printf("floor (ball walk, row adds)   %8.2f ns (%.2f .. %.2f)\n", floor.median * per,
                floor.lo * per, floor.hi * per);
    std::printf("ratio to floor                %8.2f   (target at most 3)\n",
                model.median / floor.median);
    std::printf("(checksum %g)\n", sink);
  }

  step_release();
  close_units(1, 2000);
  std::filesystem::current_path(home);
  if (myrank == 0) std::filesystem::remove_all(dir);
  orvane_msgp::parallel_finalize();
  return 0;
}
