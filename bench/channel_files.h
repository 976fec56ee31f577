// Benchmark helpers: the files of a generated channel written by rank 0 for all, and the run
// logs a benchmark of the model's stages writes to.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>

#include "Core/orvane_glbl.h"
#include "Core/orvane_msgp.h"
#include "Core/orvane_units.h"
#include "Hydro/misc_subs.h"
#include "Hydro/orvane_init.h"
#include "tools/gridgen.h"

namespace bench {

// A grid-layout file of one value at every node of the channel.
inline void write_constant(const char* name, double v, const orvane_gridgen::Channel& c) {
  const int n = (c.nx + 1) * (c.ny + 1);
  std::string t = std::string(name) + "\n" + std::to_string(orvane_gridgen::element_count(c)) +
                  " " + std::to_string(n) + "\n";
  for (int g = 1; g <= n; ++g)
    orvane_gridgen::add_line(t, std::to_string(g), "0", "0", orvane_gridgen::num(v));
  std::ofstream(name, std::ios::binary) << t;
}

// Rank 0 makes outputs/ and writes hgrid.gr3 and vgrid.in of the channel, then more(), then
// all ranks meet and open their logs: bench_mirror.out (rank 0) and bench_nonfatal_<rank4>.
template <class F>
void write_channel_files(const orvane_gridgen::Channel& c, F&& more) {
  const int rank = orvane_msgp::myrank;
  if (rank == 0) {
    std::filesystem::create_directories("outputs");
    std::ofstream("hgrid.gr3", std::ios::binary) << orvane_gridgen::hgrid_text(c);
    std::ofstream("vgrid.in", std::ios::binary) << orvane_gridgen::vgrid_text(c);
    more();
  }
  orvane_msgp::parallel_barrier();
  if (rank == 0)
    (void)orvane::open_unit(orvane::unit::mirror, "bench_mirror.out", orvane::FileStatus::replace);
  (void)orvane::open_unit(orvane::unit::nonfatal, "bench_nonfatal_" + orvane::rank4(rank),
                          orvane::FileStatus::replace);
}
inline void write_channel_files(const orvane_gridgen::Channel& c) {
  write_channel_files(c, [] {});
}

// Initialisation stages 3 to 6 on the files written (the run parameters set beforehand), then
// the levels of the water at rest (eta2 = 0).
inline void init_channel_at_rest() {
  orvane::init_node_tables();
  orvane::init_grid_messaging();
  orvane::init_model_state();
  orvane::init_geometry();
  orvane_glbl::eta2.fill(0);
  orvane::levels0(0, 0);
}

}  // namespace bench
