// Element walk and trajectory backtracking on small channels with uniform flow.
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>
#include <span>
#include <string>
#include <vector>

#include "Core/orvane_alloc.h"
#include "Core/orvane_glbl.h"
#include "Core/orvane_msgp.h"
#include "Core/orvane_state.h"
#include "Core/orvane_units.h"
#include "Hydro/bktrk_subs.h"
#include "Hydro/grid_subs.h"
#include "Hydro/hydraulic_structures.h"
#include "Hydro/misc_subs.h"
#include "Hydro/orvane_init.h"
#include "dense_solve.h"
#include "grid_fixture.h"
#include "test_support.h"

using namespace orvane;
using namespace orvane_glbl;
using orvane_gridgen::Cells;
using orvane_test::abort_text;

namespace {

// Trajectory frame of the plane: the origin and the x, y, z axes.
const double kOrigin[3] = {0, 0, 0};
const double kAxes[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};

// Channel of nx by ny cells written to the working directory, with the run logs open.
orvane_test::Channel laid_channel(int nx, int ny, Cells cells, int nvrt) {
  orvane_test::Channel c;
  c.nx = nx, c.ny = ny, c.cells = cells, c.nvrt = nvrt;
  orvane_test::write_channel(c);
  orvane_test::open_run_logs();
  return c;
}

// The same, its grid held whole by process 0.
orvane_test::Channel one_process_channel(int nx, int ny, Cells cells, int nvrt) {
  orvane_test::Channel c = laid_channel(nx, ny, cells, nvrt);
  orvane_test::setup_grid([](int) { return 0; });
  return c;
}

// The state the walk reads: the model state of the grid in use through its creation groups,
// and the side flags of structures and the Kriging neighbourhoods, which no group holds.
void release_walk_state() {
  release_grid_geometry();
  release_dynamical();
  release_other_state();
  release(isblock_sd, itier_nd, akrmat_nd);
}

// Every test releases what it created, also when it stops early.
class WalkState : public ::testing::Test {
 protected:
  void TearDown() override { release_walk_state(); }
};
using Quicksearch = WalkState;
using Btrack = WalkState;
using InterBtrack = WalkState;

// Wet channel at rest level, uniform horizontal velocity (u, v) at every node and side; fresh
// state for the grid in use.
void wet_state(double u, double v) {
  release_walk_state();
  ntracers = 2;
  alloc_grid_geometry();
  alloc_dynamical();
  alloc_other_state();
  alloc_or_stop("walk test: isblock_sd allocation failure", isblock_sd, 2, nsa);
  h0 = 0.01;
  velmin_btrack = 1e-4;
  ihydlg = 0;
  indvel = 0;
  dt = 100;
  ibtrack_test = 0;
  levels0(0, 0);
  for (int s = 1; s <= nsa; ++s) {
    snx(s) = sframe(1, 1, s);
    sny(s) = sframe(2, 1, s);
    for (int k = 1; k <= nvrt; ++k) su2(k, s) = u, sv2(k, s) = v;
  }
  for (int i = 1; i <= npa; ++i)
    for (int k = 1; k <= nvrt; ++k) uu2(k, i) = u, vv2(k, i) = v, ww2(k, i) = 0;
}

// Local element holding the global element, 0 when it is outside this process's domain.
int local_elem(int ie_global) {
  const auto& h = iegl.head(ie_global);
  return h.rank == orvane_msgp::myrank ? h.id : 0;
}

// A trajectory from side 1 in the plane's frame, at rest, nothing partial to trace.
bt_type plane_record() {
  bt_type r;
  r.start_kind = 2;
  r.start_gid = 1;
  r.first_dtb = -99;
  for (int i = 0; i < 3; ++i) r.start_xyz[i] = kOrigin[i];
  for (int i = 0; i < 9; ++i) r.start_frame[i] = kAxes[i];
  return r;
}

struct WalkResult {
  int status, elem, level;
  double xt, yt, zt, trm, u, v;
};

// One walk of 1 s of the trajectory rec (its target and level set) from (x0, y0, z0) in ie.
WalkResult walk_of(bt_type rec, int ie, double x0, double y0, double z0) {
  std::vector<double> fz(static_cast<std::size_t>(nvrt));
  bt_walk p;
  p.call_tag = 1, p.substep = 1, p.dtb = 1.0;
  p.x_from = x0, p.y_from = y0, p.z_from = z0;
  p.cur_elem = ie;
  p.foot_z = fz;
  quicksearch(p, rec);
  return {p.walk_status, p.cur_elem, rec.cur_level, rec.xt,  rec.yt,
          rec.zt,        p.trm,      p.foot_u,      p.foot_v};
}

WalkResult walk(int ie, double x0, double y0, double z0, double xt, double yt, double zt,
                int level = 3) {
  bt_type rec = plane_record();
  rec.cur_level = level;
  rec.xt = xt, rec.yt = yt, rec.zt = zt;
  return walk_of(rec, ie, x0, y0, z0);
}

// A trajectory of the plane at (xt, 0.5, -1), level 2, moving with (u, 0, 0), in element elem.
struct Traj {
  bt_type r;
  int elem = 0;
  int exit_flag = -1;
};
Traj traj(int elem, double xt, double u, double time_left, double first = -99) {
  Traj t{plane_record(), elem};
  t.r.xt = xt, t.r.yt = 0.5, t.r.zt = -1;
  t.r.cur_level = 2;
  t.r.uvel = u;
  t.r.time_left = time_left;
  t.r.first_dtb = first;
  return t;
}
void trace(Traj& t, int mode, double dtb) {
  t.r.adv_mode = mode;
  t.r.dtb = dtb;
  t.exit_flag = btrack(t.r, t.elem);
}

int sum_over_ranks(int v) {
  return orvane_msgp::allreduce_sum(v, "walk test: sum");
}

}  // namespace

TEST_F(Quicksearch, WalkTableOnTrianglesAndQuads) {
  if (orvane_msgp::nproc != 1) GTEST_SKIP() << "one-process walk";
  orvane_test::TempDir tmp;
  for (Cells cells : {Cells::tri, Cells::quad}) {
    orvane_test::Channel c;
    c.nx = 6, c.ny = 2, c.cells = cells, c.nvrt = 5, c.depth0 = 10;
    orvane_test::write_channel(c);
    orvane_test::open_run_logs();
    orvane_test::setup_grid([](int) { return 0; });
    wet_state(1.0, 0.0);
    if (orvane_msgp::myrank != 0) continue;
    // Element holding (0.5, 0.5): the first cell's first element.
    const int e0 = 1;
    // Target inside the start element.
    WalkResult r = walk(e0, 0.6, 0.3, -5, 0.55, 0.25, -5);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.elem, e0);
    EXPECT_NEAR(r.xt, 0.55, 1e-12);
    EXPECT_EQ(r.trm, 0);
    EXPECT_NEAR(r.u, 1.0, 1e-12) << "uniform flow is reproduced at the end point";
    // Two cells down the channel; the height follows the path linearly.
    r = walk(e0, 0.6, 0.3, -5, 2.6, 0.3, -3);
    EXPECT_EQ(r.status, 0);
    EXPECT_NEAR(r.xt, 2.6, 1e-12);
    EXPECT_NEAR(r.zt, -3, 1e-12);
    EXPECT_NEAR(xctr(r.elem), cells == Cells::quad ? 2.5 : 2.0 + 2.0 / 3, 0.4);
    // Above the surface and below the bed: clamped to the column.
    r = walk(e0, 0.6, 0.3, -5, 1.6, 0.3, 4);
    EXPECT_NEAR(r.zt, 0, 1e-12);
    EXPECT_EQ(r.level, nvrt);
    r = walk(e0, 0.6, 0.3, -5, 1.6, 0.3, -40);
    EXPECT_NEAR(r.zt, -10, 1e-12);
    EXPECT_EQ(r.level, 2);
    // Beyond the south land side with a flow along it: slides back against the flow and
    // stays in the channel.
    r = walk(e0, 0.6, 0.3, -5, 0.6, -0.7, -5);
    EXPECT_LT(r.xt, 0.6);
    EXPECT_GE(r.xt, 0.0);
    EXPECT_GE(r.yt, 0.0);
  }
}

TEST_F(Quicksearch, SlowSlideStopsNearTheSide) {
  if (orvane_msgp::nproc != 1) GTEST_SKIP() << "one-process walk";
  orvane_test::TempDir tmp;
  const orvane_test::Channel c = one_process_channel(4, 1, Cells::quad, 3);
  for (int slide : {0, 1}) {
    ihydlg = slide;
    wet_state(0.0, 0.0);
    ihydlg = slide;
    if (orvane_msgp::myrank != 0) continue;
    // Across the south land side of element 2 with no tangential flow.
    const WalkResult r = walk(2, 1.5, 0.5, -1, 1.5, -0.5, -1);
    EXPECT_EQ(r.status, 1);
    const double eps = slide == 0 ? double(0.01f) : double(0.0403f);
    // Pulled from the crossing (1.5, 0) toward the centre (1.5, 0.5).
    EXPECT_NEAR(r.xt, 1.5, 1e-12);
    EXPECT_NEAR(r.yt, eps * 0.5, 1e-12);
    EXPECT_EQ(r.trm, 0);
  }
}

TEST_F(Quicksearch, StartsInADryElementStop) {
  if (orvane_msgp::nproc != 1) GTEST_SKIP() << "one-process walk";
  orvane_test::TempDir tmp;
  const orvane_test::Channel c = one_process_channel(2, 1, Cells::quad, 3);
  wet_state(1, 0);
  if (orvane_msgp::myrank != 0) return;
  idry_e(1) = 1;
  EXPECT_EQ(abort_text([] { walk(1, 0.5, 0.5, -1, 0.2, 0.5, -1); }),
            " QUICKSEARCH: Starting element is dry:           1");
  idry_e(1) = 0;
  EXPECT_NE(abort_text([] { walk(1, 0.5, 0.5, -1, 0.5, 0.5, -1); }).find("QUICKSEARCH: Zero path"),
            std::string::npos);
}

TEST_F(Btrack, EulerSubStepsOfUniformFlow) {
  if (orvane_msgp::nproc != 1) GTEST_SKIP() << "one-process walk";
  orvane_test::TempDir tmp;
  const orvane_test::Channel c = one_process_channel(8, 2, Cells::tri, 4);
  wet_state(0.01, 0.002);
  if (orvane_msgp::myrank != 0) return;
  for (int mode : {0, 2}) {
    // Start at the east end; trace back 2.5 sub-steps of 100 s.
    const int ie = local_elem(int(orvane_gridgen::element_count(c)) - 1);
    Traj t = traj(ie, xctr(ie), 0.01, 250);
    t.r.yt = yctr(ie), t.r.zt = -2, t.r.vvel = 0.002, t.r.cur_level = 3;
    trace(t, mode, 100);
    EXPECT_EQ(t.exit_flag, 0);
    EXPECT_LE(t.r.time_left, 1e-4);
    EXPECT_NEAR(t.r.xt, xctr(ie) - 2.5, 1e-9);
    EXPECT_NEAR(t.r.yt, yctr(ie) - 0.5, 1e-9);
    EXPECT_NEAR(t.r.uvel, 0.01, 1e-12);
    EXPECT_DOUBLE_EQ(t.r.foot_vals[0], 0.01);
    EXPECT_DOUBLE_EQ(t.r.foot_vals[3], 0.002);
  }
}

TEST_F(Btrack, SlowFlowStopsAtTheFirstSubStep) {
  if (orvane_msgp::nproc != 1) GTEST_SKIP() << "one-process walk";
  orvane_test::TempDir tmp;
  const orvane_test::Channel c = one_process_channel(4, 1, Cells::quad, 3);
  wet_state(1e-5, 0);
  if (orvane_msgp::myrank != 0) return;
  Traj t = traj(4, 3.5, 0.005, 300);
  trace(t, 0, 100);
  EXPECT_EQ(t.exit_flag, 0);
  EXPECT_EQ(t.r.time_left, 0);
  EXPECT_NEAR(t.r.xt, 3.0, 1e-12);
  EXPECT_NEAR(t.r.uvel, 1e-5, 1e-15);
}

// Trajectories along a strip split over the processes: each process starts one trajectory
// in its last resident element and traces it far back; the feet equal those of one process.
TEST_F(InterBtrack, HandOnAcrossProcessesEqualsOneProcess) {
  orvane_test::TempDir tmp;
  const orvane_test::Channel c = laid_channel(12, 1, Cells::quad, 3);
  // Columns of the strip in blocks, west to east.
  orvane_test::setup_exchange(
      [](int ie) { return orvane_test::block_owner(ie, 12, orvane_msgp::nproc); });
  wet_state(0.01, 0.0);
  s1_mxnbt = 4;
  s2_mxnbt = 4;
  init_inter_btrack();
  // Starts: the centre of every element of the strip; each traced back by 9.3 m.
  std::vector<bt_type> recs(std::size_t(std::max(mxnbt, 1)));
  std::vector<double> foot_x(13, -1);
  int nrec = 0;
  for (int ieg = 10; ieg <= 12; ++ieg) {
    const int ie = local_elem(ieg);
    if (ie == 0 || ie > ne) continue;
    Traj t = traj(ie, xctr(ie), 0.01, 930);
    t.r.org_rank = orvane_msgp::myrank;
    t.r.start_gid = ieg;
    t.r.yt = yctr(ie);
    trace(t, ieg == 11 ? 2 : 0, 100);
    if (t.exit_flag == 0) {
      foot_x[ieg] = t.r.xt;
    } else {
      t.r.elem_gid = ielg(t.elem);
      recs[nrec++] = t.r;
    }
  }
  if (orvane_msgp::nproc > 1) {
    EXPECT_GT(sum_over_ranks(nrec), 0) << "some trajectory must leave its process";
  }
  inter_btrack(1, nrec, recs);
  for (int i = 0; i < nrec; ++i) {
    EXPECT_EQ(recs[i].org_rank, orvane_msgp::myrank);
    foot_x[recs[i].start_gid] = recs[i].xt;
  }
  orvane_msgp::allreduce_max(std::span<double>(foot_x), "walk test: feet");
  for (int ieg = 10; ieg <= 12; ++ieg) EXPECT_NEAR(foot_x[ieg], ieg - 0.5 - 9.3, 1e-12) << ieg;
}

TEST_F(InterBtrack, NothingHandedOn) {
  orvane_test::TempDir tmp;
  const orvane_test::Channel c = laid_channel(6, 1, Cells::quad, 3);
  orvane_test::setup_exchange(
      [](int ie) { return orvane_test::block_owner(ie, 6, orvane_msgp::nproc); });
  s1_mxnbt = 1;
  s2_mxnbt = 1;
  init_inter_btrack();
  std::vector<bt_type> recs(std::size_t(std::max(mxnbt, 1)));
  recs[0].start_gid = 77;
  inter_btrack(1, 0, recs);
  EXPECT_EQ(recs[0].start_gid, 77);
}

// A path exactly through an interior node: no side qualifies on the first scan, one warning
// line, and the walk succeeds from the slightly moved origin.
TEST_F(Quicksearch, PathThroughANodeRetriesOnce) {
  if (orvane_msgp::nproc != 1) GTEST_SKIP() << "one-process walk";
  orvane_test::TempDir tmp;
  const orvane_test::Channel c = one_process_channel(6, 2, Cells::tri, 3);
  wet_state(0.0, 0.0);
  const int node = orvane_gridgen::node_id(c, 2, 1);  // interior node at (2, 1)
  int ie = 0, pos = 0;
  for (int e = 1; e <= ne && !ie; ++e)
    for (int j = 1; j <= 3; ++j)
      if (elnode(j, e) == node) ie = e, pos = j;
  ASSERT_GT(ie, 0);
  // Origin and target on one line through the node, all in exact binary fractions.
  const int b = elnode(pos % 3 + 1, ie), d = elnode((pos + 1) % 3 + 1, ie);
  const double gx = xnd(node) + 0.25 * (xnd(b) - xnd(node)) + 0.25 * (xnd(d) - xnd(node));
  const double gy = ynd(node) + 0.25 * (ynd(b) - ynd(node)) + 0.25 * (ynd(d) - ynd(node));
  const double tx = 2 * xnd(node) - gx, ty = 2 * ynd(node) - gy;
  const WalkResult r = walk(ie, gx, gy, -1, tx, ty, -1);
  EXPECT_LE(r.status, 1);
  EXPECT_NEAR(r.xt, tx, 0.05);
  EXPECT_NEAR(r.yt, ty, 0.05);
  orvane::flush_units();
  const auto lines =
      orvane_test::read_lines("outputs/nonfatal_" + orvane::rank4(orvane_msgp::myrank));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind(" QUICKSEARCH: no intersecting edge; start ID (node/side/elem)=", 0),
            0u);
}

namespace {
// Inverse of a small dense matrix (row-major n x n), one column per unit right-hand side.
std::vector<double> dense_inverse(const std::vector<double>& a, int n) {
  std::vector<double> inv(std::size_t(n * n), 0.0);
  for (int col = 0; col < n; ++col) {
    std::vector<double> e(std::size_t(n), 0.0);
    e[col] = 1;
    const std::vector<double> x = orvane_test::dense_solve(a, e);
    for (int r = 0; r < n; ++r) inv[r * n + col] = x[r];
  }
  return inv;
}

// Kriging system of the nodes 1..n of this process in (x, y), row-major, with the linear
// drift (1, x, y): the covariances, then the drift rows and columns.
std::vector<double> kriging_system(int n, const std::function<double(int)>& x,
                                   const std::function<double(int)>& y) {
  const int m = n + 3;
  std::vector<double> a(std::size_t(m * m), 0.0);
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < n; ++j)
      a[i * m + j] = covar(kr_co, std::hypot(x(i + 1) - x(j + 1), y(i + 1) - y(j + 1)));
    const double drift[3] = {1, x(i + 1), y(i + 1)};
    for (int q = 0; q < 3; ++q) a[i * m + n + q] = a[(n + q) * m + i] = drift[q];
  }
  return a;
}

// One Kriging neighbourhood (number 1) of the nodes 1..n of this process; returns the
// inverse of their system (row-major), which the neighbourhood holds.
std::vector<double> one_neighbourhood(int n) {
  const int m = n + 3;
  const std::vector<double> inv =
      dense_inverse(kriging_system(
                        n, [](int i) { return xnd(i); }, [](int i) { return ynd(i); }),
                    m);
  mnei_kr = n;
  release(itier_nd, akrmat_nd);
  AllocGroup("walk test: Kriging neighbourhood allocation failure")(itier_nd, Ext(0, n), 1)(
      akrmat_nd, m, m, 1);
  itier_nd(0, 1) = n;
  for (int j = 1; j <= n; ++j) itier_nd(j, 1) = j;
  for (int q = 1; q <= m; ++q)
    for (int j = 1; j <= m; ++j) akrmat_nd(q, j, 1) = inv[(q - 1) * m + (j - 1)];
  return inv;
}
}  // namespace

// Kriging of a nodal velocity field linear in x and y reproduces it exactly at the foot.
TEST_F(Btrack, KrigingReproducesALinearField) {
  if (orvane_msgp::nproc != 1) GTEST_SKIP() << "one-process walk";
  orvane_test::TempDir tmp;
  const orvane_test::Channel c = one_process_channel(3, 2, Cells::quad, 3);
  wet_state(0.0, 0.0);
  for (int kr : {1, 2, 3}) {
    kr_co = kr;
    one_neighbourhood(npa);
    for (int e = 1; e <= nea; ++e) krvel(e) = 1, ie_kr(e) = 1;
    for (int i = 1; i <= npa; ++i)
      for (int k = 1; k <= nvrt; ++k)
        uu2(k, i) = 0.3 + 0.02 * xnd(i) - 0.05 * ynd(i), vv2(k, i) = -0.1 + 0.01 * ynd(i);
    for (int on_bnd : {0, 1}) {
      Traj t = traj(6, 2.5, 0.01, 10);
      t.r.yt = 1.5, t.r.vvel = 0.02, t.r.start_on_bnd = on_bnd;
      trace(t, 0, 10);
      // A start on the boundary never uses the Kriging: the bilinear value of the linear
      // field stays, which is the same.
      EXPECT_EQ(t.exit_flag, 0);
      EXPECT_NEAR(t.r.xt, 2.4, 1e-12);
      EXPECT_NEAR(t.r.uvel, 0.3 + 0.02 * 2.4 - 0.05 * 1.3, 1e-9) << "kr_co " << kr << " " << on_bnd;
      EXPECT_NEAR(t.r.vvel, -0.1 + 0.01 * 1.3, 1e-9) << "kr_co " << kr << " " << on_bnd;
    }
  }
}

// The foot velocity Kriged with the matrices of initialisation equals the weights form of
// the Kriging system over the element's neighbourhood, solved at the foot, for a field that
// the bilinear interpolation does not reproduce.
TEST_F(Btrack, KrigingWithTheInitialisationMatrices) {
  if (orvane_msgp::nproc != 1) GTEST_SKIP() << "one-process walk";
  orvane_test::TempDir tmp;
  const orvane_test::Channel c = one_process_channel(3, 2, Cells::quad, 3);
  wet_state(0.0, 0.0);
  auto field = [](double x, double y) { return 0.3 + 0.02 * x * x - 0.05 * y; };
  for (int i = 1; i <= npa; ++i)
    for (int k = 1; k <= nvrt; ++k) uu2(k, i) = field(xnd(i), ynd(i)), vv2(k, i) = 0.01;
  for (int kr : {1, 2, 3, 4}) {
    kr_co = kr;
    krvel.fill(1);
    orvane::init_kriging();
    Traj t = traj(6, 2.5, 0.01, 10);
    t.r.yt = 1.5, t.r.vvel = 0.02;
    trace(t, 0, 10);
    ASSERT_EQ(t.exit_flag, 0);
    const double x = t.r.xt, y = t.r.yt;
    const int m = ie_kr(t.elem), n = itier_nd(0, m), nn = n + 3;
    auto node = [m](int j) { return itier_nd(j, m); };
    std::vector<double> a(std::size_t(nn * nn), 0.0), rhs(std::size_t(nn), 0.0);
    for (int i = 0; i < n; ++i) {
      for (int j = 0; j < n; ++j)
        a[i * nn + j] = covar(kr, std::hypot(xnd(node(i + 1)) - xnd(node(j + 1)),
                                             ynd(node(i + 1)) - ynd(node(j + 1))));
      const double drift[3] = {1, xnd(node(i + 1)), ynd(node(i + 1))};
      for (int q = 0; q < 3; ++q) a[i * nn + n + q] = a[(n + q) * nn + i] = drift[q];
      rhs[i] = covar(kr, std::hypot(x - xnd(node(i + 1)), y - ynd(node(i + 1))));
    }
    rhs[n] = 1, rhs[n + 1] = x, rhs[n + 2] = y;
    const std::vector<double> lambda = orvane_test::dense_solve(a, rhs);
    double want = 0;
    for (int j = 0; j < n; ++j) want += lambda[j] * field(xnd(node(j + 1)), ynd(node(j + 1)));
    EXPECT_NEAR(t.r.uvel, want, 1e-9) << "kr_co " << kr;
    EXPECT_NEAR(t.r.vvel, 0.01, 1e-9) << "kr_co " << kr;
    EXPECT_GT(std::fabs(t.r.uvel - field(x, y)), 1e-7) << "not the field itself";
  }
}

namespace {

// Local index of a global element in this process's augmented domain, 0 when absent.
int aug_elem(int g) {
  for (int e = 1; e <= nea; ++e)
    if (ielg(e) == g) return e;
  return 0;
}

// A resident column g of a strip of unit quads (column g spans x in [g-1, g]) whose
// neighbour g+d is a ghost and whose next one g+2d lies outside this process's domain.
struct Edge {
  int g, d, ie, ghost;
};
std::vector<Edge> domain_edges(int ncol) {
  std::vector<Edge> out;
  for (int g = 1; g <= ncol; ++g) {
    const int ie = aug_elem(g);
    if (ie == 0 || ie > ne) continue;
    for (int d : {-1, 1}) {
      const int gout = g + 2 * d;
      if (gout < 1 || gout > ncol) continue;
      const int ig = aug_elem(g + d);
      if (ig > ne && aug_elem(gout) == 0) out.push_back({g, d, ie, ig});
    }
  }
  return out;
}

void strip_of_blocks(int ncol, int nvrt_) {
  const orvane_test::Channel c = laid_channel(ncol, 1, Cells::quad, nvrt_);
  orvane_test::setup_exchange(
      [ncol](int ie) { return orvane_test::block_owner(ie, ncol, orvane_msgp::nproc); });
}

// The strip of 12 columns of 4 levels in blocks, at rest; its domain edges on this process.
std::vector<Edge> strip_edges() {
  strip_of_blocks(12, 4);
  wet_state(0.0, 0.0);
  return domain_edges(12);
}

}  // namespace

// The walk stops where the augmented domain ends: at once when the start element's exit
// side faces the outside, and at the crossing point after two crossings otherwise.
TEST_F(Quicksearch, StopsAtTheEdgeOfTheAugmentedDomain) {
  if (orvane_msgp::nproc == 1) GTEST_SKIP() << "one process has no domain edge";
  orvane_test::TempDir tmp;
  const auto edges = strip_edges();
  for (const Edge& e : edges) {
    // From the ghost's centre straight out: nothing is traced.
    const double xg = e.g + e.d - 0.5;
    WalkResult r = walk(e.ghost, xg, 0.5, -1, xg + e.d, 0.5, -2);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.elem, e.ghost);
    EXPECT_EQ(r.xt, xg);
    EXPECT_EQ(r.yt, 0.5);
    EXPECT_EQ(r.zt, -1);
    EXPECT_EQ(r.trm, 1.0);
    // From the resident centre over 3 m: into the ghost, then out through its far side
    // after 1.5 m, with half the time and half the height change still to go.
    const double x0 = e.g - 0.5;
    r = walk(e.ie, x0, 0.5, -1, x0 + 3 * e.d, 0.5, -4);
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.elem, e.ghost) << "the element being left, global " << e.g + e.d;
    EXPECT_NEAR(r.xt, e.d < 0 ? e.g - 2 : e.g + 1, 1e-12);
    EXPECT_NEAR(r.yt, 0.5, 1e-12);
    EXPECT_NEAR(r.zt, -2.5, 1e-12);
    EXPECT_NEAR(r.trm, 0.5, 1e-12);
  }
  EXPECT_GT(sum_over_ranks(int(edges.size())), 0) << "the fixture has no domain edge";
}

// Sides the flow cannot pass: a dry neighbour, or a side closed by a structure while
// structures are on. A path toward such a side slides along it with the side's tangential
// velocity; otherwise it enters the neighbour.
TEST_F(Quicksearch, DryNeighbourAndBlockedSideAreClosed) {
  if (orvane_msgp::nproc != 1) GTEST_SKIP() << "one-process walk";
  orvane_test::TempDir tmp;
  struct Geo {
    Cells cells;
    int from_g, to_g;  // global element of the start and the one beyond x = 2
    double x0;         // start (x0, 0.5) toward (2.4, 0.5)
    double cx, cy;     // centre of the start element
  } geos[] = {
      {Cells::quad, 2, 3, 1.5, 1.5, 0.5},
      // Lower right triangle of the second cell; beyond it the upper left one of the third.
      {Cells::tri, 3, 6, 1.75, 5.0 / 3, 1.0 / 3},
  };
  struct Case {
    const char* name;
    bool dry_beyond;
    int ihyd, nblocks, blocked;
    bool closed;
  } cases[] = {
      {"open", false, 0, 0, 0, false},
      {"dry neighbour", true, 0, 0, 0, true},
      {"blocked side", false, 1, 1, 1, true},
      {"block flag without structures", false, 1, 0, 1, false},
      {"structures off", false, 0, 1, 1, false},
  };
  for (const Geo& g : geos) {
    const orvane_test::Channel c = one_process_channel(4, 1, g.cells, 4);
    for (const Case& k : cases)
      for (int slide : {0, 1}) {
        wet_state(0.0, 0.2);
        ihydlg = slide;
        const int ie = aug_elem(g.from_g), nb = aug_elem(g.to_g);
        int side = 0;
        for (int i = 1; i <= i34(ie); ++i)
          if (ic3(i, ie) == nb) side = elside(i, ie);
        ASSERT_GT(side, 0);
        if (k.dry_beyond) idry_e(nb) = 1;
        ihydraulics = k.ihyd;
        hydraulic_structures::nhtblocks = k.nblocks;
        isblock_sd(1, side) = k.blocked;
        const WalkResult r = walk(ie, g.x0, 0.5, -1, 2.4, 0.5, -3);
        const std::string what = std::string(k.name) + (g.cells == Cells::quad ? " quad" : " tri");
        EXPECT_EQ(r.status, 0) << what;
        if (!k.closed) {
          EXPECT_EQ(r.elem, nb) << what;
          EXPECT_NEAR(r.xt, 2.4, 1e-12) << what;
          EXPECT_NEAR(r.yt, 0.5, 1e-12) << what;
          EXPECT_NEAR(r.zt, -3, 1e-12) << what;
          continue;
        }
        // Crossing at (2, 0.5) with the part rem of the time left; pulled toward the centre,
        // then moved back along the side by 0.2 m/s over that time.
        const double eps = slide == 0 ? double(0.01f) : double(0.0403f);
        const double rem = 0.4 / (2.4 - g.x0);
        EXPECT_EQ(r.elem, ie) << what;
        EXPECT_NEAR(r.xt, (1 - eps) * 2 + eps * g.cx, 1e-12) << what;
        EXPECT_NEAR(r.yt, (1 - eps) * 0.5 + eps * g.cy - 0.2 * rem, 1e-12) << what;
        EXPECT_NEAR(r.zt, -3 + 2 * rem, 1e-12) << what;
      }
  }
}

// A flow pressing into a land corner: every slide runs into the other side of the corner,
// so the walk ends at the crossing limit; the warning is written once per run.
TEST_F(Quicksearch, CornerTrapReachesTheCrossingLimit) {
  if (orvane_msgp::nproc != 1) GTEST_SKIP() << "one-process walk";
  orvane_test::TempDir tmp;
  const orvane_test::Channel c = one_process_channel(2, 1, Cells::quad, 3);
  wet_state(100.0, 100.0);
  ifort12[warn_death_trap] = 0;
  const int ie = aug_elem(1);  // the cell at the corner (0, 0)
  for (int call = 1; call <= 2; ++call) {
    const WalkResult r = walk(ie, 0.6, 0.4, -1, 0.6 - 10, 0.4 - 10, -1);
    EXPECT_EQ(r.status, 1) << "call " << call;
    EXPECT_EQ(r.elem, ie);
    EXPECT_EQ(r.trm, 0);
    EXPECT_LT(std::hypot(r.xt, r.yt), 0.02) << "held in the corner";
    EXPECT_GE(std::min(r.xt, r.yt), 0.0);
  }
  EXPECT_EQ(ifort12[warn_death_trap], 1);
  orvane::flush_units();
  const auto lines =
      orvane_test::read_lines("outputs/nonfatal_" + orvane::rank4(orvane_msgp::myrank));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(orvane::trim_right(lines[0]), " QUICKSEARCH: Death trap reached");
}

// Midpoint sub-steps whose half step would leave the domain are shortened to end just before
// its edge; the full step then leaves and carries the untraced part to the next process.
TEST_F(Btrack, MidpointHalfStepShortenedBeforeTheDomainEdge) {
  if (orvane_msgp::nproc == 1) GTEST_SKIP() << "one process has no domain edge";
  orvane_test::TempDir tmp;
  const auto edges = strip_edges();
  for (const Edge& e : edges) {
    const double u = -0.01 * e.d;  // traced back toward the edge, 1.5 m from the start
    for (int i = 1; i <= npa; ++i)
      for (int k = 1; k <= nvrt; ++k) uu2(k, i) = u;
    // Sub-step 600 s: the half step (3 m) leaves after 150 s, so the sub-step becomes
    // (600 - 2 x 150) x 0.999; its full step leaves after 150 s again.
    Traj t = traj(e.ie, e.g - 0.5, u, 600);
    trace(t, 2, 600);
    const double h = 300 * double(0.999f);
    EXPECT_EQ(t.exit_flag, 1);
    EXPECT_EQ(t.elem, e.ghost);
    EXPECT_NEAR(t.r.xt, e.d < 0 ? e.g - 2 : e.g + 1, 1e-12);
    EXPECT_NEAR(t.r.first_dtb, h - 150, 1e-9) << "the untraced part of the full step";
    EXPECT_NEAR(t.r.time_left, 450, 1e-9);
    EXPECT_NEAR(t.r.uvel, u, 1e-16) << "the record carries the midpoint velocity";

    // A point lying half a cell beyond its element's side gains that half cell on every
    // try, so that no shortening lands inside: the sixth one stops the run.
    Traj s = traj(e.ie, e.g - 0.5 + e.d, u, 400);
    const std::string text = abort_text([&] { trace(s, 2, 400); });
    EXPECT_EQ(text.rfind(" BTRACK: iadptive>=5:           5", 0), 0u) << text;
  }
  EXPECT_GT(sum_over_ranks(int(edges.size())), 0) << "the fixture has no domain edge";
}

// A foot in a Kriging element that is a ghost here: a moving trajectory goes on to the
// element's owner for a short time; a slow one keeps its interpolated velocity.
TEST_F(Btrack, GhostKrigingElementHandsOn) {
  if (orvane_msgp::nproc == 1) GTEST_SKIP() << "one process has no ghosts";
  orvane_test::TempDir tmp;
  const auto edges = strip_edges();
  for (int e = ne + 1; e <= nea; ++e) krvel(e) = 1;
  struct Case {
    double u;
    int exit_flag;
    double time_left;
  } cases[] = {
      // dt x 1e-4 with the single-precision constant: 100 x 9.99999974737875e-5.
      {0.01, 1, 0.00999999974737875},
      {5e-5, 0, 0.0},
  };
  for (const Edge& e : edges)
    for (const Case& k : cases) {
      const double u = -k.u * e.d;
      for (int i = 1; i <= npa; ++i)
        for (int kk = 1; kk <= nvrt; ++kk) uu2(kk, i) = u;
      // From the ghost's centre over 30 s: the foot stays in the ghost.
      Traj t = traj(e.ghost, e.g + e.d - 0.5, u, 30);
      trace(t, 0, 100);
      EXPECT_EQ(t.exit_flag, k.exit_flag) << k.u;
      EXPECT_EQ(t.elem, e.ghost);
      EXPECT_NEAR(t.r.time_left, k.time_left, 1e-17) << k.u;
      EXPECT_NEAR(t.r.xt, e.g + e.d - 0.5 + 30 * k.u * e.d, 1e-12);
      EXPECT_NEAR(t.r.uvel, u, 1e-16);
    }
  EXPECT_GT(sum_over_ranks(int(edges.size())), 0) << "the fixture has no domain edge";
}

// Owners in blocks of three columns taken in turn, so that a long trajectory along the strip
// passes the same process twice. Three trajectories start in column 10 and are traced back
// (westward) to x = 7.2, 4.2 and 1.5: one ends on the first process it is handed to, the
// others cross two and three borders; one of them ends on the process that started it.
TEST_F(InterBtrack, TrajectoriesThatReenterTheirOrigin) {
  orvane_test::TempDir tmp;
  const orvane_test::Channel c = laid_channel(12, 1, Cells::quad, 3);
  const int np_ = orvane_msgp::nproc;
  auto owner = [np_](int ie) { return ((ie - 1) / 3) % np_; };
  orvane_test::setup_exchange(owner);
  wet_state(0.01, 0.0);
  s1_mxnbt = 1;
  s2_mxnbt = 2;
  init_inter_btrack();
  const int origin = owner(10);
  struct Start {
    double foot_x;
    int foot_elem, mode;
  } starts[] = {{7.2, 8, 0}, {4.2, 5, 2}, {1.5, 2, 0}};
  std::vector<bt_type> recs(std::size_t(std::max(mxnbt, 3)));
  std::vector<double> foot(3, -1);
  int nrec = 0, nfinished_here = 0;
  if (orvane_msgp::myrank == origin) {
    const int ie = aug_elem(10);
    for (int j = 0; j < 3; ++j) {
      Traj t = traj(ie, 9.5, 0.01, (9.5 - starts[j].foot_x) / 0.01);
      t.r.org_rank = origin;
      t.r.start_gid = j;
      trace(t, starts[j].mode, 100);
      t.r.elem_gid = ielg(t.elem);
      if (t.exit_flag == 0) {
        foot[j] = t.r.xt;
        EXPECT_EQ(t.r.elem_gid, starts[j].foot_elem);
        ++nfinished_here;
      } else {
        recs[nrec++] = t.r;
      }
    }
  }
  if (np_ > 1) {
    EXPECT_EQ(sum_over_ranks(nrec), 3) << "every trajectory leaves column 10's process";
  }
  inter_btrack(1, nrec, recs);
  for (int i = 0; i < nrec; ++i) {
    const bt_type& r = recs[i];
    ASSERT_GE(r.start_gid, 0);
    ASSERT_LT(r.start_gid, 3);
    EXPECT_EQ(r.org_rank, origin);
    EXPECT_EQ(r.elem_gid, starts[r.start_gid].foot_elem) << r.start_gid;
    EXPECT_LE(r.time_left, 1e-4);
    foot[r.start_gid] = r.xt;
    // Finished on the origin itself: after every record returned by another process.
    if (owner(r.elem_gid) == origin) {
      EXPECT_EQ(i, nrec - 1) << "re-entering trajectory " << r.start_gid;
    }
  }
  orvane_msgp::allreduce_max(std::span<double>(foot), "walk test: feet");
  for (int j = 0; j < 3; ++j) EXPECT_NEAR(foot[j], starts[j].foot_x, 1e-12) << j;
  if (orvane_msgp::myrank == origin && np_ > 1) {
    int reentered = 0;
    for (int i = 0; i < nrec; ++i) reentered += owner(recs[i].elem_gid) == origin;
    EXPECT_EQ(reentered, 1);
    // The others come back by ascending process that finished them.
    for (int i = 1; i + 1 < nrec; ++i)
      EXPECT_LE(owner(recs[i - 1].elem_gid), owner(recs[i].elem_gid));
  }
}

// A record that arrives with part of a sub-step still to trace: that part comes first, with
// the velocity carried in the record, then whole sub-steps (Euler) or midpoint sub-steps.
// In u = 0.5 + 0.1 x (exact in the bilinear cells) the foot shows the sub-step lengths.
TEST_F(Btrack, PartialSubStepComesFirst) {
  if (orvane_msgp::nproc != 1) GTEST_SKIP() << "one-process walk";
  orvane_test::TempDir tmp;
  const orvane_test::Channel c = one_process_channel(12, 1, Cells::quad, 3);
  wet_state(0.0, 0.0);
  for (int i = 1; i <= npa; ++i)
    for (int k = 1; k <= nvrt; ++k) uu2(k, i) = 0.5 + 0.1 * xnd(i);
  struct Case {
    int kind, mode;
    double foot_x, foot_u;
  } cases[] = {
      // Steps 0.3 (carried u = 1), 0.5, 0.2: x = 8.2, 7.54, 7.2892.
      {2, 0, 7.2892, 1.22892},
      // Step 0.3, then midpoint steps 0.5 (midpoint 7.87) and 0.2 (midpoint 7.430935).
      {2, 2, 7.3078813, 1.23078813},
      // A start at an element gets no foot values.
      {3, 0, 7.2892, 1.22892},
  };
  for (const Case& k : cases) {
    Traj t = traj(aug_elem(9), 8.5, 1.0, 1.0, 0.3);
    t.r.start_kind = k.kind;
    for (double& f : t.r.foot_vals) f = 9;
    // Fields that never change after the record is made, the nominal sub-step among them
    // (the partial and last sub-steps here are shorter).
    t.r.org_rank = 5, t.r.start_gid = 77, t.r.start_on_bnd = 0, t.r.start_level = 2;
    t.r.elem_gid = 123, t.r.aux_coef = 0.25, t.r.start_xyz[0] = -0.0;
    t.r.adv_mode = k.mode, t.r.dtb = 0.5;
    const bt_type before = t.r;
    t.exit_flag = btrack(t.r, t.elem);
    const std::string what = "kind " + std::to_string(k.kind) + " mode " + std::to_string(k.mode);
    EXPECT_EQ(t.exit_flag, 0);
    EXPECT_EQ(t.r.first_dtb, -99);
    EXPECT_NEAR(t.r.time_left, 0, 1e-12);
    EXPECT_NEAR(t.r.xt, k.foot_x, 1e-12) << what;
    EXPECT_NEAR(t.r.uvel, k.foot_u, 1e-12) << what;
    EXPECT_EQ(ielg(t.elem), 8);
    // Bounds of u and v over the nodes of the foot's cell (x = 7 and 8).
    const double want[4] = {1.3, 1.2, 0, 0}, none[4] = {0, 0, 0, 0};
    for (int i = 0; i < 4; ++i)
      EXPECT_NEAR(t.r.foot_vals[i], k.kind == 3 ? none[i] : want[i], 1e-12) << what;
    // Fields 1 to 7, the nominal sub-step, the carried value, the origin and frame: bit for bit.
    EXPECT_EQ(std::memcmp(&t.r, &before, offsetof(bt_type, cur_level)), 0) << what;
    EXPECT_EQ(std::memcmp(&t.r.dtb, &before.dtb, 2 * sizeof(double)), 0) << what;
    EXPECT_EQ(std::memcmp(t.r.start_xyz, before.start_xyz, 12 * sizeof(double)), 0) << what;
  }
}

// End points in triangles: a target a hair outside a side is pulled inside, and with side
// interpolation a velocity uniform on the sides is returned unchanged.
TEST_F(Quicksearch, TriangleSnapAndSideInterpolation) {
  if (orvane_msgp::nproc != 1) GTEST_SKIP() << "one-process walk";
  orvane_test::TempDir tmp;
  const orvane_test::Channel c = one_process_channel(3, 1, Cells::tri, 3);
  wet_state(0.3, -0.2);
  // Node velocities that differ from the sides: only the side velocities may show.
  for (int i = 1; i <= npa; ++i)
    for (int k = 1; k <= nvrt; ++k) uu2(k, i) = 5, vv2(k, i) = 7;
  const int ie = aug_elem(1);  // nodes (0, 0), (1, 0), (1, 1)
  for (int side_interp : {0, 1}) {
    indvel = side_interp ? -1 : 0;
    // Target 1e-12 beyond the diagonal: the weight of node (1, 0) becomes 0.01.
    const WalkResult r = walk(ie, 0.8, 0.3, -1, 0.5 - 1e-12, 0.5 + 1e-12, -1);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.elem, ie);
    EXPECT_NEAR(r.xt - r.yt, double(0.01f), 1e-12) << "moved inside by its weight";
    EXPECT_NEAR(r.u, side_interp ? 0.3 : 5, 1e-12);
    EXPECT_NEAR(r.v, side_interp ? -0.2 : 7, 1e-12);
  }
}

// On the sphere the walk works in the trajectory's own frame: a path from the centre of the
// first element to the centre of one three cells along ends there, in that element.
TEST_F(Quicksearch, WalkOnTheSphereInTheTrajectoryFrame) {
  if (orvane_msgp::nproc != 1) GTEST_SKIP() << "one-process walk";
  orvane_test::TempDir tmp;
  for (Cells cells : {Cells::tri, Cells::quad}) {
    orvane_test::Channel c;
    c.nx = 6, c.ny = 2, c.cells = cells, c.nvrt = 3, c.lonlat = true;
    c.dx = c.dy = 0.01, c.x0 = 10, c.y0 = 40;
    orvane_test::write_channel(c);
    orvane_test::open_run_logs();
    orvane_test::setup_grid([](int) { return 0; }, 2);
    wet_state(0.4, 0.1);
    // Column 4 of the first row: the upper left triangle, or the quadrilateral.
    const int from = aug_elem(1), to = aug_elem(cells == Cells::tri ? 8 : 4);
    bt_type rec = plane_record();
    rec.start_xyz[0] = xctr(from), rec.start_xyz[1] = yctr(from), rec.start_xyz[2] = zctr(from);
    for (int i = 0; i < 9; ++i) rec.start_frame[i] = eframe.ptr(1, 1, from)[i];
    double tx, ty, tz;
    project_pt("g2l", xctr(to), yctr(to), zctr(to), rec.start_xyz, rec.start_frame, tx, ty, tz);
    ASSERT_GT(std::hypot(tx, ty), 2000) << "three cells of about 850 m";
    rec.cur_level = 2;
    rec.xt = tx, rec.yt = ty, rec.zt = -1;
    const WalkResult r = walk_of(rec, from, 0, 0, -1);
    const char* what = cells == Cells::tri ? "triangles" : "quadrilaterals";
    EXPECT_EQ(r.status, 0) << what;
    EXPECT_EQ(r.elem, to) << what;
    EXPECT_NEAR(r.xt, tx, 1e-6) << what;
    EXPECT_NEAR(r.yt, ty, 1e-6) << what;
    EXPECT_NEAR(r.u, 0.4, 1e-12) << what;
    EXPECT_NEAR(r.v, 0.1, 1e-12) << what;
  }
}

// Stops of the trajectory tracking that a caller's input can reach.
TEST_F(Btrack, FatalTexts) {
  if (orvane_msgp::nproc != 1) GTEST_SKIP() << "one-process walk";
  orvane_test::TempDir tmp;
  const orvane_test::Channel c = one_process_channel(3, 1, Cells::quad, 3);
  wet_state(0.01, 0.0);
  struct Case {
    const char* text;
    int mode;
    double dtb, time_left, first;
    bool kriging;
  } cases[] = {
      {"BTRACK: dtb<=0", 0, 100, 0, -99, false},
      {"BTRACK: dtb<=0 (2a)", 2, 0, 50, -99, false},
      // A Kriging element that has no neighbourhood.
      {" Out of Kriging zone:           2", 0, 100, 50, -99, true},
  };
  const int ie = aug_elem(2);
  for (const Case& k : cases) {
    krvel(ie) = k.kriging ? 1 : 0;
    ie_kr(ie) = 0;
    Traj t = traj(ie, 1.5, 0.01, k.time_left, k.first);
    EXPECT_EQ(abort_text([&] { trace(t, k.mode, k.dtb); }), k.text);
  }
}

// A foot in a ghost Kriging element goes on to the element's owner, which traces the short
// remaining time and Krigs the velocity with its own neighbourhood. The expected value comes
// from the weights form of the Kriging system, solved at the foot.
TEST_F(InterBtrack, GhostKrigingFootIsKrigedByTheOwner) {
  if (orvane_msgp::nproc == 1) GTEST_SKIP() << "one process has no ghosts";
  orvane_test::TempDir tmp;
  strip_of_blocks(12, 3);
  wet_state(0.0, 0.0);
  kr_co = 1;
  auto field = [](double x) { return 0.003 + 0.0005 * x * x; };  // not reproduced bilinearly
  for (int i = 1; i <= npa; ++i)
    for (int k = 1; k <= nvrt; ++k) uu2(k, i) = field(xnd(i));
  // One neighbourhood of all local nodes, for every resident element.
  const int n = npa, m = n + 3;
  const std::vector<double> inv = one_neighbourhood(n);
  for (int e = 1; e <= nea; ++e) krvel(e) = 1, ie_kr(e) = e <= ne ? 1 : 0;
  s1_mxnbt = 1;
  s2_mxnbt = 2;
  init_inter_btrack();

  // From each resident column with a ghost to the west, about 1 m back into that ghost.
  std::vector<bt_type> recs(std::size_t(std::max(mxnbt, 4)));
  int nrec = 0;
  for (const Edge& e : domain_edges(12)) {
    if (e.d != -1) continue;
    Traj t = traj(e.ie, e.g - 0.5, field(e.g - 0.5), 1.0 / field(e.g - 1));
    t.r.org_rank = orvane_msgp::myrank;
    t.r.start_gid = e.g;
    trace(t, 0, 10);
    EXPECT_EQ(t.exit_flag, 1);
    EXPECT_EQ(t.elem, e.ghost);
    EXPECT_DOUBLE_EQ(t.r.time_left, 0.00999999974737875);
    t.r.elem_gid = ielg(t.elem);
    recs[nrec++] = t.r;
  }
  inter_btrack(1, nrec, recs);

  // Every process checks the feet that lie in its own elements.
  constexpr int kMax = 4, kF = 4;
  std::vector<double> mine(kMax * kF, 0.0), all(std::size_t(kMax * kF * orvane_msgp::nproc));
  ASSERT_LE(nrec, kMax);
  for (int i = 0; i < nrec; ++i) {
    EXPECT_EQ(recs[i].org_rank, orvane_msgp::myrank);
    EXPECT_LT(recs[i].time_left, 1e-4);
    mine[i * kF + 0] = recs[i].elem_gid;
    mine[i * kF + 1] = recs[i].xt;
    mine[i * kF + 2] = recs[i].yt;
    mine[i * kF + 3] = recs[i].uvel;
  }
  MPI_Allgather(mine.data(), kMax * kF, MPI_DOUBLE, all.data(), kMax * kF, MPI_DOUBLE,
                orvane_msgp::comm);
  int checked = 0;
  for (std::size_t r = 0; r < all.size() / kF; ++r) {
    const int g = int(all[r * kF]);
    if (g == 0 || iegrpv(g) != orvane_msgp::myrank) continue;  // the owner Kriged it
    const double x = all[r * kF + 1], y = all[r * kF + 2], u = all[r * kF + 3];
    // Weights: the system with the foot's covariances and drift as right-hand side.
    std::vector<double> rhs(static_cast<std::size_t>(m));
    for (int j = 1; j <= n; ++j) rhs[j - 1] = covar(kr_co, std::hypot(x - xnd(j), y - ynd(j)));
    rhs[n] = 1, rhs[n + 1] = x, rhs[n + 2] = y;
    double want = 0;
    for (int j = 1; j <= n; ++j) {
      double lambda = 0;
      for (int q = 1; q <= m; ++q) lambda += inv[(j - 1) * m + (q - 1)] * rhs[q - 1];
      want += lambda * uu2(1, j);
    }
    EXPECT_NEAR(u, want, 1e-10) << "foot at x = " << x;
    const double a = std::floor(x);
    const double bilinear = field(a) + (field(a + 1) - field(a)) * (x - a);
    EXPECT_GT(std::fabs(u - bilinear), 1e-6) << "the velocity was Kriged";
    ++checked;
  }
  EXPECT_GT(sum_over_ranks(checked), 0);
}

// A pass holds at most int(largest hand-in count x s2_mxnbt) records per neighbour. Every
// process hands one record to a neighbour with a capacity of int(1 x 0.5) = 0, so all of them
// stop at the same check, before any record moves.
TEST_F(InterBtrack, PassCapacityOverflow) {
  if (orvane_msgp::nproc == 1) GTEST_SKIP() << "one process has no neighbour";
  orvane_test::TempDir tmp;
  strip_of_blocks(12, 3);
  s1_mxnbt = 1;
  s2_mxnbt = 0.5;
  init_inter_btrack();
  std::vector<bt_type> recs(std::size_t(std::max(mxnbt, 1)));
  ASSERT_GT(nea, ne);
  recs[0].org_rank = orvane_msgp::myrank;
  recs[0].elem_gid = ielg(nea);  // a ghost: its owner is a neighbour
  EXPECT_EQ(abort_text([&] { inter_btrack(1, 1, recs); }), "bktrk_subs: overflow (1)");
}

// A height that is not a number finds no level of the end point's column.
TEST_F(Quicksearch, NoLevelForAHeightThatIsNotANumber) {
  if (orvane_msgp::nproc != 1) GTEST_SKIP() << "one-process walk";
  orvane_test::TempDir tmp;
  const orvane_test::Channel c = one_process_channel(2, 1, Cells::quad, 3);
  wet_state(0, 0);
  const std::string text =
      abort_text([] { walk(1, 0.5, 0.5, -1, 0.4, 0.5, std::numeric_limits<double>::quiet_NaN()); });
  EXPECT_EQ(text.rfind(" QUICKSEARCH: Cannot find a vert. level:", 0), 0u) << text;
}

// Beyond the south land side: the point is pulled from the crossing toward the element's
// centre by the slide factor and moved back along the side by the tangential speed 0.2 m/s
// over the remaining 0.4 of the time.
TEST_F(Quicksearch, LandSideSlideEndPoint) {
  if (orvane_msgp::nproc != 1) GTEST_SKIP() << "one-process walk";
  orvane_test::TempDir tmp;
  struct Geo {
    Cells cells;
    int g;             // global start element, in the second cell
    double x, cx, cy;  // start (x, 0.6) toward (x, -0.4); centre of the element
  } geos[] = {{Cells::quad, 2, 1.5, 1.5, 0.5}, {Cells::tri, 3, 1.75, 5.0 / 3, 1.0 / 3}};
  for (const Geo& g : geos) {
    const orvane_test::Channel c = one_process_channel(4, 1, g.cells, 4);
    for (int slide : {0, 1}) {
      wet_state(0.2, 0.0);
      ihydlg = slide;
      const double eps = slide == 0 ? double(0.01f) : double(0.0403f);
      const int ie = aug_elem(g.g);
      const WalkResult r = walk(ie, g.x, 0.6, -1, g.x, -0.4, -3);
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(r.elem, ie);
      EXPECT_NEAR(r.xt, (1 - eps) * g.x + eps * g.cx - 0.2 * 0.4, 1e-12);
      EXPECT_NEAR(r.yt, eps * g.cy, 1e-12);
      EXPECT_NEAR(r.zt, -3 + 2 * 0.4, 1e-12);
    }
  }
}
