// Readers of the model's input series and per-node files, the only ones of initialisation and
// the time step: the per-node file (property, initial-condition and longitude-latitude files,
// line k for global node k) and, later in this file, the history-record readers.
#pragma once

#include <cstdint>
#include <fstream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "Core/orvane_array.h"
#include "Core/orvane_binary.h"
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
  // The value of the next line after `unused` items that are not used, taken without
  // converting them: 3 for the number and coordinates of a property file, 1 for the element
  // number of tvd.prop. Only the value must be a number.
  double value_after(int unused);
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
// Reads a property file in the grid-file layout from its header to its last node line:
// take(k, v, ip) gets global node k, its value and its local index (0 when this process does
// not hold the node), tests the value and stores it; every process sees every line, so all
// stop on the same one. `check` as for NodeFile::open (every module's tracer_nudge file
// shares one text).
template <class F>
void read_node_values(std::string_view name, F&& take, std::string_view check = {});

// Two files of node values read alternately line by line (diffmin.gr3 with diffmax.gr3,
// hvd.mom with hvd.tran), both headers first: take(k, a, b, ip) gets global node k, the
// values of the two files and the local index (0 when this process does not hold the node).
template <class F>
void read_node_value_pairs(std::string_view first, std::string_view second, NodeFile::Header header,
                           F&& take);

// A value of a per-node or per-element file made an integer; false when the result lies
// outside lo..hi. The range is tested on the real before it is converted, so that NaN or 1e30
// gets the caller's message and never an undefined conversion.
// Truncated toward zero (adv.gr3, watertype.gr3).
bool int_truncated(double v, int lo, int hi, int& out);
// Nearest, halves away from zero (hydro_region.gr3, tvd.prop).
bool int_nearest(double v, int lo, int hi, int& out);

template <class F>
void read_node_values(std::string_view name, F&& take, std::string_view check) {
  NodeFile f;
  f.open(name, NodeFile::Header::counts, check);
  const int n = orvane_glbl::np_global;
  for (int k = 1; k <= n; ++k) {
    const double v = f.value_after(3);
    take(k, v, orvane_glbl::local_of(orvane_glbl::ipgl, k));
  }
  f.close();
}

template <class F>
void read_node_value_pairs(std::string_view first, std::string_view second, NodeFile::Header header,
                           F&& take) {
  NodeFile a, b;
  a.open(first, header);
  b.open(second, header);
  const int n = orvane_glbl::np_global;
  for (int k = 1; k <= n; ++k) {
    const double va = a.value_after(3), vb = b.value_after(3);
    take(k, va, vb, orvane_glbl::local_of(orvane_glbl::ipgl, k));
  }
  a.close();
  b.close();
}

// The values of a grid-layout initial-condition file (elev.ic, temp.ic, salt.ic,
// <MOD>_hvar_<k>.ic) opened with Header::skip2: line j belongs to global node j, its number
// and coordinates are not used. Each value goes through check(node, value) first, which stops
// the run on a bad one (every process reads every line, so all stop alike); the values of the
// nodes this process holds, ghosts included, land in `held` at their local index.
template <class Check>
void read_ic_values(NodeFile& f, Array1<double>& held, Check&& check) {
  using namespace orvane_glbl;
  for (int k = 1; k <= np_global; ++k) {
    const double v = f.value();
    check(k, v);
    if (const int ip = local_of(ipgl, k); ip > 0) held(ip) = v;
  }
}

// A vertical profile file (ts.ic, <MOD>_vvar_<k>.ic): line 1 holds the level count, then one
// line per level from the deepest up: a level index (not used), the height z [m, positive
// up] and the level's values.
class ProfileFile {
 public:
  // Opens `name`, which must exist, and returns the level count of line 1.
  int open(std::string_view name);
  // Stops the run unless `levels` level lines follow: the count sizes the profile arrays.
  void check_levels(int levels) const;
  // The next level line: its height and values.size() values.
  void level(double& z, std::span<double> values);
  void close() { rd_.close(); }

 private:
  FreeReader rd_;
};

// ---------------------------------------------------------------- history records

// A text history: each record is one free-format read of a time and N values, which may run
// over several lines; the rest of the record's last line is ignored. The file is read line by
// line (a record of wind.th holds 3 np_global values), with the items of FreeReader. An early
// end, a short record or a bad item stops the run naming the file and the record.
class TextHistory {
 public:
  // Opens `name`, which must exist; `prefix` heads the stop messages of its reads.
  void open(std::string_view name, std::string_view prefix = "INIT: ");
  bool is_open() const { return in_.is_open(); }
  const std::string& name() const { return name_; }
  // Records read since the start of the file.
  std::int64_t record() const { return record_; }

  // The next record: its time, then n values, value k handed to put(k, v), k = 0..n-1.
  template <class Put>
  void next(double& time, std::int64_t n, Put&& put) {
    begin_record();
    time = item();
    for (std::int64_t k = 0; k < n; ++k) put(k, item());
  }
  void next(double& time, std::span<double> values) {
    next(time, std::int64_t(values.size()), [&](std::int64_t k, double v) { values[k] = v; });
  }
  // Skips `records` records of n values each.
  void skip(std::int64_t records, std::int64_t n);
  // Skips one whole line (a heading), which counts as no record.
  void skip_line();
  // The stage named at the head of the stop messages of later reads.
  void set_prefix(std::string_view prefix) { prefix_ = prefix; }
  // Back to the first record.
  void rewind();
  void close();

 private:
  void begin_record();
  double item();
  [[noreturn]] void stop(const std::string& what) const;

  std::ifstream in_;
  std::string name_, prefix_;
  std::string line_;        // the current line, kept between calls (no allocation per record)
  std::size_t pos_ = 0;     // next unread character of line_
  bool in_record_ = false;  // a record has consumed part of line_
  int line_no_ = 0;
  std::int64_t record_ = 0;
};

// A direct-access history of 32-bit floats: fixed records of L bytes without markers, record
// r at byte (r - 1) L, each a time and (L - 4) / 4 values. A short record stops the run naming
// the file and the record.
class DirectHistory {
 public:
  // Opens `name`, which must exist, with records of `record_length` bytes (4 + 4 N).
  void open(std::string_view name, std::int64_t record_length, std::string_view prefix = "INIT: ");
  bool is_open() const { return f_.is_open(); }
  const std::string& name() const { return name_; }
  // Record r (from 1): the time, then the N values.
  std::span<const float> read(std::int64_t r);
  void set_prefix(std::string_view prefix) { prefix_ = prefix; }
  void close();

 private:
  BinaryFile f_;
  std::string name_, prefix_;
  std::vector<float> rec_;  // one record, made at open
};

// The input histories the run keeps open from initialisation to its end, advanced by the
// step and positioned by a hot start.
struct HistoryFiles {
  TextHistory elev, flux;       // elev.th, flux.th
  std::vector<TextHistory> tr;  // <MOD>_<n>.th of global tracer i at tr[i] (ntracers + 1)
  DirectHistory elev2d, uv3d;   // elev2D.th, uv3D.th
  DirectHistory tr3d[orvane_glbl::natrm + 1];  // <MOD>_3D.th of slot m at tr3d[m], 1..10
  TextHistory vsource, msource, vsink;
  TextHistory wind, sflux;  // wind.th (nws 1, 4), sflux.th (nws 3), open from the cold start
  // Closes every file.
  void close();
};
inline HistoryFiles history_files;

// ---------------------------------------------------------------- atmospheric and nudging records
// The readers of one wind.th or sflux.th record and of one nudging block: the cold start, the
// hot start and the step read through these alone.

// One wind.th record of nws 1: the time and the uniform wind (x, y) [m s-1].
void read_wind_uniform(TextHistory& h, double& time, double& wx, double& wy);

// One wind.th record of nws 4: the time, then wind x of every global node in global order,
// then wind y, then the air pressure (3 np_global values over any number of lines), into
// `record` (value k of component c at (c - 1) np_global + k - 1); the nodes this process holds
// take theirs into u, v and p at their local index.
void read_wind_field(TextHistory& h, double& time, std::span<double> record, Array1<double>& u,
                     Array1<double>& v, Array1<double>& p);

// One sflux.th record: the time, the uniform heat flux and the solar radiation.
void read_sflux_line(TextHistory& h, double& time, double& flux, double& rad);

// Block `block` (from 1) of the nudging file of slot m, in two reads: its first record, one
// 32-bit time, then one record of ntrs(m) nvrt 32-bit values per global node (tracer fastest)
// read into `rec` (at least ntrs(m) nvrt values), the nodes this process holds storing theirs
// into dest(irange_tr(1, m)..irange_tr(2, m), 1..nvrt, local node). A record whose marker is
// not its expected length, or a file that ends early, stops the run naming the file and the
// record (counted from the start of the file), `prefix` first.
float read_nudging_time(int m, int block, std::string_view prefix);
void read_nudging_values(int m, int block, std::span<float> rec, Array3<float>& dest,
                         std::string_view prefix);

// Blocks 1..n + 1 of every nudging file read from its start (slots with inu_tr 2): block n
// stays in trnd_nu1, block n + 1 in trnd_nu2, and time_nu_tr = n step_nu_tr. A cold start
// takes n = 1, a hot start the block holding its restart time.
void read_nudging_blocks(int n, std::string_view prefix);

}  // namespace orvane
