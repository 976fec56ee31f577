// Assertion helpers: the exact four-line reports of failing checks (messages in the free
// layout), silence of passing ones, and the parallel summary from the lowest failing rank.
#include "Core/assert_helpers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "Core/orvane_format.h"
#include "Core/orvane_msgp.h"

namespace {

using namespace orvane;

// Runs f with stdout redirected and returns what it printed. GoogleTest allows one stdout capture
// at a time, so f must neither capture stdout itself nor leave by an exception.
std::string captured(const std::function<void()>& f) {
  testing::internal::CaptureStdout();
  f();
  return testing::internal::GetCapturedStdout();
}

// Builds the expected text with the line number right-aligned in six columns, so 7 becomes five
// blanks and "7". The number may have at most six digits, because the padding length is unsigned
// and would wrap below zero.
std::string serial_report(const std::string& file, int line, const std::string& message) {
  return "ASSERTION FAILED: " + file + "(" + std::string(6 - std::to_string(line).size(), ' ') +
         std::to_string(line) + "):\n" + message + "\nSerial failure\n ****\n";
}

TEST(AssertHelpers, SerialReportsAndSilence) {
  // NaN compares unequal even to itself, so the NaN cases must fail although both arguments are
  // the same and the tolerance is 1.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::vector<int> i3{3, 4}, i3b{3, 4}, i1{3}, none{};
  // 2.0 and 2.1 differ by 0.1, a twentieth of 2.0, which lies between the two tolerances used
  // below: 0.06 passes and 0.04 fails.
  const std::vector<double> r2{1.0, 2.0}, r2b{1.0, 2.1}, rn{1.0, nan}, rnone{};
  // Each check ends with a false stop flag, so that a failing one returns and its output can be
  // compared instead of ending the process.
  struct Case {
    const char* name;
    std::function<void()> check;
    std::string message;  // "" when the check passes
  } cases[] = {
      {"int equal", [] { assert_equal_int(3, 3, "t.cpp", 7, false, false); }, ""},
      {"int differ", [] { assert_equal_int(3, 4, "t.cpp", 7, false, false); },
       free_format(3, " == ", 4)},
      {"true", [] { assert_true(true, "never", "t.cpp", 7, false); }, ""},
      {"false, blanks cut", [] { assert_true(false, "it broke   ", "t.cpp", 7, false); },
       "it broke"},
      {"int arrays equal", [&] { assert_equal_int_array(i3, i3b, "t.cpp", 7, false, false); }, ""},
      {"int arrays sizes", [&] { assert_equal_int_array(i3, i1, "t.cpp", 7, false, false); },
       free_format(3, 4, " == ", 3, " (array size mismatch)")},
      {"int arrays empty", [&] { assert_equal_int_array(none, none, "t.cpp", 7, false, false); },
       ""},
      {"int extremes",
       [] {
         // The smallest int has no positive counterpart, so an absolute difference taken in int
         // would overflow; the check must still see the values as different.
         const std::vector<int> a{std::numeric_limits<int>::min()}, b{0};
         assert_equal_int_array(a, b, "t.cpp", 7, false, false);
       },
       free_format(std::numeric_limits<int>::min(), " == ", 0, " (array comparison)")},
      {"real close", [] { assert_close_real(100, 100.5, 0.01, "t.cpp", 7, false, false); }, ""},
      {"real a = 0", [] { assert_close_real(0, 1e-300, 1e10, "t.cpp", 7, false, false); },
       free_format(0.0, " ~= ", 1e-300, " reltol = ", 1e10)},
      {"real tol 0 equal", [] { assert_close_real(2.5, 2.5, 0, "t.cpp", 7, false, false); }, ""},
      {"real NaN", [nan] { assert_close_real(nan, nan, 1, "t.cpp", 7, false, false); },
       free_format(nan, " ~= ", nan, " reltol = ", 1.0)},
      {"real arrays close",
       [&] { assert_close_real_array(r2, r2b, 0.06, "t.cpp", 7, false, false); }, ""},
      {"real arrays far", [&] { assert_close_real_array(r2, r2b, 0.04, "t.cpp", 7, false, false); },
       free_format(1.0, 2.0, " ~= ", 1.0, 2.1, " reltol = ", 0.04, " (array compare)")},
      {"real arrays NaN", [&] { assert_close_real_array(rn, rn, 1, "t.cpp", 7, false, false); },
       free_format(1.0, nan, " ~= ", 1.0, nan, " reltol = ", 1.0, " (array compare)")},
      {"real arrays empty",
       [&] { assert_close_real_array(rnone, rnone, 1, "t.cpp", 7, false, false); }, ""},
      // The line's blank, then 100 items of 12 characters: the text is cut at 1028, inside item
      // 86, whose blanks go.
      {"long message cut",
       [] {
         // The sizes 100 and 1 differ, so the check fails with a message far longer than the
         // limit.
         const std::vector<int> many(100, 7), one{8};
         assert_equal_int_array(many, one, "t.cpp", 7, false, false);
       },
       [] {
         // The blank and 85 items take 1 + 85 * 12 = 1021 characters. The 7 left before the cut
         // hold only blanks of item 86, whose digit comes last.
         std::string m = " ";
         for (int i = 0; i < 85; ++i) m += std::string(11, ' ') + "7";
         return m;
       }()},
  };
  for (const auto& c : cases) {
    const std::string out = captured(c.check);
    // An empty message stands for a passing check, which must print nothing at all, not a report
    // with an empty text.
    const std::string want = c.message.empty() ? "" : serial_report("t.cpp", 7, c.message);
    EXPECT_EQ(out, want) << c.name;
  }
}

TEST(AssertHelpers, FileNameWithoutBlanksAndDetailLine) {
  // The blanks after the name must not reach the report, and 123456 fills all six columns, leaving
  // no padding.
  const std::string file = std::string(40, 'f') + "    ";
  EXPECT_EQ(captured([&] { assert_fail_report("msg  ", file, 123456, "the detail  "); }),
            "ASSERTION FAILED: " + std::string(40, 'f') + "(123456):\nmsg\nthe detail\n ****\n");
}

// Every rank calls; ranks 1 and 3 fail (only those below nproc exist).
TEST(AssertHelpers, ParallelReportFromLowestFailingRank) {
  const int rank = orvane_msgp::myrank, nproc = orvane_msgp::nproc;
  const bool fails = rank == 1 || rank == 3;
  const std::string out =
      captured([&] { assert_parallel_report(!fails, "rank failed", "p.cpp", 9, false); });
  // Rank 1 exists from two processes on and rank 3 from four, so this gives 0 for one process, 1
  // for two or three and 2 beyond.
  const int failed = (nproc > 1) + (nproc > 3);
  // Each process captures only its own stdout, so rank 3 must stay silent too when it fails: rank
  // 1 reports for both.
  if (failed == 0 || rank != 1) {
    EXPECT_EQ(out, "");
  } else {
    // The fixed blanks before the count suit a single digit, which is enough as at most two ranks
    // fail.
    EXPECT_EQ(out, std::string("ASSERTION FAILED: p.cpp(     9):\nrank failed\n") +
                       "Num processors failed:     " + std::to_string(failed) +
                       "        Lowest MPI rank that failed:     1\n ****\n");
  }
  // Passing everywhere: nothing, on every rank; the value forms hand over to the same summary.
  EXPECT_EQ(captured([] { assert_equal_int(1, 1, "p.cpp", 9, true, true); }), "");
}

}  // namespace
