// Benchmark of the Kriging stage of initialisation (stage 13) with a matrix for every element
// (inter_mom 1) on a generated channel of unit triangles at the origin.
//   mpiexec --bind-to none -n P bench_kriging [elements] [repeats]
//   (default 200000 elements, 5 repeats; a few hundred for a quick run)
// Prints, as medians over the repeats with their range (the slowest process each time): the
// stage's matrices per second next to the floor, dsptrf and dsptri alone on the same packed
// systems in the same run (each repeat runs both), the ratio of each repeat's pair, and the
// bytes of akrmat_nd per Kriging element.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "Core/orvane_alloc.h"
#include "Core/orvane_glbl.h"
#include "Core/orvane_msgp.h"
#include "Hydro/lapack_binding.h"
#include "Hydro/orvane_init.h"
#include "Hydro/orvane_init_krig.h"
#include "bench/channel_files.h"
#include "bench/timing.h"
#include "tools/gridgen.h"

namespace {

using namespace orvane_glbl;

// The packed systems of every Kriging element of this process, one after another.
struct Systems {
  std::vector<double> packed;
  std::vector<int> order;  // N of each system
};

Systems packed_systems() {
  Systems s;
  orvane::KrigingWork w;
  orvane::kriging_work(w, mnei_kr, "bench_kriging: work allocation failure");
  for (int e = 1; e <= ne; ++e) {
    const int k = ie_kr(e);
    if (k == 0) continue;
    const int n = itier_nd(0, k), nn = n + 3;
    orvane::kriging_system(e, itier_nd.ptr(1, k), n, w);
    s.packed.insert(s.packed.end(), w.packed.data(), w.packed.data() + orvane::packed_size(nn));
    s.order.push_back(nn);
  }
  return s;
}

// dsptrf and dsptri on every system in turn, in place; the seconds taken.
double factorise_and_invert(std::vector<double>& ap, const std::vector<int>& order,
                            std::vector<int>& ipiv, std::vector<double>& work) {
  const char uplo = 'U';
  const auto t0 = bench::Clock::now();
  double* p = ap.data();
  for (const int nn : order) {
    int info = 0;
    dsptrf_(&uplo, &nn, p, ipiv.data(), &info, 1);
    if (info == 0) dsptri_(&uplo, &nn, p, ipiv.data(), work.data(), &info, 1);
    if (info != 0) std::abort();
    p += orvane::packed_size(nn);
  }
  return bench::seconds_since(t0);
}

}  // namespace

// Arguments: elements of the channel, repeats of each figure.
int main(int argc, char** argv) {
  orvane_msgp::parallel_init();
  const long elements = argc > 1 ? std::atol(argv[1]) : 200000;
  const int repeats = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;

  orvane_gridgen::Channel c = orvane_gridgen::triangle_channel(elements);
  c.nvrt = 2;
  bench::write_channel_files(c);
  ntracers = 3, indvel = 1, prmsl_ref = 101325, rnday = 1, dt = 100, ihfskip = 100, nspool = 10;
  nchi = 1, orvane_init_mod::nadv = 1, ics = 1, kr_co = 1;
  orvane::init_node_tables();
  orvane::init_grid_messaging();
  orvane::init_model_state();
  krvel.fill(1);

  // One run of the stage gives the neighbourhoods of the floor's systems. Then the stage and
  // the floor take turns, so that each pair meets the same load of the machine.
  orvane::init_kriging();
  const Systems s = packed_systems();
  std::vector<int> ipiv(std::size_t(mnei_kr + 3));
  std::vector<double> work(std::size_t(mnei_kr + 3)), ap;
  std::vector<double> t_stage, t_floor, ratio;
  for (int r = 0; r < repeats; ++r) {
    // The run meets the stage with nothing of it allocated.
    orvane::release(itier_nd, akrmat_nd);
    orvane_msgp::parallel_barrier();
    const auto t0 = bench::Clock::now();
    orvane::init_kriging();
    t_stage.push_back(orvane_msgp::allreduce_max(bench::seconds_since(t0), "MPI_Allreduce"));
    ap = s.packed;
    orvane_msgp::parallel_barrier();
    t_floor.push_back(
        orvane_msgp::allreduce_max(factorise_and_invert(ap, s.order, ipiv, work), "MPI_Allreduce"));
    ratio.push_back(t_stage.back() / t_floor.back());
  }

  const int nkr = int(s.order.size());
  const long total = long(orvane_msgp::allreduce_sum(double(nkr), "MPI_Allreduce"));
  double sum_n2 = 0;
  for (const int nn : s.order) sum_n2 += double(nn) * nn;
  const double used = orvane_msgp::allreduce_sum(sum_n2, "MPI_Allreduce");
  const double bytes = orvane_msgp::allreduce_sum(double(akrmat_nd.size()) * 8, "MPI_Allreduce");
  const int mnei = orvane_msgp::allreduce_max(mnei_kr, "MPI_Allreduce");
  if (orvane_msgp::myrank == 0) {
    const bench::Stat st = bench::stat(t_stage), f = bench::stat(t_floor);
    std::printf("elements %d  Kriging elements %ld  processes %d  repeats %d  mnei_kr %d\n",
                ne_global, total, orvane_msgp::nproc, repeats, mnei);
    std::printf("stage 13:          %.4f s (%.4f..%.4f)  %.0f matrices/s\n", st.median, st.lo,
                st.hi, total / st.median);
    std::printf("dsptrf+dsptri:     %.4f s (%.4f..%.4f)  %.0f matrices/s\n", f.median, f.lo, f.hi,
                total / f.median);
    const bench::Stat q = bench::stat(ratio);
    std::printf("stage / floor %.2f (%.2f..%.2f), each repeat's pair\n", q.median, q.lo, q.hi);
    std::printf("akrmat_nd: %.0f bytes per Kriging element (%.0f of them in the blocks used)\n",
                bytes / std::max(1L, total), used * 8 / std::max(1L, total));
  }
  orvane::close_units(1, 2000);
  orvane_msgp::parallel_finalize();
  return 0;
}
