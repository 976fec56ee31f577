// sflux set-up, second half: the source grid of a source, its triangles and the barycentric
// weights that carry it onto the model nodes.
#include <netcdf.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "Core/orvane_format.h"
#include "Core/orvane_glbl.h"
#include "Core/orvane_msgp.h"
#include "Hydro/netcdf_io.h"

namespace netcdf_io {

using orvane::free_format;
using orvane_glbl::errmsg;
using orvane_msgp::parallel_abort;

namespace {

constexpr double kDegToRad = 0.017453292519943295;
constexpr double kNoError = orvane::sp(1e25);     // error of a triangle that cannot be chosen [-]
constexpr double kInside = orvane::sp(1e-10);     // an error below this ends the search [-]
constexpr double kBadFlag = orvane::sp(-9.9e20);  // longitudes at or below this are flagged [deg]

}  // namespace

void read_coord(const std::string& file, std::string_view name, orvane::Array2<double>& var, int nx,
                int ny) {
  int ncid = 0, varid = 0, ndims = 0;
  const std::string vname(name);
  check_err(nc_open(file.c_str(), NC_NOWRITE, &ncid));
  check_err(nc_inq_varid(ncid, vname.c_str(), &varid));
  check_err(nc_inq_varndims(ncid, varid, &ndims));
  int dimids[NC_MAX_VAR_DIMS] = {};
  check_err(nc_inq_vardimid(ncid, varid, dimids));
  std::size_t count = 1;
  for (int d = 0; d < ndims; ++d) {
    std::size_t len = 0;
    check_err(nc_inq_dimlen(ncid, dimids[d], &len));
    count *= len;
  }
  // A whole-variable read of another shape would run past the array.
  if (count != std::size_t(nx) * std::size_t(ny)) {
    errmsg = free_format("read_coord: ", vname, " of ", file, " holds", std::int64_t(count),
                         "values, not", std::int64_t(nx) * ny);
    parallel_abort(errmsg);
  }
  // File order (ny, nx) with nx fastest is the array's (nx, ny) column-major order.
  std::vector<float> buf(count);
  check_err(nc_get_var_float(ncid, varid, buf.data()));
  check_err(nc_close(ncid));
  double* v = var.data();
  for (std::size_t i = 0; i < count; ++i) v[i] = double(buf[i]);
}

void fix_coords(orvane::Array2<double>& lon, orvane::Array2<double>& lat, int nx, int ny) {
  for (int j = 1; j <= ny; ++j)
    for (int i = 1; i <= nx; ++i) {
      if (lon(i, j) > 180) lon(i, j) -= 360;
      lon(i, j) *= kDegToRad;
      lat(i, j) *= kDegToRad;
    }
}

void list_nodes(orvane::Array1<int>& i_node, orvane::Array1<int>& j_node,
                orvane::Array2<int>& node_num, int nx, int ny) {
  for (int j = 1; j <= ny; ++j)
    for (int i = 1; i <= nx; ++i) {
      const int n = (j - 1) * nx + i;
      i_node(n) = i, j_node(n) = j, node_num(i, j) = n;
    }
}

void list_elems(orvane::Array2<int>& elem_nodes, const orvane::Array2<int>& node_num, int nx,
                int ny, int num_elems) {
  int e = 0;
  for (int j = 2; j <= ny; ++j)
    for (int i = 1; i <= nx - 1; ++i) {
      if (e + 2 > num_elems) return;
      ++e;
      elem_nodes(e, 1) = node_num(i, j - 1);
      elem_nodes(e, 2) = node_num(i + 1, j);
      elem_nodes(e, 3) = node_num(i, j);
      ++e;
      elem_nodes(e, 1) = node_num(i, j - 1);
      elem_nodes(e, 2) = node_num(i + 1, j - 1);
      elem_nodes(e, 3) = node_num(i + 1, j);
    }
}

void get_weight(const orvane::Array2<double>& lon, const orvane::Array2<double>& lat,
                const orvane::Array2<double>& lon_as_read, const orvane::Array1<double>& xlon,
                const orvane::Array1<double>& ylat, const orvane::Array2<int>& elem_nodes, int nx,
                int ny, int num_elems, int npa, orvane::Array1<int>& in_elem_for_out_node,
                orvane::Array2<double>& weight) {
  if (npa <= 0) return;
  // Twice the signed area of every triangle, once for all nodes.
  orvane::Array1<double> area2;
  check_allocation(area2.allocate(num_elems > 0 ? num_elems : 1) ? 0 : 1, "get_weight", "areas");
  const double* px = lon.data();
  const double* py = lat.data();
  const std::int64_t np_src = std::int64_t(nx) * ny;
  const int* c1 = elem_nodes.data();
  const int* c2 = c1 + num_elems;
  const int* c3 = c2 + num_elems;
  double* a2 = area2.data();
  for (int e = 0; e < num_elems; ++e) {
    for (const int* c : {c1, c2, c3})
      if (c[e] < 1 || c[e] > np_src) parallel_abort("get_weight: triangle corner outside the grid");
    const int n1 = c1[e] - 1, n2 = c2[e] - 1, n3 = c3[e] - 1;
    a2[e] =
        2 * (0.5 * ((px[n1] - px[n3]) * (py[n2] - py[n3]) + (px[n3] - px[n2]) * (py[n1] - py[n3])));
  }

  int s = 1;  // the triangle tested last, where the next node's search starts
  for (int m = 1; m <= npa; ++m) {
    const double x = xlon(m), y = ylat(m);
    double ae_min = kNoError;
    int chosen = 0;
    // Tests triangle e (1-based); true when the node lies in it and the search ends.
    auto test = [&](int e) {
      const int i = e - 1;
      double ae = kNoError;
      if (a2[i] > 0) {
        const int n1 = c1[i] - 1, n2 = c2[i] - 1, n3 = c3[i] - 1;
        const double x1 = px[n1], y1 = py[n1], x2 = px[n2], y2 = py[n2], x3 = px[n3], y3 = py[n3];
        const double aa = (x - x3) * (y2 - y3) + (x2 - x3) * (y3 - y);
        const double ab = (x - x1) * (y3 - y1) - (x3 - x1) * (y - y1);
        const double ac = (x2 - x1) * (y - y1) - (x - x1) * (y2 - y1);
        ae = std::abs(std::abs(aa) + std::abs(ab) + std::abs(ac) - a2[i]) / a2[i];
      }
      // Strictly smaller: on equal errors the triangle tested first stays.
      if (ae < ae_min) ae_min = ae, chosen = e;
      return ae < kInside;
    };
    // Outward from the start: s, s+1, s-1, s+2, s-2, ..., on one side only once the other
    // end is reached; e is the triangle tested last. One call of test keeps it inline.
    int lo = s, hi = s, e = s;
    while (num_elems > 0 && !test(e) && (lo > 1 || hi < num_elems)) {
      if (e == lo)
        e = hi < num_elems ? ++hi : --lo;
      else
        e = lo > 1 ? --lo : ++hi;
    }
    s = e;

    if (chosen == 0) {
      errmsg =
          free_format("Could not find suitable element in input grid for output node #", m,
                      "x_out, y_out = ", x, y, "in_elem_for_out_node, ae_min = ", chosen, ae_min);
      parallel_abort(errmsg);
    }
    const int i = chosen - 1;
    const int n1 = c1[i] - 1, n2 = c2[i] - 1, n3 = c3[i] - 1;
    for (int n : {n1, n2, n3})
      if (lon_as_read.data()[n] <= kBadFlag) {
        errmsg =
            free_format("Bad x-y flag from input grid", "for output node #", m,
                        "x_out, y_out = ", x, y, "in_elem_for_out_node, ae_min = ", chosen, ae_min);
        parallel_abort(errmsg);
      }
    const double x1 = px[n1], y1 = py[n1], x2 = px[n2], y2 = py[n2], x3 = px[n3], y3 = py[n3];
    in_elem_for_out_node(m) = chosen;
    weight(m, 1) = ((x - x3) * (y2 - y3) + (x2 - x3) * (y3 - y)) / a2[i];
    weight(m, 2) = ((x - x1) * (y3 - y1) - (y - y1) * (x3 - x1)) / a2[i];
    weight(m, 3) = ((y - y1) * (x2 - x1) - (x - x1) * (y2 - y1)) / a2[i];
  }
}

void set_up_source_grid(sflux_dataset& info) {
  const int nx = info.nx, ny = info.ny;
  if (nx < 2 || ny < 2) {
    errmsg = free_format("get_dataset_info: source grid needs at least 2 x 2 points: ",
                         orvane::trim_right(info.prefix), nx, ny);
    parallel_abort(errmsg);
  }
  info.lon.deallocate(), info.lat.deallocate();
  check_allocation(info.lon.allocate(nx, ny) && info.lat.allocate(nx, ny) ? 0 : 1,
                   "get_dataset_info", "lon/lat");
  const std::string file1 = get_file_name(info.prefix, 1);
  read_coord(file1, "lon", info.lon, nx, ny);
  read_coord(file1, "lat", info.lat, nx, ny);
  // The flag test looks at the longitudes in degrees, before they turn into radians.
  orvane::Array2<double> lon_as_read;
  check_allocation(lon_as_read.allocate(nx, ny) ? 0 : 1, "get_dataset_info", "lon/lat");
  std::copy(info.lon.begin(), info.lon.end(), lon_as_read.begin());
  fix_coords(info.lon, info.lat, nx, ny);

  info.num_nodes = nx * ny;
  info.num_elems = 2 * (nx - 1) * (ny - 1);
  const int npa = orvane_glbl::npa;
  info.i_node.deallocate(), info.j_node.deallocate(), info.node_num.deallocate();
  info.elem_nodes.deallocate(), info.in_elem_for_out_node.deallocate(), info.weight.deallocate();
  check_allocation(info.i_node.allocate(info.num_nodes) && info.j_node.allocate(info.num_nodes) &&
                           info.node_num.allocate(nx, ny) &&
                           info.elem_nodes.allocate(info.num_elems, 3) &&
                           info.in_elem_for_out_node.allocate(npa)
                       ? 0
                       : 1,
                   "get_dataset_info", "integer grid variables");
  check_allocation(info.weight.allocate(npa, 3) ? 0 : 1, "get_dataset_info", "real grid variables");

  list_nodes(info.i_node, info.j_node, info.node_num, nx, ny);
  list_elems(info.elem_nodes, info.node_num, nx, ny, info.num_elems);
  get_weight(info.lon, info.lat, lon_as_read, orvane_glbl::xlon, orvane_glbl::ylat, info.elem_nodes,
             nx, ny, info.num_elems, npa, info.in_elem_for_out_node, info.weight);
}

}  // namespace netcdf_io
