// Stage 12 in Eulerian form (iupwind_mom 1): the median-dual momentum flux at the nodes and the
// vertical advection along each side's column, against flows whose advection is known.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "advection_fixture.h"

namespace {

using namespace orvane_glbl;
using advection_test::Advection;
using advection_test::channel;
using advection_test::Flow;
using advection_test::Vel;
using orvane_test::abort_text;
using orvane_test::Cells;

class AdvectionEulerian : public Advection {
 protected:
  void SetUp() override {
    Advection::SetUp();
    iupwind_mom = 1;
  }
};

// Flows uniform along the channel (v = 0 at its land walls): the flux into each node's cell
// balances the flux out, also through the open ends, so the advection left is the vertical one,
// -dt w du/dz exactly for u linear in z and w uniform.
TEST_F(AdvectionEulerian, FlowsOfKnownAdvection) {
  struct Case {
    const char* what;
    Flow flow;
    double dudz;  // du/dz of every column [s-1]
    double w;     // the vertical velocity [m s-1]
  } cases[] = {
      {"at rest",
       [](double, double, double) {
         return Vel{0, 0, 0};
       },
       0, 0},
      {"uniform",
       [](double, double, double) {
         return Vel{0.4, 0, 0};
       },
       0, 0},
      {"sheared, rising",
       [](double, double, double z) {
         return Vel{0.4 - 0.03 * z, 0, 2e-3};
       },
       -0.03, 2e-3},
  };
  for (const Cells cells : {Cells::tri, Cells::mixed}) {
    const auto c = channel(8, 3, cells);
    for (const auto& cs : cases) {
      SCOPED_TRACE(cs.what);
      orvane_test::TempDir tmp;
      ASSERT_EQ(prepare(c, advection_test::stripes(c, 300)), "");
      set_flow(cs.flow);
      sdbt.fill(7);  // all overwritten
      ASSERT_EQ(abort_text([] { orvane::step_advection(1); }), "");
      for (int i = 1; i <= npa; ++i)
        for (int k = 1; k <= nvrt; ++k) {
          EXPECT_NEAR(bcc(1, k, i), 0, 1e-14) << iplg(i);
          EXPECT_NEAR(bcc(2, k, i), 0, 1e-14) << iplg(i);
        }
      for (int j = 1; j <= nsa; ++j)
        for (int k = kbs(j); k <= nvrt; ++k) {
          EXPECT_NEAR(sdbt(1, k, j), su2(k, j) - dt * cs.w * cs.dudz, 1e-12) << islg(j);
          EXPECT_EQ(sdbt(2, k, j), 0) << islg(j);
          EXPECT_EQ(sdbt(3, k, j), 0);
          EXPECT_EQ(sdbt(4, k, j), 0);
        }
      EXPECT_TRUE(mirror_lines(" done backtracking").empty());
      orvane::step_release();
    }
  }
}

// A crosswind meets the land walls: the cells of interior nodes still balance, those on the
// walls do not; a wet node whose elements are all dry keeps 0.
TEST_F(AdvectionEulerian, InteriorNodesBalanceAndDryBallsKeepZero) {
  orvane_test::TempDir tmp;
  const auto c = channel(8, 4, Cells::tri);
  ASSERT_EQ(prepare(c, advection_test::stripes(c, 300)), "");
  set_flow([](double, double, double) { return Vel{0.4, 0.3, 0}; });
  // Global node 24 (x = 500, y = 200) in the middle of the channel, its ball made dry
  // wherever its elements are held.
  constexpr int kDryBall = 2 * 9 + 5 + 1;
  for (int i = 1; i <= npa; ++i) {
    if (iplg(i) != kDryBall) continue;
    for (int m = 1; m <= nne(i); ++m)
      if (indel(m, i) > 0) idry_e(indel(m, i)) = 1;
  }
  ASSERT_EQ(abort_text([] { orvane::step_advection(1); }), "");
  int walls = 0;
  for (int i = 1; i <= npa; ++i) {
    const double y = ynd(i);
    const bool wall = y == 0 || y == 400;
    const bool near_dry = std::hypot(xnd(i) - 500, y - 200) < 150;  // shares a dry element
    if (wall) {
      walls += std::fabs(bcc(2, nvrt, i)) > 1e-6;
    } else if (iplg(i) == kDryBall || !near_dry) {
      for (int k = 1; k <= nvrt; ++k) {
        EXPECT_NEAR(bcc(1, k, i), 0, 1e-14) << iplg(i);
        EXPECT_NEAR(bcc(2, k, i), 0, 1e-14) << iplg(i);
      }
    }
  }
  EXPECT_GT(orvane_msgp::allreduce_sum(walls, "test"), 0);

  // A flow that speeds up along the channel leaves advection at every interior node (about
  // 2 u du/dx), but the node of the dry ball still has no cell and keeps 0.
  set_flow([](double x, double, double) { return Vel{0.4 + 1e-3 * x, 0, 0}; });
  ASSERT_EQ(abort_text([] { orvane::step_advection(1); }), "");
  int advected = 0;
  for (int i = 1; i <= npa; ++i) {
    if (iplg(i) == kDryBall) {
      for (int k = 1; k <= nvrt; ++k) {
        EXPECT_EQ(bcc(1, k, i), 0) << k;
        EXPECT_EQ(bcc(2, k, i), 0) << k;
      }
    } else if (std::hypot(xnd(i) - 500, ynd(i) - 200) > 150 && ynd(i) != 0 && ynd(i) != 400) {
      advected += std::fabs(bcc(1, nvrt, i)) > 1e-4;
    }
  }
  EXPECT_GT(orvane_msgp::allreduce_sum(advected, "test"), 0);
}

}  // namespace
