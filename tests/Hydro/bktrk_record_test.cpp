// The path-side crossing, the trajectory record as it travels between processes, and the
// heights at the feet of trajectories traced one after another.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "Core/orvane_glbl.h"
#include "Core/orvane_msgp.h"
#include "Hydro/bktrk_subs.h"
#include "Hydro/misc_subs.h"
#include "test_support.h"
#include "wetdry_fixture.h"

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

// A foot above the water is held at the surface, so its height is the surface at the foot: on
// a surface sloping along the channel, after short sub-steps that mostly end in the element of
// the sub-step before and long ones that end in a new element each time; and after the
// surface has been raised, for a trajectory whose one walk ends in the element where the
// trajectory before it ended.
TEST(BtrackFeet, HeldAtTheSurfaceOfTheirOwnElementAndStep) {
  using namespace orvane_glbl;
  if (orvane_msgp::nproc != 1) GTEST_SKIP() << "one-process walk";
  struct Case {
    orvane_gridgen::Cells cells;
    double dtb;  // sub-step of the long trajectory [s]
  };
  const Case cases[] = {{orvane_gridgen::Cells::quad, 2},
                        {orvane_gridgen::Cells::quad, 10},
                        {orvane_gridgen::Cells::tri, 2},
                        {orvane_gridgen::Cells::tri, 10}};
  constexpr double u = 0.1, slope = 0.01;
  for (const Case& cs : cases) {
    orvane_test::TempDir tmp;
    orvane_test::Channel c;
    c.nx = 8, c.ny = 2, c.cells = cs.cells, c.nvrt = 4;
    orvane_test::open_run_logs();
    orvane_test::setup_wetdry_channel(c);
    h0 = 0.01, dt = 100, velmin_btrack = 1e-4, indvel = 0, ibtrack_test = 0;
    auto surface = [&](double raise) {
      for (int i = 1; i <= npa; ++i) {
        eta2(i) = slope * xnd(i) + raise;
        for (int k = 1; k <= nvrt; ++k) uu2(k, i) = u, vv2(k, i) = 0, ww2(k, i) = 0;
      }
      levels0(0, 0);
    };
    // Traces back from (x, y) above the water in element ie for time in sub-steps of dtb.
    auto trace = [&](int& ie, double x, double y, double time, double dtb) {
      bt_type r;
      r.start_kind = 2, r.start_gid = 1, r.first_dtb = -99, r.adv_mode = 0;
      r.start_frame[0] = r.start_frame[4] = r.start_frame[8] = 1;
      r.dtb = dtb, r.time_left = time;
      r.uvel = u, r.cur_level = nvrt;
      r.xt = x, r.yt = y, r.zt = 5;
      EXPECT_EQ(btrack(r, ie), 0);
      EXPECT_EQ(r.cur_level, nvrt);
      return r;
    };
    // The long trajectory: from the centre of the last element, 3 m upstream of its foot.
    const double x_foot = xctr(ne) - 3 * u * 10, y = yctr(ne);
    surface(0);
    int foot_elem = ne;
    (void)trace(foot_elem, xctr(ne), y, 30, cs.dtb);
    for (double raise : {0.0, 0.25}) {
      const std::string what =
          std::string(cs.cells == orvane_gridgen::Cells::quad ? "quad" : "tri") + " dtb " +
          std::to_string(cs.dtb) + " raise " + std::to_string(raise);
      surface(raise);
      // One short walk to the long trajectory's foot, inside its element.
      int ie = foot_elem;
      bt_type r = trace(ie, x_foot + 0.05, y, 0.5, 0.5);
      EXPECT_EQ(ie, foot_elem) << what;
      EXPECT_NEAR(r.xt, x_foot, 1e-9) << what;
      EXPECT_NEAR(r.zt, slope * x_foot + raise, 1e-12) << what;
      ie = ne;
      r = trace(ie, xctr(ne), y, 30, cs.dtb);
      EXPECT_EQ(ie, foot_elem) << what;
      EXPECT_NEAR(r.xt, x_foot, 1e-9) << what;
      EXPECT_NEAR(r.zt, slope * x_foot + raise, 1e-12) << what;
    }
  }
}
