// Surface fluxes and solar absorption of stage 17: the seven water types against the closed
// form of their two bands (single-precision constants), the element's type from its nodes,
// the 500 m limit, the once-per-process warning of negative heating, the salt flux of
// evaporation and precipitation, and the stops.
#include <cmath>
#include <string>

#include "Core/orvane_format.h"
#include "Core/orvane_units.h"
#include "Hydro/orvane_step.h"
#include "tracer_stage_fixture.h"

using namespace orvane_glbl;
using orvane_test::abort_text;

namespace {

constexpr double kRhoCp = 1000.0 * 4184;  // heat to temperature [J m-3 K-1]
constexpr double kSrad = 200;             // solar radiation [W m-2]

// The column of every element: bed at -bed, then -mid, -top and the surface at 0.
void set_columns(double bed, double mid, double top) {
  for (int e = 1; e <= nea; ++e) {
    kbe(e) = 1;
    ze(1, e) = -bed, ze(2, e) = -mid, ze(3, e) = -top, ze(4, e) = 0;
  }
}

class TracerStageSolar : public tracer_stage_test::TracerStage {
 protected:
  void build_heat() {
    auto c = tracer_test::closed_channel();
    c.nvrt = 4;
    build(c, true);
    ihconsv = 1;
    srad.fill(kSrad);
  }
};

// Two bands of the table, as single-precision values: R, d1, d2 [m].
struct Band {
  int type;         // of the element's nodes; -1: 2 at even global nodes, 6 at odd ones
  float r, d1, d2;  // of the type the element must use
};

TEST_F(TracerStageSolar, AbsorbedByWaterType) {
  const Band cases[] = {
      {1, 0.58f, 0.35f, 23},  {2, 0.62f, 0.6f, 20}, {3, 0.67f, 1.0f, 17},  {4, 0.77f, 1.5f, 14},
      {5, 0.78f, 1.4f, 7.9f}, {6, 0.62f, 1.5f, 20}, {7, 0.8f, 0.9f, 2.1f}, {-1, 0.62f, 1.5f, 20},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    build_heat();
    for (int i = 1; i <= npa; ++i) iwater_type(i) = c.type > 0 ? c.type : iplg(i) % 2 ? 6 : 2;
    // The surface prism spans exactly d1 and the column exactly d2: I(d1) and I(d2) hold
    // exp(-1) in one band each.
    const double r = c.r, d1 = c.d1, d2 = c.d2;
    set_columns(d2, (d1 + d2) / 2, d1);
    orvane::step_tracers(1);
    const double surface = kSrad * (r * (1 - std::exp(-1.0)) + (1 - r) * (1 - std::exp(-d1 / d2)));
    const double column = kSrad * (1 - r * std::exp(-d2 / d1) - (1 - r) * std::exp(-1.0));
    for (int e = 1; e <= nea; ++e) {
      EXPECT_NEAR(bdy_frc(1, 4, e) * kRhoCp * d1, surface, 1e-14 * surface) << e;
      double sum = 0;
      for (int k = 2; k <= 4; ++k) sum += bdy_frc(1, k, e) * kRhoCp * (ze(k, e) - ze(k - 1, e));
      EXPECT_NEAR(sum, column, 1e-13 * column) << e;
      EXPECT_EQ(bdy_frc(1, 1, e), 0);
      EXPECT_EQ(bdy_frc(2, 4, e), 0);
    }
  }
}

TEST_F(TracerStageSolar, NothingBelow500m) {
  build_heat();
  iwater_type.fill(1);
  set_columns(600, 550, 450);
  orvane::step_tracers(1);
  const double r = 0.58f, d1 = 0.35f, d2 = 23;
  const auto light = [&](double d) {
    return kSrad * (r * std::exp(-d / d1) + (1 - r) * std::exp(-d / d2));
  };
  for (int e = 1; e <= nea; ++e) {
    EXPECT_EQ(bdy_frc(1, 2, e), 0) << e;
    const double crossing = bdy_frc(1, 3, e) * kRhoCp * 100;
    EXPECT_NEAR(crossing, light(450) - light(500), 1e-12 * crossing) << e;
    EXPECT_NEAR(crossing + bdy_frc(1, 4, e) * kRhoCp * 450, kSrad - light(500), 1e-13 * kSrad);
  }
}

TEST_F(TracerStageSolar, SurfaceFluxes) {
  build_heat();
  isconsv = 1;
  iwater_type.fill(3);
  for (int i = 1; i <= npa; ++i) {
    sflux(i) = 418.4 * iplg(i);
    fluxevp(i) = 3e-3, fluxprc(i) = 1e-3;
  }
  fill_prisms([](int m, int, int) { return m == 2 ? 35 : 10; });
  // A dry element has no surface flux.
  idry_e(nea) = 1;
  orvane::step_tracers(1);
  for (int e = 1; e <= nea; ++e) {
    double ids = 0;
    for (int j = 1; j <= i34(e); ++j) ids += iplg(elnode(j, e));
    const bool dry = e == nea;
    EXPECT_NEAR(flx_sf(1, e), dry ? 0 : 1e-4 * ids / 3, 1e-15) << e;
    EXPECT_NEAR(flx_sf(2, e), dry ? 0 : 7e-5, 1e-18) << e;
  }
}

TEST_F(TracerStageSolar, NegativeRadiationWarnsOnceAndHeatsNothing) {
  build_heat();
  iwater_type.fill(2);
  srad.fill(-100);
  orvane::step_tracers(1);
  orvane::step_tracers(2);
  for (int e = 1; e <= nea; ++e)
    for (int k = 1; k <= nvrt; ++k) EXPECT_EQ(bdy_frc(1, k, e), 0);
  orvane::flush_units();
  int warnings = 0;
  std::string first;
  for (const auto& l :
       orvane_test::read_lines("outputs/nonfatal_" + orvane::rank4(orvane_msgp::myrank)))
    if (l.rfind(" Reset negative solar hearting:", 0) == 0) {
      if (warnings++ == 0) first = l;
    }
  EXPECT_EQ(warnings, 1);
  // The first wet element, at its first prism.
  const std::string head =
      orvane::free_format("Reset negative solar hearting:", ielg(1), kbe(1) + 1);
  EXPECT_EQ(first.substr(0, head.size()), head);
}

TEST_F(TracerStageSolar, Stops) {
  const struct {
    const char* name;
    int type;
    bool inverted;  // a level above the surface
  } cases[] = {{"type 0", 0, false}, {"type 8", 8, false}, {"level above the surface", 1, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    build_heat();
    iwater_type.fill(c.type);
    set_columns(9, 5, c.inverted ? -1 : 2);
    const std::string text = abort_text([] { orvane::step_tracers(1); });
    if (!c.inverted) {
      EXPECT_EQ(text, "Unknown water type (3)");
      continue;
    }
    // Element 1, prism 3: bottom depth 5, top depth -1, surface 0; then the levels.
    const std::string head =
        orvane::free_format("Depth<0 in upwind transport:", 1, 3, 5.0, -1.0, 0.0, 1);
    EXPECT_EQ(text.substr(0, head.size()), head) << text;
  }
}

}  // namespace
