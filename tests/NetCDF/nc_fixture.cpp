/*
 * Builds NetCDF files from descriptions held in memory and sets up the model globals that tests
 * read nodes from. Chained calls fill an NcFile, directly or through SfluxFile and with_fields,
 * and write() then turns it into a file, normally on rank 0 through write_nc_shared. HandNodes and
 * HandState write to shared globals in orvane_glbl and release the arrays in their destructors, so
 * two of them must not overlap in time.
 */
#include "NetCDF/nc_fixture.h"

#include <filesystem>
#include <stdexcept>

#include "Core/orvane_alloc.h"
#include "Core/orvane_glbl.h"
#include "Core/orvane_msgp.h"
#include "Core/orvane_state.h"
#include "Hydro/netcdf_io.h"

namespace orvane_test {

namespace {

void nc_ok(int status, const std::string& what) {
  if (status != NC_NOERR) throw std::runtime_error(what + ": " + nc_strerror(status));
}

}  // namespace

NcVar& NcVar::text_att(const std::string& n, const std::string& t) {
  atts.push_back({n, NC_CHAR, t, {}});
  return *this;
}
// The integers are held as doubles, which is exact for 32-bit values, and write() turns them back.
NcVar& NcVar::int_att(const std::string& n, const std::vector<int>& v) {
  atts.push_back({n, NC_INT, "", std::vector<double>(v.begin(), v.end())});
  return *this;
}
NcVar& NcVar::double_att(const std::string& n, const std::vector<double>& v) {
  atts.push_back({n, NC_DOUBLE, "", v});
  return *this;
}

NcFile& NcFile::dim(const std::string& name, std::size_t len) {
  dims.emplace_back(name, len);
  return *this;
}

// The reference points into the vars vector, and a later call may move its elements. Attach the
// attributes before adding the next variable.
NcVar& NcFile::var(const std::string& name, nc_type type, std::vector<std::string> d,
                   std::vector<double> data) {
  vars.push_back({name, type, std::move(d), std::move(data), {}});
  return vars.back();
}

// Follows the order the classic format demands: dimensions, variables and attributes in define
// mode, then nc_enddef, then the data. Existing files are overwritten.
void NcFile::write(const std::string& path) const {
  int ncid = 0;
  nc_ok(nc_create(path.c_str(), netcdf4 ? (NC_NETCDF4 | NC_CLOBBER) : NC_CLOBBER, &ncid),
        "nc_create " + path);
  std::vector<int> dimids;
  for (const auto& [name, len] : dims) {
    int id = 0;
    nc_ok(nc_def_dim(ncid, name.c_str(), len, &id), "nc_def_dim " + name);
    dimids.push_back(id);
  }
  std::vector<int> varids;
  for (const NcVar& v : vars) {
    std::vector<int> ids;
    // Dimensions are looked up by name, so each must have been added with dim(). An empty list
    // leaves ids empty and defines a scalar.
    for (const std::string& d : v.dims) {
      int id = 0;
      nc_ok(nc_inq_dimid(ncid, d.c_str(), &id), "nc_inq_dimid " + d);
      ids.push_back(id);
    }
    int id = 0;
    nc_ok(nc_def_var(ncid, v.name.c_str(), v.type, int(ids.size()), ids.data(), &id),
          "nc_def_var " + v.name);
    varids.push_back(id);
    for (const NcAtt& a : v.atts) {
      if (a.type == NC_CHAR) {
        nc_ok(nc_put_att_text(ncid, id, a.name.c_str(), a.text.size(), a.text.c_str()), a.name);
      } else if (a.type == NC_INT) {
        std::vector<int> iv(a.values.begin(), a.values.end());
        nc_ok(nc_put_att_int(ncid, id, a.name.c_str(), NC_INT, iv.size(), iv.data()), a.name);
      } else {
        nc_ok(nc_put_att_double(ncid, id, a.name.c_str(), NC_DOUBLE, a.values.size(),
                                a.values.data()),
              a.name);
      }
    }
  }
  nc_ok(nc_enddef(ncid), "nc_enddef");
  // A variable without data is defined but gets no values. Otherwise the library reads as many
  // doubles as the dimensions multiply to, so data must have that length; a value outside the
  // range of the variable's type makes the call fail and throw.
  for (std::size_t k = 0; k < vars.size(); ++k)
    if (!vars[k].data.empty())
      nc_ok(nc_put_var_double(ncid, varids[k], vars[k].data.data()), "nc_put_var " + vars[k].name);
  nc_ok(nc_close(ncid), "nc_close");
}

// Every rank must call this, or the barriers never complete. The first keeps rank 0 from replacing
// a file before the others have arrived, the second keeps them from opening it before it is
// closed.
void write_nc_shared(const std::string& path, const NcFile& f) {
  orvane_msgp::parallel_barrier();
  if (orvane_msgp::myrank == 0) f.write(path);
  orvane_msgp::parallel_barrier();
}

NcFile SfluxFile::nc() const {
  NcFile f;
  f.netcdf4 = netcdf4;
  f.dim("time", times.size()).dim("ny_grid", std::size_t(ny)).dim("nx_grid", std::size_t(nx));
  f.var("lon", NC_FLOAT, {"ny_grid", "nx_grid"}, lon);
  f.var("lat", NC_FLOAT, {"ny_grid", "nx_grid"}, lat);
  // Holding this reference is fine because no variable is added after it.
  NcVar& t = f.var("time", NC_FLOAT, {"time"}, times);
  t.text_att("units", "days since the base date");
  if (!base_date.empty()) t.int_att("base_date", base_date);
  return f;
}

// Longitudes {10, 11} and latitudes {40, 41} give lon 10, 11, 10, 11 and lat 40, 40, 41, 41.
SfluxFile regular_sflux(const std::vector<double>& lons, const std::vector<double>& lats,
                        std::vector<double> times) {
  SfluxFile s;
  s.nx = int(lons.size()), s.ny = int(lats.size());
  for (double y : lats)
    for (double x : lons) s.lon.push_back(x), s.lat.push_back(y);
  s.times = std::move(times);
  return s;
}

NcFile with_fields(const SfluxFile& s, const std::vector<SfluxField>& fields) {
  NcFile f = s.nc();
  for (const SfluxField& field : fields) {
    std::vector<double> data;
    // p walks the grid in file order, so each value lands at the point whose coordinates it was
    // computed from.
    for (std::size_t r = 1; r <= s.times.size(); ++r)
      for (std::size_t p = 0; p < s.lon.size(); ++p)
        data.push_back(field.value(int(r), s.lon[p], s.lat[p]));
    f.var(field.name, NC_FLOAT, {"time", "ny_grid", "nx_grid"}, std::move(data));
  }
  return f;
}

// The barrier keeps the other ranks from going on before sflux exists. Defaults are set here as
// well as in the destructor, so settings left by earlier code do not leak in.
SfluxDir::SfluxDir() {
  if (orvane_msgp::myrank == 0) std::filesystem::create_directory("sflux");
  orvane_msgp::parallel_barrier();
  open_run_logs();
  netcdf_io::sflux_inputs_defaults();
}

SfluxDir::~SfluxDir() {
  netcdf_io::sflux_inputs_defaults();
}

void SfluxDir::put(const std::string& prefix, int num, const SfluxFile& f) const {
  write_nc_shared(netcdf_io::get_file_name(prefix, num), f.nc());
}

void SfluxDir::put(const std::string& prefix, int num, const NcFile& f) const {
  write_nc_shared(netcdf_io::get_file_name(prefix, num), f);
}

void SfluxDir::inputs(const std::string& text) const {
  write_shared("sflux/sflux_inputs.txt", text);
}

// Arrays from an earlier set-up are released first, and npa is set before the allocation that uses
// it.
HandNodes::HandNodes(const std::vector<double>& lon_deg, const std::vector<double>& lat_deg) {
  using namespace orvane_glbl;
  npa = int(lon_deg.size());
  orvane::release(xlon, ylat);
  orvane::AllocGroup("fixture: node coordinates")(xlon, npa)(ylat, npa);
  for (int i = 1; i <= npa; ++i) {
    xlon(i) = lon_deg[std::size_t(i - 1)] * kDeg;
    ylat(i) = lat_deg[std::size_t(i - 1)] * kDeg;
  }
}

HandNodes::~HandNodes() {
  orvane::release(orvane_glbl::xlon, orvane_glbl::ylat);
}

// nodes_ is initialised before the body, so npa is already valid here. The old ipgl is copied
// before it is replaced, and the counts are set ahead of the allocators, which take no arguments
// and so depend on the globals.
HandState::HandState(const std::vector<double>& lon_deg, const std::vector<double>& lat_deg,
                     int levels, int elements)
    : nodes_(lon_deg, lat_deg), saved_ipgl_(orvane_glbl::ipgl) {
  using namespace orvane_glbl;
  const int n = npa;
  np = np_global = n;
  ne = nea = nea2 = ns = nsa = 0;
  ne_global = elements;
  mnei_p = 0;
  nvrt = levels;
  ntracers = 2;
  alloc_grid_geometry();
  alloc_dynamical();
  alloc_other_state();
  ipgl = GlList{};
  // Each node gets a single entry, this rank with local index k. For three nodes the offsets are
  // 0, 1, 2, 3 and there are three entries.
  for (int k = 0; k <= n; ++k) ipgl.off.push_back(k);
  for (int k = 1; k <= n; ++k) ipgl.ent.push_back({orvane_msgp::myrank, k});
}

// The node coordinates go afterwards, when nodes_ is destroyed. Counts such as np and nvrt are not
// put back, so a later test has to set its own.
HandState::~HandState() {
  orvane_glbl::release_grid_geometry();
  orvane_glbl::release_dynamical();
  orvane_glbl::release_other_state();
  orvane_glbl::ipgl = saved_ipgl_;
}

}  // namespace orvane_test
