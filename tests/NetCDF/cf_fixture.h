// CF forcing files for the tests: fields on a longitude/latitude grid of their own or one
// value per global node, with a CF time axis, and a working directory in which the CF
// readers start afresh.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "NetCDF/nc_fixture.h"

namespace orvane_test {

// A field variable: its name and its value at (record, i, j) of a grid, or at (record, node).
struct CfField {
  std::string name;
  std::function<double(int rec, int i, int j)> value;
};

// A file on the grid lon(i) x lat(j) [degrees] (i fastest), dimensions (time, y, x),
// time(time) with `units`, and every field (time, y, x) with "coordinates" = `coords`.
struct CfGridFile {
  std::vector<double> lons, lats;
  std::vector<double> times = {0.0};
  std::string units = "hours since 2000-01-01 00:00:00";
  std::string time_dim = "time";
  std::string coords = "lon lat";
  nc_type field_type = NC_FLOAT;
  std::vector<CfField> fields;
  NcFile nc() const;
};

// A file of one value per global node: dimensions (time, node), fields (time, node); the
// value function gets (record, node, 0).
struct CfNodeFile {
  int nodes = 0;
  std::vector<double> times = {0.0};
  std::string units = "hours since 2000-01-01 00:00:00";
  std::vector<CfField> fields;
  NcFile nc() const;
};

// What f writes to standard output (wrap a stop in abort_text to see its lines too).
std::string capture_stdout(const std::function<void()>& f);

// A TempDir shared by all ranks with the run logs open; the CF readers' state is cleared on
// entry and on exit.
class CfDir {
 public:
  CfDir();
  ~CfDir();
  void put(const std::string& name, const NcFile& f) const { write_nc_shared(name, f); }

 private:
  TempDir dir_;
};

}  // namespace orvane_test
