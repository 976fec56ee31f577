// Set-up of the structure suites: a closed channel of 8 x 2 triangle cells (100 m x 80 m,
// 10 m deep) whose elements go to the processes by cell column, hydraulics.in written by the
// test, and the initialisation through the structure set-up and the cold start.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "Core/orvane_glbl.h"
#include "Core/orvane_msgp.h"
#include "Hydro/hydraulic_structures.h"
#include "Hydro/init_tail_fixture.h"
#include "Hydro/orvane_init.h"
#include "test_support.h"

namespace struct_test {

namespace hs = hydraulic_structures;
using orvane_msgp::myrank;
using orvane_msgp::nproc;
using orvane_test::abort_text;

constexpr int kNx = 8, kNy = 2;  // cells along and across the channel
constexpr double kDx = 100, kDy = 80, kDepth = 10;

// Global node of column i, row j.
inline int node(int i, int j) {
  return j * (kNx + 1) + i + 1;
}
inline int column(int g) {
  return (g - 1) % (kNx + 1);
}
inline int row(int g) {
  return (g - 1) / (kNx + 1);
}

// Rank of cell column c: two processes split it after column 2, three after columns 2 and 5.
inline int column_owner(int c) {
  const int n = orvane_msgp::nproc;
  if (n == 1) return 0;
  if (c <= 2) return 0;
  if (n == 2 || c <= 5) return 1;
  return 2;
}
inline int owner(int ie) {
  return column_owner(((ie - 1) / 2) % kNx);
}

// A weir block across the whole channel from column `up` to column `down`: sill 0, width
// `width`, coefficient 0.6, factors 1; `series` 1 when it has a time series.
inline std::string weir(int idx, const std::string& name, int up, int down, int ref_up,
                        int ref_down, int series = 0, double width = 10) {
  std::string t = std::to_string(idx) + " " + name + "\n" + std::to_string(kNy + 1) + " " +
                  std::to_string(ref_up) + " " + std::to_string(ref_down) + "\n";
  for (int j = 0; j <= kNy; ++j)
    t += std::to_string(node(up, j)) + " " + std::to_string(node(down, j)) + "\n";
  return t + "weir\n1\n0 " + orvane_gridgen::num(width) + "\n0.6 1 1\n" + std::to_string(series) +
         "\n";
}

class StructState : public orvane_test::InitTail {
 protected:
  void SetUp() override {
    InitTail::SetUp();
    orvane_glbl::ihydraulics = 1, orvane_glbl::if_source = 0;
  }
  orvane_test::TempDir tmp_;

  static orvane_test::Channel channel() {
    orvane_test::Channel c;
    c.nx = kNx, c.ny = kNy, c.dx = kDx, c.dy = kDy, c.depth0 = kDepth, c.nvrt = 3;
    c.open_west = c.open_east = false;
    return c;
  }

  // The initialisation with `hydraulics` as hydraulics.in: stages 3 to 6, stage 9 and the
  // cold start of stage 14; the abort text or "".
  std::string start(const std::string& hydraulics, const Owner& own = owner) {
    write_setup(channel());
    orvane_test::write_shared("hydraulics.in", hydraulics);
    return run(own, false, [] { orvane::init_structures_sources(); });
  }

  // eta2 = hi at the nodes of columns up to `last_hi`, lo beyond.
  static void set_eta(int last_hi, double hi, double lo) {
    using namespace orvane_glbl;
    for (int i = 1; i <= npa; ++i) eta2(i) = column(iplg(i)) <= last_hi ? hi : lo;
  }
};

}  // namespace struct_test
