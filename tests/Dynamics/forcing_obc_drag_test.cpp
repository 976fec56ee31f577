// Stages 8 and 9: cross-sections and velocities of the open boundaries by flow type, and the
// bottom drag by friction form with its stops and its first-step line.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "Core/orvane_format.h"
#include "Core/orvane_glbl.h"
#include "Core/orvane_msgp.h"
#include "Core/orvane_units.h"
#include "Hydro/direct_records.h"
#include "forcing_fixture.h"

namespace {

using namespace orvane_glbl;
using forcing_test::bctides;
using forcing_test::kDepth;
using forcing_test::kDy;
using orvane::free_format;
using orvane_test::write_shared;

// Position of global node g on the west boundary (1 at its first node), 0 elsewhere.
int west_position(int g) {
  const int* w = forcing_test::kWest;
  const auto it = std::find(w, w + 4, g);
  return it == w + 4 ? 0 : int(it - w) + 1;
}

// Global nodes of side isd, smaller first.
std::pair<int, int> side_nodes(int isd) {
  const int a = iplg(isidenode(1, isd)), b = iplg(isidenode(2, isd));
  return {std::min(a, b), std::max(a, b)};
}

// uv3D.th of two records at 0 and 100 s, u = 1 and v = 2 at every level of `nodes` nodes.
void steady_uv3d(int nodes) {
  std::vector<std::vector<float>> records;
  for (int r = 0; r < 2; ++r) {
    std::vector<float> v = {float(100 * r)};
    for (int n = 0; n < nodes * nvrt; ++n) v.insert(v.end(), {1, 2});
    records.push_back(v);
  }
  orvane_test::write_direct_records("uv3D.th", records);
}

class ForcingObc : public forcing_test::ForcingGrid {};

// Boundary 2 (two sides of 80 m) with the constant discharge -100 m3/s: wet it has the depth
// 10 m, dry (elevation 1 m below the bed) the least depth h0 = 0.01 m; without any depth the
// discharge has no cross-section.
TEST_F(ForcingObc, DischargeOverTheWettedCrossSection) {
  orvane_test::TempDir tmp;
  grid(3, forcing_test::rows());
  write_shared("bctides.in", bctides("4 0 0 0 0\n3 0 2 0 0\n-100.\n"));
  ASSERT_EQ(boundaries(), "");
  const struct {
    const char* what;
    double eta, least, area;
    std::string want;
  } cases[] = {
      {"wet", 0, 0.01, kDepth * 2 * kDy, ""},
      {"dry", -kDepth - 1, 0.01, 0.01 * 2 * kDy, ""},
      {"no depth", -kDepth - 1, 0, 0, free_format("Dry bnd side 2", 2, 0.0)},
  };
  // the stop comes on the processes that hold a side of boundary 2
  bool east = false;
  for (int isd = 1; isd <= nsa; ++isd) east = east || isbs(isd) == 2;
  for (const auto& c : cases) {
    eta2.fill(c.eta);
    h0 = c.least;
    uth.fill(-99), vth.fill(-99);
    ASSERT_EQ(step(1, orvane::step_obc_velocity), east ? c.want : "") << c.what;
    if (!c.want.empty()) continue;
    EXPECT_NEAR(carea(2), c.area, 1e-12 * c.area) << c.what;
    EXPECT_NEAR(clen(2), 2 * kDy, 1e-12) << c.what;
    EXPECT_EQ(carea(1), 0);
    EXPECT_EQ(clen(1), 0);
    const double vn = -100 / c.area;
    for (int isd = 1; isd <= nsa; ++isd)
      for (int k = 1; k <= nvrt; ++k) {
        const bool east = isbs(isd) == 2;
        ASSERT_NEAR(uth(k, isd), east ? vn * snx(isd) : -99, 1e-12 * std::abs(vn)) << c.what;
        ASSERT_NEAR(vth(k, isd), east ? vn * sny(isd) : -99, 1e-12 * std::abs(vn)) << c.what;
      }
  }
}

// One frequency of period 400 s, so that at t = 100 s its angle is pi / 2. Boundary 1 of
// type 5: u = 1, v = 2 from uv3D.th plus the tidal velocities of amplitudes 0.1 p (phase 90)
// and 0.2 p (phase 270) at node position p; boundary 2 of type 3: discharge amplitude 50,
// phase 90. Everything ramped by 0.5.
TEST_F(ForcingObc, HarmonicVelocitiesByHand) {
  orvane_test::TempDir tmp;
  grid();
  write_shared("bctides.in",
               "harmonics\n0 50.\n1\nQ\n0.015707963267948967 1 0\n2\n"
               "4 0 5 0 0\nQ\n0.1 90 0.2 270\n0.2 90 0.4 270\n0.3 90 0.6 270\n0.4 90 0.8 270\n"
               "3 0 3 0 0\nQ\n50 90\n");
  steady_uv3d(4);
  ASSERT_EQ(boundaries(), "");
  constexpr double kRamp = 0.5;
  ASSERT_EQ(step(1,
                 [](int it) {
                   orvane::ramp = kRamp;
                   orvane::step_histories(it);
                   orvane::step_obc_velocity(it);
                 }),
            "");
  int west = 0;
  for (int isd = 1; isd <= nsa; ++isd) {
    const auto [a, b] = side_nodes(isd);
    const int p = west_position(a) + west_position(b);  // p1 + p2
    for (int k = 1; k <= nvrt; ++k) {
      if (isbs(isd) == 1) {
        // (1 + 1) / 2 + (0.1 p1 + 0.1 p2) cos(0) / 2, and (2 + 2) / 2 + 0.2 p cos(-pi) / 2
        ASSERT_NEAR(uth(k, isd), kRamp * (1 + 0.05 * p), 1e-12) << a << "-" << b;
        ASSERT_NEAR(vth(k, isd), kRamp * (2 - 0.1 * p), 1e-12) << a << "-" << b;
      } else if (isbs(isd) == 2) {
        ASSERT_NEAR(uth(k, isd), kRamp * 50 * snx(isd), 1e-12);
        ASSERT_NEAR(vth(k, isd), kRamp * 50 * sny(isd), 1e-12);
      }
    }
    west += isbs(isd) == 1 && isd <= ns;
  }
  EXPECT_EQ(orvane_msgp::allreduce_sum(west, "test"), 3);
}

// A mean velocity missing at node 16 of a Flather boundary stops on the processes holding the
// side 11-16; a velocity boundary without its history stops at every side.
TEST_F(ForcingObc, MissingBoundaryVelocitiesStop) {
  orvane_test::TempDir tmp;
  grid(3, forcing_test::rows());
  write_shared("bctides.in", bctides("4 0 -1 0 0\nmean elevation\n0\n0\n0\n0\nmean velocity\n"
                                     "0.1 0.1 0.1\n0.2 0.2 0.2\n0.3 0.3 0.3\n0.4 0.4 0.4\n"
                                     "3 0 4 0 0\n"));
  steady_uv3d(3);
  ASSERT_EQ(boundaries(), "");
  // Flather without the history stage: its mean profile; the velocity boundary has none yet
  int flather = 0;
  std::string want;
  for (int isd = 1; isd <= nsa; ++isd) {
    if (isbs(isd) == 2 && want.empty()) want = "Wrong time series of vel.";
    if (side_nodes(isd) == std::make_pair(11, 16)) ++flather;
  }
  EXPECT_EQ(step(1, orvane::step_obc_velocity), want);
  ASSERT_EQ(step(1,
                 [](int it) {
                   orvane::step_histories(it);
                   orvane::step_obc_velocity(it);
                 }),
            "");
  for (int isd = 1; isd <= nsa; ++isd) {
    if (isbs(isd) != 1) continue;
    const auto [a, b] = side_nodes(isd);
    const double mean = 0.1 * (west_position(a) + west_position(b)) / 2;  // no ramp
    for (int k = 1; k <= nvrt; ++k) ASSERT_NEAR(uth(k, isd), mean * snx(isd), 1e-15);
  }
  uthnd(2, 1, 1) = -99;  // node 16 at level 2
  std::string flather_stop;
  for (int isd = 1; isd <= nsa && flather_stop.empty(); ++isd)
    if (side_nodes(isd) == std::make_pair(11, 16))
      flather_stop = free_format("MAIN: Problem with Flather:", iplg(isidenode(1, isd)),
                                 iplg(isidenode(2, isd)));
  EXPECT_EQ(step(1, [](int it) { orvane::step_obc_velocity(it); }),
            flather > 0 ? flather_stop : "");
}

// A side of boundary 1 whose node 16 the node table does not put on it stops where it is held.
TEST_F(ForcingObc, SideWithANodeOffItsBoundaryStops) {
  orvane_test::TempDir tmp;
  grid(3, forcing_test::rows());
  write_shared("bctides.in", bctides("4 0 2 0 0\n10.\n3 0 0 0 0\n"));
  ASSERT_EQ(boundaries(), "");
  const int n16 = local_node(16);
  if (n16 > 0) isbnd(1, n16) = isbnd(-1, n16) = 0;
  std::string want;
  for (int isd = 1; isd <= nsa && want.empty(); ++isd)
    if (isbs(isd) == 1 && (isidenode(1, isd) == n16 || isidenode(2, isd) == n16))
      want = free_format("Open bnd side has non-bnd node:", isd, 1, iplg(isidenode(1, isd)),
                         iplg(isidenode(2, isd)));
  EXPECT_EQ(step(1, orvane::step_obc_velocity), want);
}

// ---------------------------------------------------------------- bottom drag
class ForcingDrag : public forcing_test::ForcingGrid {
 protected:
  // Bottom layer of thickness `layer` at every node, wet; sides wet.
  static void bottom_layer(double layer) {
    for (int i = 1; i <= npa; ++i) {
      kbp(i) = 1, znl(1, i) = -kDepth, znl(2, i) = -kDepth + layer;
      idry(i) = 0;
    }
    idry_s.fill(0);
  }
};

// Manning: depth 10 m, depth 0.01 m raised to hmin_man = 0.05 m, a dry node without drag.
TEST_F(ForcingDrag, ManningBelowTheLeastDepth) {
  orvane_test::TempDir tmp;
  grid();
  write_shared("bctides.in", bctides("4 0 0 0 0\n3 0 0 0 0\n"));
  ASSERT_EQ(boundaries(), "");
  nchi = -1, hmin_man = 0.05;
  rmanning.fill(0.025);
  bottom_layer(5);
  auto kind = [](int g) { return g % 3; };  // 0 deep, 1 shallow, 2 dry
  for (int i = 1; i <= npa; ++i) {
    eta2(i) = kind(iplg(i)) == 1 ? -kDepth + 0.01 : 0;
    idry(i) = kind(iplg(i)) == 2;
  }
  // 9.81 n^2 / H^0.333 with the 32-bit exponent 0.3330000042915344
  const double want[] = {0.0028480592530660343, 0.01662616242305381, 0};
  ASSERT_EQ(step(1, orvane::step_drag), "");
  for (int i = 1; i <= npa; ++i) ASSERT_NEAR(cdp(i), want[kind(iplg(i))], 1e-15) << iplg(i);
  for (int isd = 1; isd <= nsa; ++isd)
    ASSERT_EQ(cd(isd), (cdp(isidenode(1, isd)) + cdp(isidenode(2, isd))) / 2);
  idry_s(1) = 1;
  ASSERT_EQ(step(1, orvane::step_drag), "");
  EXPECT_EQ(cd(1), 0);
}

TEST_F(ForcingDrag, RoughnessAgainstTheBottomLayer) {
  orvane_test::TempDir tmp;
  grid();
  write_shared("bctides.in", bctides("4 0 0 0 0\n3 0 0 0 0\n"));
  ASSERT_EQ(boundaries(), "");
  nchi = 1;
  const struct {
    const char* what;
    double rough, layer, least, decay, cdp;
  } cases[] = {
      {"negative roughness is -Cd", -0.003, 5, 0.5, 0, 0.003},
      {"zero roughness", 0, 5, 0.5, 0, 0},
      {"log law over the layer", 0.001, 5, 0.5, -1, 0.0022056011835943664},
      // the layer thinner than dzb_min: the log law over dzb_min, scaled by exp(-1 (1 - 0.4))
      {"thin layer", 0.001, 0.2, 0.5, -1, 0.002273609107313334},
  };
  for (const auto& c : cases) {
    bottom_layer(c.layer);
    rough_p.fill(c.rough);
    dzb_min = c.least, dzb_decay = c.decay;
    ASSERT_EQ(step(1, orvane::step_drag), "") << c.what;
    for (int i = 1; i <= npa; ++i) ASSERT_NEAR(cdp(i), c.cdp, 1e-15) << c.what;
  }
  // a roughness not below the layer (nor dzb_min) at global node 7 only
  bottom_layer(0.2);
  dzb_min = 0.5;
  rough_p.fill(0.001);
  const int at = local_node(7);
  if (at > 0) rough_p(at) = 0.5;
  EXPECT_EQ(step(1, orvane::step_drag),
            at > 0 ? free_format("MAIN: dzb_min <= roughness at node ", 7, 0.5, 0.5) : "");
}

// The drag range of the first step of the run goes to every warning file once: with the run
// starting after step 5, at step 6.
TEST_F(ForcingDrag, FirstStepLineAfterTheStartStep) {
  orvane_test::TempDir tmp;
  grid();
  write_shared("bctides.in", bctides("4 0 0 0 0\n3 0 0 0 0\n"));
  ASSERT_EQ(boundaries(), "");
  nchi = 1, iths_main = 5;
  bottom_layer(5);
  for (int i = 1; i <= npa; ++i) rough_p(i) = iplg(i) % 2 ? -0.004 : -0.002;
  std::vector<std::string> seen;
  for (int it = 5; it <= 7; ++it) {
    ASSERT_EQ(step(it, orvane::step_drag), "");
    orvane::flush_units();
    int lines = 0;
    for (const auto& l :
         orvane_test::read_lines("outputs/nonfatal_" + orvane::rank4(orvane_msgp::myrank)))
      if (l.find("Cd min/max") != std::string::npos) ++lines, seen.push_back(l);
    EXPECT_EQ(lines, it < 6 ? 0 : 1) << it;
  }
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back(), free_format("Cd min/max at 1st step= ", 0.002, 0.004));
}

}  // namespace
