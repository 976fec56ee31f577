// Corrupted copies of small valid sediment inputs (sediment.in, the bed node files,
// sed_dump.in) stop with their message on every process, or read as the valid file; none
// crashes or runs on with a value it cannot use.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Core/orvane_msgp.h"
#include "Sediment/read_sed_input.h"
#include "Sediment/sed_init.h"
#include "Sediment/sediment.h"
#include "fuzz_edit.h"
#include "grid_fixture.h"
#include "sed_test_grid.h"
#include "test_support.h"

using namespace orvane_glbl;
using namespace sed_mod;
using fuzz::Case;
using fuzz::Edit;
using orvane_test::abort_text;

namespace {

// A channel of 5 x 2 nodes and 8 triangles dealt round the processes, one sand class in one
// layer, the bed created; bedthick.ic and bed_frac_1.ic of 1 m and fraction 1 (node k on
// line k + 2).
struct Bed {
  Bed() {
    c.nx = 4;
    c.ny = 1;
    orvane_test::write_channel(c);
    // With three processes, ie = 4 goes to process 1 and ie = 5 to process 2, so consecutive
    // triangles land on different processes.
    orvane_test::setup_exchange([](int ie) { return ie % orvane_msgp::nproc; });
    state = std::make_unique<sed_test::ModelState>(4);
    sed = std::make_unique<sed_test::SedSetup>(std::vector<double>{0.0002},
                                               std::vector<double>{2650}, 1, 0.4);
    for (int i = 1; i <= npa; ++i) rough_p(i) = 0.001;
    orvane::sed_alloc();
    sed_test::uniform_bed_files(c);
  }
  // msgp_reset runs in this body, before the members would be destroyed on their own, so the state
  // that rests on the exchange is dropped by hand first, in reverse order of creation.
  ~Bed() {
    sed.reset();
    state.reset();
    orvane_msgp::msgp_reset();
  }
  // Declared first, so that the directory exists before the constructor body writes files and is
  // left after the other members are gone.
  orvane_test::TempDir tmp;
  orvane_gridgen::Channel c;
  // Held by pointer because these two are built after the exchange, which is set up in the
  // constructor body.
  std::unique_ptr<sed_test::ModelState> state;
  std::unique_ptr<sed_test::SedSetup> sed;
};

// Two classes, every required key, then the scalars the step uses.
const std::string kSedimentIn =
    "! sediment parameters\n"         // 1
    "SAND_SD50 == 0.2 0.5\n"          // 2
    "SAND_SRHO == 2650 2650\n"        // 3
    "SAND_WSED == 1.0 2.0\n"          // 4
    "SAND_ERATE == 1e-4 1e-4\n"       // 5
    "SAND_TAU_CE == 0.15 0.25\n"      // 6
    "SAND_MORPH_FAC == 1 1\n"         // 7
    "SED_TYPE == 1 1\n"               // 8
    "Nbed == 2\n"                     // 9
    "NEWLAYER_THICK == 0.01 ! [m]\n"  // 10
    "porosity == 0.4\n"               // 11
    "ised_bc_bot == 1\n"              // 12
    "depo_scale == 1.0\n"             // 13
    "ised_dump == 0\n"                // 14
    "ierosion == 0\n";                // 15

TEST(SedReaderFuzz, SedimentIn) {
  Bed b;
  // The fixture sets up one class, but kSedimentIn gives two values per class key, so the class
  // count and the last sediment tracer are raised to match.
  orvane_glbl::ntrs[orvane_glbl::itr_sed] = 2;
  orvane_glbl::irange_tr[2][orvane_glbl::itr_sed] = 4;
  const std::string bad = " READ_SED: read error in sediment.in line";
  const std::string missing_nbed = " READ_SED: missing or invalid key in sediment.in: Nbed ==";
  const Case cases[] = {
      {"valid", {}, ""},
      {"empty line", {Edit::insert, 9, ""}, ""},
      {"repeated line", {Edit::repeat, 9}, ""},
      {"NaN layer thickness",
       {Edit::item, 10, "NaN", 3},
       bad + "          10  key NEWLAYER_THICK: bad value 'NaN'"},
      {"infinite grain size",
       {Edit::item, 2, "-Inf", 4},
       bad + "           2  key SAND_SD50: bad value '-Inf'"},
      {"density beyond a double",
       {Edit::item, 3, "1e999", 3},
       bad + "           3  key SAND_SRHO: bad value '1e999'"},
      {"binary bytes",
       {Edit::item, 11, "\x01\xff", 3},
       bad + "          11  key porosity: bad value '\x01\xff'"},
      {"one class value short",
       {Edit::replace, 8, "SED_TYPE == 1"},
       bad + "           8  key SED_TYPE"},
      {"Nbed 0", {Edit::item, 9, "0", 3}, missing_nbed + "           0"},
      {"Nbed negative", {Edit::item, 9, "-2", 3}, missing_nbed + "          -2"},
      {"Nbed line lost", {Edit::erase, 9}, missing_nbed + "           0"},
      {"per-class line lost",
       {Edit::erase, 3},
       " READ_SED: per-class key missing in sediment.in: SAND_SRHO"},
      {"truncated",
       {Edit::cut, 13},
       " READ_SED, some pars. not read in:           1 1        -100        -100"},
      {"empty file",
       {Edit::cut, 0},
       " READ_SED, some pars. not read in:        -100 -100        -100        -100"},
  };
  fuzz::run_cases(
      cases, "sediment.in", kSedimentIn, [] { orvane::read_sed_input(); },
      [] {
        // These values are for the edits that must read as the valid file; doubling the Nbed line,
        // for example, still leaves 2.
        EXPECT_EQ(nbed, 2);
        EXPECT_EQ(newlayer_thick, 0.01);
        EXPECT_EQ(sd50(2), 0.0005);
      });
}

TEST(SedReaderFuzz, BedNodeFiles) {
  Bed b;
  const std::string valid = orvane_test::read_file("bedthick.ic");
  const std::string err = " SED_INIT: read error: ";
  const Case cases[] = {
      {"valid", {}, ""},
      {"empty line between nodes", {Edit::insert, 6, ""}, ""},
      {"node line repeated",
       {Edit::repeat, 5},
       err + "bedthick.ic line 6: node 3 where node 4 is expected"},
      {"node line inserted",
       {Edit::insert, 4, "9 3 1 1"},
       err + "bedthick.ic line 4: node 9 where node 2 is expected"},
      {"node line lost",
       {Edit::erase, 6},
       err + "bedthick.ic line 6: node 5 where node 4 is expected"},
      // The value is taken from the next line, whose node is then missing.
      {"value missing",
       {Edit::replace, 5, "3 2 0"},
       err + "bedthick.ic line 7: node 5 where node 4 is expected"},
      {"infinite thickness",
       {Edit::item, 7, "inf", 4},
       err + "bedthick.ic line 7: bad number 'inf'"},
      {"thickness beyond a double",
       {Edit::item, 3, "2e308", 4},
       err + "bedthick.ic line 3: bad number '2e308'"},
      {"node y NaN", {Edit::item, 8, "nan", 3}, err + "bedthick.ic line 8: bad number 'nan'"},
      {"node number garbage",
       {Edit::item, 9, "7x", 1},
       err + "bedthick.ic line 9: bad integer '7x'"},
      {"long line", {Edit::replace, 4, "2 1 0 1 " + std::string(5000, 'x')}, ""},
      {"truncated", {Edit::cut, 9}, err + "bedthick.ic: end of file after line 9"},
      {"empty file", {Edit::cut, 0}, err + "bedthick.ic: end of file after line 0"},
  };
  fuzz::run_cases(
      cases, "bedthick.ic", valid, [] { orvane::sed_init(); },
      [] {
        for (int i = 1; i <= npa; ++i) EXPECT_EQ(bedthick_overall(i), 1.0) << iplg(i);
      });
  // The fraction files go through the same reader.
  orvane_test::write_shared("bedthick.ic", valid);
  orvane_test::write_shared("bed_frac_1.ic", fuzz::apply(valid, {Edit::repeat, 11}));
  EXPECT_EQ(abort_text([] { orvane::sed_init(); }),
            err + "bed_frac_1.ic line 12: node 9 where node 10 is expected");
}

TEST(SedReaderFuzz, DumpSchedule) {
  Bed b;
  orvane::sed_init();
  dt = 10;
  // One record at the end of the first step: 0.5 m3 onto element 1.
  const std::string valid = "schedule\n10. 1\n1 0.5\n";
  const std::string pairs = " SED: cannot read the pairs of sed_dump.in: sed_dump.in";
  // A record line gives a time and a pair count, and a pair gives an element and a volume. A
  // repeated record line is therefore read as a pair, and its "10." fails as an element number. A
  // count of 2000000000 must end at the end of the file like a count of 2. Element 9 is out of
  // range because the channel has 8 triangles.
  const Case cases[] = {
      {"valid", {}, ""},
      {"empty line before the pairs", {Edit::insert, 3, ""}, ""},
      {"volume NaN", {Edit::item, 3, "nan", 2}, pairs + " line 3: bad number 'nan'"},
      {"pair count off by one", {Edit::item, 2, "2", 2}, pairs + ": end of file after line 3"},
      {"pair count huge", {Edit::item, 2, "2000000000", 2}, pairs + ": end of file after line 3"},
      {"record line repeated", {Edit::repeat, 2}, pairs + " line 3: bad integer '10.'"},
      {"pairs lost", {Edit::cut, 2}, pairs + ": end of file after line 2"},
      {"element beyond the grid",
       {Edit::item, 3, "9", 1},
       " SED: element out of range in sed_dump.in:           9 at line           3"},
  };
  fuzz::run_cases(
      cases, "sed_dump.in", valid,
      [] {
        // A run changes both flags, and ised_dump is 0 once the single record is used up. They are
        // set again here so that the next case reads its own file from the start.
        first_call = true;
        ised_dump = 1;
        orvane::sed_dump_stage(10.0);
      },
      [] { EXPECT_EQ(ised_dump, 0); });
  // A record line that cannot be read ends the dumping (the schedule's own end marker).
  for (const std::string& text : {std::string("schedule\nnan 1\n1 0.5\n"), std::string()}) {
    orvane_test::write_shared("sed_dump.in", text);
    first_call = true;
    ised_dump = 1;
    // Unlike unreadable pairs, which abort, a bad time or an empty file lets the run go on with
    // dumping switched off.
    EXPECT_EQ(abort_text([] { orvane::sed_dump_stage(10.0); }), "") << text;
    EXPECT_EQ(ised_dump, 0) << text;
  }
}

}  // namespace
