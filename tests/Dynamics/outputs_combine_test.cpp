// The output combiner on files the step wrote (values coded from global numbers, so the text
// is the same at any number of processes) and its refusals on small hand-written folders.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "Core/orvane_format.h"
#include "Core/orvane_glbl.h"
#include "Core/orvane_msgp.h"
#include "Core/orvane_state.h"
#include "Hydro/init_tail_fixture.h"
#include "Hydro/orvane_init.h"
#include "Hydro/orvane_step.h"
#include "Sediment/sed_mod.h"
#include "outputs_fixture.h"
#include "tools/support/combine.h"

namespace {

using namespace orvane_glbl;
using orvane_msgp::myrank;
using orvane_test::abort_text;
using orvane_test::read_file;
using outputs_test::bytes_of;
using outputs_test::F;
using outputs_test::I;

// Four levels, the lowest a Z level: the deeper nodes have one level more.
constexpr const char* kZAndS =
    "2\n4 2 6\nZ levels\n1 -20\n2 -6\nS levels\n5. 0.7 5.\n1 -1\n2 -0.5\n3 0\n";

// A value from the output's id, the global entity, level, component and step; exact in single
// precision.
double code(int id, int n, int k, int c, int it) {
  // The weights keep the fields apart: k * 2 + c stays below 20, n * 20 below 2000 on this small
  // grid and id * 2000 below 100000. Step 2 of elev.61 at node 1 gives 200000 + 2000 + 20 =
  // 202020.
  return it * 100000.0 + id * 2000 + n * 20 + k * 2 + c;
}

// The value passes through float because the files hold single precision. The number fills 14 of
// the 15 columns, so two spaces separate it from what stands before it.
std::string text(double v) {
  return " " + orvane::fmt_es(float(v), 15, 8);
}

// An output and how the test codes it.
struct Coded {
  const char* suffix;
  const char* kind;
  const char* entity;
  // The id must be the one fill() passes to code() for the same array, or the expected text no
  // longer matches the files.
  int id, components;
  // Which levels a line of the text lists: flat has one value coded with k = 0, node_levels runs
  // from the node's own bottom level up, all_levels from level 1 up.
  enum { flat, node_levels, all_levels } levels;
};
constexpr Coded kCoded[] = {
    {"elev.61", "2D-scalar", "node", 1, 1, Coded::flat},
    {"dahv.62", "2D-vector", "node", 16, 2, Coded::flat},
    {"temp.63", "3D-scalar", "node", 18, 1, Coded::node_levels},
    {"hvel.64", "3D-vector", "node", 27, 2, Coded::node_levels},
    {"hvel.67", "3D-vector", "side", 31, 2, Coded::all_levels},
    {"vert.69", "3D-scalar", "element", 32, 1, Coded::all_levels},
    {"z0st.66", "2D-scalar", "element", 33, 1, Coded::flat},
};

// fill() and expected() share nothing but code(): one puts the values into the model arrays, the
// other writes the text they should end in without opening an output file, so the comparison
// covers both the writing and the combining.
class OutputsCombine : public orvane_test::InitTail {
 protected:
  // The state of step it, coded from global numbers on every entity of the process.
  static void fill(int it) {
    it_main = it, time_stamp = it * dt;
    // The loop runs to npa, not np, so every local copy of a node holds the value of its global
    // number whichever process has it.
    for (int i = 1; i <= npa; ++i) {
      const int g = iplg(i);
      eta2(i) = code(1, g, 0, 0, it);
      // Components count from 1 in dav but from 0 in code().
      for (int c = 1; c <= 2; ++c) dav(c, i) = code(16, g, 0, c - 1, it);
      for (int k = 1; k <= nvrt; ++k) {
        tr_nd(itr_tem, k, i) = code(18, g, k, 0, it);
        uu2(k, i) = code(27, g, k, 0, it), vv2(k, i) = code(27, g, k, 1, it);
      }
    }
    for (int j = 1; j <= nsa; ++j)
      for (int k = 1; k <= nvrt; ++k)
        su2(k, j) = code(31, islg(j), k, 0, it), sv2(k, j) = code(31, islg(j), k, 1, it);
    for (int e = 1; e <= nea; ++e) {
      for (int k = 1; k <= nvrt; ++k) we(k, e) = code(32, ielg(e), k, 0, it);
      sed_mod::bottom(e, 11) = code(33, ielg(e), 0, 0, it);
    }
  }

  // The combined text of stack 1 (steps 2 and 4), from the codes; kb: kbp00 by global node.
  static std::string expected(const Coded& o, const std::vector<int>& kb) {
    // A std::string, so that the comparisons below compare characters and not pointers.
    const std::string entity = o.entity;
    const int count = entity == "node" ? np_global : entity == "side" ? ns_global : ne_global;
    std::string t = std::string(o.suffix) + " " + o.kind + " " + entity + " " +
                    std::to_string(count) + " " + std::to_string(nvrt) + "\n";
    int r = 0;
    // With nspool = 2 and ihfskip = 4 the first stack holds just these two steps.
    for (int it : {2, 4}) {
      t += "record " + std::to_string(++r) + text(it * dt) + " " + std::to_string(it) + "\n";
      for (int n = 1; n <= count; ++n) {
        t += std::to_string(n);
        // A node with kbp00 = 2 lists levels 2, 3 and 4 of temp.63; a kbp00 of 0 is raised to 1.
        // For flat outputs the loop below makes a single pass with k = 0.
        const int from = o.levels == Coded::flat         ? 0
                         : o.levels == Coded::all_levels ? 1
                                                         : std::max(1, kb[std::size_t(n - 1)]);
        for (int k = from; k <= (o.levels == Coded::flat ? 0 : nvrt); ++k)
          for (int c = 0; c < o.components; ++c) t += text(code(o.id, n, k, c, it));
        t += "\n";
      }
    }
    return t;
  }
};

TEST_F(OutputsCombine, ProcessFilesCombineToTheTextOfGlobalNumbers) {
  orvane_test::TempDir tmp;
  orvane_test::Channel c;
  c.nx = 3, c.ny = 1, c.dx = 100, c.dy = 80, c.nvrt = 4, c.depth0 = 3, c.depth_x = 0.03;
  c.open_west = c.open_east = true;
  write_setup(c);
  orvane_test::write_shared("vgrid.in", kZAndS);
  // The whole table; the coded outputs on, two steps a record, four a stack.
  orvane::set_output_rows(1);
  noutput = orvane::output_rows(1);
  alloc_indx_out();
  indx_out(3, 1) = 28, indx_out(3, 2) = noutput;
  alloc_output_ns();
  for (const Coded& o : kCoded) {
    // Only suffixes with a row in the output table are switched on here; the side and element
    // outputs are switched on through iof_ns below.
    const int row = outputs_test::row_of(o.suffix);
    if (row > 0) iof[row] = 1;
  }
  iof_ns(1) = iof_ns(2) = iof_ns(5) = 1;
  // A record falls on steps 2 and 4, and step 4 also ends stack 1, which leaves stack 2 opened but
  // empty.
  nspool = 2, ihfskip = 4;
  ASSERT_EQ(run(blocks(), true), "");
  for (int it = 1; it <= 4; ++it) {
    // The arrays must be coded before the call, which writes what they hold at that step.
    fill(it);
    ASSERT_EQ(abort_text([it] { orvane::step_global_outputs(it); }), "") << it;
  }
  // Buffered records have to be on disk before rank 0 combines the files.
  orvane::flush_units();
  // A process knows kbp00 of its resident nodes only. The others stay 0, so the maximum over all
  // processes fills in the whole list, which rank 0 needs for the expected text. The reduction is
  // collective and so stands outside the rank 0 block.
  std::vector<int> kb(std::size_t(np_global), 0);
  for (int i = 1; i <= np; ++i) kb[std::size_t(iplg(i) - 1)] = kbp00(i);
  orvane_msgp::allreduce_max(std::span<int>(kb), "test: kbp00");
  ASSERT_NE(*std::min_element(kb.begin(), kb.end()), *std::max_element(kb.begin(), kb.end()))
      << "the grid should give nodes different bottom levels";
  // Rank 0 must not start reading until each process has flushed its files.
  orvane_msgp::parallel_barrier();

  if (myrank == 0) {
    const char* argv[] = {"combine_output", "outputs"};
    // Two arguments name no suffix, and all the coded outputs are expected to be combined; the
    // refusals below pass a suffix as the third.
    int rc = -1;
    ASSERT_EQ(abort_text([&] { rc = orvane_tools::combine_output(2, argv); }), "");
    EXPECT_EQ(rc, 0);
    const orvane_tools::Run run = orvane_tools::read_run("outputs");
    const auto kinds = orvane_tools::output_kinds(1);
    for (const Coded& o : kCoded) {
      const std::string got = read_file(std::string("outputs/combined/1_") + o.suffix + ".txt");
      EXPECT_EQ(got, expected(o, kb)) << o.suffix;
      // Stack 2 has begun but holds no record yet.
      const std::string next = read_file(std::string("outputs/combined/2_") + o.suffix + ".txt");
      // Everything up to and including the first newline is the header, which is all an empty
      // stack gives.
      EXPECT_EQ(next, got.substr(0, got.find('\n') + 1)) << o.suffix;
      // Copies of an interface entity agree.
      const auto k = std::find_if(kinds.begin(), kinds.end(),
                                  [&](const auto& x) { return x.suffix == o.suffix; });
      ASSERT_NE(k, kinds.end()) << o.suffix;
      // The return value is the largest difference between copies of an entity, 0 here since
      // fill() codes by global number.
      EXPECT_EQ(orvane_tools::combine_stack(run, *k, 1), 0) << o.suffix;
    }
    // The layout itself, as the end-to-end checks read it.
    const auto lines = orvane_test::read_lines("outputs/combined/1_elev.61.txt");
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[0], "elev.61 2D-scalar node 8 4");
    // Step 2 at a dt of 100 gives the time 200.
    EXPECT_EQ(lines[1], "record 1  2.00000000E+02 2");
    EXPECT_EQ(lines[2], "1  2.02020000E+05");
  }
  // Holds the other processes, and their TempDir, until rank 0 has finished with the files.
  orvane_msgp::parallel_barrier();
}

// ---------------------------------------------------------------- hand-written folders
// outputs/local_to_global_<rank> of a process of `nproc` in a run of 2 elements and 4 nodes
// (nodes 1..4, two triangles), one level.
std::string l2g_text(int nproc, const std::vector<int>& elements, const std::vector<int>& nodes) {
  std::string t;
  // The fourth number is the process count: written as 2 with only one rank's files present, it
  // makes the combiner miss rank 1.
  for (int v : {2, 4, 1, nproc, 1, 1, 0, 0, 1, 0, 0, 0, 0, 0}) t += orvane::free_format(v);
  t += "\n local to global mapping:\n";
  // A numbering is its length, then one line per entity with the local and the global number.
  const auto numbering = [&t](const std::vector<int>& l2g) {
    t += std::to_string(l2g.size()) + "\n";
    for (std::size_t i = 0; i < l2g.size(); ++i)
      t += std::to_string(i + 1) + " " + std::to_string(l2g[i]) + "\n";
  };
  // The order is fixed: elements, nodes, sides.
  numbering(elements);
  numbering(nodes);
  numbering({});  // no sides
  t += " Header:\nDataFormat v5.0\norvane test\nstart\n3 100 1 1 1 0.01 5 5 0.7 5\n0\n";
  t += std::to_string(nodes.size()) + " " + std::to_string(elements.size());
  // Each node, and below each element, gets the same entry; only their number follows the lists.
  for (std::size_t i = 0; i < nodes.size(); ++i) t += " 0 0 5 1";
  for (std::size_t e = 0; e < elements.size(); ++e) t += " 3 1 2 3";
  return t + "\n";
}

// One elev.61 record of step 1 with elevations `eta` (its block repeats them).
std::string elev_record(const std::vector<double>& eta) {
  // For 4 nodes this is 2 + 2 * 4 = 10 items of 4 bytes, the 40 bytes named in the size refusal.
  std::vector<outputs_test::Item> r = {F(100), I(1)};
  for (int twice = 0; twice < 2; ++twice)
    for (double v : eta) r.push_back(F(v));
  return bytes_of(r);
}

std::string vert_record(int ne) {
  // The case using this record is refused for its element numbering, so the test compares none of
  // these values.
  std::vector<outputs_test::Item> r = {F(100), I(1), I(1)};
  for (int e = 0; e < ne; ++e) r.push_back(F(e));
  return bytes_of(r);
}

TEST(OutputsCombineRefusals, EachRefusalNamesItsReason) {
  if (myrank != 0) return;  // the tool is serial
  using orvane_test::write_file;
  const struct {
    const char* name;
    const char* suffix;
    // A function rather than ready-made files, so that it runs inside the temporary folder of its
    // own case.
    std::function<void()> write;
    const char* text;
  } cases[] = {
      {"a rank's grid description missing", "elev.61",
       [] {
         write_file("outputs/local_to_global_0000", l2g_text(2, {1, 2}, {1, 2, 3, 4}));
       },
       "combine_output: missing rank 1: outputs/local_to_global_0001"},
      {"a rank's output file missing", "elev.61",
       [] {
         write_file("outputs/local_to_global_0000", l2g_text(2, {1}, {1, 2, 3}));
         write_file("outputs/local_to_global_0001", l2g_text(2, {2}, {2, 3, 4}));
         write_file("outputs/1_0000_elev.61", elev_record({1, 2, 3}));
       },
       "combine_output: missing rank 1: outputs/1_0001_elev.61"},
      {"a size that is not a whole number of records", "elev.61",
       [] {
         write_file("outputs/local_to_global_0000", l2g_text(1, {1, 2}, {1, 2, 3, 4}));
         // The extra character makes 41 bytes of a 40-byte record.
         write_file("outputs/1_0000_elev.61", elev_record({1, 2, 3, 4}) + "x");
       },
       "combine_output: outputs/1_0000_elev.61: 41 bytes are not a whole number of records of "
       "40 bytes"},
      {"a node no rank covers", "elev.61",
       [] {
         // Both elements are covered, but nodes 1, 2 and 2, 3 leave out node 4.
         write_file("outputs/local_to_global_0000", l2g_text(2, {1}, {1, 2}));
         write_file("outputs/local_to_global_0001", l2g_text(2, {2}, {2, 3}));
         write_file("outputs/1_0000_elev.61", elev_record({1, 2}));
         write_file("outputs/1_0001_elev.61", elev_record({2, 3}));
       },
       "combine_output: node 4 is covered by no rank"},
      {"an element covered twice", "vert.69",
       [] {
         // Ranks may share nodes along their interface, as 2 and 3 here, but an element may belong
         // to one rank only.
         write_file("outputs/local_to_global_0000", l2g_text(2, {1, 2}, {1, 2, 3}));
         write_file("outputs/local_to_global_0001", l2g_text(2, {2}, {2, 3, 4}));
         write_file("outputs/1_0000_vert.69", vert_record(2));
         write_file("outputs/1_0001_vert.69", vert_record(1));
       },
       "combine_output: element 2 covered twice, by ranks 0 and 1"},
      {"a suffix of no table", "elev.99",
       [] {
         write_file("outputs/local_to_global_0000", l2g_text(1, {1, 2}, {1, 2, 3, 4}));
       },
       "combine_output: unknown suffix elev.99"},
      {"a suffix without files", "salt.63",
       [] {
         // Unlike elev.99, this suffix is a known one, so the refusal comes from the absent files.
         write_file("outputs/local_to_global_0000", l2g_text(1, {1, 2}, {1, 2, 3, 4}));
       },
       "combine_output: no files of salt.63 in outputs"},
  };
  for (const auto& c : cases) {
    // A new folder for each case, so that no file of an earlier case can satisfy or upset a later
    // one.
    orvane_test::TempDir tmp(true);
    c.write();
    const char* argv[] = {"combine_output", "outputs", c.suffix};
    EXPECT_EQ(abort_text([&] { orvane_tools::combine_output(3, argv); }), c.text) << c.name;
  }
}

// Copies of an interface node that differ: the lowest rank's value is written, the largest
// difference returned.
TEST(OutputsCombineRefusals, CopiesFromTheLowestRank) {
  if (myrank != 0) return;
  orvane_test::TempDir tmp(true);
  using orvane_test::write_file;
  write_file("outputs/local_to_global_0000", l2g_text(2, {1}, {1, 2, 3}));
  write_file("outputs/local_to_global_0001", l2g_text(2, {2}, {2, 3, 4}));
  write_file("outputs/1_0000_elev.61", elev_record({1, 2, 3}));
  // Local node 1 of rank 1 is global node 2, which rank 0 holds as 2: the copies differ by 0.25,
  // exact in single precision. Node 3 agrees.
  write_file("outputs/1_0001_elev.61", elev_record({2.25, 3, 4}));
  const orvane_tools::Run run = orvane_tools::read_run("outputs");
  const auto kinds = orvane_tools::output_kinds(1);
  double d = -1;
  ASSERT_EQ(abort_text([&] { d = orvane_tools::combine_stack(run, kinds[0], 1); }), "");
  EXPECT_EQ(d, 0.25);
  const auto lines = orvane_test::read_lines("outputs/combined/1_elev.61.txt");
  // The header, the record line and one line for each of the 4 nodes, so node n stands at index n
  // + 1.
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[3], "2  2.00000000E+00");
  // Only rank 1 holds node 4, so its value is taken from there.
  EXPECT_EQ(lines[5], "4  4.00000000E+00");
}

}  // namespace
