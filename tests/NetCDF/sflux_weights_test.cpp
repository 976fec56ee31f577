// Source grid, triangles and interpolation weights.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "Core/orvane_alloc.h"
#include "Core/orvane_glbl.h"
#include "Core/orvane_msgp.h"
#include "Hydro/netcdf_io.h"
#include "NetCDF/nc_fixture.h"

namespace {

using namespace netcdf_io;
using orvane::Array1;
using orvane::Array2;
using orvane_test::abort_text;
using orvane_test::kDeg;
using orvane_test::regular_sflux;

// A regular source grid given in degrees, with its point numbers and triangles.
struct Source {
  int nx, ny, ne;
  Array2<double> lon, lat, lon_read;
  Array1<int> i_node, j_node;
  Array2<int> node_num, elem_nodes;
  Source(const std::vector<double>& lons, const std::vector<double>& lats)
      : nx(int(lons.size())), ny(int(lats.size())), ne(2 * (nx - 1) * (ny - 1)) {
    orvane::AllocGroup g("test: source grid");
    g(lon, nx, ny)(lat, nx, ny)(lon_read, nx, ny)(i_node, nx * ny)(j_node, nx * ny);
    g(node_num, nx, ny)(elem_nodes, ne, 3);
    for (int j = 1; j <= ny; ++j)
      for (int i = 1; i <= nx; ++i) {
        lon_read(i, j) = lons[std::size_t(i - 1)];
        lon(i, j) = lons[std::size_t(i - 1)] * kDeg;
        lat(i, j) = lats[std::size_t(j - 1)] * kDeg;
      }
    list_nodes(i_node, j_node, node_num, nx, ny);
    list_elems(elem_nodes, node_num, nx, ny, ne);
  }
};

// Weights of model nodes given in degrees.
struct Located {
  Array1<int> elem;
  Array2<double> w;
  Array1<double> x, y;
};
Located locate(const Source& s, const std::vector<double>& xd, const std::vector<double>& yd) {
  Located r;
  const int n = int(xd.size());
  orvane::AllocGroup("test: nodes")(r.elem, n)(r.w, n, 3)(r.x, n)(r.y, n);
  for (int m = 1; m <= n; ++m) {
    r.x(m) = xd[std::size_t(m - 1)] * kDeg;
    r.y(m) = yd[std::size_t(m - 1)] * kDeg;
  }
  get_weight(s.lon, s.lat, s.lon_read, r.x, r.y, s.elem_nodes, s.nx, s.ny, s.ne, n, r.elem, r.w);
  return r;
}

// Value of f at node m from the weights of its triangle.
template <class F>
double interpolate(const Source& s, const Located& r, int m, F f) {
  double v = 0;
  for (int k = 1; k <= 3; ++k) {
    const int p = s.elem_nodes(r.elem(m), k);
    v += r.w(m, k) * f(s.lon(s.i_node(p), s.j_node(p)), s.lat(s.i_node(p), s.j_node(p)));
  }
  return v;
}

TEST(SfluxWeights, PointsAndTrianglesOfTheSourceGrid) {
  Source s({0, 1, 2}, {0, 1});
  EXPECT_EQ(s.node_num(3, 2), 6);
  EXPECT_EQ(s.i_node(5), 2);
  EXPECT_EQ(s.j_node(5), 2);
  // Each cell: (i, j-1), (i+1, j), (i, j), then (i, j-1), (i+1, j-1), (i+1, j).
  const int want[4][3] = {{1, 5, 4}, {1, 2, 5}, {2, 6, 5}, {2, 3, 6}};
  for (int e = 1; e <= 4; ++e)
    for (int k = 1; k <= 3; ++k) EXPECT_EQ(s.elem_nodes(e, k), want[e - 1][k - 1]);
}

TEST(SfluxWeights, CellCentreTakesTheTriangleTestedFirst) {
  Source s({0, 1}, {0, 1});
  Located r = locate(s, {0.5}, {0.5});
  EXPECT_EQ(r.elem(1), 1);
  // On the diagonal from (0, 0) to (1, 1): half of each end.
  EXPECT_NEAR(r.w(1, 1), 0.5, 1e-15);
  EXPECT_NEAR(r.w(1, 2), 0.5, 1e-15);
  EXPECT_NEAR(r.w(1, 3), 0.0, 1e-15);
}

TEST(SfluxWeights, EveryTriangleOfAThreeByThreeGrid) {
  Source s({10, 11, 12}, {40, 41, 42});
  // Two nodes per cell, one inside each triangle: first the one above the diagonal.
  std::vector<double> x, y;
  std::vector<int> want;
  for (int j = 2; j <= 3; ++j)
    for (int i = 1; i <= 2; ++i) {
      const double x0 = 10 + i - 1, y0 = 40 + j - 2;
      x.push_back(x0 + 0.2), y.push_back(y0 + 0.7);
      want.push_back(2 * ((j - 2) * 2 + i - 1) + 1);
      x.push_back(x0 + 0.7), y.push_back(y0 + 0.2);
      want.push_back(2 * ((j - 2) * 2 + i - 1) + 2);
    }
  // In reverse as well, so that searches start from other triangles.
  for (int m = 7; m >= 0; --m) x.push_back(x[std::size_t(m)]), y.push_back(y[std::size_t(m)]);
  for (int m = 7; m >= 0; --m) want.push_back(want[std::size_t(m)]);
  Located r = locate(s, x, y);
  auto f = [](double lo, double la) { return 3.0 - 2.0 * lo + 5.0 * la; };
  for (int m = 1; m <= 16; ++m) {
    EXPECT_EQ(r.elem(m), want[std::size_t(m - 1)]) << m;
    for (int k = 1; k <= 3; ++k) {
      EXPECT_GE(r.w(m, k), 0.0);
      EXPECT_LE(r.w(m, k), 1.0);
    }
    EXPECT_NEAR(interpolate(s, r, m, f), f(r.x(m), r.y(m)), 1e-13) << m;
  }
}

TEST(SfluxWeights, NodeOnASourcePointTakesItsValue) {
  Source s({10, 11, 12}, {40, 41, 42});
  const std::vector<std::pair<int, int>> points = {{1, 1}, {2, 2}, {3, 3}, {3, 1}, {1, 3}, {2, 1}};
  std::vector<double> x, y;
  for (auto [i, j] : points) x.push_back(9.0 + i), y.push_back(39.0 + j);
  Located r = locate(s, x, y);
  for (std::size_t m = 1; m <= points.size(); ++m) {
    const int p = s.node_num(points[m - 1].first, points[m - 1].second);
    for (int k = 1; k <= 3; ++k) {
      const bool here = s.elem_nodes(r.elem(int(m)), k) == p;
      EXPECT_NEAR(r.w(int(m), k), here ? 1.0 : 0.0, 1e-15) << m << " " << k;
    }
  }
}

TEST(SfluxWeights, NodeOutsideIsExtrapolatedFromTheNearestTriangle) {
  Source s({10, 11, 12}, {40, 41, 42});
  Located r = locate(s, {13.0, 11.5}, {40.5, 38.5});
  auto f = [](double lo, double la) { return 1.0 + 4.0 * lo - 3.0 * la; };
  for (int m = 1; m <= 2; ++m) {
    EXPECT_GT(r.elem(m), 0);
    EXPECT_NEAR(r.w(m, 1) + r.w(m, 2) + r.w(m, 3), 1.0, 1e-13);
    bool outside = false;
    for (int k = 1; k <= 3; ++k) outside = outside || r.w(m, k) < 0 || r.w(m, k) > 1;
    EXPECT_TRUE(outside) << m;
    // A linear field is extrapolated exactly.
    EXPECT_NEAR(interpolate(s, r, m, f), f(r.x(m), r.y(m)), 1e-12) << m;
  }
}

TEST(SfluxWeights, SearchStartsFromTheTriangleTestedLast) {
  // The first node lies outside, so every triangle is tested and 4 is the last; the second
  // lies on the edge shared by 2 and 3 and is found from 4 first in 3.
  Source s({0, 1, 2}, {0, 1});
  Located r = locate(s, {-5.0, 1.0}, {0.5, 0.5});
  EXPECT_EQ(r.elem(2), 3);
  // Alone, the same node is found from triangle 1 in 2.
  EXPECT_EQ(locate(s, {1.0}, {0.5}).elem(1), 2);
}

TEST(SfluxWeights, DescendingLatitudesHaveNoTriangle) {
  Source s({0, 1}, {1, 0});
  // Free layout: each number after one blank, an integer in 11 columns.
  const std::string i1 = " " + std::string(10, ' ') + "1", i0 = " " + std::string(10, ' ') + "0";
  EXPECT_EQ(abort_text([&] { locate(s, {0.0}, {0.0}); }),
            " Could not find suitable element in input grid for output node #" + i1 +
                " x_out, y_out =  0 0 in_elem_for_out_node, ae_min = " + i0 +
                " 9.999999562023526e+24");
}

TEST(SfluxWeights, SetUpFromTheFile) {
  orvane_test::SfluxDir dir;
  // 350 degrees is -10.
  orvane_test::HandNodes nodes({-9.5, -9.9}, {0.5, 0.9});
  dir.put("east", 1, regular_sflux({350, 351}, {0, 1}));
  sflux_dataset d;
  d.prefix = "east";
  ASSERT_EQ(abort_text([&] { get_dataset_info(d); }), "");
  EXPECT_EQ(d.lon(1, 1), -10 * kDeg);
  EXPECT_EQ(d.lon(2, 2), -9 * kDeg);
  EXPECT_EQ(d.lat(2, 2), 1 * kDeg);
  EXPECT_EQ(d.num_nodes, 4);
  EXPECT_EQ(d.num_elems, 2);
  EXPECT_EQ(d.in_elem_for_out_node(1), 1);
  EXPECT_EQ(d.in_elem_for_out_node(2), 1);
  EXPECT_NEAR(d.weight(2, 1), 0.1, 1e-12);
  EXPECT_NEAR(d.weight(2, 2), 0.1, 1e-12);
  EXPECT_NEAR(d.weight(2, 3), 0.8, 1e-12);

  // A flagged longitude in the file is refused where a chosen triangle uses it.
  orvane_test::SfluxFile flagged = regular_sflux({0, 1}, {0, 1});
  flagged.lon[0] = -1e21;
  dir.put("flag", 1, flagged);
  sflux_dataset g;
  g.prefix = "flag";
  const std::string text = abort_text([&] { get_dataset_info(g); });
  const std::string head =
      " Bad x-y flag from input gridfor output node #" + std::string(11, ' ') + "1 x_out, y_out = ";
  EXPECT_EQ(text.substr(0, head.size()), head);
}

// Weights at the nodes of a longitude/latitude channel spread over the processes.
TEST(SfluxWeightsParallel, LinearFieldAtEveryNodeAndHoldersAgree) {
  using namespace orvane_glbl;
  orvane_test::SfluxDir dir;
  orvane_test::Channel c;
  c.nx = 8, c.ny = 3, c.lonlat = true, c.dx = 0.1, c.dy = 0.1, c.x0 = -0.35, c.y0 = 40.05;
  c.nvrt = 2;
  orvane_test::write_channel(c);
  const int nproc = orvane_msgp::nproc;
  orvane_test::setup_grid([&](int ie) { return (ie * 7) % nproc; }, 2);
  std::vector<double> lons, lats;
  for (int i = 0; i < 7; ++i)
    lons.push_back(359.5 + 0.25 * i > 360 ? 0.25 * i - 0.5 : 359.5 + 0.25 * i);
  for (int j = 0; j < 5; ++j) lats.push_back(39.9 + 0.15 * j);
  dir.put("grid", 1, regular_sflux(lons, lats));
  sflux_dataset d;
  d.prefix = "grid";
  ASSERT_EQ(abort_text([&] { get_dataset_info(d); }), "");

  // A linear field, reproduced, and a curved one, whose values every holder of a node must
  // agree on (a node on an edge shared by two triangles may take either, by where the
  // search of its process starts, but the value along the edge is the same).
  auto f = [](double lo, double la) { return 0.5 + 7.0 * lo - 2.0 * la; };
  auto g = [](double lo, double la) { return std::sin(40 * lo) * std::cos(30 * la); };
  const int n = np_global;
  std::vector<double> hi(std::size_t(2 * n), -std::numeric_limits<double>::infinity());
  std::vector<double> lo(std::size_t(2 * n), std::numeric_limits<double>::infinity());
  for (int m = 1; m <= npa; ++m) {
    double vf = 0, vg = 0;
    for (int k = 1; k <= 3; ++k) {
      const int p = d.elem_nodes(d.in_elem_for_out_node(m), k);
      const double plon = d.lon(d.i_node(p), d.j_node(p)), plat = d.lat(d.i_node(p), d.j_node(p));
      vf += d.weight(m, k) * f(plon, plat);
      vg += d.weight(m, k) * g(plon, plat);
      EXPECT_GE(d.weight(m, k), -1e-12);
    }
    EXPECT_NEAR(vf, f(xlon(m), ylat(m)), 1e-12) << m;
    const std::size_t at = std::size_t(2 * (iplg(m) - 1));
    hi[at] = std::max(hi[at], vf), lo[at] = std::min(lo[at], vf);
    hi[at + 1] = std::max(hi[at + 1], vg), lo[at + 1] = std::min(lo[at + 1], vg);
  }
  orvane_msgp::allreduce_max(std::span<double>(hi), "test: MPI_Allreduce");
  orvane_msgp::allreduce_min(std::span<double>(lo), "test: MPI_Allreduce");
  for (int k = 0; k < 2 * n; ++k) {
    ASSERT_LE(lo[std::size_t(k)], hi[std::size_t(k)]) << "node " << k / 2 + 1 << " not held";
    EXPECT_NEAR(lo[std::size_t(k)], hi[std::size_t(k)], 1e-12) << "node " << k / 2 + 1;
  }
}

}  // namespace
