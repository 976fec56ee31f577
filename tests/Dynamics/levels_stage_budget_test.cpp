// The conservation files of stage 18 by hand: the volume, mass, energy and boundary-leak
// budget of uniform states, the volume fluxes between flux regions with their sign rule on
// a strip of regions, and the budget's and fluxes' stops.
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "Core/orvane_format.h"
#include "Hydro/orvane_step.h"
#include "Hydro/step_tracers.h"
#include "levels_stage_fixture.h"

using namespace orvane_glbl;
using orvane_test::abort_text;

namespace {

using LevelsStageBudget = levels_test::LevelsStage;

// Reading stops at the first field that is not a number, so a malformed line gives a shorter
// vector, which the size check then catches.
std::vector<double> numbers(const std::string& line) {
  std::istringstream in(line);
  std::vector<double> v;
  for (double x; in >> x;) v.push_back(x);
  return v;
}

TEST_F(LevelsStageBudget, UniformStatesByHand) {
  const struct {
    const char* name;
    bool open;  // open boundary along the west end (200 m)
    double eta, u, v;
  } cases[] = {{"lake at rest", true, 0, 0, 0},
               {"uniform elevation and velocity", false, 0.5, 0.3, -0.4},
               {"open boundary", true, -0.25, 0.6, 0.8}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto ch = tracer_test::closed_channel();
    ch.open_west = c.open;
    build(ch);
    // This must follow build(), which sets iflux to 0; set_regions() turns the conservation check
    // back on. With a single region no side lies between two regions.
    set_regions([](int) { return 1; }, 1);
    set_flow(c.eta, c.u, c.v);
    orvane::step_levels(2);

    // 400 m x 200 m, 10 m deep; the speed is uniform at every level.
    const double a = 8e4, h = 10 + c.eta, s2 = c.u * c.u + c.v * c.v, speed = std::sqrt(s2);
    // Potential energy is half of 1000 x 9.81 times area and eta squared, kinetic energy half of
    // 1000 times speed squared and volume. With eta = 0.5 and velocity (0.3, -0.4), h is 10.5, the
    // volume 8.4e5 m3, pot 9.81e7 J and kin 1.05e8 J.
    const double vol = a * h, pot = 4905 * a * c.eta * c.eta, kin = 500 * s2 * a * h;
    // Work of the bottom drag over one step: density x drag coefficient x speed cubed, times area
    // and dt. The open-boundary case has speed 1, which gives 4.32e9 J.
    const double fric = 1000 * a * dt * levels_test::kDrag * speed * speed * speed;
    // The leak uses the still-water depth of 10 m, not h, in both the wave speed and the velocity
    // term; 200 is the length of the open west end.
    const double leak =
        c.open ? 500 * std::sqrt(9.81 * 10) * dt * (10 * s2 + 9.81 * c.eta * c.eta) * 200 : 0;
    // The time comes first, in days: step 2 of 21600 s gives 0.5.
    const std::vector<double> want = {2 * dt / 86400, vol,  1000 * vol, pot, kin,
                                      pot + kin,      fric, leak};
    const auto lines = lines_of("total.dat");
    // Only rank 0 has lines to compare; the others go on to the next case because every process
    // takes part in build() and the step.
    if (orvane_msgp::myrank != 0) continue;
    ASSERT_EQ(lines.size(), 1u);
    const auto got = numbers(lines[0]);
    ASSERT_EQ(got.size(), want.size()) << lines[0];
    // The tolerance is relative, so an expected 0 must be matched exactly, as for the energies and
    // leak of the lake at rest.
    for (std::size_t j = 0; j < want.size(); ++j)
      EXPECT_NEAR(got[j], want[j], 1e-12 * std::fabs(want[j])) << j << ": " << lines[0];
  }
}

TEST_F(LevelsStageBudget, FluxesBetweenRegions) {
  // Six columns of 100 m cells, 200 m wide, 10 m deep; flow along the channel.
  const double q = 0.25 * 10 * 200;
  // Only sides whose regions are both non-negative and differ by one count. Going east through 0,
  // 1, 2, -1, 2, 4, the sides 0|1 and 1|2 count, while 2|-1, -1|2 and 2|4 do not. Eastward flow
  // there runs from the lower region to the higher, hence -q in the first two entries.
  const struct {
    const char* name;
    int regions[6];  // of each column, west to east
    double u;
    double want[4];  // fluxes_vol(1..4): transport from region r into region r - 1
  } cases[] = {
      {"eastward", {0, 1, 2, -1, 2, 4}, 0.25, {-q, -q, 0, 0}},
      {"westward", {0, 1, 2, -1, 2, 4}, -0.25, {q, q, 0, 0}},
      {"regions falling eastward", {4, 2, -1, 2, 1, 0}, 0.25, {q, q, 0, 0}},
      {"only across 2|4 and -1", {2, 4, 2, -1, 4, -1}, 0.25, {0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto ch = tracer_test::closed_channel();
    ch.nx = 6;
    build(ch);
    // Triangle centres lie strictly inside their column, so truncating x / 100 gives the column
    // index 0 to 5.
    set_regions([&](int e) { return c.regions[int(xctr(e) / 100)]; }, 4);
    set_flow(0, c.u, 0);
    orvane::step_levels(1);
    const auto lines = lines_of("flux.dat");
    if (orvane_msgp::myrank != 0) continue;
    ASSERT_EQ(lines.size(), 1u);
    // One step of 21600 s is 0.25 day. The whole line is compared as text, so field widths and
    // digits count too.
    std::string want = orvane::fmt_f(0.25, 16, 6);
    for (double f : c.want) want += " " + orvane::fmt_e(f, 14, 4);
    EXPECT_EQ(lines[0], want);
  }
}

TEST_F(LevelsStageBudget, Stops) {
  // A power of two, so that h0_exact - dp and the depth rebuilt from it carry no rounding: with 10
  // m, eta2 = -9.75 and the total depth is exactly h0.
  const double h0_exact = 0.25;
  const struct {
    const char* name;
    std::function<void()> change;  // on every process
    std::function<void()> run;
    // A function, not a string, since the table is built before build() has set the depths and
    // global numbers that the message quotes.
    std::function<std::string()> text;
  } cases[] = {
      {"wet node at the least depth",
       [&] {
         h0 = h0_exact;
         idry(1) = 0, eta2(1) = h0_exact - dp(1);
       },
       [] { orvane::depth_averaged_maxima(5); },
       [&] {
         return orvane::free_format("Impossible 24b:", 5, 1, eta2(1), dp(1), h0_exact, h0_exact,
                                    iplg(1));
       }},
      {"dry corner of a wet element",
       [&] {
         h0 = h0_exact;
         // The element is flagged wet while its first corner has a total depth of just h0, which
         // does not count as wet.
         idry_e(1) = 0, eta2(elnode(1, 1)) = h0_exact - dp(elnode(1, 1));
       },
       [] { orvane::energy_budget(0); },
       [&] {
         return orvane::free_format("Impossible dry (9):", ielg(1), 1, iplg(elnode(1, 1)),
                                    h0_exact);
       }},
      {"region numbers below 1",
       [] {
         // Odd global numbers get -3 and even ones -2. The two triangles of a cell are numbered in
         // succession, so the side between them joins regions that differ by one.
         for (int e = 1; e <= nea; ++e) iflux_e(e) = -2 - ielg(e) % 2;
       },
       [] { orvane::region_fluxes(0); }, [] { return std::string("STEP: flux index <1"); }},
      {"side without its first element",
       [] {
         for (int s = 1; s <= ns; ++s)
           if (isdel(2, s) != 0) {
             // Only a side with a second element is altered, and just the first such side on each
             // process.
             isdel(1, s) = 0;
             break;
           }
       },
       [] { orvane::region_fluxes(0); }, [] { return std::string("STEP: isdel() out of bound"); }},
      {"no memory for the fluxes", [] { orvane::alloc_failure_at = 1; },
       [] { orvane::region_fluxes(0); }, [] { return std::string("STEP: fluxes_vol alloc"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    build(tracer_test::closed_channel(), false);
    // Columns alternate between regions 0 and 1, so each side between two columns is one that the
    // flux sum has to handle.
    set_regions([](int e) { return int(xctr(e) / 100) % 2; }, 1);
    // The change comes last: build() and set_regions() would overwrite the altered state, and
    // their own allocations would meet the forced failure first.
    c.change();
    EXPECT_EQ(abort_text(c.run), c.text());
  }
}

}  // namespace
