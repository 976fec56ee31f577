// Benchmark of the text work of initialisation stages 14 and 15 on one process.
//   bench_init_tail [nodes] [samples]   (default 1000000 nodes, 5 samples)
// Prints, as medians over the samples with their range:
// - the grid-layout initial-condition reader (read_ic_values over a file of `nodes` lines
//   "j x y value") next to its floor: the same file read with fread and its numbers converted
//   with std::from_chars;
// - the grid description writer's line forms (the numbering lines "i, global i" through
//   free_format and the node record x, y, depth in single precision and the bottom level
//   through FreeLine, both written through their unit) next to std::to_chars of the same
//   numbers into one buffer written with fwrite.
#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "Core/orvane_array.h"
#include "Core/orvane_format.h"
#include "Core/orvane_glbl.h"
#include "Core/orvane_msgp.h"
#include "Core/orvane_units.h"
#include "Hydro/history_files.h"
#include "bench/own_nodes.h"
#include "bench/timing.h"

namespace {

using bench::Clock;
using bench::own_every_node;
using bench::Stat;
using bench::timed;
using namespace orvane_glbl;

void print(const char* what, const Stat& s, const Stat& floor, double items) {
  std::printf(
      "%-34s %8.3f s [%.3f, %.3f]  %7.1f M/s   floor %8.3f s [%.3f, %.3f]  %7.1f M/s  "
      "ratio %.2f\n",
      what, s.median, s.lo, s.hi, items / s.median / 1e6, floor.median, floor.lo, floor.hi,
      items / floor.median / 1e6, floor.median / s.median);
}

constexpr const char* kIcFile = "bench_init_tail.ic";
constexpr const char* kOutFile = "bench_init_tail.out";

void write_ic_file(int n) {
  std::FILE* f = std::fopen(kIcFile, "wb");
  std::fprintf(f, "benchmark\n%d %d\n", 2 * n, n);
  for (int j = 1; j <= n; ++j)
    std::fprintf(f, "%d %.6f %.6f %.9g\n", j, 0.5 * j, 250.0 + j % 97, 10 + 1e-6 * j);
  std::fclose(f);
}

// The floor of the reader: fread, then every number of every line through from_chars.
double floor_read(int n, std::vector<double>& v) {
  std::FILE* f = std::fopen(kIcFile, "rb");
  std::string buf(std::filesystem::file_size(kIcFile), '\0');
  if (std::fread(buf.data(), 1, buf.size(), f) != buf.size()) std::abort();
  std::fclose(f);
  const char* p = buf.data();
  const char* end = p + buf.size();
  for (int skip = 0; skip < 2; ++skip) p = std::find(p, end, '\n') + 1;
  double sum = 0;
  for (int j = 1; j <= n; ++j) {
    int number = 0;
    double x = 0, y = 0;
    p = std::from_chars(p, end, number).ptr + 1;
    p = std::from_chars(p, end, x).ptr + 1;
    p = std::from_chars(p, end, y).ptr + 1;
    p = std::from_chars(p, end, v[std::size_t(j)]).ptr + 1;
    sum += v[std::size_t(j)];
  }
  return sum;
}

double model_read(orvane::Array1<double>& v) {
  orvane::NodeFile f;
  f.open(kIcFile, orvane::NodeFile::Header::skip2);
  orvane::read_ic_values(f, v, [](int, double c) {
    if (!(c >= 0)) std::abort();
  });
  f.close();
  double sum = 0;
  for (double x : v) sum += x;
  return sum;
}

// The writer's line forms: numbering lines, then the node record.
void model_write(int n, const std::vector<double>& x) {
  const int u = orvane::unit::local_to_global;
  if (!orvane::open_unit(u, kOutFile, orvane::FileStatus::replace)) std::abort();
  for (int i = 1; i <= n; ++i) orvane::write_line(u, orvane::free_format(i, n + 1 - i));
  orvane::FreeLine rec;
  for (int i = 1; i <= n; ++i)
    rec.num(orvane::single(x[std::size_t(i)]))
        .num(orvane::single(x[std::size_t(i)] * 0.5))
        .num(orvane::single(10 + 1e-6 * i))
        .num(i % 7);
  orvane::write_line(u, rec.str());
  orvane::close_unit(u);
}

void floor_write(int n, const std::vector<double>& x) {
  std::string buf;
  buf.reserve(std::size_t(n) * 80);
  char tmp[64];
  auto put = [&](auto v) {
    buf += ' ';
    buf.append(tmp, std::to_chars(tmp, tmp + sizeof tmp, v).ptr);
  };
  for (int i = 1; i <= n; ++i) {
    put(i), put(n + 1 - i);
    buf += '\n';
  }
  for (int i = 1; i <= n; ++i) {
    put(float(x[std::size_t(i)])), put(float(x[std::size_t(i)] * 0.5));
    put(float(10 + 1e-6 * i)), put(i % 7);
  }
  buf += '\n';
  std::FILE* f = std::fopen(kOutFile, "wb");
  std::fwrite(buf.data(), 1, buf.size(), f);
  std::fclose(f);
}

}  // namespace

int main(int argc, char** argv) {
  orvane_msgp::parallel_init();
  const int n = argc > 1 ? std::atoi(argv[1]) : 1000000;
  const int samples = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
  if (orvane_msgp::myrank == 0) {
    own_every_node(n);
    write_ic_file(n);
    orvane::Array1<double> held;
    if (!held.allocate(n)) std::abort();
    std::vector<double> v(std::size_t(n) + 1);
    double check = 0;
    const Stat tr = timed(samples, [&] { check += model_read(held); });
    const Stat tf = timed(samples, [&] { check -= floor_read(n, v); });
    const Stat tw = timed(samples, [&] { model_write(n, v); });
    const Stat twf = timed(samples, [&] { floor_write(n, v); });
    std::printf("bench_init_tail: %d nodes, %d samples (reader check %.3g)\n", n, samples, check);
    print(".ic reader (lines)", tr, tf, n);
    print("grid description writer (numbers)", tw, twf, 6.0 * n);
    std::remove(kIcFile);
    std::remove(kOutFile);
    orvane_glbl::release_llist(ipgl);
  }
  orvane_msgp::parallel_finalize();
  return 0;
}
