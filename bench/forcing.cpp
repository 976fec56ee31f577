// Benchmark of the forcing readers of the time step, every process reading the same files as
// the model does.
//   mpiexec -n P bench_forcing [nodes] [levels] [samples]   (default 1000000, 20, 5)
// Prints, as medians over the samples with their range (rank 0):
// - one nws 4 wind.th record of `nodes` nodes (3 nodes values, ten a line) read by
//   read_wind_field, every node held, next to its floor: the same bytes read with fread and
//   converted with std::from_chars; the reader's peak memory per process beside it (growth of
//   the resident peak over the read, largest process);
// - the records of a uv3D.th of nodes / 500 boundary nodes at `levels` levels read through the
//   direct-access history, next to a plain fseek and fread of the same bytes (four times the
//   samples, the two alternating).
#include <sys/resource.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "Core/orvane_array.h"
#include "Core/orvane_glbl.h"
#include "Core/orvane_msgp.h"
#include "Hydro/history_files.h"
#include "bench/own_nodes.h"
#include "bench/timing.h"

namespace {

using bench::Clock;
using bench::Stat;

constexpr const char* kWindFile = "bench_forcing_wind.th";
constexpr const char* kUvFile = "bench_forcing_uv3D.th";
constexpr int kUvRecords = 16;

void print(const char* what, const Stat& s, const Stat& floor, double bytes) {
  if (orvane_msgp::myrank != 0) return;
  std::printf(
      "%-22s %8.4f s [%.4f, %.4f] %7.1f MB/s   floor %8.4f s [%.4f, %.4f] %7.1f MB/s   "
      "throughput ratio %.2f\n",
      what, s.median, s.lo, s.hi, bytes / s.median / 1e6, floor.median, floor.lo, floor.hi,
      bytes / floor.median / 1e6, floor.median / s.median);
}

void write_wind(int n) {
  std::FILE* f = std::fopen(kWindFile, "wb");
  std::fprintf(f, "100");
  std::int64_t m = 0;
  for (int c = 0; c < 3; ++c)
    for (int k = 1; k <= n; ++k)
      std::fprintf(f, "%s%.7g", m++ % 10 == 0 ? "\n" : " ",
                   c == 2 ? 101325 + 0.37 * (k % 1000) : 5.25 + 1e-4 * (k % 9973));
  std::fprintf(f, "\n");
  std::fclose(f);
}

// The floor: fread, then every item of the record through from_chars.
void floor_wind(std::vector<double>& v) {
  std::FILE* f = std::fopen(kWindFile, "rb");
  std::string buf(std::filesystem::file_size(kWindFile), '\0');
  if (std::fread(buf.data(), 1, buf.size(), f) != buf.size()) std::abort();
  std::fclose(f);
  const char *p = buf.data(), *e = p + buf.size();
  double t = 0;
  std::size_t k = 0;
  while (p < e) {
    while (p < e && (*p == ' ' || *p == '\n')) ++p;
    if (p == e) break;
    double x = 0;
    const auto r = std::from_chars(p, e, x);
    if (r.ec != std::errc()) std::abort();
    p = r.ptr;
    if (k == 0)
      t = x;
    else
      v[k - 1] = x;
    ++k;
  }
  if (k != v.size() + 1 || t != 100) std::abort();
}

long peak_kb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

}  // namespace

int main(int argc, char** argv) {
  orvane_msgp::parallel_init();
  const int nodes = argc > 1 ? std::atoi(argv[1]) : 1000000;
  const int levels = argc > 2 ? std::atoi(argv[2]) : 20;
  const int samples = argc > 3 ? std::atoi(argv[3]) : 5;
  if (nodes < 500 || levels < 1 || samples < 1) {
    if (orvane_msgp::myrank == 0)
      std::printf("usage: bench_forcing [nodes >= 500] [levels] [samples]\n");
    orvane_msgp::parallel_finalize();
    return 2;
  }
  if (orvane_msgp::myrank == 0) {
    write_wind(nodes);
    const int bnodes = nodes / 500;
    std::vector<float> rec(1 + std::size_t(2) * levels * bnodes);
    std::FILE* f = std::fopen(kUvFile, "wb");
    for (int r = 0; r < kUvRecords; ++r) {
      rec[0] = float(100 * r);
      for (std::size_t k = 1; k < rec.size(); ++k) rec[k] = float(r + 1e-5 * double(k));
      std::fwrite(rec.data(), 4, rec.size(), f);
    }
    std::fclose(f);
  }
  orvane_msgp::parallel_barrier();

  // ---------------------------------------------------------------- nws 4 record
  bench::own_every_node(nodes);
  orvane::Array1<double> u, v, p;
  if (!u.allocate(nodes) || !v.allocate(nodes) || !p.allocate(nodes)) std::abort();
  std::vector<double> record(3 * std::size_t(nodes)), plain(record.size());
  orvane::TextHistory wind;
  const long before = peak_kb();
  const Stat read = bench::timed(samples, [&] {
    wind.open(kWindFile, "BENCH: ");
    double t = 0;
    orvane::read_wind_field(wind, t, record, u, v, p);
    wind.close();
  });
  const long grown = peak_kb() - before;
  const Stat floor = bench::timed(samples, [&] { floor_wind(plain); });
  if (plain != record || u(nodes) != record[std::size_t(nodes) - 1]) std::abort();
  const double bytes = double(std::filesystem::file_size(kWindFile));
  print("wind.th nws 4 record", read, floor, bytes);
  const long peak = orvane_msgp::allreduce_max(grown, "MPI_Allreduce");
  if (orvane_msgp::myrank == 0)
    std::printf(
        "  %d nodes, %.1f MB of text; reader's peak memory growth %.1f MB per process "
        "(the record of 3 nodes doubles is %.1f MB)\n",
        nodes, bytes / 1e6, peak / 1024.0, 24.0 * nodes / 1e6);

  // ---------------------------------------------------------------- uv3D.th record
  const int bnodes = nodes / 500;
  const std::int64_t len = 4 + 8 * std::int64_t(levels) * bnodes;
  orvane::DirectHistory uv;
  uv.open(kUvFile, len, "BENCH: ");
  std::vector<float> buf(std::size_t(len / 4));
  double check = 0;
  // each sample reads every record once, in a fixed order that is not the file's
  auto order = [](int i) { return 1 + (i * 7) % kUvRecords; };
  std::FILE* f = std::fopen(kUvFile, "rb");
  // the two alternate, sample by sample, so that both see the same state of the page cache
  std::vector<double> td, tb;
  for (int s = 0; s < 4 * samples; ++s) {
    auto t0 = Clock::now();
    for (int i = 0; i < kUvRecords; ++i) check += uv.read(order(i))[1];
    td.push_back(bench::seconds_since(t0));
    t0 = Clock::now();
    for (int i = 0; i < kUvRecords; ++i) {
      if (fseeko(f, off_t(order(i) - 1) * len, SEEK_SET) != 0 ||
          std::fread(buf.data(), 1, std::size_t(len), f) != std::size_t(len))
        std::abort();
      check -= buf[1];
    }
    tb.push_back(bench::seconds_since(t0));
  }
  const Stat direct = bench::stat(td), bare = bench::stat(tb);
  std::fclose(f);
  uv.close();
  if (check > 1e-3 || check < -1e-3) std::abort();
  print("uv3D.th record", direct, bare, double(len) * kUvRecords);
  if (orvane_msgp::myrank == 0)
    std::printf("  %d records of %lld bytes (%d nodes, %d levels); time ratio %.2f\n", kUvRecords,
                static_cast<long long>(len), bnodes, levels, direct.median / bare.median);

  orvane_msgp::parallel_barrier();
  if (orvane_msgp::myrank == 0) {
    std::remove(kWindFile);
    std::remove(kUvFile);
  }
  orvane_msgp::parallel_finalize();
  return 0;
}
