// Stage 12 by backtracking: the feet of a linear flow against the closed form of the Euler
// sub-steps, on one process and with owners whose interfaces the feet cross; slow sides, mode
// 0, the sub-step count, the records handed back, the tracer test and the work arrays.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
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
using orvane_msgp::myrank;
using orvane_msgp::nproc;
using orvane_test::abort_text;
using orvane_test::Cells;

// x where the linear flow is at rest [m], off the grid lines: no sub-step of the cases ends
// exactly on an element side, where the walk would move the point into the element.
constexpr double kStagnation = 613.7;

// u = alpha (x - x_s), v = w = 0: a trajectory traced back moves toward x_s and stays in the
// channel. Euler sub-steps of h from x0 (the nudged start) with the side's own velocity u_j
// in the first give the foot velocity (u(x0) - alpha h u_j) (1 - alpha h)^(ndt - 1).
double euler_foot(double alpha, double x0, double uj, double h, int ndt) {
  return (alpha * (x0 - kStagnation) - alpha * h * uj) * std::pow(1 - alpha * h, ndt - 1);
}

struct Row {
  double dt, dtb_min, dtb_max, alpha;
  int ndt;       // by hand: max(min(4 trunc(dt alpha), dt / dtb_min), dt / dtb_max)
  bool crosses;  // some foot lies beyond the process's ghost elements
};

class AdvectionTrack : public Advection {
 protected:
  // Every resident wet side and level: slow ones (|u_j| <= velmin_btrack) keep u_j, the
  // others get the closed-form foot velocity.
  void expect_linear_feet(const Row& r) {
    int checked = 0;
    for (int j = 1; j <= ns; ++j) {
      if (idry_s(j) == 1) continue;
      const int ie = isdel(1, j);
      const double x0 = (1 - btrack_nudge) * xcj(j) + btrack_nudge * xctr(ie);
      for (int k = kbs(j); k <= nvrt; ++k) {
        const double uj = r.alpha * (xcj(j) - kStagnation);
        const double want =
            std::fabs(uj) <= velmin_btrack ? uj : euler_foot(r.alpha, x0, uj, r.dt / r.ndt, r.ndt);
        EXPECT_NEAR(sdbt(1, k, j), want, 1e-12) << "side " << islg(j) << " level " << k;
        EXPECT_NEAR(sdbt(2, k, j), 0, 1e-12) << "side " << islg(j) << " level " << k;
        ++checked;
      }
    }
    EXPECT_GT(orvane_msgp::allreduce_sum(checked, "test"), 0);
  }
};

TEST_F(AdvectionTrack, LinearFlowFeetCrossingInterfaces) {
  const Row rows[] = {
      {100, 10, 50, 0.017, 4, true},    // the 4 sub-steps of 25 s
      {100, 10, 50, 0.0001, 2, false},  // a weak gradient: the longest sub-step
      {100, 10, 50, 0.05, 10, true},    // a strong one: the shortest
      {100, 5, 100, 0.031, 12, true},   // inside the bounds
      {60, 60, 60, 0.02, 1, true},      // one sub-step only
  };
  auto c = channel(24, 3, Cells::tri);
  c.dx = 50;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.alpha);
    orvane_test::TempDir tmp;
    dt = r.dt, dtb_min = r.dtb_min, dtb_max = r.dtb_max;
    // Stripes of three columns dealt round the processes, so that each holds columns that are
    // not another's ghosts: a foot from the east end crosses two interfaces at three
    // processes and ends on the process where it started.
    ASSERT_EQ(prepare(c, advection_test::stripes(c, 150)), "");
    set_flow([&](double x, double, double) { return Vel{r.alpha * (x - kStagnation), 0, 0}; });
    ASSERT_EQ(abort_text([] { orvane::step_advection(1); }), "");
    expect_linear_feet(r);
    if (myrank == 0) {
      const auto started = mirror_lines(" starting inter-subdomain btrack");
      EXPECT_EQ(started.size(), nproc > 1 && r.crosses ? 1u : 0u);
      EXPECT_EQ(mirror_lines(" done inter-subdomain btrack").size(), started.size());
      EXPECT_EQ(mirror_lines(" done backtracking").size(), 1u);
      EXPECT_TRUE(mirror_lines(" ELAD").empty());  // inter_mom 0
    }
    orvane::step_release();
  }
}

// With ELAD on, the feet of a linear field lie inside their elements' bounds and the slow
// sides' zero-width bounds hold their own velocity: nothing is over- or undershot, every one of
// the 15 passes says so, and the slow sides keep their velocity.
TEST_F(AdvectionTrack, SlowSidesKeepZeroWidthBoundsUnderElad) {
  orvane_test::TempDir tmp;
  const auto c = channel(12, 3, Cells::tri);
  ASSERT_EQ(prepare(c, advection_test::stripes(c, 300)), "");
  inter_mom = -1;     // krvel stays 0: interpolation stays linear
  velmin_btrack = 1;  // the sides at x = 600 and 650 (0.23 and 0.62 m/s) are slow
  const double alpha = 0.017;
  set_flow([&](double x, double, double) { return Vel{alpha * (x - kStagnation), 0, 0}; });
  ASSERT_EQ(abort_text([] { orvane::step_advection(1); }), "");
  int slow = 0;
  for (int j = 1; j <= ns; ++j)
    for (int k = kbs(j); k <= nvrt; ++k)
      if (std::fabs(su2(k, j)) <= velmin_btrack) {
        EXPECT_EQ(sdbt(1, k, j), su2(k, j)) << islg(j);
        EXPECT_EQ(sdbt(2, k, j), 0) << islg(j);
        ++slow;
      }
  EXPECT_GT(orvane_msgp::allreduce_sum(slow, "test"), 0);
  if (myrank == 0) {
    const auto elad = mirror_lines(" ELAD, max over/undershoot=");
    ASSERT_EQ(elad.size(), std::size_t(orvane::elad_iterations));
    for (int i = 1; i <= orvane::elad_iterations; ++i) {
      double m = -1;
      int n = 0;
      ASSERT_EQ(std::sscanf(elad[std::size_t(i - 1)].c_str(), " ELAD, max over/undershoot= %lf %d",
                            &m, &n),
                2);
      EXPECT_EQ(n, i);
      EXPECT_LE(m, 1e-12);
      EXPECT_GE(m, 0);
    }
  }
}

TEST_F(AdvectionTrack, ModeZeroKeepsTheStartVelocity) {
  orvane_test::TempDir tmp;
  const auto c = channel(6, 2, Cells::quad);
  ASSERT_EQ(prepare(c, Advection::blocks()), "");
  iadv.fill(0);
  set_flow([](double x, double y, double) { return Vel{0.3 + 1e-3 * x, 0.2 - 1e-3 * y, 0}; });
  ASSERT_EQ(abort_text([] { orvane::step_advection(1); }), "");
  for (int j = 1; j <= ns; ++j)
    for (int k = kbs(j); k <= nvrt; ++k) {
      EXPECT_EQ(sdbt(1, k, j), su2(k, j));
      EXPECT_EQ(sdbt(2, k, j), sv2(k, j));
    }
}

// The start of every kind of side: the record's fields as btrack takes them, the start
// nudged toward the centre of the start element or, with ihydlg, toward a weighted mean of its
// nodes, and on the sphere in the side's frame.
TEST_F(AdvectionTrack, StartRecordOfEveryKindOfSide) {
  // Node weights of the weighted target (single-precision values); the last completes 1.
  const double tri_w[] = {0.33473333716392517, 0.33363333344459534};
  const double quad_w[] = {0.2513999938964844, 0.25029999017715454, 0.24889999628067017};
  struct Case {
    const char* what;
    int ics, ihydlg;
  } cases[] = {{"metres", 1, 0}, {"metres, weighted target", 1, 1}, {"sphere", 2, 0}};
  for (const auto& cs : cases) {
    SCOPED_TRACE(cs.what);
    orvane_test::TempDir tmp;
    auto c = channel(6, 3, Cells::mixed);
    if (cs.ics == 2) c.lonlat = true, c.dx = c.dy = 0.001, c.x0 = -70, c.y0 = 40;
    ics = cs.ics, ihydlg = cs.ihydlg, btrack_nudge = 0.3;
    ASSERT_EQ(prepare(c, Advection::blocks()), "");
    set_flow([](double, double, double) { return Vel{0.5, -0.25, 0}; });
    for (int i = 1; i <= npa; ++i) {
      iadv(i) = iplg(i) % 3;
      for (int k = 1; k <= nvrt; ++k) ww2(k, i) = 1e-3 * iplg(i) + 1e-4 * k;
    }
    int kinds[3] = {};  // interior, land, open sides seen
    for (int j = 1; j <= ns; ++j) {
      const int na = isidenode(1, j), nb = isidenode(2, j), ie = isdel(1, j), k = nvrt - 1;
      orvane::bt_type r;
      ASSERT_TRUE(orvane::btrack_side_start(j, k, ie, r));
      EXPECT_EQ(r.start_kind, 2);
      EXPECT_EQ(r.start_gid, islg(j));
      EXPECT_EQ(r.start_on_bnd, isbs(j) == 0 ? 0 : 1);
      EXPECT_EQ(r.start_level, k);
      EXPECT_EQ(r.adv_mode, std::min(iplg(na) % 3, iplg(nb) % 3));
      EXPECT_EQ(r.start_xyz[0], xcj(j));
      EXPECT_EQ(r.start_xyz[1], ycj(j));
      EXPECT_EQ(r.start_xyz[2], zcj(j));
      for (int a = 1; a <= 3; ++a)
        for (int b = 1; b <= 3; ++b)
          EXPECT_EQ(r.start_frame[(b - 1) * 3 + a - 1], pframe(a, b, na));
      EXPECT_EQ(r.dtb, 50);  // a uniform flow: dt / dtb_max
      EXPECT_EQ(r.aux_coef, 0);
      EXPECT_EQ(r.time_left, dt);
      EXPECT_EQ(r.first_dtb, -99);
      EXPECT_EQ(r.uvel, 0.5);
      EXPECT_EQ(r.vvel, -0.25);
      EXPECT_DOUBLE_EQ(r.wvel, 1e-3 * (iplg(na) + iplg(nb)) / 2 + 1e-4 * k);
      EXPECT_EQ(r.cur_level, k);
      EXPECT_EQ(r.zt, zs(k, j));
      double tx = xctr(ie), ty = yctr(ie), x = xcj(j), y = ycj(j);
      if (cs.ics == 2) {
        // The element centre in the side's frame (origin the side centre), by components.
        const double d[3] = {xctr(ie) - xcj(j), yctr(ie) - ycj(j), zctr(ie) - zcj(j)};
        tx = ty = x = y = 0;
        for (int a = 1; a <= 3; ++a)
          tx += d[a - 1] * pframe(a, 1, na), ty += d[a - 1] * pframe(a, 2, na);
      } else if (cs.ihydlg == 1) {
        const int n = i34(ie);
        double rest = 1;
        tx = ty = 0;
        for (int m = 1; m <= n; ++m) {
          const double w = m == n ? rest : n == 3 ? tri_w[m - 1] : quad_w[m - 1];
          rest -= w;
          tx += w * xnd(elnode(m, ie)), ty += w * ynd(elnode(m, ie));
        }
      }
      EXPECT_NEAR(r.xt, 0.7 * x + 0.3 * tx, 1e-9 * (1 + std::fabs(x)));
      EXPECT_NEAR(r.yt, 0.7 * y + 0.3 * ty, 1e-9 * (1 + std::fabs(y)));
      ++kinds[isbs(j) == 0 ? 0 : isbs(j) < 0 ? 1 : 2];
    }
    for (int& n : kinds) n = orvane_msgp::allreduce_sum(n, "test");
    EXPECT_GT(kinds[0] * kinds[1] * kinds[2], 0);
    // Too slow to track: no record.
    su2.fill(0);
    sv2.fill(velmin_btrack);
    orvane::bt_type r;
    EXPECT_FALSE(orvane::btrack_side_start(1, nvrt, isdel(1, 1), r));
    orvane::step_release();
  }
}

TEST(AdvectionSubsteps, CountFromTheGradient) {
  constexpr double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    double dt, dtb_min, dtb_max, gradient;
    int want;
  } cases[] = {
      {100, 10, 50, 1.7, 4},     // 4 trunc(1.7) = 4 within 2..10
      {100, 10, 50, 0.99, 2},    // 0: the longest sub-step, dt / dtb_max
      {100, 10, 50, 2.5, 8},     // truncated before it is multiplied
      {100, 10, 50, 7, 10},      // 28: limited by dt / dtb_min
      {100, 10, 50, 1e300, 10},  // no integer overflow
      {100, 10, 50, nan, 10},    // NaN: the finest sub-steps
      {100, 30, 70, 0, 1},       // dt / dtb_max = 1.4 truncated
      {100, 200, 300, 5, 1},     // sub-steps longer than the step: one
  };
  for (const auto& c : cases) {
    dt = c.dt, dtb_min = c.dtb_min, dtb_max = c.dtb_max;
    EXPECT_EQ(orvane::btrack_substeps(c.gradient), c.want) << c.gradient;
  }
}

// A record handed back is checked before it indexes anything.
TEST_F(AdvectionTrack, ReturnedRecordsAreCheckedThenStored) {
  orvane_test::TempDir tmp;
  const auto c = channel(6, 2, Cells::tri);
  ASSERT_EQ(prepare(c, Advection::blocks()), "");
  set_flow([](double, double, double) { return Vel{0.5, 0.1, 0}; });
  Array3<double> bounds;
  orvane::alloc_or_stop("test", bounds, 4, nvrt, nsa);

  const int j = 1, k = nvrt - 1;  // a resident side of this process
  orvane::bt_type good;
  good.org_rank = myrank, good.start_kind = 2, good.start_gid = islg(j), good.start_level = k;
  good.adv_mode = 1, good.elem_gid = 3, good.cur_level = 2, good.time_left = 0.25;
  good.uvel = 0.7, good.vvel = -0.2, good.wvel = 0.01;
  good.foot_vals[0] = 0.9, good.foot_vals[1] = 0.4, good.foot_vals[2] = 0.1,
  good.foot_vals[3] = -0.3;

  const auto not_my_side = [](const orvane::bt_type& r, int rank) {
    return free_format("MAIN: not my side:", rank, r.start_kind, r.start_gid, r.start_level,
                       r.adv_mode, r.elem_gid, r.cur_level, r.aux_coef, r.time_left, r.uvel, r.vvel,
                       r.wvel, r.foot_vals[0], r.foot_vals[1], r.foot_vals[2], r.foot_vals[3]);
  };
  // Another process's resident side, when there is one.
  int foreign = 0;
  for (int g = 1; g <= ns_global && foreign == 0; ++g)
    if (isgl.head(g).rank != myrank) foreign = g;

  struct Case {
    const char* what;
    void (*change)(orvane::bt_type&);
    int rank;  // of the message, -2 for a fixed text
    const char* text;
  } cases[] = {
      {"other origin", [](orvane::bt_type& r) { r.org_rank = r.org_rank + 1; }, -2,
       "MAIN: not right rank"},
      {"started at a node", [](orvane::bt_type& r) { r.start_kind = 1; }, -2,
       "MAIN: interbtrack node/side/element index wrong"},
      {"side 0", [](orvane::bt_type& r) { r.start_gid = 0; }, -1, ""},
      {"side past the grid", [](orvane::bt_type& r) { r.start_gid = ns_global + 1; }, -1, ""},
      {"level 0", [](orvane::bt_type& r) { r.start_level = 0; }, myrank, ""},
      {"level above the surface", [](orvane::bt_type& r) { r.start_level = nvrt + 1; }, myrank, ""},
  };
  for (const auto& cs : cases) {
    orvane::bt_type r = good;
    cs.change(r);
    const std::vector<orvane::bt_type> list = {good, r};
    const std::string want = cs.rank == -2 ? cs.text : not_my_side(r, cs.rank);
    EXPECT_EQ(abort_text([&] { orvane::store_returned_records(2, list, bounds); }), want)
        << cs.what;
  }
  if (foreign != 0) {
    orvane::bt_type r = good;
    r.start_gid = foreign;
    const std::vector<orvane::bt_type> list = {r};
    EXPECT_EQ(abort_text([&] { orvane::store_returned_records(1, list, bounds); }),
              not_my_side(r, isgl.head(foreign).rank));
  }

  // Stored: the foot velocity and bounds; mode 0 takes the side's own velocity.
  orvane::bt_type mode0 = good;
  mode0.start_level = k + 1;
  mode0.adv_mode = 0;
  const std::vector<orvane::bt_type> list = {good, mode0};
  ASSERT_EQ(abort_text([&] { orvane::store_returned_records(2, list, bounds); }), "");
  EXPECT_EQ(sdbt(1, k, j), 0.7);
  EXPECT_EQ(sdbt(2, k, j), -0.2);
  for (int c = 1; c <= 4; ++c) EXPECT_EQ(bounds(c, k, j), good.foot_vals[c - 1]);
  EXPECT_EQ(sdbt(1, k + 1, j), 0.5);
  EXPECT_EQ(sdbt(2, k + 1, j), 0.1);
}

TEST_F(AdvectionTrack, EveryWorkArrayFailureHasTheText) {
  orvane_test::TempDir tmp;
  const auto c = channel(4, 2, Cells::tri);
  ASSERT_EQ(prepare(c, Advection::blocks()), "");
  for (int n = 1; n <= 3; ++n) {
    orvane::alloc_failure_at = n;
    EXPECT_EQ(abort_text([] { orvane::step_advection(1); }), "MAIN: fail to allocate swild98 (3.2)")
        << n;
    orvane::alloc_failure_at = 0;
  }
}

// The tracer test: a solid-body rotation prescribed every step, temp.ic read on the first
// step of the run only, and the tracer at the feet.
TEST_F(AdvectionTrack, TracerTestRotatesAndReadsTempIcOnce) {
  orvane_test::TempDir tmp;
  auto c = channel(8, 4, Cells::tri);
  c.x0 = -400, c.y0 = -200;  // the rotation centre in the middle
  ibtrack_test = 1;
  ASSERT_EQ(prepare(c, advection_test::stripes(c, 200)), "");
  const auto temp = [](double x, double y) { return 10 + x / 100 - y / 50; };
  orvane_test::write_shared("temp.ic", ic_text([&](int n) {
                              double x, y;
                              orvane_gridgen::node_xy(c, (n - 1) % 9, (n - 1) / 9, x, y);
                              return temp(x, y);
                            }));
  eta2.fill(0.3);
  we.fill(0.1);
  ASSERT_EQ(abort_text([] { orvane::step_advection(1); }), "");

  const double omega = 2 * 3.141592653589793 / 3000;
  for (int i = 1; i <= npa; ++i) {
    EXPECT_DOUBLE_EQ(tr_nd(1, 1, i), temp(xnd(i), ynd(i)));
    EXPECT_DOUBLE_EQ(tr_nd0(1, nvrt, i), temp(xnd(i), ynd(i)));
    EXPECT_DOUBLE_EQ(uu2(2, i), -omega * ynd(i));
    EXPECT_DOUBLE_EQ(vv2(2, i), omega * xnd(i));
    EXPECT_EQ(eta2(i), 0);
  }
  for (int e = 1; e <= nea; ++e) EXPECT_EQ(we(2, e), 0);
  // The feet of sides near the centre, by the Euler sub-steps of the rotation (the first one
  // with the side's own velocity); the tracer is linear, so exact at the foot.
  const double h = dt / 2;  // dt omega sqrt(2) < 1: the longest sub-steps, dt / dtb_max
  int checked = 0;
  for (int j = 1; j <= ns; ++j) {
    if (std::hypot(xcj(j), ycj(j)) > 80) continue;
    const int ie = isdel(1, j);
    double x = (1 - btrack_nudge) * xcj(j) + btrack_nudge * xctr(ie);
    double y = (1 - btrack_nudge) * ycj(j) + btrack_nudge * yctr(ie);
    double u = su2(nvrt, j), v = sv2(nvrt, j);
    for (double left = dt; left > 1e-6 * dt; left -= h) {
      x -= h * u, y -= h * v;
      u = -omega * y, v = omega * x;
    }
    for (int k = kbs(j); k <= nvrt; ++k)
      EXPECT_NEAR(orvane::tsd(k, j), temp(x, y), 1e-11) << islg(j);
    ++checked;
  }
  EXPECT_GT(orvane_msgp::allreduce_sum(checked, "test"), 0);

  // Later steps rotate again but never read temp.ic.
  orvane_test::remove_shared("temp.ic");
  su2.fill(0);
  ASSERT_EQ(abort_text([] { orvane::step_advection(2); }), "");
  EXPECT_DOUBLE_EQ(su2(1, 1), -omega * ycj(1));
  // A run starting later reads it at its own first step.
  iths_main = 2;
  EXPECT_NE(abort_text([] { orvane::step_advection(3); }).find("temp.ic"), std::string::npos);
}

}  // namespace
