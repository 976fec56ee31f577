// hgrid.gr3 and the whole-grid topology: side numbering, neighbours, ball order, neighbour
// nodes, shuffled lines, and every refusal with its text.
#include <gtest/gtest.h>

#include <new>
#include <string>
#include <vector>

#include "Core/orvane_glbl.h"
#include "Core/orvane_msgp.h"
#include "Core/orvane_units.h"
#include "Hydro/grid_subs.h"
#include "Hydro/grid_subs_internal.h"
#include "grid_fixture.h"
#include "test_support.h"

namespace {

using namespace orvane_glbl;
using orvane::free_format;
using orvane::trim_right;
using orvane_msgp::myrank;
using orvane_msgp::nproc;

struct Node {
  int id;
  double x, y, d;
};
using Seg = std::vector<int>;

std::string hgrid(const std::vector<Node>& nodes, const std::vector<Seg>& els,
                  const std::vector<Seg>& open, const std::vector<Seg>& land, int ne = -1,
                  int neta = -1, int nvel = -1) {
  auto total = [](const std::vector<Seg>& v) {
    int t = 0;
    for (const auto& s : v) t += int(s.size());
    return t;
  };
  std::string s = "test grid\n" + std::to_string(ne < 0 ? int(els.size()) : ne) + " " +
                  std::to_string(nodes.size()) + "\n";
  for (const Node& n : nodes)
    s += std::to_string(n.id) + " " + std::to_string(n.x) + " " + std::to_string(n.y) + " " +
         std::to_string(n.d) + "\n";
  for (const Seg& e : els) {  // e[0] is the element number
    s += std::to_string(e[0]) + " " + std::to_string(e.size() - 1);
    for (std::size_t k = 1; k < e.size(); ++k) {
      s += ' ';
      s += std::to_string(e[k]);
    }
    s += "\n";
  }
  s += std::to_string(open.size()) + " ! open\n" + std::to_string(neta < 0 ? total(open) : neta) +
       " ! open nodes\n";
  for (const Seg& o : open) {
    s += std::to_string(o.size()) + " ! count\n";
    for (int n : o) s += std::to_string(n) + " ! node\n";
  }
  s += std::to_string(land.size()) + "\n" + std::to_string(nvel < 0 ? total(land) : nvel) + "\n";
  for (const Seg& l : land) {
    s += std::to_string(l.size()) + " 1\n";
    for (int n : l) s += std::to_string(n) + "\n";
  }
  return s;
}

// Unit square as two triangles 1-2-3 and 1-3-4.
const std::vector<Node> kSquare = {{1, 0, 0, 5}, {2, 1, 0, 5}, {3, 1, 1, 5}, {4, 0, 1, 5}};
const std::vector<Seg> kSquareEls = {{1, 1, 2, 3}, {2, 1, 3, 4}};

std::string setup(const std::string& text, bool full = true) {
  ics = 1;
  lhas_quad = false;  // kept from call to call by design; each case starts afresh
  orvane_test::write_shared("hgrid.gr3", text);  // for the element count of the owners
  const int n = orvane_test::hgrid_element_count();
  return orvane_test::setup_grid_text(
      text, "2\n3 1 10.\nZ\n1 -10.\nS\n5. 0.5 1.\n1 -1\n2 -0.5\n3 0\n",
      [&](int ie) { return orvane_test::block_owner(ie, n, nproc); }, full);
}

TEST(GridHgrid, TwoTrianglesSidesAndNeighbours) {
  if (nproc != 1) GTEST_SKIP();  // local numbers are global ones on one process
  orvane_test::TempDir tmp;
  ASSERT_EQ(setup(hgrid(kSquare, kSquareEls, {}, {{1, 2, 3, 4}})), "");
  EXPECT_EQ(ns_global, 5);
  EXPECT_EQ(mnei, 2);
  EXPECT_EQ(mnei_p, 3);
  EXPECT_FALSE(lhas_quad);
  // Side j is opposite node j: element 1 sides 2-3, 3-1 (shared), 1-2; then element 2.
  const int want_side[2][3] = {{1, 2, 3}, {4, 5, 2}};
  const int want_ic3[2][3] = {{0, 2, 0}, {0, 0, 1}};
  for (int e = 1; e <= 2; ++e)
    for (int j = 1; j <= 3; ++j) {
      EXPECT_EQ(elside(j, e), want_side[e - 1][j - 1]) << e << " " << j;
      EXPECT_EQ(ic3(j, e), want_ic3[e - 1][j - 1]) << e << " " << j;
    }
  // The shared side: smaller element first, traversed as element 1 does (3 to 1).
  EXPECT_EQ(isdel(1, 2), 1);
  EXPECT_EQ(isdel(2, 2), 2);
  EXPECT_EQ(isidenode(1, 2), 3);
  EXPECT_EQ(isidenode(2, 2), 1);
  EXPECT_EQ(ssign(2, 1), 1.0);
  EXPECT_EQ(ssign(3, 2), -1.0);
  EXPECT_EQ(isdel(2, 4), 0);
  // Balls of boundary nodes start at the element whose next side is on the boundary.
  EXPECT_EQ(nne(1), 2);
  EXPECT_EQ(indel(1, 1), 1);
  EXPECT_EQ(indel(2, 1), 2);
  EXPECT_EQ(indel(1, 3), 2);
  EXPECT_EQ(indel(2, 3), 1);
  EXPECT_EQ(iself(1, 3), 2);
  EXPECT_EQ(iself(2, 3), 3);
  // Neighbours of node 1 run counter-clockwise from 2 to 4.
  ASSERT_EQ(nnp(1), 3);
  EXPECT_EQ(indnd(1, 1), 2);
  EXPECT_EQ(indnd(2, 1), 3);
  EXPECT_EQ(indnd(3, 1), 4);
}

TEST(GridHgrid, InteriorBallCounterClockwise) {
  if (nproc != 1) GTEST_SKIP();
  orvane_test::TempDir tmp;
  orvane_test::Channel c;  // 4 x 2 triangles; node 8 at (2, 1) is interior
  c.nx = 4;
  c.ny = 2;
  orvane_test::write_channel(c);
  orvane_test::setup_grid([](int) { return 0; });
  const int ball[6] = {3, 6, 13, 14, 11, 4};
  const int nbrs[6] = {2, 3, 9, 14, 13, 7};
  ASSERT_EQ(nne(8), 6);
  ASSERT_EQ(nnp(8), 6);
  for (int k = 1; k <= 6; ++k) {
    EXPECT_EQ(indel(k, 8), ball[k - 1]) << k;
    EXPECT_EQ(indnd(k, 8), nbrs[k - 1]) << k;
  }
  // An interior node's bound leaves one place spare.
  EXPECT_EQ(mnei_p, 7);
}

// Element and node lines in any order give the same tables.
TEST(GridHgrid, ShuffledLinesGiveSameTables) {
  orvane_test::TempDir tmp;
  orvane_test::Channel c{.nx = 5,
                         .ny = 3,
                         .cells = orvane_test::Cells::mixed,
                         .open_west = true,
                         .open_east = true,
                         .depth_x = 0.5};
  auto snapshot = [] {
    std::vector<double> v;
    for (int ie = 1; ie <= nea; ++ie) {
      v.push_back(ielg(ie));
      for (int j = 1; j <= i34(ie); ++j) {
        v.push_back(iplg(elnode(j, ie)));
        v.push_back(islg(elside(j, ie)));
        v.push_back(ic3(j, ie) > 0 ? ielg(ic3(j, ie)) : ic3(j, ie));
      }
    }
    for (int ip = 1; ip <= npa; ++ip) {
      v.insert(v.end(), {double(iplg(ip)), xnd(ip), ynd(ip), dp(ip), double(nne(ip))});
      for (int k = 1; k <= nne(ip); ++k) v.push_back(indel(k, ip));
      for (int k = 1; k <= nnp(ip); ++k) v.push_back(indnd(k, ip));
      for (int r = -2; r <= 2; ++r) v.push_back(isbnd(r, ip));
    }
    for (int s = 1; s <= nsa; ++s) v.insert(v.end(), {double(islg(s)), double(isbs(s))});
    return v;
  };
  const int nel = int(orvane_gridgen::element_count(c));
  auto owner = [nel](int ie) { return orvane_test::block_owner(ie, nel, nproc); };
  orvane_test::write_channel(c);
  orvane_test::setup_grid(owner);
  const auto plain = snapshot();
  c.shuffle_seed = 42;
  orvane_test::write_channel(c);
  orvane_test::setup_grid(owner);
  EXPECT_EQ(snapshot(), plain);
}

// Refusals found alike on every process.
TEST(GridHgrid, Refusals) {
  orvane_test::TempDir tmp;
  const std::vector<Seg> land = {{1, 2, 3, 4}};
  const std::vector<Node> bowtie = {
      {1, 0, 0, 5}, {2, 1, 0, 5}, {3, 1, 1, 5}, {4, 2, 1, 5}, {5, 2, 2, 5}};
  struct Case {
    std::string text, want;
  };
  const Case cases[] = {
      {hgrid(kSquare, {{1, 1, 2, 3}, {2, 1, 3, 4, 2, 1}}, {}, land),
       free_format("AQUIRE_HGRID: Unknown type of element", 2, 5)},
      {hgrid(kSquare, {{1, 1, 2, 3}, {2, 3, 1, 4}}, {}, land),
       free_format("Elem ", 1, " and ", 2, " have opposite orientation")},
      {hgrid(kSquare, kSquareEls, {{4}}, land), free_format("Looped open bnd:", 1)},
      {hgrid(kSquare, kSquareEls, {{4, 1}, {2}}, {{1, 2, 3}}), free_format("Looped open bnd:", 2)},
      {hgrid(kSquare, kSquareEls, {{4, 1}}, land, -1, 3),
       free_format("neta_global /= total # of open bnd nodes", 3, 2)},
      {hgrid(kSquare, kSquareEls, {}, land, -1, -1, 5),
       free_format("AQUIRE_HGRID: nvel_global /= total # of land bnd nodes", 5, 4)},
      {hgrid(bowtie, {{1, 1, 2, 3}, {2, 3, 4, 5}}, {}, {{1, 2, 3, 4, 5}}),
       free_format("Illegal bnd node", 3, -1)},
      {hgrid(kSquare, kSquareEls, {}, {}), free_format("Incomplete ball", 3)},
      // Numbers on the lines that would index outside the tables.
      {hgrid(kSquare, {{1, 1, 2, 3}, {3, 1, 3, 4}}, {}, land),
       free_format("AQUIRE_HGRID: check hgrid.gr3: element number out of range:", 3)},
      {hgrid(kSquare, {{1, 1, 2, 3}, {1, 1, 3, 4}}, {}, land),
       free_format("AQUIRE_HGRID: check hgrid.gr3: element listed twice:", 1)},
      {hgrid(kSquare, {{1, 1, 2, 3}, {2, 1, 3, 7}}, {}, land),
       free_format("AQUIRE_HGRID: check hgrid.gr3: node of element out of range:", 2, 7)},
      {hgrid(kSquare, kSquareEls, {{4, 0}}, land),
       free_format("AQUIRE_HGRID: check hgrid.gr3: open boundary node out of range:", 1, 0)},
      {hgrid(kSquare, kSquareEls, {}, {{1, 2, 3, 9}}),
       free_format("AQUIRE_HGRID: check hgrid.gr3: land boundary node out of range:", 1, 9)},
      {hgrid({{1, 0, 0, 5}, {2, 1, 0, 5}, {3, 1, 1, 5}, {5, 0, 1, 5}}, kSquareEls, {}, land),
       free_format("AQUIRE_HGRID: check hgrid.gr3: node number out of range:", 5)},
      {hgrid({{1, 0, 0, 5}, {2, 1, 0, 5}, {3, 1, 1, 5}, {3, 0, 1, 5}}, kSquareEls, {}, land),
       free_format("AQUIRE_HGRID: check hgrid.gr3: node listed twice:", 3)},
      {hgrid(kSquare, kSquareEls, {}, land, 3), "AQUIRE_HGRID: input error: hgrid.gr3"},
  };
  for (const Case& c : cases) {
    const std::string got = setup(c.text);
    const std::string want(trim_right(c.want));
    if (want.rfind("AQUIRE_HGRID: input error", 0) == 0)
      EXPECT_EQ(got.rfind(" " + want, 0), 0u) << got;
    else
      EXPECT_EQ(got, want) << c.text;
  }
  // A missing file.
  orvane_test::remove_shared("hgrid.gr3");
  EXPECT_EQ(orvane_test::abort_text([] { orvane::aquire_hgrid(true); }),
            "AQUIRE_HGRID: open(14) failure");
}

// Refusals found on the process that holds the fault (one process, so that no other rank
// waits in a collective).
TEST(GridHgrid, RefusalsOfOneProcess) {
  if (nproc != 1) GTEST_SKIP();
  orvane_test::TempDir tmp;
  // A node in no element: listed in fatal_errors.11, then the stop.
  std::vector<Node> five = kSquare;
  five.push_back({5, 3, 3, 5});
  EXPECT_EQ(setup(hgrid(five, kSquareEls, {}, {{1, 2, 3, 4}})),
            "AQUIRE_HGRID: check fort.11 for hanging nodes");
  orvane::flush_units();
  const auto lines = orvane_test::read_lines("fatal_errors.11");
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(trim_right(lines[0]), trim_right(free_format("Hanging node:", 5)));
  // A single edge node listed as boundary closes the walk but not the neighbour ring.
  EXPECT_EQ(setup(hgrid(kSquare, kSquareEls, {}, {{3}})),
            trim_right(free_format("Broken ball:", 1)));
  // A lone triangle passes the side count.
  EXPECT_EQ(
      setup(hgrid({{1, 0, 0, 5}, {2, 1, 0, 5}, {3, 0, 1, 5}}, {{1, 1, 2, 3}}, {}, {{1, 2, 3}})),
      "");
  EXPECT_EQ(ns_global, 3);
}

// Report lines of the two calls.
TEST(GridHgrid, ReportLinesOfPartialAndFullCall) {
  orvane_test::TempDir tmp;
  auto mirror = [] {
    orvane::flush_units();
    return orvane_test::read_lines("mirror.out");
  };
  ASSERT_EQ(setup(hgrid(kSquare, kSquareEls, {{4, 1}}, {{1, 2, 3, 4}}), false), "");
  if (myrank == 0) {
    const auto l = mirror();
    ASSERT_GE(l.size(), 2u);
    EXPECT_EQ(l[0], " lhas_quad= F");
    EXPECT_EQ(l[1], trim_right(free_format("mnei, mnei_p = ", 2, 3)));
    EXPECT_EQ(l.size(), 2u);
  }
  orvane::close_unit(orvane::unit::mirror);
  ASSERT_EQ(setup(hgrid(kSquare, {{1, 1, 2, 3, 4}}, {{4, 1}}, {{1, 2, 3, 4}}), true), "");
  if (myrank == 0) {
    const auto l = mirror();
    ASSERT_GE(l.size(), 3u);
    EXPECT_EQ(l[0], " lhas_quad= T");
    EXPECT_EQ(l[1], "");
    EXPECT_EQ(l[2], "Global Grid Size (ne,np,ns,nvrt):          1         4         4         3");
    for (const auto& s : l) EXPECT_EQ(s.find("mnei"), std::string::npos);
  }
}

// A table of the grid set-up that cannot be created stops the run naming it, on every rank.
TEST(GridHgrid, TableAllocationFailureNamesTheTable) {
  using orvane::grid_detail::table_fault_hook;
  struct Case {
    const char* text;
    bool several_ranks;  // the table exists only with more than one process
  };
  const Case cases[] = {
      {"AQUIRE_HGRID: nmgb allocation failure", false},
      {"AQUIRE_HGRID: inegb allocation failure", false},
      {"AQUIRE_HGRID: isbnd_global allocation failure", false},
      {"AQUIRE_HGRID: ipgl allocation failure", false},
      {"AQUIRE_HGRID: isbuf allocation failure", false},
      {"AQUIRE_HGRID: iopegl allocation failure", false},
      {"AQUIRE_HGRID: node allocation failure", true},
      {"AQUIRE_HGRID: aug-side allocation failure", true},
      {"AQUIRE_HGRID: ieg2 allocation failure(2)", true},
  };
  struct HookGuard {
    ~HookGuard() { table_fault_hook = nullptr; }
  } guard;
  orvane_test::TempDir tmp;
  orvane_test::Channel c{.nx = 6, .cells = orvane_test::Cells::mixed};
  orvane_test::write_channel(c);
  const int n = int(orvane_gridgen::element_count(c));
  for (const Case& k : cases) {
    if (k.several_ranks && nproc == 1) continue;
    SCOPED_TRACE(k.text);
    table_fault_hook = [&k](std::string_view text) {
      if (text == k.text) throw std::bad_alloc();
    };
    EXPECT_EQ(
        orvane_test::abort_text([&] {
          orvane_test::setup_grid([&](int ie) { return orvane_test::block_owner(ie, n, nproc); });
        }),
        k.text);
  }
  // The next set-up builds the whole grid again.
  table_fault_hook = nullptr;
  orvane_test::setup_grid([&](int ie) { return orvane_test::block_owner(ie, n, nproc); });
  EXPECT_EQ(ne_global, n);
}

}  // namespace
