// Benchmark of one do_transport_tvd_imp call for 2 tracers on a generated channel of
// triangles: time per element-level next to the floor of one pass that reads and writes the
// same tracer array.
//   bench_transport [elements (200000)] [levels (20)]
#include <mpi.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "Core/orvane_alloc.h"
#include "Core/orvane_glbl.h"
#include "Core/orvane_msgp.h"
#include "Core/orvane_state.h"
#include "Core/orvane_units.h"
#include "Hydro/grid_subs.h"
#include "Hydro/transport_TVD_imp.h"
#include "tools/gridgen.h"

using namespace orvane_glbl;

namespace {

double wave(double a, double b) {
  return std::sin(0.37 * a + 1.3 * b) * std::cos(0.11 * a);
}

void setup(int nel, int levels) {
  orvane_gridgen::Channel c;
  c.cells = orvane_gridgen::Cells::tri;
  c.nx = std::max(2, int(std::lround(std::sqrt(nel * 1.25))));
  c.ny = std::max(1, nel / (2 * c.nx));
  c.dx = c.dy = 200;
  c.depth0 = 20;
  c.nvrt = levels;
  c.open_west = false;
  if (orvane_msgp::myrank == 0) {
    std::ofstream("hgrid.gr3") << orvane_gridgen::hgrid_text(c);
    std::ofstream("vgrid.in") << orvane_gridgen::vgrid_text(c);
  }
  orvane_msgp::parallel_barrier();

  ntracers = 2;
  ntrs[itr_tem] = ntrs[itr_sal] = 1;
  irange_tr[1][itr_tem] = irange_tr[2][itr_tem] = 1;
  irange_tr[1][itr_sal] = irange_tr[2][itr_sal] = 2;
  init_index_tables();
  orvane::aquire_vgrid();
  const int neg = 2 * c.nx * c.ny;
  orvane::alloc_or_stop("bench_transport: iegrpv allocation failure", iegrpv, neg);
  for (int ie = 1; ie <= neg; ++ie)
    iegrpv(ie) = int((long long)(ie - 1) * orvane_msgp::nproc / neg);
  orvane::aquire_hgrid(true);
  orvane_msgp::msgp_tables();
  orvane_msgp::msgp_init();

  orvane_glbl::alloc_model_state();

  const int nt = ntracers;
  const double H = c.depth0;
  for (int i = 1; i <= nea; ++i) {
    kbe(i) = 1, itvd_e(i) = 1;
    for (int k = 1; k <= nvrt; ++k) ze(k, i) = -H + H * (k - 1) / (nvrt - 1);
    for (int m = 1; m <= nt; ++m)
      for (int k = 1; k <= nvrt; ++k)
        flux_adv_vface(k, m, i) = 1e-3 * area(i) * wave(ielg(i), k + 7 * m);
  }
  for (int i = 1; i <= nea2; ++i)
    for (int k = 1; k <= nvrt; ++k)
      for (int m = 1; m <= nt; ++m) tr_el(m, k, i) = 15 + 5 * wave(ielg2(i) * 0.01, k + m);
  for (int j = 1; j <= nsa; ++j) {
    kbs(j) = 1;
    snx(j) = sframe(1, 1, j), sny(j) = sframe(2, 1, j);
    for (int k = 1; k <= nvrt; ++k) {
      zs(k, j) = -H + H * (k - 1) / (nvrt - 1);
      su2(k, j) = 0.3 * wave(islg(j), k);
      sv2(k, j) = 0.3 * wave(islg(j), k + 3);
    }
  }
  for (int j = 1; j <= ns; ++j) delj(j) = 150;
  for (int n = 1; n <= npa; ++n)
    for (int k = 1; k <= nvrt; ++k) dfh(k, n) = 1e-3, hdif(k, n) = 1;
  dt = 100, h_tvd = 1, itr_met = 3, ihdif = 1;
  eps1_tvd_imp = 1e-4, eps2_tvd_imp = 1e-14;
}

}  // namespace

int main(int argc, char** argv) {
  orvane_msgp::parallel_init();
  const int nel = argc > 1 ? std::atoi(argv[1]) : 200000;
  const int levels = argc > 2 ? std::atoi(argv[2]) : 20;
  if (orvane_msgp::myrank == 0) std::filesystem::create_directories("outputs");
  orvane_msgp::parallel_barrier();
  (void)orvane::open_unit(orvane::unit::nonfatal,
                          "outputs/nonfatal_" + orvane::rank4(orvane_msgp::myrank),
                          orvane::FileStatus::replace);
  setup(nel, levels);

  // Floor: one pass reading and writing the tracers of the resident prisms.
  orvane_msgp::parallel_barrier();
  double t0 = MPI_Wtime();
  const int reps = 5;
  for (int r = 0; r < reps; ++r) {
    double* p = tr_el.data();
    const std::int64_t n = std::int64_t(ntracers) * nvrt * ne;
    for (std::int64_t q = 0; q < n; ++q) p[q] = p[q] * 0.999999 + 1e-6;
  }
  orvane_msgp::parallel_barrier();
  const double t_floor = (MPI_Wtime() - t0) / reps;

  double dif = 0;
  orvane_msgp::parallel_barrier();
  t0 = MPI_Wtime();
  orvane::do_transport_tvd_imp(1, true, ntracers, dif);
  orvane_msgp::parallel_barrier();
  const double t_call = MPI_Wtime() - t0;

  const std::int64_t total =
      orvane_msgp::allreduce_sum(std::int64_t(ne) * (nvrt - 1), "bench_transport: MPI_Allreduce");
  if (orvane_msgp::myrank == 0) {
    std::printf("bench_transport: %d elements, %d levels, 2 tracers, %d processes\n", ne_global,
                nvrt, orvane_msgp::nproc);
    std::printf("  do_transport_tvd_imp   %12.3f ns per element-level (%.4f s)\n",
                1e9 * t_call / double(total), t_call);
    std::printf("  floor: one tracer pass %12.3f ns per element-level (%.4f s)\n",
                1e9 * t_floor / double(total), t_floor);
    std::printf("  ratio                  %12.1f\n", t_call / std::max(t_floor, 1e-12));
  }
  orvane_glbl::release_model_state();
  orvane_msgp::parallel_finalize();
  return 0;
}
