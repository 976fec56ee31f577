// Benchmark of the hot start's load of hotstart.in: every process reads the whole file record
// by record and keeps the entities it holds, on a generated channel of triangles with 20
// levels, 4 tracers and one bed layer.
//   mpiexec --bind-to none -n P bench_hotstart [elements] [repeats]
//   (default 200000 elements, 3 repeats; a few thousand for a quick run)
// Prints, as medians over the repeats with their range (the slowest process each time): the
// load next to its floor, the same file read whole by every process with fread in large
// chunks, and the load's time as a multiple of the floor's.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

#include "Core/orvane_glbl.h"
#include "Core/orvane_msgp.h"
#include "Core/orvane_units.h"
#include "Hydro/orvane_init.h"
#include "Hydro/orvane_init_hot.h"
#include "Sediment/read_sed_input.h"
#include "Sediment/sed_init.h"
#include "Sediment/sed_mod.h"
#include "bench/channel_files.h"
#include "bench/timing.h"
#include "tools/support/hotstart_file.h"

namespace {

using namespace orvane_glbl;
using bench::Clock;
using bench::seconds_since;
using bench::Stat;
using bench::stat;

constexpr const char* kFile = "hotstart.in";

// The floor: the whole file through fread in chunks of 4 MiB; a byte of each chunk kept so
// that nothing is left out.
double plain_read(long& sum) {
  const auto t0 = Clock::now();
  std::FILE* f = std::fopen(kFile, "rb");
  if (!f) std::abort();
  std::vector<char> chunk(std::size_t(1) << 22);
  std::size_t n;
  while ((n = std::fread(chunk.data(), 1, chunk.size(), f)) > 0) sum += chunk[n / 2];
  std::fclose(f);
  return seconds_since(t0);
}

}  // namespace

int main(int argc, char** argv) {
  orvane_msgp::parallel_init();
  const long elements = argc > 1 ? std::atol(argv[1]) : 200000;
  const int repeats = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
  using orvane_msgp::myrank;
  using orvane_msgp::nproc;

  orvane_gridgen::Channel c = orvane_gridgen::triangle_channel(elements);
  c.dx = 100, c.dy = 80, c.nvrt = 20;
  bench::write_channel_files(
      c, [] {
        std::ofstream("sediment.in")
            << "SAND_SD50 == 0.2\nSAND_SRHO == 2650\nSAND_WSED == 10\nSAND_ERATE == 0\n"
               "SAND_TAU_CE == 0.2\nSAND_MORPH_FAC == 1\nSED_TYPE == 1\nNbed == 1\n"
               "porosity == 0.4\nised_bc_bot == 1\ndepo_scale == 1\nised_dump == 0\n"
               "ierosion == 0\n";
      });
  // Temperature, salinity, one tracer of slot 3 and one sediment class.
  ntracers = 4, indvel = 1, prmsl_ref = 101325, dt = 100, ihot = 2, itur = 0;
  const int slots[] = {itr_tem, itr_sal, itr_clamp0, itr_sed};
  for (int j = 0; j < 4; ++j) {
    ntrs[slots[j]] = 1;
    irange_tr[1][slots[j]] = irange_tr[2][slots[j]] = j + 1;
  }
  bench::init_channel_at_rest();
  orvane::read_sed_input();
  orvane::sed_alloc();
  if (myrank == 0)
    orvane_tools::write_formula_hotstart(
        kFile, {ne_global, ns_global, np_global, nvrt, ntracers, sed_mod::nbed}, {});
  orvane_msgp::parallel_barrier();

  std::vector<double> t_load, t_floor;
  long sum = 0;
  for (int r = 0; r < repeats; ++r) {
    orvane_msgp::parallel_barrier();
    const auto t0 = Clock::now();
    int iths = 0;
    orvane::load_hotstart(iths);
    t_load.push_back(orvane_msgp::allreduce_max(seconds_since(t0), "MPI_Allreduce"));
    orvane_msgp::parallel_barrier();
    t_floor.push_back(orvane_msgp::allreduce_max(plain_read(sum), "MPI_Allreduce"));
  }
  // Every held node holds the depth of its number.
  int wrong = 0;
  for (int i = 1; i <= npa; ++i)
    wrong += dp(i) != orvane_tools::hot_formula(orvane_tools::HotField::dp, iplg(i), 0);
  wrong = orvane_msgp::allreduce_sum(wrong, "MPI_Allreduce");
  if (myrank == 0) {
    const Stat ld = stat(t_load), f = stat(t_floor);
    const double mb = double(std::filesystem::file_size(kFile)) / 1e6;
    std::printf(
        "elements %d  sides %d  nodes %d  levels %d  tracers %d  processes %d  "
        "repeats %d  file %.1f MB\n",
        ne_global, ns_global, np_global, nvrt, ntracers, nproc, repeats, mb);
    std::printf("hotstart.in load: %.4f s (%.4f..%.4f)  %.0f MB/s per process\n", ld.median, ld.lo,
                ld.hi, mb / ld.median);
    std::printf("fread floor:      %.4f s (%.4f..%.4f)  %.0f MB/s per process\n", f.median, f.lo,
                f.hi, mb / f.median);
    std::printf("load time / floor time %.2f  (wrong depths %d, floor sum %ld)\n",
                ld.median / f.median, wrong, sum);
  }
  // Rank 0 alone removes the file, after every process is done with it and after its size is
  // printed.
  orvane_msgp::parallel_barrier();
  if (myrank == 0) std::filesystem::remove(kFile);
  orvane::close_units(1, 2000);
  orvane_msgp::parallel_finalize();
  return 0;
}
