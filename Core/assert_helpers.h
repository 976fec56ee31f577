// Assertion routines for test drivers of orvane_plain: each checks one condition and, when it
// fails, writes a four-line report to standard output and, when asked, ends the program.
// Nothing in the model calls them.
#pragma once

#include <span>
#include <string_view>

namespace orvane {

void assert_true(bool condition, std::string_view message, std::string_view file, int line,
                 bool fatal);
void assert_equal_int(int a, int b, std::string_view file, int line, bool parallel, bool fatal);
void assert_equal_int_array(std::span<const int> a, std::span<const int> b, std::string_view file,
                            int line, bool parallel, bool fatal);
void assert_close_real(double a, double b, double reltol, std::string_view file, int line,
                       bool parallel, bool fatal);
void assert_close_real_array(std::span<const double> a, std::span<const double> b, double reltol,
                             std::string_view file, int line, bool parallel, bool fatal);
// Collective over comm: reports once, from the lowest failing rank, with the failure count.
void assert_parallel_report(bool condition, std::string_view message, std::string_view file,
                            int line, bool fatal);
// Always reports, with `detail` as the third line; never stops.
void assert_fail_report(std::string_view message, std::string_view file, int line,
                        std::string_view detail);

}  // namespace orvane
