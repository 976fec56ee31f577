// Set-up of the output tests: a grid with its exchange, the model state and one sediment class,
// the full output tables with every row off, and helpers to open the files of a stack and read
// back what a process wrote.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Core/misc_modules.h"
#include "Core/orvane_format.h"
#include "Core/orvane_glbl.h"
#include "Core/orvane_msgp.h"
#include "Core/orvane_state.h"
#include "Core/orvane_units.h"
#include "Hydro/orvane_init.h"
#include "Sediment/sed_init.h"
#include "Sediment/sed_mod.h"
#include "grid_fixture.h"
#include "test_support.h"

namespace outputs_test {

// One triangle, nodes 1 (0, 0), 2 (100, 0), 3 (0, 100), on rank 0; three levels.
inline constexpr const char* kTriangle =
    "one triangle\n1 3\n1 0 0 5\n2 100 0 5\n3 0 100 5\n1 3 1 2 3\n"
    "0 = Number of open boundaries\n0 = Total number of open boundary nodes\n"
    "1 = Number of land boundaries\n3 = Total number of land boundary nodes\n"
    "3 0 = Number of nodes for land boundary 1\n1\n2\n3\n";
inline constexpr const char* kThreeLevels =
    "2\n3 1 20\nZ levels\n1 -20\nS levels\n5. 0.7 5.\n1 -1\n2 -0.5\n3 0\n";

// The 4-byte items of a record as the file holds them.
struct Item {
  enum { real, integer } kind;
  double v;
};
inline Item F(double v) {
  return {Item::real, v};
}
inline Item I(int v) {
  return {Item::integer, double(v)};
}
inline std::string bytes_of(const std::vector<Item>& items) {
  std::string b;
  for (const Item& it : items) {
    char c[4];
    if (it.kind == Item::real) {
      const float f = float(it.v);
      std::memcpy(c, &f, 4);
    } else {
      const std::int32_t i = std::int32_t(it.v);
      std::memcpy(c, &i, 4);
    }
    b.append(c, 4);
  }
  return b;
}

// The row of the global output table whose suffix is `suffix`, 0 when none.
inline int row_of(const std::string& suffix) {
  for (int i = 1; i <= orvane_glbl::noutput; ++i)
    if (orvane::trim(orvane_glbl::outfile[i]) == suffix) return i;
  return 0;
}

// Every test runs in a fresh directory of its own, created before the grid files are written.
class Outputs : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = std::make_unique<orvane_test::TempDir>(); }
  void TearDown() override { dir_.reset(); }

  // Grid files written by rank 0 for all; the grid (owner of each element; the outputs
  // exchange nothing, and a grid of one triangle leaves processes without a neighbour), the
  // model state of ntracers = 3 (one sediment class, one bed layer) and the output tables.
  void build(const std::string& hgrid, const std::string& vgrid,
             const std::function<int(int)>& owner) {
    using namespace orvane_glbl;
    orvane_test::write_shared("hgrid.gr3", hgrid);
    orvane_test::write_shared("vgrid.in", vgrid);
    orvane_test::setup_grid(owner);
    ntracers = 3;
    for (int m = 1; m <= natrm; ++m) ntrs[m] = 0;
    const int slots[] = {itr_tem, itr_sal, itr_sed};
    for (int j = 0; j < 3; ++j) {
      ntrs[slots[j]] = 1;
      irange_tr[1][slots[j]] = irange_tr[2][slots[j]] = j + 1;
    }
    alloc_model_state();
    sed_mod::ntr_l = 1, sed_mod::nbed = 1;
    orvane::sed_alloc();
    alloc_indx_out();
    alloc_output_ns();
    orvane::set_output_rows(1);
    noutput = orvane::output_rows(1);
    indx_out(3, 1) = 28, indx_out(3, 2) = noutput;
    iths_main = 0, time_stamp = 0, dt = 100, nws = 0, ihconsv = 0, isconsv = 0;
  }

  // Switches on the rows of `suffixes` and creates their files of stack 1, as the output set-up
  // does.
  void open_rows(const std::vector<std::string>& suffixes) {
    using namespace orvane_glbl;
    ifile = 1;
    ifile_char = orvane::pad_to("1", 12), ifile_len = 1;
    for (int i = 1; i <= noutput; ++i) ichan[i] = orvane::unit::ichan_first + i - 1;
    for (const std::string& s : suffixes) {
      const int i = row_of(s);
      ASSERT_GT(i, 0) << s;
      iof[i] = 1;
      ASSERT_TRUE(orvane::open_unit(ichan[i], misc_modules::stack_file(1, s),
                                    orvane::FileStatus::replace, true));
    }
  }

  // What this process wrote to outputs/<stack>_<rank4>_<tail>, after flushing every file.
  static std::string written(int stack, const std::string& tail) {
    orvane::flush_units();
    return orvane_test::read_file(misc_modules::stack_file(stack, tail));
  }

  // The lines of rank 0's mirror.out (empty elsewhere).
  static std::vector<std::string> mirror() {
    orvane::flush_units();
    return orvane_msgp::myrank == 0 ? orvane_test::read_lines("mirror.out")
                                    : std::vector<std::string>{};
  }

 private:
  std::unique_ptr<orvane_test::TempDir> dir_;
};

}  // namespace outputs_test
