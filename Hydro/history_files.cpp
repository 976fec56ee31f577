// Per-node files and the history records of the model's input series.
#include "Hydro/history_files.h"

#include "Core/orvane_format.h"
#include "Core/orvane_glbl.h"
#include "Core/orvane_msgp.h"
#include "Hydro/stage_not_built.h"

namespace orvane {

namespace {
constexpr std::string_view kPrefix = "INIT: ";  // stage prefix of a failed read
}

void NodeFile::open(std::string_view name, Header header, std::string_view check) {
  using namespace orvane_glbl;
  node_ = 0;
  if (!rd_.open(std::string(name))) read_failure(rd_, kPrefix);
  std::string skipped;
  if (header == Header::skip2) {
    read_line_or_stop(rd_, kPrefix, skipped);
    read_line_or_stop(rd_, kPrefix, skipped);
    return;
  }
  read_line_or_stop(rd_, kPrefix, skipped);
  int ne_file = 0, np_file = 0;
  read_or_stop(rd_, kPrefix, ne_file, np_file);
  if (ne_file != ne_global || np_file != np_global) {
    std::string text = check.empty() ? "Check " : "";
    text += check.empty() ? name : check;
    stop_run(text);
  }
}

void NodeFile::line(double& x, double& y, double& value) {
  ++node_;
  int number = 0;
  read_or_stop(rd_, kPrefix, number, x, y, value);
}

void NodeFile::line(double& x, double& y) {
  ++node_;
  int number = 0;
  read_or_stop(rd_, kPrefix, number, x, y);
}

void read_hgrid_ll() {
  using namespace orvane_glbl;
  NodeFile ll;
  ll.open("hgrid.ll", NodeFile::Header::skip2);
  for (int k = 1; k <= np_global; ++k) {
    double lon = 0, lat = 0;
    ll.line(lon, lat);
    if (const int ip = local_of(ipgl, k); ip > 0) {
      xlon(ip) = deg_to_rad(lon);
      ylat(ip) = deg_to_rad(lat);
    }
  }
  ll.close();
  lreadll = true;
}

// ---------------------------------------------------------------- per-node variants
int ProfileFile::open(std::string_view name) {
  if (!rd_.open(std::string(name))) read_failure(rd_, kPrefix);
  int levels = 0;
  read_or_stop(rd_, kPrefix, levels);
  return levels;
}

void ProfileFile::check_levels(int levels) const {
  check_lines_after(rd_, kPrefix, "levels", levels, levels);
}

void ProfileFile::level(double& z, std::span<double> values) {
  int index = 0;
  read_or_stop(rd_, kPrefix, index, z, values);
}

}  // namespace orvane
