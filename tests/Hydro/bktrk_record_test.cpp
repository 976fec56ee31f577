// The path-side crossing and the trajectory record as it travels between processes.
#include <gtest/gtest.h>

#include <cstring>

#include "Core/orvane_glbl.h"
#include "Core/orvane_msgp.h"
#include "Hydro/bktrk_subs.h"
#include "test_support.h"

using namespace orvane;

TEST(Intersect2, CrossingsAndMisses) {
  struct Case {
    double x1, x2, x3, x4, y1, y2, y3, y4;
    int hit;
    double xin, yin, t1, t2;
  } cases[] = {
      // Path along y = 0.5 from x = 0 to 2 against the segment x = 1, y in 0..1.
      {0, 2, 1, 1, 0.5, 0.5, 0, 1, 1, 1, 0.5, 0.5, 0.5},
      // The line beyond its end point still counts: only the segment parameter is tested.
      {0, 0.5, 1, 1, 0.5, 0.5, 0, 1, 1, 1, 0.5, 2, 0.5},
      // Through the end of the segment.
      {0, 2, 1, 1, 1, 1, 0, 1, 1, 1, 1, 0.5, 1},
      // Missing the segment.
      {0, 2, 1, 1, 2, 2, 0, 1, 0, -1e25, -1e25, 0.5, 2},
  };
  for (const auto& c : cases) {
    int hit;
    double xin, yin, t1, t2;
    intersect2(c.x1, c.x2, c.x3, c.x4, c.y1, c.y2, c.y3, c.y4, hit, xin, yin, t1, t2);
    EXPECT_EQ(hit, c.hit);
    EXPECT_NEAR(t1, c.t1, 1e-14);
    EXPECT_NEAR(t2, c.t2, 1e-14);
    if (hit) {
      EXPECT_NEAR(xin, c.xin, 1e-14);
      EXPECT_NEAR(yin, c.yin, 1e-14);
    } else {
      EXPECT_EQ(xin, double(float(-1.0e25)));
    }
  }
  // Parallel lines: the presets.
  int hit;
  double xin, yin, t1, t2;
  intersect2(0, 1, 0, 1, 0, 0, 1, 1, hit, xin, yin, t1, t2);
  EXPECT_EQ(hit, 0);
  EXPECT_EQ(t1, -1000);
  EXPECT_EQ(t2, -1000);
}

TEST(BtType, RecordRoundTripIsBitIdentical) {
  using namespace orvane_msgp;
  orvane_glbl::nsa = 10;
  orvane_glbl::nvrt = 5;
  orvane_glbl::s1_mxnbt = 0.5;
  init_inter_btrack();
  EXPECT_EQ(mxnbt, 25);
  int size = 0;
  MPI_Type_size(bt_mpitype, &size);
  EXPECT_EQ(size, 8 * 4 + 26 * 8);
  MPI_Aint lb, ext;
  MPI_Type_get_extent(bt_mpitype, &lb, &ext);
  EXPECT_EQ(ext, MPI_Aint(sizeof(bt_type)));

  // Every field distinct, negative zeros and odd bit patterns included.
  bt_type r[2];
  int* ip = &r[0].org_rank;
  for (int i = 0; i < 8; ++i) ip[i] = 1000 * (i + 1) + myrank;
  double* dp = &r[0].dtb;
  for (int i = 0; i < 26; ++i) dp[i] = (i % 2 ? -1.0 : 1.0) / (i + 3);
  dp[5] = -0.0;
  r[1] = r[0];
  r[1].start_frame[8] = 42;
  const int to = (myrank + 1) % nproc, from = (myrank + nproc - 1) % nproc;
  bt_type got[2];
  std::memset(static_cast<void*>(got), 0xff, sizeof got);
  MPI_Sendrecv(r, 2, bt_mpitype, to, 5, got, 2, bt_mpitype, from, 5, comm, MPI_STATUS_IGNORE);
  bt_type want[2] = {r[0], r[1]};
  for (auto& w : want) {
    int* wi = &w.org_rank;
    for (int i = 0; i < 8; ++i) wi[i] += from - myrank;
  }
  EXPECT_EQ(std::memcmp(got, want, sizeof got), 0);
}

TEST(BtType, CapacityBeyond32BitsIsRefused) {
  orvane_glbl::nsa = 1 << 20;
  orvane_glbl::nvrt = 4096;
  orvane_glbl::s1_mxnbt = 1.0;
  EXPECT_EQ(orvane_test::abort_text([] { init_inter_btrack(); }),
            " INIT_INTER_BTRACK: mxnbt too large: 4294967296");
}
