// Per-node files and the history records of the model's input series.
#include "Hydro/history_files.h"

#include <cmath>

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
  if (header == Header::none) return;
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
void NodeFile::line(double& value) {
  ++node_;
  int number = 0;
  read_or_stop(rd_, kPrefix, number, value);
}

// The range is tested on the real, before any conversion; NaN fails every comparison.
bool int_truncated(double v, int lo, int hi, int& out) {
  const double t = std::trunc(v);
  if (!(t >= lo && t <= hi)) return false;
  out = int(t);
  return true;
}

bool int_nearest(double v, int lo, int hi, int& out) {
  const double r = std::round(v);  // halves away from zero
  if (!(r >= lo && r <= hi)) return false;
  out = int(r);
  return true;
}

}  // namespace orvane
