// Local open and land boundary tables and their reports.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "Core/orvane_glbl.h"
#include "Core/orvane_msgp.h"
#include "Core/orvane_units.h"
#include "Hydro/grid_subs.h"
#include "grid_fixture.h"
#include "test_support.h"

namespace {

using namespace orvane_glbl;
using orvane::free_format;
using orvane::trim_right;
using orvane_msgp::myrank;
using orvane_msgp::nproc;

// A grid file given as text, all elements on rank 0.
std::string run_text(const std::string& grid) {
  return orvane_test::setup_grid_text(grid, "1\n3\n", [](int) { return 0; });
}

TEST(GridBoundary, OneProcessKeepsWholeSegments) {
  if (nproc != 1) GTEST_SKIP();
  orvane_test::TempDir tmp;
  orvane_test::Channel c{
      .nx = 4, .ny = 3, .cells = orvane_test::Cells::mixed, .open_west = true, .open_east = true};
  orvane_test::write_channel(c);
  orvane_test::setup_grid([](int) { return 0; });
  ASSERT_EQ(nope, nope_global);
  EXPECT_EQ(neta, neta_global);
  EXPECT_EQ(nland, nland_global);
  EXPECT_EQ(nvel, nvel_global);
  for (int k = 1; k <= nope; ++k) {
    EXPECT_EQ(iopegl(0, k), 1);
    EXPECT_EQ(iopegl(1, k), k);
    EXPECT_EQ(iopelg(k), k);
    ASSERT_EQ(nond(k), nond_global(k));
    for (int i = 1; i <= nond(k); ++i) EXPECT_EQ(iond(k, i), iond_global(k, i));
  }
  // Each open segment of n nodes flags n - 1 sides; the rest of the outline is land.
  std::vector<int> count(4, 0);
  for (int s = 1; s <= ns; ++s) ++count[std::size_t(isbs(s) + 1)];
  EXPECT_EQ(count[2], 3);      // isbs 1
  EXPECT_EQ(count[3], 3);      // isbs 2
  EXPECT_EQ(count[0], 2 * 4);  // land: south and north edges
}

// A segment leaving the augmented domain and coming back is cut into two pieces.
TEST(GridBoundary, SegmentCutIntoPieces) {
  if (nproc != 2) GTEST_SKIP();
  orvane_test::TempDir tmp;
  orvane_test::Channel c;  // west column: 11 nodes listed from the north (j = 10) down
  c.nx = 2;
  c.ny = 10;
  orvane_test::write_channel(c);
  const int per_row = 2 * c.nx;
  orvane_test::setup_grid([&](int ie) {
    const int row = (ie - 1) / per_row;
    return row >= 3 && row <= 8 ? 1 : 0;
  });
  if (myrank == 0) {
    // Rank 0 holds rows j = 0..4 and 8..10 of nodes: positions 1-3 and 7-11.
    ASSERT_EQ(nope, 2);
    EXPECT_EQ(iopegl(0, 1), 2);
    EXPECT_EQ(iopegl(1, 1), 1);
    EXPECT_EQ(iopegl(2, 1), 2);
    EXPECT_EQ(iopelg(1), 1);
    EXPECT_EQ(iopelg(2), 1);
    EXPECT_EQ(nond(1), 3);
    EXPECT_EQ(nond(2), 5);
    EXPECT_EQ(neta, 8);
    EXPECT_EQ(mnond, 5);
    for (int i = 1; i <= 5; ++i) {
      const int p = iond(2, i);
      EXPECT_EQ(iplg(p), iond_global(1, 6 + i));
      EXPECT_EQ(isbnd(1, p), 1);
      EXPECT_EQ(isbnd(-1, p), 6 + i);
    }
  } else {
    ASSERT_EQ(nope, 1);
    EXPECT_EQ(nond(1), 9);
  }
}

// Node 1 is on both open segments, node 2 on an open and a land segment.
TEST(GridBoundary, JunctionOfTwoOpenSegments) {
  if (nproc != 1) GTEST_SKIP();
  orvane_test::TempDir tmp;
  ASSERT_EQ(run_text("sq\n2 4\n1 0 0 1\n2 1 0 1\n3 1 1 1\n4 0 1 1\n1 3 1 2 3\n2 3 1 3 4\n"
                     "2\n4\n2\n4\n1\n2\n1\n2\n1\n3\n3\n2\n3\n4\n"),
            "");
  const int want[4][5] = {
      // rows -2 .. 2
      {1, 2, 0, 1, 2},
      {0, 2, 0, 2, 0},
      {0, 0, 0, -1, 0},
      {0, 1, 0, 1, 0},
  };
  for (int p = 1; p <= 4; ++p)
    for (int r = -2; r <= 2; ++r) EXPECT_EQ(isbnd(r, p), want[p - 1][r + 2]) << p << " " << r;
  auto side_of = [](int a, int b) {
    for (int s = 1; s <= ns; ++s)
      if ((isidenode(1, s) == a && isidenode(2, s) == b) ||
          (isidenode(1, s) == b && isidenode(2, s) == a))
        return s;
    return 0;
  };
  EXPECT_EQ(isbs(side_of(4, 1)), 1);
  EXPECT_EQ(isbs(side_of(1, 2)), 2);
  EXPECT_EQ(isbs(side_of(2, 3)), -1);
  EXPECT_EQ(isbs(side_of(3, 4)), -1);
  EXPECT_EQ(isbs(side_of(1, 3)), 0);
  EXPECT_EQ(nope, 2);
  EXPECT_EQ(neta, 4);
  EXPECT_EQ(nland, 1);
  EXPECT_EQ(nvel, 3);
}

TEST(GridBoundary, OpenSegmentAcrossTheInterior) {
  if (nproc != 1) GTEST_SKIP();
  orvane_test::TempDir tmp;
  // The open segment 1-3 is the diagonal shared by both triangles.
  EXPECT_EQ(run_text("sq\n2 4\n1 0 0 1\n2 1 0 1\n3 1 1 1\n4 0 1 1\n1 3 1 2 3\n2 3 1 3 4\n"
                     "1\n2\n2\n1\n3\n1\n4\n4\n1\n2\n3\n4\n"),
            trim_right(free_format("aquire_hgrid: impossible (1)", 1, 3, 1, 2, 1, 2, 1, 3, 1)));
}

// A process away from every boundary reports zeros; rank 0 writes both reports.
TEST(GridBoundary, ReportsAndProcessWithoutBoundary) {
  if (nproc != 2) GTEST_SKIP();
  orvane_test::TempDir tmp;
  orvane_test::Channel c{
      .nx = 6, .ny = 6, .cells = orvane_test::Cells::quad, .open_west = true, .open_east = true};
  orvane_test::write_channel(c);
  orvane_test::setup_grid([&](int ie) {
    const int i = (ie - 1) % c.nx, j = (ie - 1) / c.nx;
    return i >= 2 && i <= 3 && j >= 2 && j <= 3 ? 1 : 0;
  });
  if (myrank == 1) {
    EXPECT_EQ(nope + neta + nland + nvel, 0);
    for (int s = 1; s <= nsa; ++s) EXPECT_EQ(isbs(s), 0);
  }
  int mine[4] = {nope, neta, nland, nvel};
  int all[8] = {};
  MPI_Gather(mine, 4, MPI_INT, all, 4, MPI_INT, 0, orvane_msgp::comm);
  orvane::flush_units();
  if (myrank != 0) return;
  const auto l = orvane_test::read_lines("mirror.out");
  auto at = std::find(l.begin(), l.end(), "**********Global Boundary Sizes**********");
  ASSERT_TRUE(at != l.end());
  ASSERT_LE(at + 9, l.end());
  EXPECT_EQ(*(at - 1), "");
  EXPECT_EQ(*(at + 1), "    nope    neta   nland    nvel");
  EXPECT_EQ(*(at + 2), "       2      14       2      14");
  EXPECT_EQ(*(at + 3), "");
  EXPECT_EQ(*(at + 4), "**********Augmented Subdomain Boundary Sizes**********");
  EXPECT_EQ(*(at + 5), "    rank    nope    neta   nland    nvel");
  char buf[64];
  std::snprintf(buf, sizeof buf, "%8d%8d%8d%8d%8d", 0, all[0], all[1], all[2], all[3]);
  EXPECT_EQ(*(at + 6), buf);
  EXPECT_EQ(*(at + 7), "       1       0       0       0       0");
  EXPECT_EQ(*(at + 8), "");
}

}  // namespace

// The same fault seen by a process that holds the side as a ghost whose second element lies
// outside its domain: the element pair is named by global numbers on every process.
TEST(GridBoundary, OpenSegmentAcrossTheInteriorOfAGhost) {
  if (nproc != 2) GTEST_SKIP();
  orvane_test::TempDir tmp;
  // Three square cells in a row, each cut into two triangles; the open segment 3-7 is the
  // diagonal between elements 3 and 6. Rank 0 owns 1-2, so it holds 3 as a ghost and not 6.
  const std::string grid =
      "strip\n6 8\n"
      "1 0 0 1\n2 1 0 1\n3 2 0 1\n4 3 0 1\n5 0 1 1\n6 1 1 1\n7 2 1 1\n8 3 1 1\n"
      "1 3 1 2 6\n2 3 1 6 5\n3 3 2 3 7\n4 3 2 7 6\n5 3 3 4 8\n6 3 3 8 7\n"
      "1\n2\n2\n3\n7\n1\n9\n9\n1\n2\n3\n4\n8\n7\n6\n5\n1\n";
  orvane_test::write_shared("hgrid.gr3", grid);
  orvane_test::write_shared("vgrid.in", "1\n3\n");
  const std::string msg = orvane_test::abort_text(
      [] { orvane_test::setup_grid([](int ie) { return ie <= 2 ? 0 : 1; }); });
  // Rank 0: ghost element 3 is local 3, element 6 is outside; rank 1 finds the side in
  // element 6 (local 4), the second element of the ball of node 3.
  const std::string want =
      myrank == 0 ? free_format("aquire_hgrid: impossible (1)", 3, 7, 3, -6, 3, 6, 3, 3, 7)
                  : free_format("aquire_hgrid: impossible (1)", 3, 7, 1, 4, 3, 6, 6, 3, 7);
  EXPECT_EQ(msg, trim_right(want));
}
