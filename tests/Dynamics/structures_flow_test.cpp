// Stage 6, hydraulic-structure flows: the downstream elevations between processes, the flow
// as the mean of the processes computing it, blocked elements and sides, face areas counted
// once, and the refusal of a face without area; on one, two or three processes.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "Core/orvane_format.h"
#include "Core/orvane_glbl.h"
#include "Core/orvane_msgp.h"
#include "Dynamics/structures_fixture.h"
#include "Hydro/hydraulic_structures.h"
#include "Hydro/orvane_step.h"

namespace {

using namespace orvane_glbl;
using namespace struct_test;

class StructFlow : public StructState {};

// Cell column of local element ie.
int cell_column(int ie) {
  return ((ielg(ie) - 1) / 2) % kNx;
}

bool upstream_resident(int ib) {
  const int ip = local_of(ipgl, hs::structures(ib).ref_node_up);
  return ip >= 1 && ip <= np;
}

// With eta2 the global node number, each process computing a flow sees the number of the
// structure's downstream node, received from rank 0, from the last rank or its own.
TEST_F(StructFlow, ExchangeBringsTheDownstreamNode) {
  ASSERT_EQ(start("3\n0\n" + weir(1, "east", 0, 1, node(0, 1), node(8, 0)) +
                  weir(2, "edge", 3, 4, node(3, 1), node(8, 1)) +
                  weir(3, "west", 6, 7, node(8, 2), node(0, 2))),
            "");
  for (int i = 1; i <= npa; ++i) eta2(i) = iplg(i);
  ASSERT_EQ(abort_text([] { orvane::step_structures(1); }), "");
  const int computations[] = {0, 1, nproc > 1 ? 2 : 1, 1};  // node (3, 1) joins ranks 0 and 1
  for (int ib = 1; ib <= 3; ++ib) {
    SCOPED_TRACE("structure " + std::to_string(ib));
    if (upstream_resident(ib)) {
      EXPECT_EQ(block_refnd2_eta(ib), hs::structures(ib).ref_node_down);
    }
    EXPECT_EQ(iq_block_lcl(ib), upstream_resident(ib) ? 1 : 0);
    EXPECT_EQ(iq_block(ib), computations[ib]);
  }
}

// A weir across columns 5 and 6, its upstream reference node on the interface of ranks 0 and
// 1, its downstream face on that of ranks 1 and 2 (three processes); water at 1 m up to
// column 5, 0.5 m beyond.
TEST_F(StructFlow, WeirAcrossTheChannel) {
  for (const bool blocked : {true, false}) {
    SCOPED_TRACE(blocked ? "installed" : "removed");
    ASSERT_EQ(start("1\n0\n" + weir(1, "w", 5, 6, node(3, 1), node(8, 1))), "");
    hs::structures(1).is_blocked = blocked;
    set_eta(5, 1, 0.5);
    ASSERT_EQ(abort_text([] { orvane::step_structures(1); }), "");

    double q = 0;
    hs::calc_struc_flow(1, 1, 0.5, q);
    EXPECT_NEAR(q, 22.4637, 5e-5);  // the submerged weir by hand
    EXPECT_NEAR(q_block(1), q, 1e-14 * q);
    EXPECT_EQ(iq_block(1), nproc > 1 ? 2 : 1);
    // Faces 160 m wide, 11 m and 10.5 m deep, each side counted once.
    if (blocked) {
      EXPECT_NEAR(vnth_block(1, 1), q / (11 * 160), 1e-14 * q);
      EXPECT_NEAR(vnth_block(2, 1), q / (10.5 * 160), 1e-14 * q);
    } else {
      EXPECT_EQ(vnth_block(1, 1), -99);
      EXPECT_EQ(vnth_block(2, 1), -99);
    }
    for (int ie = 1; ie <= nea; ++ie)
      EXPECT_EQ(isblock_el(ie), blocked && cell_column(ie) == 5 ? 1 : 0) << "element " << ielg(ie);
    for (int s = 1; s <= nsa; ++s) {
      const int a = column(iplg(isidenode(1, s))), b = column(iplg(isidenode(2, s)));
      const bool in = blocked && (a == 5 || a == 6) && (b == 5 || b == 6);
      const int face = !in ? 0 : a != b ? -1 : a == 5 ? 1 : 2;
      EXPECT_EQ(isblock_sd(1, s), in ? 1 : 0) << "side " << islg(s);
      EXPECT_EQ(isblock_sd(2, s), face) << "side " << islg(s);
    }
  }
}

// Nodes of column 2 marked as the upstream face of structure 2 make the cells of column 1 hold
// nodes of structures 1 and 2: they belong to 1, blocked only when 1 is.
TEST_F(StructFlow, ElementOfTwoBlocksGoesToTheSmaller) {
  for (const bool first : {true, false}) {
    SCOPED_TRACE(first ? "structure 1 installed" : "structure 1 removed");
    ASSERT_EQ(start("3\n0\n" + weir(1, "a", 0, 1, node(0, 1), node(8, 0)) +
                    weir(2, "b", 3, 4, node(0, 1), node(8, 1)) +
                    weir(3, "c", 6, 7, node(0, 1), node(8, 2))),
              "");
    for (int i = 1; i <= npa; ++i)
      if (column(iplg(i)) == 2) isblock_nd(1, i) = 2, isblock_nd(2, i) = 1;
    hs::structures(1).is_blocked = first;
    ASSERT_EQ(abort_text([] { orvane::step_structures(1); }), "");
    const int one = first ? 1 : 0;
    const int want[kNx] = {one, one, 2, 2, 0, 0, 3, 0};
    for (int ie = 1; ie <= nea; ++ie)
      EXPECT_EQ(isblock_el(ie), want[cell_column(ie)]) << "element " << ielg(ie);
    EXPECT_EQ(vnth_block(1, 1) == -99, !first);
    EXPECT_GT(vnth_block(1, 2), -99);
  }
}

// Upstream pair nodes that share no side leave face 1 without area.
TEST_F(StructFlow, FaceWithoutAreaStops) {
  const std::string file = "1\n0\n1 split\n2 " + std::to_string(node(3, 1)) + " " +
                           std::to_string(node(8, 1)) + "\n" + std::to_string(node(5, 0)) + " " +
                           std::to_string(node(6, 0)) + "\n" + std::to_string(node(0, 2)) + " " +
                           std::to_string(node(6, 1)) + "\nweir\n1\n0 10\n0.6 1 1\n0\n";
  ASSERT_EQ(start(file), "");
  EXPECT_EQ(abort_text([] { orvane::step_structures(3); }),
            orvane::free_format("MAIN: Block areas<=0:", 1, 1, 0.0, 3));
}

}  // namespace
