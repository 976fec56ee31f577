// The Kriging matrices of initialisation: neighbourhoods, the inverses of the bordered
// covariance systems and the stops of the stage.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "Core/orvane_alloc.h"
#include "Core/orvane_format.h"
#include "Core/orvane_glbl.h"
#include "Core/orvane_msgp.h"
#include "Core/orvane_state.h"
#include "Core/orvane_units.h"
#include "Hydro/misc_subs.h"
#include "Hydro/orvane_init.h"
#include "grid_fixture.h"
#include "test_support.h"

using namespace orvane_glbl;
using orvane_test::abort_text;
using orvane_test::Cells;

namespace {

// Nine nodes, ten triangles: element 1 (nodes 1, 2, 3) in the middle, each of its corners
// an interior node of five triangles; the six outer nodes form the land boundary.
const char* const kFan =
    "fan around one triangle\n"
    "10 9\n"
    "1 0 0 10\n2 2 0 10\n3 1 2 10\n4 1 -1.5 10\n5 3 1.5 10\n6 -1 1.5 10\n"
    "7 -1 -1 10\n8 3 -1 10\n9 1 3.5 10\n"
    "1 3 1 2 3\n2 3 1 4 2\n3 3 2 5 3\n4 3 1 3 6\n5 3 1 7 4\n"
    "6 3 1 6 7\n7 3 2 4 8\n8 3 2 8 5\n9 3 3 5 9\n10 3 3 9 6\n"
    "0 = Number of open boundaries\n0 = Total number of open boundary nodes\n"
    "1 = Number of land boundaries\n6 = Total number of land boundary nodes\n"
    "6 0 = Number of nodes for land boundary 1\n4\n8\n5\n9\n6\n7\n";

std::string vgrid_text() {
  orvane_test::Channel c;
  c.nvrt = 3;
  return orvane_gridgen::vgrid_text(c);
}

// The grid of the set-up: rank 0 writes the files, every rank reads them with the owners;
// the state stage 13 reads is created, no element asks for Kriging yet.
void grid(const std::string& hgrid, int ics_, const std::function<int(int)>& owner) {
  orvane_test::write_shared("hgrid.gr3", hgrid);
  orvane_test::write_shared("vgrid.in", vgrid_text());
  orvane_test::setup_grid(owner, ics_);
  release_grid_geometry();
  alloc_grid_geometry();
}
void channel(orvane_test::Channel c, int ics_, const std::function<int(int)>& owner) {
  c.nvrt = 3;
  grid(orvane_gridgen::hgrid_text(c), ics_, owner);
}
int rank0(int) {
  return 0;
}

// The value of the warning file's last line, after its text up to `=`.
double last_warning_value() {
  orvane::flush_units();
  const auto w = orvane_test::read_lines("outputs/nonfatal_" + orvane::rank4(orvane_msgp::myrank));
  if (w.empty()) return -1;
  return std::stod(w.back().substr(w.back().find('=') + 1));
}

// Coordinates of node p in the frame in which element e's matrix was built.
void frame_xy(int e, int p, double& x, double& y) {
  if (ics == 1) {
    x = xnd(p), y = ynd(p);
    return;
  }
  const double org[3] = {xctr(e), yctr(e), zctr(e)};
  double z;
  orvane::project_pt("g2l", xnd(p), ynd(p), znd(p), org, eframe.ptr(1, 1, e), x, y, z);
}

// The Kriging interpolant of element e at (x, y): coefficients from the stored inverse times
// the node values f (in neighbourhood order), then covariances and the linear drift.
double kriged(int e, const std::vector<double>& f, double x, double y) {
  const int k = ie_kr(e), n = itier_nd(0, k);
  double v = 0;
  for (int q = 1; q <= n + 3; ++q) {
    double a = 0;
    for (int j = 1; j <= n; ++j) a += akrmat_nd(q, j, k) * f[std::size_t(j - 1)];
    if (q <= n) {
      double xj, yj;
      frame_xy(e, itier_nd(q, k), xj, yj);
      v += a * orvane::covar(kr_co, std::hypot(x - xj, y - yj));
    } else {
      v += a * (q == n + 1 ? 1 : q == n + 2 ? x : y);
    }
  }
  return v;
}

class InitKrig : public ::testing::Test {
 protected:
  orvane_test::TempDir tmp_;
};

}  // namespace

// The neighbourhood lists the corners, then each corner's neighbours counter-clockwise from
// its first ball element, each node once: nodes 6, 7, 4 around node 1, then 8, 5 around
// node 2, then 9 around node 3.
TEST_F(InitKrig, NeighbourhoodOrderAroundAFannedTriangle) {
  if (orvane_msgp::nproc != 1) GTEST_SKIP() << "the whole grid on one process";
  grid(kFan, 1, rank0);
  kr_co = 1;
  krvel.fill(1);
  ASSERT_EQ(abort_text(orvane::init_kriging), "");
  ASSERT_EQ(ne, 10);
  for (int e = 1; e <= ne; ++e) EXPECT_EQ(ie_kr(e), e);
  EXPECT_EQ(mnei_kr, 9);
  EXPECT_EQ(akrmat_nd.extent(1), 12);
  EXPECT_EQ(akrmat_nd.extent(3), 10);
  int e1 = 0;
  for (int e = 1; e <= ne; ++e)
    if (ielg(e) == 1) e1 = e;
  const int k = ie_kr(e1);
  ASSERT_EQ(itier_nd(0, k), 9);
  std::vector<int> got;
  for (int j = 1; j <= 9; ++j) got.push_back(iplg(itier_nd(j, k)));
  EXPECT_EQ(got, (std::vector<int>{1, 2, 3, 6, 7, 4, 8, 5, 9}));
  orvane::flush_units();
  const auto w = orvane_test::read_lines("outputs/nonfatal_0000");
  ASSERT_GE(w.size(), 2u);
  EXPECT_EQ(w[w.size() - 2], " Max. # of Kriging points =            9");
}

// For every covariance option and grid: the block outside each matrix holds the fill, each
// matrix is symmetric, the interpolant returns the node values at the nodes and a linear
// field exactly anywhere, and the reported inversion error is small.
TEST_F(InitKrig, InversesInterpolateNodesAndLinearFields) {
  if (orvane_msgp::nproc != 1) GTEST_SKIP() << "the whole grid on one process";
  struct Case {
    const char* what;
    orvane_test::Channel c;
    int ics;
  };
  orvane_test::Channel tri, mixed, sphere;
  tri.nx = 4, tri.ny = 3, tri.cells = Cells::tri;
  mixed.nx = 4, mixed.ny = 3, mixed.cells = Cells::mixed;
  sphere = mixed;
  sphere.lonlat = true, sphere.dx = sphere.dy = 1e-5, sphere.x0 = 10, sphere.y0 = 30;
  const Case cases[] = {{"unit triangles", tri, 1},
                        {"unit mixed cells", mixed, 1},
                        {"metre cells on the sphere", sphere, 2}};
  std::mt19937 gen(11);
  std::uniform_real_distribution<double> u(-1, 1);
  for (const Case& cs : cases)
    for (int kr : {1, 2, 3, 4}) {
      SCOPED_TRACE(std::string(cs.what) + ", kr_co " + std::to_string(kr));
      channel(cs.c, cs.ics, rank0);
      kr_co = kr;
      krvel.fill(1);
      ASSERT_EQ(abort_text(orvane::init_kriging), "");
      // Rounding leaves some error, well below that of a poorly conditioned system.
      EXPECT_GT(last_warning_value(), 0);
      EXPECT_LT(last_warning_value(), 1e-10);
      const int mk = mnei_kr + 3;
      for (int e = 1; e <= ne; ++e) {
        const int k = ie_kr(e), n = itier_nd(0, k);
        ASSERT_GE(n, i34(e));
        for (int j = 1; j <= mk; ++j)
          for (int i = 1; i <= mk; ++i) {
            if (i > n + 3 || j > n + 3)
              ASSERT_EQ(akrmat_nd(i, j, k), -9.999999790214768e33) << i << " " << j;
            else
              ASSERT_EQ(akrmat_nd(i, j, k), akrmat_nd(j, i, k)) << i << " " << j;
          }
        // Node values at random, and a linear field of the frame's coordinates.
        std::vector<double> rnd, lin, xs, ys;
        const double c0 = u(gen), c1 = u(gen), c2 = u(gen);
        double scale = 0;
        for (int j = 1; j <= n; ++j) {
          double x, y;
          frame_xy(e, itier_nd(j, k), x, y);
          xs.push_back(x), ys.push_back(y);
          rnd.push_back(u(gen));
          lin.push_back(c0 + c1 * x + c2 * y);
          scale = std::max(scale, std::fabs(x) + std::fabs(y));
        }
        const double tol = 1e-9 * (1 + scale);
        for (int j = 0; j < n; ++j)
          EXPECT_NEAR(kriged(e, rnd, xs[j], ys[j]), rnd[j], tol) << "node " << j + 1;
        for (int p = 0; p < 5; ++p) {
          // A point among the nodes: a random mix of three of them.
          const double a = 0.5 * (1 + u(gen)), b = 0.5 * (1 - a) * (1 + u(gen));
          const int i1 = p % n, i2 = (p + 3) % n, i3 = (p + 5) % n;
          const double x = a * xs[i1] + b * xs[i2] + (1 - a - b) * xs[i3];
          const double y = a * ys[i1] + b * ys[i2] + (1 - a - b) * ys[i3];
          EXPECT_NEAR(kriged(e, lin, x, y), c0 + c1 * x + c2 * y, tol) << "element " << ielg(e);
        }
      }
    }
}

// The reported error measures the inversion: absolute coordinates far from the origin, with
// cells large beside them, make the bordered system poorly conditioned.
TEST_F(InitKrig, InversionErrorOfAPoorlyConditionedSystem) {
  orvane_test::Channel c;
  c.nx = 4, c.ny = 3, c.cells = Cells::mixed, c.dx = c.dy = 500, c.x0 = 2e5;
  const int nel = int(orvane_gridgen::element_count(c));
  channel(c, 1, [nel](int ie) { return orvane_test::block_owner(ie, nel, orvane_msgp::nproc); });
  kr_co = 3;
  krvel.fill(1);
  ASSERT_EQ(abort_text(orvane::init_kriging), "");
  if (ne > 0) {
    EXPECT_GT(last_warning_value(), 1e-6);
  }
}

// Two nodes at one place make the system singular: the message carries the status, the
// element and the matrix entries row by row, as many whole ones as fit its 2000 characters.
TEST_F(InitKrig, CoincidentNodesStopTheFactorisation) {
  if (orvane_msgp::nproc != 1) GTEST_SKIP() << "the whole grid on one process";
  orvane_test::Channel c;
  c.nx = 4, c.ny = 3, c.cells = Cells::mixed;
  channel(c, 1, rank0);
  kr_co = 1;
  // Element 6 (a triangle of cell 2) asks; node 2 is moved onto node 1 of its neighbourhood.
  int e6 = 0;
  for (int e = 1; e <= ne; ++e)
    if (ielg(e) == 6) e6 = e;
  krvel(e6) = 1;
  const int p1 = elnode(1, e6), p2 = elnode(2, e6);
  xnd(p2) = xnd(p1), ynd(p2) = ynd(p1);
  const std::string t = abort_text(orvane::init_kriging);
  const std::string head = " MAIN: Failed dsptrf:";
  ASSERT_EQ(t.rfind(head, 0), 0u) << t;
  EXPECT_LE(t.size(), 2000u);
  // One more triple would not have fitted: it takes at most 2 x 12 + 25 characters.
  EXPECT_GT(t.size(), 2000u - 49);
  std::istringstream in(t.substr(head.size()));
  double status = 0, elem = 0;
  in >> status >> elem;
  EXPECT_GT(status, 0);
  EXPECT_EQ(elem, 6);
  std::vector<double> items;
  for (double v; in >> v;) items.push_back(v);
  ASSERT_EQ(items.size() % 3, 0u);
  ASSERT_GE(items.size(), 6u);
  // Row 1 first, column by column, then row 2 from column 1.
  EXPECT_EQ(items[0], 1);
  EXPECT_EQ(items[1], 1);
  for (std::size_t q = 3; q < items.size(); q += 3) {
    const bool next_col = items[q] == items[q - 3] && items[q + 1] == items[q - 2] + 1;
    const bool next_row = items[q] == items[q - 3] + 1 && items[q + 1] == 1;
    EXPECT_TRUE(next_col || next_row) << "triple " << q / 3 + 1;
  }
  // Row 1 ends with the drift of node 1 (1, x, y); row 2, of the node moved onto it, is the
  // same row.
  std::size_t nn = 0;
  while (3 * nn < items.size() && items[3 * nn] == 1) ++nn;
  ASSERT_GE(items.size(), 3 * (2 * nn));
  EXPECT_EQ(items[3 * (nn - 3) + 2], 1);
  EXPECT_EQ(items[3 * (nn - 2) + 2], xnd(p1));
  EXPECT_EQ(items[3 * (nn - 1) + 2], ynd(p1));
  EXPECT_EQ(items[2], 0);  // covariance of node 1 with itself
  for (std::size_t j = 0; j < nn; ++j) EXPECT_EQ(items[3 * (nn + j) + 2], items[3 * j + 2]) << j;
}

// A system with an entry that is not a number never reaches the factorisation, which could
// index outside its arrays: it stops as a factorisation refusing its matrix argument.
TEST_F(InitKrig, NotANumberInTheSystemStopsBeforeTheFactorisation) {
  if (orvane_msgp::nproc != 1) GTEST_SKIP() << "the whole grid on one process";
  grid(kFan, 1, rank0);
  kr_co = 4;
  krvel.fill(1);
  // The first element's neighbourhood holds every node; covar(4, h) = -h^5 overflows.
  xnd(9) = 1e70;
  const std::string t = abort_text(orvane::init_kriging);
  EXPECT_EQ(t.rfind(orvane::free_format("MAIN: Failed dsptrf:", -3, ielg(1)), 0), 0u) << t;
}

// A corner whose neighbour lies beyond this process's domain stops the run naming the
// element and the corner.
TEST_F(InitKrig, NodeOutsideTheDomain) {
  if (orvane_msgp::nproc != 1) GTEST_SKIP() << "the whole grid on one process";
  grid(kFan, 1, rank0);
  krvel.fill(1);
  const int c = elnode(2, 1);
  indnd(nnp(c), c) = -7;
  EXPECT_EQ(abort_text(orvane::init_kriging),
            orvane::free_format("MAIN: node outside:", ielg(1), iplg(c)));
}

// A failed creation names the matrix count and the largest neighbourhood known by then.
TEST_F(InitKrig, AllocationFailureNamesTheSizes) {
  if (orvane_msgp::nproc != 1) GTEST_SKIP() << "the whole grid on one process";
  grid(kFan, 1, rank0);
  krvel.fill(1);
  struct Case {
    int at;
    int mnei;
  };
  // the node marks, before the first pass; then the neighbourhoods and the work arrays of
  // one system (the first and the last of them), after it
  for (const Case& cs : {Case{1, 3}, Case{2, 9}, Case{3, 9}, Case{4, 9}, Case{11, 9}}) {
    orvane::alloc_failure_at = cs.at;
    EXPECT_EQ(abort_text(orvane::init_kriging),
              orvane::free_format("MAIN: Kriging allocation failure", 10, cs.mnei))
        << cs.at;
    orvane::alloc_failure_at = 0;
    orvane::release(itier_nd, akrmat_nd);
  }
}

// Every resident element asking gets a matrix, numbered in element order; ghosts never do.
TEST_F(InitKrig, OnlyResidentElementsGetMatrices) {
  orvane_test::Channel c;
  c.nx = 6, c.ny = 2, c.cells = Cells::mixed;
  const int nel = int(orvane_gridgen::element_count(c));
  channel(c, 1, [nel](int ie) { return orvane_test::block_owner(ie, nel, orvane_msgp::nproc); });
  kr_co = 2;
  krvel.fill(1);
  ASSERT_EQ(abort_text(orvane::init_kriging), "");
  for (int e = 1; e <= nea; ++e) EXPECT_EQ(ie_kr(e), e <= ne ? e : 0) << e;
  EXPECT_EQ(akrmat_nd.extent(3), ne);
  EXPECT_LT(last_warning_value(), 1e-10);

  // Ghosts alone: no matrix.
  for (int e = 1; e <= nea; ++e) krvel(e) = e > ne ? 1 : 0;
  ASSERT_EQ(abort_text(orvane::init_kriging), "");
  for (int e = 1; e <= nea; ++e) EXPECT_EQ(ie_kr(e), 0) << e;
  EXPECT_EQ(mnei_kr, 3);
  EXPECT_EQ(akrmat_nd.extent(3), 0);
  EXPECT_EQ(last_warning_value(), 0);
}
