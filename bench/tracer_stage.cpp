// Benchmark of the per-element work of stages 17 and 18 that does not call another kernel:
// point sources, nudging and the fill below the bed, the nodal tracers rebuilt from the
// prisms (stage 17); the tracer inventory, the depth-averaged velocity and its maxima, the
// energy budget and the region fluxes (stage 18); on a generated channel of triangles, three
// tracers, a source in every tenth element and the temperature nudged.
//   mpiexec --bind-to none -n P bench_tracer_stage [elements] [levels] [repeats]
//   (default 200000 elements, 20 levels, 5 repeats; a few thousand elements for a quick run)
// Prints, as medians over the repeats with their range (the slowest process each time), each
// part's time per element-level, the floor (one pass reading tr_el and writing tr_nd) and the
// ratio of the parts' sum to the floor.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "Core/orvane_glbl.h"
#include "Core/orvane_msgp.h"
#include "Core/orvane_state.h"
#include "Core/orvane_units.h"
#include "Hydro/misc_subs.h"
#include "Hydro/orvane_init.h"
#include "Hydro/orvane_step.h"
#include "Hydro/step_tracers.h"
#include "bench/channel_files.h"
#include "bench/timing.h"
#include "tools/gridgen.h"

namespace {

using namespace orvane_glbl;

// Three tracers: temperature (nudged toward its start), salinity and one sediment class.
void set_tracers() {
  for (int m = 1; m <= natrm; ++m) ntrs[m] = 0, inu_tr[m] = 0;
  const int slots[] = {itr_tem, itr_sal, itr_sed};
  for (int j = 0; j < 3; ++j) {
    ntrs[slots[j]] = 1;
    irange_tr[1][slots[j]] = irange_tr[2][slots[j]] = j + 1;
  }
  inu_tr[itr_tem] = 1;
}

// A moving, stratified state on the levels at rest; sources into every tenth element.
void set_state() {
  for (int j = 1; j <= nsa; ++j)
    for (int k = 1; k <= nvrt; ++k) su2(k, j) = 0.3 + 0.01 * k, sv2(k, j) = 0.05;
  for (int i = 1; i <= npa; ++i) {
    tr_nudge(itr_tem, i) = 1e-5;
    for (int k = 1; k <= nvrt; ++k) {
      uu2(k, i) = 0.3 + 0.01 * k, vv2(k, i) = 0.05;
      prho(k, i) = 1000 + 0.01 * (nvrt - k);
      for (int m = 1; m <= ntracers; ++m) tr_nd0(m, k, i) = 10 * m + 0.1 * k;
    }
  }
  for (int e = 1; e <= nea; ++e) {
    iflux_e(e) = int(xctr(e) / 2000) % 3;
    orvane::vsource_e(e) = ielg(e) % 10 == 0 ? 0.5 : 0;
    for (int m = 1; m <= ntracers; ++m) {
      orvane::msource(m, e) = m == 2 ? -99 : 5 * m;
      for (int k = 1; k <= nvrt; ++k) tr_el(m, k, e) = 10 * m + 0.1 * k + 1e-6 * (ielg(e) % 7);
    }
  }
}

// The floor: one pass reading every prism of tr_el and writing every node level of tr_nd.
double floor_pass() {
  const auto t0 = bench::Clock::now();
  const std::size_t block = std::size_t(ntracers) * nvrt;
  const double* el = tr_el.data();
  double* nd = tr_nd.data();
  const int pairs = std::min(npa, nea / 2);
  for (int i = 0; i < pairs; ++i) {
    const double *a = el + 2 * i * block, *b = a + block;
    double* out = nd + i * block;
    for (std::size_t q = 0; q < block; ++q) out[q] = 0.5 * (a[q] + b[q]);
  }
  return bench::seconds_since(t0);
}

}  // namespace

int main(int argc, char** argv) {
  orvane_msgp::parallel_init();
  const auto arg = [&](int i, long fallback) { return argc > i ? std::atol(argv[i]) : fallback; };
  const long elements = arg(1, 200000);
  const int levels = int(std::max(3L, arg(2, 20))), repeats = int(std::max(1L, arg(3, 5)));
  const int myrank = orvane_msgp::myrank;

  orvane_gridgen::Channel c = orvane_gridgen::triangle_channel(elements);
  c.dx = c.dy = 100, c.nvrt = levels;
  bench::write_channel_files(c);
  if (myrank == 0) {
    (void)orvane::open_unit(orvane::unit::total_tr, "bench_total_TR.dat",
                            orvane::FileStatus::replace);
    (void)orvane::open_unit(orvane::unit::flux, "bench_flux.dat", orvane::FileStatus::replace);
    (void)orvane::open_unit(orvane::unit::total, "bench_total.dat", orvane::FileStatus::replace);
  }
  set_tracers();
  ntracers = 3, indvel = 1, h0 = 0.01, dt = 100, iflux = 0, if_source = 1;
  bench::init_channel_at_rest();
  iflux = 1, max_flreg = 3;
  alloc_flux_regions();
  orvane::step_prologue(1);
  set_state();

  struct Part {
    const char* name;
    std::function<void(int)> run;
    std::vector<double> t;
  };
  std::vector<Part> parts = {
      {"sources", [](int) { orvane::tracer_point_sources(); }, {}},
      {"nudging", [](int) { orvane::tracer_nudging(); }, {}},
      {"nodal tracers", [](int) { orvane::tracer_nodal_values(); }, {}},
      {"inventory", [](int it) { orvane::tracer_inventory(it * dt); }, {}},
      {"depth average", [](int it) { orvane::depth_averaged_maxima(it); }, {}},
      {"energy budget", [](int it) { orvane::energy_budget(it * dt); }, {}},
      {"region fluxes", [](int it) { orvane::region_fluxes(it * dt); }, {}},
  };
  std::vector<double> t_sum, t_floor;
  for (int r = 0; r < repeats; ++r) {
    double sum = 0;
    for (auto& p : parts) {
      orvane_msgp::parallel_barrier();
      const auto t0 = bench::Clock::now();
      p.run(r + 1);
      const double t = orvane_msgp::allreduce_max(bench::seconds_since(t0), "MPI_Allreduce");
      p.t.push_back(t);
      sum += t;
    }
    t_sum.push_back(sum);
    orvane_msgp::parallel_barrier();
    t_floor.push_back(orvane_msgp::allreduce_max(floor_pass(), "MPI_Allreduce"));
  }
  // Element-levels of the busiest process, and a check value that does not depend on the
  // process count.
  const double el_levels = orvane_msgp::allreduce_max(double(nea) * nvrt, "MPI_Allreduce");
  double tr_top = 0;
  for (int i = 1; i <= np; ++i) tr_top = std::max(tr_top, tr_nd(1, nvrt, i));
  tr_top = orvane_msgp::allreduce_max(tr_top, "MPI_Allreduce");
  if (myrank == 0) {
    const auto line = [&](const char* name, const std::vector<double>& t) {
      const bench::Stat s = bench::stat(t);
      std::printf("%-14s %7.2f ns per element-level (%.2f..%.2f)\n", name,
                  1e9 * s.median / el_levels, 1e9 * s.lo / el_levels, 1e9 * s.hi / el_levels);
    };
    std::printf("elements %d  levels %d  processes %d  repeats %d\n", ne_global, nvrt,
                orvane_msgp::nproc, repeats);
    for (const auto& p : parts) line(p.name, p.t);
    line("all parts", t_sum);
    line("floor", t_floor);
    std::printf("all parts / floor %.2f  (largest surface temperature %.17g)\n",
                bench::stat(t_sum).median / bench::stat(t_floor).median, tr_top);
  }
  orvane::step_release();
  orvane::close_units(1, 2000);
  orvane_msgp::parallel_finalize();
  return 0;
}
