// Grid set-up benchmark on a generated channel of triangles.
//   mpiexec --bind-to none -n P bench_grid_setup [elements]   (default 1000000; a few
//   thousand for a quick run; --bind-to none: at one or two processes mpiexec binds rank 0 to
//   core 0, which other jobs share)
// Prints: the parse rate of the free-format reader over hgrid.gr3 next to a plain
// std::from_chars loop over the same bytes; the time of the grid sequence (aquire_vgrid,
// aquire_hgrid) at a quarter of the size and at the full size with their ratio (4 for a
// linear cost); the peak resident memory per element next to the file's bytes per element.
#include <sys/resource.h>

#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "Core/orvane_alloc.h"
#include "Core/orvane_glbl.h"
#include "Core/orvane_msgp.h"
#include "Core/orvane_read.h"
#include "Core/orvane_units.h"
#include "Hydro/grid_subs.h"
#include "bench/timing.h"
#include "tools/gridgen.h"

namespace {

using bench::Clock;
using bench::seconds_since;

void write_grid(const orvane_gridgen::Channel& c) {
  std::ofstream("hgrid.gr3", std::ios::binary) << orvane_gridgen::hgrid_text(c);
  std::ofstream("vgrid.in", std::ios::binary) << orvane_gridgen::vgrid_text(c);
}

// Reads every node and element line of hgrid.gr3 with the model's reader; returns a checksum.
double parse_with_reader() {
  orvane::FreeReader rd;
  std::string title;
  int ne = 0, np = 0;
  if (!rd.open("hgrid.gr3") || !rd.read_line(title) || !rd.read(ne, np)) std::exit(1);
  double sum = 0;
  for (int i = 0; i < np; ++i) {
    int id = 0;
    double x = 0, y = 0, d = 0;
    if (!rd.read(id, x, y, d)) std::exit(1);
    sum += x + y + d + id;
  }
  for (int e = 0; e < ne; ++e) {
    int id = 0, k = 0;
    rd.begin_read();
    if (!rd.item(id) || !rd.item(k)) std::exit(1);
    for (int j = 0; j < k; ++j) {
      int n = 0;
      if (!rd.item(n)) std::exit(1);
      sum += n;
    }
  }
  return sum;
}

// The floor: the same file loaded at once with fread and every number converted with
// std::from_chars.
double parse_plain() {
  std::string buf;
  if (std::FILE* f = std::fopen("hgrid.gr3", "rb")) {
    buf.resize(std::size_t(std::filesystem::file_size("hgrid.gr3")));
    buf.resize(std::fread(buf.data(), 1, buf.size(), f));
    std::fclose(f);
  }
  const char* p = buf.data();
  const char* end = p + buf.size();
  while (p < end && *p != '\n') ++p;  // title
  double sum = 0;
  while (p < end) {
    while (p < end && (*p == ' ' || *p == '\n' || *p == '\r' || *p == ',')) ++p;
    if (p >= end) break;
    double v = 0;
    auto r = std::from_chars(p, end, v);
    if (r.ec != std::errc()) {  // a word of a boundary comment
      while (p < end && *p != ' ' && *p != '\n') ++p;
      continue;
    }
    sum += v;
    p = r.ptr;
  }
  return sum;
}

double grid_sequence() {
  using namespace orvane_glbl;
  const auto t0 = Clock::now();
  orvane::aquire_vgrid();
  orvane::FreeReader rd;
  std::string title;
  int ne_g = 0, np_g = 0;
  if (!rd.open("hgrid.gr3") || !rd.read_line(title) || !rd.read(ne_g, np_g)) std::exit(1);
  rd.close();
  iegrpv.deallocate();
  orvane::alloc_or_stop("bench_grid_setup: iegrpv allocation failure", iegrpv, ne_g);
  for (int ie = 1; ie <= ne_g; ++ie)
    iegrpv(ie) = int((long long)(ie - 1) * orvane_msgp::nproc / ne_g);
  orvane::aquire_hgrid(true);
  return seconds_since(t0);
}

}  // namespace

int main(int argc, char** argv) {
  orvane_msgp::parallel_init();
  const long n = argc > 1 ? std::atol(argv[1]) : 1000000;
  orvane_glbl::init_index_tables();
  const std::string dir = "bench_grid_setup.tmp";
  const std::string home = std::filesystem::current_path().string();
  if (orvane_msgp::myrank == 0) {
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir + "/outputs");
  }
  orvane_msgp::parallel_barrier();
  std::filesystem::current_path(dir);
  if (orvane_msgp::myrank == 0 &&
      !orvane::open_unit(orvane::unit::mirror, "mirror.out", orvane::FileStatus::replace))
    return 1;
  const bool root = orvane_msgp::myrank == 0;

  // Quarter size first, so that the peak memory below belongs to the full size.
  const auto small = orvane_gridgen::triangle_channel(n / 4),
             full = orvane_gridgen::triangle_channel(n);
  if (root) write_grid(small);
  orvane_msgp::parallel_barrier();
  const long ne_small = long(orvane_gridgen::element_count(small));
  const double t_small = grid_sequence();
  orvane_msgp::parallel_barrier();
  if (root) write_grid(full);
  orvane_msgp::parallel_barrier();
  const long ne_full = long(orvane_gridgen::element_count(full));
  const double t_full = grid_sequence();
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);

  if (root) {
    const double bytes = double(std::filesystem::file_size("hgrid.gr3"));
    auto t0 = Clock::now();
    const double s1 = parse_with_reader();
    const double t_reader = seconds_since(t0);
    t0 = Clock::now();
    const double s2 = parse_plain();
    const double t_plain = seconds_since(t0);
    std::printf("grid_setup: %ld elements (quarter size %ld), %d processes\n", ne_full, ne_small,
                orvane_msgp::nproc);
    std::printf(
        "parse rate, reader         %10.1f MB/s   floor (from_chars loop) %10.1f MB/s"
        "   ratio %.2f (target >= 0.5)   [checksums %.6g %.6g]\n",
        bytes / t_reader / 1e6, bytes / t_plain / 1e6, t_plain / t_reader, s1, s2);
    std::printf(
        "grid sequence, quarter     %10.3f s      full %10.3f s      ratio %.2f "
        "(linear 4, target <= 4.6)\n",
        t_small, t_full, t_full / t_small);
    std::printf("peak memory per element    %10.0f B      floor (file bytes per element) %6.0f B\n",
                double(ru.ru_maxrss) * 1024.0 / double(ne_full), bytes / double(ne_full));
  }
  orvane::close_units(1, 2000);
  std::filesystem::current_path(home);
  orvane_msgp::parallel_barrier();
  if (root) std::filesystem::remove_all(dir);
  orvane_msgp::parallel_finalize();
  return 0;
}
