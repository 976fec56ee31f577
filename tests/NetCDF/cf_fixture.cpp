/*
 * Turns fields given as functions into in-memory NcFile descriptions, on a grid or per node, and
 * runs a callback with standard output diverted to a file. Neither nc() touches the disk;
 * CfDir::put does that for all ranks. Values are pushed record by record with the first index
 * innermost, matching the order of the declared dimensions.
 */
#include "NetCDF/cf_fixture.h"

#include <unistd.h>

#include <cstdio>

#include "Core/orvane_msgp.h"
#include "Hydro/cf_variables.h"

namespace orvane_test {

NcFile CfGridFile::nc() const {
  NcFile f;
  const std::size_t nx = lons.size(), ny = lats.size();
  f.dim(time_dim, times.size()).dim("y", ny).dim("x", nx);
  std::vector<double> lon, lat;
  for (double y : lats)
    for (double x : lons) lon.push_back(x), lat.push_back(y);
  f.var("lon", NC_DOUBLE, {"y", "x"}, lon);
  f.var("lat", NC_DOUBLE, {"y", "x"}, lat);
  f.var(time_dim, NC_DOUBLE, {time_dim}, times).text_att("units", units);
  for (const CfField& c : fields) {
    std::vector<double> v;
    for (std::size_t r = 1; r <= times.size(); ++r)
      for (std::size_t j = 1; j <= ny; ++j)
        for (std::size_t i = 1; i <= nx; ++i) v.push_back(c.value(int(r), int(i), int(j)));
    f.var(c.name, field_type, {time_dim, "y", "x"}, v).text_att("coordinates", coords);
  }
  return f;
}

NcFile CfNodeFile::nc() const {
  NcFile f;
  f.dim("time", times.size()).dim("node", std::size_t(nodes));
  f.var("time", NC_DOUBLE, {"time"}, times).text_att("units", units);
  for (const CfField& c : fields) {
    std::vector<double> v;
    for (std::size_t r = 1; r <= times.size(); ++r)
      for (int n = 1; n <= nodes; ++n) v.push_back(c.value(int(r), n, 0));
    f.var(c.name, NC_DOUBLE, {"time", "node"}, v);
  }
  return f;
}

// Works on descriptor 1 itself, so output that bypasses stdio is caught too. The flush before the
// swap sends earlier buffered text to its old target, and the rank in the file name keeps
// processes apart.
std::string capture_stdout(const std::function<void()>& f) {
  const std::string path = "stdout_" + std::to_string(orvane_msgp::myrank) + ".txt";
  std::fflush(stdout);
  const int saved = dup(1);
  std::FILE* out = std::fopen(path.c_str(), "w");
  dup2(fileno(out), 1);
  // Flushes before switching back, or text still buffered would miss the file.
  auto restore = [&] {
    std::fflush(stdout);
    dup2(saved, 1);
    close(saved);
    std::fclose(out);
  };
  try {
    f();
  } catch (...) {
    restore();
    std::remove(path.c_str());
    throw;
  }
  restore();
  const std::string text = read_file(path);
  std::remove(path.c_str());
  return text;
}

CfDir::CfDir() {
  open_run_logs();
  cf_variables::cf_reset();
}

CfDir::~CfDir() {
  cf_variables::cf_reset();
}

}  // namespace orvane_test
