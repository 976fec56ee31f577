// Stage 7: the boundary and source histories at the model time. Reads time_stamp, ramp_ss, the
// boundary types and counts, the record pairs with their times and the next records of
// elev.th, flux.th, the type-1 tracer histories, elev2D.th, uv3D.th, the 3-D tracer
// histories, vsource.th, msource.th and vsink.th; leaves the pairs advanced and eth, qthcon,
// trth, uthnd, vthnd (for the boundaries these files serve), vsource_e and msource.
#include <cstdint>
#include <span>
#include <string_view>

#include "Core/orvane_format.h"
#include "Core/orvane_glbl.h"
#include "Hydro/history_files.h"
#include "Hydro/orvane_step.h"
#include "Hydro/step_forcing.h"
#include "Hydro/stop_run.h"

namespace orvane {

namespace {

using namespace orvane_glbl;

constexpr std::string_view kPrefix = "STEP: ";  // stage prefix of a failed read
constexpr double kWeightLo = -1e-10;            // weights a little outside [0, 1] pass
constexpr double kWeightHi = 1.0000000001;

// ---------------------------------------------------------------- text boundary histories
// Column m of kind `kind`, n values a record: the later record moves to the earlier place and
// the next one is read once the model time has passed it.
void advance_text(TextHistory& h, int n, int m, int kind, double t) {
  if (!(t > th_time(m, 2, kind))) return;
  for (int c = 1; c <= n; ++c) ath(c, m, 1, kind) = ath(c, m, 2, kind);
  th_time(m, 1, kind) = th_time(m, 2, kind);
  th_time(m, 2, kind) = th_time(m, 2, kind) + th_dt(m, kind);
  double tr = 0;  // the record's own time is not used
  h.set_prefix(kPrefix);
  h.next(tr, n, [m, kind](std::int64_t k, double v) { ath(int(k) + 1, m, 2, kind) = v; });
}

double text_weight(std::string_view what, int m, int kind, double t) {
  return history_weight(what, t, th_time(m, 1, kind), th_time(m, 2, kind), th_dt(m, kind));
}

double text_value(int c, int m, int kind, double r) {
  return (1 - r) * ath(c, m, 1, kind) + r * ath(c, m, 2, kind);
}

// The c-th column goes to the c-th boundary j with is_type(j), given to put(j, c).
template <class IsType, class Put>
void by_column(int columns, const char* wrong, IsType&& is_type, Put&& put) {
  int c = 0;
  for (int j = 1; j <= nope_global; ++j) {
    if (!is_type(j)) continue;
    if (++c > columns) stop_run(wrong);
    put(j, c);
  }
}

void text_boundaries(double t) {
  if (nettype >= 1) {
    advance_text(history_files.elev, nettype, 1, 1, t);
    const double r = text_weight("STEP: rat out in elev.th:", 1, 1, t);
    by_column(
        nettype, "Wrong counting 1", [](int j) { return iettype(j) == 1; },
        [r](int j, int c) { eth(1, j) = text_value(c, 1, 1, r); });
  }
  if (nfltype >= 1) {
    advance_text(history_files.flux, nfltype, 1, 2, t);
    const double r = text_weight("STEP: rat out in flux.th:", 1, 2, t);
    by_column(
        nfltype, "Wrong counting 2", [](int j) { return ifltype(j) == 1; },
        [r](int j, int c) { qthcon(j) = text_value(c, 1, 2, r); });
  }
  for (int k = 1; k <= natrm; ++k) {
    if (ntrs[k] < 1 || ntrtype1[k] < 1) continue;
    for (int m = irange_tr[1][k]; m <= irange_tr[2][k]; ++m) {
      advance_text(history_files.tr[std::size_t(m)], ntrtype1[k], m, 5, t);
      const double r = text_weight("STEP: rat out in htr_.th:", m, 5, t);
      by_column(
          ntrtype1[k], "Wrong counting 5", [k](int j) { return itrtype(k, j) == 1; },
          [r, m](int j, int c) { trth(m, 1, 1, j) = text_value(c, m, 5, r); });
    }
  }
}

// ---------------------------------------------------------------- direct-access histories
// The record irec_th(kind) + 1 of h, its values (time excluded) handed to fill.
template <class Fill>
void read_next_direct(DirectHistory& h, int record, Fill&& fill) {
  h.set_prefix(kPrefix);
  const std::span<const float> rec = h.read(record);
  fill(rec.data() + 1);
}

// The record pair of kind 1 or 2: its later record of `values` per node to the earlier
// place and the next record read, once the model time has passed it.
void advance_direct(DirectHistory& h, int kind, int comps, int levels, int nodes, double t) {
  if (!(t > th_time2[2][kind])) return;
  for (int n = 1; n <= nodes; ++n)
    for (int k = 1; k <= levels; ++k)
      for (int c = 1; c <= comps; ++c) ath2(c, k, n, 1, kind) = ath2(c, k, n, 2, kind);
  ++irec_th[kind];
  read_next_direct(h, irec_th[kind], [&](const float* p) {
    for (int n = 1; n <= nodes; ++n)
      for (int k = 1; k <= levels; ++k)
        for (int c = 1; c <= comps; ++c) ath2(c, k, n, 2, kind) = *p++;
  });
  th_time2[1][kind] = th_time2[2][kind];
  th_time2[2][kind] = th_time2[2][kind] + th_dt2[kind];
}

double direct_value(int c, int k, int n, int kind, double r) {
  return (1 - r) * ath2(c, k, n, 1, kind) + r * ath2(c, k, n, 2, kind);
}

// Every node position n of the boundaries j with is_type(j), counted over them (boundary
// order, then node order): put(j, n, node) with node the position in the record.
template <class IsType, class Put>
void by_node(int boundaries, const char* wrong_b, int nodes, const char* wrong_n, IsType&& is_type,
             Put&& put) {
  int b = 0, node = 0;
  for (int j = 1; j <= nope_global; ++j) {
    if (!is_type(j)) continue;
    if (++b > boundaries) stop_run(wrong_b);
    for (int n = 1; n <= nond_global(j); ++n) {
      if (++node > nodes) stop_run(wrong_n);
      put(j, n, node);
    }
  }
}

bool has_3d_tracers(int k) {
  return ntrs[k] >= 1 && nnode_tr2[k] >= 1;
}

void direct_boundaries(double t) {
  if (nettype2 >= 1) {
    advance_direct(history_files.elev2d, 1, 1, 1, nnode_et, t);
    const double r =
        history_weight("STEP: rat out in elev2D.th:", t, th_time2[1][1], th_time2[2][1], th_dt2[1]);
    by_node(
        nettype2, "Wrong counting 7", nnode_et, "Wrong counting nodes",
        [](int j) { return iettype(j) >= 4; },
        [r](int j, int n, int node) { eth(n, j) = direct_value(1, 1, node, 1, r); });
  }
  if (nfltype2 >= 1) {
    advance_direct(history_files.uv3d, 2, 2, nvrt, nnode_fl, t);
    const double r =
        history_weight("STEP: rat out in uv3D.th:", t, th_time2[1][2], th_time2[2][2], th_dt2[2]);
    by_node(
        nfltype2, "Wrong counting 6", nnode_fl, "Wrong counting vel",
        [](int j) { return ifltype(j) >= 4 || ifltype(j) <= -4; },
        [r](int j, int n, int node) {
          for (int k = 1; k <= nvrt; ++k) {
            uthnd(k, n, j) = direct_value(1, k, node, 2, r);
            vthnd(k, n, j) = direct_value(2, k, node, 2, r);
          }
        });
  }

  // The 3-D tracer histories of all slots share one record counter and one pair of times.
  if (t > th_time2[2][5]) {
    for (int k = 1; k <= natrm; ++k) {
      if (!has_3d_tracers(k)) continue;
      const int lo = irange_tr[1][k], hi = irange_tr[2][k];
      for (int n = 1; n <= nnode_tr2[k]; ++n)
        for (int l = 1; l <= nvrt; ++l)
          for (int i = lo; i <= hi; ++i) ath2(i, l, n, 1, 5) = ath2(i, l, n, 2, 5);
      read_next_direct(history_files.tr3d[k], irec_th[5] + 1, [&](const float* p) {
        for (int n = 1; n <= nnode_tr2[k]; ++n)
          for (int l = 1; l <= nvrt; ++l)
            for (int i = lo; i <= hi; ++i) ath2(i, l, n, 2, 5) = *p++;
      });
    }
    ++irec_th[5];
    th_time2[1][5] = th_time2[1][5] + th_dt2[5];
    th_time2[2][5] = th_time2[2][5] + th_dt2[5];
  }
  for (int k = 1; k <= natrm; ++k) {
    if (!has_3d_tracers(k)) continue;
    const double r =
        history_weight("STEP: rat out in tr3D.th:", t, th_time2[1][5], th_time2[2][5], th_dt2[5]);
    const int lo = irange_tr[1][k], hi = irange_tr[2][k];
    // no boundary count of their own: every boundary may carry them
    by_node(
        nope_global, "", nnode_tr2[k], "Wrong counting tr",
        [k](int j) { return itrtype(k, j) == 4; },
        [&](int j, int n, int node) {
          for (int l = 1; l <= nvrt; ++l)
            for (int i = lo; i <= hi; ++i) trth(i, l, n, j) = direct_value(i, l, node, 5, r);
        });
  }
}

// ---------------------------------------------------------------- point sources and sinks
// A source history of kind `kind` holding `rows` values per column m = 1..cols (value k of a
// record at ath3((k - 1) % rows + 1, (k - 1) / rows + 1)): advanced once the model time has
// passed its later record.
void advance_source(TextHistory& h, int rows, int cols, int kind, double t) {
  if (!(t > th_time3[2][kind])) return;
  for (int m = 1; m <= cols; ++m)
    for (int i = 1; i <= rows; ++i) ath3(i, m, 1, kind) = ath3(i, m, 2, kind);
  th_time3[1][kind] = th_time3[2][kind];
  th_time3[2][kind] = th_time3[2][kind] + th_dt3[kind];
  double tr = 0;  // the record's own time is not used
  h.set_prefix(kPrefix);
  h.next(tr, std::int64_t(rows) * cols, [rows, kind](std::int64_t k, double v) {
    ath3(int(k % rows) + 1, int(k / rows) + 1, 2, kind) = v;
  });
}

double source_weight(std::string_view what, int kind, double t) {
  return history_weight(what, t, th_time3[1][kind], th_time3[2][kind], th_dt3[kind]);
}

double source_value(int i, int m, int kind, double r) {
  return (1 - r) * ath3(i, m, 1, kind) + r * ath3(i, m, 2, kind);
}

void sources_and_sinks(int it, double t) {
  for (int ie = 1; ie <= nea; ++ie) vsource_e(ie) = 0;
  if (if_source != 1) return;
  msource.fill(0);
  if (nsources >= 1) {
    advance_source(history_files.vsource, nsources, 1, 1, t);
    advance_source(history_files.msource, nsources, ntracers, 3, t);
    const double r = source_weight("STEP: rat out in vsource.th:", 1, t);
    for (int i = 1; i <= nsources; ++i) {
      const double a = ath3(i, 1, 1, 1), b = ath3(i, 1, 2, 1);
      if (!(a >= 0 && b >= 0)) stop_with("STEP: wrong vsource", it, i, a, b);
      // a later source of the same element replaces an earlier one
      if (const int ie = local_of(iegl, ieg_source(i)); ie > 0)
        vsource_e(ie) = source_value(i, 1, 1, r) * ramp_ss;
    }
    const double rm = source_weight("STEP: rat out in msource.th:", 3, t);
    for (int m = 1; m <= ntracers; ++m)
      for (int i = 1; i <= nsources; ++i)
        if (const int ie = local_of(iegl, ieg_source(i)); ie > 0)
          msource(m, ie) = source_value(i, m, 3, rm);
  }
  if (nsinks >= 1) {
    advance_source(history_files.vsink, nsinks, 1, 2, t);
    const double r = source_weight("STEP: rat out in vsink.th:", 2, t);
    for (int i = 1; i <= nsinks; ++i) {
      const double a = ath3(i, 1, 1, 2), b = ath3(i, 1, 2, 2);
      if (!(a <= 0 && b <= 0)) stop_with("STEP: wrong vsink", it, i, a, b);
      // a sink adds to a source of the same element
      if (const int ie = local_of(iegl, ieg_sink(i)); ie > 0)
        vsource_e(ie) = vsource_e(ie) + source_value(i, 1, 2, r) * ramp_ss;
    }
  }
}

}  // namespace

double history_weight(std::string_view what, double t, double t1, double t2, double dt) {
  const double r = (t - t1) / dt;
  if (!(r >= kWeightLo && r <= kWeightHi)) stop_with(what, r, t, t1, t2);
  return r;
}

void step_histories(int it) {
  const double t = time_stamp;
  text_boundaries(t);
  direct_boundaries(t);
  sources_and_sinks(it, t);
}

}  // namespace orvane
