// Assertion routines: the four-line report, the serial and the parallel mode.
#include "Core/assert_helpers.h"

#include <mpi.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "Core/orvane_format.h"
#include "Core/orvane_msgp.h"
#include "Core/orvane_units.h"

namespace orvane {

namespace {

constexpr std::size_t kMessageLength = 1028;  // the message and summary texts
constexpr int kStopFailed = 2;                // stop code of a fatal failure
constexpr int kStopNoMpi = 1;                 // stop code of a parallel check without MPI

// Only shortens: a text within the limit passes unchanged, a longer one loses its tail.
std::string cut(std::string s) {
  if (s.size() > kMessageLength) s.resize(kMessageLength);
  return s;
}

// Trailing blanks are trimmed, so padded names and messages print tight. The flush comes last
// because a caller may end the process right afterwards, and MPI_Abort need not write out buffered
// text.
void report(std::string_view message, std::string_view file, int line, std::string_view third) {
  const int out = unit::stdout_unit;
  write_line(out,
             "ASSERTION FAILED: " + std::string(trim_right(file)) + "(" + fmt_i(line, 6) + "):");
  write_line(out, trim_right(message));
  write_line(out, trim_right(third));
  write_line(out, free_format("****"));
  flush_units();
}

// True only between MPI_Init and MPI_Finalize, the span in which communication is allowed. Both
// queries are legal at any time; one that fails counts as not running.
bool mpi_running() {
  int started = 0, finished = 0;
  if (MPI_Initialized(&started) != MPI_SUCCESS || !started) return false;
  return MPI_Finalized(&finished) == MPI_SUCCESS && !finished;
}

// A serial failure ends every process when MPI runs (a lone exit would leave the others
// waiting in their next collective), else the program alone.
[[noreturn]] void stop_failed() {
  if (mpi_running()) MPI_Abort(MPI_COMM_WORLD, kStopFailed);
  std::exit(kStopFailed);
}

void conclude(bool ok, const std::string& message, std::string_view file, int line, bool parallel,
              bool fatal) {
  // This must precede the return on success: a passing rank that left early would never join the
  // reductions, and the other ranks would wait for it.
  if (parallel) return assert_parallel_report(ok, message, file, line, fatal);
  if (ok) return;
  report(message, file, line, "Serial failure");
  if (fatal) stop_failed();
}

// Each value of v as a free-layout item, appended to l.
template <class T>
void append_all(FreeLine& l, std::span<const T> v) {
  for (const T& x : v) l.num(x);
}

}  // namespace

void assert_true(bool condition, std::string_view message, std::string_view file, int line,
                 bool fatal) {
  conclude(condition, cut(std::string(trim_right(message))), file, line, false, fatal);
}

void assert_equal_int(int a, int b, std::string_view file, int line, bool parallel, bool fatal) {
  conclude(a == b, cut(free_format(a, " == ", b)), file, line, parallel, fatal);
}

void assert_equal_int_array(std::span<const int> a, std::span<const int> b, std::string_view file,
                            int line, bool parallel, bool fatal) {
  FreeLine l;
  append_all(l, a);
  l.text(" == ");
  append_all(l, b);
  // Elements are compared only when the sizes agree, which keeps b[i] in range; two empty arrays
  // pass.
  bool ok = a.size() == b.size();
  if (ok) {
    // Differences in 64 bits: two ints may lie further apart than an int holds.
    for (std::size_t i = 0; i < a.size(); ++i)
      if (std::int64_t(a[i]) - b[i] != 0) ok = false;
    l.text(" (array comparison)");
  } else {
    l.text(" (array size mismatch)");
  }
  conclude(ok, cut(l.str()), file, line, parallel, fatal);
}

// The tolerance scales with a, so the order of the arguments matters: with reltol 0.5, a = 2 and b
// = 1 pass (1 <= 1), but a = 1 and b = 2 fail (1 > 0.5).
void assert_close_real(double a, double b, double reltol, std::string_view file, int line,
                       bool parallel, bool fatal) {
  // Written so that a NaN anywhere fails.
  const bool ok = std::abs(a - b) <= std::abs(reltol * a);
  conclude(ok, cut(free_format(a, " ~= ", b, " reltol = ", reltol)), file, line, parallel, fatal);
}

// One tolerance serves the whole array: the largest difference is held against reltol times the
// largest |a|. With a = {100, 1}, b = {100, 1.5} and reltol 0.01, 0.5 <= 1 passes although the
// second pair differs by half.
void assert_close_real_array(std::span<const double> a, std::span<const double> b, double reltol,
                             std::string_view file, int line, bool parallel, bool fatal) {
  FreeLine l;
  append_all(l, a);
  l.text(" ~= ");
  append_all(l, b);
  l.text(" reltol = ").num(reltol);
  bool ok = a.size() == b.size();
  if (ok) {
    double diff = 0, amax = 0;
    bool nan = false;
    for (std::size_t i = 0; i < a.size(); ++i) {
      const double d = std::abs(a[i] - b[i]);
      // A NaN compares false with everything and would drop out of the maximum below, so it is
      // remembered separately.
      if (std::isnan(d)) nan = true;
      diff = d > diff ? d : diff;
      amax = std::abs(a[i]) > amax ? std::abs(a[i]) : amax;
    }
    ok = !nan && diff <= std::abs(reltol * amax);
    l.text(" (array compare)");
  } else {
    l.text(" (array size mismatch)");
  }
  conclude(ok, cut(l.str()), file, line, parallel, fatal);
}

void assert_parallel_report(bool condition, std::string_view message, std::string_view file,
                            int line, bool fatal) {
  if (!mpi_running()) {
    // Without MPI the program stops here even when the condition holds and fatal is false.
    report(message, file, line, "Testing in parallel mode but MPI never initialize.");
    std::exit(kStopNoMpi);
  }
  using orvane_msgp::comm;
  int rank = 0;
  orvane_msgp::mpi_check(MPI_Comm_rank(comm, &rank), "MPI_Comm_rank");
  int f = condition ? 0 : 1, failed = 0;
  orvane_msgp::mpi_check(MPI_Allreduce(&f, &failed, 1, MPI_INT, MPI_SUM, comm), "MPI_Allreduce");
  if (failed == 0) return;
  // Passing ranks offer the largest int, so they cannot win the minimum. If ranks 2 and 5 fail,
  // failed is 2, lowest is 2 and rank 2 alone reports.
  int mine = condition ? 2147483647 : rank, lowest = 0;
  orvane_msgp::mpi_check(MPI_Allreduce(&mine, &lowest, 1, MPI_INT, MPI_MIN, comm), "MPI_Allreduce");
  if (rank == lowest) {
    const std::string summary = cut("Num processors failed: " + fmt_i(failed, 5) + fmt_x(8) +
                                    "Lowest MPI rank that failed: " + fmt_i(lowest, 5));
    report(message, file, line, summary);
  }
  // Passing ranks get here too, since failed is the same on every rank; with the same fatal
  // everywhere, all of them finalize and exit together.
  if (fatal) {
    orvane_msgp::parallel_finalize();
    std::exit(kStopFailed);
  }
}

void assert_fail_report(std::string_view message, std::string_view file, int line,
                        std::string_view detail) {
  report(message, file, line, detail);
}

}  // namespace orvane
