// Bottom stress and bedform roughness: hand-computed cases per option.
#include "Sediment/sed_friction.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "Core/orvane_msgp.h"
#include "Core/orvane_units.h"
#include "Sediment/sed_init.h"
#include "Sediment/sed_misc_subs.h"
#include "grid_fixture.h"
#include "sed_test_grid.h"
#include "test_support.h"

using namespace orvane_glbl;
using namespace sed_mod;
using orvane_test::abort_text;

namespace {

// The von Karman constant as the model keeps it (single precision).
const double kVk = orvane::sp(0.4);

struct DragParams {
  DragParams() {
    vonkar = kVk;
    cdb_min = 0.001;
    cdb_max = 0.05;
  }
};

TEST(SedLogDrag, BoundsAndThinCells) {
  DragParams p;
  struct Case {
    double h, z0, cd;
  } cases[] = {
      {1.0, std::exp(-4.0), kVk * kVk / 16},  // (0.4 / 4)^2 inside the bounds
      {1.0, std::exp(-1.0), 0.05},            // 0.16 capped by cdb_max
      {1.0, std::exp(-20.0), 0.001},          // 0.0004 raised to cdb_min
      {0.01, 0.02, 0.05},                     // cell thinner than z0: cdb_max
      {0.02, 0.02, 0.05},                     // equal: still cdb_max
      {std::nan(""), 0.02, 0.05},             // height not a number: not thicker than z0
  };
  for (const auto& c : cases)
    EXPECT_NEAR(orvane::sed_log_drag(c.h, c.z0, "x"), c.cd, 1e-15) << c.h << " " << c.z0;
  EXPECT_EQ(abort_text([] { orvane::sed_log_drag(1.0, 0.0, "SED-current_stress: Cd failed"); }),
            "SED-current_stress: Cd failed");
  EXPECT_EQ(abort_text([] { orvane::sed_log_drag(-1.0, -2.0, "SED-Roughness: Cd failed"); }),
            "SED-Roughness: Cd failed");
}

TEST(SedCapVelocity, SymmetricInSign) {
  const double cases[][2] = {{2, 1}, {-3, -1}, {0.5, 0.5}, {-0.5, -0.5}, {1, 1}, {-1, -1}};
  for (const auto& c : cases) EXPECT_EQ(orvane::sed_cap_velocity(c[0]), c[1]) << c[0];
}

TEST(SedBedforms, RippleAndDuneRoughness) {
  // Ripple length 1000 d, height length / 7.
  EXPECT_NEAR(orvane::sed_ripple_roughness(0.0002), 0.2 / 49, 1e-15);
  // Dune height 0.11 H (d/H)^0.3 (1 - exp(-T/2)) (25 - T), roughness height^2 / (7.3 H),
  // evaluated by hand for d = 0.2 mm, H = 10 m.
  EXPECT_NEAR(orvane::sed_dune_roughness(0.0002, 10, 5), 0.0084673, 2e-7);
  EXPECT_NEAR(orvane::sed_dune_roughness(0.0002, 10, 14), 0.0030344, 2e-7);
  // No dunes at or beyond the end of the transport stage.
  EXPECT_EQ(orvane::sed_dune_roughness(0.0002, 10, 25), 0.0);
  EXPECT_EQ(orvane::sed_dune_roughness(0.0002, 10, 30), 0.0);
}

TEST(SedBedforms, RegimesOfTheBottomStress) {
  // d = 0.2 mm, s = 2.65: the ripple regime ends at 1.65 * 7848 * 0.0002 = 2.58984 Pa.
  const double d = 0.0002, s = 2.65, rip0 = 0.001, dun0 = 0.002;
  const double ripple = 0.2 / 49;
  struct Case {
    const char* what;
    double taucr, taub;
    double rip, dun;  // expected
  } cases[] = {
      {"below critical: bedforms persist", 0.05, 0.04, rip0, dun0},
      {"ripples and dunes grow", 0.2, 1.2, ripple, 0.0084673},
      {"ripple regime beyond 26 taucr: dunes vanish", 0.05, 2.0, ripple, 0},
      {"beyond ripples, dunes grow", 0.2, 3.0, 0, 0.0030344},
      {"beyond both", 0.05, 3.0, 0, 0},
      {"stress not a number: not below critical, in no regime", 0.05, std::nan(""), 0, 0},
  };
  for (const auto& c : cases) {
    double rip = rip0, dun = dun0, rc3 = 0.5;
    const double z = orvane::sed_bedform_roughness(d, s, c.taucr, c.taub, 10, rip, dun, rc3);
    EXPECT_NEAR(rip, c.rip, 1e-12) << c.what;
    EXPECT_NEAR(dun, c.dun, 2e-7) << c.what;
    EXPECT_NEAR(z, rip + dun, 1e-15) << c.what;
    EXPECT_EQ(rc3, 0) << c.what;
  }
  // A dune smaller than the one already grown keeps the old one.
  double rip = 0, dun = 0.02, rc3 = 0;
  orvane::sed_bedform_roughness(d, s, 0.2, 1.0, 10, rip, dun, rc3);
  EXPECT_EQ(dun, 0.02);
}

// One element of three or four nodes with a two-level column, on every process alike (each
// in a directory of its own). The quad has two open boundaries, nodes 1-2 and 3-4, the
// first without a flow condition and the second with one; the tests set isbnd themselves.
struct OneElement {
  explicit OneElement(int nn)
      : grid(nn == 3 ? std::vector<sed_test::Node>{{0, 0, 5}, {1, 0, 5}, {0, 1, 5}}
                     : std::vector<sed_test::Node>{{0, 0, 5}, {1, 0, 5}, {1, 1, 5}, {0, 1, 5}},
             {nn == 3 ? std::vector<int>{1, 2, 3} : std::vector<int>{1, 2, 3, 4}}, 2, 4,
             nn == 3 ? std::vector<std::vector<int>>{}
                     : std::vector<std::vector<int>>{{1, 2}, {3, 4}}),
        sed({0.0002}, {2650}, 1, 0.4) {
    orvane::sed_alloc();
    for (int j = 1; j <= npa; ++j) isbnd(1, j) = 0;
    kbe(1) = 1;
    ze(1, 1) = -1;
    ze(2, 1) = 0;
    dpe(1) = 5;
    zob(1) = std::exp(-4.0);  // Cd = (0.4 / 4)^2 over the 1 m cell
    if (nn == 4) {
      ifltype(1) = 0;
      ifltype(2) = 3;
    }
    vonkar = kVk;
    cdb_min = 0.001;
    cdb_max = 0.05;
    drag_formulation = 1;
  }
  void velocity(const std::vector<double>& u, const std::vector<double>& v) {
    for (int j = 1; j <= npa; ++j) uu2(2, j) = u[j - 1], vv2(2, j) = v[j - 1];
  }
  sed_test::SoloProcess solo;
  orvane_test::TempDir tmp{true};
  sed_test::LocalGrid grid;
  sed_test::SedSetup sed;
};

TEST(SedCurrentStress, LogLawStressOfTheBottomCell) {
  OneElement el(3);
  const double drag = kVk * kVk / 16;
  struct Case {
    const char* what;
    double dpe;
    std::vector<double> u, v;
    double uu, vv;  // velocity the stress uses
  } cases[] = {
      {"deep: node means", 5, {0.3, 0.6, 0.9}, {0.0, -0.3, -0.6}, 0.6, -0.3},
      {"shallow: both components capped", 0.8, {2, 2, 2}, {-3, -3, -3}, 1, -1},
      {"shallow: small values pass", 1.0, {0.5, 0.5, 0.5}, {-0.2, -0.2, -0.2}, 0.5, -0.2},
  };
  for (const auto& c : cases) {
    dpe(1) = c.dpe;
    el.velocity(c.u, c.v);
    orvane::sed_wavecurrent_stress();
    const double speed = std::hypot(c.uu, c.vv);
    EXPECT_NEAR(bustr(1), drag * speed * c.uu, 1e-14) << c.what;
    EXPECT_NEAR(bvstr(1), drag * speed * c.vv, 1e-14) << c.what;
    EXPECT_NEAR(tau_c(1), drag * speed * speed, 1e-14) << c.what;
    EXPECT_EQ(tau_wc(1), tau_c(1)) << c.what;
  }
}

TEST(SedCurrentStress, SkippedElements) {
  OneElement el(4);
  el.velocity({1, 1, 1, 1}, {0, 0, 0, 0});
  struct Case {
    const char* what;
    int drag, dry, seg;  // seg: open segment of node 3
    bool stressed;
  } cases[] = {
      {"reference", 1, 0, 0, true},
      {"drag_formulation 0", 0, 0, 0, false},
      {"dry element", 1, 1, 0, false},
      {"node on a segment without flow condition", 1, 0, 1, true},
      {"node on a segment with flow condition", 1, 0, 2, false},
      {"node on land only", 1, 0, -1, true},
  };
  for (const auto& c : cases) {
    drag_formulation = c.drag;
    idry_e(1) = c.dry;
    isbnd(1, 3) = c.seg;
    bustr(1) = bvstr(1) = tau_c(1) = 7;  // stale values must be cleared
    orvane::sed_current_stress();
    EXPECT_EQ(tau_c(1) > 0, c.stressed) << c.what;
    if (!c.stressed) {
      EXPECT_EQ(bustr(1) + bvstr(1) + tau_c(1), 0) << c.what;
    }
  }
  // A bottom cell thinner than zob uses cdb_max.
  drag_formulation = 1;
  isbnd(1, 3) = 0;
  idry_e(1) = 0;
  zob(1) = 2;
  orvane::sed_current_stress();
  EXPECT_NEAR(tau_c(1), cdb_max * 1.0, 1e-15);
}

// Two triangles of areas 1/2 and 1 sharing nodes 2 and 3, with a two-level column.
struct RoughnessBed {
  RoughnessBed()
      : grid({{0, 0, 10}, {1, 0, 10}, {0, 1, 10}, {1, 2, 10}}, {{1, 2, 3}, {2, 4, 3}}),
        sed({0.0002}, {2650}, 1, 0.4) {
    orvane::sed_alloc();
    cdb_min = 0.001;
    cdb_max = 0.01;
    dzb_min = 10;
    for (int e = 1; e <= nea; ++e) {
      kbe(e) = 1;
      ze(1, e) = -10;
      ze(2, e) = -9;
      bottom(e, isd50) = 0.0002;
      bottom(e, idens) = 2650;
      bottom(e, itauc) = 0.0002;  // 0.2 Pa
      zob(e) = 0.5;
    }
    for (int i = 1; i <= npa; ++i) rough_p(i) = 0.7;
  }
  orvane_test::TempDir tmp;
  sed_test::LocalGrid grid;
  sed_test::SedSetup sed;
};

TEST(SedRoughness, LogLawStressGrowsRipplesAndDunes) {
  ONE_PROCESS_ONLY();
  RoughnessBed b;
  bedforms_rough = 2;
  for (int i = 1; i <= npa; ++i) uu2(2, i) = 1;
  orvane::sed_roughness();
  // Cd = (0.4 / ln(1 / (0.0002 / 12)))^2 = 0.00132181 over the 1 m cell: 1.32181 Pa, a
  // transport stage of 5.609 in the ripple regime; H = 10 m.
  const double zrip = 0.2 / 49, zdun = 0.00833757;
  for (int e = 1; e <= nea; ++e) {
    EXPECT_NEAR(bottom(e, iznik), 0.0002 / 12, 1e-18);
    EXPECT_NEAR(bottom(e, izrip), zrip, 1e-12);
    EXPECT_NEAR(bottom(e, izdun), zdun, 1e-8);
    EXPECT_NEAR(bottom(e, izapp), zrip + zdun, 1e-8);
    EXPECT_EQ(zob(e), bottom(e, izapp));
  }
  for (int i = 1; i <= npa; ++i) EXPECT_NEAR(rough_p(i), zrip + zdun, 1e-8);
  // The cap at 0.01 dzb_min, below the grain roughness too.
  dzb_min = 0.001;
  orvane::sed_roughness();
  EXPECT_EQ(bottom(1, izapp), 1e-5);
  EXPECT_LT(bottom(1, izapp), bottom(1, iznik));
}

TEST(SedRoughness, DryAndThinCellsAndTheNodeMean) {
  ONE_PROCESS_ONLY();
  struct Case {
    int option;
    double zob1, zob2, rough_end;  // expected zob of both elements, rough_p at node 1
  };
  const double zn = 0.0002 / 12;
  const Case cases[] = {{0, 0.5, 0.5, 0.7}, {1, zn, zn, 0.005}, {2, 0.005, zn, 0.005}};
  for (const auto& c : cases) {
    RoughnessBed b;
    bedforms_rough = c.option;
    // Element 1 dry with bedforms from earlier steps.
    idry_e(1) = 1;
    bottom(1, izrip) = 0.003, bottom(1, izrc3) = 0.004, bottom(1, izdun) = 0.001;
    // Element 2: bottom cell inside the grain roughness, stress from the eddy viscosity:
    // 1e-6 * 0.1 / 1e-5 = 0.01 (10 Pa), beyond both regimes; its old ripples vanish.
    ze(1, 2) = -9.00001;
    bottom(2, izrip) = 0.003;
    for (int i = 1; i <= npa; ++i) {
      uu2(2, i) = 0.1;
      dfv(1, i) = dfv(2, i) = 1e-6;
    }
    orvane::sed_roughness();
    EXPECT_EQ(bottom(1, izrip), 0.003);
    EXPECT_EQ(bottom(1, izrc3), 0.004);
    EXPECT_EQ(bottom(1, izdun), 0.001);
    EXPECT_NEAR(bottom(1, izapp), 0.005, 1e-15);
    EXPECT_EQ(bottom(2, izrip), 0);
    EXPECT_EQ(bottom(2, izdun), 0);
    EXPECT_NEAR(bottom(2, izapp), zn, 1e-18);
    EXPECT_NEAR(zob(1), c.zob1, 1e-15) << c.option;
    EXPECT_NEAR(zob(2), c.zob2, 1e-15) << c.option;
    // Area-weighted node means: node 2 is shared by the areas 1/2 and 1.
    EXPECT_NEAR(bed_rough(1), 0.005, 1e-15);
    EXPECT_NEAR(bed_rough(2), (0.5 * 0.005 + zn) / 1.5, 1e-15);
    EXPECT_NEAR(bed_rough(4), zn, 1e-18);
    EXPECT_NEAR(rough_p(1), c.rough_end, 1e-15) << c.option;
  }
}

TEST(SedRoughness, BadGrains) {
  ONE_PROCESS_ONLY();
  RoughnessBed b;
  bottom(2, idens) = 1000;
  EXPECT_EQ(abort_text([] { orvane::sed_roughness(); }), "sed_roughness: d50<=0");
  bottom(2, idens) = 2650;
  bottom(2, itauc) = 0;
  EXPECT_EQ(abort_text([] { orvane::sed_roughness(); }), "ZIV3U, sed_roughness; theta_cr<=0");
}

// Roughness of a channel whose flow varies from node to node, split over the processes.
struct RoughResult {
  std::vector<std::vector<double>> elem, node;
};

RoughResult run_roughness() {
  for (int i = 1; i <= npa; ++i) {
    const int ig = iplg(i);
    rough_p(i) = 0.001;
    eta2(i) = 0.1 * (ig % 3);
    uu2(2, i) = 0.3 + 0.1 * (ig % 5);
    vv2(2, i) = -0.2 + 0.05 * (ig % 4);
  }
  for (int e = 1; e <= nea; ++e) {
    kbe(e) = 1;
    ze(1, e) = -dpe(e);
    ze(2, e) = -dpe(e) + 1;
    idry_e(e) = ielg(e) % 7 == 0 ? 1 : 0;
  }
  orvane::sed_alloc();
  orvane::sed_init();
  cdb_min = 0.001;
  cdb_max = 0.01;
  dzb_min = 1;
  bedforms_rough = 2;
  orvane::sed_roughness();
  orvane::sed_roughness();  // bedforms from the first call persist in dry elements
  RoughResult r;
  for (int c : {iznik, izrip, izdun, izapp})
    r.elem.push_back(sed_test::gather_elements([c](int e) { return bottom(e, c); }));
  r.elem.push_back(sed_test::gather_elements([](int e) { return zob(e); }));
  r.node.push_back(sed_test::gather_nodes([](int i) { return bed_rough(i); }));
  r.node.push_back(sed_test::gather_nodes([](int i) { return rough_p(i); }));
  return r;
}

TEST(SedRoughnessParallel, GhostsEqualOwnersAndOneProcess) {
  orvane_test::TempDir tmp;
  orvane_gridgen::Channel c;
  c.nx = 6;
  c.ny = 3;
  c.cells = orvane_gridgen::Cells::mixed;
  c.depth0 = 8;
  c.depth_x = 0.5;
  orvane_test::write_channel(c);
  sed_test::uniform_bed_files(c);
  RoughResult par;
  {
    orvane_test::setup_exchange([](int ie) { return (ie * 5) % orvane_msgp::nproc; });
    sed_test::ModelState state(4);
    sed_test::SedSetup sed({0.0002}, {2650}, 1, 0.4);
    par = run_roughness();
  }
  orvane_msgp::msgp_reset();

  // The one-process reference on every rank, each in a directory of its own.
  sed_test::SoloProcess solo;
  orvane_test::TempDir own(true);
  sed_test::uniform_bed_files(c);
  sed_test::LocalGrid grid(sed_test::channel_nodes(c), orvane_gridgen::elements(c));
  sed_test::SedSetup sed({0.0002}, {2650}, 1, 0.4);
  const RoughResult one = run_roughness();
  solo.restore();

  int rippled = 0;
  for (int e = 0; e < ne_global; ++e) rippled += one.elem[1][e] > 0;
  EXPECT_GT(rippled, 0);
  EXPECT_LT(rippled, ne_global);
  for (std::size_t k = 0; k < one.elem.size(); ++k)
    for (int e = 0; e < ne_global; ++e)
      EXPECT_NEAR(par.elem[k][e], one.elem[k][e], 1e-15) << "field " << k << " element " << e + 1;
  for (std::size_t k = 0; k < one.node.size(); ++k)
    for (int ig = 0; ig < np_global; ++ig)
      EXPECT_NEAR(par.node[k][ig], one.node[k][ig], 1e-15) << "field " << k << " node " << ig + 1;
}

}  // namespace

namespace {

TEST(SedWriteDebug, RankZeroOnly) {
  // The same bed on every rank (each in a directory of its own), then the dump on the ranks
  // of the run.
  sed_test::SoloProcess solo;
  orvane_test::TempDir tmp(true);
  sed_test::LocalGrid grid({{0, 0, 5}, {1, 0, 5}, {0, 1, 5}, {1, 1, 5}}, {{1, 2, 3}, {2, 4, 3}});
  sed_test::SedSetup sed({0.0002, 0.0005}, {2650, 2650}, 2, 0.4);
  orvane::sed_alloc();
  solo.restore();
  bustr(2) = 0.25;
  bed(2, 1, iporo) = 0.4;
  orvane::sed_write_debug(7);
  orvane::flush_units();
  const auto lines = orvane_test::read_lines(orvane::unit_path(orvane::unit::nonfatal));
  if (orvane_msgp::myrank != 0) {
    EXPECT_TRUE(lines.empty());
    return;
  }
  // 5 header lines, then per element, per layer-element-class, per layer-element, per element.
  ASSERT_EQ(lines.size(), 5u + 2 + 2 * 2 * 2 + 2 * 2 + 2);
  EXPECT_EQ(lines[0], " SED: sed_write_debug");
  // Free format: a blank before each number and before a text that follows a number.
  EXPECT_EQ(lines[1], " it:            7");
  EXPECT_EQ(lines[6].substr(0, 31), " nea:           2  bustr: 0.25 ");
  EXPECT_NE(lines[7].find(" class:"), std::string::npos);
  EXPECT_NE(lines.back().find(" bottom(iactv):"), std::string::npos);
  // Values in single precision: 0.4 is written as 0.4, not as its float widened to double.
  const std::string& row = lines[5 + 2 + 2 * 2 * 2 + 2];  // layer 2, element 1
  EXPECT_EQ(row.substr(0, 31), " Nbed:           2  nea:       ");
  EXPECT_EQ(row.substr(row.size() - 16), " bed(iporo): 0.4");
}

}  // namespace
