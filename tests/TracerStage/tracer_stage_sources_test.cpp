// Point sources and nudging of stage 17: the mixing rule into the bottom prism (no discharge,
// a sink, ambient water at -99, a one-prism column), the relaxation toward the initial
// tracers and toward the nudging records with its factor bounds, and the fill below the bed.
#include <cmath>
#include <string>

#include "Core/orvane_format.h"
#include "Hydro/orvane_step.h"
#include "tracer_stage_fixture.h"

using namespace orvane_glbl;
using orvane::msource;
using orvane::vsource_e;
using orvane_test::abort_text;

namespace {

using TracerStageSources = tracer_stage_test::TracerStage;

// Starting prism values: distinct per tracer and level.
double start(int m, int k) {
  return 10.0 * m + k;
}

TEST_F(TracerStageSources, MixingIntoTheBottomPrism) {
  const double n = -1e9;  // no discharge
  const struct {
    const char* name;
    double r;        // discharge over bottom-prism volume, times dt [-]; n: none, < 0: a sink
    double conc[3];  // source water of the three tracers
    int kb;          // bottom level of every element
    double want[3];  // the bottom prism afterwards, as a fraction: (start + r c) / (1 + r)
  } cases[] = {
      {"no discharge", n, {20, 40, 60}, 1, {}},
      {"sink", -1, {20, 40, 60}, 1, {}},
      {"mixed", 1, {20, 40, 60}, 1, {(12 + 20) / 2.0, (22 + 40) / 2.0, (32 + 60) / 2.0}},
      {"three volumes", 3, {21, 1, 41}, 2, {(13 + 63) / 4.0, (23 + 3) / 4.0, (33 + 123) / 4.0}},
      {"ambient water", 1, {-99, 40, -99.5}, 1, {12, (22 + 40) / 2.0, 32}},
      {"just above ambient", 1, {-98.9, 40, 0}, 1, {(12 - 98.9) / 2, (22 + 40) / 2.0, 32 / 2.0}},
      {"one-prism column", 1, {20, 40, 60}, 4, {(15 + 20) / 2.0, (25 + 40) / 2.0, (35 + 60) / 2.0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if_source = 1;
    build(tracer_test::closed_channel(), true);
    fill_prisms([](int m, int k, int) { return start(m, k); });
    for (int e = 1; e <= nea; ++e) {
      kbe(e) = c.kb;
      const double vol = (ze(c.kb + 1, e) - ze(c.kb, e)) * area(e);
      vsource_e(e) = c.r == n ? 0 : c.r * vol / dt;
      for (int m = 1; m <= 3; ++m) msource(m, e) = c.conc[m - 1];
    }
    orvane::step_tracers(1);
    const bool unchanged = c.r == n || c.r < 0;
    for (int e = 1; e <= nea; ++e)
      for (int m = 1; m <= 3; ++m) {
        for (int k = c.kb + 1; k <= nvrt; ++k) {
          const double want = k == c.kb + 1 && !unchanged ? c.want[m - 1] : start(m, k);
          EXPECT_NEAR(tr_el(m, k, e), want, 1e-13 * std::fabs(want)) << e << " " << m << " " << k;
        }
        // Below the bed: the bottom prism's values.
        for (int k = 1; k <= c.kb; ++k) EXPECT_EQ(tr_el(m, k, e), tr_el(m, c.kb + 1, e));
      }
  }
}

TEST_F(TracerStageSources, NudgingTowardTargets) {
  const struct {
    double rate_dt;  // relaxation rate times dt at every node [-]
    int kb;
  } cases[] = {{1, 1}, {0.25, 1}, {0, 2}, {0.5, 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rate_dt);
    build(tracer_test::closed_channel(), true);
    // Temperature toward the initial tracers, salinity toward the nudging records; the
    // sediment class is not nudged. Both targets grow by one step per level.
    inu_tr[itr_tem] = 1, inu_tr[itr_sal] = 2;
    for (int i = 1; i <= npa; ++i) {
      tr_nudge(itr_tem, i) = tr_nudge(itr_sal, i) = c.rate_dt / dt;
      tr_nudge(itr_sed, i) = 1 / dt;
      for (int k = 1; k <= nvrt; ++k) {
        tr_nd0(1, k, i) = 7 + k;
        trnd_nu(2, k, i) = float(3.5 + 0.25 * k);
      }
    }
    fill_prisms([](int m, int k, int) { return start(m, k); });
    for (int e = 1; e <= nea; ++e) kbe(e) = c.kb;
    orvane::step_tracers(1);
    const double f = c.rate_dt;
    for (int e = 1; e <= nea; ++e)
      for (int k = c.kb + 1; k <= nvrt; ++k) {
        // The target of a prism is its mid-level value.
        const double t1 = 7 + k - 0.5, t2 = 3.5 + 0.25 * (k - 0.5);
        EXPECT_NEAR(tr_el(1, k, e), (1 - f) * start(1, k) + f * t1, 1e-13 * t1);
        EXPECT_NEAR(tr_el(2, k, e), (1 - f) * start(2, k) + f * t2, 1e-13 * t2);
        EXPECT_EQ(tr_el(3, k, e), start(3, k));
        if (f == 1) {
          EXPECT_TRUE(tr_el(1, k, e) == t1 && tr_el(2, k, e) == t2);
        }
      }
  }
}

TEST_F(TracerStageSources, NudgingFactorOutOfBound) {
  for (const double rate_dt : {1 + 1e-12, -1e-3}) {
    SCOPED_TRACE(rate_dt);
    build(tracer_test::closed_channel());
    inu_tr[itr_sal] = 2;
    tr_nudge.fill(0);
    for (int i = 1; i <= npa; ++i) tr_nudge(itr_sal, i) = rate_dt / dt;
    const std::string text = abort_text([] { orvane::step_tracers(1); });
    const std::string head = " Nudging factor out of bound (2):";
    ASSERT_EQ(text.substr(0, head.size()), head) << text;
    EXPECT_NEAR(std::stod(text.substr(head.size())), rate_dt, 1e-15);
  }
}

}  // namespace
