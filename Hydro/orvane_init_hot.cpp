// Stage 14's hot start (ihot 1 or 2): reads hotstart.in into the resident and ghost entities
// this process holds (bed layers and fractions into sed_mod), then positions wind.th,
// sflux.th, the nudging files, the text, direct-access and source histories at the restart
// time and has rank 0 cut its station files after the lines written up to the stored step.
// Leaves set: the state of the file, iths, ifile, the model time, every record pair with its
// times and irec_th.
#include "Hydro/orvane_init_hot.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "Core/orvane_alloc.h"
#include "Core/orvane_binary.h"
#include "Core/orvane_format.h"
#include "Core/orvane_glbl.h"
#include "Core/orvane_log.h"
#include "Core/orvane_msgp.h"
#include "Core/orvane_units.h"
#include "Hydro/history_files.h"
#include "Hydro/orvane_init.h"
#include "Hydro/stop_run.h"
#include "Sediment/sed_mod.h"

namespace orvane {

namespace {

using namespace orvane_glbl;

constexpr const char* kFile = "hotstart.in";
constexpr std::string_view kPrefix = "INIT: ";

// ---------------------------------------------------------------- reading hotstart.in
// One record at a time into a buffer made once for the longest group, checked against the
// group's length; the numbers each group carries are checked for range and repeats.
class HotReader {
 public:
  HotReader() {
    if (!f_.open(kFile, BinaryForm::sequential, "r")) stop_run(std::string(kPrefix) + f_.error());
    std::int64_t most = 0;
    for (int g = hot_header; g <= hot_group_count; ++g) most = std::max(most, bytes(g));
    assign_or_stop("MAIN: alloc failure (55)", rec_, std::size_t(most), '\0');
    assign_or_stop("MAIN: alloc failure (55)", seen_,
                   std::size_t(std::max({ne_global, ns_global, np_global})) + 1, '\0');
  }

  static std::int64_t bytes(int group) {
    return hotstart_record_bytes(group, nvrt, ntracers, sed_mod::nbed);
  }

  // Record r of `group` into the buffer; returns its start.
  const char* next(int group, std::int64_t r) {
    group_ = group;
    record_ = r;
    if (!f_.read_record({{rec_.data(), std::size_t(bytes(group))}})) {
      const std::string& e = f_.error();  // "<file>: <what>"; the stop names the file first
      stop(e.substr(std::min(e.size(), std::strlen(kFile) + 2)));
    }
    return rec_.data();
  }

  // Starts the number checks of a group of `count` entities.
  void start_group(int count) {
    std::fill_n(seen_.begin(), std::size_t(count) + 1, '\0');
    count_ = count;
  }
  // Global number `g` of kind `what`, checked for range and, when `once`, for a repeat.
  void check(int g, const char* what, bool once = true) {
    auto which = [&] { return std::string(what) + " " + std::to_string(g); };
    if (g < 1 || g > count_) stop(which() + " outside 1.." + std::to_string(count_));
    if (!once) return;
    if (seen_[std::size_t(g)]) stop(which() + " given twice");
    seen_[std::size_t(g)] = 1;
  }

  void close() { f_.close(); }

 private:
  [[noreturn]] void stop(const std::string& what) const {
    stop_run(std::string(kPrefix) + kFile + " group " + std::to_string(group_) + " record " +
             std::to_string(record_) + ": " + what);
  }

  BinaryFile f_;
  std::vector<char> rec_;
  std::vector<char> seen_;  // numbers met in the current group, at [g]
  int count_ = 0, group_ = 0;
  std::int64_t record_ = 0;
};

template <class T>
T take(const char*& p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  p += sizeof v;
  return v;
}

// Each record of `group`, `count` of them, whose number (of kind `what`) this process holds in
// `gl`: store(p, local index), p at the values after the number.
template <class Store>
void each_held(HotReader& rd, int group, int count, const GlList& gl, const char* what,
               Store&& store) {
  rd.start_group(count);
  for (int r = 1; r <= count; ++r) {
    const char* p = rd.next(group, r);
    const int g = take<int>(p);
    rd.check(g, what);
    if (const int l = local_of(gl, g); l > 0) store(p, l);
  }
}

void read_elements(HotReader& rd) {
  each_held(rd, hot_element, ne_global, iegl, "element", [](const char* p, int e) {
    idry_e(e) = take<int>(p);
    for (int k = 1; k <= nvrt; ++k) {
      we(k, e) = take<double>(p);
      std::memcpy(tr_el.ptr(1, k, e), p, 8 * std::size_t(ntracers));
      p += 8 * std::size_t(ntracers);
    }
  });
}

void read_sides(HotReader& rd) {
  each_held(rd, hot_side, ns_global, isgl, "side", [](const char* p, int s) {
    idry_s(s) = take<int>(p);
    for (int k = 1; k <= nvrt; ++k) {
      su2(k, s) = take<double>(p);
      sv2(k, s) = take<double>(p);
      p += 8 * (hot_side_level_values - 2);  // read and not used
    }
  });
}

void read_nodes(HotReader& rd) {
  const std::size_t tracer_bytes = 8 * std::size_t(ntracers);
  each_held(rd, hot_node, np_global, ipgl, "node", [tracer_bytes](const char* p, int i) {
    eta2(i) = take<double>(p);
    idry(i) = take<int>(p);
    for (int k = 1; k <= nvrt; ++k) {
      std::memcpy(tr_nd.ptr(1, k, i), p, tracer_bytes);
      p += tracer_bytes;
      std::memcpy(tr_nd0.ptr(1, k, i), p, tracer_bytes);
      p += tracer_bytes;
      q2(k, i) = take<double>(p);
      xl(k, i) = take<double>(p);
      dfv(k, i) = take<double>(p);
      dfh(k, i) = take<double>(p);
      dfq1(k, i) = take<double>(p);
      dfq2(k, i) = take<double>(p);
      qnon(k, i) = take<double>(p);
    }
  });
}

// Pairs of depth and roughness; the second number of a pair places both.
void read_depths(HotReader& rd) {
  rd.start_group(np_global);
  for (int pair = 1; pair <= np_global; ++pair) {
    const char* p = rd.next(hot_depth, 2 * std::int64_t(pair) - 1);
    const int first = take<int>(p);
    rd.check(first, "node", false);
    const double depth = take<double>(p);
    p = rd.next(hot_depth, 2 * std::int64_t(pair));
    const int ipg = take<int>(p);
    rd.check(ipg, "node");
    const int i = local_of(ipgl, ipg);
    if (i == 0) continue;
    dp(i) = depth;
    rough_p(i) = take<double>(p);
  }
}

// Class c of the bed fractions takes column irange_tr(1, 5) + c - 1 of the block: the column
// of its sediment tracer; the other columns are dropped.
void read_beds(HotReader& rd) {
  const int nbed = sed_mod::nbed, first = irange_tr[1][itr_sed];
  each_held(rd, hot_bed, ne_global, iegl, "element", [nbed, first](const char* p, int e) {
    const char* layers = p + 8 * std::size_t(nbed) * std::size_t(ntracers);
    for (int c = 1; c <= sed_mod::ntr_l; ++c) {
      const char* col = p + 8 * std::size_t(nbed) * std::size_t(first + c - 2);
      for (int l = 1; l <= nbed; ++l) sed_mod::bed_frac(l, e, c) = take<double>(col);
    }
    for (int m = 1; m <= hot_bed_props; ++m)
      for (int l = 1; l <= nbed; ++l) sed_mod::bed(l, e, m) = take<double>(layers);
  });
}

// ---------------------------------------------------------------- positioning
// Whole records before time t of a history of interval dt.
std::int64_t records_before(double t, double dt) {
  return dt > 0 ? std::int64_t(t / dt) : 0;
}

// A text history rewound and read to the pair that brackets t: n records skipped, record n + 1
// into rec 1 and n + 2 into rec 2 through put(rec, k, v) (k from 1), times n dt and (n + 1) dt.
template <class Put>
void position_text(TextHistory& h, std::int64_t values, double t, double dt, double& t1, double& t2,
                   Put&& put) {
  const std::int64_t n = records_before(t, dt);
  h.rewind();
  h.skip(n, values);
  double unused = 0;
  for (int rec = 1; rec <= 2; ++rec)
    h.next(unused, values, [&](std::int64_t k, double v) { put(rec, int(k) + 1, v); });
  t1 = double(n) * dt;
  t2 = double(n + 1) * dt;
}

void position_atmosphere(double t, int iths) {
  if (nws < 1 || nws > 4) return;
  const std::int64_t n = records_before(t, wtiminc);
  wtime1 = double(n) * wtiminc;
  wtime2 = double(n + 1) * wtiminc;
  TextHistory& wind = history_files.wind;
  double unused = 0;
  switch (nws) {
    case 1: {
      wind.open("wind.th");
      wind.skip(n, 2);
      double x = 0, y = 0;
      read_wind_uniform(wind, unused, x, y);
      windx1.fill(x), windy1.fill(y);
      read_wind_uniform(wind, unused, x, y);
      windx2.fill(x), windy2.fill(y);
      break;
    }
    case 4: {
      wind.open("wind.th");
      wind.skip(n, 3 * std::int64_t(np_global));
      const std::span<double> rec(wind_work.data(), std::size_t(wind_work.size()));
      read_wind_field(wind, unused, rec, windx1, windy1, pr1);
      read_wind_field(wind, unused, rec, windx2, windy2, pr2);
      break;
    }
    case 3: {
      TextHistory& sf = history_files.sflux;
      sf.open("sflux.th");
      for (int l = 0; l <= iths; ++l) sf.skip_line();
      read_sflux_line(sf, unused, fluxsu00, srad00);
      break;
    }
    default:
      break;
  }
}

// The nudging blocks around t: block m holds t, m + 1 follows it.
void position_nudging(double t) {
  if (!(step_nu_tr > 0)) return;
  read_nudging_blocks(int(t / step_nu_tr + 1), kPrefix);
}

void position_boundary_histories(double t) {
  auto text = [t](TextHistory& h, int n, int m, int kind) {
    position_text(h, n, t, th_dt(m, kind), th_time(m, 1, kind), th_time(m, 2, kind),
                  [&](int rec, int k, double v) { ath(k, m, rec, kind) = v; });
  };
  if (nettype > 0) text(history_files.elev, nettype, 1, 1);
  if (nfltype > 0) text(history_files.flux, nfltype, 1, 2);
  for (int s = 1; s <= natrm; ++s) {
    if (ntrs[s] <= 0 || ntrtype1[s] <= 0) continue;
    for (int j = irange_tr[1][s]; j <= irange_tr[2][s]; ++j)
      text(history_files.tr[std::size_t(j)], ntrtype1[s], j, 5);
  }

  // Direct access: records n + 1 and n + 2, the times by the interval, irec_th n + 2.
  auto direct = [t](int kind, auto&& read_pair) {
    const std::int64_t n = records_before(t, th_dt2[kind]);
    read_pair(n);
    th_time2[1][kind] = double(n) * th_dt2[kind];
    th_time2[2][kind] = th_dt2[kind] + double(n) * th_dt2[kind];
    irec_th[kind] = int(n + 2);
  };
  if (nettype2 > 0)
    direct(1, [](std::int64_t n) {
      for (int rec = 1; rec <= 2; ++rec) {
        const float* p = history_files.elev2d.read(n + rec).data() + 1;
        for (int j = 1; j <= nnode_et; ++j) ath2(1, 1, j, rec, 1) = *p++;
      }
    });
  if (nfltype2 > 0)
    direct(2, [](std::int64_t n) {
      for (int rec = 1; rec <= 2; ++rec) {
        const float* p = history_files.uv3d.read(n + rec).data() + 1;
        for (int j = 1; j <= nnode_fl; ++j)
          for (int k = 1; k <= nvrt; ++k)
            for (int c = 1; c <= 2; ++c) ath2(c, k, j, rec, 2) = *p++;
      }
    });
  bool any3d = false;
  for (int s = 1; s <= natrm; ++s) any3d = any3d || (ntrs[s] > 0 && nnode_tr2[s] > 0);
  if (any3d)
    direct(5, [](std::int64_t n) {
      for (int s = 1; s <= natrm; ++s) {
        if (ntrs[s] <= 0 || nnode_tr2[s] <= 0) continue;
        for (int rec = 1; rec <= 2; ++rec) {
          const float* p = history_files.tr3d[s].read(n + rec).data() + 1;
          for (int j = 1; j <= nnode_tr2[s]; ++j)
            for (int k = 1; k <= nvrt; ++k)
              for (int i = irange_tr[1][s]; i <= irange_tr[2][s]; ++i) ath2(i, k, j, rec, 5) = *p++;
        }
      }
    });

  if (if_source != 1) return;
  auto source = [t](TextHistory& h, std::int64_t values, int kind, auto&& put) {
    position_text(h, values, t, th_dt3[kind], th_time3[1][kind], th_time3[2][kind], put);
  };
  if (nsources > 0) {
    source(history_files.vsource, nsources, 1,
           [](int rec, int k, double v) { ath3(k, 1, rec, 1) = v; });
    source(history_files.msource, std::int64_t(nsources) * ntracers, 3,
           [](int rec, int k, double v) {
             ath3((k - 1) % nsources + 1, (k - 1) / nsources + 1, rec, 3) = v;
           });
  }
  if (nsinks > 0)
    source(history_files.vsink, nsinks, 2,
           [](int rec, int k, double v) { ath3(k, 1, rec, 2) = v; });
}

// Rank 0 rewinds every station file; those of variables switched on keep the lines of the
// output steps up to iths (an output step writes one line per 6000 stations) and lose the
// rest, so that the step appends after them. A file with fewer lines, or one that cannot be
// rewound or cut, stops every process.
void position_station_files(int iths) {
  if (iout_sta == 0) return;
  const std::int64_t outputs = nspool_sta > 0 ? iths / nspool_sta : 0;
  const std::int64_t keep = outputs * (1 + (nout_sta - 1) / station_values_per_line);
  // The first file rank 0 found too short, and the first it could not position; 0 none.
  int failed[2] = {0, 0};
  int& short_file = failed[0];
  int& stuck_file = failed[1];
  for (int j = 1; j <= nvar_sta && orvane_msgp::myrank == 0; ++j) {
    const int u = unit::staout[j - 1];
    std::FILE* f = unit_stream(u);
    if (f == nullptr || std::fseek(f, 0, SEEK_SET) != 0) {
      stuck_file = j;
      break;
    }
    if (iof_sta(j) != 1) continue;
    std::int64_t lines = 0;
    for (int c; lines < keep && (c = std::getc(f)) != EOF;) lines += c == '\n';
    if (lines < keep) {
      short_file = j;
      break;
    }
    if (!cut_unit(u)) {
      stuck_file = j;
      break;
    }
  }
  orvane_msgp::allreduce_max(std::span<int>(failed), "INIT: station files: MPI_Allreduce");
  if (short_file != 0)
    stop_run("INIT: " + station_file(short_file) + " holds fewer than " + std::to_string(keep) +
             " lines");
  if (stuck_file != 0) stop_run("INIT: cannot position " + station_file(stuck_file));
}

}  // namespace

double load_hotstart(int& iths) {
  HotReader rd;
  const char* p = rd.next(hot_header, 1);
  const double t = take<double>(p);
  iths = take<int>(p);
  ifile = take<int>(p);
  read_elements(rd);
  read_sides(rd);
  read_nodes(rd);
  read_depths(rd);
  read_beds(rd);
  rd.close();
  return t;
}

void position_at_restart(double t, int iths) {
  position_atmosphere(t, iths);
  position_nudging(t);
  position_boundary_histories(t);
  position_station_files(iths);
}

void init_hot_start(int& iths, double& start_time) {
  double t = load_hotstart(iths);
  if (itur == 3)
    for (int i = 1; i <= npa; ++i)
      for (int k = 1; k <= nvrt; ++k) {
        q2(k, i) = std::max(q2(k, i), q2min);
        xl(k, i) = std::max(xl(k, i), xlmin2(i));
      }
  if (ihot == 1) {
    t = 0;
    iths = 0;
  }
  mirror_line(free_format("hot start at time=", t, iths, " ; stack #=", ifile));
  position_at_restart(t, iths);
  start_time = t;
}

}  // namespace orvane
