// Per-node files and the history records of the model's input series.
#include "Hydro/history_files.h"

#include <cmath>
#include <string>
#include <vector>

#include "Core/orvane_alloc.h"
#include "Core/orvane_format.h"
#include "Core/orvane_glbl.h"
#include "Core/orvane_msgp.h"
#include "Hydro/stop_run.h"

namespace orvane {

namespace {
constexpr std::string_view kPrefix = "INIT: ";  // stage prefix of a failed read
}

// The header kind decides how far this reads. Header::skip2 returns after two lines, Header::none
// reads nothing, and Header::counts goes on to compare the element count first and the node count
// second with the grid.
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
  // The node comes from counting calls, not from the number in the line, so lines must stand in
  // global order.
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
  // The file is sequential, so each process reads all np_global lines, even those of nodes it does
  // not hold.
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

// The skipped items are only split off, never parsed. With unused = 3, the line "7 1.5 2.5 0.3"
// gives 0.3.
double NodeFile::value_after(int unused) {
  ++node_;
  rd_.begin_read();
  std::string_view item;
  for (int k = 0; k < unused; ++k)
    if (!rd_.next_item(item)) read_failure(rd_, kPrefix);
  double v = 0;
  if (!rd_.item(v)) read_failure(rd_, kPrefix);
  return v;
}

// The range is tested on the real, before any conversion; NaN fails every comparison.
bool int_truncated(double v, int lo, int hi, int& out) {
  // Truncating comes before the range test, so with lo = 0 and hi = 2 both -0.4 (to 0) and 2.9 (to
  // 2) are accepted.
  const double t = std::trunc(v);
  if (!(t >= lo && t <= hi)) return false;
  out = int(t);
  return true;
}

bool int_nearest(double v, int lo, int hi, int& out) {
  // With lo = 0, a value of 0.5 becomes 1, while -0.5 becomes -1 and is refused.
  const double r = std::round(v);  // halves away from zero
  if (!(r >= lo && r <= hi)) return false;
  out = int(r);
  return true;
}

// ---------------------------------------------------------------- history records
namespace {

[[noreturn]] void history_stop(std::string_view prefix, const std::string& text) {
  orvane_glbl::errmsg = free_format(prefix, text);
  orvane_msgp::parallel_abort(orvane_glbl::errmsg);
}

}  // namespace

void TextHistory::open(std::string_view name, std::string_view prefix) {
  // Closing first lets one object be opened again with its counters back at zero.
  close();
  name_ = name;
  prefix_ = prefix;
  in_.open(name_, std::ios::binary);
  if (!in_.is_open()) history_stop(prefix_, name_ + ": cannot open");
}

void TextHistory::close() {
  if (in_.is_open()) in_.close();
  in_.clear();
  line_.clear();
  pos_ = 0;
  in_record_ = false;
  line_no_ = 0;
  record_ = 0;
}

void TextHistory::rewind() {
  // The flags must be cleared before seeking: after a read has failed at the end of the file,
  // seekg would not move the stream. The old text in line_ does no harm, because in_record_ =
  // false makes item() fetch a new line first.
  in_.clear();
  in_.seekg(0);
  pos_ = 0;
  in_record_ = false;
  line_no_ = 0;
  record_ = 0;
}

// Skipping parses every item, so a bad number in a skipped record also stops the run. Records are
// delimited by counting items, so n must be the same count that the real reads use.
void TextHistory::skip(std::int64_t records, std::int64_t n) {
  for (std::int64_t r = 0; r < records; ++r) {
    double t = 0;
    next(t, n, [](std::int64_t, double) {});
  }
}

void TextHistory::skip_line() {
  if (!std::getline(in_, line_)) stop("end of file after line " + std::to_string(line_no_));
  ++line_no_;
  pos_ = 0;
  in_record_ = false;
}

void TextHistory::begin_record() {
  // Dropping the flag discards what is left of the previous record's last line: with n = 2, the
  // fourth item of "1.0 2 3 9" is never seen. The count rises before the read, so a stop message
  // names the record in progress.
  in_record_ = false;
  ++record_;
}

void TextHistory::stop(const std::string& what) const {
  history_stop(prefix_, name_ + " record " + std::to_string(record_) + ": " + what);
}

// One item of the current record: the items of a free-format read, blanks or one comma
// between them; a record that needs more goes on on the next line.
double TextHistory::item() {
  // Reaching the end of a line goes round again for the next one, so records may span lines and
  // blank lines are passed over.
  for (;;) {
    if (!in_record_) {
      if (!std::getline(in_, line_)) stop("end of file after line " + std::to_string(line_no_));
      ++line_no_;
      pos_ = 0;
      in_record_ = true;
    }
    std::string_view rest(line_.data() + pos_, line_.size() - pos_), it;
    const ItemSplit got = split_item(rest, it);
    // split_item shortens rest from the front, so the difference in length is the new offset: 6
    // characters left of 10 give pos_ = 4.
    pos_ = line_.size() - rest.size();
    if (got == ItemSplit::line_end) {
      in_record_ = false;
      continue;
    }
    if (got == ItemSplit::open_quote)
      stop("line " + std::to_string(line_no_) + ": unterminated quoted item");
    double v = 0;
    if (!parse_real(it, v))
      stop("line " + std::to_string(line_no_) + ": bad number '" + std::string(it) + "'");
    return v;
  }
}

void DirectHistory::open(std::string_view name, std::int64_t record_length,
                         std::string_view prefix) {
  close();
  name_ = name;
  prefix_ = prefix;
  // The record is a whole number of 4-byte floats and holds at least the time. For 5 values the
  // length is 24 bytes, which makes rec_ 6 floats.
  if (record_length < 4 || record_length % 4 != 0)
    history_stop(prefix_, name_ + ": bad record length " + std::to_string(record_length));
  if (!f_.open(name_, BinaryForm::direct, "r", record_length)) history_stop(prefix_, f_.error());
  assign_or_stop(free_format(prefix_, name_, ": record allocation failure"), rec_,
                 std::size_t(record_length / 4), 0.0f);
}

// The returned span views rec_, so the next read overwrites it and close() ends its validity.
// Element 0 is the time.
std::span<const float> DirectHistory::read(std::int64_t r) {
  if (!f_.read_direct(r, rec_.data(), rec_.size() * 4))
    history_stop(prefix_, f_.error() + " in record " + std::to_string(r));
  return rec_;
}

void DirectHistory::close() {
  f_.close();
  rec_.clear();
  // clear() alone would keep the capacity; this asks for the memory to be given back.
  rec_.shrink_to_fit();
}

void HistoryFiles::close() {
  for (TextHistory* h : {&elev, &flux, &vsource, &msource, &vsink, &wind, &sflux}) h->close();
  for (DirectHistory* h : {&elev2d, &uv3d}) h->close();
  for (auto& h : tr3d) h.close();
  // Destroying the elements closes their streams. Afterwards tr is empty and must be sized again
  // before tr[i] is used.
  tr.clear();
}

// ---------------------------------------------------------------- atmospheric and nudging records
void read_wind_uniform(TextHistory& h, double& time, double& wx, double& wy) {
  double w[2] = {};
  // The array's extent sets how many values are read after the time, here two.
  h.next(time, w);
  wx = w[0];
  wy = w[1];
}

void read_wind_field(TextHistory& h, double& time, std::span<double> record, Array1<double>& u,
                     Array1<double>& v, Array1<double>& p) {
  using namespace orvane_glbl;
  const std::size_t n = std::size_t(np_global);
  // record must hold at least 3 np_global values. With np_global = 4, node 2 finds its u, v and p
  // at indices 1, 5 and 9.
  h.next(time, record.first(3 * n));
  for (int k = 1; k <= np_global; ++k) {
    const int ip = local_of(ipgl, k);
    if (ip == 0) continue;
    u(ip) = record[std::size_t(k) - 1];
    v(ip) = record[n + std::size_t(k) - 1];
    p(ip) = record[2 * n + std::size_t(k) - 1];
  }
}

void read_sflux_line(TextHistory& h, double& time, double& flux, double& rad) {
  double f[2] = {};
  h.next(time, f);
  flux = f[0];
  rad = f[1];
}

namespace {

// Records of the blocks before block b: a time and np_global nodes each.
std::int64_t first_record(int block) {
  // With 100 nodes a block takes 101 records, so block 3 starts at record 2 * 101 + 1 = 203.
  // Widening before the product keeps it in 64 bits.
  return std::int64_t(block - 1) * (std::int64_t(orvane_glbl::np_global) + 1) + 1;
}

[[noreturn]] void nudging_stop(const BinaryFile& f, std::int64_t r, std::string_view prefix) {
  history_stop(prefix, f.error() + " (record " + std::to_string(r) + ")");
}

}  // namespace

// The read is sequential: block only numbers the record in a stop message and does not position
// the file. Each call must be followed by read_nudging_values for the same block.
float read_nudging_time(int m, int block, std::string_view prefix) {
  BinaryFile& f = orvane_glbl::nu_file[m];
  float time = 0;
  if (!f.read_record({{&time, sizeof time}})) nudging_stop(f, first_record(block), prefix);
  return time;
}

void read_nudging_values(int m, int block, std::span<float> rec, Array3<float>& dest,
                         std::string_view prefix) {
  using namespace orvane_glbl;
  BinaryFile& f = nu_file[m];
  const int per_node = ntrs[m] * nvrt, lo = irange_tr[1][m];
  for (int k = 1; k <= np_global; ++k) {
    // The record is read before the ownership test, because skipping it for a node not held here
    // would shift all later nodes.
    if (!f.read_record({{rec.data(), std::size_t(per_node) * sizeof(float)}}))
      nudging_stop(f, first_record(block) + k, prefix);
    const int ip = local_of(ipgl, k);
    if (ip == 0) continue;
    const float* r = rec.data();
    // The loops follow the file order, tracer fastest: with 2 tracers, r[3] is the second tracer
    // at level 2.
    for (int lev = 1; lev <= nvrt; ++lev)
      for (int i = 0; i < ntrs[m]; ++i) dest(lo + i, lev, ip) = *r++;
  }
}

void read_nudging_blocks(int n, std::string_view prefix) {
  using namespace orvane_glbl;
  for (int m = 1; m <= natrm; ++m) {
    if (ntrs[m] <= 0 || inu_tr[m] != 2) continue;
    std::vector<float> rec;
    assign_or_stop("INIT: nudging record allocation failure", rec,
                   std::size_t(ntrs[m]) * std::size_t(nvrt), 0.0f);
    // Blocks 1..n overwrite each other in trnd_nu1, so with n = 3 block 3 remains there and block
    // 4 goes to trnd_nu2. Each file is left just after block n + 1, ready for the next sequential
    // read.
    for (int block = 1; block <= n + 1; ++block) {
      read_nudging_time(m, block, prefix);
      read_nudging_values(m, block, rec, block <= n ? trnd_nu1 : trnd_nu2, prefix);
    }
  }
  // The times read from the files are discarded, so this rests on n and step_nu_tr alone.
  time_nu_tr = n * step_nu_tr;
}

}  // namespace orvane
