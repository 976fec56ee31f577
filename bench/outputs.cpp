// Benchmark of the global output records on one process.
//   bench_outputs [nodes] [levels] [samples]   (default 1000000 nodes, 20 levels, 5 samples)
// Prints, as medians over the samples with their range, one output step of every 3-D row of
// the table (vert.63 .. hvel.64 and the sediment class), each record built and written to its
// file and the files flushed, next to its floor: the same bytes from a prepared buffer in one
// fwrite to one file, flushed.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "Core/misc_modules.h"
#include "Core/orvane_format.h"
#include "Core/orvane_glbl.h"
#include "Core/orvane_msgp.h"
#include "Core/orvane_state.h"
#include "Core/orvane_units.h"
#include "Hydro/orvane_init.h"
#include "Hydro/orvane_step.h"
#include "bench/timing.h"

namespace {

using bench::Clock;
using bench::Stat;
using namespace orvane_glbl;

constexpr const char* kWorkDir = "bench_outputs.tmp";  // made and removed by the run
constexpr const char* kFloorFile = "outputs/bench_outputs.floor";

// One process holding n nodes of `levels` levels, one element and one side; tracers of
// temperature, salinity and one sediment class; values that differ from node to node.
void make_state(int n, int levels) {
  nvrt = levels, np = npa = n, ne = nea = nea2 = 1, ns = nsa = 1, mnei_p = 1;
  // Temperature and salinity are tracers 1 and 2 whatever the slots say; the class is 3.
  ntracers = 3;
  ntrs[itr_sed] = 1;
  irange_tr[1][itr_sed] = irange_tr[2][itr_sed] = 3;
  alloc_grid_geometry();
  alloc_dynamical();
  alloc_other_state();
  alloc_nonhydro();
  for (int i = 1; i <= n; ++i) {
    kbp00(i) = kbp(i) = 1 + i % 3;
    eta2(i) = 1e-3 * (i % 1000);
    for (int k = 1; k <= nvrt; ++k) {
      const double v = i * 1e-6 + k;
      ww2(k, i) = prho(k, i) = dfh(k, i) = dfv(k, i) = q2(k, i) = xl(k, i) = v;
      znl(k, i) = qnon(k, i) = uu2(k, i) = vv2(k, i) = -v;
      for (int m = 1; m <= ntracers; ++m) tr_nd(m, k, i) = v + m;
    }
  }
}

// Every 3-D row of the table on, each on its own file.
std::size_t open_3d_rows() {
  orvane::set_output_rows(1);
  noutput = orvane::output_rows(1);
  alloc_indx_out();
  indx_out(3, 1) = 28, indx_out(3, 2) = noutput;
  alloc_output_ns();
  std::size_t rows = 0;
  for (int i = 1; i <= noutput; ++i) {
    ichan[i] = orvane::unit::ichan_first + i - 1;
    iof[i] = orvane::trim(variable_dim[i]).starts_with("3D") ? 1 : 0;
    rows += std::size_t(iof[i]);
  }
  return rows;
}

void reopen_rows() {
  for (int i = 1; i <= noutput; ++i) {
    if (iof[i] != 1) continue;
    orvane::close_unit(ichan[i]);
    const std::string path = misc_modules::stack_file(1, orvane::trim(outfile[i]));
    if (!orvane::open_unit(ichan[i], path, orvane::FileStatus::replace, true)) std::abort();
  }
}

std::size_t bytes_written() {
  orvane::flush_units();
  std::size_t b = 0;
  for (int i = 1; i <= noutput; ++i)
    if (iof[i] == 1) b += std::filesystem::file_size(orvane::unit_path(ichan[i]));
  return b;
}

}  // namespace

int main(int argc, char** argv) {
  orvane_msgp::parallel_init();
  const int n = argc > 1 ? std::atoi(argv[1]) : 1000000;
  const int levels = argc > 2 ? std::atoi(argv[2]) : 20;
  const int samples = argc > 3 ? std::atoi(argv[3]) : 5;
  namespace fs = std::filesystem;
  const fs::path home = fs::current_path();
  fs::create_directories(fs::path(kWorkDir) / "outputs");
  fs::current_path(kWorkDir);
  make_state(n, levels);
  const std::size_t rows = open_3d_rows();
  nspool = 1, ihfskip = 1 << 30, dt = 100;

  std::vector<double> step, floor;
  std::size_t bytes = 0;
  std::vector<char> prepared;
  for (int s = 0; s < samples; ++s) {
    reopen_rows();
    time_stamp = (s + 1) * dt;
    const auto t0 = Clock::now();
    orvane::step_global_outputs(s + 1);
    orvane::flush_units();
    step.push_back(bench::seconds_since(t0));
    bytes = bytes_written();

    if (prepared.size() != bytes) prepared.assign(bytes, '\1');
    std::FILE* f = std::fopen(kFloorFile, "wb");
    const auto t1 = Clock::now();
    if (!f || std::fwrite(prepared.data(), 1, bytes, f) != bytes) std::abort();
    std::fflush(f);
    floor.push_back(bench::seconds_since(t1));
    std::fclose(f);
  }
  const Stat a = bench::stat(step), b = bench::stat(floor);
  std::printf("%d nodes, %d levels, %zu 3-D rows, %.1f MB a step\n", n, levels, rows, bytes / 1e6);
  std::printf("output step %8.3f s [%.3f, %.3f]   floor fwrite %8.3f s [%.3f, %.3f]   ratio %.2f\n",
              a.median, a.lo, a.hi, b.median, b.lo, b.hi, a.median / b.median);

  orvane::close_units(1, 2000);
  fs::current_path(home);
  fs::remove_all(kWorkDir);
  orvane_msgp::parallel_finalize();
  return 0;
}
