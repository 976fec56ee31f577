#include "Hydro/hydraulic_structures.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <new>
#include <string_view>
#include <utility>
#include <vector>

#include "Core/orvane_alloc.h"
#include "Core/orvane_format.h"
#include "Core/orvane_glbl.h"
#include "Core/orvane_msgp.h"

namespace hydraulic_structures {

using orvane::free_format;
using orvane::FreeReader;
using orvane::read_or_stop;
using orvane_glbl::errmsg;
using orvane_msgp::parallel_abort;

namespace {

constexpr double s2g = 4.428690551;  // square root of 2 g, g = 9.80665 m s-2
constexpr double weir_exp1 = 1.5;    // weir submergence exponents
constexpr double weir_exp2 = 0.385;
constexpr double pi = 3.141592653589793;
constexpr double radial_free = 0.6666666666666666;  // below: free flow
constexpr double radial_submerged = 0.8;            // at or above: submerged
constexpr double radial_width = radial_submerged - radial_free;
constexpr double sqrt3 = 1.7320508075688772;

constexpr std::string_view kLoadInputError = "load_structures: ";

// Node numbers index the global-to-local lists later, so they must name grid nodes.
void check_node(const std::string& fname, int i, std::int64_t node) {
  if (node >= 1 && node <= orvane_glbl::np_global) return;
  errmsg = free_format("load_structures: structure", i, "has a node outside the grid in ", fname,
                       ":", node);
  parallel_abort(errmsg);
}

// The process that computes a structure's flow: its upstream reference node is resident.
bool computes_flow_here(int g) {
  const int ip = orvane_glbl::local_of(orvane_glbl::ipgl, g);
  return ip >= 1 && ip <= orvane_glbl::np;
}

// A process reads a structure's series where it holds a pair node, and also where it computes
// the flow, so that the flow always uses the current parameters.
bool reads_series(const structure_record& s) {
  return s.series_unit != -1 && (s.touches_rank || computes_flow_here(s.ref_node_up));
}

// ---------------------------------------------------------------- series file
bool is_blank(std::string_view l) {
  return l.find_first_not_of(" \t\r,") == std::string_view::npos;
}

bool open_series(series_file& f, const std::string& path) {
  f.lines.clear();
  f.next = 0;
  f.end_met = false;
  if (!f.rd.open(path)) return false;
  std::string l;
  for (;;) {
    const std::size_t pos = f.rd.tell();
    const int no = f.rd.tell_line();
    if (!f.rd.read_line(l)) break;
    if (!is_blank(l)) f.lines.emplace_back(pos, no);
  }
  f.rd.rewind();
  return true;
}

// Moves to the start of the line before; the first step after the end was met goes back to
// the end of the last line.
void step_back(series_file& f) {
  if (f.end_met)
    f.end_met = false;
  else if (f.next > 0)
    --f.next;
}

// Reads the next line into `out`, all of it from that one line. False at the end of the file.
template <class... T>
bool read_series_line(series_file& f, std::string_view who, T&... out) {
  if (f.next >= f.lines.size()) {
    f.end_met = true;
    return false;
  }
  const auto [pos, no] = f.lines[f.next];
  f.rd.seek(pos, no);
  if (!f.rd.read(out...)) orvane::read_failure(f.rd, std::string(who).append(": "));
  if (f.rd.line_no() != no + 1) {
    errmsg = free_format(who, ": too few values on line", no + 1, "of ", f.rd.path());
    parallel_abort(errmsg);
  }
  ++f.next;
  return true;
}

series_file& series_of(int handle, std::string_view who) {
  const auto it = series_files.find(handle);
  if (it == series_files.end()) {
    errmsg = free_format(who, ": no open time series with handle", handle);
    parallel_abort(errmsg);
  }
  return it->second;
}

[[noreturn]] void unknown_type(std::string_view text, const structure_record& s) {
  errmsg = free_format(text, orvane::pad_to(s.name, name_length));
  parallel_abort(errmsg);
}

// ---------------------------------------------------------------- flow terms
double signed_coef(double coef, double dh) {
  return dh < 0 ? -std::abs(coef) : std::abs(coef);
}

// Wetted area of a circular culvert of radius r filled to height d (0 < d).
double culvert_area(double r, double d) {
  if (d >= 2 * r) return pi * r * r;
  const double theta = std::acos(1 - d / r);
  return r * r * theta - (r - d) * r * std::sin(theta);
}

double weir_flow(const structure_record& s, double c, double f, double d, double lo) {
  double q0 = c * s.open_width * d * s2g * std::sqrt(d);
  if (lo > s.sill_elev) {
    // A tailwater above the opening would give a negative base: no flow then, not NaN.
    const double base = std::max(0.0, 1 - std::pow((lo - s.sill_elev) / d, weir_exp1));
    q0 *= std::pow(base, weir_exp2);
  }
  return f * s.unit_count * q0;
}

// ---------------------------------------------------------------- structure file
// One block of the structure file into its record of `blocks`, kept by the block's index.
void read_block(FreeReader& rd, const std::string& fname, std::map<int, structure_record>& blocks) {
  int i = 0;
  std::string name;
  read_or_stop(rd, kLoadInputError, i, name);
  // Each index must fill its own record exactly once.
  if (i < 1 || i > nhtblocks) {
    errmsg =
        free_format("load_structures: structure index outside 1..nhtblocks in ", fname, ":", i);
    parallel_abort(errmsg);
  }
  if (blocks.count(i)) {
    errmsg = free_format("load_structures: structure index given twice in ", fname, ":", i);
    parallel_abort(errmsg);
  }
  structure_record& s = blocks[i];
  s.name = orvane::pad_to(name, name_length);

  read_or_stop(rd, kLoadInputError, s.pair_count, s.ref_node_up, s.ref_node_down);
  if (s.pair_count < 2)
    parallel_abort("load_structures: Too few pairs of nodes in hydraulic structure/transfer");
  check_node(fname, i, s.ref_node_up);
  check_node(fname, i, s.ref_node_down);
  std::vector<std::int64_t> pairs;
  for (int p = 1; p <= s.pair_count; ++p) {
    std::int64_t up = 0, down = 0;
    read_or_stop(rd, kLoadInputError, up, down);
    check_node(fname, i, up);
    check_node(fname, i, down);
    pairs.push_back(up);
    pairs.push_back(down);
  }
  orvane::alloc_or_stop("load_structures: node_pairs allocation failure", s.node_pairs, 2,
                        s.pair_count);
  std::copy(pairs.begin(), pairs.end(), s.node_pairs.begin());

  std::string type;
  read_or_stop(rd, kLoadInputError, type);
  read_or_stop(rd, kLoadInputError, s.unit_count);
  const std::string padded = orvane::pad_to(type, name_length);
  const std::string_view t = orvane::trim_right(padded);
  if (t == "transfer") {
    s.kind_code = 1;
    read_or_stop(rd, kLoadInputError, s.fixed_flow);
  } else if (t == "orifice" || t == "radial") {
    s.kind_code = t == "orifice" ? 2 : 5;
    read_or_stop(rd, kLoadInputError, s.sill_elev, s.open_width, s.open_height);
    read_or_stop(rd, kLoadInputError, s.flow_coef, s.pos_factor, s.neg_factor);
  } else if (t == "weir" || t == "culvert") {
    s.kind_code = t == "weir" ? 3 : 4;
    read_or_stop(rd, kLoadInputError, s.sill_elev, s.open_width);
    read_or_stop(rd, kLoadInputError, s.flow_coef, s.pos_factor, s.neg_factor);
  } else if (t == "radial_relheight") {
    s.kind_code = 6;
    read_or_stop(rd, kLoadInputError, s.sill_elev, s.open_width, s.open_height);
    read_or_stop(rd, kLoadInputError, s.flow_coef, s.rel_coef);
    read_or_stop(rd, kLoadInputError, s.pos_factor, s.neg_factor);
  } else if (t == "weir_culvert") {
    s.kind_code = 7;
    s.culvert_part = std::make_unique<structure_record>();
    structure_record& cp = *s.culvert_part;
    read_or_stop(rd, kLoadInputError, s.sill_elev, s.open_width);
    read_or_stop(rd, kLoadInputError, s.flow_coef, s.pos_factor, s.neg_factor);
    read_or_stop(rd, kLoadInputError, cp.unit_count);
    read_or_stop(rd, kLoadInputError, cp.sill_elev, cp.open_width);
    read_or_stop(rd, kLoadInputError, cp.flow_coef, cp.pos_factor, cp.neg_factor);
  } else {
    unknown_type("Structure type code not recognized for hydraulic structure ", s);
  }

  int iflag = 0;
  read_or_stop(rd, kLoadInputError, iflag);
  if (iflag != 0) {
    s.series_unit = 0;
    s.is_blocked = false;  // not installed until its first record is read
  } else {
    s.series_unit = -1;
  }
}

}  // namespace

void load_structures(const std::string& fname) {
  FreeReader rd;
  if (!rd.open(fname)) orvane::read_failure(rd, kLoadInputError);
  read_or_stop(rd, kLoadInputError, nhtblocks);
  read_or_stop(rd, kLoadInputError, block_nudge);

  structures.deallocate();
  if (!(block_nudge >= 0 && block_nudge < 1)) parallel_abort("MAIN: wrong block_nudge");
  if (nhtblocks <= 0) return;

  // Records are kept by index as their blocks are read, and the table is made once the file
  // has held them all: a corrupted nhtblocks or pair count runs into the end of the file
  // instead of sizing memory.
  std::map<int, structure_record> blocks;
  orvane::create_or_stop("load_structures: structures allocation failure", [&] {
    for (int b = 1; b <= nhtblocks; ++b) read_block(rd, fname, blocks);
  });
  // nhtblocks distinct indices in 1..nhtblocks: every record is given.
  orvane::alloc_or_stop("load_structures: structures allocation failure", structures, nhtblocks);
  for (auto& [i, s] : blocks) structures(i) = std::move(s);
}

void init_hydraulic_structures(int n) {
  structures.deallocate();
  nhtblocks = n;
  if (n > 0)
    orvane::alloc_or_stop("init_hydraulic_structures: structures allocation failure", structures,
                          n);
  for (int i = 1; i <= n; ++i) {
    structure_record& s = structures(i);
    s.kind_code = i;
    s.sill_elev = -1.0;
    s.open_width = 10.0;
    s.open_height = 4.0;
    s.flow_coef = 0.75;
    s.pos_factor = 0.5;
    s.neg_factor = 1.0;
    s.fixed_flow = 5.0;
  }
}

void finalize_hydraulic_structures() {
  if (nhtblocks <= 0 || !structures.allocated()) return;
  for (int i = 1; i <= nhtblocks; ++i) {
    structure_record& s = structures(i);
    if (s.culvert_part) {
      s.culvert_part->node_pairs.deallocate();
      s.culvert_part.reset();
    }
    s.node_pairs.deallocate();
  }
  structures.deallocate();
}

// ---------------------------------------------------------------- time series
void irreg_time_history_advance(int handle, double time, double& next_time) {
  series_file& f = series_of(handle, "irreg_time_history_advance");
  double v = 0;
  bool ended = false;
  while (v <= time) {
    if (!read_series_line(f, "irreg_time_history_advance", v)) {
      ended = true;
      break;
    }
  }
  next_time = ended ? no_limit : v;
  // Back over the line later than `time` and the one that applies, so the next read returns it.
  step_back(f);
  step_back(f);
}

void init_struct_time_series(double time) {
  for (int i = 1; i <= nhtblocks; ++i) {
    structure_record& s = structures(i);
    if (!reads_series(s)) continue;
    s.series_unit = series_handle_base + i;
    series_file& f = series_files[s.series_unit];
    const std::string path = std::string(orvane::trim_right(s.name)) + ".th";
    if (!open_series(f, path)) orvane::read_failure(f.rd, "init_struct_time_series: ");
    double discard = 0;
    irreg_time_history_advance(s.series_unit, time, discard);
    s.next_record_time = time;
  }
}

void read_struct_ts(double time) {
  constexpr std::string_view who = "read_struct_ts";
  for (int i = 1; i <= nhtblocks; ++i) {
    structure_record& s = structures(i);
    if (!reads_series(s) || time < s.next_record_time) continue;
    irreg_time_history_advance(s.series_unit, time, s.next_record_time);
    series_file& f = series_of(s.series_unit, who);

    double t = 0;
    int installed = 0;
    bool ok = true;
    switch (s.kind_code) {
      case 1:
        ok = read_series_line(f, who, t, installed, s.fixed_flow);
        break;
      case 2:
      case 5:
      case 6:
        ok = read_series_line(f, who, t, installed, s.unit_count, s.pos_factor, s.neg_factor,
                              s.sill_elev, s.open_width, s.open_height);
        break;
      case 3:
      case 4:
        ok = read_series_line(f, who, t, installed, s.unit_count, s.pos_factor, s.neg_factor,
                              s.sill_elev, s.open_width);
        break;
      case 7: {
        structure_record scratch;
        structure_record& cp = s.culvert_part ? *s.culvert_part : scratch;
        ok = read_series_line(f, who, t, installed, s.unit_count, s.pos_factor, s.neg_factor,
                              s.sill_elev, s.open_width, cp.unit_count, cp.pos_factor,
                              cp.neg_factor, cp.sill_elev, cp.open_width);
        break;
      }
      default:
        unknown_type("Structure type code not recognized for hydraulic structure ", s);
    }
    // The advance leaves at least one line ahead, so only an empty file ends here.
    if (!ok) {
      errmsg = free_format(who, ": ", f.rd.path(), ": no time-series line");
      parallel_abort(errmsg);
    }
    s.is_blocked = installed != 0;
  }
}

// ---------------------------------------------------------------- flow
void calc_struc_flow(int i, double eta_up, double eta_down, double& q) {
  const structure_record& s = structures(i);
  if (s.kind_code < 1 || s.kind_code > 7)
    unknown_type("Structure type code not recognized for hydraulic structure #", s);

  const double dh = eta_up - eta_down;
  const double c = signed_coef(s.flow_coef, dh);
  const double f = c > 0 ? s.pos_factor : s.neg_factor;
  const double hi = std::max(eta_up, eta_down);
  const double lo = std::min(eta_up, eta_down);
  const double d = std::min(hi - s.sill_elev, s.open_height);
  const double n = s.unit_count;

  if (s.kind_code == 1) {
    q = s.fixed_flow;
    return;
  }
  const bool closed = d <= 0 || f == 0;
  if (closed && s.kind_code != 7) {
    q = 0;
    return;
  }

  switch (s.kind_code) {
    case 2:
      q = f * n * c * s.open_width * d * s2g * std::sqrt(std::min(hi - s.sill_elev, hi - lo));
      break;
    case 3:
      q = weir_flow(s, c, f, d, lo);
      break;
    case 4:
      q = f * n * c * culvert_area(s.open_width, d) * s2g *
          std::sqrt(std::min(hi - s.sill_elev, hi - lo));
      break;
    case 5: {
      const double a = d * s.open_width;
      const double ratio = (lo - s.sill_elev) / (hi - s.sill_elev);
      if (ratio < radial_free) {
        q = f * n * c * a * s2g * std::sqrt(hi - s.sill_elev);
      } else if (ratio < radial_submerged) {
        const double p = (ratio - radial_free) / radial_width;
        q = f * n * c * a * s2g * std::sqrt(hi - lo) * ((1 - p) * sqrt3 + p);
      } else {
        q = f * n * c * a * s2g * std::sqrt(hi - lo);
      }
      break;
    }
    case 6: {
      const double c2 =
          signed_coef(std::abs(s.rel_coef) * std::min(s.open_height / (hi - s.sill_elev), 1.0), dh);
      q = f * n * (c + c2) * d * s.open_width * s2g * std::sqrt(hi - lo);
      break;
    }
    case 7: {
      q = closed ? 0 : weir_flow(s, c, f, d, lo);
      // A weir_culvert without its culvert (only the fixed test set-up) is a plain weir.
      if (!s.culvert_part) break;
      const structure_record& cp = *s.culvert_part;
      const double c1 = signed_coef(cp.flow_coef, dh);
      const double f1 = c1 > 0 ? cp.pos_factor : cp.neg_factor;
      const double d1 = std::min(hi - cp.sill_elev, cp.open_height);
      if (d1 > 0 && f1 != 0)
        q += f1 * cp.unit_count * c1 * culvert_area(cp.open_width, d1) * s2g *
             std::sqrt(std::min(hi - cp.sill_elev, hi - lo));
      break;
    }
  }
}

}  // namespace hydraulic_structures
