// ELAD: one over- and undershoot spread to the neighbouring sides in the first pass, by global
// side number so that the same holds whatever the owners; the pass lines of the stage.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <span>
#include <string>
#include <vector>

#include "Core/orvane_alloc.h"
#include "Core/orvane_format.h"
#include "advection_fixture.h"

namespace {

using namespace orvane_glbl;
using advection_test::Advection;
using advection_test::channel;
using advection_test::Vel;
using orvane::free_format;
using orvane::single;
using orvane_msgp::myrank;
using orvane_msgp::nproc;
using orvane_test::abort_text;
using orvane_test::Cells;

// Global number of the side whose centre is (x, y), whichever process holds it.
int side_at(double x, double y) {
  int g = 0;
  for (int j = 1; j <= nsa; ++j)
    if (std::hypot(xcj(j) - x, ycj(j) - y) < 1e-6) g = islg(j);
  return orvane_msgp::allreduce_max(g, "test");
}

// Local copy of global side g, 0 when this process does not hold it.
int local_side(int g) {
  for (int j = 1; j <= nsa; ++j)
    if (islg(j) == g) return j;
  return 0;
}

// Whether resident side j shares an element and a node with global side g, j not g.
bool next_to(int j, int g) {
  if (islg(j) == g) return false;
  for (int m = 1; m <= 2; ++m) {
    const int e = isdel(m, j);
    if (e <= 0) continue;
    for (int l = 1; l <= i34(e); ++l) {
      const int s = elside(l, e);
      if (islg(s) != g) continue;
      for (int a = 1; a <= 2; ++a)
        for (int b = 1; b <= 2; ++b)
          if (isidenode(a, j) == isidenode(b, s)) return true;
    }
  }
  return false;
}

class AdvectionElad : public Advection {
 protected:
  void SetUp() override {
    Advection::SetUp();
    c_ = channel(12, 3, Cells::tri);
    inter_mom = -1;
  }
  // Bounds [-1, 1] for both components everywhere, sdbt 0 but at global side g: s above the
  // u bound and s below the v bound.
  void spike(int g, double s) {
    orvane::AllocGroup("test")(bounds_, 4, nvrt, nsa)(w96_, 2, nvrt, nsa)(w97_, 2, nvrt, nsa);
    for (int j = 1; j <= nsa; ++j)
      for (int k = 1; k <= nvrt; ++k) {
        bounds_(1, k, j) = bounds_(3, k, j) = 1;
        bounds_(2, k, j) = bounds_(4, k, j) = -1;
        const bool at = islg(j) == g;
        sdbt(1, k, j) = at ? 1 + s : 0;
        sdbt(2, k, j) = at ? -1 - s : 0;
      }
  }
  orvane_test::Channel c_;
  Array3<double> bounds_, w96_, w97_;
};

TEST_F(AdvectionElad, FirstPassSpreadsOneSpike) {
  constexpr double s = 0.4;
  struct Case {
    const char* what;
    double x, y;      // centre of the spiked side
    double keep;      // share of s the side keeps after the first pass
    bool dry_second;  // the side's second element is dry
  } cases[] = {
      {"interior, on the interface of stripes 300 m wide", 300, 150, 0.5, false},
      {"on the land boundary", 450, 0, 0.75, false},
      {"second element dry", 650, 150, 1, true},
  };
  for (const auto& cs : cases) {
    SCOPED_TRACE(cs.what);
    orvane_test::TempDir tmp;
    ASSERT_EQ(prepare(c_, advection_test::stripes(c_, 300)), "");
    const int g = side_at(cs.x, cs.y);
    ASSERT_GT(g, 0);
    if (cs.dry_second) {
      // The second element of g on every process that holds it.
      int eg = 0;
      if (const int j = local_side(g); j > 0 && isdel(2, j) > 0) eg = ielg(isdel(2, j));
      eg = orvane_msgp::allreduce_max(eg, "test");
      for (int e = 1; e <= nea; ++e)
        if (ielg(e) == eg) idry_e(e) = 1;
    }
    spike(g, s);
    ASSERT_EQ(abort_text([&] { orvane::elad_correction(1, bounds_, w96_, w97_); }), "");
    std::vector<int> seen(std::size_t(ns_global), 0);  // by global side: an interface side is
                                                       // resident on both its processes
    for (int j = 1; j <= ns; ++j) {
      const bool at = islg(j) == g;
      const double share = at ? 1 + s * cs.keep : cs.dry_second ? 0 : next_to(j, g) ? s / 8 : 0;
      for (int k = kbs(j); k <= nvrt; ++k) {
        if (cs.dry_second && !at) continue;
        EXPECT_NEAR(sdbt(1, k, j), share, 1e-15) << islg(j);
        EXPECT_NEAR(sdbt(2, k, j), -share, 1e-15) << islg(j);
      }
      if (at || next_to(j, g)) seen[std::size_t(islg(j) - 1)] = 1;
    }
    // The side and its neighbours (four inside, two on the boundary), each once.
    orvane_msgp::allreduce_max(std::span<int>(seen), "test");
    EXPECT_EQ(std::count(seen.begin(), seen.end(), 1), cs.y == 0 ? 3 : 5);
    // Ghost copies hold their owners' values.
    for (int j = ns + 1; j <= nsa; ++j)
      if (islg(j) == g) {
        EXPECT_NEAR(sdbt(1, nvrt, j), 1 + s * cs.keep, 1e-15);
      }
    orvane::release(bounds_, w96_, w97_);
    orvane::step_release();
  }
}

// The pass lines: the largest excess over all processes and the pass number; the interior
// spike halves in the first pass while its neighbours stay inside their bounds.
TEST_F(AdvectionElad, EveryPassWritesItsLargestExcess) {
  orvane_test::TempDir tmp;
  ASSERT_EQ(prepare(c_, advection_test::stripes(c_, 300)), "");
  spike(side_at(300, 150), 0.4);
  ASSERT_EQ(abort_text([&] { orvane::elad_correction(2, bounds_, w96_, w97_); }), "");
  if (myrank == 0) {
    const auto lines = mirror_lines(" ELAD");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], free_format("ELAD, max over/undershoot=", single(0.4), 1));
    EXPECT_EQ(lines[1], free_format("ELAD, max over/undershoot=", single(0.2), 2));
  }
}

// The stage always makes its 15 passes: at rest the excess is 0 everywhere, and a process
// without a wet side still takes part in every pass.
TEST_F(AdvectionElad, FifteenPassesAlsoWithNothingToCorrect) {
  for (const bool one_dry : {false, true}) {
    SCOPED_TRACE(one_dry);
    orvane_test::TempDir tmp;
    ASSERT_EQ(prepare(c_, advection_test::stripes(c_, 300)), "");
    set_flow([](double, double, double) { return Vel{0, 0, 0}; });
    if (one_dry && myrank == nproc - 1) idry_s.fill(1);
    ASSERT_EQ(abort_text([] { orvane::step_advection(1); }), "");
    if (myrank == 0) {
      const auto lines = mirror_lines(" ELAD");
      ASSERT_EQ(lines.size(), std::size_t(orvane::elad_iterations));
      for (int i = 1; i <= orvane::elad_iterations; ++i)
        EXPECT_EQ(lines[std::size_t(i - 1)],
                  free_format("ELAD, max over/undershoot=", single(0.0), i));
      EXPECT_EQ(mirror_lines(" done backtracking").size(), 1u);
    }
    orvane::step_release();
  }
}

}  // namespace
