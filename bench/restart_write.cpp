// Benchmark of the restart write on one process.
//   bench_restart_write [elements] [levels] [samples]   (default 1000000 elements, 20 levels,
//   3 samples)
// A channel of triangles (1.5 sides and 0.5 nodes an element), 4 tracers (temperature,
// salinity, two sediment classes) and one bed layer. Prints, as medians over the samples with
// their range, one restart write (the file assembled and written, flushed to the system), next
// to its floor: the same bytes from a prepared buffer in one fwrite to one file, flushed.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "Core/misc_modules.h"
#include "Core/orvane_glbl.h"
#include "Core/orvane_msgp.h"
#include "Core/orvane_state.h"
#include "Core/orvane_units.h"
#include "Hydro/orvane_init.h"
#include "Hydro/orvane_step.h"
#include "Hydro/step_hotstart.h"
#include "Sediment/sed_init.h"
#include "Sediment/sed_mod.h"
#include "bench/channel_files.h"
#include "bench/timing.h"
#include "tools/gridgen.h"

namespace {

using bench::Clock;
using bench::Stat;
using namespace orvane_glbl;

constexpr const char* kWorkDir = "bench_restart_write.tmp";  // made and removed by the run
constexpr const char* kFloorFile = "outputs/bench_restart_write.floor";
constexpr int kTracers = 4, kClasses = 2, kLayers = 1;

// The model state of a channel of about n triangles read as initialisation does, then values
// that differ from entity to entity.
void make_state(int n, int levels) {
  orvane_gridgen::Channel c = orvane_gridgen::triangle_channel(n);
  c.dx = c.dy = 100, c.nvrt = levels;
  bench::write_channel_files(c);
  ntracers = kTracers;
  for (int m = 1; m <= natrm; ++m) ntrs[m] = 0;
  ntrs[itr_tem] = ntrs[itr_sal] = 1, ntrs[itr_sed] = kClasses;
  orvane::init_node_tables();
  orvane::init_grid_messaging();
  orvane::init_model_state();
  sed_mod::ntr_l = kClasses, sed_mod::nbed = kLayers;
  orvane::sed_alloc();
  for (int e = 1; e <= ne; ++e)
    for (int k = 1; k <= nvrt; ++k) {
      we(k, e) = e * 1e-6 + k;
      for (int m = 1; m <= ntracers; ++m) tr_el(m, k, e) = e * 1e-6 + m;
    }
  for (int s = 1; s <= ns; ++s)
    for (int k = 1; k <= nvrt; ++k) su2(k, s) = s * 1e-6, sv2(k, s) = -s * 1e-6;
  for (int p = 1; p <= np; ++p) {
    eta2(p) = p * 1e-3;
    for (int k = 1; k <= nvrt; ++k) {
      q2(k, p) = xl(k, p) = dfv(k, p) = dfh(k, p) = p * 1e-6 + k;
      for (int m = 1; m <= ntracers; ++m) tr_nd(m, k, p) = tr_nd0(m, k, p) = p * 1e-6 + m;
    }
  }
}

// One fwrite of the prepared bytes to a file of their own, flushed [s].
double floor_write(const std::vector<char>& prepared) {
  std::FILE* f = std::fopen(kFloorFile, "wb");
  const auto t0 = Clock::now();
  if (!f || std::fwrite(prepared.data(), 1, prepared.size(), f) != prepared.size()) std::abort();
  std::fflush(f);
  const double t = bench::seconds_since(t0);
  std::fclose(f);
  std::filesystem::remove(kFloorFile);
  return t;
}

}  // namespace

int main(int argc, char** argv) {
  orvane_msgp::parallel_init();
  const auto arg = [&](int i, int fallback) { return argc > i ? std::atoi(argv[i]) : fallback; };
  const int n = arg(1, 1000000), levels = arg(2, 20), samples = arg(3, 3);
  const std::filesystem::path home = std::filesystem::current_path();
  std::filesystem::create_directories(std::filesystem::path(kWorkDir) / "outputs");
  std::filesystem::current_path(kWorkDir);
  make_state(n, levels);
  nhot = 1, nhot_write = 1, dt = 100;
  const std::size_t bytes = std::size_t(
      orvane::restart_file_bytes({nvrt, ntracers, ne, ns, np, sed_mod::nbed, ntrs[itr_sed]}));

  std::vector<double> write, floor;
  const std::vector<char> prepared(bytes, '\1');
  for (int it = 1; it <= samples; ++it) {
    time_stamp = it * dt;
    const auto t0 = Clock::now();
    orvane::step_restart_files(it);
    write.push_back(bench::seconds_since(t0));
    const std::string path = misc_modules::stack_file(it, "hotstart");
    if (std::filesystem::file_size(path) != bytes) std::abort();
    std::filesystem::remove(path);
    floor.push_back(floor_write(prepared));
  }
  const Stat a = bench::stat(write), b = bench::stat(floor);
  std::printf("%d elements, %d sides, %d nodes, %d levels, %d tracers, %.1f MB a file\n", ne, ns,
              np, nvrt, ntracers, bytes / 1e6);
  std::printf(
      "restart write %8.3f s [%.3f, %.3f]   floor fwrite %8.3f s [%.3f, %.3f]   ratio %.2f\n",
      a.median, a.lo, a.hi, b.median, b.lo, b.hi, a.median / b.median);

  orvane::close_units(1, 2000);
  std::filesystem::current_path(home);
  std::filesystem::remove_all(kWorkDir);
  orvane_msgp::parallel_finalize();
  return 0;
}
