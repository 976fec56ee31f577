// Bilinear tables of a field on a grid of its own and the reading of a record at the nodes.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "Core/orvane_alloc.h"
#include "Core/orvane_format.h"
#include "Core/orvane_glbl.h"
#include "Core/orvane_msgp.h"
#include "Hydro/cf_variables.h"
#include "NetCDF/cf_fixture.h"
#include "grid_fixture.h"

namespace {

using namespace cf_variables;
using orvane_test::abort_text;
using orvane_test::CfDir;
using orvane_test::CfGridFile;

constexpr double kDeg = 0.017453292519943295;

// Bilinear in the grid indices, so the interpolation is exact anywhere in the grid.
double bilinear(double i, double j) {
  // At the cell centre (2.5, 1.5) this gives 3 + 5 + 7.5 + 1.875 = 17.375. The corners 13, 15.5,
  // 19 and 22 have the same mean.
  return 3 + 2 * i + 5 * j + 0.5 * i * j;
}

// A 1-degree grid from 10 E to 13 E and 40 N to 42 N.
CfGridFile one_degree(std::vector<orvane_test::CfField> fields) {
  // Column i lies at 9 + i degrees east and row j at 39 + j degrees north, so expected indices can
  // be read straight off a node's coordinates.
  CfGridFile f;
  f.lons = {10, 11, 12, 13}, f.lats = {40, 41, 42};
  f.fields = std::move(fields);
  return f;
}

cf_forcing_record record(const std::string& code, int ncomp) {
  cf_forcing_record rec;
  rec.var_code = code;
  rec.ncomp = ncomp;
  return rec;
}

// Checks the cell chosen for each node, its four corners and the value read through them. At whole
// indices the field is a multiple of 0.5, which the default 32-bit float type stores exactly, so
// the tolerance can be as tight as 1e-12.
TEST(CfTables, OneDegreeGrid) {
  CfDir dir;
  dir.put("Bulk.nc", one_degree({{"Pair", [](int, int i, int j) { return bilinear(i, j); }}}).nc());
  struct Node {
    const char* what;
    double lon, lat;
    int i0, j0;  // lower-left corner of the node's cell
  };
  // A node on a line shared by cells belongs to the lower-left one: (12, 41) is grid point (3, 2)
  // but is expected in cell (2, 1). The last corner goes to cell (3, 2), which keeps the upper
  // indices within the 4 by 3 grid.
  const std::vector<Node> nodes = {
      {"cell centre", 11.5, 40.5, 2, 1}, {"inside", 12.2, 41.9, 3, 2},
      {"grid point", 12, 41, 2, 1},      {"first column", 10, 40.5, 1, 1},
      {"first corner", 10, 40, 1, 1},    {"last corner", 13, 42, 3, 2},
      {"first row", 12.75, 40, 3, 1},
  };
  std::vector<double> lon, lat;
  for (const Node& n : nodes) lon.push_back(n.lon), lat.push_back(n.lat);
  orvane_test::HandNodes hand(lon, lat);
  cf_forcing_record rec = record("Pair", 1);
  get_interpolation_array(rec, "Bulk.nc", "Pair");
  EXPECT_EQ(rec.ndx, 4);
  EXPECT_EQ(rec.ndy, 3);
  orvane::Array2<double> v;
  orvane::alloc_or_stop("test: values", v, int(nodes.size()), 1);
  read_interp_netcdf_cf(rec, 1, "Bulk.nc", v);
  for (int m = 1; m <= int(nodes.size()); ++m) {
    const Node& n = nodes[std::size_t(m - 1)];
    // cf_J is the inverse of the cell area in square radians, and a 1-degree cell has the area
    // kDeg squared.
    EXPECT_NEAR(rec.cf_J(m) * std::pow(kDeg, 2), 1, 1e-12) << n.what;
    EXPECT_EQ(rec.cf11(m, 1), n.i0) << n.what;
    EXPECT_EQ(rec.cf11(m, 2), n.j0) << n.what;
    EXPECT_EQ(rec.cf22(m, 1), n.i0 + 1) << n.what;
    EXPECT_EQ(rec.cf22(m, 2), n.j0 + 1) << n.what;
    EXPECT_EQ(rec.cf12(m, 1), n.i0) << n.what;
    EXPECT_EQ(rec.cf21(m, 2), n.j0) << n.what;
    // Turns degrees into fractional grid indices: 12.2 E, 41.9 N becomes (3.2, 2.9).
    const double want = bilinear(1 + n.lon - 10, 1 + n.lat - 40);
    EXPECT_NEAR(v(m, 1), want, 1e-12 * want) << n.what;
  }
  // The centre of a cell is the mean of its corners.
  EXPECT_NEAR(v(1, 1), (bilinear(2, 1) + bilinear(3, 1) + bilinear(2, 2) + bilinear(3, 2)) / 4,
              1e-12);
  // Entries 2 to 5 count towards the eight lines but their text is not compared.
  if (orvane_msgp::myrank == 0) {
    const std::vector<std::string> log = orvane_test::read_lines("mirror.out");
    ASSERT_EQ(log.size(), 8u);
    EXPECT_EQ(log[0], " NDX_WIND_FD=           4");
    EXPECT_EQ(log[1], " NYX_WIND_FD=           3");
    EXPECT_EQ(log[6], " Done with UVP.nc init phase, calculating interp coefs");
    EXPECT_EQ(log[7], " Done with UVP.nc interp coefs, all done in INIT_NETCDF_CF");
  }
}

// One WIND10 record must fill two columns, Uwind then Vwind. Node 1 is grid point (2, 2), giving
// 202 and -22; node 2 sits at (3.5, 2.5), giving 352.5 and -28.5.
TEST(CfTables, WindComponentsAndPackedValues) {
  CfDir dir;
  CfGridFile wind = one_degree({{"Uwind", [](int, int i, int j) { return 100.0 * i + j; }},
                                {"Vwind", [](int, int i, int j) { return -10.0 * j - i; }}});
  dir.put("Wind.nc", wind.nc());
  // The stored numbers are whole, so writing them as 16-bit integers loses nothing.
  CfGridFile packed = one_degree({{"Pair", [](int, int i, int j) { return 150.0 + 10 * i + j; }}});
  packed.field_type = NC_SHORT;
  orvane_test::NcFile pf = packed.nc();
  pf.vars.back().double_att("scale_factor", {0.01}).double_att("add_offset", {1000});
  dir.put("Bulk.nc", pf);

  orvane_test::HandNodes hand({11, 12.5}, {41, 41.5});
  cf_forcing_record w = record("WIND10", 2);
  get_interpolation_array(w, "Wind.nc", "WIND10");
  orvane::Array2<double> v;
  orvane::alloc_or_stop("test: values", v, 2, 2);
  read_interp_netcdf_cf(w, 1, "Wind.nc", v);
  EXPECT_NEAR(v(1, 1), 202, 1e-10);
  EXPECT_NEAR(v(1, 2), -22, 1e-10);
  EXPECT_NEAR(v(2, 1), 350 + 2.5, 1e-10);
  EXPECT_NEAR(v(2, 2), -25 - 3.5, 1e-10);

  cf_forcing_record p = record("Pair", 1);
  // The factors must be in the record before the read, since the reader takes them from there. At
  // (2, 2) the stored 150 + 20 + 2 = 172 becomes 1000 + 1.72 = 1001.72.
  read_offset_scale_factor("Bulk.nc", p.scale_factor, p.add_offset, "Pair");
  get_interpolation_array(p, "Bulk.nc", "Pair");
  orvane::Array2<double> pv;
  orvane::alloc_or_stop("test: values", pv, 2, 1);
  read_interp_netcdf_cf(p, 1, "Bulk.nc", pv);
  EXPECT_NEAR(pv(1, 1), 1000 + 0.01 * 172, 1e-9);
}

// Pair2 has five columns while the coordinates it names have four. Building the tables succeeds,
// as they depend on lon and lat; the mismatch must be caught when the record is read, before
// values of the wrong shape are used.
TEST(CfTables, FieldOnAnotherGridIsRefused) {
  CfDir dir;
  orvane_test::NcFile f = one_degree({{"Pair", [](int, int, int) { return 1.0; }}}).nc();
  f.dim("x2", 5)
      .var("Pair2", NC_DOUBLE, {"time", "y", "x2"}, std::vector<double>(15, 1.0))
      .text_att("coordinates", "lon lat");
  dir.put("Bulk.nc", f);
  orvane_test::HandNodes hand({11}, {41});
  cf_forcing_record rec = record("Pair2", 1);
  get_interpolation_array(rec, "Bulk.nc", "Pair2");
  orvane::Array2<double> v;
  orvane::alloc_or_stop("test: values", v, 1, 1);
  EXPECT_EQ(abort_text([&] { read_interp_netcdf_cf(rec, 1, "Bulk.nc", v); }),
            " READ_INTERP_NETCDF_CF: Pair2 of Bulk.nc is not (time, ndy, ndx) with           3"
            "           4");
}

// Every rank works out its own expected message from its own nodes, because the stop concerns a
// local node and the mesh is shared out in blocks.
TEST(CfTables, NodeOutsideTheForcingGridStops) {
  CfDir dir;
  // A channel from 20 E to 23 E; the forcing grid ends at 22 E.
  orvane_test::Channel c;
  // The nodes span 20 to 23 E and 50 to 51 N. The forcing latitudes cover that range, so a node
  // can be outside by longitude only.
  c.nx = 6, c.ny = 2, c.dx = c.dy = 0.5, c.x0 = 20, c.y0 = 50, c.lonlat = true;
  orvane_test::write_channel(c);
  orvane_test::setup_grid(
      [&](int ie) { return orvane_test::block_owner(ie, 2 * c.nx * c.ny, orvane_msgp::nproc); }, 2);
  CfGridFile g;
  g.lons = {19, 20, 21, 22}, g.lats = {49, 50, 51, 52};
  g.fields = {{"Pair", [](int, int, int) { return 1.0; }}};
  dir.put("Bulk.nc", g.nc());

  // The first local node east of 22 E names itself.
  using orvane_glbl::npa;
  std::string want;
  // Stops at the first hit, since that is the node the message has to name. The small margin keeps
  // nodes lying exactly on 22 E inside the grid.
  for (int m = 1; m <= npa && want.empty(); ++m)
    if (orvane_glbl::xlon(m) > 22 * kDeg + 1e-12) {
      const int gn = orvane_glbl::iplg(m);
      // Global numbers run along a row first, with nx + 1 = 7 nodes per row. Node 6 gives i = 5
      // and j = 0, which is 22.5 E, 50 N.
      const int i = (gn - 1) % (c.nx + 1), j = (gn - 1) / (c.nx + 1);
      want = orvane::free_format("GET_INTERPOLATION_ARRAY: node outside forcing grid: ", "Bulk.nc",
                                 gn, orvane::single(20 + 0.5 * i), orvane::single(50 + 0.5 * j));
    }
  // A rank with no node beyond the edge expects an empty string, meaning that the call returned
  // without a stop.
  cf_forcing_record rec = record("Pair", 1);
  EXPECT_EQ(abort_text([&] { get_interpolation_array(rec, "Bulk.nc", "Pair"); }),
            want.empty() ? "" : want);
}

}  // namespace
