// Avalanching: steep beds relaxed to the critical slope in passes, volume kept.
#include "Sediment/sed_filter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "Core/orvane_msgp.h"
#include "Core/orvane_units.h"
#include "Sediment/sed_init.h"
#include "grid_fixture.h"
#include "sed_test_grid.h"
#include "test_support.h"

using namespace orvane_glbl;
using namespace sed_mod;
using orvane_test::abort_text;

namespace {

// Bed slope of element ie from the depths d, with the element's own derivatives.
double slope(int ie, const Array1<double>& d) {
  double gx = 0, gy = 0;
  for (int j = 1; j <= i34(ie); ++j) {
    gx += d(elnode(j, ie)) * dldxy(j, 1, ie);
    gy += d(elnode(j, ie)) * dldxy(j, 2, ie);
  }
  return std::hypot(gx, gy);
}

// Control areas as a third of each triangle, a quarter of each quad.
void control_areas() {
  vc_area.fill(0);
  for (int e = 1; e <= nea; ++e) {
    if (i34(e) == 3) {
      for (int j = 1; j <= 3; ++j) vc_area(elnode(j, e)) += area(e) / 3;
    } else {
      for (int j = 1; j <= 4; ++j) vc_area(elnode(j, e)) += area(e) / 4;
    }
  }
}

std::string mirror_text() {
  orvane::flush_units();
  return orvane_test::read_file(orvane::unit_path(orvane::unit::mirror));
}

double volume(const Array1<double>& d) {
  double v = 0;
  for (int i = 1; i <= npa; ++i) v += vc_area(i) * d(i);
  return v;
}

struct Bed {
  Bed(const std::vector<sed_test::Node>& nodes, const std::vector<std::vector<int>>& elems)
      : grid(nodes, elems), sed({0.0002}, {2650}, 1, 0.4) {
    orvane::sed_alloc();
    control_areas();
    EXPECT_TRUE(dhnd.allocate(npa) && after.allocate(npa));
    wet_slope_cr = 0.5;
    dry_slope_cr = 0.8;
  }
  // Runs the avalanching; `after` holds dp + dhnd.
  void run() {
    orvane::sed_avalanching(dhnd);
    for (int i = 1; i <= npa; ++i) after(i) = dp(i) + dhnd(i);
  }
  orvane_test::TempDir tmp;
  sed_test::LocalGrid grid;
  sed_test::SedSetup sed;
  Array1<double> dhnd, after;
};

const std::vector<sed_test::Node> kTri = {{0, 0, 0}, {1, 0, 1}, {0, 1, 0}};

TEST(SedAvalanching, SingleTriangle) {
  ONE_PROCESS_ONLY();
  struct Case {
    const char* what;
    double dh2;     // change at node 2 before the call (slope 1 + dh2 in x)
    int dry_nodes;  // nodes 1..dry_nodes are dry
    double final_slope;
    bool changed;
  } cases[] = {
      {"gentle: no change", -0.6, 0, 0.4, false},
      {"just inside the tolerance", -0.49995, 0, 0.50005, false},
      {"steep: relaxed to the critical slope", 0, 0, 0.5, true},
      {"all nodes dry: the dry critical slope", 0, 3, 0.8, true},
      {"some nodes dry: the wet critical slope", 0, 2, 0.5, true},
      {"all dry and below the dry slope", -0.3, 3, 0.7, false},
  };
  for (const auto& c : cases) {
    Bed b(kTri, {{1, 2, 3}});
    b.dhnd(2) = c.dh2;
    for (int i = 1; i <= c.dry_nodes; ++i) idry(i) = 1;
    Array1<double> before;
    ASSERT_TRUE(before.allocate(npa));
    for (int i = 1; i <= npa; ++i) before(i) = dp(i) + b.dhnd(i);
    b.run();
    EXPECT_NEAR(slope(1, b.after), c.final_slope, 1e-12) << c.what;
    EXPECT_NEAR(volume(b.after), volume(before), 1e-14) << c.what;
    const std::string log = mirror_text();
    if (c.changed) {
      EXPECT_NE(log.find("# of iter. in sed_avalanching:           2"), std::string::npos)
          << c.what << log;
      // The slope keeps the steepest-descent direction: x only.
      EXPECT_NEAR(b.after(3), b.after(1), 1e-12) << c.what;
    } else {
      EXPECT_EQ(log.find("sed_avalanching"), std::string::npos) << c.what;
      for (int i = 1; i <= npa; ++i) EXPECT_EQ(b.after(i), before(i)) << c.what;
    }
  }
}

// A strip of n squares, each split into two triangles, with depth growing by `step`
// from column to column.
struct StripGrid {
  std::vector<sed_test::Node> nodes;
  std::vector<std::vector<int>> elems;
  StripGrid(int n, double step) {
    for (int i = 0; i <= n; ++i) {
      nodes.push_back({double(i), 0, i * step});
      nodes.push_back({double(i), 1, i * step});
    }
    for (int i = 0; i < n; ++i) {
      const int a = 2 * i + 1, b = 2 * i + 3, c = 2 * i + 4, d = 2 * i + 2;
      elems.push_back({a, b, c});
      elems.push_back({a, c, d});
    }
  }
};

TEST(SedAvalanching, SteepStripIsRelaxedAndVolumeKept) {
  ONE_PROCESS_ONLY();
  StripGrid s(6, 0.0);
  Bed b(s.nodes, s.elems);
  // A cliff of 0.8 m between the third and fourth columns.
  for (int i = 7; i <= npa; ++i) b.dhnd(i) = 0.8;
  Array1<double> before;
  ASSERT_TRUE(before.allocate(npa));
  for (int i = 1; i <= npa; ++i) before(i) = dp(i) + b.dhnd(i);
  b.run();
  EXPECT_NEAR(volume(b.after), volume(before), 1e-12);
  const std::string log = mirror_text();
  EXPECT_EQ(log.find("Warning: max iterations"), std::string::npos);
  for (int e = 1; e <= nea; ++e) EXPECT_LE(slope(e, b.after), 0.5 + 1e-4) << "element " << e;
  EXPECT_NE(log.find("# of iter. in sed_avalanching:"), std::string::npos);
}

TEST(SedAvalanching, PassLimit) {
  ONE_PROCESS_ONLY();
  // A long steep ramp relaxes element by element and needs more than ten passes.
  StripGrid s(30, 3.0);
  Bed b(s.nodes, s.elems);
  wet_slope_cr = 0.01;
  Array1<double> before;
  ASSERT_TRUE(before.allocate(npa));
  for (int i = 1; i <= npa; ++i) before(i) = dp(i);
  b.run();
  const std::string log = mirror_text();
  EXPECT_NE(log.find("Warning: max iterations     number reached in sed_avalanching."),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("# of iter. in sed_avalanching:          10"), std::string::npos) << log;
  EXPECT_NEAR(volume(b.after), volume(before), 1e-9);
}

TEST(SedAvalanching, NotANumberStopsAfterOnePass) {
  ONE_PROCESS_ONLY();
  // A NaN change at node 3 of an otherwise flat strip: no slope is known to be too steep,
  // so one pass runs, nothing is spread, and the stop names the node's values.
  StripGrid s(3, 0.0);
  Bed b(s.nodes, s.elems);
  b.dhnd(3) = std::nan("");
  const std::string msg = abort_text([&] { b.run(); });
  EXPECT_EQ(msg.substr(0, 25), " Avalanching: dhnd is NaN") << msg;
  for (int i = 1; i <= npa; ++i) EXPECT_EQ(std::isnan(b.dhnd(i)), i == 3) << "node " << i;
  const std::string log = mirror_text();
  EXPECT_EQ(log.find("sed_avalanching"), std::string::npos) << log;
}

TEST(SedAvalanching, QuadWithAFlatHalf) {
  ONE_PROCESS_ONLY();
  // Only node 4 is raised: triangle (1 2 3) is flat and stays, (1 3 4) is relaxed.
  Bed b({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 1}}, {{1, 2, 3, 4}});
  Array1<double> before;
  ASSERT_TRUE(before.allocate(npa));
  for (int i = 1; i <= npa; ++i) before(i) = dp(i);
  EXPECT_EQ(abort_text([&] { b.run(); }), "");
  EXPECT_EQ(b.after(2), 0.0);
  // The linear bed over (0,0), (1,1), (0,1) has gradient (d3 - d4, d4 - d1).
  const double gx = b.after(3) - b.after(4), gy = b.after(4) - b.after(1);
  EXPECT_LE(std::hypot(gx, gy), 1.0);
  EXPECT_NEAR(volume(b.after), volume(before), 1e-14);
}

}  // namespace

namespace {

// A channel on a tilt of 0.2 whose only steep element is one triangle with all nodes dry:
// the dry critical slope is 0.1, the wet one 10. Every process holding the triangle makes
// the same correction, so the result cannot depend on the split.
struct TiltChannel {
  TiltChannel() {
    c.nx = 8;
    c.ny = 3;
    c.cells = orvane_gridgen::Cells::mixed;
    c.open_west = false;
    orvane_test::write_channel(c);
    sed_test::uniform_bed_files(c);
    const auto el = orvane_gridgen::elements(c);
    for (const auto& e : el)
      if (e.size() == 3 && dry.empty()) {
        double xs = 0;
        for (int n : e) xs += (n - 1) % (c.nx + 1);
        if (xs > 9) dry = e;  // a triangle in the middle of the channel
      }
  }
  bool is_dry(int ig) const { return std::find(dry.begin(), dry.end(), ig) != dry.end(); }
  orvane_test::TempDir tmp;
  orvane_gridgen::Channel c;
  std::vector<int> dry;  // global nodes of the steep triangle
};

struct AvalancheResult {
  std::vector<double> d;
  std::string passes;
};

AvalancheResult run_avalanching(const TiltChannel& ch) {
  for (int i = 1; i <= npa; ++i) {
    rough_p(i) = 0.001;
    idry(i) = ch.is_dry(iplg(i)) ? 1 : 0;
  }
  orvane::sed_alloc();
  orvane::sed_init();
  wet_slope_cr = 10;
  dry_slope_cr = 0.1;
  Array1<double> dh;
  EXPECT_TRUE(dh.allocate(npa));
  for (int i = 1; i <= npa; ++i) dh(i) = 0.2 * xnd(i);
  orvane::sed_avalanching(dh);
  AvalancheResult r;
  r.d = sed_test::gather_nodes([&](int i) { return dp(i) + dh(i); });
  const std::string log = mirror_text();
  const auto at = log.find("# of iter. in sed_avalanching:");
  if (at != std::string::npos) r.passes = log.substr(at, log.find('\n', at) - at);
  return r;
}

TEST(SedAvalanchingParallel, SamePassesAndVolumeOnAnyProcessCount) {
  TiltChannel ch;
  ASSERT_EQ(ch.dry.size(), 3u);
  AvalancheResult par;
  {
    orvane_test::setup_exchange([](int ie) { return (ie * 5) % orvane_msgp::nproc; });
    sed_test::ModelState state(4);
    sed_test::SedSetup sed({0.0002}, {2650}, 1, 0.4);
    sed_test::LocalGrid::fill_dldxy();
    par = run_avalanching(ch);
  }
  orvane_msgp::msgp_reset();
  // The passes are logged by rank 0 only; share its line.
  int len = int(par.passes.size());
  MPI_Bcast(&len, 1, MPI_INT, 0, orvane_msgp::comm);
  par.passes.resize(len);
  MPI_Bcast(par.passes.data(), len, MPI_CHAR, 0, orvane_msgp::comm);

  // The one-process reference on every rank, each in a directory of its own.
  sed_test::SoloProcess solo;
  orvane_test::TempDir own(true);
  sed_test::uniform_bed_files(ch.c);
  sed_test::LocalGrid grid(sed_test::channel_nodes(ch.c), orvane_gridgen::elements(ch.c));
  sed_test::SedSetup sed({0.0002}, {2650}, 1, 0.4);
  orvane::close_unit(orvane::unit::mirror);
  std::remove(orvane::unit_path(orvane::unit::mirror).c_str());
  const AvalancheResult one = run_avalanching(ch);
  solo.restore();

  EXPECT_EQ(one.passes, "# of iter. in sed_avalanching:           2");
  EXPECT_EQ(par.passes, one.passes);
  double v0 = 0, v1 = 0, vp = 0;
  for (int ig = 1; ig <= np_global; ++ig) {
    v0 += vc_area(ig) * (dp(ig) + 0.2 * xnd(ig));
    v1 += vc_area(ig) * one.d[ig - 1];
    vp += vc_area(ig) * par.d[ig - 1];
    EXPECT_NEAR(par.d[ig - 1], one.d[ig - 1], 1e-13) << "node " << ig;
    EXPECT_TRUE(ch.is_dry(ig) || one.d[ig - 1] == dp(ig) + 0.2 * xnd(ig)) << "node " << ig;
  }
  EXPECT_NEAR(v1, v0, 1e-12);
  EXPECT_NEAR(vp, v0, 1e-12);
  Array1<double> d;
  ASSERT_TRUE(d.allocate(npa));
  for (int ig = 1; ig <= np_global; ++ig) d(ig) = one.d[ig - 1];
  for (int e = 1; e <= nea; ++e) {
    const bool dry_el = ch.is_dry(elnode(1, e)) && ch.is_dry(elnode(2, e)) &&
                        ch.is_dry(elnode(3, e)) && i34(e) == 3;
    EXPECT_TRUE(!dry_el || std::abs(slope(e, d) - 0.1) < 1e-12) << "element " << e;
  }
}

}  // namespace

namespace {

TEST(SedBedmassFilter, ExtremeGrainSizeIsSmoothedWithoutLosingMass) {
  ONE_PROCESS_ONLY();
  orvane_test::TempDir tmp;
  // Three triangles in a row, the middle one coarse.
  sed_test::LocalGrid grid({{0, 0, 5}, {1, 0, 5}, {2, 0, 5}, {0, 1, 5}, {1, 1, 5}},
                           {{1, 2, 4}, {2, 5, 4}, {2, 3, 5}});
  sed_test::SedSetup sed({0.0001, 0.001}, {2650, 2650}, 1, 0.4);
  orvane::sed_alloc();
  nstp = 1, nnew = 2;
  bedmass_filter = 1;
  bedmass_threshold = 0.0001;
  const double m[3][2] = {{800, 200}, {100, 900}, {800, 200}};
  double total[2] = {0, 0};
  for (int e = 1; e <= nea; ++e) {
    bed(1, e, iporo) = 0.4;
    for (int n = 1; n <= 2; ++n) {
      bed_mass(1, e, nnew, n) = m[e - 1][n - 1];
      total[n - 1] += area(e) * m[e - 1][n - 1];
    }
  }
  Array1<double> dh;
  ASSERT_TRUE(dh.allocate(nea));
  orvane::sed_bedmass_filter(dh);
  double after[2] = {0, 0};
  for (int e = 1; e <= nea; ++e)
    for (int n = 1; n <= 2; ++n) after[n - 1] += area(e) * bed_mass(1, e, nnew, n);
  EXPECT_NEAR(after[0], total[0], 1e-9);
  EXPECT_NEAR(after[1], total[1], 1e-9);
  // The coarse element was averaged with a neighbour.
  EXPECT_LT(bed_mass(1, 2, nnew, 2), 900);
  for (int e = 1; e <= nea; ++e) {
    double thick = 0, mt = 0;
    for (int n = 1; n <= 2; ++n) {
      thick += bed_mass(1, e, nnew, n) / (2650 * 0.6);
      mt += bed_mass(1, e, nnew, n);
    }
    EXPECT_NEAR(bed(1, e, ithck), thick, 1e-12);
    EXPECT_NEAR(dh(e), -thick, 1e-12);  // the layer started empty
    EXPECT_NEAR(bed_frac(1, e, 1), bed_mass(1, e, nnew, 1) / mt, 1e-15);
  }
  orvane::flush_units();
  const std::string warn = orvane_test::read_file(orvane::unit_path(orvane::unit::nonfatal));
  EXPECT_NE(warn.find("ZIV3U: Number of iterations in sed_mass_filter="), std::string::npos);
}

}  // namespace
