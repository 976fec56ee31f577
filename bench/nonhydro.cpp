// Benchmark of the non-hydrostatic correction (stage 15) on one process: generated closed
// channels of triangles with a sloping bed, S levels and a flow with divergence, at two sizes.
//   mpiexec -n 1 bench_nonhydro [small nodes (5000)] [large nodes (20000)] [levels (20)]
//                               [repeats (3)]
// Prints for each size, as medians over the repeats with their range: the whole stage, its
// assembly (step 5) and its one-process symmetry check per node-level, next to the floor of one
// pass writing and reading the matrix's bytes; the stage's peak memory beyond the state (the
// rise of the resident set's high-water mark over one call). Then the large-to-small ratios of
// time and memory per the size ratio (1 for linear growth) and the symmetry check over the
// assembly.
#include <malloc.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "Core/orvane_glbl.h"
#include "Core/orvane_msgp.h"
#include "Core/orvane_units.h"
#include "Hydro/orvane_init.h"
#include "Hydro/orvane_step.h"
#include "Hydro/step_nonhydro.h"
#include "bench/channel_files.h"
#include "bench/timing.h"
#include "tools/gridgen.h"

namespace {

using namespace orvane_glbl;

// Resident set and its high-water mark [kB] from /proc/self/status (-1 when not there).
long status_kb(const char* key) {
  std::ifstream f("/proc/self/status");
  std::string k;
  long v = -1;
  while (f >> k) {
    if (k == key) {
      f >> v;
      return v;
    }
    std::getline(f, k);
  }
  return -1;
}

// Resets the high-water mark to the current resident set; false where the kernel refuses.
bool reset_peak() {
  malloc_trim(0);
  std::ofstream f("/proc/self/clear_refs");
  f << "5";
  f.flush();
  return bool(f);
}

void stir() {
  for (int j = 1; j <= nsa; ++j)
    for (int k = 1; k <= nvrt; ++k) {
      const bool on = idry_s(j) == 0 && k >= kbs(j);
      su2(k, j) = on ? 0.1 * std::sin(xcj(j) / 170) * (1 + 0.02 * k) : 0;
      sv2(k, j) = on ? 0.05 * std::cos(ycj(j) / 130) : 0;
    }
  for (int e = 1; e <= nea; ++e)
    for (int k = 1; k <= nvrt; ++k) we(k, e) = 1e-4 * std::sin(0.3 * k + e);
  qnon.fill(0);
}

// The floor: one pass that writes every entry of the matrix and reads it back.
double floor_pass(double& sum) {
  const auto t0 = bench::Clock::now();
  orvane::qmatr.fill(1e-3);
  double s = 0;
  const double* p = orvane::qmatr.data();
  for (std::int64_t n = 0; n < orvane::qmatr.size(); ++n) s += p[n];
  sum += s;
  return bench::seconds_since(t0);
}

struct Figures {
  long node_levels;
  bench::Stat stage, assembly, symmetry, floor;
  long peak_kb;
};

Figures run(long nodes, int levels, int repeats) {
  orvane_gridgen::Channel c = orvane_gridgen::triangle_channel(2 * nodes);
  c.open_west = c.open_east = false;
  c.dx = c.dy = 20, c.depth0 = 10, c.depth_x = 1e-4, c.nvrt = levels;
  orvane::init_state_reset();
  bench::write_channel_files(c);
  ntracers = 2, indvel = 1, inunfl = 0, h0 = 0.01, dt = 1, thetai = 0.6, nonhydro = 1;
  moitn0 = 1000, mxitn0 = 200, rtol0 = 1e-10, imm = 0;
  bench::init_channel_at_rest();
  for (int i = 1; i <= npa; ++i) eta1(i) = eta2(i);
  dfv.fill(1e-4);

  Figures f{};
  f.node_levels = long(np) * nvrt;
  std::vector<double> ts, ta, tsym, tf;
  double sum = 0;
  const bool peak_ok = reset_peak();
  const long rss0 = status_kb("VmRSS:");
  for (int r = 0; r < repeats; ++r) {
    stir();
    orvane::step_prologue(1);
    const auto t0 = bench::Clock::now();
    orvane::step_nonhydro(1);
    ts.push_back(bench::seconds_since(t0));
    if (r == 0) f.peak_kb = peak_ok ? status_kb("VmHWM:") - rss0 : -1;
    // The parts timed on their own, on the same inputs.
    stir();
    orvane::nonhydro_alloc_work();
    orvane::nonhydro_interim(dt);
    orvane::nonhydro_divergence(dt);
    orvane::nonhydro_derivatives();
    ta.push_back(bench::timed(1, [] { orvane::nonhydro_assemble(); }).median);
    tsym.push_back(bench::timed(1, [] { orvane::nonhydro_check_symmetry(); }).median);
    orvane::nonhydro_release_work();
    tf.push_back(floor_pass(sum));
    orvane::step_release();
  }
  f.stage = bench::stat(ts), f.assembly = bench::stat(ta), f.symmetry = bench::stat(tsym);
  f.floor = bench::stat(tf);
  std::printf("nodes %d  elements %d  levels %d  repeats %d  (floor sum %.3g)\n", np, ne, nvrt,
              repeats, sum);
  const double nl = double(f.node_levels);
  for (const auto& [label, s] :
       {std::pair{"stage:    ", f.stage}, std::pair{"assembly: ", f.assembly},
        std::pair{"symmetry: ", f.symmetry}, std::pair{"floor:    ", f.floor}})
    std::printf("%s %.1f ns per node-level (%.1f..%.1f)\n", label, 1e9 * s.median / nl,
                1e9 * s.lo / nl, 1e9 * s.hi / nl);
  std::printf("stage peak memory beyond the state: %ld kB\n", f.peak_kb);
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  orvane_msgp::parallel_init();
  if (orvane_msgp::nproc != 1) {
    if (orvane_msgp::myrank == 0) std::printf("bench_nonhydro runs on one process\n");
    orvane_msgp::parallel_finalize();
    return 1;
  }
  const long small = argc > 1 ? std::atol(argv[1]) : 5000;
  const long large = argc > 2 ? std::atol(argv[2]) : 20000;
  const int levels = argc > 3 ? std::atoi(argv[3]) : 20;
  const int repeats = argc > 4 ? std::atoi(argv[4]) : 3;
  const Figures a = run(small, levels, repeats);
  const Figures b = run(large, levels, repeats);
  const double size = double(b.node_levels) / double(a.node_levels);
  std::printf("large / small: size %.2f  stage time %.2f  memory %.2f\n", size,
              b.stage.median / a.stage.median,
              a.peak_kb > 0 ? double(b.peak_kb) / double(a.peak_kb) : -1.0);
  std::printf("symmetry check / assembly: %.2f (small)  %.2f (large)\n",
              a.symmetry.median / a.assembly.median, b.symmetry.median / b.assembly.median);
  orvane::init_state_reset();
  orvane::close_units(1, 2000);
  orvane_msgp::parallel_finalize();
  return 0;
}
