// Stage 9, hydraulic structures: node marks, the processes a structure touches, flow
// directions, the reference-node requests between processes and the refusals, on a channel
// cut into one, two or three processes by cell column.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "Core/orvane_format.h"
#include "Core/orvane_glbl.h"
#include "Core/orvane_msgp.h"
#include "Dynamics/structures_fixture.h"
#include "Hydro/hydraulic_structures.h"

namespace {

using namespace orvane_glbl;
using namespace struct_test;

class InitStruct : public StructState {};

// A weir across columns 5 and 6, its reference nodes on the interface of ranks 0 and 1 and at
// the east end.
TEST_F(InitStruct, MarksTouchingProcessesAndFlowDirection) {
  ASSERT_EQ(start("1\n0.5\n" + weir(1, "w1", 5, 6, node(3, 1), node(8, 1))), "");
  for (int i = 1; i <= npa; ++i) {
    const int c = column(iplg(i));
    SCOPED_TRACE("node " + std::to_string(iplg(i)));
    EXPECT_EQ(isblock_nd(1, i), c == 5 || c == 6 ? 1 : 0);
    EXPECT_EQ(isblock_nd(2, i), c == 5 ? 1 : c == 6 ? 2 : 0);
  }
  // Rank 0 of a split grid holds columns 0 to 3 only (ghosts included).
  EXPECT_EQ(hs::structures(1).touches_rank, nproc == 1 || myrank != 0);
  EXPECT_NEAR(dir_block(1, 1), 1, 1e-15);
  EXPECT_NEAR(dir_block(2, 1), 0, 1e-15);
  EXPECT_NEAR(dir_block(3, 1), 0, 1e-15);
  // The step's arrays exist, zero.
  EXPECT_EQ(isblock_sd.extent(1), 2);
  EXPECT_EQ(isblock_sd.extent(2), nsa);
  EXPECT_EQ(isblock_el.extent(1), nea);
  for (const auto* a : {&q_block, &q_block_lcl, &block_refnd2_eta}) {
    EXPECT_EQ(a->extent(1), 1);
    EXPECT_EQ((*a)(1), 0);
  }
  EXPECT_EQ(vnth_block.size(), 2);
  EXPECT_EQ(iq_block.extent(1), 1);
  EXPECT_EQ(iq_block_lcl.extent(1), 1);
}

// Who asks whom for a downstream elevation (tag 600), and the datatypes of the step.
TEST_F(InitStruct, RequestsGoToTheHolderOfTheDownstreamNode) {
  const int last = nproc - 1;
  const struct Case {
    const char* what;
    std::string file;
    std::vector<int> down;  // downstream nodes rank 0 asks the last rank for, in order
  } cases[] = {
      {"three structures computed on rank 0, their downstream nodes on the last rank",
       "3\n0\n" + weir(1, "a", 0, 1, node(0, 1), node(8, 0)) +
           weir(3, "c", 6, 7, node(0, 1), node(8, 2)) + weir(2, "b", 3, 4, node(0, 1), node(8, 1)),
       {node(8, 0), node(8, 1), node(8, 2)}},
      {"both reference nodes in one domain",
       "1\n0\n" + weir(1, "a", 5, 6, node(0, 1), node(1, 1)),
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(start(c.file), "");
    const int n = nproc > 1 ? int(c.down.size()) : 0;
    for (int r = 0; r < nproc; ++r) {
      SCOPED_TRACE("rank " + std::to_string(r));
      const bool asks = myrank == 0 && r == last;
      const bool asked = myrank == last && r == 0;
      EXPECT_EQ(nhtrecv1(r), asks ? n : 0);
      EXPECT_EQ(nhtsend1(r), asked ? n : 0);
      EXPECT_EQ(htrecv_type[std::size_t(r)] != MPI_DATATYPE_NULL, asks && n > 0);
      EXPECT_EQ(htsend_type[std::size_t(r)] != MPI_DATATYPE_NULL, asked && n > 0);
      for (int j = 1; j <= n; ++j) {
        const int g = c.down[std::size_t(j - 1)];
        if (asks) {
          EXPECT_EQ(ihtrecv1_ndgb(j, r), g);
          EXPECT_EQ(ihtrecv1(j, r), j - 1);
        }
        if (asked) {
          EXPECT_EQ(ihtsend1_ndgb(j, r), g);
          EXPECT_EQ(ihtsend1(j, r), local_of(ipgl, g) - 1);
        }
      }
    }
    for (int i = 1; i <= hs::nhtblocks; ++i) EXPECT_NEAR(dir_block(1, i), 1, 1e-15);
  }
}

TEST_F(InitStruct, RefusalsStopEveryProcess) {
  // Pairs along the channel: rows 0 to 1 make one structure, row 2 paired with itself another,
  // so every cell of row 1 joins the two.
  std::string two =
      "2\n0\n1 along\n9 " + std::to_string(node(0, 1)) + " " + std::to_string(node(8, 1)) + "\n";
  for (int i = 0; i <= kNx; ++i)
    two += std::to_string(node(i, 0)) + " " + std::to_string(node(i, 1)) + "\n";
  two += "transfer\n1\n5\n0\n2 edge\n9 " + std::to_string(node(0, 2)) + " " +
         std::to_string(node(8, 2)) + "\n";
  for (int i = 0; i <= kNx; ++i)
    two += std::to_string(node(i, 2)) + " " + std::to_string(node(i, 2)) + "\n";
  two += "transfer\n1\n5\n0\n";
  // Downstream nodes in rows 0 and 2 only: no side joins two of them.
  const std::string orphan = "1\n0\n1 gap\n2 1 2\n" + std::to_string(node(5, 0)) + " " +
                             std::to_string(node(6, 0)) + "\n" + std::to_string(node(5, 2)) + " " +
                             std::to_string(node(6, 2)) + "\nweir\n1\n0 10\n0.6 1 1\n0\n";
  const std::string weir1 = weir(1, "w1", 5, 6, node(3, 1), node(8, 1));
  const struct Case {
    const char* what;
    std::string file;
    int nonhydro;
    std::string want;  // "": the check below
  } cases[] = {
      {"non-hydrostatic", "1\n0\n" + weir1, 1,
       "MAIN: Non-hydro model cannot be used with hydraulics option."},
      {"block_nudge 1", "1\n1\n" + weir1, 0, "MAIN: wrong block_nudge"},
      {"block_nudge NaN", "1\nnan\n" + weir1, 0,
       " load_structures: hydraulics.in line 2: bad number 'nan'"},
      {"no downstream face", orphan, 0, orvane::free_format("MAIN: orphaned block face:", 1)},
      {"a side joining two structures", two, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    orvane_glbl::nonhydro = c.nonhydro;
    const std::string got = start(c.file);
    if (!c.want.empty()) {
      EXPECT_EQ(got, c.want);
      continue;
    }
    const std::string head = " Check block nodes (0):";
    ASSERT_EQ(got.substr(0, head.size()), head) << got;
    std::istringstream in(got.substr(head.size()));
    int a = 0, b = 0;
    in >> a >> b;
    EXPECT_EQ(row(a) + row(b), 3) << got;  // one node of row 1, one of row 2
  }
}

TEST_F(InitStruct, NoStructuresSetUpNothingElse) {
  ASSERT_EQ(start("0\n0.25\n"), "");
  EXPECT_EQ(hs::block_nudge, 0.25);
  EXPECT_FALSE(hs::structures.allocated());
  EXPECT_FALSE(isblock_nd.allocated());
  EXPECT_FALSE(dir_block.allocated());
  EXPECT_FALSE(nhtrecv1.allocated());
  EXPECT_TRUE(htsend_type.empty());
  EXPECT_TRUE(hs::series_files.empty());
}

}  // namespace
