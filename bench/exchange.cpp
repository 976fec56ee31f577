// Ghost exchanges on a generated channel grid, each timed next to a floor measured in the same
// run: the same bytes between the same neighbours, sent as bare non-blocking messages from
// buffers that are already packed, and the same exchange packed by hand (copied out of the
// array, sent bare, copied back in). Also prints the partition's cut and worst imbalance.
// To compare with the floor like with like on one node, run with the MPI library's single-copy
// transfer of contiguous buffers switched off.
//
//   mpiexec -n 8 bench_exchange [cells per side = 816] [levels = 20] [repetitions = 20]
//
// The default size is about one million elements (a checkerboard of quadrilaterals and pairs
// of triangles); `bench_exchange 20 5 3` is a quick run.
#include <mpi.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "Core/orvane_alloc.h"
#include "Core/orvane_format.h"
#include "Core/orvane_glbl.h"
#include "Core/orvane_msgp.h"
#include "Core/orvane_units.h"
#include "Hydro/grid_subs.h"
#include "tools/gridgen.h"

using namespace orvane;
using namespace orvane_msgp;

namespace {

// One call on every process, timed from a common start: the largest time over the processes.
double once(const std::function<void()>& f) {
  parallel_barrier();
  const double t0 = MPI_Wtime();
  f();
  return allreduce_max(MPI_Wtime() - t0, "MPI_Allreduce");
}

// The same messages as an exchange, from packed buffers: count(k) * block values each way.
struct Bare {
  int n = 0;
  std::vector<int> rank, nsend, nrecv;
  bool skip_zero = true;
  int block = 1;
  std::vector<std::vector<double>> sbuf, rbuf;
  std::vector<MPI_Request> rq, sq;

  Bare(int nn, const Array1<int>& rk, const Array1<int>& ns, const Array1<int>& nr, int b,
       bool skip)
      : n(nn), skip_zero(skip), block(b) {
    for (int k = 1; k <= n; ++k) {
      rank.push_back(rk(k));
      nsend.push_back(ns(k));
      nrecv.push_back(nr(k));
      sbuf.emplace_back(std::size_t(ns(k)) * b + 1, 1.0);
      rbuf.emplace_back(std::size_t(nr(k)) * b + 1, 0.0);
    }
    rq.resize(std::size_t(n));
    sq.resize(std::size_t(n));
  }
  void run() {
    for (int k = 0; k < n; ++k) {
      rq[k] = MPI_REQUEST_NULL;
      if (!skip_zero || nrecv[k] > 0)
        mpi_check(
            MPI_Irecv(rbuf[k].data(), nrecv[k] * block, MPI_DOUBLE, rank[k], 99, comm, &rq[k]),
            "MPI_Irecv");
    }
    for (int k = 0; k < n; ++k) {
      sq[k] = MPI_REQUEST_NULL;
      if (!skip_zero || nsend[k] > 0)
        mpi_check(
            MPI_Isend(sbuf[k].data(), nsend[k] * block, MPI_DOUBLE, rank[k], 99, comm, &sq[k]),
            "MPI_Isend");
    }
    mpi_check(MPI_Waitall(n, rq.data(), MPI_STATUSES_IGNORE), "MPI_Waitall");
    mpi_check(MPI_Waitall(n, sq.data(), MPI_STATUSES_IGNORE), "MPI_Waitall");
  }
};

// The alternative design for comparison: the same exchange packed by hand, the entries
// copied out of the array into one buffer per neighbour, sent bare, and copied back in.
struct Packed {
  Bare bare;
  const Array2<int>& isend;
  const Array2<int>& irecv;
  double* base;
  Packed(Bare b, const Array2<int>& is, const Array2<int>& ir, double* a)
      : bare(std::move(b)), isend(is), irecv(ir), base(a) {}
  void run() {
    Bare& m = bare;
    const std::size_t b = std::size_t(m.block);
    for (int k = 0; k < m.n; ++k) {
      m.rq[k] = MPI_REQUEST_NULL;
      if (!m.skip_zero || m.nrecv[k] > 0)
        mpi_check(MPI_Irecv(m.rbuf[k].data(), m.nrecv[k] * m.block, MPI_DOUBLE, m.rank[k], 98, comm,
                            &m.rq[k]),
                  "MPI_Irecv");
    }
    for (int k = 0; k < m.n; ++k) {
      m.sq[k] = MPI_REQUEST_NULL;
      if (m.skip_zero && m.nsend[k] == 0) continue;
      for (int j = 1; j <= m.nsend[k]; ++j)
        std::copy_n(base + std::size_t(isend(j, k + 1) - 1) * b, b, m.sbuf[k].data() + (j - 1) * b);
      mpi_check(MPI_Isend(m.sbuf[k].data(), m.nsend[k] * m.block, MPI_DOUBLE, m.rank[k], 98, comm,
                          &m.sq[k]),
                "MPI_Isend");
    }
    mpi_check(MPI_Waitall(m.n, m.rq.data(), MPI_STATUSES_IGNORE), "MPI_Waitall");
    for (int k = 0; k < m.n; ++k)
      for (int j = 1; j <= m.nrecv[k]; ++j)
        std::copy_n(m.rbuf[k].data() + (j - 1) * b, b, base + std::size_t(irecv(j, k + 1) - 1) * b);
    mpi_check(MPI_Waitall(m.n, m.sq.data(), MPI_STATUSES_IGNORE), "MPI_Waitall");
  }
};

}  // namespace

int main(int argc, char** argv) {
  parallel_init();
  orvane_glbl::init_index_tables();
  const int side = argc > 1 ? std::atoi(argv[1]) : 816;
  const int levels = argc > 2 ? std::atoi(argv[2]) : 20;
  const int reps = argc > 3 ? std::atoi(argv[3]) : 20;

  // A working directory of its own, with the generated grid.
  const std::string dir = "bench_exchange_run";
  if (myrank == 0) {
    std::filesystem::create_directories(dir + "/outputs");
    orvane_gridgen::Channel c;
    c.nx = side, c.ny = side, c.cells = orvane_gridgen::Cells::mixed, c.nvrt = levels;
    std::ofstream(dir + "/hgrid.gr3") << orvane_gridgen::hgrid_text(c);
    std::ofstream(dir + "/vgrid.in") << orvane_gridgen::vgrid_text(c);
  }
  parallel_barrier();
  std::filesystem::current_path(dir);
  if (myrank == 0 && !open_unit(unit::mirror, "mirror.out", FileStatus::replace))
    parallel_abort("bench_exchange: mirror.out");
  if (!open_unit(unit::nonfatal, "outputs/nonfatal_" + rank4(myrank), FileStatus::replace))
    parallel_abort("bench_exchange: nonfatal");

  // The start-up grid sequence, timed as a whole.
  orvane_glbl::ntracers = 2;
  const double t0 = MPI_Wtime();
  aquire_vgrid();
  partition_hgrid();
  aquire_hgrid(true);
  msgp_tables();
  msgp_init();
  parallel_barrier();
  const double t_setup = MPI_Wtime() - t0;

  using namespace orvane_glbl;
  // Cut and balance of the partition, from the generator's own element table.
  if (myrank == 0) {
    orvane_gridgen::Channel c;
    c.nx = side, c.ny = side, c.cells = orvane_gridgen::Cells::mixed, c.nvrt = levels;
    const auto el = orvane_gridgen::elements(c);
    std::vector<int> at_node(std::size_t((side + 1) * (side + 1)) + 1, 0);
    std::map<std::pair<int, int>, std::array<int, 2>> sides;
    for (std::size_t e = 0; e < el.size(); ++e)
      for (std::size_t j = 0; j < el[e].size(); ++j) {
        const int a = el[e][j], b = el[e][(j + 1) % el[e].size()];
        ++at_node[a];
        auto [it, fresh] =
            sides.try_emplace({std::min(a, b), std::max(a, b)}, std::array<int, 2>{int(e), -1});
        if (!fresh) it->second[1] = int(e);
      }
    long long cut = 0;
    for (const auto& [k, two] : sides)
      if (two[1] >= 0 && iegrpv(two[0] + 1) != iegrpv(two[1] + 1)) ++cut;
    const int nlev = levels - 1;  // all terrain-following: nvrt - kz layers
    std::vector<std::array<double, 4>> w(std::size_t(nproc), {0, 0, 0, 0});
    std::array<double, 4> tot = {0, 0, 0, 0};
    for (std::size_t e = 0; e < el.size(); ++e) {
      double nodes = 0, sd = 0;
      for (std::size_t j = 0; j < el[e].size(); ++j) {
        const int a = el[e][j], b = el[e][(j + 1) % el[e].size()];
        nodes += 1.0 / at_node[a];
        sd += sides.at({std::min(a, b), std::max(a, b)})[1] < 0 ? 1.0 : 0.5;
      }
      const std::array<double, 4> v = {double(nlev), std::round(nlev * nodes),
                                       std::round(nlev * sd), 1};
      for (int k = 0; k < 4; ++k) w[iegrpv(int(e) + 1)][k] += v[k], tot[k] += v[k];
    }
    double worst = 0;
    for (int p = 0; p < nproc; ++p)
      for (int k = 0; k < 4; ++k) worst = std::max(worst, w[p][k] / (tot[k] / nproc));
    std::printf("grid: %zu elements, %d levels, %d processes; set-up %.3f s\n", el.size(), levels,
                nproc, t_setup);
    std::printf("partition: cut %lld sides of %zu, worst imbalance %.4f (asked 1.01)\n", cut,
                sides.size(), worst);
  }

  // The three exchanges of the step, each with its floor.
  Array3<double> a_s, a_p, a_e;
  AllocGroup g("bench_exchange: array allocation failure");
  g(a_s, 2, nvrt, nsa)(a_p, ntracers, nvrt, npa)(a_e, ntracers, nvrt, nea2);
  a_s.fill(1), a_p.fill(1), a_e.fill(1);
  struct Row {
    const char* name;
    std::function<void()> exch;
    Bare bare;
    Packed packed;
  };
  Row rows[] = {
      {"exchange_s3d_2", [&] { exchange_s3d_2(a_s); },
       Bare(nnbr_p, nbrrank_p, nssend, nsrecv, 2 * nvrt, true),
       Packed(Bare(nnbr_p, nbrrank_p, nssend, nsrecv, 2 * nvrt, true), issend, isrecv, a_s.data())},
      {"exchange_p3d_tr (2 tracers)", [&] { exchange_p3d_tr(a_p); },
       Bare(nnbr_p, nbrrank_p, npsend, nprecv, ntracers * nvrt, true),
       Packed(Bare(nnbr_p, nbrrank_p, npsend, nprecv, ntracers * nvrt, true), ipsend, iprecv,
              a_p.data())},
      {"exchange_e3d_2t_tr (2 tracers)", [&] { exchange_e3d_2t_tr(a_e); },
       Bare(nnbr_2t, nbrrank_2t, nesend_2t, nerecv_2t, ntracers * nvrt, false),
       Packed(Bare(nnbr_2t, nbrrank_2t, nesend_2t, nerecv_2t, ntracers * nvrt, false), iesend_2t,
              ierecv_2t, a_e.data())},
  };
  // The exchange and its floor alternate, so that both see the same load of a shared
  // machine; the best of the repetitions is kept. On one node a contiguous buffer may travel
  // by a single kernel copy while a derived datatype goes through shared-memory fragments;
  // with that single copy switched off in the MPI library the floor compares like with like.
  for (Row& r : rows) {
    r.exch();
    r.bare.run();
    r.packed.run();
    double t = 1e30, floor = 1e30, packed = 1e30;
    for (int k = 0; k < reps; ++k) {
      t = std::min(t, once(r.exch));
      floor = std::min(floor, once([&] { r.bare.run(); }));
      packed = std::min(packed, once([&] { r.packed.run(); }));
    }
    if (myrank == 0)
      std::printf(
          "%-32s %10.3f ms   floor (bare messages, packed) %10.3f ms   ratio %.2f   packed by "
          "hand %10.3f ms\n",
          r.name, 1e3 * t, 1e3 * floor, floor > 0 ? t / floor : 0.0, 1e3 * packed);
  }

  close_units(1, 2000);
  std::filesystem::current_path("..");
  parallel_barrier();
  if (myrank == 0) std::filesystem::remove_all(dir);
  parallel_finalize();
  return 0;
}
