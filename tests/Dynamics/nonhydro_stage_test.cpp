// The non-hydrostatic correction as a whole: a lake at rest stays at rest (the solver starts
// from a zero residual), the surface vertical velocity vanishes at elements with a nearly dry
// node, the surface level of the pressure stays 0 and velocities below the side bottoms are
// cleared; the refusals of set-ups the stage cannot serve and of a wet node without a wet
// element.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "Core/orvane_format.h"
#include "Core/orvane_glbl.h"
#include "Core/orvane_msgp.h"
#include "Core/orvane_units.h"
#include "nonhydro_fixture.h"

using namespace orvane_glbl;
using namespace nonhydro_test;
using orvane_test::abort_text;

namespace {

double slope(double x, double) {
  return 0.05 + 0.002 * x;
}

// Largest |a| over levels and entities 1..n of this process.
double largest(const orvane::Array2<double>& a, int n) {
  double m = 0;
  for (int j = 1; j <= n; ++j)
    for (int k = 1; k <= nvrt; ++k) m = std::max(m, std::fabs(a(k, j)));
  return m;
}

using NonhydroStage = NonhydroTest;

TEST_F(NonhydroStage, LakeAtRestStaysAtRest) {
  setup(sloping_channel(), sloping_vgrid());
  orvane::step_nonhydro(1);
  EXPECT_EQ(largest(orvane::qhat, npa), 0);
  EXPECT_EQ(largest(qnon, npa), 0);
  EXPECT_EQ(largest(su2, nsa), 0);
  EXPECT_EQ(largest(sv2, nsa), 0);
  EXPECT_EQ(largest(we, nea), 0);
  orvane::flush_units();
  if (orvane_msgp::myrank != 0) return;
  // A zero residual from the start: the solver returns after the preconditioner lines.
  EXPECT_EQ(orvane_test::read_lines("fort.29"),
            (std::vector<std::string>{"", "", "********CG2 Solve at timestep        1",
                                      " done pre-conditioner"}));
  // The stage's lines in order (values after the texts that carry one).
  std::vector<std::string> want = {" start non-hydrostatic calculation...",
                                   " done solving interim vertical vel...",
                                   " done computing divergence...",
                                   " done preparing derivatives...",
                                   " done preparing q-matrix...",
                                   " Max. sum/diagonal in qmatr= ",
                                   " Min. diagonal in qmatr= "};
  if (orvane_msgp::nproc == 1) want.push_back(" Max. asymmetry=");
  for (const char* l :
       {" done checking q-matrix...", " Max. vertical/horizontal ratio",
        " done JCG solver for non-hydrostatics...", " finished non-hydrostatic calculation"})
    want.push_back(l);
  const auto lines = orvane_test::read_lines("mirror.out");
  std::size_t at = 0;
  while (at < lines.size() && lines[at] != want[0]) ++at;
  ASSERT_EQ(lines.size() - at, want.size());
  for (std::size_t n = 0; n < want.size(); ++n)
    EXPECT_EQ(lines[at + n].substr(0, want[n].size()), want[n]) << n;
}

// A flow with divergence under a tilted surface: the correction changes the velocities, the
// surface level of qhat and qnon stays 0, levels below the bottom of wet sides come out 0,
// and elements with a node at eta2 + dp <= h0 get no surface vertical velocity.
TEST_F(NonhydroStage, CorrectionKeepsSurfaceBottomAndDryNodeRules) {
  setup(sloping_channel(), sloping_vgrid(), slope);
  stir();
  const int dry_global = 9;  // an inner node of the first column of cells
  const int p = local_of(ipgl, dry_global);
  if (p > 0) eta2(p) = h0 - dp(p);
  for (int j = 1; j <= nsa; ++j)
    if (idry_s(j) == 0)
      for (int k = 1; k < kbs(j); ++k) su2(k, j) = sv2(k, j) = 7;
  std::vector<double> u0(std::size_t(nsa) * nvrt);
  for (int j = 1; j <= nsa; ++j)
    for (int k = 1; k <= nvrt; ++k) u0[std::size_t(j - 1) * nvrt + k - 1] = su2(k, j);

  orvane::step_nonhydro(1);

  double change = 0, top = 0, lake_w = 0;
  for (int j = 1; j <= nsa; ++j)
    for (int k = 1; k <= nvrt; ++k) {
      if (idry_s(j) == 0 && k < kbs(j)) {
        ASSERT_EQ(su2(k, j), 0) << "side " << j << " level " << k;
        ASSERT_EQ(sv2(k, j), 0) << "side " << j << " level " << k;
      } else {
        change = std::max(change, std::fabs(su2(k, j) - u0[std::size_t(j - 1) * nvrt + k - 1]));
      }
    }
  for (int i = 1; i <= npa; ++i)
    top = std::max({top, std::fabs(orvane::qhat(nvrt, i)), std::fabs(qnon(nvrt, i))});
  EXPECT_EQ(top, 0);
  EXPECT_GT(orvane_msgp::allreduce_max(change, "test"), 0);
  EXPECT_GT(orvane_msgp::allreduce_max(largest(qnon, npa), "test"), 0);
  for (int ie = 1; ie <= nea; ++ie) {
    if (idry_e(ie) == 1) continue;
    bool touches = false;
    for (int m = 1; m <= 3; ++m) touches |= elnode(m, ie) == p && p > 0;
    if (touches)
      EXPECT_EQ(we(nvrt, ie), 0) << "element " << ielg(ie);
    else
      lake_w = std::max(lake_w, std::fabs(we(nvrt, ie)));
  }
  EXPECT_GT(orvane_msgp::allreduce_max(lake_w, "test"), 0);
}

TEST_F(NonhydroStage, RefusesSetUpsItCannotServe) {
  setup(sloping_channel(), sloping_vgrid());
  const char* head = "STEP: nonhydro needs ivcor=2, triangles and thetai>0:";
  const struct {
    int ivcor;
    bool quad;
    double theta;
  } cases[] = {{1, false, kTheta}, {2, true, kTheta}, {2, false, 0}};
  for (const auto& c : cases) {
    ivcor = c.ivcor, lhas_quad = c.quad, thetai = c.theta;
    EXPECT_EQ(abort_text([] { orvane::step_nonhydro(1); }),
              orvane::free_format(head, c.ivcor, c.quad, c.theta));
  }
  ivcor = 2, lhas_quad = false, thetai = kTheta;
}

// An interior node whose ball is dry though the node is wet has no row to assemble.
TEST_F(NonhydroStage, WetNodeWithoutWetElementStops) {
  setup(sloping_channel(), sloping_vgrid());
  const int g = 10;  // an inner node
  const int p = local_of(ipgl, g);
  for (int ie = 1; ie <= nea; ++ie)
    for (int m = 1; m <= 3; ++m)
      if (elnode(m, ie) == p && p > 0) idry_e(ie) = 1;
  orvane::nonhydro_interim(kDt);
  orvane::nonhydro_divergence(kDt);
  orvane::nonhydro_derivatives();
  const std::string text = abort_text(orvane::nonhydro_assemble);
  EXPECT_EQ(text, p > 0 && p <= np ? "MAIN: impossible 04" : "");
}

}  // namespace
