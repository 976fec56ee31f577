// Benchmark of a per-node property file: rough.gr3 read as initialisation stage 10 reads it
// (every process reads every line, tests it and keeps the values of its own nodes), on a
// generated channel of quadrilaterals; and the whole of stage 10 with that one file.
//   mpiexec --bind-to none -n P bench_props [nodes] [repeats]
//   (default 1000000 nodes, 5 repeats; a few thousand for a quick run)
// Prints, as medians over the repeats with their range (the slowest process each time): the
// file read next to the floor, the same file read whole with fread and each line's value
// converted with std::from_chars, and the read's speed as a fraction of the floor's; then the
// stage (the file, the side-neighbour table and the constant fields).
#include <algorithm>
#include <charconv>
#include <chrono>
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
#include "Hydro/history_files.h"
#include "Hydro/orvane_init.h"
#include "bench/channel_files.h"
#include "bench/timing.h"
#include "tools/gridgen.h"

namespace {

using namespace orvane_glbl;
using bench::Clock;
using bench::seconds_since;
using bench::Stat;
using bench::stat;

// The floor: the whole file into memory, then of every line the three items not used (node
// number, x, y) stepped over and the value converted by std::from_chars, as the reader does;
// the sum kept so that nothing is left out.
double plain_read(const char* path, double& sum) {
  const auto t0 = Clock::now();
  std::FILE* f = std::fopen(path, "rb");
  if (!f) std::abort();
  std::string buf;
  char chunk[1 << 16];
  std::size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) buf.append(chunk, n);
  std::fclose(f);
  const char* p = buf.data();
  const char* end = p + buf.size();
  for (int skip = 0; skip < 2; ++skip) p = std::find(p, end, '\n') + 1;
  sum = 0;
  while (p < end) {
    for (int k = 0; k < 3; ++k) {
      while (*p == ' ') ++p;
      while (*p != ' ') ++p;
    }
    while (*p == ' ') ++p;
    double v = 0;
    p = std::from_chars(p, end, v).ptr;
    sum += v;
    p = std::find(p, end, '\n') + 1;
  }
  return seconds_since(t0);
}

}  // namespace

int main(int argc, char** argv) {
  orvane_msgp::parallel_init();
  const long nodes = argc > 1 ? std::atol(argv[1]) : 1000000;
  const int repeats = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
  using orvane_msgp::myrank;
  using orvane_msgp::nproc;

  orvane_gridgen::Channel c;
  c.cells = orvane_gridgen::Cells::quad;
  c.ny = std::max(1, int(std::lround(std::sqrt(nodes / 2.0))) - 1);
  c.nx = std::max(1, int(nodes / (c.ny + 1)) - 1);
  c.open_west = c.open_east = true;
  c.dx = 100, c.dy = 80, c.depth_x = 0.001, c.nvrt = 2;
  const int np_file = (c.nx + 1) * (c.ny + 1);
  bench::write_channel_files(c, [&] {
    // Values of the size real files carry, roughness lengths of a few millimetres.
    std::string t = "rough\n" + std::to_string(orvane_gridgen::element_count(c)) + " " +
                    std::to_string(np_file) + "\n";
    for (int g = 1; g <= np_file; ++g) {
      double x, y;
      orvane_gridgen::node_xy(c, (g - 1) % (c.nx + 1), (g - 1) / (c.nx + 1), x, y);
      orvane_gridgen::add_line(t, std::to_string(g), orvane_gridgen::num(x), orvane_gridgen::num(y),
                               orvane_gridgen::num(1e-3 + 1e-9 * g));
    }
    std::ofstream("rough.gr3", std::ios::binary) << t;
  });
  // Stage 10 with only the friction file: no other property file is read.
  ntracers = 3, indvel = 1, prmsl_ref = 101325, rnday = 1, dt = 100, ihfskip = 100, nspool = 10;
  nchi = 1, orvane_init_mod::nadv = 1;
  orvane::init_node_tables();
  orvane::init_grid_messaging();
  orvane::init_model_state();

  std::vector<double> t_read, t_stage, t_floor;
  double check = 0;
  for (int r = 0; r < repeats; ++r) {
    orvane_msgp::parallel_barrier();
    auto t0 = Clock::now();
    orvane::read_node_values("rough.gr3", [](int, double v, int ip) {
      if (ip > 0) rough_p(ip) = v;
    });
    t_read.push_back(orvane_msgp::allreduce_max(seconds_since(t0), "MPI_Allreduce"));
    int nt = 0;
    orvane_msgp::parallel_barrier();
    t0 = Clock::now();
    orvane::init_property_files(nt);
    t_stage.push_back(orvane_msgp::allreduce_max(seconds_since(t0), "MPI_Allreduce"));
    orvane_msgp::parallel_barrier();
    double sum = 0;
    t_floor.push_back(orvane_msgp::allreduce_max(plain_read("rough.gr3", sum), "MPI_Allreduce"));
    check += sum;
  }
  // Every local node holds the value of its line (the same text the floor converts).
  int wrong = 0;
  for (int i = 1; i <= npa; ++i) wrong += rough_p(i) != 1e-3 + 1e-9 * iplg(i);
  wrong = orvane_msgp::allreduce_sum(wrong, "MPI_Allreduce");
  if (myrank == 0) {
    const Stat rd = stat(t_read), s = stat(t_stage), f = stat(t_floor);
    const double mb = double(std::filesystem::file_size("rough.gr3")) / 1e6;
    std::printf("nodes %d  elements %d  processes %d  repeats %d  file %.1f MB\n", np_global,
                ne_global, nproc, repeats, mb);
    std::printf("rough.gr3 read:   %.4f s (%.4f..%.4f)  %.0f MB/s\n", rd.median, rd.lo, rd.hi,
                mb / rd.median);
    std::printf("from_chars floor: %.4f s (%.4f..%.4f)  %.0f MB/s\n", f.median, f.lo, f.hi,
                mb / f.median);
    std::printf("read speed / floor speed %.2f  (wrong values %d, floor sum %.6g)\n",
                f.median / rd.median, wrong, check / repeats);
    std::printf("stage 10:         %.4f s (%.4f..%.4f)\n", s.median, s.lo, s.hi);
  }
  orvane::close_units(1, 2000);
  orvane_msgp::parallel_finalize();
  return 0;
}
