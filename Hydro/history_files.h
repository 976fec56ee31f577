// Readers of the model's input series and per-node files, the only ones of initialisation and
// the time step: the per-node file (property, initial-condition and longitude-latitude files,
// line k for global node k) and, later in this file, the history-record readers.
#pragma once

#include <string>
#include <string_view>

#include "Core/orvane_glbl.h"
#include "Core/orvane_read.h"

namespace orvane {

// A per-node file read line by line in global node order. Every process reads every line;
// the caller tests each value and stores those of its own nodes (local_of(ipgl, k) > 0).
class NodeFile {
 public:
  enum class Header {
    counts,  // a title line, then the element and node counts, checked against the grid
    skip2,   // two lines skipped, no count test (hgrid.ll, hvd.*, the .ic files)
    none,    // no header: lines from the first (tvd.prop, one line per global element)
  };
  // Opens `name`, which must exist, and reads its header. A count differing from ne_global or
  // np_global stops the run with `check`, or "Check " and the name when `check` is empty.
  void open(std::string_view name, Header header = Header::counts, std::string_view check = {});
  // The next node line: node number (unused), x, y and value. A missing line or a bad item
  // stops the run naming the file and the line.
  void line(double& x, double& y, double& value);
  // The same for a line of node number, x and y only (hgrid.ll).
  void line(double& x, double& y);
  // A line of entity number (unused) and value only (tvd.prop).
  void line(double& value);
  double value() {
    double x = 0, y = 0, v = 0;
    line(x, y, v);
    return v;
  }
  // Global node of the line last read (1, 2, ...).
  int node() const { return node_; }
  const std::string& name() const { return rd_.path(); }
  void close() { rd_.close(); }

 private:
  FreeReader rd_;
  int node_ = 0;
};

// hgrid.ll: longitude and latitude of every node, in degrees; the own nodes' xlon and ylat
// become radians and lreadll is set.
void read_hgrid_ll();

// ---------------------------------------------------------------- per-node variants
// Two files read alternately line by line (diffmin.gr3 with diffmax.gr3, hvd.mom with
// hvd.tran) are two NodeFile objects; every module's tracer_nudge file shares one check text.

// Reads a property file in the grid-file layout from its header to its last node line:
// take(k, v, ip) gets global node k, its value and its local index (0 when this process does
// not hold the node), tests the value and stores it; every process sees every line, so all
// stop on the same one.
template <class F>
void read_node_values(std::string_view name, F&& take, std::string_view check = {});

// A value of a per-node or per-element file made an integer; false when the result lies
// outside lo..hi. The range is tested on the real before it is converted, so that NaN or 1e30
// gets the caller's message and never an undefined conversion.
// Truncated toward zero (adv.gr3, watertype.gr3, krvel.gr3).
bool int_truncated(double v, int lo, int hi, int& out);
// Nearest, halves away from zero (hydro_region.gr3, tvd.prop).
bool int_nearest(double v, int lo, int hi, int& out);

template <class F>
void read_node_values(std::string_view name, F&& take, std::string_view check) {
  NodeFile f;
  f.open(name, NodeFile::Header::counts, check);
  const int n = orvane_glbl::np_global;
  for (int k = 1; k <= n; ++k) {
    const double v = f.value();
    take(k, v, orvane_glbl::local_of(orvane_glbl::ipgl, k));
  }
  f.close();
}

// ---------------------------------------------------------------- history records

}  // namespace orvane
