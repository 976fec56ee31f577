// Set-up shared by the benchmarks that run initialisation stages on a generated channel.
#pragma once

#include <filesystem>
#include <fstream>

#include "Core/orvane_format.h"
#include "Core/orvane_msgp.h"
#include "Core/orvane_units.h"
#include "tools/gridgen.h"

namespace bench {

// Rank 0 writes the channel's hgrid.gr3 and vgrid.in beside an outputs folder; once all have
// met, rank 0 opens its run log and every rank its warning file, under names of their own.
inline void lay_channel(const orvane_gridgen::Channel& c) {
  const int rank = orvane_msgp::myrank;
  if (rank == 0) {
    std::filesystem::create_directories("outputs");
    std::ofstream("hgrid.gr3", std::ios::binary) << orvane_gridgen::hgrid_text(c);
    std::ofstream("vgrid.in", std::ios::binary) << orvane_gridgen::vgrid_text(c);
  }
  orvane_msgp::parallel_barrier();
  if (rank == 0)
    (void)orvane::open_unit(orvane::unit::mirror, "bench_mirror.out", orvane::FileStatus::replace);
  (void)orvane::open_unit(orvane::unit::nonfatal, "bench_nonfatal_" + orvane::rank4(rank),
                          orvane::FileStatus::replace);
}

}  // namespace bench
