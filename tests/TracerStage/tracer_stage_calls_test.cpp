// Stage 17 around its callees: the transport scheme each itr_met calls and the diffusion
// number kept, the sediment model's arguments and bed mass, the closed gate, the run log, the
// nodal tracers rebuilt from the prisms, the backtracking test mode, and the stops.
#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "Core/orvane_format.h"
#include "Hydro/orvane_step.h"
#include "tracer_stage_fixture.h"

using namespace orvane_glbl;
using orvane::tsd;
using orvane::vsource_e;
using orvane_test::abort_text;
using tracer_stage_test::calls;

namespace {

using TracerStageCalls = tracer_stage_test::TracerStage;
using Names = std::vector<std::string>;

TEST_F(TracerStageCalls, TransportSchemeAndDiffusionNumber) {
  const struct {
    int itr_met;
    const char* scheme;
    bool tvd;
    double returned, kept;  // diffusion number returned, difnum_max_l2 after (from 0.3)
  } cases[] = {{1, "tvd", false, 0.2, 0.3},
               {2, "tvd", true, 0.7, 0.7},
               {3, "tvd_imp", true, 0.3, 0.3},
               {4, "tvd_imp", true, 0.31, 0.31}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.itr_met);
    build(tracer_test::closed_channel());
    tracer_stage_test::reset_calls();
    // Set after build(), which puts itr_met back to 3 and difnum_max_l2 to 0.
    itr_met = c.itr_met, difnum_max_l2 = 0.3;
    tracer_stage_test::difnum = c.returned;
    orvane::step_tracers(7);
    EXPECT_EQ(calls.order, (Names{"sediment", c.scheme}));
    EXPECT_EQ(calls.it, 7);
    EXPECT_EQ(calls.tvd_flag, c.tvd);
    EXPECT_EQ(calls.ntr, 3);
    EXPECT_EQ(difnum_max_l2, c.kept);
  }
}

TEST_F(TracerStageCalls, SedimentModelArgumentsAndBedMass) {
  build(tracer_test::closed_channel(), true);
  moitn0 = 11, mxitn0 = 222, rtol0 = 3e-9;
  // The velocity is uniform, so the expected speed is sqrt(0.3² + 0.4²) = 0.5 whatever the weights
  // used to average over nodes and levels.
  for (int i = 1; i <= npa; ++i)
    for (int k = 1; k <= nvrt; ++k) uu2(k, i) = 0.3, vv2(k, i) = -0.4;
  // The nodes of element 1 keep their velocity, so a zero speed there can come from the dry flag
  // alone.
  idry_e(1) = 1;
  tracer_stage_test::bed_mass = 1234.5;
  orvane::step_tracers(3);
  EXPECT_EQ(calls.it, 3);
  EXPECT_EQ(calls.moitn, 11);
  EXPECT_EQ(calls.mxitn, 222);
  EXPECT_EQ(calls.rtol, 3e-9);
  ASSERT_EQ(int(calls.speed.size()), nea);
  EXPECT_EQ(calls.speed[0], 0);  // dry
  for (int e = 2; e <= nea; ++e) EXPECT_NEAR(calls.speed[std::size_t(e - 1)], 0.5, 1e-14) << e;
  // The depth average of a uniform profile is the profile itself, which leaves just rounding to
  // tolerate. Ghost nodes are checked as well.
  for (int i = 1; i <= npa; ++i) {
    EXPECT_NEAR(dav(1, i), 0.3, 1e-14);
    EXPECT_NEAR(dav(2, i), -0.4, 1e-14);
  }
  EXPECT_EQ(tot_bedmass, 1234.5);
}

TEST_F(TracerStageCalls, RunLogLines) {
  build(tracer_test::closed_channel());
  orvane::step_tracers(1);
  if (orvane_msgp::myrank == 0) {
    EXPECT_EQ(
        tracer_test::last_log_lines(5),
        (Names{" done solving w", " Entering VODO sediment model...", " done sediment model...",
               " done tracer transport...", " done solving transport equation"}));
  }
}

// The gate is closed for ibc = 1 with ibtp = 0; either ibc = 0 or ibtp = 1 opens it. The closed
// case must skip both callees and the nodal rebuild.
TEST_F(TracerStageCalls, ClosedGateLeavesTracersAlone) {
  const struct {
    int ibc, ibtp;
    bool open;
  } cases[] = {{1, 0, false}, {1, 1, true}, {0, 0, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ibc * 10 + c.ibtp);
    build(tracer_test::closed_channel());
    tracer_stage_test::reset_calls();
    ibc = c.ibc, ibtp = c.ibtp;
    // Level 1 as the bottom prism already, so that the fill below the bed changes nothing.
    fill_prisms([](int m, int k, int e) { return m + 0.1 * std::max(k, 2) + 0.01 * ielg(e); });
    // A marker no rebuild can produce: the prism values of tracer 1 start above 1.2, so -5
    // survives at a node just when its tracers were not rebuilt.
    for (int i = 1; i <= npa; ++i)
      for (int k = 1; k <= nvrt; ++k) tr_nd(1, k, i) = -5;
    const auto before_el = tr_el;
    orvane::step_tracers(1);
    EXPECT_EQ(calls.order.size(), c.open ? 2u : 0u);
    EXPECT_EQ(std::vector<double>(tr_el.begin(), tr_el.end()),
              std::vector<double>(before_el.begin(), before_el.end()));
    EXPECT_EQ(tr_nd(1, nvrt, 1) == -5, !c.open);
    // With the gate closed the two messages are adjacent, with no sediment or transport line
    // between them.
    if (orvane_msgp::myrank == 0 && !c.open) {
      EXPECT_EQ(tracer_test::last_log_lines(2),
                (Names{" done solving w", " done solving transport equation"}));
    }
  }
}

// A tracer linear in height at the prism centres comes back exact at the interior levels of
// nodes whose elements share their levels (a flat bed there), as its top prism's value at the
// surface, and as its bottom prism's value at the bed and every level below it (bottom levels
// 1 and 2).
TEST_F(TracerStageCalls, NodalTracersFromLinearPrisms) {
  for (const int kb : {1, 2}) {
    SCOPED_TRACE(kb);
    auto c = tracer_test::closed_channel();
    c.nx = 6;
    // The bed is flat up to x = 200 and then deepens, to 12 at x = 300. Nodes are checked up to x
    // = 100, away from the slope, where neighbouring elements no longer share their levels.
    c.depth = [](double x, double) { return x <= 200 ? 10 : 10 + 0.02 * (x - 200); };
    build(c, true);
    for (int e = 1; e <= nea; ++e) kbe(e) = kb;
    const auto linear = [](int m, double z) { return 3.0 * m - 0.25 * m * z; };
    const auto centre = [](int k, int e) { return 0.5 * (ze(k, e) + ze(k - 1, e)); };
    // The field is put in during transport, so the nodal rebuild that follows starts from exactly
    // these values. For kb = 2 the max() gives prisms 1 and 2 the value of prism 3, the lowest one
    // above the bed.
    tracer_stage_test::during_transport = [&] {
      fill_prisms(
          [&](int m, int k, int e) { return linear(m, centre(std::max(k, kbe(e) + 1), e)); });
    };
    orvane::step_tracers(1);
    int checked = 0;
    for (int i = 1; i <= npa; ++i) {
      if (xnd(i) > 100 + 1e-9) continue;
      ++checked;
      int e = 0;  // an element of the node's ball held here (a ghost node's ball may reach out)
      // An entry of indel that is not positive has no element on this process, so the search goes
      // on to the first one that has.
      for (int j = 1; j <= nne(i) && e <= 0; ++j) e = indel(j, i);
      for (int m = 1; m <= 3; ++m)
        for (int k = 1; k <= nvrt; ++k) {
          // For kb = 2, levels 1 and 2 expect the centre value of prism 3, and the surface expects
          // that of prism nvrt, without extrapolation. Levels between them expect the line at the
          // node's own height.
          const double want = k <= kb     ? linear(m, centre(kb + 1, e))
                              : k == nvrt ? linear(m, centre(nvrt, e))
                                          : linear(m, znl(k, i));
          EXPECT_NEAR(tr_nd(m, k, i), want, 1e-13 * std::fabs(want)) << i << " " << m << " " << k;
        }
    }
    // A process may hold no node of the flat part, so the count is summed over the processes
    // before it is required to be positive. The sum is collective: each process has to reach it.
    EXPECT_GT(orvane_msgp::allreduce_sum(checked, "test"), 0);
  }
}

TEST_F(TracerStageCalls, BacktrackingTestMode) {
  ibtrack_test = 1;
  build(tracer_test::closed_channel(), true);
  // This closes the gate after build() has opened it, so the nodal tracers checked below cannot
  // come from the usual rebuild out of the prisms.
  ibc = 1, ibtp = 0;
  // Linear in x, y and level, so that interpolation from sides to nodes can reproduce it to
  // rounding.
  for (int j = 1; j <= nsa; ++j)
    for (int k = 1; k <= nvrt; ++k) tsd(k, j) = 2 + 0.01 * xcj(j) - 0.003 * ycj(j) + 0.1 * k;
  eta2.fill(0.3), eta1.fill(0.2), we.fill(1e-3);
  // Tracer 2 is marked to show that the test mode overwrites the first tracer alone.
  for (int i = 1; i <= npa; ++i)
    for (int k = 1; k <= nvrt; ++k) tr_nd(2, k, i) = 33;
  orvane::step_tracers(1);
  // Angular rate of a rigid rotation about the origin, u = -w y and v = w x: a node at (100, 0)
  // moves at about 0.209 in y.
  const double w = 0.0020943951023931952;
  for (int i = 1; i <= npa; ++i) {
    EXPECT_EQ(eta1(i), 0);
    EXPECT_EQ(eta2(i), 0);
    for (int k = 1; k <= nvrt; ++k) {
      EXPECT_NEAR(uu2(k, i), -w * ynd(i), 1e-15);
      EXPECT_NEAR(vv2(k, i), w * xnd(i), 1e-15);
      EXPECT_EQ(ww2(k, i), 0);
      // The linear side field at the node.
      const double t = 2 + 0.01 * xnd(i) - 0.003 * ynd(i) + 0.1 * k;
      EXPECT_NEAR(tr_nd(1, k, i), t, 1e-13) << i << " " << k;
      EXPECT_EQ(tr_nd(2, k, i), 33);
    }
  }
  for (int j = 1; j <= nsa; ++j) {
    EXPECT_NEAR(su2(nvrt, j), -w * ycj(j), 1e-15);
    EXPECT_NEAR(sv2(1, j), w * xcj(j), 1e-15);
  }
  for (int e = 1; e <= nea; ++e) EXPECT_EQ(we(nvrt, e), 0);
  // With the gate closed, neither the sediment model nor a transport scheme may run.
  EXPECT_TRUE(calls.order.empty());
}

TEST_F(TracerStageCalls, Stops) {
  const struct {
    const char* name;
    std::function<void()> change;       // made on every process
    // A function rather than a string, since the global numbers in the message exist only after
    // build() has set up the grid.
    std::function<std::string()> text;  // the stop expected
    // Shows how far the stage got: the dry side stops it between sediment and transport, the other
    // cases after transport.
    Names called;
  } cases[] = {
      {"dry side of a wet element",
       [] { idry_s(elside(2, 1)) = 1; },
       [] {
         return orvane::free_format("STEP: dry side of a wet element:", islg(elside(2, 1)),
                                    ielg(1));
       },
       {"sediment"}},
      {"isolated wet node",
       [] {
         // Dries the elements around node 1 that this process holds but leaves the node wet, so it
         // has no wet element to take a value from.
         for (int j = 1; j <= nne(1); ++j)
           if (indel(j, 1) > 0) idry_e(indel(j, 1)) = 1;
         idry(1) = 0;
       },
       [] { return orvane::free_format("Isolated wet node (9):", 1); },
       {"sediment", "tvd_imp"}},
      {"level pair without height",
       [] {
         // Collapses the prism between levels 2 and 3, which gives the zero at the end of the
         // expected message.
         for (int e = 1; e <= nea; ++e) ze(3, e) = ze(2, e);
       },
       [] { return orvane::free_format("Ratio out of bound (2):", 1, 2, 0.0); },
       {"sediment", "tvd_imp"}},
      {"no memory for the level values",
       [] { orvane::alloc_failure_at = 1; },
       [] { return std::string("STEP: fail to alloc (1.1)"); },
       {"sediment", "tvd_imp"}},
      {"empty bottom prism of a source",
       [] {
         // A positive discharge into a bottom prism of zero height: mixing needs that prism's
         // volume, which is now zero.
         for (int e = 1; e <= nea; ++e) vsource_e(e) = 1, ze(2, e) = ze(1, e);
       },
       [] { return std::string("STEP: bigv==0 (3)"); },
       {"sediment", "tvd_imp"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if_source = 1;
    build(tracer_test::closed_channel());
    tracer_stage_test::reset_calls();
    // Made after build(), which would otherwise overwrite the changed flags and levels.
    c.change();
    EXPECT_EQ(abort_text([] { orvane::step_tracers(1); }), c.text());
    EXPECT_EQ(calls.order, c.called);
  }
}

}  // namespace
