// NetCDF test kit: a small writer of NetCDF files through the C API (dimensions, typed
// variables, text, integer and double attributes, classic or NetCDF-4), sflux files built
// on it, the working directory of the sflux tests and model nodes set by hand.
#pragma once

#include <netcdf.h>

#include <cstddef>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "Core/orvane_glbl.h"
#include "grid_fixture.h"  // open_run_logs: the run logs as initialisation opens them
#include "test_support.h"

namespace orvane_test {

struct NcAtt {
  std::string name;
  nc_type type = NC_CHAR;  // NC_CHAR (text), NC_INT or NC_DOUBLE (values)
  std::string text;
  std::vector<double> values;
};

struct NcVar {
  std::string name;
  nc_type type = NC_FLOAT;
  std::vector<std::string> dims;  // declaration order, the last varying fastest
  std::vector<double> data;       // in file order; written converted to the variable's type
  std::vector<NcAtt> atts;
  NcVar& text_att(const std::string& n, const std::string& t);
  NcVar& int_att(const std::string& n, const std::vector<int>& v);
  NcVar& double_att(const std::string& n, const std::vector<double>& v);
};

struct NcFile {
  bool netcdf4 = false;  // NetCDF-4 (HDF5) rather than the classic format
  std::vector<std::pair<std::string, std::size_t>> dims;
  std::vector<NcVar> vars;
  NcFile& dim(const std::string& name, std::size_t len);
  NcVar& var(const std::string& name, nc_type type, std::vector<std::string> dims,
             std::vector<double> data);
  // Writes the file from this process; a failing call throws with the library's text.
  void write(const std::string& path) const;
};

// Rank 0 writes the file between two meetings of all ranks.
void write_nc_shared(const std::string& path, const NcFile& f);

// One sflux file on the grid lon(i, j), lat(i, j) (degrees, i fastest, nx * ny values) with the
// time axis `times` [days after base_date].
struct SfluxFile {
  int nx = 0, ny = 0;
  std::vector<double> lon, lat;
  std::vector<double> times = {0.0};
  std::vector<int> base_date = {2000, 1, 1, 0};  // empty: no attribute
  bool netcdf4 = false;
  NcFile nc() const;
};
// A regular grid: lon(i, j) = lons[i - 1], lat(i, j) = lats[j - 1].
SfluxFile regular_sflux(const std::vector<double>& lons, const std::vector<double>& lats,
                        std::vector<double> times = {0.0});

// A forcing variable (time, ny, nx) of an sflux file: value(record, lon, lat) at every point of
// every record, lon and lat in degrees as the file holds them, written as 32-bit floats.
struct SfluxField {
  std::string name;
  std::function<double(int record, double lon, double lat)> value;
};
// The sflux file with its forcing variables added.
NcFile with_fields(const SfluxFile& s, const std::vector<SfluxField>& fields);

// A TempDir shared by all ranks with sflux/ added and the run logs open.
class SfluxDir {
 public:
  SfluxDir();
  ~SfluxDir();  // the control-file values back to their defaults
  // sflux/<prefix>.NNN.nc written by rank 0 for all ranks.
  void put(const std::string& prefix, int num, const SfluxFile& f) const;
  void put(const std::string& prefix, int num, const NcFile& f) const;
  // sflux/sflux_inputs.txt written by rank 0 for all ranks.
  void inputs(const std::string& text) const;

 private:
  TempDir dir_;
};

// npa and the node coordinates xlon, ylat (given in degrees, kept in radians) set by hand;
// released again at the end.
class HandNodes {
 public:
  HandNodes(const std::vector<double>& lon_deg, const std::vector<double>& lat_deg);
  ~HandNodes();
  HandNodes(const HandNodes&) = delete;
  HandNodes& operator=(const HandNodes&) = delete;
};

// A model state of the nodes of HandNodes, all on this process, for the getters and the bulk
// fluxes: npa = np = np_global = n, every node listed on this rank in ipgl, ne_global given
// for the count line of per-node files, and the state groups holding idry, uu2, vv2, albedo
// and tr_nd (nvrt levels, two tracers). The node lists are restored at the end.
class HandState {
 public:
  HandState(const std::vector<double>& lon_deg, const std::vector<double>& lat_deg, int nvrt = 2,
            int ne_global = 1);
  ~HandState();
  HandState(const HandState&) = delete;
  HandState& operator=(const HandState&) = delete;

 private:
  HandNodes nodes_;
  orvane_glbl::GlList saved_ipgl_;
};

constexpr double kDeg = 0.017453292519943295;  // radians per degree

}  // namespace orvane_test
