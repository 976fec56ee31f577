// Vertical coordinates of a column, the standard wet/dry update and the front iteration.
#include <gtest/gtest.h>
#include <mpi.h>

#include <cmath>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "Core/orvane_glbl.h"
#include "Core/orvane_msgp.h"
#include "Core/orvane_state.h"
#include "Core/orvane_units.h"
#include "Hydro/grid_subs.h"
#include "Hydro/misc_subs.h"
#include "grid_fixture.h"
#include "test_support.h"
#include "wetdry_fixture.h"

using namespace orvane;
using namespace orvane_glbl;
using orvane_test::abort_text;
using orvane_test::fresh;

namespace {

// ---------------------------------------------------------------- zcoor on one node

// Z levels at -100, -50, -20 (kz = 3, h_s = 20) under four S levels, one node.
struct OneNode {
  explicit OneNode(int layout) {
    ne = nea = nea2 = ns = nsa = 0;
    np = npa = 1;
    h0 = 0.25;
    ivcor = layout;
    nvrt = 6;
    kz = 3;
    h_s = 20;
    h_c = 5;
    theta_f = 5;
    s_con1 = std::sinh(theta_f);
    alloc_grid_geometry();
    alloc_dynamical();
    // The node's grid tables and the vertical grid, made here in place of the grid readers.
    fresh(dp, 1);
    fresh(iplg, 1);
    fresh(ztot, nvrt);
    fresh(sigma, nvrt);
    fresh(cs, nvrt);
    iplg(1) = 77;
    ztot(1) = -100, ztot(2) = -50, ztot(3) = -20;
    sigma(1) = -1, sigma(2) = -0.5, sigma(3) = -0.25, sigma(4) = 0;
    cs(1) = -1, cs(2) = -0.6, cs(3) = -0.2, cs(4) = 0;
    if (layout == 1) {
      kbp(1) = 2;
      const double s[] = {-1, -0.7, -0.4, -0.1, 0};
      for (int k = 2; k <= 6; ++k) sigma_lcl(k, 1) = s[k - 2];
    }
  }
  ~OneNode() {
    release_grid_geometry();
    release_dynamical();
    orvane::release(dp, iplg, ztot, sigma, cs);
  }
};

TEST(Zcoor, LevelsOfBothLayouts) {
  struct Case {
    const char* name;
    int layout;
    double h, e;
    int kb;
    std::vector<double> z;  // levels kb..nvrt
  };
  const std::vector<Case> cases = {
      // Shallower than h_c: S levels spread linearly between bed and surface.
      {"linear S", 2, 4, 1, 3, {-4, 1 + 5 * -0.5, 1 + 5 * -0.25, 1}},
      // Exactly h_c still uses the linear formula.
      {"h_c", 2, 5, 0, 3, {-5, -2.5, -1.25, 0}},
      // Stretched: e(1+s) + h_c s + (h - h_c) c.
      {"stretched", 2, 10, 0.5, 3, {-10, 0.25 - 2.5 - 3, 0.375 - 1.25 - 1, 0.5}},
      // Depth exactly h_s: the bottom is the transition level.
      {"at h_s", 2, 20, 0, 3, {-20, -2.5 - 9, -1.25 - 3, 0}},
      // Below h_s the bed cuts Z level 2 (between -50 and -20).
      {"bottom in Z level 2", 2, 30, 0, 2, {-30, -20, -2.5 - 9, -1.25 - 3, 0}},
      // Deeper: Z level 2 keeps its depth above the bed.
      {"bottom in Z level 1", 2, 60, 0, 1, {-60, -50, -20, -2.5 - 9, -1.25 - 3, 0}},
      // Per-node levels: e + (h + e) sigma.
      {"terrain following", 1, 10, 1, 2, {-10, 1 - 7.7, 1 - 4.4, 1 - 1.1, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OneNode col(c.layout);
    dp(1) = c.h;
    eta2(1) = c.e;
    std::vector<double> z(6, -999);
    int kb = -1;
    zcoor(0, 1, kb, z.data());
    ASSERT_EQ(kb, c.kb);
    for (int k = kb; k <= nvrt; ++k) EXPECT_NEAR(z[k - 1], c.z[k - kb], 1e-12) << k;
    for (int k = 1; k < kb; ++k) EXPECT_EQ(z[k - 1], -999) << "level below the bed written";
  }
}

TEST(Zcoor, FailureTexts) {
  orvane_test::TempDir tmp(true);
  std::vector<double> z(6);
  int kb;
  struct Case {
    const char* name;
    int layout;
    double h, e;
    std::string text;
  };
  const std::vector<Case> cases = {
      // h + e = h0 exactly: dry.
      {"dry", 2, 0.5, -0.25, free_format("ZCOOR: dry location:", 0.5, -0.25, 2)},
      {"not a number", 2, std::nan(""), 0, ""},
      // Threshold -5 - 5 * 5 / sinh(5) = -5.337.
      {"h_c", 2, 10, -5.4, free_format("ZCOOR: Pls choose a larger h_c:", -5.4, 5.0, 2)},
      {"no bottom", 2, 150, 0, free_format("ZCOOR: Cannot find a bottom level:", 150.0, 2)},
      {"layout", 3, 10, 0, "ZCOOR: unknown z-coor."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OneNode col(c.layout);
    dp(1) = c.h;
    eta2(1) = c.e;
    const std::string t = abort_text([&] { zcoor(2, 1, kb, z.data()); });
    if (c.text.empty()) {
      EXPECT_EQ(t.rfind(" ZCOOR: dry location:", 0), 0u) << t;
    } else {
      EXPECT_EQ(t, orvane::trim_right(c.text));
    }
  }
#ifdef ORVANE_BOUNDS_CHECK
  OneNode col(1);
  dp(1) = 10;
  kbp(1) = 0;
  EXPECT_EQ(abort_text([&] { zcoor(2, 1, kb, z.data()); }),
            free_format("ZCOOR: bottom level out of range:", 0, 6, 77, 2));
  kbp(1) = 7;
  EXPECT_NE(abort_text([&] { zcoor(2, 1, kb, z.data()); }), "");
#endif
}

// An inverted level writes its warning line (with the per-node S coordinates on that
// layout) before the stop.
TEST(Zcoor, InvertedLevelWarnsThenStops) {
  for (const int layout : {2, 1}) {
    SCOPED_TRACE(layout);
    orvane_test::TempDir tmp(true);
    ASSERT_TRUE(open_unit(unit::nonfatal, "outputs/nonfatal_test", FileStatus::replace));
    OneNode col(layout);
    dp(1) = 4;
    eta2(1) = 0;
    if (layout == 2) {
      sigma(3) = -1.5;  // level 5 below level 4
    } else {
      sigma_lcl(4, 1) = -0.9;  // level 4 below level 3
    }
    std::vector<double> z(6);
    int kb;
    const std::string t = abort_text([&] { zcoor(1, 1, kb, z.data()); });
    close_unit(unit::nonfatal);
    const auto lines = orvane_test::read_lines("outputs/nonfatal_test");
    ASSERT_EQ(lines.size(), 1u);
    std::string want;
    if (layout == 2) {
      // Levels 3..6 at -4, -2, -6 (= 0 + 4 * -1.5), 0; the per-node S coordinates of this
      // layout are never set, so they are written as zeros.
      want = free_format("ZCOOR: Inverted z-level:", 1, 2, 5, 3, 77, 0.0, 4.0, -6.0, -2.0);
      EXPECT_EQ(lines[0], want + free_format(0.0, 0.0, 0.0, 0.0).substr(1));
    } else {
      // Levels 2..6 at -4, -2.8, -3.6, -0.4, 0.
      want = free_format("ZCOOR: Inverted z-level:", 1, 1, 4, 2, 77, 0.0, 4.0, 4 * -0.9, 4 * -0.7);
      EXPECT_EQ(lines[0], want + free_format(-1.0, -0.7, -0.9, -0.1, 0.0).substr(1));
    }
    EXPECT_EQ(t, want);
  }
}

// An inversion is found wherever it sits: inside the S levels, at the surface, against the
// bottom, and where the z levels meet the S levels.
TEST(Zcoor, InversionAtEveryJoinStops) {
  struct Case {
    const char* name;
    int layout;
    double h;
    std::function<void()> change;
    int k, kb;  // the failing level and the bottom level
  };
  const std::vector<Case> cases = {
      // Layout 2, h = 4 < h_c: levels 3..6 at 4 sigma = -4, -2, -1, 0.
      {"S interior", 2, 4, [] { sigma(3) = -1.5; }, 5, 3},
      {"surface", 2, 4, [] { sigma(3) = 0.5; }, 6, 3},  // level 5 at 2
      {"bottom", 2, 4, [] { sigma(2) = -1.2; }, 4, 3},  // level 4 at -4.8
      // h = 60 > h_s: bottom at level 1 (-60), level 2 at ztot(2) = -10 above level 3 at -20.
      {"z to S", 2, 60, [] { ztot(2) = -10; }, 3, 1},
      // Layout 1, h = 4: levels 2..6 at -4, -2.8, -1.6, -0.4, 0.
      {"S interior", 1, 4, [] { sigma_lcl(4, 1) = -0.9; }, 4, 2},
      {"surface", 1, 4, [] { sigma_lcl(5, 1) = 0.2; }, 6, 2},  // level 5 at 0.8
      {"bottom", 1, 4, [] { sigma_lcl(3, 1) = -1.1; }, 3, 2},  // level 3 at -4.4
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.name << ", layout " << c.layout);
    orvane_test::TempDir tmp(true);
    ASSERT_TRUE(open_unit(unit::nonfatal, "outputs/nonfatal_test", FileStatus::replace));
    OneNode col(c.layout);
    dp(1) = c.h;
    eta2(1) = 0;
    c.change();
    std::vector<double> z(6);
    int kb;
    const std::string t = abort_text([&] { zcoor(1, 1, kb, z.data()); });
    close_unit(unit::nonfatal);
    const std::string want = free_format("ZCOOR: Inverted z-level:", 1, c.layout, c.k, c.kb);
    EXPECT_EQ(t.rfind(want, 0), 0u) << t;
  }
}

// ---------------------------------------------------------------- wet/dry on a strip

using orvane_test::Channel;

// Whole-grid view of the channel, independent of the local tables.
struct GlobalGrid {
  std::vector<std::vector<int>> el;                         // element nodes (global, 1-based)
  std::vector<double> x, depth;                             // per node, index gid - 1
  std::vector<std::set<int>> nbr;                           // node neighbours
  std::map<std::pair<int, int>, std::vector<int>> side_el;  // elements (0-based) of a side
};

GlobalGrid global_grid(const Channel& c) {
  GlobalGrid g;
  g.el = orvane_gridgen::elements(c);
  const int nn = (c.nx + 1) * (c.ny + 1);
  g.x.resize(nn);
  g.depth.resize(nn);
  g.nbr.resize(nn);
  for (int j = 0; j <= c.ny; ++j)
    for (int i = 0; i <= c.nx; ++i) {
      double x, y;
      orvane_gridgen::node_xy(c, i, j, x, y);
      const int id = orvane_gridgen::node_id(c, i, j);
      g.x[id - 1] = x;
      g.depth[id - 1] = orvane_gridgen::node_depth(c, x, y);
    }
  for (std::size_t e = 0; e < g.el.size(); ++e) {
    const auto& n = g.el[e];
    for (std::size_t a = 0; a < n.size(); ++a) {
      for (std::size_t b = 0; b < n.size(); ++b)
        if (a != b) g.nbr[n[a] - 1].insert(n[b]);
      const int p = n[a], q = n[(a + 1) % n.size()];
      g.side_el[{std::min(p, q), std::max(p, q)}].push_back(int(e));
    }
  }
  return g;
}

std::pair<int, int> side_key(int j) {
  const int a = iplg(isidenode(1, j)), b = iplg(isidenode(2, j));
  return {std::min(a, b), std::max(a, b)};
}

// The channel grid on all processes with contiguous element blocks, the neighbour tables
// and the state arrays the wet/dry routines use.
void build_strip(const Channel& c) {
  orvane_test::setup_wetdry_channel(c);
  // Side normals in the frame of the side velocities: on a plane grid the frame's normal.
  for (int j = 1; j <= nsa; ++j) {
    snx(j) = sframe(1, 1, j);
    sny(j) = sframe(2, 1, j);
  }
}

// Node and side fields tagged by global numbers, so that any value can be traced back.
double f_node(int m, int gid, int k) {
  return m * 1000 + gid + 0.01 * k;
}
double f_side(int m, std::pair<int, int> s, int k) {
  return m * 1000 + s.first * 10 + s.second * 0.1 + 0.001 * k;
}
void tag_fields() {
  for (int i = 1; i <= npa; ++i)
    for (int k = 1; k <= nvrt; ++k) {
      uu2(k, i) = f_node(1, iplg(i), k);
      vv2(k, i) = f_node(2, iplg(i), k);
      tr_nd(1, k, i) = f_node(3, iplg(i), k);
      tr_nd(2, k, i) = f_node(4, iplg(i), k);
    }
  for (int j = 1; j <= nsa; ++j)
    for (int k = 1; k <= nvrt; ++k) {
      su2(k, j) = f_side(1, side_key(j), k);
      sv2(k, j) = f_side(2, side_key(j), k);
    }
}

void set_level(const GlobalGrid& g, const std::function<double(double x, double dp)>& eta) {
  for (int i = 1; i <= npa; ++i) eta2(i) = eta(g.x[iplg(i) - 1], g.depth[iplg(i) - 1]);
}

// The invariants every wet/dry update leaves behind, on this process's entities.
void check_invariants() {
  for (int ie = 1; ie <= nea; ++ie) {
    int kmin = nvrt + 1;
    for (int m = 1; m <= i34(ie); ++m) kmin = std::min(kmin, kbp(elnode(m, ie)));
    if (idry_e(ie) == 0) {
      for (int m = 1; m <= i34(ie); ++m) EXPECT_EQ(idry(elnode(m, ie)), 0) << "element " << ie;
      EXPECT_EQ(kbe(ie), kmin);
      for (int k = kbe(ie) + 1; k <= nvrt; ++k) EXPECT_GT(ze(k, ie), ze(k - 1, ie));
      // The surface of an element is the mean elevation of all its nodes.
      double mean = 0;
      for (int m = 1; m <= i34(ie); ++m) mean += eta2(elnode(m, ie)) / i34(ie);
      EXPECT_NEAR(ze(nvrt, ie), mean, 1e-12);
    } else {
      EXPECT_EQ(kbe(ie), 0);
    }
  }
  for (int i = 1; i <= np; ++i) {
    bool any_wet = false;
    for (int m = 1; m <= nne(i); ++m) any_wet |= indel(m, i) > 0 && idry_e(indel(m, i)) == 0;
    EXPECT_EQ(idry(i), any_wet ? 0 : 1) << "node " << iplg(i);
  }
  for (int i = 1; i <= npa; ++i) {
    if (idry(i) != 0) continue;
    EXPECT_DOUBLE_EQ(znl(nvrt, i), eta2(i));
    EXPECT_DOUBLE_EQ(znl(kbp(i), i), -dp(i));
  }
  for (int j = 1; j <= nsa; ++j) {
    if (j <= ns) {
      bool any_wet = false;
      for (int m = 1; m <= 2; ++m) any_wet |= isdel(m, j) > 0 && idry_e(isdel(m, j)) == 0;
      EXPECT_EQ(idry_s(j), any_wet ? 0 : 1);
    }
    if (idry_s(j) == 0) {
      EXPECT_EQ(idry(isidenode(1, j)), 0);
      EXPECT_EQ(idry(isidenode(2, j)), 0);
      EXPECT_EQ(kbs(j), std::min(kbp(isidenode(1, j)), kbp(isidenode(2, j))));
      for (int k = kbs(j) + 1; k <= nvrt; ++k) EXPECT_GT(zs(k, j), zs(k - 1, j));
      EXPECT_NEAR(zs(nvrt, j), (eta2(isidenode(1, j)) + eta2(isidenode(2, j))) / 2, 1e-12);
    } else {
      EXPECT_EQ(kbs(j), 0);
    }
  }
}

// States of the standard update from the whole grid: an element is wet when all its
// nodes pass the depth test, a node when one of its elements is, a side likewise.
struct States {
  std::vector<int> node_wet, el_wet;
  std::map<std::pair<int, int>, int> side_wet;
};
States expected_states(const GlobalGrid& g, const std::function<double(double, double)>& eta) {
  States s;
  s.node_wet.assign(g.x.size(), 0);
  s.el_wet.assign(g.el.size(), 0);
  for (std::size_t e = 0; e < g.el.size(); ++e) {
    bool all = true;
    for (int n : g.el[e]) {
      const double d = g.depth[n - 1];
      all &= d + eta(g.x[n - 1], d) > h0;
    }
    s.el_wet[e] = all;
    if (all)
      for (int n : g.el[e]) s.node_wet[n - 1] = 1;
  }
  for (const auto& [key, els] : g.side_el) {
    int w = 0;
    for (int e : els) w |= s.el_wet[e];
    s.side_wet[key] = w;
  }
  return s;
}

void check_states(const States& s) {
  for (int i = 1; i <= npa; ++i) EXPECT_EQ(idry(i), 1 - s.node_wet[iplg(i) - 1]) << iplg(i);
  for (int ie = 1; ie <= nea; ++ie) EXPECT_EQ(idry_e(ie), 1 - s.el_wet[ielg(ie) - 1]);
  for (int j = 1; j <= nsa; ++j) EXPECT_EQ(idry_s(j), 1 - s.side_wet.at(side_key(j)));
}

Channel strip() {
  Channel c;
  c.nx = 9;
  c.ny = 1;
  c.cells = orvane_gridgen::Cells::tri;
  c.nvrt = 5;
  c.depth = [](double x, double) { return 1.5 - 0.5 * x; };  // bed rises to the east
  return c;
}

int global_sum(int v) {
  int s = 0;
  MPI_Allreduce(&v, &s, 1, MPI_INT, MPI_SUM, orvane_msgp::comm);
  return s;
}

}  // namespace

// A falling, then rising water level over a sloping bed.
static void falling_and_rising(orvane_gridgen::Cells cells) {
  orvane_test::TempDir tmp;
  Channel c = strip();
  c.cells = cells;
  build_strip(c);
  const GlobalGrid g = global_grid(c);

  auto high = [](double, double) { return 1.0; };  // nodes x < 5 pass
  auto low = [](double, double) { return 0.3; };   // nodes x < 3.6 pass
  auto rise = [](double, double) { return 2.0; };  // nodes x < 7 pass
  set_level(g, high);
  levels0(0, 0);
  check_invariants();
  check_states(expected_states(g, high));

  set_level(g, low);
  tag_fields();
  levels0(0, 1);
  check_invariants();
  check_states(expected_states(g, low));
  for (int i = 1; i <= npa; ++i) EXPECT_EQ(uu2(nvrt, i), f_node(1, iplg(i), nvrt));

  // Old states by global number, for the donors of the re-wetted entities.
  const States before = expected_states(g, low);
  int ghost_rewet = 0;
  for (int i = np + 1; i <= npa; ++i) {
    ghost_rewet += idry(i) == 1 && expected_states(g, rise).node_wet[iplg(i) - 1] == 1;
  }
  set_level(g, rise);
  levels0(0, 2);
  check_invariants();
  const States after = expected_states(g, rise);
  check_states(after);
  if (orvane_msgp::nproc == 3 && cells == orvane_gridgen::Cells::tri) {
    EXPECT_GT(global_sum(ghost_rewet), 0) << "no ghost re-wetted";
  }

  // Re-wetted nodes (ghosts too) hold the mean of their previously wet neighbours; a node
  // with none keeps its own values; all other nodes are untouched.
  int rewet_with = 0, rewet_without = 0;
  for (int i = 1; i <= npa; ++i) {
    const int gid = iplg(i);
    std::vector<int> donors;
    if (!before.node_wet[gid - 1] && after.node_wet[gid - 1]) {
      for (int n : g.nbr[gid - 1])
        if (before.node_wet[n - 1]) donors.push_back(n);
      (donors.empty() ? rewet_without : rewet_with)++;
    }
    for (int k = 1; k <= nvrt; ++k) {
      for (int m = 1; m <= 4; ++m) {
        double want = f_node(m, gid, k);
        if (!donors.empty()) {
          want = 0;
          for (int n : donors) want += f_node(m, n, k) / donors.size();
        }
        const double got = m == 1   ? uu2(k, i)
                           : m == 2 ? vv2(k, i)
                           : m == 3 ? tr_nd(1, k, i)
                                    : tr_nd(2, k, i);
        EXPECT_NEAR(got, want, 1e-9) << "node " << gid << " field " << m << " level " << k;
      }
    }
  }
  EXPECT_GT(global_sum(rewet_with), 0);
  EXPECT_GT(global_sum(rewet_without), 0);

  // Re-wetted sides: the mean of the previously wet sides of their elements.
  for (int j = 1; j <= nsa; ++j) {
    const auto key = side_key(j);
    std::vector<std::pair<int, int>> donors;
    if (!before.side_wet.at(key) && after.side_wet.at(key)) {
      for (int e : g.side_el.at(key)) {
        const auto& n = g.el[std::size_t(e)];
        for (std::size_t a = 0; a < n.size(); ++a) {
          const int p = n[a], q = n[(a + 1) % n.size()];
          const std::pair<int, int> s{std::min(p, q), std::max(p, q)};
          if (before.side_wet.at(s)) donors.push_back(s);
        }
      }
    }
    for (int k = 1; k <= nvrt; ++k) {
      double want = f_side(1, key, k);
      if (!donors.empty()) {
        want = 0;
        for (const auto& s : donors) want += f_side(1, s, k) / donors.size();
      }
      EXPECT_NEAR(su2(k, j), want, 1e-9) << key.first << "-" << key.second;
    }
  }
}

TEST(Levels0, FallingAndRisingWaterOnSlopingStrip) {
  // Triangles only, and quadrilaterals alternating with pairs of triangles.
  for (const auto cells : {orvane_gridgen::Cells::tri, orvane_gridgen::Cells::mixed}) {
    SCOPED_TRACE(cells == orvane_gridgen::Cells::tri ? "triangles" : "mixed");
    falling_and_rising(cells);
  }
}

// With equal step arguments (the calls from initialisation) only states, indices and
// heights change, even where nodes become wet again.
TEST(Levels0, EqualStepsChangeNoValues) {
  orvane_test::TempDir tmp;
  const Channel c = strip();
  build_strip(c);
  const GlobalGrid g = global_grid(c);
  set_level(g, [](double, double) { return -0.2; });
  levels0(4, 4);
  tag_fields();
  set_level(g, [](double, double) { return 2.0; });
  levels0(4, 4);
  check_invariants();
  check_states(expected_states(g, [](double, double) { return 2.0; }));
  for (int i = 1; i <= npa; ++i)
    for (int k = 1; k <= nvrt; ++k) {
      EXPECT_EQ(uu2(k, i), f_node(1, iplg(i), k));
      EXPECT_EQ(tr_nd(2, k, i), f_node(4, iplg(i), k));
    }
  for (int j = 1; j <= nsa; ++j) EXPECT_EQ(su2(nvrt, j), f_side(1, side_key(j), nvrt));
}

// A node that passes the depth test but whose elements are all dry ends dry, keeping the
// bottom index and heights it got; a dry node deeper than h_s stops the run.
TEST(Levels0, StrandedNodeAndDeepDryNode) {
  orvane_test::TempDir tmp;
  const Channel c = strip();
  build_strip(c);
  const GlobalGrid g = global_grid(c);
  // Only node column x = 9 passes (its own level is high); its elements also hold x = 8.
  set_level(g, [](double x, double d) { return x > 8.5 ? 5.0 - d : -d; });
  levels0(0, 0);
  check_invariants();
  for (int i = 1; i <= npa; ++i) {
    EXPECT_EQ(idry(i), 1);
    if (g.x[iplg(i) - 1] > 8.5) {
      EXPECT_EQ(kbp(i), 1);
      EXPECT_DOUBLE_EQ(znl(nvrt, i), eta2(i));
    } else {
      EXPECT_EQ(kbp(i), 0);
    }
  }
  // Every process stops at its first node, before any exchange.
  for (int i = 1; i <= npa; ++i) {
    dp(i) = h_s;
    eta2(i) = -h_s - 1;
  }
  EXPECT_EQ(abort_text([] { levels0(0, 1); }), free_format("Deep depth dry:", 1));
}

// On a grid of per-node levels a dry node keeps the bottom index set at initialisation.
TEST(Levels0, PerNodeLayoutKeepsBottomOfDryNodes) {
  orvane_test::TempDir tmp;
  Channel c = strip();
  c.ivcor = 1;
  build_strip(c);
  const GlobalGrid g = global_grid(c);
  // As initialisation does: bottom index and S coordinates of each node of the process.
  int nv = 0;
  read_vgrid_nodes(true, nv, [&](int node, int kb, const double* sig) {
    const auto& h = ipgl.head(node);
    if (h.rank != orvane_msgp::myrank) return;
    kbp(h.id) = kb;
    for (int k = kb; k <= nvrt; ++k) sigma_lcl(k, h.id) = sig[k];
  });
  set_level(g, [](double, double) { return 0.3; });  // nodes x < 3.6 pass
  levels0(0, 0);
  check_invariants();
  check_states(expected_states(g, [](double, double) { return 0.3; }));
  for (int i = 1; i <= npa; ++i) {
    EXPECT_EQ(kbp(i), 1) << iplg(i);
    if (idry(i) == 1) continue;
    // Five evenly spaced levels from the bed to the surface.
    const double h = dp(i) + eta2(i);
    for (int k = 1; k <= nvrt; ++k) EXPECT_NEAR(znl(k, i), -dp(i) + h * (k - 1) / 4, 1e-12);
  }
}

// ---------------------------------------------------------------- front iteration

namespace {

// Everything the front iteration leaves, by global numbers.
struct Snapshot {
  std::map<int, int> node_dry, el_dry, kb;
  std::map<int, double> eta, u_node;
  std::map<std::pair<int, int>, int> side_dry;
  std::map<std::pair<int, int>, std::vector<double>> u_side;
};

Snapshot snapshot() {
  Snapshot s;
  for (int i = 1; i <= npa; ++i) {
    s.node_dry[iplg(i)] = idry(i);
    s.kb[iplg(i)] = kbp(i);
    s.eta[iplg(i)] = eta2(i);
    s.u_node[iplg(i)] = uu2(nvrt, i);
  }
  for (int ie = 1; ie <= nea; ++ie) s.el_dry[ielg(ie)] = idry_e(ie);
  for (int j = 1; j <= nsa; ++j) {
    s.side_dry[side_key(j)] = idry_s(j);
    auto& v = s.u_side[side_key(j)];
    for (int k = 1; k <= nvrt; ++k) v.push_back(su2(k, j));
  }
  return s;
}

// Bed 1.5 - 0.25 x; the water stands at 0.3 up to x_wet and on the bed beyond.
Channel front_strip() {
  Channel c = strip();
  c.depth = [](double x, double) { return 1.5 - 0.25 * x; };
  return c;
}
std::function<double(double, double)> water_to(double x_wet) {
  return [x_wet](double x, double d) { return x <= x_wet ? 0.3 : -d; };
}

// Initial call with the water to x = 4, then one step with the water to x = 6 and an
// eastward current: the front moves across the interface at x = 6 of three processes.
Snapshot run_front(const Channel& c, int steps) {
  build_strip(c);
  const GlobalGrid g = global_grid(c);
  set_level(g, water_to(4));
  levels1(0, 0);
  EXPECT_FALSE(orvane::unit_is_open(unit::wetdry_log)) << "the initial call writes no count";
  tag_fields();
  for (int j = 1; j <= nsa; ++j)
    for (int k = 1; k <= nvrt; ++k) {
      su2(k, j) = 0.3;
      sv2(k, j) = 0;
    }
  for (int s = 1; s <= steps; ++s) {
    set_level(g, water_to(6));
    levels1(0, s);
  }
  return snapshot();
}

// Values present on a process must equal the single-process run.
void compare(const Snapshot& one, const Snapshot& many) {
  for (const auto& [gid, v] : many.node_dry) {
    EXPECT_EQ(v, one.node_dry.at(gid)) << "node " << gid;
    EXPECT_EQ(many.kb.at(gid), one.kb.at(gid)) << "node " << gid;
    EXPECT_NEAR(many.eta.at(gid), one.eta.at(gid), 1e-12) << "node " << gid;
    EXPECT_NEAR(many.u_node.at(gid), one.u_node.at(gid), 1e-9) << "node " << gid;
  }
  for (const auto& [gid, v] : many.el_dry) EXPECT_EQ(v, one.el_dry.at(gid)) << "element " << gid;
  for (const auto& [key, v] : many.side_dry) {
    EXPECT_EQ(v, one.side_dry.at(key)) << key.first << "-" << key.second;
    const auto& a = many.u_side.at(key);
    const auto& b = one.u_side.at(key);
    for (std::size_t k = 0; k < a.size(); ++k)
      EXPECT_NEAR(a[k], b[k], 1e-12) << key.first << "-" << key.second;
  }
}

// Runs f as a single-process model in a directory of this process's own.
template <class F>
void as_single_process(F f) {
  using namespace orvane_msgp;
  const MPI_Comm c = comm;
  const int r = myrank, n = nproc;
  msgp_reset();
  comm = MPI_COMM_SELF;
  myrank = 0;
  nproc = 1;
  {
    orvane_test::TempDir own(true);
    f();
  }
  msgp_reset();
  comm = c;
  myrank = r;
  nproc = n;
}

}  // namespace

TEST(Levels1, FrontAcrossInterfaceMatchesOneProcess) {
  const Channel c = front_strip();
  Snapshot one;
  as_single_process([&] { one = run_front(c, 1); });
  // The ordinary passes wet cells 4 and 5 (elements 9..12); the final pass finds the current
  // entering the upper triangle of cell 6 (element 14) and raises its far node (7, 1),
  // global 18, to 2 h0 - dp = 0.27. Its lower triangle keeps the dry node (7, 0).
  for (int e = 1; e <= 18; ++e) EXPECT_EQ(one.el_dry.at(e), e <= 12 || e == 14 ? 0 : 1) << e;
  EXPECT_NEAR(one.eta.at(18), 2 * 0.01 + 0.25, 1e-15);
  EXPECT_EQ(one.node_dry.at(18), 0);
  EXPECT_EQ(one.node_dry.at(8), 1);
  EXPECT_NEAR(one.eta.at(8), 0.25, 1e-15);
  // Re-wetted nodes: (6, 0), global 7, has no neighbour wet before and comes to rest;
  // (5, 0), global 6, with neighbours 5, 7, 16 and 17, takes the value of the one that was
  // wet, node 5.
  EXPECT_EQ(one.u_node.at(7), 0.0);
  EXPECT_NEAR(one.u_node.at(6), 1000 + 5 + 0.01 * 5, 1e-9);

  orvane_test::TempDir tmp;
  const Snapshot many = run_front(c, 1);
  compare(one, many);

  // Dry nodes end at or below their bed, dry sides at rest.
  for (int i = 1; i <= npa; ++i) {
    if (idry(i) == 1) {
      EXPECT_LE(eta2(i), -dp(i)) << iplg(i);
    }
  }
  for (int j = 1; j <= nsa; ++j) {
    if (idry_s(j) != 1) continue;
    for (int k = 1; k <= nvrt; ++k) EXPECT_EQ(su2(k, j), 0.0);
  }
  check_invariants();
}

// The flags, front tables and exchange buffers are kept between calls: a front run after
// other calls (levels0 on the same grid, a front run on a longer strip, which remakes them)
// ends exactly as a run on freshly made ones.
TEST(Levels1, KeptWorkLeavesNothingBehind) {
  orvane_test::TempDir tmp;
  const Channel c = front_strip();
  release_levels_work();
  const Snapshot fresh_run = run_front(c, 2);
  orvane::close_unit(unit::wetdry_log);

  Channel longer = front_strip();
  longer.nx = 13;
  run_front(longer, 2);
  orvane::close_unit(unit::wetdry_log);
  build_strip(c);
  const GlobalGrid g = global_grid(c);
  set_level(g, water_to(8));
  tag_fields();
  levels0(0, 0);
  levels0(0, 1);
  const Snapshot after = run_front(c, 2);

  EXPECT_EQ(after.node_dry, fresh_run.node_dry);
  EXPECT_EQ(after.el_dry, fresh_run.el_dry);
  EXPECT_EQ(after.side_dry, fresh_run.side_dry);
  EXPECT_EQ(after.kb, fresh_run.kb);
  EXPECT_EQ(after.eta, fresh_run.eta);
  EXPECT_EQ(after.u_node, fresh_run.u_node);
  EXPECT_EQ(after.u_side, fresh_run.u_side);
  release_levels_work();
}

TEST(Levels1, CountFileHoldsOneLinePerStep) {
  orvane_test::TempDir tmp;
  const Channel c = front_strip();
  run_front(c, 3);
  orvane::close_unit(unit::wetdry_log);
  orvane_msgp::parallel_barrier();
  const auto lines = orvane_test::read_lines("fort.7");
  ASSERT_EQ(lines.size(), 3u);
  // Each line: the step, then the iterations used (the front moves, so more than one).
  for (int s = 1; s <= 3; ++s) {
    const std::string head = free_format(s);
    ASSERT_EQ(lines[s - 1].rfind(head, 0), 0u) << lines[s - 1];
    const int iters = std::stoi(lines[s - 1].substr(head.size()));
    EXPECT_EQ(lines[s - 1], free_format(s, iters));
    EXPECT_GT(iters, 1);
    EXPECT_LE(iters, 100);
  }
}

// With no frontier anywhere the loop ends at once and the count is 1.
TEST(Levels1, AllWetEndsAtOnce) {
  orvane_test::TempDir tmp;
  const Channel c = front_strip();
  build_strip(c);
  const GlobalGrid g = global_grid(c);
  set_level(g, [](double, double) { return 5.0; });
  levels1(2, 2);
  levels1(2, 7);
  orvane::close_unit(unit::wetdry_log);
  orvane_msgp::parallel_barrier();
  check_invariants();
  for (int i = 1; i <= npa; ++i) EXPECT_EQ(idry(i), 0);
  const auto lines = orvane_test::read_lines("fort.7");
  if (orvane_msgp::myrank == 0) {
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], free_format(7, 1));
  }
}

// A front that can only advance one element per iteration on a long channel runs out of
// iterations, on every process at the same point.
TEST(Levels1, TooManyIterations) {
  orvane_test::TempDir tmp;
  Channel c = strip();
  c.nx = 60;
  c.depth = [](double, double) { return 1.0; };
  build_strip(c);
  const GlobalGrid g = global_grid(c);
  set_level(g, [](double x, double d) { return x < 1.5 ? 0.0 : -d; });
  levels1(0, 0);
  set_level(g, [](double, double) { return 0.0; });
  EXPECT_EQ(abort_text([] { levels1(0, 1); }), "LEVELS1: Too many iterations in wet/dry");
}

// A frontier side whose node table is broken: the front tables go to the warning file, then
// the run stops.
TEST(Levels1, FrontierNodeOutsideWritesTables) {
  if (orvane_msgp::nproc != 1) GTEST_SKIP();
  orvane_test::TempDir tmp;
  const Channel c = front_strip();
  build_strip(c);
  const GlobalGrid g = global_grid(c);
  set_level(g, water_to(4));
  levels1(0, 0);
  int front = 0, nfront = 0;
  for (int j = 1; j <= ns; ++j) {
    if (isdel(2, j) > 0 && idry_e(isdel(1, j)) != idry_e(isdel(2, j))) {
      ++nfront;
      if (front == 0) front = j;
    }
  }
  ASSERT_GT(front, 0);
  isidenode(2, front) = isidenode(1, front);
  const std::string t = abort_text([] { levels1(0, 1); });
  EXPECT_EQ(t.rfind(" Frontier node outside, or on the interface:", 0), 0u) << t;
  orvane::close_unit(unit::nonfatal);
  const auto lines = orvane_test::read_lines("outputs/nonfatal_0000");
  ASSERT_EQ(lines.size(), std::size_t(1 + 2 * nfront + nea));
  EXPECT_EQ(lines[0], "LEVELS1: fatal error message");
  EXPECT_EQ(lines.back(), free_format(nea, idry_e(nea), idry_e(nea)));
}
