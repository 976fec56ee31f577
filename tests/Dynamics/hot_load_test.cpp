// The hot start's load of hotstart.in on a channel cut into stripes (ghosts everywhere): every
// held entity takes the values of its global number in any record order, the closure bounds
// with itur 3, the ihot 1 reset, the stack of the outputs, and a round trip of a running
// model's state through the test routine.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "Core/orvane_glbl.h"
#include "Core/orvane_msgp.h"
#include "Core/orvane_units.h"
#include "Hydro/init_tail_fixture.h"
#include "Sediment/sed_mod.h"
#include "test_support.h"
#include "tools/support/hotstart_file.h"

namespace {

using namespace orvane_glbl;
using orvane_tools::hot_formula;
using orvane_tools::HotField;
using orvane_tools::HotOrder;

constexpr int kSedColumn = 3;  // the fixture's sediment tracer, whose bed fractions are kept

// Seven by four nodes on four levels. The four levels matter to the round trip below, where a bed
// layer has three values only.
orvane_test::Channel channel() {
  orvane_test::Channel c;
  c.nx = 6, c.ny = 3, c.open_west = c.open_east = true;
  c.dx = 100, c.dy = 80, c.nvrt = 4;
  return c;
}

// Each test writes hotstart.in from within the start-up or between two start-ups, lets run() load
// it, then compares the model's arrays with values computed from global numbers, so no process
// needs to know what another one holds.
class HotLoad : public orvane_test::InitTail {
 protected:
  void SetUp() override {
    InitTail::SetUp();
    // Boundary, source, station and nudging input is switched off here, and the closure too; a
    // test that wants the closure sets itur itself.
    nettype = nfltype = nettype2 = nfltype2 = 0;
    for (int m = 1; m <= natrm; ++m) ntrtype1[m] = nnode_tr2[m] = 0;
    if_source = 0, iout_sta = 0, step_nu_tr = 0, itur = 0;
  }
  // Stripes of three elements dealt round the processes.
  static Owner stripes() {
    // With two processes elements 1 to 3 go to rank 0, 4 to 6 to rank 1 and 7 to 9 to rank 0
    // again, so each process holds separate pieces of the grid.
    return [](int ie) { return (ie - 1) / 3 % orvane_msgp::nproc; };
  }
  // hotstart.in by formula, written by rank 0 once the grid's counts are known.
  static void write_formula(const orvane_tools::HotFormulaFile& f) {
    // The shape needs the global counts, so this has to be called from the callback of run() and
    // not before it. The last 1 is the single bed layer.
    if (orvane_msgp::myrank == 0)
      orvane_tools::write_formula_hotstart("hotstart.in",
                                           {ne_global, ns_global, np_global, nvrt, ntracers, 1}, f);
    // Every process must come through here: the barrier keeps the others from opening the file
    // before rank 0 has finished it.
    orvane_msgp::mpi_check(MPI_Barrier(orvane_msgp::comm), "MPI_Barrier");
  }
  static std::vector<std::string> mirror() {
    // Lines still in the buffer would be missing from the file as read.
    orvane::flush_units();
    return orvane_test::read_lines("mirror.out");
  }
  static bool has_line(const std::string& l) {
    const auto m = mirror();
    // Only rank 0 is held to the line; the other processes return true, so the expectation can
    // stand unguarded in a test.
    return orvane_msgp::myrank != 0 || std::find(m.begin(), m.end(), l) != m.end();
  }
};

TEST_F(HotLoad, EveryHeldEntityTakesItsNumbersValuesInAnyOrder) {
  orvane_test::TempDir dir;
  write_setup(channel());
  constexpr double kQ2min = 2.5e-4, kXlmin = 0.025;  // above some stored values, below others
  // The first case has records in order and no closure, the other two have them out of order with
  // the bounds in force.
  const struct {
    HotOrder order;
    int closure;
  } cases[] = {{HotOrder::ascending, 0}, {HotOrder::descending, 3}, {HotOrder::shuffled, 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(int(c.order));
    ihot = 2;
    ASSERT_EQ(run(stripes(), false,
                  [&] {
                    itur = c.closure, q2min = kQ2min;
                    xlmin2.fill(kXlmin);
                    orvane_tools::HotFormulaFile f;
                    f.time = 3600, f.iths = 36, f.ifile = 7, f.order = c.order, f.seed = 3;
                    write_formula(f);
                  }),
              "");
    EXPECT_EQ(ifile, 7);
    EXPECT_TRUE(has_line(" hot start at time= 3600          36  ; stack #=           7"));
    // A bound applies with the closure only: a stored 0 stays 0 without it.
    auto bounded = [&](double v, double lo) { return c.closure == 3 ? std::max(v, lo) : v; };
    // Counts the q2 values that were really lifted to the bound, for the check after the loops.
    int raised = 0;
    // The loops run to nea, nsa and npa, so ghost copies are compared as well as owned entities.
    for (int e = 1; e <= nea; ++e) {
      const int g = ielg(e);
      // The first argument is the record group of the file: 2 for elements, 3 for sides, 4 for
      // nodes.
      ASSERT_EQ(idry_e(e), orvane_tools::hot_dry_formula(2, g)) << g;
      for (int k = 1; k <= nvrt; ++k) {
        ASSERT_EQ(we(k, e), hot_formula(HotField::we, g, k)) << g;
        for (int j = 1; j <= ntracers; ++j)
          ASSERT_EQ(tr_el(j, k, e), hot_formula(HotField::tr_el, g, k, j)) << g;
      }
      // The three values of the layer are thickness, age and porosity, in the order of the bed
      // record.
      for (int m = 1; m <= 3; ++m)
        ASSERT_EQ(sed_mod::bed(1, e, m), hot_formula(HotField::bed, g, 1, m)) << g;
      // The record has a fraction column for each tracer, but the model keeps the sediment class
      // alone: column 3 of the file has to arrive as class 1.
      ASSERT_EQ(sed_mod::bed_frac(1, e, 1), hot_formula(HotField::bed_frac, g, 1, kSedColumn));
    }
    for (int j = 1; j <= nsa; ++j) {
      const int g = islg(j);
      ASSERT_EQ(idry_s(j), orvane_tools::hot_dry_formula(3, g)) << g;
      for (int k = 1; k <= nvrt; ++k) {
        ASSERT_EQ(su2(k, j), hot_formula(HotField::su2, g, k)) << g;
        ASSERT_EQ(sv2(k, j), hot_formula(HotField::sv2, g, k)) << g;
      }
    }
    for (int i = 1; i <= npa; ++i) {
      const int g = iplg(i);
      ASSERT_EQ(eta2(i), hot_formula(HotField::eta2, g, 0)) << g;
      ASSERT_EQ(idry(i), orvane_tools::hot_dry_formula(4, g)) << g;
      ASSERT_EQ(dp(i), hot_formula(HotField::dp, g, 0)) << g;
      ASSERT_EQ(rough_p(i), hot_formula(HotField::rough_p, g, 0)) << g;
      for (int k = 1; k <= nvrt; ++k) {
        for (int j = 1; j <= ntracers; ++j) {
          ASSERT_EQ(tr_nd(j, k, i), hot_formula(HotField::tr_nd, g, k, j)) << g;
          ASSERT_EQ(tr_nd0(j, k, i), hot_formula(HotField::tr_nd0, g, k, j)) << g;
        }
        ASSERT_EQ(q2(k, i), bounded(hot_formula(HotField::q2, g, k), kQ2min)) << g;
        ASSERT_EQ(xl(k, i), bounded(hot_formula(HotField::xl, g, k), kXlmin)) << g;
        raised += q2(k, i) == kQ2min && hot_formula(HotField::q2, g, k) < kQ2min;
        // These five are compared unbounded in every case: closure 3 raises q2 and xl and must
        // leave the others as stored.
        const std::pair<const Array2<double>*, HotField> rest[] = {{&dfv, HotField::dfv},
                                                                   {&dfh, HotField::dfh},
                                                                   {&dfq1, HotField::dfq1},
                                                                   {&dfq2, HotField::dfq2},
                                                                   {&qnon, HotField::qnon}};
        for (const auto& [a, f] : rest) ASSERT_EQ((*a)(k, i), hot_formula(f, g, k)) << g;
      }
    }
    // Without one raised value the bounded comparisons would hold even if the load ignored q2min.
    if (c.closure == 3) {
      EXPECT_GT(raised, 0);
    }
  }
}

// Both cases read the same file, with step 36 and stack 7. With ihot 2 the run goes on at step 36
// + 1 = 37 and opens stack 7; with ihot 1 time and step return to 0, stepping begins at 1 and the
// outputs open in stack 1, although the message still shows the stored 7.
TEST_F(HotLoad, StackAndFirstStepOfIhot1And2) {
  orvane_test::TempDir dir;
  write_setup(channel());
  const struct {
    int ihot;
    const char* line;
    const char* begins;
    const char* files;
  } cases[] = {
      {1, " hot start at time= 0           0  ; stack #=           7",
       " time stepping begins...           1         432", "1_"},
      {2, " hot start at time= 3600          36  ; stack #=           7",
       " time stepping begins...          37         432", "7_"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ihot);
    ihot = c.ihot;
    ASSERT_EQ(run(blocks(), true,
                  [] {
                    orvane_tools::HotFormulaFile f;
                    f.time = 3600, f.iths = 36, f.ifile = 7;
                    write_formula(f);
                  }),
              "");
    EXPECT_TRUE(has_line(c.line));
    EXPECT_TRUE(has_line(c.begins));
    // Each process looks for the elevation file of its own rank.
    EXPECT_TRUE(std::filesystem::exists(std::string("outputs/") + c.files +
                                        orvane::rank4(orvane_msgp::myrank) + "_elev.61"));
  }
}

// A cold start, its state recoded from global numbers (so that no field is left at zero),
// written by the test routine, then loaded by a hot start: the state gathered by global
// number is the written one, bit for bit.
TEST_F(HotLoad, RoundTripOfARunningModelsState) {
  orvane_test::TempDir dir;
  write_setup(channel());
  ihot = 0;
  ASSERT_EQ(run(stripes()), "");
  // The value depends on the global number and not on the process, so all copies of an entity
  // agree. Node 12, level 2, tracer 1, field 8 gives 0.012 + 0.02 + 1 + 80 = 81.032.
  auto code = [](double g, int k, int j, int field) {
    return 0.001 * g + 0.01 * k + j + 10 * field;
  };
  for (int e = 1; e <= nea; ++e)
    for (int k = 1; k <= nvrt; ++k) {
      we(k, e) = code(ielg(e), k, 0, 1);
      for (int j = 1; j <= ntracers; ++j) tr_el(j, k, e) = code(ielg(e), k, j, 2);
      // Levels 3 and 4 both land on the third bed value and the later one stays: for element 12 it
      // is 0.012 + 0.04 + 30 = 30.052.
      sed_mod::bed(1, e, std::min(k, 3)) = code(ielg(e), k, 0, 3);
      // Divided by 100 the code is a little above 0.4, which keeps it a fraction below 1.
      sed_mod::bed_frac(1, e, 1) = code(ielg(e), 0, 0, 4) / 100;
    }
  // The opposite signs make an exchange of the two velocity components visible.
  for (int j = 1; j <= nsa; ++j)
    for (int k = 1; k <= nvrt; ++k) su2(k, j) = code(islg(j), k, 0, 5), sv2(k, j) = -su2(k, j);
  for (int i = 1; i <= npa; ++i) {
    // The elevation comes to about 0.06 over a depth just above 2, so the water column stays
    // positive.
    eta2(i) = code(iplg(i), 0, 0, 6) / 1000;
    dp(i) = 2 + code(iplg(i), 0, 0, 0);
    rough_p(i) = code(iplg(i), 0, 0, 0) / 1000;
    for (int k = 1; k <= nvrt; ++k) {
      for (auto* a : {&q2, &xl, &dfv, &dfh, &dfq1, &dfq2, &qnon})
        (*a)(k, i) = code(iplg(i), k, 0, 7);
      for (int j = 1; j <= ntracers; ++j)
        tr_nd(j, k, i) = code(iplg(i), k, j, 8), tr_nd0(j, k, i) = code(iplg(i), k, j, 9);
    }
  }
  // Gathered before the second start overwrites the arrays. All processes call it, since each
  // holds only part of the state.
  const orvane_tools::HotModelState before = orvane_tools::gather_model_state();
  orvane_tools::write_model_hotstart("hotstart.in", 3600, 36, 2);
  // No process may begin the load while the file is still being written.
  orvane_msgp::mpi_check(MPI_Barrier(orvane_msgp::comm), "MPI_Barrier");

  // The second start sets the model up anew, so the coded values can return only by way of the
  // file.
  ihot = 2;
  ASSERT_EQ(run(stripes()), "");
  const orvane_tools::HotModelState after = orvane_tools::gather_model_state();
  // The comparison is left to rank 0. The check for elements that follows it keeps two empty
  // gathers from passing as equal.
  if (orvane_msgp::myrank != 0) return;
  ASSERT_FALSE(before.elements.empty());
  const std::pair<const std::vector<double>*, const std::vector<double>*> groups[] = {
      {&before.elements, &after.elements},
      {&before.sides, &after.sides},
      {&before.nodes, &after.nodes},
      {&before.beds, &after.beds}};
  for (const auto& [b, a] : groups) {
    ASSERT_EQ(a->size(), b->size());
    // Bytes are compared, 8 to a double, which is stricter than ==: it tells -0 from 0. The sizes
    // must have matched first, or memcmp could read past the shorter vector.
    EXPECT_EQ(std::memcmp(a->data(), b->data(), 8 * a->size()), 0);
  }
}

}  // namespace
