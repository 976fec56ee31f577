// Time per iteration of the elevation solver on a generated channel grid, next to a floor
// measured in the same run: one sparse matrix-vector product over the same matrix stored in
// plain CSR, two dot products and three vector updates, on each process's resident rows.
// Also the set-up of a repeated call: what a call of one iteration takes beyond the time per
// iteration (the gathering pass also makes the first direction, work of the first iteration),
// and a call of no iteration. Medians of several samples, with their spread.
//   mpiexec --bind-to none -n P bench_cg [nodes (default 1000000)] [iterations (default 100)]
//   [samples (default 5)]
// (--bind-to none: at one or two processes mpiexec binds rank 0 to core 0, which other jobs
// share.)
// Contiguous element blocks per process (bands across the channel) stand in for the
// partitioner, so the figures do not depend on its choices.
#include <mpi.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Core/orvane_alloc.h"
#include "Core/orvane_format.h"
#include "Core/orvane_glbl.h"
#include "Core/orvane_msgp.h"
#include "Core/orvane_units.h"
#include "Hydro/grid_subs.h"
#include "Hydro/solver_subs.h"
#include "tools/gridgen.h"

using namespace orvane;
using namespace orvane_glbl;

namespace {

double now() {
  return MPI_Wtime();
}

// Median, smallest and largest of a set of samples.
struct Spread {
  double med, lo, hi;
};
Spread spread(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return {v[v.size() / 2], v.front(), v.back()};
}

double max_over_ranks(double v) {
  return orvane_msgp::allreduce_max(v, "bench_cg: allreduce time");
}

// Writes the channel, reads it with contiguous element blocks per rank, builds the exchanges.
void setup(const orvane_gridgen::Channel& c) {
  using namespace orvane_msgp;
  if (myrank == 0) {
    std::ofstream("hgrid.gr3", std::ios::binary) << orvane_gridgen::hgrid_text(c);
    std::ofstream("vgrid.in", std::ios::binary) << orvane_gridgen::vgrid_text(c);
    std::filesystem::create_directory("outputs");
    (void)open_unit(unit::mirror, "mirror.out", FileStatus::replace);
    (void)open_unit(unit::fatal_errors, "fatal_errors.11", FileStatus::replace);
    (void)open_unit(unit::cg_info, "CG_solver_info.dat", FileStatus::replace);
  }
  MPI_Barrier(comm);
  (void)open_unit(unit::nonfatal, "outputs/nonfatal_" + rank4(myrank), FileStatus::replace);
  init_index_tables();
  aquire_vgrid();
  const int n = int(orvane_gridgen::element_count(c));
  alloc_or_stop("bench_cg: iegrpv allocation failure", iegrpv, n);
  for (int ie = 1; ie <= n; ++ie) iegrpv(ie) = int((long long)(ie - 1) * nproc / n);
  aquire_hgrid(true);
  msgp_tables();
  msgp_init();
}

}  // namespace

int main(int argc, char** argv) {
  using orvane_msgp::myrank;
  using orvane_msgp::nproc;
  orvane_msgp::parallel_init();
  const long nodes = argc > 1 ? std::atol(argv[1]) : 1000000;
  const int iters = argc > 2 ? std::atoi(argv[2]) : 100;
  const int samples = std::max(1, argc > 3 ? std::atoi(argv[3]) : 5);
  const int side = std::max(2, int(std::lround(std::sqrt(double(std::max(nodes, 9L))))) - 1);

  // Work in a fresh directory shared by all ranks.
  char dir[256] = {};
  const std::string home = std::filesystem::current_path().string();
  if (myrank == 0) {
    std::snprintf(dir, sizeof dir, "/tmp/bench_cg_XXXXXX");
    if (!mkdtemp(dir)) orvane_msgp::parallel_abort("bench_cg: no work directory");
  }
  MPI_Bcast(dir, sizeof dir, MPI_CHAR, 0, orvane_msgp::comm);
  std::filesystem::current_path(dir);

  orvane_gridgen::Channel c;
  c.nx = side, c.ny = side, c.dx = 100, c.dy = 100, c.nvrt = 2;
  double t0 = now();
  setup(c);
  const double t_setup = max_over_ranks(now() - t0);

  // Elevation-like system: a mass term on the diagonal plus the gravity-wave Laplacian of the
  // neighbour links; the west column fixed as an open boundary.
  Array2<double> amat;
  Array1<double> sol, rhs, fixed_val;
  Array1<bool> is_fixed;
  AllocGroup("bench_cg: allocation failure")(amat, Ext(0, mnei_p), np)(sol, npa)(rhs, np)(
      fixed_val, npa)(is_fixed, npa);
  const double mass = 1e-4;
  for (int i = 1; i <= np; ++i) {
    amat(0, i) = mass;
    for (int k = 1; k <= nnp(i); ++k) {
      const int j = indnd(k, i);
      const double d2 =
          (xnd(i) - xnd(j)) * (xnd(i) - xnd(j)) + (ynd(i) - ynd(j)) * (ynd(i) - ynd(j));
      const double w = 1e4 / d2;
      amat(k, i) = -w;
      amat(0, i) += w;
    }
    rhs(i) = std::sin(1e-3 * xnd(i)) * std::cos(2e-3 * ynd(i));
  }
  for (int i = 1; i <= npa; ++i)
    if (xnd(i) == 0) is_fixed(i) = true, fixed_val(i) = 0.1;

  // Time per iteration: the difference of two runs of n and 2n iterations (zero tolerance,
  // so both run to the limit), which leaves the set-up of the call out; the set-up is a call
  // of one iteration less that time.
  auto run = [&](int n) {
    for (int i = 1; i <= npa; ++i) sol(i) = 0;
    MPI_Barrier(orvane_msgp::comm);
    const double t = now();
    solve_jcg(1, 1 << 30, n, 0.0, amat, sol, rhs, fixed_val, is_fixed);
    return max_over_ranks(now() - t);
  };
  run(std::max(1, iters / 10));  // warm-up, and the kept system made
  std::vector<double> per_iter_s, one_s, none_s;
  for (int q = 0; q < samples; ++q) {
    const double t1 = run(iters), t2 = run(2 * iters);
    per_iter_s.push_back((t2 - t1) / iters);
    one_s.push_back(run(1));
    none_s.push_back(run(0));
  }
  const Spread per_iter = spread(per_iter_s), no_iter = spread(none_s);
  std::vector<double> setup_s;
  for (double t : one_s) setup_s.push_back(t - per_iter.med);
  const Spread set_up = spread(setup_s);
  // The solution after a fixed number of iterations, weighted by global number: a check that
  // two builds computed the same thing.
  (void)run(iters);
  double check = 0;
  for (int i = 1; i <= np; ++i) check += sol(i) * (1 + 1e-3 * (iplg(i) % 7));
  check = orvane_msgp::allreduce_sum(check, "bench_cg: allreduce checksum");

  // Floor: the same matrix in plain CSR (diagonal included) on the resident rows.
  std::vector<int> ro(std::size_t(np) + 1, 0), cl;
  std::vector<double> vl;
  for (int i = 1; i <= np; ++i) {
    cl.push_back(i - 1), vl.push_back(amat(0, i));
    for (int k = 1; k <= nnp(i); ++k) cl.push_back(indnd(k, i) - 1), vl.push_back(amat(k, i));
    ro[std::size_t(i)] = int(cl.size());
  }
  std::vector<double> x(std::size_t(npa) + 0, 0.0), p(std::size_t(npa) + 0, 1.0),
      q(std::size_t(np) + 0, 0.0), r(std::size_t(np) + 0, 1.0);
  double sink = 0;
  auto floor_loop = [&](int n) {
    MPI_Barrier(orvane_msgp::comm);
    const double t = now();
    for (int it = 0; it < n; ++it) {
      for (int i = 0; i < np; ++i) {
        double s = 0;
        for (int m = ro[std::size_t(i)]; m < ro[std::size_t(i) + 1]; ++m)
          s += vl[std::size_t(m)] * p[std::size_t(cl[std::size_t(m)])];
        q[std::size_t(i)] = s;
      }
      double pq = 0, rr = 0;
      for (int i = 0; i < np; ++i) pq += p[std::size_t(i)] * q[std::size_t(i)];
      const double a = 1e-9 / (1 + std::abs(pq));
      for (int i = 0; i < np; ++i) x[std::size_t(i)] += a * p[std::size_t(i)];
      for (int i = 0; i < np; ++i) r[std::size_t(i)] -= a * q[std::size_t(i)];
      for (int i = 0; i < np; ++i) rr += r[std::size_t(i)] * r[std::size_t(i)];
      const double b = 1 / (1 + std::abs(rr));
      for (int i = 0; i < np; ++i) p[std::size_t(i)] = r[std::size_t(i)] + b * p[std::size_t(i)];
      sink += pq + rr;
    }
    return max_over_ranks(now() - t) / n;
  };
  floor_loop(std::max(1, iters / 10));
  std::vector<double> floor_s;
  for (int q = 0; q < samples; ++q) floor_s.push_back(floor_loop(iters));
  const Spread fl = spread(floor_s);

  const int np_max = orvane_msgp::allreduce_max(np, "bench_cg: allreduce np");
  const int np_sum = orvane_msgp::allreduce_sum(np, "bench_cg: allreduce np");
  if (myrank == 0) {
    std::printf(
        "bench_cg: %d processes, %d global nodes, largest resident count %d (sum %d), "
        "grid set-up %.2f s\n",
        nproc, np_global, np_max, np_sum, t_setup);
    std::printf("solve_jcg time per iteration    %10.3f ms (%.3f .. %.3f)\n", per_iter.med * 1e3,
                per_iter.lo * 1e3, per_iter.hi * 1e3);
    std::printf("floor (CSR SpMV, 2 dots, 3 upd) %10.3f ms (%.3f .. %.3f)\n", fl.med * 1e3,
                fl.lo * 1e3, fl.hi * 1e3);
    std::printf("ratio to floor                  %10.3f\n", per_iter.med / fl.med);
    std::printf("set-up of a repeated call       %10.3f ms (%.3f .. %.3f), %.2f iterations\n",
                set_up.med * 1e3, set_up.lo * 1e3, set_up.hi * 1e3, set_up.med / per_iter.med);
    std::printf("a call of no iteration          %10.3f ms (%.3f .. %.3f), %.2f iterations\n",
                no_iter.med * 1e3, no_iter.lo * 1e3, no_iter.hi * 1e3, no_iter.med / per_iter.med);
    std::printf("iterations per second           %10.1f\n", 1 / per_iter.med);
    std::printf("checksum                        %.17g (sink %g)\n", check, sink);
  }

  orvane::close_units(1, 2000);
  MPI_Barrier(orvane_msgp::comm);
  std::filesystem::current_path(home);
  if (myrank == 0) std::filesystem::remove_all(dir);
  orvane_msgp::parallel_finalize();
  return 0;
}
