// Grid geometry on the plane and on the ellipsoid.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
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

constexpr double kPi = 3.14159265358979323846;

// A grid file given as text, all elements on rank 0.
std::string run_text(const std::string& grid) {
  return orvane_test::setup_grid_text(grid, "1\n3\n", [](int) { return 0; });
}

TEST(GridGeometry, UnitTriangle) {
  orvane_test::TempDir tmp;
  ASSERT_EQ(run_text("t\n1 3\n1 0 0 4\n2 1 0 6\n3 0 1 8\n1 3 1 2 3\n0\n0\n1\n3\n3\n1\n2\n3\n"), "");
  if (myrank != 0) return;
  EXPECT_DOUBLE_EQ(area(1), 0.5);
  EXPECT_DOUBLE_EQ(radiel(1), std::sqrt(0.5 / kPi));
  EXPECT_DOUBLE_EQ(xctr(1), 1.0 / 3);
  EXPECT_DOUBLE_EQ(yctr(1), 1.0 / 3);
  EXPECT_EQ(zctr(1), 0);
  EXPECT_EQ(dpe(1), 4);
  const double len[3] = {std::sqrt(2.0), 1, 1};  // side j is opposite node j
  const double dep[3] = {7, 6, 5};
  for (int j = 1; j <= 3; ++j) {
    const int s = elside(j, 1);
    EXPECT_DOUBLE_EQ(distj(s), len[j - 1]) << j;
    EXPECT_DOUBLE_EQ(dps(s), dep[j - 1]) << j;
    EXPECT_EQ(zcj(s), 0);
  }
  for (double v : eframe) EXPECT_EQ(v, 0);
  // Side 3 runs from (0,0) to (1,0): tangent (1, 0), normal (0, -1), out of the grid.
  const int s = elside(3, 1);
  EXPECT_NEAR(sframe(1, 2, s), 1, 1e-15);
  EXPECT_NEAR(sframe(2, 2, s), 0, 1e-15);
  EXPECT_NEAR(sframe(1, 1, s), 0, 1e-15);
  EXPECT_NEAR(sframe(2, 1, s), -1, 1e-15);
  EXPECT_DOUBLE_EQ(dltxc(s), 1);
  EXPECT_DOUBLE_EQ(dltyc(s), 0);
}

TEST(GridGeometry, ConvexQuadAreaIsSumOfTwoTriangles) {
  orvane_test::TempDir tmp;
  // Trapezoid (0,0) (4,0) (3,2) (1,2): area (4 + 2) / 2 * 2 = 6.
  ASSERT_EQ(
      run_text(
          "q\n1 4\n1 0 0 1\n2 4 0 1\n3 3 2 1\n4 1 2 1\n1 4 1 2 3 4\n0\n0\n1\n4\n4\n1\n2\n3\n4\n"),
      "");
  if (myrank == 0) {
    EXPECT_DOUBLE_EQ(area(1), 6);
    EXPECT_DOUBLE_EQ(xctr(1), 2);
    EXPECT_DOUBLE_EQ(yctr(1), 1);
  }
}

TEST(GridGeometry, BadElementsAreListedThenStop) {
  if (nproc != 1) GTEST_SKIP();  // the fault is seen by the process holding the element
  orvane_test::TempDir tmp;
  struct Case {
    std::string grid, warning;
  };
  const Case cases[] = {
      {"cw\n1 3\n1 0 0 1\n2 1 0 1\n3 0 1 1\n1 3 1 3 2\n0\n0\n1\n3\n3\n1\n2\n3\n",
       "AQUIRE_HGRID: negative area at       1"},
      {"arrow\n1 4\n1 0 0 1\n2 2 0 1\n3 .5 .5 1\n4 0 2 1\n1 4 1 2 3 4\n0\n0\n1\n4\n4\n1\n2\n3\n4\n",
       std::string(trim_right(free_format("AQUIRE_HGRID: concave quad at ", 1)))},
  };
  for (const Case& c : cases) {
    orvane::close_unit(orvane::unit::nonfatal);
    EXPECT_EQ(run_text(c.grid), "Negative elem. areas; check nonfatal_*");
    orvane::flush_units();
    const auto lines = orvane_test::read_lines("outputs/nonfatal_0000");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(trim_right(lines[0]), c.warning);
  }
}

// On every interior side the normal points from isdel(1) into isdel(2), on the boundary
// out of the grid; ssign agrees with isdel; side nodes run as isdel(1) traverses them.
TEST(GridGeometry, NormalsAndSignsOnBentMixedChannel) {
  orvane_test::TempDir tmp;
  orvane_test::Channel c{
      .nx = 8, .ny = 4, .cells = orvane_test::Cells::mixed, .open_west = true, .radius = 20};
  orvane_test::write_channel(c);
  const int nel = int(orvane_gridgen::element_count(c));
  std::mt19937 g(5);
  std::vector<int> owner(static_cast<std::size_t>(nel));
  for (int& o : owner) o = int(g() % unsigned(nproc));
  orvane_test::setup_grid(owner);
  int interior = 0;
  for (int s = 1; s <= nsa; ++s) {
    const double nx = sframe(1, 1, s), ny = sframe(2, 1, s);
    EXPECT_NEAR(nx * nx + ny * ny, 1, 1e-12);
    EXPECT_NEAR(nx * sframe(1, 2, s) + ny * sframe(2, 2, s), 0, 1e-12);
    const int e1 = isdel(1, s), e2 = isdel(2, s);
    if (e1 > 0 && e2 > 0) {
      ++interior;
      EXPECT_GT(nx * (xctr(e2) - xctr(e1)) + ny * (yctr(e2) - yctr(e1)), 0) << s;
      EXPECT_LT(ielg(e1), ielg(e2));
    } else if (e1 > 0 && e2 == 0) {
      EXPECT_GT(nx * (xcj(s) - xctr(e1)) + ny * (ycj(s) - yctr(e1)), 0) << s;
    }
  }
  EXPECT_GT(interior, 0);
  for (int ie = 1; ie <= nea; ++ie)
    for (int j = 1; j <= i34(ie); ++j) {
      const int s = elside(j, ie);
      const int e1 = isdel(1, s);
      const int g1 = e1 > 0 ? ielg(e1) : -e1;
      EXPECT_EQ(ssign(j, ie), g1 == ielg(ie) ? 1.0 : -1.0);
      const int n = i34(ie);
      const int a = elnode(nxq(1, j, n), ie), b = elnode(nxq(2, j, n), ie);
      if (g1 == ielg(ie)) {
        EXPECT_EQ(isidenode(1, s), a);
        EXPECT_EQ(isidenode(2, s), b);
      } else {
        EXPECT_EQ(isidenode(1, s), b);
        EXPECT_EQ(isidenode(2, s), a);
      }
    }
}

std::vector<std::string> max_lines() {
  orvane::flush_units();
  std::vector<std::string> out;
  for (const auto& l : orvane_test::read_lines("mirror.out"))
    if (l.find("Max. d") != std::string::npos) out.push_back(l);
  return out;
}

// Frames on the ellipsoid are orthonormal with the vertical outward; node positions follow
// the radii; the maxima rank 0 reports are those of the whole grid.
TEST(GridGeometry, EllipsoidFrames) {
  orvane_test::TempDir tmp;
  orvane_test::Channel c{
      .nx = 6, .ny = 3, .dx = 0.5, .dy = 0.5, .cells = orvane_test::Cells::mixed, .lonlat = true};
  orvane_test::write_channel(c);
  const int nel = int(orvane_gridgen::element_count(c));

  orvane_test::setup_grid([](int) { return 0; }, 2);  // the whole grid on rank 0
  const auto whole = max_lines();
  orvane::close_unit(orvane::unit::mirror);
  orvane_test::setup_grid([&](int ie) { return orvane_test::block_owner(ie, nel, nproc); }, 2);
  if (myrank == 0) {
    const auto split = max_lines();
    ASSERT_EQ(whole.size(), 3u);
    EXPECT_EQ(split, whole);
  }

  EXPECT_TRUE(lreadll);
  auto dot = [](const double* a, const double* b) {
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
  };
  for (int ie = 1; ie <= nea; ++ie) {
    const double* f = eframe.ptr(1, 1, ie);
    for (int a = 0; a < 3; ++a)
      for (int b = 0; b < 3; ++b) EXPECT_NEAR(dot(f + 3 * a, f + 3 * b), a == b, 1e-12);
    const double ctr[3] = {xctr(ie), yctr(ie), zctr(ie)};
    EXPECT_GT(dot(ctr, f + 6), 0);
    EXPECT_GT(f[5], 0);  // north has a positive z component away from the pole
  }
  for (int s = 1; s <= nsa; ++s) {
    // Unit axes, the normal square to both; a chord of the ellipsoid is only nearly square
    // to the vertical at its middle.
    const double* f = sframe.ptr(1, 1, s);
    for (int a = 0; a < 3; ++a) EXPECT_NEAR(dot(f + 3 * a, f + 3 * a), 1, 1e-12);
    EXPECT_NEAR(dot(f, f + 3), 0, 1e-12);
    EXPECT_NEAR(dot(f, f + 6), 0, 1e-12);
    EXPECT_LT(std::abs(dot(f + 3, f + 6)), 1e-3);
  }
  // Node 1 sits at longitude 0, latitude 0; node 2 half a degree east.
  if (ipgl.head(1).rank == myrank) {
    const int p = ipgl.head(1).id;
    EXPECT_DOUBLE_EQ(xnd(p), rearth_eq);
    EXPECT_EQ(ynd(p), 0);
    EXPECT_EQ(znd(p), 0);
  }
  if (ipgl.head(2).rank == myrank) {
    const int p = ipgl.head(2).id;
    EXPECT_DOUBLE_EQ(xlon(p), 0.5 * kPi / 180);
    EXPECT_EQ(ylat(p), 0);
  }
}

TEST(GridGeometry, VectorHelpers) {
  EXPECT_DOUBLE_EQ(orvane::signa(0, 1, 0, 0, 0, 1), 0.5);
  EXPECT_DOUBLE_EQ(orvane::signa(0, 0, 1, 0, 1, 0), -0.5);
  double x = 0, y = 0, z = 0;
  orvane::cross_product(1, 0, 0, 0, 1, 0, x, y, z);
  EXPECT_EQ(x, 0);
  EXPECT_EQ(y, 0);
  EXPECT_EQ(z, 1);
  orvane::cross_product(0, 0, 2, 3, 0, 0, x, y, z);
  EXPECT_EQ(y, 6);
  double lon = 0, lat = 0;
  orvane::compute_ll(0, 0, 5, lon, lat);
  EXPECT_DOUBLE_EQ(lat, kPi / 2);
  orvane::compute_ll(-1, 1, 0, lon, lat);
  EXPECT_DOUBLE_EQ(lon, 3 * kPi / 4);
  EXPECT_EQ(lat, 0);
  EXPECT_EQ(orvane_test::abort_text([&] { orvane::compute_ll(0, 0, 0, lon, lat); }),
            trim_right(free_format("COMPUTE_LL: rad=0:", 0.0, 0.0, 0.0, 0.0)));
}

}  // namespace
