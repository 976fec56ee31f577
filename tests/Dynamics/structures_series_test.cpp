// Structure time series through the run: positioned by the cold start, read by the flow stage
// on every process that computes the flow, also where it holds no pair node.
#include <gtest/gtest.h>

#include <string>

#include "Core/orvane_glbl.h"
#include "Core/orvane_msgp.h"
#include "Dynamics/structures_fixture.h"
#include "Hydro/hydraulic_structures.h"
#include "Hydro/orvane_step.h"

namespace {

using namespace orvane_glbl;
using namespace struct_test;

class StructSeries : public StructState {};

// The gate is removed until 300 s, then installed with half its width: steps of 100 s.
TEST_F(StructSeries, ColdStartPositionsAndStepThreeChanges) {
  orvane_test::write_shared("gate.th", "0 0 1 1 1 0 10\n300 1 1 1 1 0 5\n");
  ASSERT_EQ(start("1\n0\n" + weir(1, "gate", 5, 6, node(3, 1), node(8, 1), 1)), "");
  auto& s = hs::structures(1);
  // Rank 0 of a split grid holds no pair node but computes the flow: it reads the series too.
  EXPECT_EQ(s.touches_rank, nproc == 1 || myrank != 0);
  EXPECT_EQ(s.series_unit, hs::series_handle_base + 1);
  EXPECT_EQ(s.next_record_time, 0);
  EXPECT_FALSE(s.is_blocked);

  set_eta(5, 1, 0.5);
  double q[5] = {};
  for (int it = 1; it <= 4; ++it) {
    SCOPED_TRACE("step " + std::to_string(it));
    ASSERT_EQ(abort_text([it] { orvane::step_structures(it); }), "");
    q[it] = q_block(1);
    if (iq_block_lcl(1) == 1) {
      EXPECT_EQ(q_block_lcl(1), q_block(1));
    }
    const bool installed = it >= 3;
    EXPECT_EQ(s.is_blocked, installed);
    if (installed) {
      EXPECT_NEAR(vnth_block(1, 1), q[it] / (11 * 160), 1e-14 * q[it]);
    } else {
      EXPECT_EQ(vnth_block(1, 1), -99);
    }
    int blocked = 0;
    for (int ie = 1; ie <= ne; ++ie) blocked += isblock_el(ie) != 0;
    EXPECT_EQ(orvane_msgp::allreduce_sum(blocked, "test"), installed ? 2 * kNy : 0);
  }
  EXPECT_NEAR(q[1], 22.4637, 5e-5);  // the submerged weir of width 10 by hand
  EXPECT_EQ(q[2], q[1]);
  EXPECT_NEAR(q[3], q[1] / 2, 1e-14 * q[1]);
  EXPECT_EQ(q[4], q[3]);
}

}  // namespace
