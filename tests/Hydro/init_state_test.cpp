// Stages 3 to 6: node tables, grid and messaging, the model state with its shapes and
// failure messages, flux regions, first values, geometry checks and per-node levels.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "Core/orvane_format.h"
#include "Core/orvane_glbl.h"
#include "Core/orvane_msgp.h"
#include "Core/orvane_state.h"
#include "Core/orvane_units.h"
#include "Hydro/orvane_init.h"
#include "grid_fixture.h"
#include "test_support.h"

namespace {

using namespace orvane_glbl;
using orvane::free_format;
using orvane_msgp::myrank;
using orvane_msgp::nproc;
using orvane_test::abort_text;
using orvane_test::Cells;
using orvane_test::Channel;

using Owner = std::function<int(int)>;

// Nothing is captured: the element count and nproc are read each time an owner is asked for, so
// the channel has to be written before run() uses this.
Owner blocks() {
  return [](int ie) {
    return orvane_test::block_owner(ie, orvane_test::hgrid_element_count(), nproc);
  };
}

// The model state lives in globals that outlast a test, so it is reset both at the start of run()
// and in TearDown. A test therefore writes its grid files and sets its options first, calls run(),
// then inspects the globals.
class InitState : public ::testing::Test {
 protected:
  void SetUp() override {
    // Run parameters stage 2 would set; each test changes what it needs.
    indvel = 1, inunfl = 0, iflux = 0, nonhydro = 0, ntracers = 3, prmsl_ref = 101000;
    // Equal radii make the earth a sphere rather than an ellipsoid.
    rearth_eq = rearth_pole = 6378206.4;
  }
  void TearDown() override {
    orvane::init_owner_hook = nullptr;
    orvane::init_state_reset();
  }
  // Stages 3 to `last` (4..6) with the given owners; the abort text or "".
  static std::string run(const Owner& owner, int last = 6) {
    // Several tests call run() repeatedly with other inputs; without this reset a case would start
    // on the arrays of the one before.
    orvane::init_state_reset();
    // The owner is copied into the hook, because the hook stays installed until TearDown, long
    // after a temporary passed to run() is gone.
    orvane::init_owner_hook = [owner] { orvane_test::set_owners(owner); };
    orvane_test::open_run_logs();
    return abort_text([last] {
      orvane::init_node_tables();
      orvane::init_grid_messaging();
      // Stages 3 and 4 run in any case; a test that stops earlier calls the remaining stage
      // itself, with a failure injected or the coordinates altered in between.
      if (last >= 5) orvane::init_model_state();
      if (last >= 6) orvane::init_geometry();
    });
  }
};

Channel channel(int nx, int ny, Cells cells) {
  Channel c;
  c.nx = nx, c.ny = ny, c.cells = cells, c.open_west = c.open_east = true;
  c.dx = 100, c.dy = 80, c.nvrt = 4;
  return c;
}

// nxq(i, j, n) is the i-th node after node j going round an element of n nodes. One step from 4 of
// 4 wraps to 1, two steps from 4 give 2, and three steps from 1 reach 4 without wrapping.
TEST_F(InitState, NodeTables) {
  orvane::init_node_tables();
  EXPECT_EQ(nxq(1, 4, 4), 1);
  EXPECT_EQ(nxq(2, 4, 4), 2);
  EXPECT_EQ(nxq(3, 1, 4), 4);
  EXPECT_EQ(nxq(1, 3, 3), 1);
  EXPECT_EQ(nxq(2, 3, 3), 2);
}

// Mixed grids are refused with indvel 0 or with inunfl 1, while the same settings pass on
// triangles. Stage 5 is far enough to meet the refusal.
TEST_F(InitState, QuadrilateralsRefuseSomeOptions) {
  orvane_test::TempDir tmp;
  const struct {
    Cells cells;
    int indvel, inunfl;
    const char* want;
  } cases[] = {
      {Cells::mixed, 0, 0, "INIT: quad grid does not work for certain options"},
      {Cells::mixed, -1, 0, ""},
      {Cells::mixed, 1, 1, "INIT: quad grid does not work for certain options"},
      {Cells::tri, 0, 0, ""},
      {Cells::tri, 1, 1, ""},
  };
  for (const auto& c : cases) {
    orvane_test::write_channel(channel(6, 3, c.cells));
    // SetUp runs once for the whole table, so each case sets both options again.
    indvel = c.indvel, inunfl = c.inunfl;
    EXPECT_EQ(run(blocks(), 5), c.want) << int(c.cells) << " " << c.indvel << " " << c.inunfl;
  }
}

TEST_F(InitState, EachCreationFailureNamesItsGroup) {
  orvane_test::TempDir tmp;
  orvane_test::write_channel(channel(4, 2, Cells::tri));
  // The last two groups exist only with the non-hydrostatic option; without it the count would end
  // at 138.
  nonhydro = 1;
  // Stop before the model state, which the loop below creates itself.
  ASSERT_EQ(run(blocks(), 4), "");
  // The groups of the model state in creation order, with the number of arrays each makes.
  const std::pair<const char*, int> groups[] = {
      {"main: rrqst allocation failure", 1},
      {"main: rstat allocation failure", 1},
      {"main: srqst allocation failure", 1},
      {"main: sstat allocation failure", 1},
      {"MAIN: grid geometry arrays allocation failure", 26},
      {"MAIN: dynamical arrays allocation failure", 24},
      {"MAIN: 1st bnd forcings allocation failure", 20},
      {"MAIN: other allocation failure", 61},
      {"INIT: alloc failed (56)", 3},
      {"MAIN: Nonhydro allocation failure (1)", 1},
      {"MAIN: Nonhydro allocation failure", 1},
  };
  // k numbers the creations across all groups from 1: the four request arrays are 1 to 4, grid
  // geometry 5 to 30, dynamical arrays 31 to 54, and the last non-hydrostatic one is 140.
  int k = 0;
  for (const auto& [msg, count] : groups)
    for (int i = 0; i < count; ++i) {
      ++k;
      // Each attempt has to begin with nothing created, or creation k would not be the k-th array
      // of the table.
      release_model_state();
      orvane::alloc_failure_at = k;
      EXPECT_EQ(abort_text(orvane::init_model_state), msg) << "creation " << k;
      orvane::alloc_failure_at = 0;
    }
  EXPECT_EQ(k, 140);
  release_model_state();
  // Asking for the failure of creation 141 must have no effect. If an array were added without a
  // table entry, it would fail here and show that the table is short.
  orvane::alloc_failure_at = k + 1;
  EXPECT_EQ(abort_text(orvane::init_model_state), "") << "every array of the table created";
  orvane::alloc_failure_at = 0;
}

TEST_F(InitState, ShapesFollowEachProcessSizes) {
  orvane_test::TempDir tmp;
  Channel c = channel(6, 3, Cells::tri);
  c.open_west = c.open_east = false;  // nope_global 0
  orvane_test::write_channel(c);
  ASSERT_EQ(run(blocks(), 5), "");
  ASSERT_EQ(nope_global, 0);
  auto ext = [](const auto& a, int d) { return a.extent(d); };
  // With no open boundary these boundary dimensions still have extent 1, whereas trobc and eth
  // below hold no elements at all.
  EXPECT_EQ(ext(iettype, 1), 1);
  EXPECT_EQ(ext(ifltype, 1), 1);
  EXPECT_EQ(ext(itrtype, 2), 1);
  EXPECT_EQ(ext(trth, 4), 1);
  EXPECT_EQ(trobc.size(), 0);
  EXPECT_EQ(eth.size(), 0);
  EXPECT_EQ(ext(webt, 2), std::max(nea, npa));
  EXPECT_EQ(ext(idry_e_2t, 1), nea2);
  EXPECT_EQ(ext(kbp_e, 1), np);
  EXPECT_EQ(ext(isidenei2, 2), ns);
  EXPECT_EQ(ext(delj, 1), ns);
  // This dimension counts from 0, so it has mnei_p + 1 entries.
  EXPECT_EQ(sparsem.lbound(1), 0);
  EXPECT_EQ(sparsem.ubound(1), mnei_p);
  EXPECT_EQ(ext(tr_el, 3), nea2);
  EXPECT_EQ(ext(ath2, 3), neta_global);
  EXPECT_EQ(rrqst.size(), std::size_t(nproc));
  EXPECT_EQ(sstat.size(), std::size_t(nproc));
  EXPECT_FALSE(ihydro.allocated()) << "only with the non-hydrostatic option";
  for (double q : qnon) EXPECT_EQ(q, 0);
}

TEST_F(InitState, FluxRegions) {
  orvane_test::TempDir tmp;
  orvane_test::write_channel(channel(6, 3, Cells::tri));
  const int n = int(orvane_gridgen::element_count(channel(6, 3, Cells::tri)));
  // Builds the file text with one "i value(i)" line per element; passing fewer lines than n gives
  // a file that ends early.
  auto file = [n](const std::function<std::string(int)>& value, int lines) {
    std::string t;
    for (int i = 1; i <= std::min(n, lines); ++i) t += std::to_string(i) + " " + value(i) + "\n";
    return t;
  };
  // Flag g % 3 + 1 by global element; the number written first is not used.
  std::string by_element;
  for (int i = 1; i <= n; ++i) by_element += "7 " + std::to_string(i % 3) + ".9\n";
  iflux = 1;
  orvane_test::write_shared("fluxflag.prop", by_element);
  ASSERT_EQ(run(blocks()), "");
  for (int ie = 1; ie <= nea; ++ie) EXPECT_EQ(iflux_e(ie), ielg(ie) % 3) << ielg(ie);
  // The maximum is that of the whole grid, so each process expects 2 whatever elements it holds.
  EXPECT_EQ(max_flreg, 2);

  // Values are cut toward zero before they are judged: -1.5 becomes -1 and is accepted, -2 is
  // refused. A file whose largest flag is 0 is refused as well, and 3e9 does not fit a 32-bit
  // integer.
  const struct {
    std::string text;
    std::string want;
  } cases[] = {
      {file([](int i) { return i == 2 ? "1.9" : "-1.5"; }, n), ""},
      {file([](int i) { return i == 3 ? "-2" : "1"; }, n), "MAIN: fluxflag.prop has <-1"},
      {file([](int i) { return i % 2 ? "0" : "-1"; }, n), "INIT: fluxflag.prop flag wrong"},
      {file([](int i) { return i == 4 ? "3e9" : "1"; }, n),
       free_format("MAIN: fluxflag.prop flag out of range: line", 4)},
      {file([](int i) { return i == 5 ? "NaN" : "1"; }, n),
       " MAIN: fluxflag.prop line 5: bad number 'NaN'"},
      {file([](int) { return "1"; }, n - 1),
       " MAIN: fluxflag.prop: end of file after line " + std::to_string(n - 1)},
  };
  for (const auto& c : cases) {
    orvane_test::write_shared("fluxflag.prop", c.text);
    EXPECT_EQ(run(blocks()), std::string(orvane::trim_right(c.want)));
  }
  // The last case left a file one line short, so a valid one is written again before the flags
  // themselves are checked: 1.9 gives 1 for element 2, -1.5 gives -1 elsewhere.
  orvane_test::write_shared("fluxflag.prop",
                            file([](int i) { return i == 2 ? "1.9" : "-1.5"; }, n));
  ASSERT_EQ(run(blocks()), "");
  for (int ie = 1; ie <= nea; ++ie) EXPECT_EQ(iflux_e(ie), ielg(ie) == 2 ? 1 : -1);

  iflux = 0;
  // An empty file would stop the run if it were read, so a clean pass shows that iflux 0 skips it.
  orvane_test::write_shared("fluxflag.prop", "");
  EXPECT_EQ(run(blocks()), "") << "no flux regions: the file is not read";
  EXPECT_FALSE(iflux_e.allocated());
}

TEST_F(InitState, FirstValues) {
  orvane_test::TempDir tmp;
  orvane_test::write_channel(channel(4, 2, Cells::tri));
  ASSERT_EQ(run(blocks()), "");
  for (double v : elevmax) EXPECT_EQ(v, -9.999999790214768e33);
  for (double v : pr) EXPECT_EQ(v, 101000.0);
  // The loop goes over pointers so that the arrays are not copied into the list.
  for (const auto* a : {&uth, &vth})
    for (double v : *a) EXPECT_EQ(v, -99.0);
  for (const auto* a : {&uthnd, &vthnd})
    for (double v : *a) EXPECT_EQ(v, -99.0);
  for (double v : eta_mean) EXPECT_EQ(v, -99.0);
  for (double v : shape_c2) EXPECT_EQ(v, -99.0) << "triangles only";
  for (double v : dav_maxmag) EXPECT_EQ(v, -1.0);
  for (double v : pframe) EXPECT_EQ(v, 0.0) << "plane grid";
  for (int i = 1; i <= npa; ++i) EXPECT_EQ(dp00(i), dp(i));
  EXPECT_EQ(tempmax, 40.0);
  EXPECT_EQ(saltmax, 42.0);
}

// Corner sums of the shape derivatives: 0 for a constant, the gradient for a linear field.
void expect_linear_gradients() {
  for (int ie = 1; ie <= nea; ++ie) {
    double s[2] = {0, 0}, g[2] = {0, 0};
    for (int j = 1; j <= i34(ie); ++j) {
      // The gradient of this field is (2, -3); the constant 7 drops out because the derivatives
      // sum to 0 over the corners. Element coordinates are used, so the check serves plane and
      // spherical grids alike.
      const double f = 2 * xel(j, ie) - 3 * yel(j, ie) + 7;
      for (int d = 0; d < 2; ++d) s[d] += dldxy(j, d + 1, ie), g[d] += f * dldxy(j, d + 1, ie);
    }
    EXPECT_NEAR(s[0], 0, 1e-12) << ie;
    EXPECT_NEAR(s[1], 0, 1e-12) << ie;
    EXPECT_NEAR(g[0], 2, 1e-12) << ie;
    EXPECT_NEAR(g[1], -3, 1e-12) << ie;
  }
}

TEST_F(InitState, ShapeDerivativesAndQuadCoefficients) {
  orvane_test::TempDir tmp;
  // A bent mixed channel: triangles and convex quadrilaterals that are not parallelograms.
  Channel c = channel(8, 3, Cells::mixed);
  // The radius bends the channel, which keeps the quadrilaterals from being parallelograms, where
  // equal weights of 0.25 would already pass.
  c.dx = 40, c.dy = 30, c.radius = 300, c.x0 = 1000, c.y0 = -500;
  orvane_test::write_channel(c);
  ASSERT_EQ(run(blocks()), "");
  expect_linear_gradients();
  for (int ie = 1; ie <= nea; ++ie) {
    if (i34(ie) != 4) continue;
    double px[5], py[5];
    for (int j = 1; j <= 4; ++j) {
      // Side j joins the two nodes that follow node j: side 1 joins nodes 2 and 3, side 4 joins
      // nodes 1 and 2. px and py hold the side midpoints, with index 0 unused.
      const int a = nxq(1, j, 4), b = nxq(2, j, 4);
      px[j] = (xel(a, ie) + xel(b, ie)) / 2;
      py[j] = (yel(a, ie) + yel(b, ie)) / 2;
    }
    const int diag[2][2] = {{1, 3}, {2, 4}};
    // Column 1 must combine the four side midpoints into the midpoint of diagonal 1-3, column 2
    // into that of diagonal 2-4. The weights have to sum to 1, or the result would shift with the
    // origin.
    for (int col = 1; col <= 2; ++col) {
      double sum = 0, x = 0, y = 0;
      for (int k = 1; k <= 4; ++k) {
        sum += shape_c2(k, col, ie);
        x += shape_c2(k, col, ie) * px[k];
        y += shape_c2(k, col, ie) * py[k];
      }
      const int p = diag[col - 1][0], q = diag[col - 1][1];
      EXPECT_NEAR(sum, 1, 1e-12);
      EXPECT_NEAR(x, (xel(p, ie) + xel(q, ie)) / 2, 1e-9);
      EXPECT_NEAR(y, (yel(p, ie) + yel(q, ie)) / 2, 1e-9);
    }
  }
}

// delj is the distance between the centroids of the two elements at a side. In a square cut from
// (0,0) to (1,1) they are (2/3,1/3) and (1/3,2/3), sqrt(2)/3 apart; from the first to (4/3,2/3) in
// the next square it is sqrt(5)/3.
TEST_F(InitState, UnitSquares) {
  orvane_test::TempDir tmp;
  Channel tri = channel(6, 1, Cells::tri);
  tri.dx = tri.dy = 1;
  orvane_test::write_channel(tri);
  ASSERT_EQ(run(blocks()), "");
  for (int s = 1; s <= ns; ++s) {
    const double x0 = xnd(isidenode(1, s)), y0 = ynd(isidenode(1, s));
    const double x1 = xnd(isidenode(2, s)), y1 = ynd(isidenode(2, s));
    // No second element means a boundary side. With one row of cells this takes in all horizontal
    // sides, so an interior side with differing x can only be a diagonal.
    if (isdel(2, s) == 0)
      EXPECT_EQ(delj(s), 0.0);
    else if (x0 != x1)  // the diagonal of a square: its two triangles
      EXPECT_NEAR(delj(s), std::sqrt(2.0) / 3, 1e-15);
    else  // between the triangles of neighbouring squares
      EXPECT_NEAR(delj(s), std::sqrt(5.0) / 3, 1e-15);
    if (y0 == 0 && y1 == 0) {  // the side (i,0)-(i+1,0): outward normal down
      EXPECT_NEAR(snx(s), 0.0, 1e-15);
      EXPECT_NEAR(sny(s), -1.0, 1e-15);
    }
  }

  Channel quad = channel(6, 1, Cells::quad);
  quad.dx = quad.dy = 1;
  orvane_test::write_channel(quad);
  ASSERT_EQ(run(blocks()), "");
  // In a square the average of the four side midpoints is the centre, which is also the middle of
  // both diagonals, hence 0.25 throughout.
  for (int ie = 1; ie <= nea; ++ie)
    for (int k = 1; k <= 4; ++k)
      for (int col = 1; col <= 2; ++col) EXPECT_NEAR(shape_c2(k, col, ie), 0.25, 1e-15);
}

TEST_F(InitState, NodeFramesOnTheSphere) {
  orvane_test::TempDir tmp;
  Channel c = channel(6, 3, Cells::mixed);
  c.lonlat = true, c.dx = c.dy = 0.5, c.x0 = 20, c.y0 = 50;
  orvane_test::write_channel(c);
  ics = 2;
  ASSERT_EQ(run(blocks()), "");
  for (int i = 1; i <= npa; ++i) {
    // The second index of pframe selects the axis and the first its component; the three axes must
    // be orthonormal.
    for (int a = 1; a <= 3; ++a)
      for (int b = 1; b <= 3; ++b) {
        double dot = 0;
        for (int k = 1; k <= 3; ++k) dot += pframe(k, a, i) * pframe(k, b, i);
        EXPECT_NEAR(dot, a == b ? 1 : 0, 1e-14);
      }
    const double r = std::sqrt(xnd(i) * xnd(i) + ynd(i) * ynd(i) + znd(i) * znd(i));
    // This is the cosine between the third axis and the position vector, so 1 means that the axis
    // points radially outward.
    EXPECT_NEAR(
        (xnd(i) * pframe(1, 3, i) + ynd(i) * pframe(2, 3, i) + znd(i) * pframe(3, 3, i)) / r, 1,
        1e-12);
  }
  expect_linear_gradients();
  // Closing the units flushes the log, which is read back below.
  orvane::close_units(1, 2000);
  if (myrank != 0) return;
  bool found = false;
  for (const auto& l : orvane_test::read_lines("mirror.out")) {
    const std::string head = " Max. pframe dev. from radial= ";
    if (l.rfind(head, 0) != 0) continue;
    found = true;
    EXPECT_LT(std::stod(l.substr(head.size())), 1e-12) << l;
  }
  // Without this a log lacking the line would pass, since the bound is checked only on a match.
  EXPECT_TRUE(found);
}

TEST_F(InitState, SideLengthLine) {
  orvane_test::TempDir tmp;
  Channel c = channel(6, 2, Cells::tri);
  c.dx = 3, c.dy = 2;
  orvane_test::write_channel(c);
  ASSERT_EQ(run(blocks()), "");
  orvane::close_units(1, 2000);
  if (myrank != 0) return;
  // Cells of 3 by 2 have sides 3 and 2 and a diagonal of sqrt(9 + 4), so the extremes are sqrt(13)
  // and 2.
  const std::string want = free_format("Max. & min. sidelength= ", std::sqrt(13.0), 2.0);
  int n = 0;
  // Counting matches shows that the line is written once, not once per process.
  for (const auto& l : orvane_test::read_lines("mirror.out")) n += l == want;
  EXPECT_EQ(n, 1) << want;
}

TEST_F(InitState, TerrainFollowingLevelsMayWrap) {
  orvane_test::TempDir tmp;
  const Channel c = channel(2, 1, Cells::tri);
  orvane_test::write_channel(c);
  // 40 levels; node k starts at level k, its values over three lines.
  const int nn = 6, nv = 40;
  std::string v = "1\n40\n";
  for (int node = 1; node <= nn; ++node) {
    v += std::to_string(node);
    v += ' ';
    v += std::to_string(node);
    for (int k = node; k <= nv; ++k) {
      v += ' ';
      v += orvane_gridgen::num(-1.0 + double(k - 1) / (nv - 1));
      // Break the line after 15 values: node 1 has 40, written as 15, 15 and 10, and node 6 has
      // 35, written as 15, 15 and 5.
      if ((k - node) % 15 == 14) v += "\n";
    }
    v += "\n";
  }
  orvane_test::write_shared("vgrid.in", v);
  ASSERT_EQ(run(blocks()), "");
  ASSERT_EQ(nvrt, nv);
  for (int ip = 1; ip <= npa; ++ip) {
    const int g = iplg(ip);
    // Global node g was written with bottom level g, so its first value is not -1 except at node
    // 1; node 4 starts at -1 + 3/39.
    EXPECT_EQ(kbp(ip), g);
    for (int k = g; k <= nv; ++k)
      EXPECT_DOUBLE_EQ(sigma_lcl(k, ip), -1.0 + double(k - 1) / (nv - 1));
  }
}

TEST_F(InitState, FirstZLevelAtTheDeepestNodeStops) {
  orvane_test::TempDir tmp;
  Channel c = channel(4, 2, Cells::tri);
  // The first z-level is -10 as well: a level exactly at the greatest depth does not count as
  // below it and is refused.
  c.depth0 = 10;
  orvane_test::write_channel(c);
  orvane_test::write_shared("vgrid.in",
                            "2\n3 1 10\nZ levels\n1 -10\nS levels\n5. 0.7 5.\n1 -1\n2 -0.5\n3 0\n");
  EXPECT_EQ(run(blocks()), free_format("1st z-level must be below max. depth:", 10.0));
}

TEST_F(InitState, ClockwiseQuadOnOneProcessStopsEveryProcess) {
  if (nproc < 2) GTEST_SKIP() << "needs a second process";
  orvane_test::TempDir tmp;
  orvane_test::write_channel(channel(6, 3, Cells::mixed));
  // Stage 5 leaves the element coordinates in place with the geometry not yet computed, so they
  // can still be altered.
  ASSERT_EQ(run(blocks(), 5), "");
  int bad = 0;
  if (myrank == 1) {
    for (int ie = 1; ie <= nea && bad == 0; ++ie)
      if (i34(ie) == 4) {
        bad = ie;
        // Exchanging nodes 2 and 4 makes the order 1-4-3-2, which turns the counterclockwise
        // element clockwise.
        std::swap(xel(2, ie), xel(4, ie));
        std::swap(yel(2, ie), yel(4, ie));
      }
    ASSERT_GT(bad, 0);
  }
  EXPECT_EQ(abort_text(orvane::init_geometry), "Check nonfatal_* for quad issue (2)");
  orvane::close_units(1, 2000);
  // Rank 0 reads the files of the other ranks, so it waits until each has closed its own.
  orvane_msgp::parallel_barrier();
  if (myrank != 0) return;
  for (int r = 0; r < nproc; ++r) {
    // Every process stops, but just rank 1, which holds the altered element, reports the
    // quadrilateral.
    const std::string text = orvane_test::read_file("outputs/nonfatal_" + orvane::rank4(r));
    EXPECT_EQ(text.find("Concave quad formed by sides:") != std::string::npos, r == 1) << r;
  }
}

}  // namespace
