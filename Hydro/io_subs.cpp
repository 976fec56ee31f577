/*
 * Looks up single run parameters in a text file of "key = value" lines, and writes text dumps of
 * the grid points and of the timings. A lookup opens the file and scans it from the top on every
 * call, so parameters can be asked for in any order and nothing is cached. The dumps take their
 * data from the global grid arrays and from wtimer, and build each line as a string before handing
 * it to a numbered output unit. Failures to open a file or find a key go to parallel_abort with a
 * message.
 */
#include "Hydro/io_subs.h"

#include "Core/orvane_alloc.h"
#include "Core/orvane_format.h"
#include "Core/orvane_glbl.h"
#include "Core/orvane_msgp.h"
#include "Core/orvane_read.h"
#include "Core/orvane_units.h"

namespace orvane {

using orvane_glbl::errmsg;
using orvane_msgp::parallel_abort;

namespace {

constexpr std::size_t kParamLine = 90;  // only this much of a line counts

// Skips leading blanks and commas and stops at the next one, so "3, 4" gives "3". Text made only
// of separators gives an empty view. The result points into the caller's text and must not outlive
// it.
std::string_view first_item(std::string_view v) {
  std::size_t b = 0;
  while (b < v.size() && (v[b] == ' ' || v[b] == ',')) ++b;
  std::size_t e = b;
  while (e < v.size() && v[e] != ' ' && v[e] != ',') ++e;
  return v.substr(b, e - b);
}

}  // namespace

void get_param(std::string_view fname, std::string_view key, int itype, int& ivar, double& rvar,
               std::string& svar) {
  if (get_param_observer) get_param_observer(key);
  std::string_view k = key;
  while (!k.empty() && k.front() == ' ') k.remove_prefix(1);
  // The key is cut to the same length as the lines below, so that an overlong key is compared on
  // equal terms.
  k = trim_right(k.substr(0, std::min(k.size(), kParamLine)));

  FreeReader rd;
  if (!rd.open(std::string(fname))) {
    errmsg = free_format("get_param: cannot open ", fname, " to read ", k);
    parallel_abort(errmsg);
  }
  std::string raw;
  while (rd.read_line(raw)) {
    std::string_view line(raw);
    // The cut comes before the leading blanks are stripped, so indentation uses up part of the 90
    // characters.
    line = line.substr(0, std::min(line.size(), kParamLine));
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    line = trim_right(line);
    if (line.empty() || line.front() == '!') continue;
    const std::size_t ep = line.find('=');
    const std::size_t cp = line.find('!');
    const std::size_t e = ep == std::string_view::npos ? 0 : ep + 1;  // 1-based, 0 absent
    const std::size_t c = cp == std::string_view::npos ? 0 : cp + 1;
    // Positions are 1-based here, so this stops on a '!' before the first '=' or directly after
    // it: "dt=!x" has e = 3 and c = 4. With a blank between them, c = 5 passes and the value is
    // empty. The test precedes the key comparison, so such a line stops the lookup of any key that
    // has not matched earlier.
    if (c != 0 && c <= e + 1) parallel_abort("READ_PARAM: comments before =");
    const std::string_view lkey = e > 1 ? trim_right(line.substr(0, e - 1)) : std::string_view();
    // The whole key must match, including case: "dt2 = 5" does not answer a request for "dt".
    // Lines without '=' have an empty key and are passed over.
    if (lkey.empty() || lkey != k) continue;

    // In "dt = 100. ! step", e = 4 and c = 11, so six characters from offset 4 are taken, " 100.
    // ", and trimming leaves "100.".
    std::string_view val = c != 0 ? line.substr(e, c - 1 - e) : line.substr(e);
    while (!val.empty() && val.front() == ' ') val.remove_prefix(1);
    val = trim_right(val);
    switch (itype) {
      case 0:
        svar = pad_to(val, 2);
        break;
      case 1: {
        const std::string_view it = first_item(val);
        if (!parse_int(it, ivar)) {
          errmsg = free_format("get_param: bad integer for ", k, " in ", fname, ": '", it, "'");
          parallel_abort(errmsg);
        }
        break;
      }
      case 2: {
        const std::string_view it = first_item(val);
        if (!parse_real(it, rvar)) {
          errmsg = free_format("get_param: bad number for ", k, " in ", fname, ": '", it, "'");
          parallel_abort(errmsg);
        }
        break;
      }
      // A wrong type code only shows up once the key has been found.
      default:
        errmsg = free_format("read_param: unknown type:", itype);
        parallel_abort(errmsg);
    }
    // The first matching line wins; later duplicates are not read. Only the output chosen by itype
    // is assigned.
    return;
  }
  errmsg = free_format("Failed to find parameter:", key);
  parallel_abort(errmsg);
}

namespace {

std::string count_line(int n) {
  std::string l(" ");
  l += std::to_string(n);
  return l;
}

// Every item is followed by a blank as separator, and the last one is dropped again.
std::string point_line(int i, double x, double y, double d) {
  std::string l(" ");
  for (const std::string& t : {std::to_string(i), single_text(x), single_text(y), single_text(d)}) {
    l += t;
    l += ' ';
  }
  l.pop_back();
  return l;
}

}  // namespace

void write_obe() {
  using namespace orvane_glbl;
  if (!open_unit(unit::grid_dump, "sidecenters.bp", FileStatus::replace))
    parallel_abort("write_obe: cannot open sidecenters.bp");
  write_line(unit::grid_dump, " Sidegrid");
  write_line(unit::grid_dump, count_line(ns));
  for (int i = 1; i <= ns; ++i) {
    double x = xcj(i), y = ycj(i);
    // With ics other than 1 the point is given in xlon, ylat, as the mean of the side's two end
    // nodes, instead of xcj, ycj.
    if (ics != 1) {
      const int a = isidenode(1, i), b = isidenode(2, i);
      x = (xlon(a) + xlon(b)) / 2;
      y = (ylat(a) + ylat(b)) / 2;
    }
    write_line(unit::grid_dump, point_line(i, x, y, dps(i)));
  }
  // The same unit serves both dumps, so the first file is closed before the second is opened.
  close_unit(unit::grid_dump);

  if (!open_unit(unit::grid_dump, "centers.bp", FileStatus::replace))
    parallel_abort("write_obe: cannot open centers.bp");
  write_line(unit::grid_dump, " centers pts");
  write_line(unit::grid_dump, count_line(ne));
  for (int i = 1; i <= ne; ++i) {
    double x = xctr(i), y = yctr(i);
    if (ics != 1) {
      x = y = 0;
      for (int j = 1; j <= i34(i); ++j) {
        x += xlon(elnode(j, i)) / i34(i);
        y += ylat(elnode(j, i)) / i34(i);
      }
    }
    write_line(unit::grid_dump, point_line(i, x, y, dpe(i)));
  }
  close_unit(unit::grid_dump);
}

namespace {

constexpr int kTimers = 21;    // timers 0..20
// Timers 14..20 are still reduced over the processes but not printed. The name table below must
// keep this length and order.
constexpr int kReported = 14;  // timers 0..13 appear in the report
const char* const kTimerNames[kReported] = {"00 -- Total",
                                            "01 -- Init Section",
                                            "02 -- Timestepping Section",
                                            "03 -- Forcings & Prep Section",
                                            "04 -- Backtracking Section",
                                            "05 -- Turbulence Closure Section",
                                            "06 -- Matrix Preparation Section",
                                            "07 -- Wave-Cont. Solver Section",
                                            "08 -- Momentum Eqs. Solve Section",
                                            "09 -- Transport Section",
                                            "10 -- Recomputing Levels Section",
                                            "11 -- Conservation Check Section",
                                            "12 -- Global Output Section",
                                            "13 -- Hotstart Section"};

}  // namespace

// Every process must call this, because of the reductions. It changes wtimer in place, so a second
// call on the same values would add and subtract the communication times again.
void report_timers() {
  using namespace orvane_glbl;
  using orvane_msgp::comm;
  using orvane_msgp::myrank;
  using orvane_msgp::nproc;
  if (!wtimer.allocated())
    alloc_or_stop("report_timers: wtimer allocation failure", wtimer, Ext(0, kTimers - 1), 2);

  // Communication parts of the totals, then computation = wall - communication.
  for (int i = 3; i <= 13; ++i) wtimer(2, 2) += wtimer(i, 2);
  // Needs the sum into timer 2 above first. If that sum gives 6 s and timer 1 has 2 s, the total
  // becomes 8 s, and a wall time of 100 s leaves 92 s of computation.
  wtimer(0, 2) = wtimer(1, 2) + wtimer(2, 2);
  for (int i = 0; i < kTimers; ++i) wtimer(i, 1) -= wtimer(i, 2);

  double comp[kTimers], commt[kTimers], sum1[kTimers], sum2[kTimers];
  // Two doubles without padding, the layout MPI_2DOUBLE_PRECISION expects; the rank therefore
  // travels as a double and is cast back to int when printed. On equal times MINLOC and MAXLOC
  // return the lowest rank.
  struct ValRank {
    double v, r;
  } in1[kTimers], in2[kTimers], mn1[kTimers], mx1[kTimers], mn2[kTimers], mx2[kTimers];
  for (int i = 0; i < kTimers; ++i) {
    comp[i] = wtimer(i, 1);
    commt[i] = wtimer(i, 2);
    in1[i] = {comp[i], double(myrank)};
    in2[i] = {commt[i], double(myrank)};
  }
  // A timing report is no reason to stop a run: the statuses are kept but not tested.
  using orvane_msgp::mpi_unchecked;
  mpi_unchecked(MPI_Allreduce(comp, sum1, kTimers, orvane_msgp::rtype, MPI_SUM, comm));
  mpi_unchecked(MPI_Allreduce(commt, sum2, kTimers, orvane_msgp::rtype, MPI_SUM, comm));
  mpi_unchecked(MPI_Allreduce(in1, mn1, kTimers, MPI_2DOUBLE_PRECISION, MPI_MINLOC, comm));
  mpi_unchecked(MPI_Allreduce(in1, mx1, kTimers, MPI_2DOUBLE_PRECISION, MPI_MAXLOC, comm));
  mpi_unchecked(MPI_Allreduce(in2, mn2, kTimers, MPI_2DOUBLE_PRECISION, MPI_MINLOC, comm));
  mpi_unchecked(MPI_Allreduce(in2, mx2, kTimers, MPI_2DOUBLE_PRECISION, MPI_MAXLOC, comm));

  const int u = unit::timer;
  if (myrank == 0) {
    if (!open_unit(u, "timer.out", FileStatus::replace))
      parallel_abort("report_timers: cannot open timer.out");
    write_line(u, "# ********** Timer Index Mapping **********");
    for (const char* n : kTimerNames) write_line(u, std::string("# ") + n);
    write_line(u, "");
    write_line(u, "");
    write_line(u, "# ********** Average, Min & Max Times in secs **********");
    write_line(u,
               "ID        CompT     MinCompT RankMinCompT     MaxCompT RankMaxCompT        CommT"
               "     MinCommT RankMinCommT     MaxCommT RankMaxCommT");
    for (int i = 0; i < kReported; ++i) {
      std::string l = fmt_i(i, 2, 2);
      l += fmt_e(sum1[i] / nproc, 13, 6) + fmt_e(mn1[i].v, 13, 6) + fmt_i(int(mn1[i].r), 13) +
           fmt_e(mx1[i].v, 13, 6) + fmt_i(int(mx1[i].r), 13);
      l += fmt_e(sum2[i] / nproc, 13, 6) + fmt_e(mn2[i].v, 13, 6) + fmt_i(int(mn2[i].r), 13) +
           fmt_e(mx2[i].v, 13, 6) + fmt_i(int(mx2[i].r), 13);
      write_line(u, l);
    }
    // With several processes rank 0 must let go of the file here, since each section reopens it to
    // append. A single process keeps it open and goes on writing.
    if (nproc > 1) close_unit(u);
  }

  // Adds one table with a row per process. Rank 0 also writes the title and column heads, so it
  // has to go first for the table to read properly. Each process opens the file only after the
  // synchronising call and closes it before the next one.
  auto section = [&](int step, const char* title, const char* rows, const double* vals) {
    orvane_msgp::parallel_rrsync(step);
    if (nproc > 1 && !open_unit(u, "timer.out", FileStatus::append))
      parallel_abort("report_timers: cannot open timer.out");
    if (myrank == 0) {
      write_line(u, "");
      write_line(u, "");
      write_line(u, title);
      write_line(u, rows);
      std::string h = "# Rank";
      // The width of 13 matches the fmt_e fields of the rows, which keeps the timer numbers above
      // their columns.
      for (int i = 0; i < kReported; ++i) h += fmt_i(i, 13);
      write_line(u, h);
    }
    std::string l = "# " + fmt_i(myrank, 4, 4);
    for (int i = 0; i < kReported; ++i) l += fmt_e(vals[i], 13, 6);
    write_line(u, l);
    if (nproc > 1) close_unit(u);
  };
  section(1, "# ********** Computation Times (sec) For Each MPI Task **********",
          "# ********** Rows = Ranks; Columns = Timers      **********", comp);
  section(2, "# ********** Communication Times For Each MPI Task **********",
          "# ********** Rows = Ranks; Columns = Timers        **********", commt);
  // Closes the sequence of steps 1 and 2 started by the sections; another section would have to be
  // fitted into this numbering.
  orvane_msgp::parallel_rrsync(-2);
}

}  // namespace orvane
