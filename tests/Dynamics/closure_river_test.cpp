// The river closure (itur 5) on a channel: the viscosity of a uniform slope and depth at
// every level, a dry element in a node's ball, ghost nodes holding their owners' values, and
// its allocation stop.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "Core/orvane_array.h"
#include "Core/orvane_glbl.h"
#include "Core/orvane_msgp.h"
#include "Core/orvane_sp.h"
#include "Hydro/orvane_step.h"
#include "closure_fixture.h"
#include "test_support.h"

using namespace orvane_glbl;
using orvane::sp;

namespace {

constexpr double kSlope = 0.002;  // bed slope along the channel [-]

orvane_test::Channel sloping_channel() {
  orvane_test::Channel c;
  c.nx = 6, c.ny = 2, c.dx = c.dy = 100, c.depth0 = 5, c.depth_x = kSlope, c.nvrt = 4;
  return c;
}

// 0.2088 sqrt(S) H^1.5 with S the mean slope of the node's ball and H its depth (at rest).
double expected(int i, double slope) {
  const double h = 5 + kSlope * xnd(i);
  return sp(0.2088) * std::sqrt(slope) * h * std::sqrt(h);
}

// "" when every wet node here (ghosts too, unless resident_only) holds want(i) at its levels
// from the bottom up and 0 below, else the first difference.
std::string check(const std::function<double(int)>& want, bool resident_only) {
  for (int i = 1; i <= (resident_only ? np : npa); ++i)
    for (int k = 1; k <= nvrt; ++k) {
      const double w = k < kbp(i) ? 0 : want(i);
      for (const auto* a : {&dfv, &dfh})
        if (!(std::fabs((*a)(k, i) - w) <= 1e-12 * w))
          return "node " + std::to_string(iplg(i)) + " level " + std::to_string(k) + ": " +
                 orvane_gridgen::num((*a)(k, i)) + ", not " + orvane_gridgen::num(w);
    }
  return "";
}

TEST(ClosureRiver, UniformSlope) {
  orvane_test::TempDir tmp;
  closure_test::setup_channel_state(sloping_channel());
  itur = 5;
  dfv.fill(-1), dfh.fill(-1);
  orvane::step_closure(1);
  EXPECT_EQ(check([](int i) { return expected(i, kSlope); }, false), "");
  const std::string last = closure_test::last_log_line();
  if (orvane_msgp::myrank == 0) {
    EXPECT_EQ(last, " done turbulence closure (River)...");
  }
}

// A dry element counts as flat: the nodes around it take the mean with one slope of 0.
TEST(ClosureRiver, DryElementCountsFlat) {
  orvane_test::TempDir tmp;
  const auto c = sloping_channel();
  closure_test::setup_channel_state(c);
  itur = 5;
  constexpr int kDry = 8;  // an element inside the channel
  if (const int e = local_of(iegl, kDry); e > 0) idry_e(e) = 1;
  const auto corners = orvane_gridgen::elements(c)[kDry - 1];
  const std::set<int> around(corners.begin(), corners.end());
  orvane::step_closure(1);
  EXPECT_EQ(check(
                [&](int i) {
                  const int n = nne(i), flat = int(around.count(iplg(i)));
                  return expected(i, kSlope * (n - flat) / n);
                },
                true),
            "");
}

// Every copy of a node holds the same values, on a bed whose slope changes from element to
// element.
TEST(ClosureRiver, GhostsHoldTheOwnersValues) {
  orvane_test::TempDir tmp;
  auto c = sloping_channel();
  c.depth = [](double x, double y) { return 5 + 1e-5 * x * x + 2e-3 * y + 1e-6 * x * y; };
  closure_test::setup_channel_state(c);
  itur = 5;
  orvane::step_closure(1);
  const std::size_t n = std::size_t(np_global) * std::size_t(nvrt);
  std::vector<double> hi(n, -std::numeric_limits<double>::infinity());
  std::vector<double> lo(n, std::numeric_limits<double>::infinity());
  for (int i = 1; i <= npa; ++i)
    for (int k = 1; k <= nvrt; ++k) {
      const std::size_t at = std::size_t(iplg(i) - 1) * std::size_t(nvrt) + std::size_t(k - 1);
      hi[at] = std::max(hi[at], dfv(k, i)), lo[at] = std::min(lo[at], dfv(k, i));
    }
  orvane_msgp::allreduce_max(std::span<double>(hi), "test: MPI_Allreduce");
  orvane_msgp::allreduce_min(std::span<double>(lo), "test: MPI_Allreduce");
  int differ = 0, positive = 0;
  for (std::size_t m = 0; m < n; ++m) differ += hi[m] != lo[m], positive += lo[m] > 0;
  EXPECT_EQ(differ, 0);
  EXPECT_EQ(positive, int(n));
}

TEST(ClosureRiver, AllocationStop) {
  orvane_test::TempDir tmp;
  closure_test::setup_channel_state(sloping_channel());
  itur = 5;
  orvane::alloc_failure_at = 1;
  EXPECT_EQ(orvane_test::abort_text([] { orvane::step_closure(1); }),
            " iturb==5 allocation failure");
}

}  // namespace
