// Node velocities from side and element velocities, by corner values and by inverse-distance
// weights, on triangles, quadrilaterals and both.
#include <gtest/gtest.h>
#include <mpi.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "Core/orvane_glbl.h"
#include "Core/orvane_msgp.h"
#include "Hydro/grid_subs.h"
#include "Hydro/misc_subs.h"
#include "grid_fixture.h"
#include "test_support.h"
#include "wetdry_fixture.h"

using namespace orvane;
using namespace orvane_glbl;
using orvane_test::abort_text;
using orvane_test::Channel;

namespace {

// Quadrilateral corner coefficients as initialisation makes them: the shape functions of
// the side-midpoint quadrilateral at the midpoints of the two diagonals.
void make_shape_c2() {
  shape_c2.fill(-99);
  for (int ie = 1; ie <= nea; ++ie) {
    if (i34(ie) != 4) continue;
    double px[4], py[4];
    for (int j = 1; j <= 4; ++j) {
      px[j - 1] = (xel(nxq(1, j, 4), ie) + xel(nxq(2, j, 4), ie)) / 2;
      py[j - 1] = (yel(nxq(1, j, 4), ie) + yel(nxq(2, j, 4), ie)) / 2;
    }
    const double a = signa(px[0], px[1], px[2], py[0], py[1], py[2]) +
                     signa(px[0], px[2], px[3], py[0], py[2], py[3]);
    for (int col = 1; col <= 2; ++col) {
      const int c1 = col == 1 ? 1 : 2, c2 = col == 1 ? 3 : 4;
      const double cx = (xel(c1, ie) + xel(c2, ie)) / 2, cy = (yel(c1, ie) + yel(c2, ie)) / 2;
      double xi, eta, w[4];
      int icase;
      ibilinear(9 + col, ie, a, px[0], px[1], px[2], px[3], py[0], py[1], py[2], py[3], cx, cy, xi,
                eta, w, icase);
      for (int k = 1; k <= 4; ++k) shape_c2(k, col, ie) = w[k - 1];
    }
  }
}

// The channel on all processes (contiguous element blocks), the states of the standard
// wet/dry update for the given water level, and quiet velocity limits.
void build(const Channel& c, const std::function<double(double x)>& eta) {
  orvane_test::setup_wetdry_channel(c);
  make_shape_c2();
  rmaxvel1 = 100;
  rmaxvel2 = 101.3;
  for (int i = 1; i <= npa; ++i) eta2(i) = eta(xnd(i));
  levels0(0, 0);
}

Channel channel(orvane_gridgen::Cells cells) {
  Channel c;
  c.nx = 6;
  c.ny = 2;
  c.dx = 2;
  c.dy = 1;
  c.cells = cells;
  c.nvrt = 4;
  c.depth = [](double x, double) { return 2 - 0.25 * x; };  // dry beyond x = 8 at eta 0
  return c;
}

struct CellCase {
  const char* name;
  orvane_gridgen::Cells cells;
};
const std::vector<CellCase> kCells = {{"triangles", orvane_gridgen::Cells::tri},
                                      {"quadrilaterals", orvane_gridgen::Cells::quad},
                                      {"mixed", orvane_gridgen::Cells::mixed}};

// Wet nodes must hold `want` at levels kbp..nvrt, everything else zero (ghosts too).
void expect_nodes(const std::function<double(int i)>& u, const std::function<double(int i)>& v,
                  const std::function<double(int i)>& w) {
  for (int i = 1; i <= npa; ++i) {
    for (int k = 1; k <= nvrt; ++k) {
      const bool set = idry(i) == 0 && k >= kbp(i);
      EXPECT_NEAR(uu2(k, i), set ? u(i) : 0.0, 1e-12) << "node " << iplg(i) << " level " << k;
      EXPECT_NEAR(vv2(k, i), set ? v(i) : 0.0, 1e-12) << "node " << iplg(i) << " level " << k;
      EXPECT_NEAR(ww2(k, i), set ? w(i) : 0.0, 1e-12) << "node " << iplg(i) << " level " << k;
    }
  }
}

int global_sum(int v) {
  int s = 0;
  MPI_Allreduce(&v, &s, 1, MPI_INT, MPI_SUM, orvane_msgp::comm);
  return s;
}

}  // namespace

// A uniform current comes back unchanged by both methods; dry nodes (the east end) and their
// ghost copies get zeros.
TEST(Nodalvel, UniformFieldBothMethods) {
  for (const CellCase& cc : kCells) {
    for (const int method : {0, 1}) {
      SCOPED_TRACE(testing::Message() << cc.name << " indvel " << method);
      orvane_test::TempDir tmp;
      build(channel(cc.cells), [](double) { return 0.0; });
      indvel = method;
      su2.fill(0.7);
      sv2.fill(-0.4);
      we.fill(0.02);
      nodalvel();
      expect_nodes([](int) { return 0.7; }, [](int) { return -0.4; }, [](int) { return 0.02; });
      int dry = 0;
      for (int i = 1; i <= np; ++i) dry += idry(i);
      EXPECT_GT(global_sum(dry), 0);
    }
  }
}

// Corner values invert the side midpoint values of a linear field exactly on triangles and
// on rectangles, so every wet node gets the field's value at its position.
TEST(Nodalvel, CornerValuesReproduceLinearField) {
  for (const CellCase& cc : kCells) {
    SCOPED_TRACE(cc.name);
    orvane_test::TempDir tmp;
    build(channel(cc.cells), [](double) { return 0.0; });
    indvel = 0;
    auto fu = [](double x, double y) { return 0.3 + 0.05 * x - 0.2 * y; };
    auto fv = [](double x, double y) { return -0.1 + 0.02 * x + 0.1 * y; };
    for (int j = 1; j <= nsa; ++j)
      for (int k = 1; k <= nvrt; ++k) {
        su2(k, j) = fu(xcj(j), ycj(j)) + k;
        sv2(k, j) = fv(xcj(j), ycj(j)) - k;
      }
    we.fill(0);
    nodalvel();
    for (int i = 1; i <= npa; ++i) {
      if (idry(i) == 1) continue;
      for (int k = kbp(i); k <= nvrt; ++k) {
        EXPECT_NEAR(uu2(k, i), fu(xnd(i), ynd(i)) + k, 1e-12) << iplg(i);
        EXPECT_NEAR(vv2(k, i), fv(xnd(i), ynd(i)) - k, 1e-12) << iplg(i);
      }
    }
  }
}

// The vertical velocity is the area-weighted mean over all elements of the node, dry ones
// included.
TEST(Nodalvel, VerticalVelocityIncludesDryElements) {
  orvane_test::TempDir tmp;
  build(channel(orvane_gridgen::Cells::mixed), [](double) { return 0.0; });
  indvel = 0;
  su2.fill(0);
  sv2.fill(0);
  // 1 in wet elements, 3 in dry ones: a quad of the mixed grid has area 2, a triangle 1.
  for (int ie = 1; ie <= nea; ++ie)
    for (int k = 1; k <= nvrt; ++k) we(k, ie) = idry_e(ie) == 0 ? 1 : 3;
  nodalvel();
  int front = 0;
  for (int i = 1; i <= np; ++i) {
    if (idry(i) == 1) continue;
    double a = 0, w = 0;
    for (int m = 1; m <= nne(i); ++m) {
      const int ie = indel(m, i);
      const double ar = i34(ie) == 4 ? 2.0 : 1.0;
      a += ar;
      w += ar * (idry_e(ie) == 0 ? 1 : 3);
      front += idry_e(ie);
    }
    EXPECT_NEAR(ww2(nvrt, i), w / a, 1e-12) << iplg(i);
  }
  EXPECT_GT(global_sum(front), 0) << "no wet node beside a dry element";
}

// Corner values are cut to the two limits before averaging; inverse distances are not.
TEST(Nodalvel, CornerLimits) {
  orvane_test::TempDir tmp;
  build(channel(orvane_gridgen::Cells::mixed), [](double) { return 0.0; });
  rmaxvel1 = 1;
  rmaxvel2 = sp(1.013) * rmaxvel1;
  su2.fill(2);
  sv2.fill(-2);
  we.fill(0);
  indvel = -1;
  nodalvel();
  expect_nodes([](int) { return 1.0; }, [](int) { return -sp(1.013); }, [](int) { return 0.0; });
  for (int ie = 1; ie <= nea; ++ie) {
    EXPECT_EQ(ufg(1, nvrt, ie), 1.0);
    EXPECT_EQ(vfg(1, nvrt, ie), -sp(1.013));
    if (i34(ie) == 3) {
      EXPECT_EQ(ufg(4, nvrt, ie), 0.0);
    }
  }
  indvel = 1;
  nodalvel();
  expect_nodes([](int) { return 2.0; }, [](int) { return -2.0; }, [](int) { return 0.0; });
}

// On an open segment with a flow condition only the segment's own boundary sides count.
TEST(Nodalvel, ForcedOpenBoundaryUsesItsSides) {
  for (const CellCase& cc : kCells) {
    SCOPED_TRACE(cc.name);
    orvane_test::TempDir tmp;
    build(channel(cc.cells), [](double) { return 0.0; });
    indvel = 1;
    we.fill(0);
    for (int j = 1; j <= nsa; ++j)
      for (int k = 1; k <= nvrt; ++k) {
        su2(k, j) = isbs(j) == 1 ? 0.5 : -1.0;
        sv2(k, j) = isbs(j) == 1 ? 0.25 : 3.0;
      }
    for (const int forced : {1, 0}) {
      ifltype(1) = forced;
      nodalvel();
      for (int i = 1; i <= npa; ++i) {
        if (std::abs(xnd(i)) > 1e-9) continue;  // the west column of nodes
        EXPECT_EQ(isbnd(1, i), 1);
        if (forced) {
          EXPECT_NEAR(uu2(nvrt, i), 0.5, 1e-12) << iplg(i);
          EXPECT_NEAR(vv2(nvrt, i), 0.25, 1e-12) << iplg(i);
        } else {
          EXPECT_LT(uu2(nvrt, i), 0.5 - 1e-3) << iplg(i);
        }
      }
    }
  }
}

TEST(Nodalvel, FailureTexts) {
  orvane_test::TempDir tmp;
  build(channel(orvane_gridgen::Cells::tri), [](double) { return 0.0; });
  // A wet node without a wet element: every process stops at its first node.
  indvel = 0;
  idry.fill(0);
  idry_e.fill(1);
  kbp.fill(1);
  EXPECT_EQ(abort_text([] { nodalvel(); }), free_format("Isolated wet node (8):", 1));

  if (orvane_msgp::nproc == 1) {
    // A forced boundary node none of whose sides belongs to its segment.
    build(channel(orvane_gridgen::Cells::tri), [](double) { return 0.0; });
    indvel = 1;
    ifltype(1) = 1;
    isbs.fill(0);
    const std::string t = abort_text([] { nodalvel(); });
    EXPECT_EQ(t.rfind(" nodalvel: Isolated open bnd node:", 0), 0u) << t;
  }
}
