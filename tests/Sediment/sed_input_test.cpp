// Reading sediment.in: keys, conversions, derived grain properties and the checks.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "Core/orvane_glbl.h"
#include "Core/orvane_msgp.h"
#include "Core/orvane_state.h"
#include "Core/orvane_units.h"
#include "Sediment/read_sed_input.h"
#include "Sediment/sed_init.h"
#include "Sediment/sed_mod.h"
#include "test_support.h"

using namespace orvane;
using orvane_test::abort_text;

namespace {

// n classes after two tracers, so that class i is tracer 2 + i; wsett comes with the
// dynamical state (no grid). What the reader creates is released at the end.
struct Classes {
  // With n = 2 the classes become tracers 3 and 4 of 4. The counts and the index range are set
  // before alloc_dynamical, because the state it creates must have room for wsett(2 + n).
  explicit Classes(int n) {
    orvane_glbl::ntrs[orvane_glbl::itr_sed] = n;
    orvane_glbl::irange_tr[1][orvane_glbl::itr_sed] = 3;
    orvane_glbl::irange_tr[2][orvane_glbl::itr_sed] = 2 + n;
    orvane_glbl::ntracers = 2 + n;
    orvane_glbl::alloc_dynamical();
  }
  // Without the release the sediment arrays would outlive the test in the same process, and
  // sed_alloc, for one, refuses to create arrays that already exist.
  ~Classes() {
    sed_release();
    orvane_glbl::release_dynamical();
  }
};

// The four keys without which the reader refuses to go on.
const std::string kRequired =
    "ised_bc_bot == 1\n"
    "depo_scale == 1.0\n"
    "ised_dump == 0\n"
    "ierosion == 0\n";

// Per-class keys of two classes.
const std::string kTwoClasses =
    "SAND_SD50 == 0.2 0.5\n"
    "SAND_SRHO == 2650 2650\n"
    "SAND_WSED == 1.0 2.0\n"
    "SAND_ERATE == 1e-4 2d-4\n"
    "SAND_TAU_CE == 0.15 0.25\n"
    "SAND_MORPH_FAC == 1 1\n";

std::string run_reader(const std::string& text) {
  orvane_test::write_shared("sediment.in", text);
  return abort_text([] { read_sed_input(); });
}

}  // namespace

TEST(ReadSedInput, ComputedSandPropertiesAndScalarKeys) {
  orvane_test::TempDir tmp;
  Classes classes(2);
  if (orvane_msgp::myrank == 0) {
    // Opened before the reader runs so that its log lands in mirror.out, which the end of the test
    // reads back.
    ASSERT_TRUE(open_unit(unit::mirror, "mirror.out", FileStatus::replace));
  }
  const std::string text =
      "! sediment parameters\n"
      "   \n" +
      kRequired + kTwoClasses +
      "SED_TYPE == 1 1\n"
      "comp_ws == 1\n"
      "comp_tauce == 1\n"
      "Nbed == 2\n"
      "  Nbed == 3 ! layers, the last value counts\n"
      "nbed == 7\n"
      "porosity 0.4 (no equals signs: ignored)\n"
      "bedmass_threshold == 2.5\n"
      "ddensed == 1\n"
      "unknown_key == 12\n";
  ASSERT_EQ(run_reader(text), "");
  // Nbed goes from 2 to 3, and the lower-case nbed == 7 changes nothing, so key names are
  // case-sensitive.
  EXPECT_EQ(sed_mod::nbed, 3);
  EXPECT_EQ(sed_mod::porosity, 0.0);
  EXPECT_DOUBLE_EQ(sed_mod::bedmass_threshold, 0.0025);
  EXPECT_EQ(orvane_glbl::ddensed, 1);
  EXPECT_EQ(sed_mod::ised_bc_bot, 1);
  EXPECT_EQ(sed_mod::g, 9.81);
  EXPECT_EQ(sed_mod::rhom, 1000.0);
  // This is 0.4 rounded to single precision and widened to double. The comparison is exact, so a
  // plain double 0.4 would fail.
  EXPECT_EQ(sed_mod::vonkar, 0.4000000059604645);

  // Settling velocity and erosion threshold of the grains, by hand:
  // d = 0.2 mm: D* = 4.1215, ws = 0.020979 m/s, theta = 0.054808, tau = 0.17743 Pa;
  // d = 0.5 mm: D* = 10.304, ws = 0.068174 m/s, theta = 0.032690, tau = 0.26457 Pa.
  const double ws[2] = {0.0209787, 0.0681737}, tau[2] = {0.177429e-3, 0.264569e-3};
  // comp_ws and comp_tauce put computed values in place of the file's 1.0 and 2.0 for SAND_WSED
  // and 0.15 and 0.25 for SAND_TAU_CE. Stresses are stored divided by the water density of 1000,
  // so 0.17743 Pa becomes 0.177429e-3.
  for (int i = 1; i <= 2; ++i) {
    SCOPED_TRACE(i);
    EXPECT_NEAR(sed_mod::wsed(i), ws[i - 1], 1e-7);
    EXPECT_NEAR(sed_mod::tau_ce(i), tau[i - 1], 1e-9);
    EXPECT_EQ(orvane_glbl::wsett(2 + i), sed_mod::wsed(i));
  }
  EXPECT_DOUBLE_EQ(sed_mod::sd50(1), 0.0002);
  EXPECT_DOUBLE_EQ(sed_mod::sd50(2), 0.0005);
  // The Fortran exponent in 2d-4 is accepted, and the erosion rate is stored without a unit
  // conversion.
  EXPECT_EQ(sed_mod::erate(2), 2e-4);
  EXPECT_EQ(orvane_glbl::wsett(1), 0.0);
  EXPECT_EQ(orvane_glbl::wsett(2), 0.0);

  if (orvane_msgp::myrank == 0) {
    close_unit(unit::mirror);
    const auto lines = orvane_test::read_lines("mirror.out");
    ASSERT_GE(lines.size(), 14u);
    EXPECT_EQ(lines[0], " Entering read_sed_input routine");
    EXPECT_EQ(lines[1], " reading sediment.in");
    EXPECT_EQ(lines[2],
              "##### Number of Tracers / Sediment Classes required in sediment.in:   2 #####");
    EXPECT_EQ(lines[4], " Sediment Parameters:");
    EXPECT_EQ(lines[7], " Nbed:            3");
    EXPECT_EQ(lines[11],
              " Sed type  ;  Sd50 [m]  ;  Srho [kg/m3]  ;  Wsed [m/s]  ;  Erate ;  tau_ce [Pa]  ;"
              "  morph_fac ; ierosion ");
    EXPECT_EQ(lines.back(), " Leaving read_sed_input routine");
  }
  // Holds the other processes until process 0 has read mirror.out; after this the destructors
  // release the state and the directory.
  orvane_msgp::parallel_barrier();
}

TEST(ReadSedInput, GivenValuesAreConverted) {
  orvane_test::TempDir tmp;
  Classes classes(2);
  // Mud keeps its given settling velocity even with comp_ws on; without comp_tauce the
  // sand stress is only made kinematic.
  const std::string text = kRequired + kTwoClasses + "SED_TYPE == 0 1\ncomp_ws == 1\n";
  ASSERT_EQ(run_reader(text), "");
  // Class 1 has SED_TYPE 0, so its 1.0 mm/s is converted to 0.001 m/s. Class 2 has type 1, and its
  // given 2.0 gives way to the computed speed of a 0.5 mm grain.
  EXPECT_DOUBLE_EQ(sed_mod::wsed(1), 0.001);
  EXPECT_NEAR(sed_mod::wsed(2), 0.0681737, 1e-7);
  EXPECT_DOUBLE_EQ(sed_mod::tau_ce(1), 0.00015);
  EXPECT_DOUBLE_EQ(sed_mod::tau_ce(2), 0.00025);
  EXPECT_DOUBLE_EQ(orvane_glbl::wsett(3), 0.001);
}

TEST(ReadSedInput, RefusedFiles) {
  orvane_test::TempDir tmp;
  Classes classes(2);
  const std::string ok_classes = kTwoClasses + "SED_TYPE == 1 1\n";
  const std::string read_error = " READ_SED: read error in sediment.in line";
  struct Case {
    const char* what;
    std::string text;
    std::string want;  // start of the abort text
  };
  // Where a line is appended to a valid text, its values take over from the earlier ones, as the
  // densities 900 and 2650 do. "Nbed ==" fills 7 columns, so after 84 blanks the 3 stands in
  // column 92. A negative depo_scale is reported like a missing key.
  const Case cases[] = {
      {"no blanks around ==", kRequired + ok_classes + "Nbed==3\n", read_error},
      {"! before ==", kRequired + ok_classes + "Nbed ! x == 3\n", "READ_PARAM: ! before ="},
      {"too few class values", kRequired + ok_classes + "SAND_SD50 == 0.2\n", read_error},
      {"fraction for an integer", kRequired + ok_classes + "Nbed == 3.5\n", read_error},
      {"not a number", kRequired + ok_classes + "porosity == high\n", read_error},
      {"value beyond column 90", kRequired + ok_classes + "Nbed ==" + std::string(84, ' ') + "3\n",
       read_error},
      {"ierosion missing", "ised_bc_bot == 1\ndepo_scale == 1.0\nised_dump == 0\n" + ok_classes,
       " READ_SED, some pars. not read in:"},
      {"negative depo_scale",
       "ised_bc_bot == 1\ndepo_scale == -1.0\nised_dump == 0\n"
       "ierosion == 0\n" +
           ok_classes,
       " READ_SED, some pars. not read in:"},
      {"per-class key missing", kRequired + kTwoClasses,
       " READ_SED: per-class key missing in sediment.in: SED_TYPE"},
      {"grain lighter than water", kRequired + ok_classes + "SAND_SRHO == 900 2650\ncomp_ws == 1\n",
       " ZIV3U; sed_misc_subs: Wsed<=0; "},
      {"stress of a light grain",
       kRequired + ok_classes + "SAND_SRHO == 2650 900\ncomp_tauce == 1\n",
       " ZIV3U; sed_misc_subs: tau_ce(ised)<=0; "},
  };
  // One Classes object serves the whole loop, so the reader has to start over after a stop without
  // a release in between.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string got = run_reader(c.text);
    EXPECT_EQ(got.substr(0, c.want.size()), c.want) << got;
  }
}

TEST(ReadSedInput, MissingRequiredKeysAreNamedByTheirValues) {
  orvane_test::TempDir tmp;
  Classes classes(1);
  const std::string text =
      "ised_bc_bot == 2\ndepo_scale == 0.5\nised_dump == 1\n"
      "SAND_SD50 == 0.2\nSAND_SRHO == 2650\nSAND_WSED == 1\nSAND_ERATE == 0\n"
      "SAND_TAU_CE == 0.15\nSAND_MORPH_FAC == 1\nSED_TYPE == 1\n";
  // The absent ierosion shows up as -100, the value that marks a key as unread, while the three
  // given keys are echoed as 2, 0.5 and 1. Integers are padded to 12 columns.
  EXPECT_EQ(run_reader(text),
            " READ_SED, some pars. not read in:           2 0.5           1"
            "        -100");
}

// Neither comp_ws nor comp_tauce is given, so the file values are just converted: 0.15 Pa to
// 0.00015 and 1 mm/s to 0.001 m/s, the latter also stored for tracer 3. An erosion rate of 0 is
// accepted.
TEST(ReadSedInput, OneClassStress) {
  orvane_test::TempDir tmp;
  Classes classes(1);
  const std::string text = kRequired +
                           "SAND_SD50 == 0.2\nSAND_SRHO == 2650\nSAND_WSED == 1\n"
                           "SAND_ERATE == 0\nSAND_TAU_CE == 0.15\nSAND_MORPH_FAC == 1\n"
                           "SED_TYPE == 1\n";
  ASSERT_EQ(run_reader(text), "");
  EXPECT_DOUBLE_EQ(sed_mod::tau_ce(1), 0.00015);
  EXPECT_DOUBLE_EQ(orvane_glbl::wsett(3), 0.001);
}

TEST(ReadSedInput, MissingFile) {
  orvane_test::TempDir tmp;
  Classes classes(1);
  EXPECT_EQ(abort_text([] { read_sed_input(); }), " READ_SED: cannot open sediment.in");
}
