// Benchmark of do_transport_tvd_imp for 2 tracers on a generated channel of triangles: the
// median time per element-level of repeated calls (the first, which creates the scratch, is
// left out) next to a floor measured in the same run: plain loops streaming the bytes the
// call's horizontal sub-steps, vertical solves and diffusion solve must touch.
//   mpiexec --bind-to none -n P bench_transport [elements (200000)] [levels (20)] [calls (7)]
// (--bind-to none: at one or two processes mpiexec binds rank 0 to core 0, which other jobs
// share.)
#include <mpi.h>
#include <sys/resource.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "Core/orvane_alloc.h"
#include "Core/orvane_glbl.h"
#include "Core/orvane_msgp.h"
#include "Core/orvane_state.h"
#include "Core/orvane_units.h"
#include "Hydro/grid_subs.h"
#include "Hydro/transport_TVD.h"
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

// Median, smallest and largest of a set of samples.
struct Spread {
  double med, lo, hi;
};
Spread spread(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return {v[v.size() / 2], v.front(), v.back()};
}

// Streams `reads` arrays into `writes` arrays of n values each, element by element.
double stream(std::vector<const double*> reads, std::vector<double*> writes, std::int64_t n) {
  double sink = 0;
  for (std::int64_t q = 0; q < n; ++q) {
    double s = 0;
    for (const double* r : reads) s += r[q];
    for (double* w : writes) w[q] = s;
    sink += s;
  }
  return sink;
}

// Peak resident memory of this process so far [KB].
double peak_rss_kb() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return double(ru.ru_maxrss);
}

// Tracer values of the resident prisms, summed in a fixed order: a check that two builds
// computed the same thing.
double checksum() {
  double s = 0;
  for (int i = 1; i <= ne; ++i)
    for (int k = 1; k <= nvrt; ++k)
      for (int m = 1; m <= ntracers; ++m)
        s += tr_el(m, k, i) * (1 + 1e-3 * ((ielg(i) + k + m) % 7));
  return orvane_msgp::allreduce_sum(s, "bench_transport: MPI_Allreduce");
}

// Lines of the sub-step log in this process's warning file: one for every sub-step that the
// Courant limit cut short, so a call makes one sub-step more than it writes lines.
int substep_lines() {
  orvane::flush_units();
  std::ifstream in("outputs/nonfatal_" + orvane::rank4(orvane_msgp::myrank));
  int n = 0;
  for (std::string l; std::getline(in, l);)
    if (l.find("TVD-upwind dtb info:") != std::string::npos) ++n;
  return n;
}

}  // namespace

int main(int argc, char** argv) {
  orvane_msgp::parallel_init();
  const int nel = argc > 1 ? std::atoi(argv[1]) : 200000;
  const int levels = argc > 2 ? std::atoi(argv[2]) : 20;
  const int calls = std::max(1, argc > 3 ? std::atoi(argv[3]) : 7);
  if (orvane_msgp::myrank == 0) std::filesystem::create_directories("outputs");
  orvane_msgp::parallel_barrier();
  (void)orvane::open_unit(orvane::unit::nonfatal,
                          "outputs/nonfatal_" + orvane::rank4(orvane_msgp::myrank),
                          orvane::FileStatus::replace);
  setup(nel, levels);
  const char* red = "bench_transport: MPI_Allreduce";

  // Peak memory of the grid and the model state alone, before the transport's scratch.
  const char* red0 = "bench_transport: MPI_Allreduce";
  const double peak_state_kb = orvane_msgp::allreduce_sum(peak_rss_kb(), red0);

  // The first call creates the scratch; the others are the ones a run repeats every step.
  double dif = 0;
  std::vector<double> t_calls;
  for (int c = 0; c <= calls; ++c) {
    orvane_msgp::parallel_barrier();
    const double t0 = MPI_Wtime();
    orvane::do_transport_tvd_imp(c + 1, true, ntracers, dif);
    const double t = orvane_msgp::allreduce_max(MPI_Wtime() - t0, red);
    if (c > 0) t_calls.push_back(t);
  }
  const double peak_call_kb = orvane_msgp::allreduce_sum(peak_rss_kb(), red);
  const double sum = checksum();
  const int subs = orvane_msgp::allreduce_sum(substep_lines(), red);

  // Floor: what the call must touch, streamed. A horizontal sub-step reads the tracers and
  // the face fluxes and writes the snapshot, the ratios, the limited fluxes and the tracers;
  // the vertical solve reads the tracers, the snapshot, the vertical fluxes and the level
  // heights and writes the tracers; the diffusion solve reads the tracers, the level heights
  // and the node diffusivities and writes the tracers.
  const std::int64_t nt = ntracers, nv = nvrt;
  const std::int64_t n_el = nt * nv * nea, n_fh = nv * nsa, n_rat = nt * nv * nsa,
                     n_fm = nt * nv * ns, n_vf = nv * nt * nea, n_ze = nv * nea, n_nd = nv * npa;
  // The floor streams the call's own arrays (set to 1 after the checksum, so that every pass
  // adds plain numbers): the same bytes, and no second copy raising the peak memory.
  auto take = [](auto& a, std::int64_t n) {
    std::fill_n(a.data(), n, 1.0);
    return a.data();
  };
  double *const a_el = take(tr_el, n_el), *const a_tmp = take(trel_tmp, n_el),
                *const a_fh = take(flux_adv_hface, n_fh), *const a_rat = take(up_rat_hface, n_rat),
                *const a_fm = take(flux_mod_hface, n_fm), *const a_vf = take(flux_adv_vface, n_vf),
                *const a_ze = take(ze, n_ze), *const a_d1 = take(dfh, n_nd),
                *const a_d2 = take(hdif, n_nd);
  double sink = 0;
  auto substep = [&] {
    sink += stream({a_el}, {a_tmp}, n_el);
    sink += stream({a_fh}, {a_rat}, std::min(n_fh, n_rat));
    sink += stream({a_rat}, {}, n_rat);
    sink += stream({a_fh}, {a_fm}, std::min(n_fh, n_fm));
    sink += stream({a_fm, a_tmp}, {a_el}, std::min(n_fm, n_el));
  };
  auto vertical = [&] {
    sink += stream({a_el}, {a_tmp}, n_el);
    sink += stream({a_el, a_tmp, a_vf}, {a_el}, n_el);
    sink += stream({a_ze}, {}, n_ze);
  };
  auto diffusion = [&] {
    sink += stream({a_el}, {a_tmp}, n_el);
    sink += stream({a_tmp}, {a_el}, n_el);
    sink += stream({a_ze, a_d1, a_d2}, {}, n_nd);
  };
  const double subs_per_call = 1 + double(subs) / (calls + 1);
  std::vector<double> t_sub, t_vert, t_own;
  for (int c = 0; c <= calls; ++c) {
    orvane_msgp::parallel_barrier();
    double t0 = MPI_Wtime();
    substep();
    const double ts_own = MPI_Wtime() - t0;
    const double ts = orvane_msgp::allreduce_max(ts_own, red);
    orvane_msgp::parallel_barrier();
    t0 = MPI_Wtime();
    vertical();
    diffusion();
    const double tv_own = MPI_Wtime() - t0;
    const double tv = orvane_msgp::allreduce_max(tv_own, red);
    if (c > 0) {
      t_sub.push_back(ts), t_vert.push_back(tv);
      t_own.push_back(subs_per_call * ts_own + tv_own);
    }
  }
  std::vector<double> t_floor;
  for (std::size_t c = 0; c < t_sub.size(); ++c)
    t_floor.push_back(subs_per_call * t_sub[c] + t_vert[c]);

  // The spread between processes: each one's own floor per own element-level (the same work
  // on every process, so a slow one was held back by the machine, not by the partition), and
  // the work the partition gave each: wet resident prisms, resident and ghost sides.
  std::int64_t prisms = 0;
  for (int i = 1; i <= ne; ++i)
    if (idry_e(i) == 0) prisms += nvrt - kbe(i);
  const double own = spread(t_own).med / double(std::int64_t(ne) * (nvrt - 1));
  auto lo_hi = [&](double v) {
    return std::pair{orvane_msgp::allreduce_min(v, red), orvane_msgp::allreduce_max(v, red)};
  };
  const auto own_lh = lo_hi(own), prisms_lh = lo_hi(double(prisms));
  const auto sides_lh = lo_hi(double(ns)), ghosts_lh = lo_hi(double(nsa - ns));

  const double peak_kb = orvane_msgp::allreduce_sum(peak_rss_kb(), red);

  const std::int64_t total = orvane_msgp::allreduce_sum(std::int64_t(ne) * (nvrt - 1), red);
  if (orvane_msgp::myrank == 0) {
    const Spread call = spread(t_calls), fl = spread(t_floor);
    auto ns_el = [&](double t) { return 1e9 * t / double(total); };
    std::printf("bench_transport: %d elements, %d levels, 2 tracers, %d processes, %d calls\n",
                ne_global, nvrt, orvane_msgp::nproc, calls);
    std::printf("  do_transport_tvd_imp  %10.1f ns per element-level (%.1f .. %.1f)\n",
                ns_el(call.med), ns_el(call.lo), ns_el(call.hi));
    std::printf("  floor (%.1f sub-steps) %10.1f ns per element-level (%.1f .. %.1f)\n",
                subs_per_call, ns_el(fl.med), ns_el(fl.lo), ns_el(fl.hi));
    std::printf("  ratio to floor        %10.2f\n", call.med / std::max(fl.med, 1e-12));
    if (orvane_msgp::nproc > 1) {
      std::printf("  per process: own floor %.1f .. %.1f ns per own element-level\n",
                  1e9 * own_lh.first, 1e9 * own_lh.second);
      std::printf("    wet prisms %.0f .. %.0f, sides %.0f .. %.0f, ghost sides %.0f .. %.0f\n",
                  prisms_lh.first, prisms_lh.second, sides_lh.first, sides_lh.second,
                  ghosts_lh.first, ghosts_lh.second);
    }
    std::printf("  peak memory           %10.2f KB per element (all processes)\n",
                peak_kb / ne_global);
    std::printf("    of which grid and model state %.2f, the calls with the kept scratch %.2f\n",
                peak_state_kb / ne_global, peak_call_kb / ne_global);
    std::printf("  checksum              %.17g (sink %g)\n", sum, sink);
  }
  orvane_glbl::release_model_state();
  orvane::release_transport_scratch();
  orvane_msgp::parallel_finalize();
  return 0;
}
