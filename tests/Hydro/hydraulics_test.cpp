// Hydraulic structures: the structure file, the time series and the flow formulas.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <string>

#include "Core/orvane_format.h"
#include "Core/orvane_glbl.h"
#include "Core/orvane_msgp.h"
#include "Hydro/hydraulic_structures.h"
#include "test_support.h"

namespace hs = hydraulic_structures;
using orvane_test::abort_text;
using orvane_test::write_shared;

namespace {

// In a record this value marks a field the structure type does not set, or a gate without limit.
// As a next record time it means that no later line follows.
constexpr double huge = std::numeric_limits<double>::max();
// Nodes 1 to 20 exist, so 0 and 21 are the nearest numbers that must be refused.
constexpr int grid_nodes = 20;

// Every test runs in a fresh directory on a grid of 20 nodes and leaves no records behind.
class Hydraulics : public ::testing::Test {
 protected:
  // The loader compares pair and reference nodes with np_global, so it must be set before any file
  // is loaded.
  void SetUp() override { orvane_glbl::np_global = grid_nodes; }
  // The structures, the open series and the node list live at namespace level and would survive
  // the fixture object. The node list is filled by one test only, but is emptied after each.
  void TearDown() override {
    hs::finalize_hydraulic_structures();
    hs::series_files.clear();
    orvane_glbl::ipgl = orvane_glbl::GlList{};
  }
  orvane_test::TempDir tmp_;
};

// One weir block with index `idx`; `type` and `nodes` replace the type line and pair line 1.
std::string weir_block(int idx, const std::string& type = "weir",
                       const std::string& pairs = "2 1 2\n1 2\n3 4\n") {
  // For index 1 the lines are "1 w1", then "2 1 2" with the pair count and the upstream and
  // downstream reference nodes, the pairs, the type, the number of units, sill and width, the
  // coefficient with the forward and reverse factors, and last the series flag.
  return std::to_string(idx) + " w" + std::to_string(idx) + "\n" + pairs + type +
         "\n1\n0.0 10.0\n0.6 1 1\n0\n";
}

}  // namespace

// ---------------------------------------------------------------- structure file

TEST_F(Hydraulics, StructureFileRefusals) {
  const std::string sp11 = std::string(11, ' ');  // blank and 11 columns less the digit
  const std::string sp20 = std::string(19, ' ');  // blank and 20 columns less two digits
  // The nudge must satisfy 0 <= nudge < 1, and is tested even when the block count is 0. An index
  // must lie in 1..nhtblocks and come once, so the cases for index 0 and for the repeated index
  // declare two blocks. `part` is used where only the kind of failure matters and not the full
  // text.
  struct Case {
    const char* what;
    std::string file;  // "" leaves hydraulics.in missing
    std::string want;  // the abort text, or a part of it when `part` is set
    bool part = false;
  } cases[] = {
      {"block_nudge 1", "1\n1.0\n" + weir_block(1), "MAIN: wrong block_nudge"},
      {"block_nudge below 0", "1\n-0.01\n" + weir_block(1), "MAIN: wrong block_nudge"},
      {"block_nudge tested without blocks", "0\n1.5\n", "MAIN: wrong block_nudge"},
      {"block_nudge not a number", "0\nnan\n",
       " load_structures: hydraulics.in line 2: bad number 'nan'"},
      {"one pair", "1\n0\n" + weir_block(1, "weir", "1 1 2\n1 2\n"),
       "load_structures: Too few pairs of nodes in hydraulic structure/transfer"},
      {"type in other capitals", "1\n0\n" + weir_block(1, "Weir"),
       " Structure type code not recognized for hydraulic structure w1"},
      {"unknown type", "1\n0\n" + weir_block(1, "sluice"),
       " Structure type code not recognized for hydraulic structure w1"},
      {"index above nhtblocks", "1\n0\n" + weir_block(2),
       " load_structures: structure index outside 1..nhtblocks in hydraulics.in:" + sp11 + "2"},
      {"index 0", "2\n0\n" + weir_block(0) + weir_block(1),
       " load_structures: structure index outside 1..nhtblocks in hydraulics.in:" + sp11 + "0"},
      {"index repeated", "2\n0\n" + weir_block(1) + weir_block(1),
       " load_structures: structure index given twice in hydraulics.in:" + sp11 + "1"},
      {"pair node beyond the grid", "1\n0\n" + weir_block(1, "weir", "2 1 2\n1 2\n3 21\n"),
       " load_structures: structure" + sp11 +
           "1 has a node outside the grid in hydraulics.in:" + sp20 + "21"},
      {"upstream reference node 0", "1\n0\n" + weir_block(1, "weir", "2 0 2\n1 2\n3 4\n"),
       " load_structures: structure" + sp11 +
           "1 has a node outside the grid in hydraulics.in:" + sp20 + " 0"},
      {"downstream reference node beyond the grid",
       "1\n0\n" + weir_block(1, "weir", "2 1 99\n1 2\n3 4\n"),
       " load_structures: structure" + sp11 +
           "1 has a node outside the grid in hydraulics.in:" + sp20 + "99"},
      {"end of file inside the blocks", "2\n0\n" + weir_block(1), "end of file", true},
      {"bad number", "1\n0\n1 w1\n2 1 2\n1 2\n3 4\nweir\n1\n0.0 ten\n", "bad number", true},
      {"missing file", "", " load_structures: hydraulics.in: cannot open"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (!c.file.empty()) write_shared("hydraulics.in", c.file);
    const std::string got = abort_text([] { hs::load_structures("hydraulics.in"); });
    if (c.part)
      EXPECT_NE(got.find(c.want), std::string::npos) << got;
    else
      EXPECT_EQ(got, c.want);
    // A refusal may come after records have been set up, as with the repeated index, so they are
    // released before the next case loads.
    hs::finalize_hydraulic_structures();
    // Without this the last case would find the file of the case before it.
    orvane_test::remove_shared("hydraulics.in");
  }
}

// A count of 0 or less is no error: nothing is allocated and nhtblocks keeps the number as read,
// here -3. Lines after the nudge are then not looked at. 0.999 is accepted as it is still below 1.
TEST_F(Hydraulics, NoStructuresAndTheNudgeRange) {
  struct Case {
    std::string file;
    int n;
    double nudge;
  } cases[] = {
      {"0\n0.5\n", 0, 0.5},
      {"-3\n0.0\nanything may follow\n", -3, 0.0},
      {"1\n0\n" + weir_block(1), 1, 0.0},
      {"1\n0.999\n" + weir_block(1), 1, 0.999},
  };
  for (const auto& c : cases) {
    write_shared("hydraulics.in", c.file);
    hs::load_structures("hydraulics.in");
    EXPECT_EQ(hs::nhtblocks, c.n);
    EXPECT_EQ(hs::block_nudge, c.nudge);
    EXPECT_EQ(hs::structures.allocated(), c.n > 0);
    hs::finalize_hydraulic_structures();
    // finalize is also called here when nothing was allocated, so it must cope with that.
    EXPECT_FALSE(hs::structures.allocated());
  }
}

TEST_F(Hydraulics, BlocksInAnyOrderValuesOverLinesAndQuotedNames) {
  // The index on the block's first line chooses the record, not the place in the file. Numbers may
  // run on to the next line: "3 7" and "8" give three pairs with reference nodes 7 and 8. The
  // quotes keep the blanks and the comma inside the name, and text after the last wanted value of
  // a line is passed over.
  write_shared("hydraulics.in",
               "3\n"
               "0.25 ! nudge\n"
               "2 'gate north, a'\n"
               "3 7\n 8\n"
               "11 12\n13 14\n15 16\n"
               "orifice\n"
               "2\n"
               "-2.0 3.0\n 1.5\n"
               "0.6, 0.9, 0.8\n"
               "1\n"
               "1 first_structure_with_a_very_long_name_indeed\n"
               "2 1 2\n"
               "1 2\n3 4\n"
               "'weir   '\n"
               "1\n"
               "0.5 4.0\n"
               "0.7 1 0\n"
               "0\n"
               "3 t\n"
               "2 5 6\n"
               "5 6\n7 8\n"
               "transfer\n"
               "4\n"
               "-12.5 flows the other way\n"
               "7\n");
  hs::load_structures("hydraulics.in");
  ASSERT_EQ(hs::nhtblocks, 3);
  EXPECT_EQ(hs::block_nudge, 0.25);

  // Record 2 was the first block of the file.
  const auto& o = hs::structures(2);
  // Names are held at a fixed 32 characters, filled with blanks, so a comparison with the bare
  // text would fail.
  EXPECT_EQ(o.name, orvane::pad_to("gate north, a", 32));
  EXPECT_EQ(o.kind_code, 2);
  EXPECT_EQ(o.pair_count, 3);
  EXPECT_EQ(o.ref_node_up, 7);
  EXPECT_EQ(o.ref_node_down, 8);
  // The rows are the two sides and the columns the pairs, so the file's first pair "11 12" is the
  // first column. node_pairs takes the side first and the pair second, both from 1.
  const std::int64_t want_pairs[2][3] = {{11, 13, 15}, {12, 14, 16}};
  for (int p = 1; p <= 3; ++p)
    for (int k = 1; k <= 2; ++k) EXPECT_EQ(o.node_pairs(k, p), want_pairs[k - 1][p - 1]);
  EXPECT_EQ(o.unit_count, 2);
  EXPECT_EQ(o.sill_elev, -2.0);
  EXPECT_EQ(o.open_width, 3.0);
  EXPECT_EQ(o.open_height, 1.5);
  EXPECT_EQ(o.flow_coef, 0.6);
  EXPECT_EQ(o.pos_factor, 0.9);
  EXPECT_EQ(o.neg_factor, 0.8);
  // An orifice has no relative-height coefficient in its block, so the field keeps the mark for
  // not set.
  EXPECT_EQ(o.rel_coef, huge);
  EXPECT_EQ(o.series_unit, 0);  // a series is wanted: not installed until its first line
  // Despite its name, is_blocked being true means that the structure is installed. It starts false
  // when a series is wanted and true when there is none, as for record 1 below.
  EXPECT_FALSE(o.is_blocked);
  EXPECT_FALSE(o.culvert_part);

  const auto& w = hs::structures(1);
  EXPECT_EQ(w.name, "first_structure_with_a_very_long");  // cut to 32 characters
  EXPECT_EQ(w.kind_code, 3);                              // "weir" with trailing blanks
  EXPECT_EQ(w.sill_elev, 0.5);
  EXPECT_EQ(w.open_width, 4.0);
  EXPECT_EQ(w.open_height, huge);  // a weir never limits by a gate
  EXPECT_EQ(w.neg_factor, 0.0);
  // series_unit has three states: -1 for no series, 0 for a series wanted but not opened, and a
  // positive handle once this process has opened it.
  EXPECT_EQ(w.series_unit, -1);
  EXPECT_TRUE(w.is_blocked);

  const auto& t = hs::structures(3);
  EXPECT_EQ(t.kind_code, 1);
  EXPECT_EQ(t.unit_count, 4);
  // The sign is kept, so a negative transfer runs from the downstream to the upstream side.
  EXPECT_EQ(t.fixed_flow, -12.5);
  EXPECT_EQ(t.series_unit, 0);  // any nonzero flag
  // A transfer has neither sill nor coefficient, so both stay at the mark for not set.
  EXPECT_EQ(t.flow_coef, huge);
  EXPECT_EQ(t.sill_elev, huge);
}

TEST_F(Hydraulics, EveryFieldOfAWeirCulvert) {
  // The culvert's units, sill with radius, and coefficients follow the weir's in the same order. A
  // single series flag closes the block and serves both parts.
  write_shared("hydraulics.in",
               "1\n0.3\n"
               "1 wc\n"
               "2 5 6\n1 2\n3 4\n"
               "weir_culvert\n"
               "2\n"
               "0.5 10.0\n"
               "0.6 0.9 0.8\n"
               "3\n"
               "-1.0 0.75\n"
               "0.7 0.95 0.85\n"
               "0\n");
  hs::load_structures("hydraulics.in");
  const auto& s = hs::structures(1);
  EXPECT_EQ(s.name, orvane::pad_to("wc", 32));
  EXPECT_EQ(s.kind_code, 7);
  EXPECT_EQ(s.unit_count, 2);
  EXPECT_EQ(s.sill_elev, 0.5);
  EXPECT_EQ(s.open_width, 10.0);
  EXPECT_EQ(s.open_height, huge);
  EXPECT_EQ(s.flow_coef, 0.6);
  EXPECT_EQ(s.rel_coef, huge);
  EXPECT_EQ(s.pos_factor, 0.9);
  EXPECT_EQ(s.neg_factor, 0.8);
  // These are the values a record has before any series or flow work: no fixed flow, time 0 and
  // not yet tied to this process.
  EXPECT_EQ(s.fixed_flow, 0.0);
  EXPECT_EQ(s.next_record_time, 0.0);
  EXPECT_FALSE(s.touches_rank);
  EXPECT_EQ(s.series_unit, -1);
  EXPECT_TRUE(s.is_blocked);
  EXPECT_EQ(s.pair_count, 2);
  EXPECT_EQ(s.ref_node_up, 5);
  EXPECT_EQ(s.ref_node_down, 6);
  EXPECT_EQ(s.node_pairs(1, 1), 1);
  EXPECT_EQ(s.node_pairs(2, 1), 2);
  EXPECT_EQ(s.node_pairs(1, 2), 3);
  EXPECT_EQ(s.node_pairs(2, 2), 4);

  ASSERT_TRUE(s.culvert_part);
  const auto& c = *s.culvert_part;
  // The culvert part is a record of its own, but only its geometry, factors and units are filled.
  // Kind, name and node pairs belong to the outer record, so code that walks the pairs must use
  // that one.
  EXPECT_EQ(c.kind_code, 0);
  EXPECT_EQ(c.unit_count, 3);
  EXPECT_EQ(c.sill_elev, -1.0);
  EXPECT_EQ(c.open_width, 0.75);
  EXPECT_EQ(c.open_height, huge);
  EXPECT_EQ(c.flow_coef, 0.7);
  EXPECT_EQ(c.pos_factor, 0.95);
  EXPECT_EQ(c.neg_factor, 0.85);
  EXPECT_EQ(c.rel_coef, huge);
  EXPECT_EQ(c.name, std::string(32, ' '));
  EXPECT_FALSE(c.node_pairs.allocated());
  EXPECT_EQ(c.series_unit, -1);
  EXPECT_FALSE(c.culvert_part);

  hs::finalize_hydraulic_structures();
  EXPECT_FALSE(hs::structures.allocated());
}

TEST_F(Hydraulics, TypeLinesOfRadialRelheightAndCulvert) {
  // radial_relheight has a third number, the gate height, on its geometry line, and a line of its
  // own for the two flow coefficients 0.6 and 0.4 before the two factors. A culvert gives sill and
  // radius, then coefficient and factors on one line.
  write_shared("hydraulics.in",
               "2\n0\n1 g\n2 1 2\n1 2\n3 4\nradial_relheight\n1\n"
               "0.1 6.0 2.0\n0.6 0.4\n0.7 0.3\n1\n"
               "2 c\n2 1 2\n1 2\n3 4\nculvert\n1\n-0.5 0.6\n0.8 1 1\n0\n");
  hs::load_structures("hydraulics.in");
  const auto& c = hs::structures(2);
  EXPECT_EQ(c.kind_code, 4);
  EXPECT_EQ(c.sill_elev, -0.5);
  EXPECT_EQ(c.open_width, 0.6);  // the radius
  EXPECT_EQ(c.open_height, huge);
  EXPECT_EQ(c.flow_coef, 0.8);
  const auto& s = hs::structures(1);
  EXPECT_EQ(s.kind_code, 6);
  EXPECT_EQ(s.open_height, 2.0);
  EXPECT_EQ(s.flow_coef, 0.6);
  EXPECT_EQ(s.rel_coef, 0.4);
  EXPECT_EQ(s.pos_factor, 0.7);
  EXPECT_EQ(s.neg_factor, 0.3);
}

// The set-up needs no file: record i gets kind i, and all share the same geometry. Later tests
// start from these values and overwrite what they need, so a change here moves their expected
// numbers too.
TEST_F(Hydraulics, FixedTestSetUp) {
  hs::init_hydraulic_structures(7);
  ASSERT_EQ(hs::nhtblocks, 7);
  for (int i = 1; i <= 7; ++i) {
    const auto& s = hs::structures(i);
    EXPECT_EQ(s.kind_code, i);
    EXPECT_EQ(s.sill_elev, -1.0);
    EXPECT_EQ(s.open_width, 10.0);
    EXPECT_EQ(s.open_height, 4.0);
    EXPECT_EQ(s.flow_coef, 0.75);
    EXPECT_EQ(s.pos_factor, 0.5);
    EXPECT_EQ(s.neg_factor, 1.0);
    EXPECT_EQ(s.fixed_flow, 5.0);
    EXPECT_EQ(s.rel_coef, huge);
    EXPECT_EQ(s.ref_node_up, 0);
  }
  // Record 7 is a weir_culvert without a culvert: it flows as the weir of record 3.
  double q3 = 0, q7 = 0;
  // Upstream 1 and downstream 0 both lie above the sill at -1, so the weir is submerged and the
  // comparison covers more than the free-flow branch.
  hs::calc_struc_flow(3, 1.0, 0.0, q3);
  hs::calc_struc_flow(7, 1.0, 0.0, q7);
  EXPECT_GT(q3, 0);
  EXPECT_EQ(q7, q3);
  hs::finalize_hydraulic_structures();
  EXPECT_FALSE(hs::structures.allocated());
}

// ---------------------------------------------------------------- time series

namespace {
// One transfer structure reading `name`.th on this process, positioned at `start`.
void one_series(const std::string& text, double start) {
  // The name must be set before the series are initialised, as "ts" leads to the file ts.th.
  // series_unit 0 asks for a series and touches_rank makes this process one of its readers. Kind 1
  // means that a line holds just time, installed flag and flow.
  write_shared("ts.th", text);
  hs::init_hydraulic_structures(1);
  auto& s = hs::structures(1);
  s.name = orvane::pad_to("ts", 32);
  s.series_unit = 0;
  s.is_blocked = false;  // as loaded with a series
  s.touches_rank = true;
  hs::init_struct_time_series(start);
}
}  // namespace

TEST_F(Hydraulics, AdvanceLandsOnTheApplyingLine) {
  const std::string three = "0 1 100\n10 1 110\n20 1 120\n";
  struct Case {
    const char* what;
    std::string file;
    double time;
    std::size_t line;  // 0-based line the next read returns
    double next;
    double flow;  // the value of that line
  } cases[] = {
      {"between lines", three, 15, 1, 20, 110},
      {"on a line", three, 10, 1, 20, 110},
      {"on the first line", three, 0, 0, 10, 100},
      {"before the second", three, 5, 0, 10, 100},
      {"on the last line", three, 20, 2, huge, 120},
      {"after the last line", three, 25, 2, huge, 120},
      {"before the start", three, -1, 0, 0, 100},
      {"repeated time: the last of them", "0 1 100\n10 1 110\n10 1 111\n20 1 120\n", 10, 2, 20,
       111},
      {"repeated time, between", "0 1 100\n10 1 110\n10 1 111\n20 1 120\n", 15, 2, 20, 111},
      {"one line", "0 1 100\n", 5, 0, huge, 100},
      {"one line, before it", "0 1 100\n", -1, 0, 0, 100},
      {"first time after the start", "5 1 105\n10 1 110\n", 0, 0, 5, 105},
      {"blank lines are no lines", "\n0 1 100\n  \n10 1 110\n\n\n", 25, 1, huge, 110},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A start of -1 lies before the first time of each file, so the advance has the whole way to
    // go.
    one_series(c.file, -1);  // at the start of the file
    const int handle = hs::structures(1).series_unit;
    // This is the handle structure 1 gets, and the key of its entry in series_files.
    ASSERT_EQ(handle, 3001);
    // No case expects -7, so an advance that left `next` unset would show.
    double next = -7;
    hs::irreg_time_history_advance(handle, c.time, next);
    // The member `next` is a line index, while the local `next` is a time. The index names the
    // applying line itself, because the advance steps back to let the following read return it.
    EXPECT_EQ(hs::series_files.at(handle).next, c.line);
    EXPECT_EQ(next, c.next);
    // Reading at the same time advances from there to the same line and reads it.
    auto& s = hs::structures(1);
    // A read happens only once next_record_time is reached. The lowest possible value makes it due
    // for each case, the ones at time -1 included.
    s.next_record_time = -huge;
    hs::read_struct_ts(c.time);
    EXPECT_EQ(s.fixed_flow, c.flow);
    EXPECT_EQ(s.next_record_time, c.next);
    hs::finalize_hydraulic_structures();
  }
}

TEST_F(Hydraulics, AdvancePastTheEndStaysOnTheLastLine) {
  one_series("0 1 100\n10 1 110\n", -1);
  double next = 0;
  hs::irreg_time_history_advance(3001, 50, next);
  EXPECT_EQ(next, huge);
  EXPECT_EQ(hs::series_files.at(3001).next, 1u);
  // Finding the last line means running into the end of the file. The mark must be cleared again
  // when stepping back, or the next read would take the series for finished.
  EXPECT_FALSE(hs::series_files.at(3001).end_met);
  // Again from there: the end is met once more and the last line still applies.
  hs::irreg_time_history_advance(3001, 60, next);
  EXPECT_EQ(next, huge);
  EXPECT_EQ(hs::series_files.at(3001).next, 1u);
}

// At time 5 nothing is read, since the next change is at 10. The step from 15 to 25 passes the
// line at 20, which is read late but in full. From then on the next time is huge, so 1e9 reads
// nothing and the last values stay. Flag 0 means not installed; 1 and 3 both mean installed.
TEST_F(Hydraulics, SeriesOverASequenceOfSteps) {
  one_series("0 0 1.5\n10 1 2.5\n20 3 3.5\n", 0);
  auto& s = hs::structures(1);
  EXPECT_EQ(s.series_unit, 3001);
  EXPECT_EQ(s.next_record_time, 0.0);
  EXPECT_FALSE(s.is_blocked);  // stays not installed until the first step reads
  struct Step {
    double time, flow;
    bool blocked;
    double next;
  } steps[] = {
      {0, 1.5, false, 10}, {5, 1.5, false, 10},   {10, 2.5, true, 20},
      {15, 2.5, true, 20}, {25, 3.5, true, huge}, {1e9, 3.5, true, huge},
  };
  for (const auto& st : steps) {
    SCOPED_TRACE(st.time);
    hs::read_struct_ts(st.time);
    EXPECT_EQ(s.fixed_flow, st.flow);
    EXPECT_EQ(s.is_blocked, st.blocked);
    EXPECT_EQ(s.next_record_time, st.next);
  }
}

TEST_F(Hydraulics, HotStartReadsTheLineOfTheRestartTime) {
  one_series("0 0 1.5\n10 1 2.5\n20 3 3.5\n", 12);
  auto& s = hs::structures(1);
  // The next record time is set to the restart time itself, so the first step must read. It takes
  // the line of time 10, which covers 12, and not the one at 20.
  EXPECT_EQ(s.next_record_time, 12.0);
  hs::read_struct_ts(12);
  EXPECT_EQ(s.fixed_flow, 2.5);
  EXPECT_EQ(s.next_record_time, 20.0);
}

TEST_F(Hydraulics, SeriesLinesCarryTheValuesOfTheType) {
  // After time, flag, units and the two factors come sill, width and, for an orifice only, the
  // gate height: here 3 units, 0.5, 0.25, -1.5, 7.0 and 2.5.
  write_shared("orf.th", "0 1 3 0.5 0.25 -1.5 7.0 2.5\n");
  // The first group ends with the weir's width 11.0. The culvert's own group of units, factors,
  // sill and radius follows on the same line, starting with the 5.
  write_shared("wc.th", "0 2 4 0.9 0.8 1.25 11.0 5 0.7 0.6 -0.5 0.4\n");
  write_shared("wr.th", "0 0 2 0.3 0.2 0.75 8.0\n");
  hs::init_hydraulic_structures(7);
  // Indexed by structure number, so that place 0 is idle and the names sit at 2, 3 and 7.
  const char* names[8] = {"", "", "orf", "wr", "", "", "", "wc"};
  for (int i : {2, 3, 7}) {
    auto& s = hs::structures(i);
    s.name = orvane::pad_to(names[i], 32);
    s.series_unit = 0;
    s.touches_rank = true;
  }
  // The fixed set-up creates no culvert part, so one is needed here to receive the second group of
  // wc.th.
  hs::structures(7).culvert_part = std::make_unique<hs::structure_record>();
  hs::init_struct_time_series(0);
  hs::read_struct_ts(0);

  const auto& o = hs::structures(2);
  EXPECT_TRUE(o.is_blocked);
  EXPECT_EQ(o.unit_count, 3);
  EXPECT_EQ(o.pos_factor, 0.5);
  EXPECT_EQ(o.neg_factor, 0.25);
  EXPECT_EQ(o.sill_elev, -1.5);
  EXPECT_EQ(o.open_width, 7.0);
  EXPECT_EQ(o.open_height, 2.5);
  EXPECT_EQ(o.flow_coef, 0.75);  // not in the series

  const auto& w = hs::structures(3);
  EXPECT_FALSE(w.is_blocked);
  EXPECT_EQ(w.unit_count, 2);
  EXPECT_EQ(w.sill_elev, 0.75);
  EXPECT_EQ(w.open_width, 8.0);
  EXPECT_EQ(w.open_height, 4.0);  // a weir line carries no gate height

  const auto& wc = hs::structures(7);
  EXPECT_TRUE(wc.is_blocked);  // flag 2
  EXPECT_EQ(wc.unit_count, 4);
  EXPECT_EQ(wc.pos_factor, 0.9);
  EXPECT_EQ(wc.neg_factor, 0.8);
  EXPECT_EQ(wc.sill_elev, 1.25);
  EXPECT_EQ(wc.open_width, 11.0);
  // The values must land in the part and leave the outer record alone: units 5 here against 4 for
  // the weir.
  const auto& c = *wc.culvert_part;
  EXPECT_EQ(c.unit_count, 5);
  EXPECT_EQ(c.pos_factor, 0.7);
  EXPECT_EQ(c.neg_factor, 0.6);
  EXPECT_EQ(c.sill_elev, -0.5);
  EXPECT_EQ(c.open_width, 0.4);

  // Structures without a series keep their values.
  EXPECT_EQ(hs::structures(4).series_unit, -1);
  EXPECT_EQ(hs::structures(4).open_width, 10.0);
}

TEST_F(Hydraulics, SeriesRefusals) {
  // A transfer line needs three values, so "0 1" is one short. The flag must be a whole number,
  // which 1.5 is not. In the last case the first line is good and the stop comes from the time of
  // the second, which has to be known to tell when the first one ends.
  struct Case {
    const char* what;
    std::string file;  // "" leaves ts.th missing
    std::string want;
  } cases[] = {
      {"missing file", "", " init_struct_time_series: ts.th: cannot open"},
      {"too few values on the line", "0 1\n5 1 3\n",
       " read_struct_ts: too few values on line           1 of ts.th"},
      {"bad installed flag", "0 1.5 3\n", "bad integer"},
      {"bad time", "0 1 3\nten 1 3\n", "bad number"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The file of the case before is removed first, since it would hide a missing one.
    orvane_test::remove_shared("ts.th");
    const std::string got = abort_text([&] {
      if (!c.file.empty()) write_shared("ts.th", c.file);
      hs::init_hydraulic_structures(1);
      auto& s = hs::structures(1);
      s.name = orvane::pad_to("ts", 32);
      s.series_unit = 0;
      s.touches_rank = true;
      // Opening and reading both run under abort_text, as a missing file stops in the first call
      // and a short line in the second.
      hs::init_struct_time_series(0);
      hs::read_struct_ts(0);
    });
    EXPECT_NE(got.find(c.want), std::string::npos) << got;
    hs::finalize_hydraulic_structures();
  }

  hs::init_hydraulic_structures(1);
  // Kind codes run from 1 to 7, so 9 is unknown. The file exists and its line is well formed,
  // which leaves the type as the one thing to stop at.
  hs::structures(1).kind_code = 9;
  hs::structures(1).name = orvane::pad_to("odd", 32);
  hs::structures(1).series_unit = 0;
  hs::structures(1).touches_rank = true;
  write_shared("odd.th", "0 1 3\n");
  EXPECT_EQ(abort_text([] {
              hs::init_struct_time_series(0);
              hs::read_struct_ts(0);
            }),
            " Structure type code not recognized for hydraulic structure odd");
}

// Which processes read a series: those holding a pair node, and the one computing the flow.
TEST_F(Hydraulics, SeriesReadWhereTheFlowIsComputed) {
  using orvane_glbl::ipgl;
  const int me = orvane_msgp::myrank;
  write_shared("ts.th", "0 1 42\n");
  // Nodes 1..20 all listed on this process: 1..3 resident, the others ghosts.
  orvane_glbl::np = 3;
  // The list is stored by offsets: the entries of node g start at off[g - 1] and end before
  // off[g]. With off[g] = g each node has exactly one entry, at ent[g - 1], holding a rank and the
  // local number there.
  ipgl.off.resize(grid_nodes + 1);
  ipgl.ent.resize(grid_nodes);
  for (int g = 1; g <= grid_nodes; ++g) {
    ipgl.off[g] = g;
    ipgl.ent[g - 1] = {me, g};
  }
  // With the rank changed, the node counts as absent from this process, although its local number
  // 2 would be in the resident range.
  ipgl.ent[2 - 1].rank = me + 1;  // node 2 is held by another process
  // A process reads when it holds a pair node or when the upstream reference node is resident on
  // it. Node 3 has local number 3 and is resident, node 5 is beyond the residents and does not
  // count, and 0 names no node. The first case reads although its upstream node 2 is elsewhere.
  struct Case {
    const char* what;
    bool touches;
    int ref_up;
    bool reads;
  } cases[] = {
      {"pair node here", true, 2, true},
      {"upstream node resident here", false, 3, true},
      {"upstream node a ghost here", false, 5, false},
      {"upstream node elsewhere", false, 2, false},
      {"no upstream node", false, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    hs::init_hydraulic_structures(1);
    auto& s = hs::structures(1);
    s.name = orvane::pad_to("ts", 32);
    s.series_unit = 0;
    s.touches_rank = c.touches;
    s.ref_node_up = c.ref_up;
    s.is_blocked = false;
    hs::init_struct_time_series(0);
    hs::read_struct_ts(0);
    EXPECT_EQ(s.series_unit, c.reads ? 3001 : 0);
    // The 5.0 is the flow left by the fixed set-up, which shows that nothing was read. On such a
    // process series_unit also stays 0.
    EXPECT_EQ(s.fixed_flow, c.reads ? 42.0 : 5.0);
    EXPECT_EQ(s.is_blocked, c.reads);
    hs::finalize_hydraulic_structures();
  }
}

// ---------------------------------------------------------------- flow

namespace {
// A structure of kind k with sill 0, one unit, both factors 1 and no gate limit.
hs::structure_record& make(int k, double width, double coef, double height = huge) {
  // Each call builds structure 1 afresh from the fixed set-up, so changes made by the case before
  // are gone. Work only with the reference from the latest call.
  hs::init_hydraulic_structures(1);
  auto& s = hs::structures(1);
  s.kind_code = k;
  s.sill_elev = 0;
  s.open_width = width;
  s.open_height = height;
  s.flow_coef = coef;
  s.pos_factor = 1;
  s.neg_factor = 1;
  s.unit_count = 1;
  s.fixed_flow = 0;
  return s;
}
double flow(double up, double down) {
  // The preset lets a calculation that never sets the flow fail the comparison, where a 0 could
  // pass for a closed structure.
  double q = -999;
  hs::calc_struc_flow(1, up, down, q);
  return q;
}
}  // namespace

TEST_F(Hydraulics, WorkedFlowValues) {
  // With s2g the free weir is 0.6 x 10 x 4.42869 = 26.5721 at depth 1, and the submerged one is
  // that times (1 - 0.5^1.5)^0.385. A tailwater below the sill counts as standing at the sill: the
  // orifice with downstream -1 has head 1 and not 2, giving 0.6 x 2 x 0.5 x 4.42869 = 2.6572. The
  // full culvert has area 0.7854 and head 2, and the one filled to its radius has half the
  // circle's area and head 0.5.
  struct Case {
    const char* what;
    int kind;
    double width, coef, height, up, down, want;
  } cases[] = {
      {"free weir", 3, 10, 0.6, huge, 1, -1, 26.5721},
      {"submerged weir", 3, 10, 0.6, huge, 1, 0.5, 22.4637},
      {"full culvert", 4, 0.5, 0.6, huge, 2, 0, 2.9514},
      {"radial transition", 5, 5, 0.7, 1, 3, 2.2, 18.9386},
      // Hand-computed with s2g = 4.428690551.
      {"orifice, tailwater below the sill", 2, 2, 0.6, 0.5, 1, -1, 2.6572143},
      {"orifice, tailwater above the sill", 2, 2, 0.6, 0.5, 1, 0.5, 1.8789343},
      {"culvert filled to one radius", 4, 0.5, 1, huge, 0.5, -10, 1.2297596},
      {"radial free flow", 5, 5, 0.7, 1, 2, 1, 21.9208998},
      {"radial submerged", 5, 5, 0.7, 1, 2, 1.8, 6.9319972},
      {"weir, tailwater at the sill", 3, 10, 0.6, huge, 1, 0, 26.5721},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    make(c.kind, c.width, c.coef, c.height);
    // The tolerance follows from the expected values that are given to four decimals only.
    EXPECT_NEAR(flow(c.up, c.down), c.want, 1e-4);
  }
}

TEST_F(Hydraulics, RadialRelheightAndWeirCulvert) {
  auto& g = make(6, 2, 0.6, 0.5);
  g.rel_coef = -0.4;  // its magnitude counts
  // The coefficient grows with the relative opening: 0.6 + 0.4 x 0.5 / 2 = 0.7, and 0.7 x 2 x 0.5
  // x 4.42869 x sqrt(2 - 1) = 3.10008. Taking the sign of -0.4 along would give 0.5 instead of
  // 0.7.
  EXPECT_NEAR(flow(2, 1), 3.1000834, 1e-6);
  EXPECT_NEAR(flow(1, 2), -3.1000834, 1e-6);

  // A weir crest above the water: the culvert term alone.
  auto& wc = make(7, 10, 0.6);
  // The crest at 5 is above both elevations, which makes the weir term 0.
  wc.sill_elev = 5;
  wc.culvert_part = std::make_unique<hs::structure_record>();
  auto& cp = *wc.culvert_part;
  cp.sill_elev = -1;
  cp.open_width = 0.5;
  cp.flow_coef = 0.6;
  // The culvert runs full, with its sill at -1 and a diameter of 1, so the flow is 0.785398 x 0.6
  // x 4.42869 x sqrt(1). The part's units and factors are left as created and act as 1.
  EXPECT_NEAR(flow(1, 0), 2.0869713, 1e-6);
  // Both open: the worked weir and culvert values add up.
  wc.sill_elev = 0;
  // The same head of 2 drives the culvert here, but the weir sees only a depth of 1, because the
  // tailwater at -1 is below its sill.
  EXPECT_NEAR(flow(1, -1), 26.5721 + 2.9514, 2e-4);
  // The culvert uses its own factors and unit count.
  cp.unit_count = 2;
  cp.neg_factor = 0.5;
  wc.neg_factor = 0.25;
  // Each term is scaled before adding: the weir by 0.25 with one unit, the culvert by 0.5 with
  // two. Using the outer record's factor or units for both would miss the sum.
  EXPECT_NEAR(flow(-1, 1), -(0.25 * 26.5721 + 0.5 * 2 * 2.9514), 2e-4);
  // A factor of 0 shuts the culvert for reversed flow and leaves the weir term as it was.
  cp.neg_factor = 0;
  EXPECT_NEAR(flow(-1, 1), -0.25 * 26.5721, 1e-4);
}

TEST_F(Hydraulics, HeadSignsFactorsAndClosedStructures) {
  struct Kind {
    int kind;
    double width, coef, height;
  } kinds[] = {
      {2, 2, 0.6, 0.5}, {3, 10, 0.6, huge}, {4, 0.5, 0.6, huge}, {5, 5, 0.7, 1}, {6, 2, 0.6, 0.5}};
  for (const auto& k : kinds) {
    SCOPED_TRACE(k.kind);
    auto& s = make(k.kind, k.width, k.coef, k.height);
    s.rel_coef = 0.4;
    // Equal elevations give no flow.
    EXPECT_EQ(flow(1.3, 1.3), 0.0);
    // Both elevations at or below the sill.
    EXPECT_EQ(flow(0, -1), 0.0);
    EXPECT_EQ(flow(-0.5, -0.2), 0.0);
    // A reversed head gives the same flow, negative, scaled by neg_factor.
    const double fwd = flow(1.5, 0.25);
    EXPECT_GT(fwd, 0);
    // pos_factor is still 1, so the 0.25 in the result can only come from the reverse factor.
    s.neg_factor = 0.25;
    EXPECT_NEAR(flow(0.25, 1.5), -0.25 * fwd, 1e-12);
    // pos_factor closes forward flow only; units multiply.
    s.pos_factor = 0;
    EXPECT_EQ(flow(1.5, 0.25), 0.0);
    EXPECT_LT(flow(0.25, 1.5), 0);
    s.pos_factor = 1;
    // pos_factor was set back to 1 just before, since the 0 would hide the effect of the units.
    s.unit_count = 3;
    EXPECT_NEAR(flow(1.5, 0.25), 3 * fwd, 1e-12);
    // The installed state enters no formula.
    s.is_blocked = false;
    EXPECT_NEAR(flow(1.5, 0.25), 3 * fwd, 1e-12);
  }
}

TEST_F(Hydraulics, CulvertAndRadialBranchesJoin) {
  make(4, 0.5, 1);
  // Filled to just below the diameter the segment is nearly the full circle.
  const double full = flow(1.0, -5);
  // A depth a hair below the diameter of 1 takes the partly filled branch, while 1.0 takes the
  // full one. The areas have to agree there, or the flow would jump as the water rises.
  const double almost = flow(1.0 - 1e-9, -5);
  EXPECT_NEAR(full, 3.141592653589793 * 0.25 * 4.428690551 * 1.0, 1e-9);
  EXPECT_NEAR(almost, full, 1e-6);

  // The radial regimes meet at both limits of the transition.
  make(5, 5, 0.7, 1);
  const double eps = 1e-9;
  // With upstream depth 3 the transition runs from a downstream depth of 2, two thirds of it, to
  // 2.4, which is 0.8 of it. Both limits are approached from below and compared with the value on
  // the limit.
  EXPECT_NEAR(flow(3, 2 - eps), flow(3, 2), 1e-6);
  EXPECT_NEAR(flow(3, 2.4 - eps), flow(3, 2.4), 1e-6);
  // At the upper limit the submerged formula must hold in full, with head 3 - 2.4 = 0.6.
  EXPECT_NEAR(flow(3, 2.4), 0.7 * 5 * 4.428690551 * std::sqrt(0.6), 1e-6);
}

TEST_F(Hydraulics, TransferIgnoresTheHead) {
  // Units of 3, a forward factor of 0 and the state not installed would change other kinds or be
  // expected to. A transfer returns its fixed flow as it is: 5, neither 15 nor 0, and of the same
  // sign for either direction of the head.
  auto& s = make(1, 10, 0.6, 1);
  s.fixed_flow = 5;
  s.unit_count = 3;
  s.pos_factor = 0;
  s.is_blocked = false;
  for (auto [up, down] : {std::pair{1.0, -1.0}, {-1.0, 1.0}, {0.0, 0.0}, {-9.0, -9.5}})
    EXPECT_EQ(flow(up, down), 5.0);
}

TEST_F(Hydraulics, GateBelowTheTailwaterGivesNoFlowNotNaN) {
  // A weir whose record carries a gate height lower than the tailwater above the sill.
  make(3, 10, 0.6, 0.5);
  // A depth held to the gate's 0.5 against a tailwater of 1.5 would make the ratio 3, so 1 - 3^1.5
  // is negative and its fractional power is NaN. The flow must come out as 0 instead, since a NaN
  // would spread through everything computed from it.
  const double q = flow(2, 1.5);
  EXPECT_FALSE(std::isnan(q));
  EXPECT_EQ(q, 0.0);
}

TEST_F(Hydraulics, UnknownTypeStopsTheFlow) {
  // 0 and 8 are the codes just outside the valid range 1 to 7.
  for (int k : {0, 8}) {
    auto& s = make(k, 10, 0.6);
    s.name = orvane::pad_to("lost", 32);
    // This stop puts a # before the name, unlike the ones from loading and from reading a series.
    // The blanks that fill the name to 32 characters are not printed.
    EXPECT_EQ(abort_text([] { flow(1, 0); }),
              " Structure type code not recognized for hydraulic structure #lost");
  }
}
