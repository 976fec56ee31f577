// Stage 14: elevation, first levels, roughness, the ts.ic profile, temperature and salinity,
// the tracers of the other modules, the sediment start-up and the stops of bad input.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "Core/orvane_format.h"
#include "Core/orvane_glbl.h"
#include "Core/orvane_msgp.h"
#include "init_tail_fixture.h"

namespace {

using namespace orvane_glbl;
using orvane::free_format;
using orvane_test::Cells;
using orvane_test::Channel;
using orvane_test::write_shared;

// A strip of nx by ny cells, 100 m by 80 m, open at both ends, with five levels. Triangles come
// two to a cell, so 6 x 2 cells make 24 elements on 7 x 3 = 21 nodes.
Channel channel(int nx, int ny, Cells cells, double depth = 10) {
  Channel c;
  c.nx = nx, c.ny = ny, c.cells = cells, c.open_west = c.open_east = true;
  c.dx = 100, c.dy = 80, c.nvrt = 5, c.depth0 = depth;
  return c;
}

// The profile a + b (3 s^2 - 2 s^3), s = (z - z1) / (z2 - z1), flat at both ends: a clamped
// spline of zero end slopes through samples of it is the profile itself.
struct Cubic {
  double a, b, z1, z2;
  double operator()(double z) const {
    // The clamp holds the end values beyond the interval: a at or below z1, a + b at or above z2.
    // With {8, 6, -20, -1} every height above -1 gives 14.
    const double s = (std::min(std::max(z, z1), z2) - z1) / (z2 - z1);
    return a + b * (3 * s * s - 2 * s * s * s);
  }
};

// Profile file lines: the count, then "k z v..." from z1 to z2 in n levels.
std::string profile_text(int n, double z1, double z2, const std::vector<Cubic>& f) {
  // n must be at least 2, since the spacing divides by n - 1; three levels from -20 to 1 lie at
  // -20, -9.5 and 1. Each Cubic adds one value column, in the order of f.
  std::string t = std::to_string(n) + "\n";
  for (int k = 1; k <= n; ++k) {
    const double z = z1 + (z2 - z1) * (k - 1) / (n - 1);
    t += std::to_string(k) + " " + orvane_gridgen::num(z);
    for (const Cubic& c : f) t += " " + orvane_gridgen::num(c(z));
    t += "\n";
  }
  return t;
}

// Rank 0 removes a file every process reads, between two meetings of all.
using orvane_test::remove_shared;

class InitStart : public orvane_test::InitTail {};

// Each row of the table starts from a good set-up, changes one thing and names the stop text it
// expects. An empty text means the stage must run through, which pins down the accepted side of a
// limit: T of 40 passes and 40.0001 stops.
TEST_F(InitStart, EveryStopHasItsText) {
  orvane_test::TempDir tmp;
  const Channel c = channel(6, 2, Cells::tri);
  write_setup(c);
  const std::string ts_ok = profile_text(3, -20, 1, {{10, 2, -20, 1}, {30, -1, -20, 1}});
  struct Case {
    const char* what;
    std::function<void()> setup;
    std::string want;
  };
  // The text is captured by value and written only when the row runs, after the good set-up has
  // been laid down. The name is kept as a bare pointer, so it must be a string literal.
  const auto file = [](const char* name, std::string text) {
    return [name, text] { write_shared(name, text); };
  };
  const auto at_node = [this](int node, const char* v, double other) {
    return ic_text([=](int j) { return j == node ? std::stod(v) : other; });
  };
  // Searching with the newline in front keeps node 5 from matching the tail of node 15's line, and
  // the + 1 leaves that newline in place. The line must exist exactly as spelled here, because a
  // failed search wraps to position 0 and the head of the text would be replaced.
  const auto bad_line = [this](int node, const char* item) {
    std::string t = ic_text([](int) { return 20; });
    const std::string line = std::to_string(node) + " 0 0 20\n";
    t.replace(t.find("\n" + line) + 1, line.size(), std::to_string(node) + " 0 0 " + item + "\n");
    return t;
  };
  // Gives a bare lambda the std::function type, so that rows which only set parameters read like
  // the file rows.
  const auto param = [](std::function<void()> f) { return f; };
  const Case cases[] = {
      {"T at the top of its range", file("temp.ic", at_node(4, "40", 12)), ""},
      {"T above its range", file("temp.ic", at_node(4, "40.0001", 12)),
       free_format("Initial invalid T at", 4, 40.0001)},
      {"T below its range", file("temp.ic", at_node(2, "-0.5", 12)),
       free_format("Initial invalid T at", 2, -0.5)},
      {"S above its range", file("salt.ic", at_node(7, "42.5", 20)),
       free_format("Initial invalid S at", 7, 42.5)},
      {"NaN salinity", file("salt.ic", bad_line(5, "NaN")),
       " INIT: salt.ic line 7: bad number 'NaN'"},
      {"short temp.ic", file("temp.ic", ic_text([](int) { return 12; }, 9)),
       " INIT: temp.ic: end of file after line 11"},
      {"salt.ic missing", [] { remove_shared("salt.ic"); }, " INIT: salt.ic: cannot open"},
      {"elev.ic missing", param([] { orvane_init_mod::ic_elev = 1; }),
       " INIT: elev.ic: cannot open"},
      {"tracer 0", file("SED_hvar_1.ic", at_node(3, "0", 0.1)), ""},
      {"tracer below 0", file("SED_hvar_1.ic", at_node(3, "-1e-12", 0.1)),
       free_format("Initial invalid tracer at:", 3, -1e-12)},
      {"flag_ic 0 of T and S", param([] { flag_ic(1) = flag_ic(2) = 0; }),
       "INIT: Check  flag_ic!!!"},
      {"flag_ic 3 of T and S", param([] { flag_ic(1) = flag_ic(2) = 3; }),
       "INIT: Check  flag_ic!!!"},
      {"flag_ic 0 of the sediment", param([] { flag_ic(5) = 0; }),
       free_format("INIT: type 0 i.c.:", 5)},
      {"flag_ic 3 of the sediment", param([] { flag_ic(5) = 3; }), "INIT: Check  flag_ic!!!"},
      {"bed deformation", param([] { imm = 1; }),
       "INIT: imm and sediment model cannot be used at same time"},
      {"bed fractions missing", [] { remove_shared("bed_frac_1.ic"); },
       " SED_INIT: cannot open bed_frac_1.ic"},
      {"one level in ts.ic",
       [&] { flag_ic(1) = flag_ic(2) = 2, write_shared("ts.ic", "1\n1 -20 10 30\n"); },
       free_format("Change nz_r:", 1)},
      {"ts.ic shorter than its count",
       [&] { flag_ic(1) = flag_ic(2) = 2, write_shared("ts.ic", "3\n1 -20 10 30\n2 0 10 30\n"); },
       " INIT: ts.ic line 1: levels 3 needs 3 more lines, the file holds 2"},
      {"ts.ic T above its range",
       [&] {
         // Flag 2 takes T and S from ts.ic. The stop names the level and both values, T first,
         // although its text says S,T.
         flag_ic(1) = flag_ic(2) = 2;
         write_shared("ts.ic", "3\n1 -20 10 30\n2 -5 40.0001 30\n3 0 10 30\n");
       },
       free_format("Initial invalid S,T at", 2, 40.0001, 30.0)},
      {"ts.ic S below its range",
       [&] { flag_ic(1) = flag_ic(2) = 2, write_shared("ts.ic", "2\n1 -20 10 -1\n2 0 10 30\n"); },
       free_format("Initial invalid S,T at", 1, 10.0, -1.0)},
      {"ts.ic heights not increasing",
       [&] {
         // Levels 2 and 3 share the height -5: equal heights stop as well as falling ones, and the
         // number reported is that of the later level.
         flag_ic(1) = flag_ic(2) = 2;
         write_shared("ts.ic", "3\n1 -20 10 30\n2 -5 10 30\n3 -5 10 30\n");
       },
       free_format("Inverted z-level (0):", 3)},
      {"ts.ic above the deepest node",
       [&] { flag_ic(1) = flag_ic(2) = 2, write_shared("ts.ic", "2\n1 -9 10 30\n2 0 10 30\n"); },
       "MAIN: node depth too big for ts.ic"},
      {"ts.ic read for the mean density on a hot start too",
       [&] { ibcc_mean = 1, ihot = 1, write_shared("ts.ic", "1\n1 -20 10 30\n"); },
       free_format("Change nz_r:", 1)},
      {"vvar 0 at a level",
       [&] { flag_ic(5) = 2, write_shared("SED_vvar_1.ic", "2\n1 -20 0\n2 1 0.5\n"); }, ""},
      {"vvar below 0",
       [&] { flag_ic(5) = 2, write_shared("SED_vvar_1.ic", "2\n1 -20 0.5\n2 1 -1e-12\n"); },
       free_format("Initial invalid Tr at", 2, -1e-12)},
      {"vvar one level", [&] { flag_ic(5) = 2, write_shared("SED_vvar_1.ic", "1\n1 -20 0\n"); },
       free_format("Change nz_r2:", 1)},
      {"vvar heights not increasing",
       [&] { flag_ic(5) = 2, write_shared("SED_vvar_1.ic", "3\n1 -20 0\n2 1 0\n3 0 0\n"); },
       free_format("Inverted z-level (10):", 3)},
      {"wind.th missing", param([] { nws = 1, wtiminc = 100; }), " INIT: wind.th: cannot open"},
      {"nudging file without a block",
       [&] {
         // The empty file opens without error, so the stop comes from the stage's first read, of
         // record 1.
         inu_tr[5] = 2;
         write_shared("SED_nu.in", "");
         if (!nu_file[5].open("SED_nu.in", orvane::BinaryForm::sequential, "r")) ADD_FAILURE();
       },
       " INIT: SED_nu.in: short read (record 1)"},
      {"hot start without hotstart.in", [&] { ihot = 1; }, "INIT: hotstart.in: cannot open"},
  };
  // The row's own change must come last: write_setup, the good ts.ic and the three flags could
  // otherwise overwrite it.
  for (const Case& k : cases) {
    orvane_test::RunParamSaver keep;
    write_setup(c);
    write_shared("ts.ic", ts_ok);
    flag_ic(1) = flag_ic(2) = flag_ic(5) = 1;
    k.setup();
    // Only the expected text is trimmed here, so run must return its text without trailing blanks.
    EXPECT_EQ(run(blocks()), std::string(orvane::trim_right(k.want))) << k.what;
    // One row opens this file; closing it after each row keeps the next from starting with it
    // open.
    nu_file[5].close();
  }
}

TEST_F(InitStart, ProfileGivesNodeAndMidLayerValues) {
  orvane_test::TempDir tmp;
  // Land (negative depth) at the last column: dry nodes and elements.
  Channel c = channel(6, 2, Cells::tri);
  // Nodes at x = 0 to 500 are 12 to 7 m deep, within the profile's reach of 20 m; those at x = 600
  // become land.
  c.depth = [](double x, double) { return x > 550 ? -1.0 : 12 - x / 100; };
  write_setup(c);
  // T runs from 8 to 14 and S from 34 to 30. Wet points above -1 keep the top values, and the dry
  // nodes below are expected to hold the same 14 and 30.
  const Cubic t{8, 6, -20, -1}, s{34, -4, -20, -1};  // the top lies below the surface
  write_shared("ts.ic", profile_text(9, -20, -1, {t, s}));
  ASSERT_EQ(run(blocks(), false, [] { flag_ic(1) = flag_ic(2) = 2; }), "");
  int dry = 0, wet = 0;
  for (int i = 1; i <= npa; ++i)
    for (int k = 1; k <= nvrt; ++k) {
      // Levels under a node's bottom repeat the value at the bottom level.
      const double z = znl(std::max(k, kbp(i)), i);
      if (idry(i) == 1) {
        ++dry;
        EXPECT_EQ(tr_nd0(1, k, i), 14) << iplg(i);
        EXPECT_EQ(tr_nd0(2, k, i), 30) << iplg(i);
      } else {
        ++wet;
        EXPECT_NEAR(tr_nd0(1, k, i), t(z), 1e-12) << iplg(i) << " " << k;
        EXPECT_NEAR(tr_nd0(2, k, i), s(z), 1e-12) << iplg(i) << " " << k;
      }
      EXPECT_EQ(tr_nd(1, k, i), tr_nd0(1, k, i));
      EXPECT_EQ(tr_nd(2, k, i), tr_nd0(2, k, i));
    }
  // Summed over the processes, since one of them may hold no dry node; without the two counts the
  // loop could pass with a branch never taken.
  EXPECT_GT(orvane_msgp::allreduce_sum(dry, "dry"), 0);
  EXPECT_GT(orvane_msgp::allreduce_sum(wet, "wet"), 0);
  for (int e = 1; e <= nea; ++e)
    for (int k = 1; k <= nvrt; ++k) {
      if (idry_e(e) == 1) {
        EXPECT_EQ(tr_el(1, k, e), 14);
        continue;
      }
      // Element values belong to the layer between levels l - 1 and l, taken at its mid-height.
      // With the bottom at level 1, k = 1 and k = 2 both give the layer from 1 to 2.
      const int l = std::max(k, kbe(e) + 1);
      const double z = (ze(l, e) + ze(l - 1, e)) / 2;
      EXPECT_NEAR(tr_el(1, k, e), t(z), 1e-12) << ielg(e) << " " << k;
      EXPECT_NEAR(tr_el(2, k, e), s(z), 1e-12) << ielg(e) << " " << k;
    }
}

TEST_F(InitStart, TracerProfileLeavesBottomlessNodesAtZero) {
  orvane_test::TempDir tmp;
  Channel c = channel(6, 2, Cells::tri);
  c.depth = [](double x, double) { return x > 550 ? -1.0 : 10.0; };
  write_setup(c);
  // The profile stays between 0.5 and 2.5, so a 0 cannot come from it. Two levels are enough, as
  // zero slopes at both ends already fix the cubic.
  const Cubic p{0.5, 2, -12, 0.5};
  write_shared("SED_vvar_1.ic", profile_text(2, -12, 0.5, {p}));
  ASSERT_EQ(run(blocks(), false, [] { flag_ic(5) = 2; }), "");
  int bottomless = 0;
  for (int i = 1; i <= npa; ++i)
    for (int k = 1; k <= nvrt; ++k) {
      // Unlike T and S, which take the profile's top value on dry nodes, the tracer stays 0 where
      // there is no bottom level.
      if (kbp(i) == 0) {
        ++bottomless;
        EXPECT_EQ(tr_nd(3, k, i), 0) << iplg(i);
      } else {
        EXPECT_NEAR(tr_nd(3, k, i), p(znl(std::max(k, kbp(i)), i)), 1e-12) << iplg(i);
      }
      EXPECT_EQ(tr_nd0(3, k, i), tr_nd(3, k, i));
    }
  EXPECT_GT(orvane_msgp::allreduce_sum(bottomless, "kbp 0"), 0);
}

TEST_F(InitStart, NodeFilesGiveElementMeansAndRoughness) {
  orvane_test::TempDir tmp;
  // Quadrilaterals need indvel -1 or 1 and inunfl 0; 10 m deep, five even sigma levels.
  Channel c = channel(4, 2, Cells::mixed);
  c.ivcor = 1;
  write_setup(c);
  ASSERT_EQ(run(blocks(), false,
                [] {
                  nchi = 0;
                  // Node 2 has no drag.
                  if (const int ip = local_of(ipgl, 2)) cdp(ip) = 0;
                }),
            "");
  // T = 10 + x / 100 at every level: an element's mean is the value at its centre.
  int quads = 0;
  for (int e = 1; e <= nea; ++e) {
    quads += i34(e) == 4;
    // T is linear in x, so corner values 10, 10, 11 and 11 of the first square average to 10.5,
    // the value at its centre x = 50.
    for (int k = 1; k <= nvrt; ++k) EXPECT_NEAR(tr_el(1, k, e), 10 + xctr(e) / 100, 1e-12);
    EXPECT_EQ(tr_el(2, 3, e), 20);
  }
  // Not summed over the processes: each one must hold a quadrilateral among its elements.
  EXPECT_GT(quads, 0);
  // Bottom layer 2.5 m thick; exp(-0.4 / sqrt(0.0025)) with 0.4 in single precision.
  const double z0 = 2.5 * std::exp(-0.4000000059604645 / 0.05);
  // The exponent is -0.4 / 0.05 = -8, so z0 is about 8.4e-4 m. Node 2, whose drag was set to 0,
  // must get roughness 0.
  for (int i = 1; i <= npa; ++i) EXPECT_NEAR(rough_p(i), iplg(i) == 2 ? 0 : z0, 1e-15) << iplg(i);
  for (int i = 1; i <= npa; ++i) EXPECT_EQ(kbp00(i), kbp(i));
}

TEST_F(InitStart, ElevationByLinePosition) {
  orvane_test::TempDir tmp;
  const Channel c = channel(6, 2, Cells::tri);
  write_setup(c);
  // Every line carries node number 7: the values still go by position.
  std::string t = "elevation\n24 21\n";
  // Line j holds 0.01 j, so global node 12 must get 0.12; a reader that went by the number in the
  // line would send all 21 values to node 7.
  for (int j = 1; j <= 21; ++j) t += "7 1.5 2.5 " + orvane_gridgen::num(0.01 * j) + "\n";
  write_shared("elev.ic", t);
  ASSERT_EQ(run(blocks(), false, [] { orvane_init_mod::ic_elev = 1; }), "");
  for (int i = 1; i <= npa; ++i) EXPECT_DOUBLE_EQ(eta2(i), 0.01 * iplg(i));
  for (double v : su2) EXPECT_EQ(v, 0);
}

TEST_F(InitStart, BarotropicDefaultFillsBothGhostTiers) {
  orvane_test::TempDir tmp;
  write_setup(channel(6, 2, Cells::tri));
  write_shared("ts.ic", profile_text(3, -20, 1, {{10, 2, -20, 1}, {30, -1, -20, 1}}));
  // With ibc 1 and ibtp 0 the stage is expected to put both flags back from 2 to 1 and to set T to
  // 10 and S to 0 itself.
  ASSERT_EQ(run(blocks(), false, [] { ibc = 1, ibtp = 0, flag_ic(1) = flag_ic(2) = 2; }), "");
  EXPECT_EQ(flag_ic(1), 1);
  EXPECT_EQ(flag_ic(2), 1);
  EXPECT_EQ(nz_r, 3) << "ts.ic read all the same";
  // The loop runs to nea2, not nea, to take in the second ghost tier. Neither file could give
  // these values: S in ts.ic lies between 29 and 30.
  for (int e = 1; e <= nea2; ++e)
    for (int k = 1; k <= nvrt; ++k) {
      EXPECT_EQ(tr_el(1, k, e), 10) << e;
      EXPECT_EQ(tr_el(2, k, e), 0) << e;
    }
  for (int i = 1; i <= npa; ++i) EXPECT_EQ(tr_nd(1, nvrt, i), 10);
}

}  // namespace
