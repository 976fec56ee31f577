// The sediment step on a square basin of two triangles: stage order, exchange with the
// water column, layer bookkeeping, time levels, morphology and the dumping schedule.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "Core/orvane_msgp.h"
#include "Core/orvane_units.h"
#include "Sediment/sed_init.h"
#include "Sediment/sediment.h"
#include "sed_test_grid.h"
#include "test_support.h"

using namespace orvane_glbl;
using namespace sed_mod;
using orvane_test::abort_text;

namespace {

// Closed square of 10 m x 10 m, two triangles of 50 m2, 10 m deep, three levels
// (bottom -10 m, middle -5 m, surface 0 m).
const std::vector<sed_test::Node> kNodes = {{0, 0, 10}, {10, 0, 10}, {10, 10, 10}, {0, 10, 10}};
const std::vector<std::vector<int>> kElems = {{1, 2, 3}, {1, 3, 4}};
constexpr double kArea = 50;
constexpr double kSrho = 2650, kPoro = 0.4;

std::string node_file(double v) {
  std::string s = "test\n4\n";
  for (int i = 1; i <= 4; ++i) s += std::to_string(i) + " 0 0 " + std::to_string(v) + "\n";
  return s;
}

struct Basin {
  // Classes by diameter; nbed layers of 0.1 m, fractions evenly shared.
  Basin(std::vector<double> d50, int layers)
      : grid(kNodes, kElems, 3, 2 + int(d50.size())),
        sed(d50, std::vector<double>(d50.size(), kSrho), layers, kPoro) {
    orvane_test::write_shared("bedthick.ic", node_file(0.1 * layers));
    for (int n = 1; n <= int(d50.size()); ++n)
      orvane_test::write_shared("bed_frac_" + std::to_string(n) + ".ic",
                                node_file(1.0 / double(d50.size())));
    dt = 10;
    orvane::sed_alloc();
    orvane::sed_init();
    for (int ie = 1; ie <= nea; ++ie) {
      kbe(ie) = 1;
      ze(1, ie) = -10, ze(2, ie) = -5, ze(3, ie) = 0;
    }
    for (int i = 1; i <= npa; ++i) dp00(i) = dp(i);
    for (int i = 1; i <= ntr_l; ++i) erate(i) = 1e-3;
    newlayer_thick = 0.01;
    depo_scale = 1;
    relath = 1;
    ierosion = 0;
    ised_bc_bot = 1;
    suspended_load = 1;
    sed_morph = 0;
    bedload = 0;
    slope_avalanching = 0;
    ised_dump = 0;
    sed_debug = 0;
    drag_formulation = 1;
    cdb_min = 1e-4;
    cdb_max = 0.1;
    bedload_coeff = 1;
    sed_morph_time = 0;
    wet_slope_cr = dry_slope_cr = 1;
    first_call = true;
  }

  // Uniform current [m s-1] just above the bed.
  void flow(double u) {
    for (int i = 1; i <= npa; ++i) uu2(2, i) = u;
  }
  // Uniform concentration of class ised [kg m-3].
  void concentration(int ised, double c) {
    for (int ie = 1; ie <= nea; ++ie)
      for (int k = 1; k <= nvrt; ++k) tr_el(isand(ised), k, ie) = c;
  }
  // One call of the sediment step, as the time step makes it.
  double step(int it) {
    time_stamp = it * dt;
    flx_bt.fill(0);
    double tot = 0;
    orvane::sediment(it, 10, 100, 1e-12, dave, tot);
    return tot;
  }
  // Bed mass of every layer and class at level lev [kg].
  static double bed_total(int lev) {
    double s = 0;
    for (int ised = 1; ised <= ntr_l; ++ised)
      for (int ie = 1; ie <= nea; ++ie)
        for (int k = 1; k <= nbed; ++k) s += bed_mass(k, ie, lev, ised) * area(ie);
    return s;
  }
  // Mass handed to the water column through the bottom fluxes of one step [kg].
  static double water_gain() {
    double s = 0;
    for (int ised = 1; ised <= ntr_l; ++ised)
      for (int ie = 1; ie <= nea; ++ie) s -= flx_bt(isand(ised), ie) * dt * area(ie);
    return s;
  }
  // Sets layer k of element ie: thickness, age and the mass of each class at both levels.
  static void layer(int ie, int k, double thick, double age, std::vector<double> mass) {
    bed(k, ie, ithck) = thick;
    bed(k, ie, iaged) = age;
    bed(k, ie, iporo) = kPoro;
    double m = 0;
    for (double v : mass) m += v;
    for (int ised = 1; ised <= ntr_l; ++ised) {
      bed_mass(k, ie, 1, ised) = bed_mass(k, ie, 2, ised) = mass[ised - 1];
      bed_frac(k, ie, ised) = m > 0 ? mass[ised - 1] / m : 0;
    }
  }

  orvane_test::TempDir tmp;
  sed_test::LocalGrid grid;
  sed_test::SedSetup sed;
};

// ------------------------------------------------------------------ stage order

TEST(SedimentStep, ProgressLinesInStageOrder) {
  ONE_PROCESS_ONLY();
  Basin b({0.0002}, 2);
  orvane::close_unit(orvane::unit::mirror);  // the set-up's lines went to fort.16
  ASSERT_TRUE(orvane::open_unit(orvane::unit::mirror, "mirror.out", orvane::FileStatus::replace));
  orvane_test::write_shared("sed_dump.in", "schedule\n10. 1\n1 0.5\n");
  ised_dump = 1;
  sed_morph = 1;
  bedload = 2;
  slope_avalanching = 1;
  b.flow(1);
  b.step(1);
  orvane::close_unit(orvane::unit::mirror);
  const std::vector<std::string> expected = {"start dumping at time:",
                                             "SED: start bedload...",
                                             "SED: Entering bedchange_bedload:",
                                             "SED: leaving bedchange_bedload:",
                                             "SED: Entering suspended load...",
                                             "SED: out of sus. load loop...",
                                             "SED: End of suspended sediment",
                                             "SED: adjusting bed layers...",
                                             "SED: converting arrays to nodes...",
                                             "start sed_avalanching",
                                             "done sed_avalanching"};
  std::vector<std::string> got;
  for (const auto& l : orvane_test::read_lines("mirror.out"))
    for (const auto& e : expected)
      if (l.rfind(" " + e, 0) == 0) got.push_back(e);
  EXPECT_EQ(got, expected);
}

// ------------------------------------------------------------------ exchange with the water

TEST(SedimentStep, ErosionMovesBedMassIntoTheWater) {
  ONE_PROCESS_ONLY();
  // Two classes, clear water, a current well above the critical stress.
  Basin b({0.0002, 0.0004}, 3);
  b.flow(1);
  const double before = Basin::bed_total(1);
  const double tot = b.step(1);
  const double gain = Basin::water_gain();
  EXPECT_GT(gain, 0);
  EXPECT_NEAR(before - Basin::bed_total(nnew), gain, 1e-12 * before);
  EXPECT_NEAR(tot, Basin::bed_total(nnew), 1e-12 * before);
}

TEST(SedimentStep, DepositionTakesWhatSettlesThroughTheBottom) {
  ONE_PROCESS_ONLY();
  Basin b({0.0002, 0.0004}, 3);
  b.concentration(1, 0.5);
  b.concentration(2, 0.2);
  const double before = Basin::bed_total(1);
  b.step(1);
  // Still water: wsed * C * dt of each class reaches the bed, none leaves it.
  const double settled = (wsed(1) * 0.5 + wsed(2) * 0.2) * dt * 2 * kArea;
  EXPECT_NEAR(Basin::bed_total(nnew) - before, settled, 1e-12 * before);
  EXPECT_EQ(Basin::water_gain(), 0);
}

TEST(SedimentStep, SecondStepStartsFromTheFirst) {
  ONE_PROCESS_ONLY();
  // Morphology off: the top layer is renewed only by the exchange itself.
  Basin b({0.0002}, 2);
  b.flow(1);
  const double before = Basin::bed_total(1);
  const double t1 = b.step(1);
  const double e1 = Basin::water_gain();
  const double t2 = b.step(2);
  const double e2 = Basin::water_gain();
  ASSERT_GT(e1, 0);
  ASSERT_GT(e2, 0);
  EXPECT_NEAR(t1, before - e1, 1e-12 * before);
  EXPECT_NEAR(t2, before - e1 - e2, 1e-12 * before);
  EXPECT_NEAR(Basin::bed_total(1), t2, 1e-12 * before);  // step 2 writes level 1
}

TEST(SedimentStep, ADryElementKeepsItsLastBed) {
  ONE_PROCESS_ONLY();
  // Element 2 erodes in step 1 and falls dry in step 2 (node 4 with it): step 2 writes
  // level 1, which must hold the eroded bed, not the bed from before step 1.
  Basin b({0.0002}, 2);
  b.flow(1);
  b.step(1);
  std::vector<double> after1;
  for (int k = 1; k <= nbed; ++k) after1.push_back(bed_mass(k, 2, 2, 1));
  ASSERT_LT(after1[0], kSrho * (1 - kPoro) * 0.1);  // it did erode
  idry_e(2) = 1, idry(4) = 1;
  const double tot = b.step(2);
  for (int k = 1; k <= nbed; ++k) EXPECT_EQ(bed_mass(k, 2, 1, 1), after1[k - 1]) << "layer " << k;
  EXPECT_NEAR(tot, Basin::bed_total(1), 1e-12 * tot);
}

TEST(SedimentStep, UpwardFlowStopsDeposition) {
  ONE_PROCESS_ONLY();
  Basin b({0.0002}, 2);
  b.concentration(1, 0.5);
  // w' = min(0.5, H relath / db) * w = 0.5 * 0.02 = wsed of the class.
  for (int ie = 1; ie <= nea; ++ie) we(2, ie) = 2 * wsed(1);
  const double before = Basin::bed_total(1);
  b.step(1);
  EXPECT_NEAR(Basin::bed_total(nnew), before, 1e-13 * before);
}

TEST(SedimentStep, EquilibriumExchangeBalancesTheBottomFlux) {
  ONE_PROCESS_ONLY();
  struct Case {
    const char* what;
    double c;  // near-bed concentration [kg m-3]
    int sign;  // +1 the bed gains, -1 it loses
  } cases[] = {
      {"above equilibrium: deposition", 0.5, +1},
      {"clear water: erosion", 0.0, -1},
  };
  for (const auto& c : cases) {
    Basin b({0.0002, 0.0004}, 2);
    ised_bc_bot = 2;
    b.flow(1);
    b.concentration(1, c.c);
    b.concentration(2, c.c);
    const double before = Basin::bed_total(1);
    b.step(1);
    const double change = Basin::bed_total(nnew) - before;
    EXPECT_EQ(change > 0 ? 1 : -1, c.sign) << c.what;
    // Both signs pass through flx_bt: what the bed gains the water loses.
    EXPECT_NEAR(change, -Basin::water_gain(), 1e-12 * before) << c.what;
  }
}

TEST(SedimentStep, FixedSingleLayerKeepsItsThickness) {
  ONE_PROCESS_ONLY();
  Basin b({0.0002}, 1);  // one layer of 0.1 m from bedthick.ic
  sed_morph = 2;
  b.flow(1);
  b.step(1);
  ASSERT_GT(Basin::water_gain(), 0);  // there was erosion
  for (int ie = 1; ie <= nea; ++ie) {
    EXPECT_NEAR(bed(1, ie, ithck), 0.1, 1e-15);
    EXPECT_NEAR(bed_mass(1, ie, nnew, 1), 0.1 * kSrho * (1 - kPoro), 1e-11);
  }
  for (int i = 1; i <= npa; ++i) EXPECT_EQ(dp(i), dp00(i));
}

TEST(SedimentStep, BedLoadAtTheNodes) {
  ONE_PROCESS_ONLY();
  // Van Rijn load of 0.2 mm sand under 1 m/s in 10 m of water: 1.0934197e-4 m2 per 10 s
  // step along x, so 2650 * 1.0934197e-5 kg/m/s at every wet node.
  const double q = kSrho * 1.0934197e-5;
  struct Case {
    const char* what;
    int type;       // isedtype of the class
    bool dry_east;  // element 2 and node 4 dry
    double u1, u4;  // expected bedldu at nodes 1 and 4
  } cases[] = {
      {"sand", 1, false, q, q},
      {"mud has no bed load", 0, false, 0, 0},
      {"a dry node has none", 1, true, q, 0},
  };
  for (const auto& c : cases) {
    Basin b({0.0002}, 1);
    bedload = 1;
    suspended_load = 0;
    isedtype(1) = c.type;
    b.flow(1);
    for (int ie = 1; ie <= nea; ++ie) dave(ie) = 1;
    if (c.dry_east) idry_e(2) = 1, idry(4) = 1;
    b.step(1);
    EXPECT_NEAR(bedldu(1, 1), c.u1, 1e-6 * q) << c.what;
    EXPECT_NEAR(bedldu(4, 1), c.u4, 1e-6 * q) << c.what;
    EXPECT_NEAR(bedldv(1, 1), 0, 1e-12 * q) << c.what;
  }
}

TEST(SedimentStep, SettlingIntegratesTheConcentrationProfile) {
  ONE_PROCESS_ONLY();
  // Levels -10, -5, 0 m: the profile is C2 below -7.5 m, C3 above -2.5 m and linear
  // between; the deposit is its integral from the bed up to -10 + wsed dt (at most 0).
  struct Case {
    const char* what;
    double reach;   // wsed * dt [m]
    double c2, c3;  // concentrations of prism layers 2 and 3 [kg m-3]
    double dep;     // deposit by hand [kg m-2]
  } cases[] = {
      {"within the bottom half-layer", 1, 1, 0, 1},
      {"into the linear part", 4, 1, 0, 2.5 + 1.5 - 1.5 * 1.5 / 10},
      {"into the top half-layer", 9, 1, 3, 2.5 + 10 + 4.5},
      {"beyond the surface: the whole column", 20, 1, 3, 2.5 + 10 + 7.5},
  };
  for (const auto& c : cases) {
    Basin b({0.0002}, 2);
    wsed(1) = c.reach / dt;
    for (int ie = 1; ie <= nea; ++ie) {
      Basin::layer(ie, 1, 0.1, 0, {159});
      Basin::layer(ie, 2, 0.1, 0, {159});
      tau_wc(ie) = 0;  // no erosion
      tr_el(isand(1), 2, ie) = c.c2;
      tr_el(isand(1), 3, ie) = c.c3;
    }
    nstp = 1, nnew = 2;
    Array2<double> dep;
    Array1<double> dh;
    ASSERT_TRUE(dep.allocate(nea, ntr_l) && dh.allocate(nea));
    orvane::sed_suspended_exchange(10, dep, dh);
    EXPECT_NEAR(bed_mass(1, 1, 2, 1) + bed_mass(2, 1, 2, 1) - 318, c.dep, 1e-11) << c.what;
  }
}

TEST(SedimentStep, ErosionOfTheSecondFormula) {
  ONE_PROCESS_ONLY();
  // E = dt a phi(x) tau_ce rhom erate with a = 1 - porosity for a single class.
  struct Case {
    double x;    // tau_wc / tau_ce
    double phi;  // by hand
  } cases[] = {
      {0.5, 0},
      {1.0, 0.904 - 0.144 - 0.823 + 0.204},
      {1.7, 0.904 * 2.89 - 0.144 * 4.913 - 0.823 * 1.7 + 0.204},
      {2.0, 1},
      {3.0, 2},
  };
  for (const auto& c : cases) {
    Basin b({0.0002}, 2);
    ierosion = 1;
    for (int ie = 1; ie <= nea; ++ie) {
      Basin::layer(ie, 1, 0.1, 0, {159});
      Basin::layer(ie, 2, 0.1, 0, {159});
      bottom(ie, iactv) = 0.1;
      tau_wc(ie) = c.x * tau_ce(1);
    }
    nstp = 1, nnew = 2;
    Array2<double> dep;
    Array1<double> dh;
    ASSERT_TRUE(dep.allocate(nea, ntr_l) && dh.allocate(nea));
    orvane::sed_suspended_exchange(10, dep, dh);
    const double e = dt * (1 - kPoro) * c.phi * tau_ce(1) * rhom * erate(1);
    EXPECT_NEAR(-flx_bt(isand(1), 1) * dt, e, 1e-6 * e + 1e-18) << "x = " << c.x;
    EXPECT_NEAR(159 - bed_mass(1, 1, 2, 1), e, 1e-6 * e + 1e-12) << "x = " << c.x;
  }
}

TEST(SedimentStep, EquilibriumErosionEndsWithTheTopLayer) {
  ONE_PROCESS_ONLY();
  // Clear water under a strong current would take about 2e-3 kg m-2 per class; the top
  // layer holds 1e-5: the water gets exactly what the bed had, nothing more.
  Basin b({0.0002, 0.0004}, 2);
  ised_bc_bot = 2;
  b.flow(1);
  for (int ie = 1; ie <= nea; ++ie) {
    Basin::layer(ie, 1, 1e-8, 0, {1e-5, 1e-5});
    Basin::layer(ie, 2, 0.1, 0, {79.5, 79.5});
  }
  nstp = 1, nnew = 2;
  Array2<double> dep;
  Array1<double> dh;
  ASSERT_TRUE(dep.allocate(nea, ntr_l) && dh.allocate(nea));
  const double before = Basin::bed_total(1);
  orvane::sed_suspended_exchange(1, dep, dh);
  EXPECT_NEAR(before - Basin::bed_total(2), 2 * 2e-5 * kArea, 1e-11);
  EXPECT_NEAR(Basin::water_gain(), 2 * 2e-5 * kArea, 1e-16);
  EXPECT_EQ(bed_mass(1, 1, 2, 1), 0);
}

// ------------------------------------------------------------------ layer bookkeeping

TEST(SedimentLayers, DepositOpensANewTopLayer) {
  ONE_PROCESS_ONLY();
  // Layers below the top one hold 79.5 kg m-2 of each class (0.1 m) and are aged 10 k s.
  // Class 1 deposits 0.05 kg m-2 (wsed dt C = 0.01 * 10 * 0.5), class 2 0.04.
  struct Case {
    const char* what;
    int layers;
    double top_age, top_thick;  // top layer before the step [s], [m]
    // Expected masses of the two classes in layers 1 and 2, and the age of layer 2.
    double m11, m12, m21, m22, age2;
  } cases[] = {
      // The bottom two layers merge, the old top layer becomes layer 2 and keeps the
      // second class's deposit; only the first class opens the new layer.
      {"old thick top layer, three layers", 3, 0, 0.1, 0.05, 0, 79.5, 79.54, 100},
      // Layer 2 is the merge of the old top layer (less the new one) and layer 2.
      {"old thick top layer, two layers", 2, 0, 0.1, 0.05, 0, 159, 159.04, 60},
      {"top layer younger than 1.1 dt", 3, 95, 0.1, 79.55, 79.54, 79.5, 79.5, 20},
      {"top layer thinner than newlayer_thick", 3, 0, 0.005, 3.975 + 0.05, 3.975 + 0.04, 79.5, 79.5,
       20},
  };
  for (const auto& c : cases) {
    Basin b({0.0002, 0.0004}, c.layers);
    const double lm = 159, tm = c.top_thick * kSrho * (1 - kPoro);
    for (int ie = 1; ie <= nea; ++ie) {
      Basin::layer(ie, 1, c.top_thick, c.top_age, {tm / 2, tm / 2});
      for (int k = 2; k <= c.layers; ++k) Basin::layer(ie, k, 0.1, 10.0 * k, {lm / 2, lm / 2});
      tau_wc(ie) = 0;
    }
    b.concentration(1, 0.5);
    b.concentration(2, 0.2);
    nstp = 1, nnew = 2;
    Array2<double> dep;
    Array1<double> dh;
    ASSERT_TRUE(dep.allocate(nea, ntr_l) && dh.allocate(nea));
    orvane::sed_suspended_exchange(10, dep, dh);  // t = 100 s
    const int ie = 1;
    const auto m = [&](int k, int s) { return bed_mass(k, ie, 2, s); };
    EXPECT_NEAR(m(1, 1), c.m11, 1e-11) << c.what;
    EXPECT_NEAR(m(1, 2), c.m12, 1e-11) << c.what;
    EXPECT_NEAR(m(2, 1), c.m21, 1e-11) << c.what;
    EXPECT_NEAR(m(2, 2), c.m22, 1e-11) << c.what;
    EXPECT_EQ(bed(1, ie, iaged), 100) << c.what;
    EXPECT_EQ(bed(2, ie, iaged), c.age2) << c.what;
    EXPECT_NEAR(bed(1, ie, ithck), (c.m11 + c.m12) / (1 - kPoro) / kSrho, 1e-14) << c.what;
    EXPECT_NEAR(bed_frac(1, ie, 1), c.m11 / (c.m11 + c.m12), 1e-14) << c.what;
    if (c.layers == 3 && c.m12 == 0) {
      EXPECT_NEAR(m(3, 1) + m(3, 2), 2 * lm, 1e-11) << c.what;
      EXPECT_EQ(bed(3, ie, iaged), (20.0 + 30.0) / 2) << c.what;
    }
    // Nothing is lost in the bookkeeping.
    double tot = 0;
    for (int k = 1; k <= c.layers; ++k) tot += m(k, 1) + m(k, 2);
    EXPECT_NEAR(tot, tm + (c.layers - 1) * lm + 0.09, 1e-11) << c.what;
  }
}

TEST(SedimentLayers, ActiveLayerTakesFromBelowAndCompacts) {
  ONE_PROCESS_ONLY();
  // Four layers of 1, 2, 3 and 4 mm (ages 1 .. 4) under no stress: the active layer is
  // 6 d50 = 4.2 mm, so 3.2 mm come up: all of layer 2 and 1.2 mm of layer 3.
  Basin b({0.0007}, 4);
  const double r = kSrho * (1 - kPoro);  // kg m-3 of bed
  for (int ie = 1; ie <= nea; ++ie) {
    for (int k = 1; k <= 4; ++k) Basin::layer(ie, k, 0.001 * k, k, {0.001 * k * r});
    tau_wc(ie) = 0;
    bottom(ie, isd50) = 0.0007;
    bottom(ie, itauc) = tau_ce(1);
  }
  nstp = 1, nnew = 2;
  orvane::sed_active_layer(1);
  struct Row {
    double thick, age;
  } expected[] = {{0.0042, 1}, {0.0018, 3}, {0.002, 4}, {0.002, 4}};
  for (int k = 1; k <= 4; ++k) {
    EXPECT_NEAR(bed(k, 1, ithck), expected[k - 1].thick, 1e-15) << "layer " << k;
    EXPECT_NEAR(bed_mass(k, 1, 2, 1), expected[k - 1].thick * r, 1e-11) << "layer " << k;
    EXPECT_EQ(bed(k, 1, iaged), expected[k - 1].age) << "layer " << k;
  }
  EXPECT_NEAR(bottom(1, iactv), 0.0042, 1e-15);
}

TEST(SedimentLayers, ActiveLayerBeyondTheBed) {
  ONE_PROCESS_ONLY();
  struct Case {
    const char* what;
    int layers;
    std::vector<double> thick;  // layers before [m]
    std::vector<double> after;  // layers after [m]
    double actv;                // active-layer thickness after [m]
    bool warning;
  } cases[] = {
      {"whole column comes up", 3, {0.001, 0.001, 0.0005}, {0.0025, 0, 0}, 0.0025, false},
      {"no sediment below: the top layer stays", 3, {0.001, 0, 0}, {0.001, 0, 0}, 0.001, false},
      {"no sediment at all: reported", 3, {0, 0, 0}, {0, 0, 0}, 0, true},
      {"single layer: no layer is made", 1, {0.001}, {0.001}, 0.001, false},
  };
  for (const auto& c : cases) {
    Basin b({0.0007}, c.layers);
    const double r = kSrho * (1 - kPoro);
    for (int ie = 1; ie <= nea; ++ie) {
      for (int k = 1; k <= c.layers; ++k)
        Basin::layer(ie, k, c.thick[k - 1], 0, {c.thick[k - 1] * r});
      tau_wc(ie) = 0;
      bottom(ie, isd50) = 0.0007;
      bottom(ie, itauc) = tau_ce(1);
    }
    nstp = 1, nnew = 2;
    orvane::sed_active_layer(1);
    for (int k = 1; k <= c.layers; ++k) {
      EXPECT_NEAR(bed(k, 1, ithck), c.after[k - 1], 1e-15) << c.what << " layer " << k;
      EXPECT_NEAR(bed_mass(k, 1, 2, 1), c.after[k - 1] * r, 1e-11) << c.what << " layer " << k;
    }
    EXPECT_NEAR(bottom(1, iactv), c.actv, 1e-15) << c.what;
    orvane::flush_units();
    const std::string warn = orvane_test::read_file(orvane::unit_path(orvane::unit::nonfatal));
    EXPECT_EQ(warn.find("ZIV3U: not enough sed; likely all eroded:") != std::string::npos,
              c.warning)
        << c.what;
  }
}

TEST(SedimentLayers, ActiveLayerThickerThanTheBedKeepsTheMassStepAfterStep) {
  ONE_PROCESS_ONLY();
  // Three 1 mm layers of 0.7 mm grains in still, clear water: the active layer (4.2 mm) is
  // thicker than the whole bed. The first step brings the column up into the top layer; no
  // later step may lose it, since nothing leaves the bed: 3 * 1.59 kg m-2 over 100 m2.
  Basin b({0.0007}, 3);
  const double r = kSrho * (1 - kPoro);
  for (int ie = 1; ie <= nea; ++ie)
    for (int k = 1; k <= 3; ++k) Basin::layer(ie, k, 0.001, 0, {0.001 * r});
  const double mass = 3 * 0.001 * r * 2 * kArea;
  ASSERT_NEAR(mass, 477, 1e-12);
  for (int it = 1; it <= 10; ++it) {
    const double tot = b.step(it);
    EXPECT_NEAR(tot, mass, 1e-12 * mass) << "step " << it;
    EXPECT_NEAR(Basin::bed_total(nnew), mass, 1e-12 * mass) << "step " << it;
    EXPECT_EQ(Basin::water_gain(), 0) << "step " << it;
    EXPECT_NEAR(bed(1, 1, ithck), 0.003, 1e-15) << "step " << it;
  }
}

TEST(SedimentLayers, BottomMixtureOfTheTopLayer) {
  ONE_PROCESS_ONLY();
  Basin b({0.0001, 0.0004}, 2);
  // Equal masses: geometric means of the two classes.
  Basin::layer(1, 1, 0.1, 0, {10, 10});
  // An empty top layer takes the properties of class 1.
  Basin::layer(2, 1, 0, 0, {0, 0});
  nstp = 1, nnew = 2;
  orvane::sed_bottom_mixture(1);
  EXPECT_NEAR(bottom(1, isd50), 0.0002, 1e-15);
  EXPECT_NEAR(bottom(1, itauc), std::sqrt(tau_ce(1) * tau_ce(2)), 1e-15);
  EXPECT_NEAR(bottom(1, idens), kSrho, 1e-9);
  EXPECT_EQ(bottom(2, isd50), sd50(1));
  EXPECT_EQ(bottom(2, itauc), tau_ce(1));
  EXPECT_EQ(bottom(2, idens), srho(1));
  EXPECT_EQ(bed_frac(1, 2, 1), 0);
}

// ------------------------------------------------------------------ morphology

TEST(SedimentMorphology, DepthFollowsTheSumOfTheChanges) {
  ONE_PROCESS_ONLY();
  struct Case {
    const char* what;
    int morph, susp;
    double morph_days;  // sed_morph_time
    double base;        // bedthick_overall at every node [m]
    // Expected dp change at nodes 1 (both elements) and 2 (element 1 only).
    double d1, d2;
  } cases[] = {
      // hbed = 0.01 everywhere; susp_dh_e = 0.02 (element 1) and 0.04 (element 2).
      {"bed load plus suspended load", 1, 1, 0, 1, 0.01 + 0.03, 0.01 + 0.02},
      {"suspended load off", 1, 0, 0, 1, 0.01, 0.01},
      {"before the morphology time", 1, 1, 1, 1, 0, 0},
      {"bed change without depth change", 2, 1, 0, 1, 0, 0},
      {"non-erodible base reached", 1, 1, 0, 0.025, 0.025, 0.025},
  };
  for (const auto& c : cases) {
    Basin b({0.0002}, 1);
    sed_morph = c.morph;
    suspended_load = c.susp;
    sed_morph_time = c.morph_days;
    time_stamp = 100;
    for (int i = 1; i <= npa; ++i) bedthick_overall(i) = c.base;
    Array1<double> hbed, dh_e, dh_nd, dhnd;
    ASSERT_TRUE(hbed.allocate(npa) && dh_e.allocate(nea) && dh_nd.allocate(npa) &&
                dhnd.allocate(npa));
    hbed.fill(0.01);
    dh_e(1) = 0.02, dh_e(2) = 0.04;
    orvane::sed_morphology(hbed, dh_e, dh_nd, dhnd);
    EXPECT_NEAR(dp(1) - dp00(1), c.d1, 1e-15) << c.what;
    EXPECT_NEAR(dp(2) - dp00(2), c.d2, 1e-15) << c.what;
    EXPECT_NEAR(dp(3) - dp00(3), c.d1, 1e-15) << c.what;
  }
}

TEST(SedimentMorphology, WholeStepVolumeOfTheBedChange) {
  ONE_PROCESS_ONLY();
  // Uniform erosion lowers the bed by the eroded volume; the bed load of a closed basin
  // only moves material, so the control-area sum of the depth change is the eroded volume
  // either way.
  for (const int bl : {0, 2}) {
    Basin b({0.0002}, 2);
    sed_morph = 1;
    bedload = bl;
    b.flow(1);
    b.step(1);
    const double eroded = Basin::water_gain() / (kSrho * (1 - kPoro));  // [m3]
    ASSERT_GT(eroded, 0);
    double vol = 0, lo = 1e30, hi = -1e30;
    for (int i = 1; i <= npa; ++i) {
      const double d = dp(i) - dp00(i);
      vol += vc_area(i) * d;
      lo = std::min(lo, d);
      hi = std::max(hi, d);
    }
    EXPECT_NEAR(vol, eroded, 1e-9 * eroded) << "bedload " << bl;
    if (bl == 0) {
      EXPECT_NEAR(hi - lo, 0, 1e-15) << "suspended load alone is uniform";
    } else {
      EXPECT_GT(hi - lo, 1e-12) << "the bed load moves material";
    }
  }
}

TEST(SedimentMorphology, NodeArraysAreAreaWeightedBallMeans) {
  ONE_PROCESS_ONLY();
  Basin b({0.0002, 0.0004}, 1);
  bottom(1, isd50) = 0.0002, bottom(2, isd50) = 0.0004;
  bed_frac(1, 1, 1) = 1, bed_frac(1, 1, 2) = 0;
  bed_frac(1, 2, 1) = 0.5, bed_frac(1, 2, 2) = 0.5;
  tau_wc(1) = 0.001, tau_wc(2) = 0.003;
  // Element 2 is dry: node 1 keeps it for the grain size but not for the stress; node 4
  // lies in element 2 only and is dry.
  idry_e(2) = 1;
  idry(4) = 1;
  Array1<double> buf;
  ASSERT_TRUE(buf.allocate(npa));
  orvane::sed_node_arrays(buf);
  EXPECT_NEAR(bed_d50n(1), 0.0003, 1e-15);
  EXPECT_NEAR(bed_fracn(1, 1), 0.75, 1e-15);
  EXPECT_NEAR(bed_fracn(4, 2), 0.5, 1e-15);
  EXPECT_NEAR(bed_taun(1), 0.001, 1e-15);
  EXPECT_EQ(bed_taun(4), 0);
  // A wet node whose elements are all dry has no stress to take.
  idry_e(1) = 1;
  EXPECT_EQ(abort_text([&] { orvane::sed_node_arrays(buf); }), "SEDIMENT: elem2nod (2)");
}

// ------------------------------------------------------------------ dumping schedule

TEST(SedimentDump, RecordsAppliedAtTheirStep) {
  ONE_PROCESS_ONLY();
  Basin b({0.0002}, 3);
  suspended_load = 0;
  drag_formulation = 0;
  // A past record with its pairs over two lines, then one at the end of step 2: element 1
  // gains 1 m, element 2 loses 1.3 m from layers of 1, 0.2 and 0.4 m.
  orvane_test::write_shared("sed_dump.in", "dumping\n0. 2\n1 5.\n 2\n 7.\n20. 2\n1 50. 2\n -65.\n");
  ised_dump = 1;
  for (int ie = 1; ie <= nea; ++ie) {
    const double r = kSrho * (1 - kPoro);
    Basin::layer(ie, 1, 1, 0, {r});
    Basin::layer(ie, 2, 0.2, 0, {0.2 * r});
    Basin::layer(ie, 3, 0.4, 0, {0.4 * r});
  }
  b.step(1);
  EXPECT_EQ(dp(1), 10);
  EXPECT_EQ(bed(1, 1, ithck), 1);
  b.step(2);
  EXPECT_NEAR(bed(1, 1, ithck), 2, 1e-14);
  for (int k = 1; k <= 3; ++k) {
    EXPECT_NEAR(bed(k, 2, ithck), 0.1, 1e-14) << "layer " << k;
    EXPECT_NEAR(bed_mass(k, 2, 1, 1), 0.1 * kSrho * (1 - kPoro), 1e-10) << "layer " << k;
  }
  // Node 1 and 3 lie in both elements, node 2 in element 1, node 4 in element 2.
  EXPECT_NEAR(dp(1), 10 - 1 + 1.3, 1e-14);
  EXPECT_NEAR(dp(2), 9, 1e-14);
  EXPECT_NEAR(dp(3), 10.3, 1e-14);
  EXPECT_NEAR(dp(4), 11.3, 1e-14);
  EXPECT_EQ(ised_dump, 0);  // the schedule has ended
}

TEST(SedimentDump, VolumeChangesOfOneElement) {
  ONE_PROCESS_ONLY();
  // Element 1 (50 m2) with layers of 1, 0.2 and 0.4 m, top first.
  struct Case {
    const char* what;
    double vol;                 // dumped volume [m3]
    std::vector<double> after;  // layers after [m]
  } cases[] = {
      {"the top layer takes a gain", 25, {1.5, 0.2, 0.4}},
      {"the top layer gives a small loss", -25, {0.5, 0.2, 0.4}},
      {"a loss beyond the top layer levels the column", -65, {0.1, 0.1, 0.1}},
      {"a loss beyond the column leaves nothing", -100, {0, 0, 0}},
  };
  for (const auto& c : cases) {
    Basin b({0.0002}, 3);
    suspended_load = 0;
    const double r = kSrho * (1 - kPoro);
    Basin::layer(1, 1, 1, 0, {r});
    Basin::layer(1, 2, 0.2, 0, {0.2 * r});
    Basin::layer(1, 3, 0.4, 0, {0.4 * r});
    orvane_test::write_shared("sed_dump.in", "s\n10. 1\n1 " + std::to_string(c.vol) + "\n");
    ised_dump = 1;
    b.step(1);
    for (int k = 1; k <= 3; ++k) {
      EXPECT_NEAR(bed(k, 1, ithck), c.after[k - 1], 1e-14) << c.what << " layer " << k;
      for (int lev = 1; lev <= 2; ++lev)
        EXPECT_NEAR(bed_mass(k, 1, lev, 1), c.after[k - 1] * r, 1e-10) << c.what << " layer " << k;
    }
    // Node 2 lies in element 1 only.
    EXPECT_NEAR(dp(2), 10 - c.vol / kArea, 1e-14) << c.what;
  }
}

TEST(SedimentDump, FirstRecordAtTheFirstStepEndOfAFractionalStep) {
  ONE_PROCESS_ONLY();
  // 3 * 0.1 is 0.30000000000000004 while the record reads 0.3: the record is the step's.
  Basin b({0.0002}, 1);
  suspended_load = 0;
  dt = 0.1;
  orvane_test::write_shared("sed_dump.in", "s\n0.3 1\n1 5.\n");
  ised_dump = 1;
  const double before = bed(1, 1, ithck);
  b.step(3);
  EXPECT_NEAR(bed(1, 1, ithck), before + 0.1, 1e-14);
  EXPECT_EQ(ised_dump, 0);
}

TEST(SedimentDump, BadSchedulesStop) {
  ONE_PROCESS_ONLY();
  struct Case {
    const char* what;
    const char* text;
    const char* message;
  } cases[] = {
      {"time between two step ends", "s\n15. 1\n1 1.\n", " SED: dump time not at a step end:"},
      {"element beyond the grid", "s\n10. 1\n3 1.\n", " SED: element out of range in sed_dump.in:"},
      {"element 0 in a skipped record", "s\n0. 1\n0 1.\n10. 0\n",
       " SED: element out of range in sed_dump.in:"},
      {"negative pair count", "s\n10. -1\n", " SED: negative ne_dump in sed_dump.in:"},
      {"pairs that are not numbers", "s\n10. 1\n1 x\n",
       " SED: cannot read the pairs of sed_dump.in:"},
      {"missing pairs", "s\n10. 2\n1 1.\n", " SED: cannot read the pairs of sed_dump.in:"},
  };
  for (const auto& c : cases) {
    Basin b({0.0002}, 1);
    orvane_test::write_shared("sed_dump.in", c.text);
    ised_dump = 1;
    const std::string text = abort_text([&] { b.step(1); });
    EXPECT_EQ(text.rfind(c.message, 0), 0u) << c.what << ": " << text;
  }
  Basin b({0.0002}, 1);
  ised_dump = 1;
  EXPECT_EQ(abort_text([&] { b.step(1); }), "SED: cannot open sed_dump.in");
}

TEST(SedimentDump, UnreadableRecordEndsTheDumping) {
  ONE_PROCESS_ONLY();
  Basin b({0.0002}, 1);
  orvane_test::write_shared("sed_dump.in", "s\n10. 1\n1 50.\nend\n");
  ised_dump = 1;
  b.step(1);
  EXPECT_EQ(ised_dump, 0);
  EXPECT_NEAR(bed(1, 1, ithck), 1.1, 1e-14);
}

// ------------------------------------------------------------------ stops of the step

TEST(SedimentStep, BadSettingsStop) {
  ONE_PROCESS_ONLY();
  const double nan = std::nan("");
  struct Case {
    const char* what;
    std::function<void()> set;
    const char* message;  // start of the abort text
  } cases[] = {
      {"erosion formula", [] { ierosion = 5; }, "ZIV3U: unknown erosion formula"},
      {"bottom condition", [] { ised_bc_bot = 3; }, "SED: unknown ised_bc_bot"},
      {"gravel bed load", [] { bedload = 1, isedtype(1) = 2; },
       "SED: GRAVEL type not available yet"},
      {"grains lighter than water", [] { srho(1) = 900; }, "ZIV3U: smgd<=0"},
      {"depth not a number at a wet node", [nan] { bedload = 2, dp(1) = nan; }, " FX_r is NaN"},
      // Node 4 lies only in element 2, which is dry: only the guard sees its depth.
      {"depth not a number at a dry node", [nan] { idry_e(2) = 1, idry(4) = 1, dp(4) = nan; },
       " SED: has nan;"},
  };
  for (const auto& c : cases) {
    Basin b({0.0002}, 1);
    b.flow(1);
    c.set();
    const std::string text = abort_text([&] { b.step(1); });
    EXPECT_EQ(text.rfind(c.message, 0), 0u) << c.what << ": " << text;
  }
}

}  // namespace
