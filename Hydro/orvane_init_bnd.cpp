// Stages 7 to 9: the boundary conditions, the boundary histories and the point sources and
// sinks. Reads bctides.in (and hgrid.ll with a tidal potential), the type-1 tracer histories,
// elev.th, flux.th, elev2D.th, uv3D.th, the 3-D tracer histories, source_sink.in, vsource.th,
// msource.th and vsink.th; leaves the boundary tables and counters, the first two records of
// every history with their times and intervals, and every history open in history_files for
// the step. The hydraulic structures of stage 9 are set up in Hydro/orvane_init_struct.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "Core/orvane_alloc.h"
#include "Core/orvane_format.h"
#include "Core/orvane_glbl.h"
#include "Core/orvane_msgp.h"
#include "Core/orvane_read.h"
#include "Core/orvane_sp.h"
#include "Core/orvane_units.h"
#include "Hydro/history_files.h"
#include "Hydro/hydraulic_structures.h"
#include "Hydro/orvane_init.h"
#include "Hydro/stop_run.h"

namespace orvane {

namespace {

using namespace orvane_glbl;

constexpr std::string_view kPrefix = "INIT: ";  // stage prefix of a failed read
constexpr std::size_t kTextLength = 48;         // characters of start_time and file names
constexpr double kStartTime = sp(1.0e-6);       // largest |time| of a first record [s]
constexpr double kShareDt = sp(1.0e-4);         // largest spread of the 3-D tracer intervals [s]

void skip_line(FreeReader& rd) {
  std::string line;
  read_line_or_stop(rd, kPrefix, line);
}

// The first record of a history lies at time 0 and the interval is at least one step; a NaN
// fails both.
bool start_ok(double t1, double interval) {
  return std::abs(t1) <= kStartTime && interval >= dt;
}

// ---------------------------------------------------------------- stage 7, step by step
void read_constituents(FreeReader& rd) {
  check_lines_after(rd, kPrefix, "ntip", ntip, 2 * std::int64_t(ntip));
  AllocGroup g("MAIN: allocation failure for tamp etc");
  g(tamp, ntip)(tnf, ntip)(tfreq, ntip)(jspc, ntip)(tear, ntip);
  read_hgrid_ll();
  for (int ip = 1; ip <= npa; ++ip) {
    if (local_of(ipgl, iplg(ip)) != ip) continue;
    const double s = std::sin(ylat(ip)), c = std::cos(ylat(ip));
    fun_lat(0, ip) = 3 * s * s - 1;
    fun_lat(1, ip) = std::sin(2 * ylat(ip));
    fun_lat(2, ip) = c * c;
  }
  for (int i = 1; i <= ntip; ++i) {
    skip_line(rd);
    read_or_stop(rd, kPrefix, jspc(i), tamp(i), tfreq(i), tnf(i), tear(i));
    if (jspc(i) < 0 || jspc(i) > 2) stop_with("Illegal tidal species #", jspc(i));
    tear(i) = deg_to_rad(tear(i));
  }
}

void read_frequencies(FreeReader& rd) {
  check_lines_after(rd, kPrefix, "nbfr", nbfr, 2 * std::int64_t(nbfr));
  AllocGroup g("MAIN: allocation failure for amig etc");
  g(amig, nbfr)(ff, nbfr)(face, nbfr);
  for (auto* a : {&emo, &efa, &umo, &ufa, &vmo, &vfa}) g(*a, nope_global, mnond_global, nbfr);
  for (int f = 1; f <= nbfr; ++f) {
    skip_line(rd);
    read_or_stop(rd, kPrefix, amig(f), ff(f), face(f));
    face(f) = deg_to_rad(face(f));
  }
}

void reset_counters() {
  for (int m = 1; m <= natrm; ++m) ntrtype1[m] = nnode_tr2[m] = 0;
  nettype = nfltype = nettype2 = nfltype2 = nnode_et = nnode_fl = 0;
  itrtype.fill(-99);
  lflbc = 0;
}

// Per frequency a name line, then `lines` lines of amplitude and phase pairs (phases in
// degrees) into (a(j, n, f), p(j, n, f)) for each pair.
void read_harmonics(FreeReader& rd, int j, int lines, Array3<double>& a1, Array3<double>& p1,
                    Array3<double>* a2 = nullptr, Array3<double>* p2 = nullptr) {
  for (int f = 1; f <= nbfr; ++f) {
    skip_line(rd);
    for (int n = 1; n <= lines; ++n) {
      if (a2 == nullptr) {
        read_or_stop(rd, kPrefix, a1(j, n, f), p1(j, n, f));
      } else {
        read_or_stop(rd, kPrefix, a1(j, n, f), p1(j, n, f), (*a2)(j, n, f), (*p2)(j, n, f));
        (*p2)(j, n, f) = deg_to_rad((*p2)(j, n, f));
      }
      p1(j, n, f) = deg_to_rad(p1(j, n, f));
    }
  }
}

void read_elevation(FreeReader& rd, int j) {
  switch (iettype(j)) {
    case 0:
      break;
    case 1:
      ++nettype;
      break;
    case 2:
      read_or_stop(rd, kPrefix, eth(1, j));
      break;
    case 3:
      read_harmonics(rd, j, nond_global(j), emo, efa);
      break;
    case 4:
    case 5:
      ++nettype2;
      nnode_et += nond_global(j);
      if (iettype(j) == 5) read_harmonics(rd, j, nond_global(j), emo, efa);
      break;
    default:
      stop_run("Invalid iettype");
  }
}

// `rating`: the first boundary with a rating curve, 0 before one.
void read_flow(FreeReader& rd, int j, int& rating) {
  const int type = ifltype(j);
  switch (type) {
    case 0:
      break;
    case 1:
      ++nfltype;
      break;
    case 2:
      read_or_stop(rd, kPrefix, qthcon(j));
      break;
    case 3:
      read_harmonics(rd, j, 1, vmo, vfa);
      break;
    case 4:
    case 5:
    case -4:
    case -5:
      if (type < 0) {
        if (iettype(j) == 0) stop_with("vel. obc needs elev. to be specified: ", j);
        read_or_stop(rd, kPrefix, vobc1(j), vobc2(j));
      }
      ++nfltype2;
      nnode_fl += nond_global(j);
      if (std::abs(type) == 5) read_harmonics(rd, j, nond_global(j), umo, ufa, &vmo, &vfa);
      break;
    case -1:
      if (iettype(j) != 0) stop_with("Flather obc requires iettype=0:", j);
      skip_line(rd);
      for (int n = 1; n <= nond_global(j); ++n) {
        double v = 0;
        read_or_stop(rd, kPrefix, v);
        if (const int ip = local_of(ipgl, iond_global(j, n)); ip > 0) eta_mean(ip) = v;
      }
      skip_line(rd);
      for (int n = 1; n <= nond_global(j); ++n) {
        std::span<double> profile(&uthnd(1, n, j), std::size_t(nvrt));
        read_or_stop(rd, kPrefix, profile);
      }
      break;
    case -2: {
      if (iettype(j) != 0) stop_with("Discharge obc requires iettype=0:", j);
      double c[4] = {};
      std::span<double> coef(c);
      read_or_stop(rd, kPrefix, coef);
      // The step drives every rating-curve boundary by the one set of coefficients.
      if (rating != 0)
        for (int k = 0; k < 4; ++k)
          if (c[k] != disch_coef[k + 1])
            stop_with("Discharge obc: rating curves differ:", rating, j);
      if (rating == 0) rating = j;
      for (int k = 0; k < 4; ++k) disch_coef[k + 1] = c[k];
      break;
    }
    default:
      stop_with("Invalid ifltype:", type);
  }
}

// The history of every tracer of slot m, each file opened once for all its boundaries.
void open_tracer_histories(int m) {
  auto& tr = history_files.tr;
  for (int i = irange_tr[1][m]; i <= irange_tr[2][m]; ++i) {
    if (tr[std::size_t(i)].is_open()) continue;
    const int n = i - irange_tr[1][m] + 1;
    const std::string name =
        std::string(trim_right(tr_mname[m])) + "_" + std::string(trim(fmt_i(n, 3))) + ".th";
    tr[std::size_t(i)].open(name.substr(0, kTextLength));
  }
}

void read_tracers(FreeReader& rd, int j, std::span<const int> types) {
  for (int m = 1; m <= natrm; ++m) trobc(m, j) = 0;
  std::size_t used = 0;
  for (int m = 1; m <= natrm; ++m) {
    if (ntrs[m] < 1) continue;
    const int type = itrtype(m, j) = types[used++];
    switch (type) {
      case 0:
        break;
      case 1:
        read_or_stop(rd, kPrefix, trobc(m, j));
        ++ntrtype1[m];
        open_tracer_histories(m);
        break;
      case 2: {
        std::span<double> values(&trth(irange_tr[1][m], 1, 1, j), std::size_t(ntrs[m]));
        read_or_stop(rd, kPrefix, values);
        read_or_stop(rd, kPrefix, trobc(m, j));
        break;
      }
      case 3:
        read_or_stop(rd, kPrefix, trobc(m, j));
        break;
      case 4:
        read_or_stop(rd, kPrefix, trobc(m, j));
        nnode_tr2[m] += nond_global(j);
        break;
      default:
        stop_with("Wrong itrtype:", j, type);
    }
    if (!(trobc(m, j) >= 0 && trobc(m, j) <= 1))
      stop_with("Tr. obc nudging factor wrong:", trobc(m, j), j);
  }
  if (used != types.size()) stop_run("INIT:icount/=ntrmod");
}

// ---------------------------------------------------------------- stage 8, step by step
// Records 1 and 2 of a text history of n values, value k of record rec handed to
// put(rec, k, v); returns the interval, the time of record 2, once the start test passed.
template <class Put>
double start_text(TextHistory& h, std::int64_t n, std::string_view wrong, Put&& put) {
  double t[3] = {};
  for (int rec = 1; rec <= 2; ++rec)
    h.next(t[rec], n, [&](std::int64_t k, double v) { put(rec, int(k) + 1, v); });
  if (!start_ok(t[1], t[2])) stop_run(wrong);
  return t[2];
}

// A boundary history of kind 1, 2 or 5 for value column m into ath(1:n, m, rec, kind).
void start_boundary(TextHistory& h, int n, int m, int kind, std::string_view wrong) {
  th_dt(m, kind) =
      start_text(h, n, wrong, [&](int rec, int k, double v) { ath(k, m, rec, kind) = v; });
  th_time(m, 1, kind) = 0;
  th_time(m, 2, kind) = th_dt(m, kind);
}

// Records 1 and 2 of a direct-access history, the values of record rec (time excluded)
// handed to fill(rec, values); returns the time of record 2 once the start test passed.
template <class Fill>
double start_direct(DirectHistory& h, std::string_view wrong, Fill&& fill) {
  float t[3] = {};
  for (int rec = 1; rec <= 2; ++rec) {
    const std::span<const float> r = h.read(rec);
    t[rec] = r[0];
    fill(rec, r.data() + 1);
  }
  if (!start_ok(t[1], t[2])) stop_run(wrong);
  return t[2];
}

void check_ath2_size() {
  int most = std::max(nnode_et, nnode_fl);
  for (int m = 1; m <= natrm; ++m) most = std::max(most, nnode_tr2[m]);
  if (most <= neta_global) return;
  // the two zeros stand for node histories this system does not have
  FreeLine l;
  l.text("MAIN: Dimension overflow for ath2:").num(nnode_et).num(nnode_fl).num(0).num(0);
  for (int m = 1; m <= natrm; ++m) l.num(nnode_tr2[m]);
  stop_run(l.str());
}

void start_node_histories() {
  if (nettype2 >= 1) {
    history_files.elev2d.open("elev2D.th", 4 + 4 * std::int64_t(nnode_et));
    th_dt2[1] = start_direct(history_files.elev2d, "ORVANE_INIT: elev2D.th start wrong",
                             [](int rec, const float* p) {
                               for (int n = 1; n <= nnode_et; ++n) ath2(1, 1, n, rec, 1) = *p++;
                             });
    th_time2[1][1] = 0;
    th_time2[2][1] = th_dt2[1];
  }
  if (nfltype2 >= 1) {
    history_files.uv3d.open("uv3D.th", 4 + 8 * std::int64_t(nvrt) * nnode_fl);
    th_dt2[2] = start_direct(history_files.uv3d, "ORVANE_INIT: uv3D.th start wrong",
                             [](int rec, const float* p) {
                               for (int n = 1; n <= nnode_fl; ++n)
                                 for (int k = 1; k <= nvrt; ++k)
                                   for (int c = 1; c <= 2; ++c) ath2(c, k, n, rec, 2) = *p++;
                             });
    th_time2[1][2] = 0;
    th_time2[2][2] = th_dt2[2];
  }
  th_dt2[5] = 0;
  int slots = 0;
  for (int m = 1; m <= natrm; ++m) {
    if (ntrs[m] < 1 || nnode_tr2[m] < 1) continue;
    auto& h = history_files.tr3d[m];
    const std::string name = std::string(trim_right(tr_mname[m])) + "_3D.th";
    h.open(name.substr(0, kTextLength), 4 + 4 * std::int64_t(nvrt) * ntrs[m] * nnode_tr2[m]);
    const double t2 =
        start_direct(h, "ORVANE_INIT: tr3D.th start wrong", [m](int rec, const float* p) {
          for (int n = 1; n <= nnode_tr2[m]; ++n)
            for (int k = 1; k <= nvrt; ++k)
              for (int i = irange_tr[1][m]; i <= irange_tr[2][m]; ++i) ath2(i, k, n, rec, 5) = *p++;
        });
    if (++slots == 1)
      th_dt2[5] = t2;
    else if (!(std::abs(th_dt2[5] - t2) <= kShareDt))
      stop_with("INIT: tracer models must share dt for tr3D.th:", m, th_dt2[5], t2);
  }
  for (int k = 1; k <= 5; ++k) irec_th[k] = 2;
  th_time2[1][5] = 0;
  th_time2[2][5] = th_dt2[5];
}

// ---------------------------------------------------------------- stage 9, step by step
// A count of source_sink.in, followed by its `count` element lines and `after` lines more.
void check_count(const FreeReader& rd, const char* list, int count, int after) {
  if (count < 0)
    stop_run("INIT: source_sink.in line " + std::to_string(rd.line_no()) + ": " + list +
             ": negative count " + std::to_string(count));
  check_lines_after(rd, kPrefix, list, count, std::int64_t(count) + after);
}

// The element lines of one list; the step indexes the element lists with them.
void read_elements(FreeReader& rd, const char* list, int count, Array1<int>& ieg) {
  for (int i = 1; i <= count; ++i) {
    read_or_stop(rd, kPrefix, ieg(i));
    if (ieg(i) < 1 || ieg(i) > ne_global)
      stop_run("INIT: source_sink.in line " + std::to_string(rd.line_no()) + ": " + list +
               " entry " + std::to_string(i) + ": element " + std::to_string(ieg(i)) +
               " outside 1.." + std::to_string(ne_global));
  }
}

// The step keeps the later of two sources in one element: every process holding that
// element says so once per later source.
void warn_shared_elements() {
  Array1<int> last;
  alloc_or_stop("INIT: ieg_source failure", last, nea);
  for (int i = 1; i <= nsources; ++i) {
    const int ie = local_of(iegl, ieg_source(i));
    if (ie == 0) continue;
    if (last(ie) != 0)
      write_line(
          unit::nonfatal,
          free_format("Two sources in one element (later one used):", ieg_source(i), last(ie), i));
    last(ie) = i;
  }
}

void read_source_sink() {
  FreeReader rd;
  if (!rd.open("source_sink.in")) read_failure(rd, kPrefix);
  read_or_stop(rd, kPrefix, nsources);
  check_count(rd, "sources", nsources, 2);
  alloc_or_stop("INIT: ieg_source failure", ieg_source, std::max(1, nsources));
  read_elements(rd, "sources", nsources, ieg_source);
  skip_line(rd);  // a blank line in the files as written
  read_or_stop(rd, kPrefix, nsinks);
  check_count(rd, "sinks", nsinks, 0);
  AllocGroup g("INIT: ieg_sink failure");
  g(ieg_sink, std::max(1, nsinks))(ath3, std::max({1, nsources, nsinks}), ntracers, 2, 3);
  read_elements(rd, "sinks", nsinks, ieg_sink);
  rd.close();
}

// A source history of kind `kind` with n values a record, value k to ath3 through put.
template <class Put>
void start_source(TextHistory& h, const char* name, std::int64_t n, int kind,
                  std::string_view wrong, Put&& put) {
  h.open(name);
  th_dt3[kind] = start_text(h, n, wrong, put);
  th_time3[1][kind] = 0;
  th_time3[2][kind] = th_dt3[kind];
}

void start_source_histories() {
  if (nsources >= 1) {
    start_source(history_files.vsource, "vsource.th", nsources, 1,
                 "ORVANE_INIT: vsource.th start time wrong",
                 [](int rec, int k, double v) { ath3(k, 1, rec, 1) = v; });
    // all sources of tracer 1, then all of tracer 2, ...
    start_source(history_files.msource, "msource.th", std::int64_t(nsources) * ntracers, 3,
                 "ORVANE_INIT: msource.th start time wrong", [](int rec, int k, double v) {
                   ath3((k - 1) % nsources + 1, (k - 1) / nsources + 1, rec, 3) = v;
                 });
  }
  if (nsinks >= 1)
    start_source(history_files.vsink, "vsink.th", nsinks, 2,
                 "ORVANE_INIT: vsink.th start time wrong",
                 [](int rec, int k, double v) { ath3(k, 1, rec, 2) = v; });
}

}  // namespace

// ---------------------------------------------------------------- the stages
void init_boundary_conditions() {
  FreeReader rd;
  if (!rd.open("bctides.in")) read_failure(rd, kPrefix);
  std::string line;
  read_line_or_stop(rd, kPrefix, line);
  start_time = pad_to(line, kTextLength);
  read_or_stop(rd, kPrefix, ntip, tip_dp);
  if (ntip >= 1) read_constituents(rd);
  read_or_stop(rd, kPrefix, nbfr);
  if (nbfr >= 1) read_frequencies(rd);
  int nope = 0;
  read_or_stop(rd, kPrefix, nope);
  if (nope != nope_global) stop_with("Inconsistent # of open bnds", nope, nope_global);

  reset_counters();
  // temperature and salinity always count
  int ntrmod = 2;
  for (int m = 3; m <= natrm; ++m)
    if (ntrs[m] >= 1) ++ntrmod;
  create_or_stop("INIT: history table allocation failure",
                 [] { history_files.tr.resize(std::size_t(ntracers) + 1); });
  int rating = 0;
  for (int j = 1; j <= nope_global; ++j) {
    int count = 0;
    int types[natrm] = {};
    std::span<int> header_types(types, std::size_t(ntrmod));
    read_or_stop(rd, kPrefix, count, iettype(j), ifltype(j), header_types);
    if (ifltype(j) != 0) lflbc = 1;
    if (count != nond_global(j))
      stop_with("Inconsistent # of nodes at open boundary", j, count, nond_global(j));
    read_elevation(rd, j);
    read_flow(rd, j, rating);
    read_tracers(rd, j, header_types);
  }
  rd.close();
}

void init_time_histories() {
  if (nettype >= 1) {
    history_files.elev.open("elev.th");
    start_boundary(history_files.elev, nettype, 1, 1, "ORVANE_INIT: elev.th start time wrong");
  }
  if (nfltype >= 1) {
    history_files.flux.open("flux.th");
    start_boundary(history_files.flux, nfltype, 1, 2, "ORVANE_INIT: flux.th start time wrong");
  }
  for (int m = 1; m <= natrm; ++m) {
    if (ntrtype1[m] < 1 || ntrs[m] < 1) continue;
    for (int i = irange_tr[1][m]; i <= irange_tr[2][m]; ++i)
      start_boundary(history_files.tr[std::size_t(i)], ntrtype1[m], i, 5,
                     "ORVANE_INIT: type I start time wrong");
  }
  check_ath2_size();
  start_node_histories();
}

void init_structures_sources() {
  if (ihydraulics != 0) init_structures();
  if (if_source != 1) return;
  read_source_sink();
  warn_shared_elements();
  start_source_histories();
}

void init_bnd_reset() {
  history_files.close();
  hydraulic_structures::structures.deallocate();
  hydraulic_structures::series_files.clear();
  release(jspc, tamp, tfreq, tnf, tear, amig, ff, face, emo, efa, umo, ufa, vmo, vfa, ieg_source,
          ieg_sink, ath3);
}

}  // namespace orvane
