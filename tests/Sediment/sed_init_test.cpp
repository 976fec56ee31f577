// Bed set-up: mass matrix, control areas, layers, fractions, masses and surface properties.
#include "Sediment/sed_init.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "Core/orvane_msgp.h"
#include "Core/orvane_units.h"
#include "Sediment/read_sed_input.h"
#include "grid_fixture.h"
#include "sed_test_grid.h"
#include "test_support.h"

using namespace orvane_glbl;
using namespace sed_mod;
using orvane_test::abort_text;

namespace {

// A strip of a unit square (nodes 1 2 5 4) and two right triangles (2 3 6), (2 6 5):
//   4 --- 5 --- 6
//   |     |  /  |
//   1 --- 2 --- 3
const std::vector<sed_test::Node> kStripNodes = {{0, 0, 2}, {1, 0, 2}, {2, 0, 2},
                                                 {0, 1, 2}, {1, 1, 2}, {2, 1, 2}};
const std::vector<std::vector<int>> kStripElems = {{1, 2, 5, 4}, {2, 3, 6}, {2, 6, 5}};

std::string node_file(const std::vector<double>& v) {
  std::ostringstream s;
  s << "node values\n" << v.size() << "\n";
  for (std::size_t i = 0; i < v.size(); ++i)
    s << i + 1 << " " << kStripNodes[i].x << " " << kStripNodes[i].y << " " << v[i] << "\n";
  return s.str();
}

struct Strip {
  Strip() : grid(kStripNodes, kStripElems), sed({0.0001, 0.001}, {2650, 2500}, 2, 0.4) {
    orvane_test::write_shared("bedthick.ic", node_file({1, 2, 3, 4, 5, 6}));
    orvane_test::write_shared("bed_frac_1.ic", node_file({0.2, 0.4, 0.6, 0.2, 0.4, 0.6}));
    orvane_test::write_shared("bed_frac_2.ic", node_file({0.8, 0.6, 0.4, 0.8, 0.6, 0.4}));
    orvane::sed_alloc();
  }
  orvane_test::TempDir tmp;
  sed_test::LocalGrid grid;
  sed_test::SedSetup sed;
};

TEST(SedAlloc, SentinelsAndZeros) {
  ONE_PROCESS_ONLY();
  Strip s;
  for (int i = 1; i <= npa; ++i) {
    EXPECT_EQ(bc_sed(i), -9999.0);
    EXPECT_FALSE(lbc_sed(i));
  }
  EXPECT_EQ(isand(1), 1);
  EXPECT_EQ(bed.extent(1), 2);
  EXPECT_EQ(bed.extent(2), nea);
  EXPECT_EQ(bed_mass.extent(3), 2);
  EXPECT_EQ(mcoefd.lbound(1), 0);
  EXPECT_EQ(mcoefd.ubound(1), mnei_p);
  EXPECT_EQ(dave.extent(1), nea);
  // A second creation is refused with the first array's message.
  EXPECT_EQ(abort_text([] { orvane::sed_alloc(); }), "Sed: Zob allocation failure");
  // After the release both creators run again (the fixture's sediment.in is still there).
  orvane::sed_release();
  EXPECT_EQ(abort_text([] {
              orvane::read_sed_input();
              orvane::sed_alloc();
            }),
            "");
}

TEST(SedInit, MassMatrixAndControlAreas) {
  ONE_PROCESS_ONLY();
  Strip s;
  orvane::sed_init();
  const auto coef = [](int k, int n) {
    if (n == k) return mcoefd(0, k);
    for (int j = 1; j <= nnp(k); ++j)
      if (indnd(j, k) == n) return mcoefd(j, k);
    return 0.0;
  };
  // Node 1 lies in the unit square only: 7/48 itself, 1/24 per side neighbour, 1/48 across.
  EXPECT_NEAR(coef(1, 1), 7.0 / 48, 1e-15);
  EXPECT_NEAR(coef(1, 2), 1.0 / 24, 1e-15);
  EXPECT_NEAR(coef(1, 4), 1.0 / 24, 1e-15);
  EXPECT_NEAR(coef(1, 5), 1.0 / 48, 1e-15);
  // Node 3 lies in one triangle of area 1/2: 11/54 and 7/108 of the area.
  EXPECT_NEAR(coef(3, 3), 11.0 / 108, 1e-15);
  EXPECT_NEAR(coef(3, 2), 7.0 / 216, 1e-15);
  EXPECT_NEAR(coef(3, 6), 7.0 / 216, 1e-15);
  // Node 2: the square's quarter plus a third of each triangle.
  EXPECT_NEAR(coef(2, 2), 7.0 / 48 + 11.0 / 54, 1e-15);
  EXPECT_NEAR(coef(2, 5), 1.0 / 24 + 7.0 / 216, 1e-15);
  EXPECT_NEAR(coef(2, 6), 7.0 / 108, 1e-15);
  // Row sums: a quarter of the square and a third of each triangle.
  const double rowsum[] = {0.25, 0.25 + 1.0 / 3, 1.0 / 6, 0.25, 0.25 + 1.0 / 6, 1.0 / 3};
  for (int k = 1; k <= np; ++k) {
    double sum = 0;
    for (int j = 0; j <= nnp(k); ++j) sum += mcoefd(j, k);
    EXPECT_NEAR(sum, rowsum[k - 1], 1e-14) << "node " << k;
  }
  // Control areas: the square as triangles (1 2 5) and (1 5 4), not by the median split.
  const double vc[] = {1.0 / 3, 0.5, 1.0 / 6, 1.0 / 6, 0.5, 1.0 / 3};
  double total = 0;
  for (int i = 1; i <= npa; ++i) {
    EXPECT_NEAR(vc_area(i), vc[i - 1], 1e-15) << "node " << i;
    total += vc_area(i);
  }
  EXPECT_NEAR(total, 2.0, 1e-14);
}

// A trapezoid tells the next node of a corner from the previous one. Each row is the
// integral, over the corner's quarter (node, side centre, element centre, side centre), of
// the linear interpolant of the nodal values: with d and e the areas of the quarter's two
// triangles, 7/12 (d + e) itself, d/4 + e/12 next, (d + e)/12 across, d/12 + e/4 previous.
TEST(SedInit, MassMatrixOfAnUnevenQuad) {
  ONE_PROCESS_ONLY();
  // Nodes (0, 0), (2, 0), (1, 1), (0, 1); centre (0.75, 0.5).
  const std::vector<sed_test::Node> nodes = {{0, 0, 2}, {2, 0, 2}, {1, 1, 2}, {0, 1, 2}};
  const std::string file = "values\n4\n1 0 0 1\n2 2 0 1\n3 1 1 1\n4 0 1 1\n";
  struct Row {
    int k;
    double d, e;  // areas of the corner's two triangles, by hand
    int next, across, prev;
  } rows[] = {{1, 0.25, 0.1875, 2, 3, 4},
              {2, 0.1875, 0.25, 3, 4, 1},
              {3, 0.125, 0.1875, 4, 1, 2},
              {4, 0.1875, 0.125, 1, 2, 3}};
  for (const int frame : {1, 2}) {  // node and side-centre coordinates, or the element frame
    orvane_test::TempDir tmp;
    sed_test::LocalGrid grid(nodes, {{1, 2, 3, 4}});
    sed_test::SedSetup sed({0.0002}, {2650}, 1, 0.4);
    orvane_test::write_shared("bedthick.ic", file);
    orvane_test::write_shared("bed_frac_1.ic", file);
    orvane::sed_alloc();
    ics = frame;
    orvane::sed_init();
    ics = 1;
    const auto coef = [](int k, int n) {
      for (int j = 1; j <= nnp(k); ++j)
        if (indnd(j, k) == n) return mcoefd(j, k);
      return -1.0;
    };
    double quarters = 0;
    for (const auto& r : rows) {
      EXPECT_NEAR(mcoefd(0, r.k), 7.0 / 12 * (r.d + r.e), 1e-15) << frame << " " << r.k;
      EXPECT_NEAR(coef(r.k, r.next), r.d / 4 + r.e / 12, 1e-15) << frame << " " << r.k;
      EXPECT_NEAR(coef(r.k, r.across), (r.d + r.e) / 12, 1e-15) << frame << " " << r.k;
      EXPECT_NEAR(coef(r.k, r.prev), r.d / 12 + r.e / 4, 1e-15) << frame << " " << r.k;
      quarters += r.d + r.e;
    }
    EXPECT_NEAR(quarters, 1.5, 1e-15);  // the quarters tile the trapezoid
    // Control areas from the triangles (1 2 3) of area 1 and (1 3 4) of area 1/2.
    const double vc[] = {0.5, 1.0 / 3, 0.5, 1.0 / 6};
    for (int i = 1; i <= 4; ++i) EXPECT_NEAR(vc_area(i), vc[i - 1], 1e-15) << frame << " " << i;
  }
}

TEST(SedInit, LayersFractionsAndMassesFromTheNodeFiles) {
  ONE_PROCESS_ONLY();
  Strip s;
  orvane::sed_init();
  EXPECT_EQ(isand(1), 3);
  EXPECT_EQ(isand(2), 4);
  struct Case {
    int e;
    double thick, f1;  // element means of the node files
  } cases[] = {{1, 3.0, 0.3}, {2, 11.0 / 3, 1.6 / 3}, {3, 13.0 / 3, 1.4 / 3}};
  for (const auto& c : cases) {
    for (int k = 1; k <= 2; ++k) {
      EXPECT_NEAR(bed(k, c.e, ithck), c.thick / 2, 1e-14);
      EXPECT_EQ(bed(k, c.e, iaged), 0);
      EXPECT_EQ(bed(k, c.e, iporo), 0.4);
      EXPECT_NEAR(bed_frac(k, c.e, 1), c.f1, 1e-14);
      EXPECT_NEAR(bed_frac(k, c.e, 2), 1 - c.f1, 1e-14);
      for (int lev = 1; lev <= 2; ++lev) {
        EXPECT_NEAR(bed_mass(k, c.e, lev, 1), c.thick / 2 * 2650 * 0.6 * c.f1, 1e-10);
        EXPECT_NEAR(bed_mass(k, c.e, lev, 2), c.thick / 2 * 2500 * 0.6 * (1 - c.f1), 1e-10);
      }
    }
    EXPECT_NEAR(bed_thick(c.e), c.thick, 1e-14);
    // Surface grain size: fraction-weighted geometric mean of 0.1 mm and 1 mm.
    EXPECT_NEAR(bottom(c.e, isd50), std::pow(10.0, -4 * c.f1 - 3 * (1 - c.f1)), 1e-15);
    EXPECT_NEAR(bottom(c.e, iactv), c.thick / 2, 1e-14);
    EXPECT_NEAR(bottom(c.e, iznik), bottom(c.e, isd50) / 12, 1e-18);
    EXPECT_DOUBLE_EQ(zob(c.e), 0.001);
    EXPECT_DOUBLE_EQ(bottom(c.e, izdef), 0.001);
    EXPECT_DOUBLE_EQ(bottom(c.e, izapp), 0.001);
  }
  // Element 1: 0.1 mm ^ 0.3 * 1 mm ^ 0.7 = 10^-3.3.
  EXPECT_NEAR(bottom(1, isd50), 5.011872336e-4, 1e-12);
  // Node means over the node's elements.
  EXPECT_NEAR(bed_fracn(1, 1), 0.3, 1e-14);
  EXPECT_NEAR(bed_fracn(2, 1), (0.3 + 1.6 / 3 + 1.4 / 3) / 3, 1e-14);
  EXPECT_NEAR(bed_d50n(3), bottom(2, isd50), 1e-18);
  EXPECT_EQ(bed_rough(4), 0.001);
  // The set-up is dumped to the warning file.
  orvane::flush_units();
  const std::string dump = orvane_test::read_file(orvane::unit_path(orvane::unit::nonfatal));
  EXPECT_NE(dump.find(" bed_frac.ic:"), std::string::npos);
  EXPECT_NE(dump.find(" bottom(idens):"), std::string::npos);
  EXPECT_NE(dump.find(" bed(iporo): 0.4\n"), std::string::npos);
}

TEST(SedInit, EqualFractionsGiveTheGeometricMean) {
  ONE_PROCESS_ONLY();
  Strip s;
  orvane_test::write_shared("bed_frac_1.ic", node_file({0.5, 0.5, 0.5, 0.5, 0.5, 0.5}));
  orvane_test::write_shared("bed_frac_2.ic", node_file({0.5, 0.5, 0.5, 0.5, 0.5, 0.5}));
  orvane::sed_init();
  EXPECT_NEAR(bottom(2, isd50), 0.000316227766, 1e-12);  // sqrt(0.0001 * 0.001)
  EXPECT_NEAR(bottom(2, idens), std::sqrt(2650.0 * 2500.0), 1e-9);
}

TEST(SedInit, HotStartKeepsTheRestartBed) {
  ONE_PROCESS_ONLY();
  Strip s;
  ihot = 1;
  std::remove("bed_frac_1.ic");  // not read on a hot start
  for (int e = 1; e <= nea; ++e) {
    bed(1, e, ithck) = 0.5, bed(2, e, ithck) = 1.0;
    bed(1, e, iporo) = bed(2, e, iporo) = 0.5;
    bed_frac(1, e, 1) = 1.0, bed_frac(1, e, 2) = 0.0;  // the sum test is not made
    bed_frac(2, e, 1) = 0.45, bed_frac(2, e, 2) = 0.45;
  }
  orvane::sed_init();
  EXPECT_NEAR(bed_mass(1, 2, 1, 1), 0.5 * 2650 * 0.5, 1e-10);
  EXPECT_EQ(bed_mass(1, 2, 2, 2), 0.0);
  EXPECT_NEAR(bed_mass(2, 2, 2, 2), 1.0 * 2500 * 0.5 * 0.45, 1e-10);
  EXPECT_NEAR(bottom(3, isd50), 0.0001, 1e-16);
  EXPECT_NEAR(bed_thick(1), 1.5, 1e-15);
}

TEST(SedInit, EmptyTopLayerWarns) {
  ONE_PROCESS_ONLY();
  Strip s;
  ihot = 1;
  for (int e = 1; e <= nea; ++e) {
    bed(1, e, ithck) = bed(1, e, iporo) = 0.5;
    bed_frac(1, e, 1) = e == 2 ? 0.0 : 0.5;
    bed_frac(1, e, 2) = e == 2 ? 0.0 : 0.5;
  }
  orvane::sed_init();
  EXPECT_EQ(bottom(2, isd50), 0.0001);
  EXPECT_EQ(bottom(2, idens), 2650);
  EXPECT_EQ(bottom(2, iwsed), wsed(1));
  EXPECT_EQ(bottom(2, itauc), tau_ce(1));
  orvane::flush_units();
  const std::string warn = orvane_test::read_file(orvane::unit_path(orvane::unit::nonfatal));
  EXPECT_NE(warn.find(" SED_INIT: all eroded at elem.            2"), std::string::npos);
}

TEST(SedInit, BadInputStops) {
  ONE_PROCESS_ONLY();
  struct Case {
    const char* what;
    std::vector<double> f1, f2, thick, rough;
    const char* msg;
  } cases[] = {
      {"fractions sum to 0.995",
       {0.5, 0.5, 0.5, 0.5, 0.5, 0.5},
       {0.495, 0.495, 0.495, 0.495, 0.495, 0.495},
       {1, 1, 1, 1, 1, 1},
       {1e-3, 1e-3, 1e-3, 1e-3, 1e-3, 1e-3},
       ""},
      {"fractions sum to 0.98",
       {0.5, 0.5, 0.5, 0.5, 0.5, 0.5},
       {0.48, 0.48, 0.48, 0.48, 0.48, 0.48},
       {1, 1, 1, 1, 1, 1},
       {1e-3, 1e-3, 1e-3, 1e-3, 1e-3, 1e-3},
       " SED: sum of bed_frac/=1 at elem            1"},
      {"fraction not a number",
       {std::nan(""), 0.5, 0.5, 0.5, 0.5, 0.5},
       {0.5, 0.5, 0.5, 0.5, 0.5, 0.5},
       {1, 1, 1, 1, 1, 1},
       {1e-3, 1e-3, 1e-3, 1e-3, 1e-3, 1e-3},
       " SED: sum of bed_frac/=1 at elem            1"},
      {"fraction above 1",
       {1.2, 0.5, 0.5, 0.5, 0.5, 0.5},
       {0.5, 0.5, 0.5, 0.5, 0.5, 0.5},
       {1, 1, 1, 1, 1, 1},
       {1e-3, 1e-3, 1e-3, 1e-3, 1e-3, 1e-3},
       "Sed: bed_frac wrong!"},
      {"negative thickness",
       {0.5, 0.5, 0.5, 0.5, 0.5, 0.5},
       {0.5, 0.5, 0.5, 0.5, 0.5, 0.5},
       {1, 1, -1, 1, 1, 1},
       {1e-3, 1e-3, 1e-3, 1e-3, 1e-3, 1e-3},
       "Sed_init: bed_thick<0!"},
      {"no roughness",
       {0.5, 0.5, 0.5, 0.5, 0.5, 0.5},
       {0.5, 0.5, 0.5, 0.5, 0.5, 0.5},
       {1, 1, 1, 1, 1, 1},
       {0, 0, 0, 0, 0, 0},
       " SED_INIT: Zob <=0 at elem, rank:"},
  };
  for (const auto& c : cases) {
    Strip s;
    orvane_test::write_shared("bed_frac_1.ic", node_file(c.f1));
    orvane_test::write_shared("bed_frac_2.ic", node_file(c.f2));
    orvane_test::write_shared("bedthick.ic", node_file(c.thick));
    for (int i = 1; i <= npa; ++i) rough_p(i) = c.rough[i - 1];
    const std::string got = abort_text([] { orvane::sed_init(); });
    EXPECT_EQ(got.substr(0, std::string(c.msg).size()), c.msg) << c.what << ": " << got;
    if (std::string(c.msg).empty()) {
      EXPECT_EQ(got, "") << c.what;
    }
  }
  {
    Strip s;
    std::remove("bed_frac_2.ic");
    EXPECT_EQ(abort_text([] { orvane::sed_init(); }), " SED_INIT: cannot open bed_frac_2.ic");
  }
}

// Node file of the whole channel with value v(g) at global node g.
std::string channel_node_file(const orvane_gridgen::Channel& c,
                              const std::function<double(int)>& v) {
  const auto nodes = sed_test::channel_nodes(c);
  std::ostringstream s;
  s.precision(17);
  s << "channel values\n" << nodes.size() << "\n";
  for (std::size_t i = 0; i < nodes.size(); ++i)
    s << i + 1 << " " << nodes[i].x << " " << nodes[i].y << " " << v(int(i) + 1) << "\n";
  return s.str();
}

// Everything sed_init sets, by global number.
struct BedResult {
  std::vector<std::vector<double>> elem, node;
  std::map<std::pair<int, int>, double> mrow;  // (node, neighbour) -> mcoefd, resident rows
};

BedResult run_sed_init() {
  const auto rough = [](int ig) { return 0.001 * (1 + ig / 10.0); };
  for (int i = 1; i <= npa; ++i) rough_p(i) = rough(iplg(i));
  orvane::sed_alloc();
  orvane::sed_init();
  BedResult r;
  const std::vector<std::function<double(int)>> ef = {
      [](int e) { return bed(1, e, ithck); },     [](int e) { return bed(2, e, iporo); },
      [](int e) { return bed_frac(2, e, 1); },    [](int e) { return bed_frac(1, e, 2); },
      [](int e) { return bed_mass(1, e, 1, 1); }, [](int e) { return bed_mass(2, e, 2, 2); },
      [](int e) { return bottom(e, isd50); },     [](int e) { return bottom(e, itauc); },
      [](int e) { return bottom(e, iactv); },     [](int e) { return zob(e); },
      [](int e) { return bed_thick(e); }};
  for (const auto& f : ef) r.elem.push_back(sed_test::gather_elements(f));
  const std::vector<std::function<double(int)>> nf = {
      [](int i) { return vc_area(i); },      [](int i) { return bedthick_overall(i); },
      [](int i) { return bed_d50n(i); },     [](int i) { return bed_fracn(i, 1); },
      [](int i) { return bed_fracn(i, 2); }, [](int i) { return bed_rough(i); }};
  for (const auto& f : nf) r.node.push_back(sed_test::gather_nodes(f));
  for (int i = 1; i <= np; ++i) {
    r.mrow[{iplg(i), iplg(i)}] = mcoefd(0, i);
    for (int j = 1; j <= nnp(i); ++j) r.mrow[{iplg(i), iplg(indnd(j, i))}] = mcoefd(j, i);
  }
  return r;
}

TEST(SedInitParallel, SameBedOnAnyProcessCount) {
  orvane_test::TempDir tmp;
  orvane_gridgen::Channel c;
  c.nx = 6;
  c.ny = 2;
  c.cells = orvane_gridgen::Cells::mixed;
  orvane_test::write_channel(c);
  const auto bed_files = [&c] {
    orvane_test::write_shared("bedthick.ic",
                              channel_node_file(c, [](int ig) { return 0.5 + 0.1 * ig; }));
    orvane_test::write_shared("bed_frac_1.ic",
                              channel_node_file(c, [](int ig) { return 0.2 + 0.1 * (ig % 7); }));
    orvane_test::write_shared("bed_frac_2.ic",
                              channel_node_file(c, [](int ig) { return 0.8 - 0.1 * (ig % 7); }));
  };
  bed_files();
  const std::vector<double> d50 = {0.0001, 0.001}, rho = {2650, 2500};

  // Elements dealt round the processes, so that most nodes lie on an interface.
  BedResult par;
  {
    orvane_test::setup_exchange([](int ie) { return (ie * 5) % orvane_msgp::nproc; });
    sed_test::ModelState state(4);
    sed_test::SedSetup sed(d50, rho, 2, 0.4);
    par = run_sed_init();
  }
  orvane_msgp::msgp_reset();

  // The same channel on each process alone, as a run of one process, each in a directory of
  // its own.
  sed_test::SoloProcess solo;
  orvane_test::TempDir own(true);
  bed_files();
  sed_test::LocalGrid grid(sed_test::channel_nodes(c), orvane_gridgen::elements(c));
  sed_test::SedSetup sed(d50, rho, 2, 0.4);
  const BedResult one = run_sed_init();
  solo.restore();

  for (std::size_t k = 0; k < one.elem.size(); ++k)
    for (int e = 0; e < ne_global; ++e)
      EXPECT_NEAR(par.elem[k][e], one.elem[k][e], 1e-13 * std::abs(one.elem[k][e]))
          << "element field " << k << " element " << e + 1;
  for (std::size_t k = 0; k < one.node.size(); ++k)
    for (int ig = 0; ig < np_global; ++ig)
      EXPECT_NEAR(par.node[k][ig], one.node[k][ig], 1e-13 * std::abs(one.node[k][ig]))
          << "node field " << k << " node " << ig + 1;
  for (const auto& [key, v] : par.mrow) {
    const auto it = one.mrow.find(key);
    ASSERT_NE(it, one.mrow.end()) << key.first << " " << key.second;
    EXPECT_NEAR(v, it->second, 1e-15) << key.first << " " << key.second;
  }
  // Interface values really came through the exchange: the total control area is the
  // channel's area.
  double total = 0;
  for (double v : par.node[0]) total += v;
  EXPECT_NEAR(total, c.nx * c.ny * c.dx * c.dy, 1e-12);
}

}  // namespace
