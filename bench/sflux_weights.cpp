// The triangle search of the sflux weights: time per model node for nodes in file order over
// a source grid, and time per triangle test for nodes outside the grid (every triangle
// tested) next to a plain loop of the same error evaluations from stored areas (the floor).
// Usage: bench_sflux_weights [model nodes] [source nx] [source ny].
#include <mpi.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "Core/orvane_alloc.h"
#include "Core/orvane_msgp.h"
#include "Hydro/netcdf_io.h"

using orvane::Array1;
using orvane::Array2;

namespace {

constexpr double kDeg = 0.017453292519943295;
constexpr double kStep = 0.25;  // source grid spacing [deg]

}  // namespace

int main(int argc, char** argv) {
  orvane_msgp::parallel_init();
  const int nodes = argc > 1 ? std::max(1, std::atoi(argv[1])) : 250000;
  const int nx = argc > 2 ? std::max(2, std::atoi(argv[2])) : 400;
  const int ny = argc > 3 ? std::max(2, std::atoi(argv[3])) : 300;
  const int outside = std::max(2, std::min(20, nodes / 100));
  const int ne = 2 * (nx - 1) * (ny - 1);

  Array2<double> lon, lat, lon_read;
  Array1<int> i_node, j_node;
  Array2<int> node_num, elem_nodes;
  orvane::AllocGroup g("bench_sflux_weights: source grid");
  g(lon, nx, ny)(lat, nx, ny)(lon_read, nx, ny)(i_node, nx * ny)(j_node, nx * ny);
  g(node_num, nx, ny)(elem_nodes, ne, 3);
  for (int j = 1; j <= ny; ++j)
    for (int i = 1; i <= nx; ++i) {
      lon_read(i, j) = (i - 1) * kStep;
      lon(i, j) = lon_read(i, j) * kDeg;
      lat(i, j) = (j - 1) * kStep * kDeg;
    }
  netcdf_io::list_nodes(i_node, j_node, node_num, nx, ny);
  netcdf_io::list_elems(elem_nodes, node_num, nx, ny, ne);

  // Model nodes row by row over the inner part of the source grid, as a grid file lists them.
  const int mx = std::max(1, int(std::sqrt(double(nodes) * (nx - 1) / (ny - 1))));
  const double w = (nx - 1) * kStep, h = (ny - 1) * kStep;
  Array1<double> x, y;
  Array1<int> elem;
  Array2<double> weight;
  orvane::AllocGroup("bench_sflux_weights: model nodes")(x, nodes)(y, nodes)(elem, nodes)(weight,
                                                                                          nodes, 3);
  const int my = (nodes + mx - 1) / mx;
  for (int m = 1; m <= nodes; ++m) {
    const int i = (m - 1) % mx, j = (m - 1) / mx;
    x(m) = (0.01 + 0.98 * (i + 0.37) / mx) * w * kDeg;
    y(m) = (0.01 + 0.98 * (j + 0.61) / my) * h * kDeg;
  }
  double t0 = MPI_Wtime();
  netcdf_io::get_weight(lon, lat, lon_read, x, y, elem_nodes, nx, ny, ne, nodes, elem, weight);
  const double t_nodes = MPI_Wtime() - t0;

  // Nodes west of the grid: every triangle is tested.
  Array1<double> xo, yo;
  Array1<int> eo;
  Array2<double> wo;
  orvane::AllocGroup("bench_sflux_weights: outside nodes")(xo, outside)(yo, outside)(eo, outside)(
      wo, outside, 3);
  for (int m = 1; m <= outside; ++m) {
    xo(m) = -1.0 * kDeg;
    yo(m) = (0.1 + 0.8 * (m - 1) / outside) * h * kDeg;
  }
  t0 = MPI_Wtime();
  netcdf_io::get_weight(lon, lat, lon_read, xo, yo, elem_nodes, nx, ny, ne, outside, eo, wo);
  const double t_out = MPI_Wtime() - t0;

  // The floor: the same error of every triangle, areas stored beforehand, corners read through
  // the triangle list.
  Array1<double> area2;
  orvane::alloc_or_stop("bench_sflux_weights: areas", area2, ne);
  const double* pl = lon.data();
  const double* pt = lat.data();
  for (int e = 1; e <= ne; ++e) {
    const int a = elem_nodes(e, 1) - 1, b = elem_nodes(e, 2) - 1, c = elem_nodes(e, 3) - 1;
    area2(e) = (pl[a] - pl[c]) * (pt[b] - pt[c]) + (pl[c] - pl[b]) * (pt[a] - pt[c]);
  }
  const int* en = elem_nodes.data();
  const double* ar = area2.data();
  double check = 0;
  t0 = MPI_Wtime();
  for (int m = 1; m <= outside; ++m) {
    const double px = xo(m), py = yo(m);
    double best = 1e25;
    int pick = 0;
    for (int e = 0; e < ne; ++e) {
      const int a = en[e] - 1, b = en[e + ne] - 1, c = en[e + 2 * ne] - 1;
      const double x1 = pl[a], y1 = pt[a], x2 = pl[b], y2 = pt[b], x3 = pl[c], y3 = pt[c];
      const double aa = (px - x3) * (y2 - y3) + (x2 - x3) * (y3 - py);
      const double ab = (px - x1) * (y3 - y1) - (x3 - x1) * (py - y1);
      const double ac = (x2 - x1) * (py - y1) - (px - x1) * (y2 - y1);
      const double ae = std::abs(std::abs(aa) + std::abs(ab) + std::abs(ac) - ar[e]) / ar[e];
      if (ae < best) best = ae, pick = e + 1;
    }
    check += pick;  // keeps the loop from being optimised away
  }
  const double t_floor = MPI_Wtime() - t0;

  if (orvane_msgp::myrank == 0) {
    const double tests = double(outside) * ne;
    std::printf("source grid %d x %d (%d triangles), %d model nodes in file order\n", nx, ny, ne,
                nodes);
    std::printf("get_weight, nodes in file order: %.3f us per node\n", 1e6 * t_nodes / nodes);
    std::printf("outside nodes (%d, all triangles tested): %.3f ns per triangle test\n", outside,
                1e9 * t_out / tests);
    std::printf("plain loop of the same error evaluations:  %.3f ns per triangle test\n",
                1e9 * t_floor / tests);
    std::printf("ratio get_weight / plain loop: %.2f (checksum %g)\n", t_out / t_floor, check);
  }
  orvane_msgp::parallel_finalize();
  return 0;
}
