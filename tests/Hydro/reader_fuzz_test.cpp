// Corrupted copies of small valid grid and structure files (hgrid.gr3, vgrid.in in both
// layouts, hydraulics.in) stop with their message on every process, or read as the valid
// file; none crashes, writes past a table or runs on with a value it cannot use.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "Core/orvane_glbl.h"
#include "Core/orvane_msgp.h"
#include "Hydro/grid_subs.h"
#include "Hydro/hydraulic_structures.h"
#include "fuzz_edit.h"
#include "grid_fixture.h"
#include "test_support.h"

using fuzz::Case;
using fuzz::Edit;
using orvane_test::abort_text;

namespace {

// Two squares of two triangles each, open boundaries west and east, land south and north:
//   4 --- 5 --- 6
//   | \ 2 | \ 4 |
//   | 1 \ | 3 \ |
//   1 --- 2 --- 3
const std::string kHgrid =
    "fuzz grid\n"                                  // 1
    "4 6\n"                                        // 2
    "1 0 0 5\n"                                    // 3
    "2 1 0 5\n"                                    // 4
    "3 2 0 5\n"                                    // 5
    "4 0 1 5\n"                                    // 6
    "5 1 1 5\n"                                    // 7
    "6 2 1 5\n"                                    // 8
    "1 3 1 2 5\n"                                  // 9
    "2 3 1 5 4\n"                                  // 10
    "3 3 2 3 6\n"                                  // 11
    "4 3 2 6 5\n"                                  // 12
    "2 = Number of open boundaries\n"              // 13
    "4 = Total number of open boundary nodes\n"    // 14
    "2 = Number of nodes for open boundary 1\n"    // 15
    "4\n"                                          // 16
    "1\n"                                          // 17
    "2 = Number of nodes for open boundary 2\n"    // 18
    "3\n"                                          // 19
    "6\n"                                          // 20
    "2 = Number of land boundaries\n"              // 21
    "6 = Total number of land boundary nodes\n"    // 22
    "3 0 = Number of nodes for land boundary 1\n"  // 23
    "1\n"                                          // 24
    "2\n"                                          // 25
    "3\n"                                          // 26
    "3 0 = Number of nodes for land boundary 2\n"  // 27
    "6\n"                                          // 28
    "5\n"                                          // 29
    "4\n";                                         // 30

// nvrt 6, kz 3: Z levels -100 and -50 below h_s = 20, S levels -1, -0.6, -0.3, 0.
const std::string kVgrid =
    "2\n"           // 1
    "6 3 20.\n"     // 2
    "Z levels\n"    // 3
    "1 -100.\n"     // 4
    "2 -50.\n"      // 5
    "3 -20.\n"      // 6
    "S levels\n"    // 7
    "10. 0.5 4.\n"  // 8
    "3 -1.\n"       // 9
    "4 -0.6\n"      // 10
    "5 -0.3\n"      // 11
    "6 0.\n";       // 12

TEST(ReaderFuzz, HorizontalGrid) {
  orvane_test::TempDir tmp;
  const std::string err = " AQUIRE_HGRID: input error: hgrid.gr3";
  const std::string check = " AQUIRE_HGRID: check hgrid.gr3: ";
  const Case cases[] = {
      {"valid", {}, ""},
      {"long node line", {Edit::replace, 5, "3 2 0 5 " + std::string(5000, 'x')}, ""},
      // Read over by the node reads but counted by the boundary pass, it sent the next
      // segment's count to a node line and the nodes past the end of their table.
      {"empty first node line of an open boundary",
       {Edit::replace, 16, ""},
       err + " line 16: empty line"},
      {"empty line among the nodes", {Edit::insert, 5, " "}, err + " line 5: empty line"},
      {"empty line among the elements", {Edit::insert, 11, ""}, err + " line 11: empty line"},
      {"empty line among the land nodes", {Edit::insert, 25, "\t"}, err + " line 25: empty line"},
      {"node depth inf", {Edit::item, 5, "inf", 4}, err + " line 5: bad number 'inf'"},
      {"node y NaN", {Edit::item, 7, "NaN", 3}, err + " line 7: bad number 'NaN'"},
      {"node x beyond a double", {Edit::item, 4, "1e400", 2}, err + " line 4: bad number '1e400'"},
      {"node line repeated", {Edit::repeat, 4}, check + "element number out of range:           6"},
      {"element line repeated", {Edit::repeat, 10}, check + "element listed twice:           2"},
      {"element line lost", {Edit::erase, 12}, err + " line 12: bad integer '='"},
      {"element count one more", {Edit::replace, 2, "5 6"}, err + " line 13: bad integer '='"},
      {"node count beyond the file",
       {Edit::replace, 2, "4 99999999"},
       err + " line 2: np_global 99999999 needs 100000004 more lines, the file holds 28"},
      {"element count beyond the file",
       {Edit::replace, 2, "9999999 6"},
       err + " line 2: ne_global 9999999 needs 10000009 more lines, the file holds 28"},
      {"open segment count one more",
       {Edit::item, 15, "3", 1},
       " neta_global /= total # of open bnd nodes           4           6"},
      {"boundary node garbage", {Edit::replace, 19, "3x"}, err + " line 19: bad integer '3x'"},
      {"binary bytes",
       {Edit::replace, 11, "\x03\x80\xff"},
       err + " line 11: bad integer '\x03\x80\xff'"},
      {"truncated", {Edit::cut, 25}, err + ": end of file after line 25"},
      {"empty file", {Edit::cut, 0}, err + ": end of file after line 0"},
  };
  orvane_test::write_shared("vgrid.in", kVgrid);
  fuzz::run_cases(
      cases, "hgrid.gr3", kHgrid,
      [] {
        orvane_glbl::lhas_quad = false;
        orvane_test::setup_grid([](int ie) { return (ie - 1) % orvane_msgp::nproc; });
      },
      [] {
        EXPECT_EQ(orvane_glbl::ns_global, 9);
        EXPECT_EQ(orvane_glbl::nond_global(2), 2);
        EXPECT_EQ(orvane_glbl::iond_global(2, 2), 6);
      });
}

TEST(ReaderFuzz, VerticalGrid) {
  orvane_test::TempDir tmp;
  const std::string err = " AQUIRE_VGIRD: input error: vgrid.in";
  const Case cases[] = {
      {"valid", {}, ""},
      {"empty line before a Z level", {Edit::insert, 5, ""}, ""},
      {"h_c NaN", {Edit::item, 8, "NaN", 1}, err + " line 8: bad number 'NaN'"},
      {"Z level NaN", {Edit::item, 5, "nan", 2}, err + " line 5: bad number 'nan'"},
      {"h_s infinite", {Edit::item, 2, "Infinity", 3}, err + " line 2: bad number 'Infinity'"},
      // Finite, but the stretching would overflow.
      {"theta_f 1e300", {Edit::item, 8, "1e300", 3}, " Wrong theta_f: 1e+300"},
      {"theta_f the smallest double", {Edit::item, 8, "5e-324", 3}, " Wrong theta_f: 5e-324"},
      // The levels are taken line by line: the surface line is read as an inner S level.
      {"nvrt beyond the file",
       {Edit::item, 2, "99999999", 1},
       " Check sigma levels at:           6 0 -0.3"},
      {"kz beyond the file",
       {Edit::replace, 2, "99999999 99999999 20."},
       " Illegal Z level:           3"},
      {"Z line repeated", {Edit::repeat, 5}, err + " line 8: bad number 'S'"},
      {"empty line before a header", {Edit::insert, 7, ""}, err + " line 8: bad number 'S'"},
      {"truncated", {Edit::cut, 10}, err + ": end of file after line 10"},
      {"empty file", {Edit::cut, 0}, err + ": end of file after line 0"},
  };
  fuzz::run_cases(
      cases, "vgrid.in", kVgrid, [] { orvane::aquire_vgrid(); },
      [] {
        EXPECT_EQ(orvane_glbl::ztot(2), -50.0);
        EXPECT_EQ(orvane_glbl::sigma(3), -0.3);
        for (int j = 1; j <= orvane_glbl::nsig; ++j)
          EXPECT_TRUE(std::isfinite(orvane_glbl::cs(j)) && std::isfinite(orvane_glbl::dcs(j)));
      });
}

// Per-node layout of three nodes: node, bottom level, the S values of its levels.
const std::string kVgridNodes =
    "1\n"                   // 1
    "4\n"                   // 2
    "1 1 -1 -0.6 -0.3 0\n"  // 3
    "2 3 -1 0\n"            // 4
    "3 2 -1 -0.5 0\n";      // 5

TEST(ReaderFuzz, VerticalGridPerNode) {
  orvane_test::TempDir tmp;
  orvane_glbl::np_global = 3;
  const std::string err = " AQUIRE_VGIRD: input error: vgrid.in";
  const Case cases[] = {
      {"valid", {}, ""},
      {"node line repeated", {Edit::repeat, 4}, err + " line 5: node 2 where node 3 is expected"},
      {"node line lost", {Edit::erase, 4}, err + " line 4: node 3 where node 2 is expected"},
      {"foreign line inserted",
       {Edit::insert, 5, "7 4 0"},
       err + " line 5: node 7 where node 3 is expected"},
      {"S value NaN", {Edit::item, 5, "NaN", 4}, err + " line 5: bad number 'NaN'"},
      {"bottom level beyond nvrt",
       {Edit::item, 4, "9", 2},
       " Check vgrid.in: bottom level out of 1..nvrt at node           2           9"},
      {"nvrt beyond the file",
       {Edit::replace, 2, "99999999"},
       err + " line 2: nvrt 99999999 needs 99999999 values on the line of node 1, the file ends "
             "first"},
      // The value is taken from the next line, whose node is then missing.
      {"S value missing", {Edit::replace, 4, "2 3 -1"}, err + ": end of file after line 5"},
      {"truncated", {Edit::cut, 4}, err + ": end of file after line 4"},
  };
  std::vector<int> kb;
  fuzz::run_cases(
      cases, "vgrid.in", kVgridNodes,
      [&] {
        kb.clear();
        orvane::aquire_vgrid();
        int nv = 0;
        orvane::read_vgrid_nodes(true, nv, [&](int, int k, const double*) { kb.push_back(k); });
      },
      [&] {
        EXPECT_EQ(kb, (std::vector<int>{1, 3, 2}));
      });
}

// A weir and a transfer, blocks in file order.
const std::string kHydraulics =
    "2\n"             // 1
    "0.5\n"           // 2
    "1 'weir one'\n"  // 3
    "2 1 2\n"         // 4
    "1 2\n"           // 5
    "3 4\n"           // 6
    "weir\n"          // 7
    "1\n"             // 8
    "0.0 10.0\n"      // 9
    "0.6 1 0.5\n"     // 10
    "0\n"             // 11
    "2 t2\n"          // 12
    "2 5 6\n"         // 13
    "5 6\n"           // 14
    "7 8\n"           // 15
    "transfer\n"      // 16
    "1\n"             // 17
    "3.5\n"           // 18
    "0\n";            // 19

TEST(ReaderFuzz, StructureFile) {
  orvane_test::TempDir tmp;
  orvane_glbl::np_global = 20;
  namespace hs = hydraulic_structures;
  const std::string err = " load_structures: hydraulics.in";
  const Case cases[] = {
      {"valid", {}, ""},
      {"empty line", {Edit::insert, 9, ""}, ""},
      {"neg_factor NaN", {Edit::item, 10, "NaN", 3}, err + " line 10: bad number 'NaN'"},
      {"fixed flow beyond a double",
       {Edit::item, 18, "-1d999", 1},
       err + " line 18: bad number '-1d999'"},
      {"block_nudge binary",
       {Edit::replace, 2, "\x01\x02"},
       err + " line 2: bad number '\x01\x02'"},
      {"structure count one more", {Edit::replace, 1, "3"}, err + ": end of file after line 19"},
      {"structure count beyond the file",
       {Edit::replace, 1, "99999999"},
       err + ": end of file after line 19"},
      {"pair count beyond the file",
       {Edit::item, 4, "99999999", 1},
       err + " line 7: bad integer 'weir'"},
      // The second pair line is taken for the type, the type line for the unit count.
      {"pair line repeated", {Edit::repeat, 5}, err + " line 8: bad integer 'weir'"},
      {"unknown type",
       {Edit::replace, 7, "sluice"},
       " Structure type code not recognized for hydraulic structure weir one"},
      {"truncated", {Edit::cut, 15}, err + ": end of file after line 15"},
      {"empty file", {Edit::cut, 0}, err + ": end of file after line 0"},
  };
  fuzz::run_cases(
      cases, "hydraulics.in", kHydraulics,
      [] {
        hs::finalize_hydraulic_structures();
        hs::load_structures("hydraulics.in");
      },
      [] {
        EXPECT_EQ(hs::structures(1).neg_factor, 0.5);
        EXPECT_EQ(hs::structures(2).node_pairs(2, 2), 8);
        EXPECT_EQ(hs::structures(2).fixed_flow, 3.5);
      });
  hs::finalize_hydraulic_structures();
}

}  // namespace
