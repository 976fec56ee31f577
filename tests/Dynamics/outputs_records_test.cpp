// The global output records of an output step, byte by byte, and the change of stack.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Hydro/orvane_step.h"
#include "outputs_fixture.h"

namespace {

using namespace orvane_glbl;
using outputs_test::bytes_of;
using outputs_test::F;
using outputs_test::I;
using outputs_test::Item;
using outputs_test::kThreeLevels;
using outputs_test::kTriangle;
using outputs_test::row_of;

// A value coded from its row, global node, level and component.
double code(int row, int g, int k, int c) {
  return row * 1000 + g * 100 + k * 10 + c;
}

class OutputsRecords : public outputs_test::Outputs {
 protected:
  void SetUp() override {
    Outputs::SetUp();
    build(kTriangle, kThreeLevels, [](int) { return 0; });
    nvrt = 3;
  }

  // kbp00 1, 2, 3; node 2 dry; the current bottom of node 1 above its first one.
  void fill_state() {
    const int kb00[] = {0, 1, 2, 3}, kb[] = {0, 2, 2, 3}, dry[] = {0, 0, 1, 0};
    for (int i = 1; i <= np; ++i) {
      const int g = iplg(i);
      kbp00(i) = kb00[g], kbp(i) = kb[g], idry(i) = dry[g];
      eta2(i) = code(1, g, 0, 0);
      airt1(i) = code(3, g, 0, 0);
      for (int c = 1; c <= 2; ++c) dav(c, i) = code(16, g, 0, c);
      sed_mod::bedldu(i, 1) = code(29, g, 0, 1);
      sed_mod::bedldv(i, 1) = code(29, g, 0, 2);
      sed_mod::bed_d50n(i) = g / 1024.0;
      sed_mod::bed_fracn(i, 1) = code(30, g, 0, 0);
      dp00(i) = 5, dp(i) = 5 + g / 4.0;
      for (int k = 1; k <= nvrt; ++k) {
        ww2(k, i) = code(17, g, k, 0);
        tr_nd(itr_tem, k, i) = code(18, g, k, 0);
        tr_nd(itr_sal, k, i) = code(19, g, k, 0);
        tr_nd(3, k, i) = code(28, g, k, 0);  // the one sediment class
        znl(k, i) = code(25, g, k, 0);
        uu2(k, i) = code(27, g, k, 1);
        vv2(k, i) = code(27, g, k, 2);
      }
    }
  }
};

TEST_F(OutputsRecords, EachRowWritesItsBlockAfterTimeStepAndElevations) {
  fill_state();
  const struct {
    const char* suffix;
    std::vector<Item> block;  // after time, step and the three elevations
    int bytes;                // 8 + 4 np + 4 b
  } rows[] = {
      {"elev.61", {F(1100), F(1200), F(1300)}, 8 + 12 + 12},
      {"airt.61", {F(0), F(0), F(0)}, 8 + 12 + 12},  // no heat budget
      {"dahv.62", {F(16101), F(16102), F(16201), F(16202), F(16301), F(16302)}, 8 + 12 + 24},
      // Node 1 from level 1, node 2 from 2, node 3 from 3.
      {"vert.63", {F(17110), F(17120), F(17130), F(17220), F(17230), F(17330)}, 8 + 12 + 24},
      // Dry node 2 has no temperature.
      {"temp.63", {F(18110), F(18120), F(18130), F(-99), F(-99), F(18330)}, 8 + 12 + 24},
      {"salt.63", {F(19110), F(19120), F(19130), F(-99), F(-99), F(19330)}, 8 + 12 + 24},
      // Node 1's level 1 below its current bottom takes the bottom height; dry node 2 is 0.
      {"zcor.63", {F(25120), F(25120), F(25130), F(0), F(0), F(25330)}, 8 + 12 + 24},
      {"hvel.64",
       {F(27111), F(27112), F(27121), F(27122), F(27131), F(27132), F(27221), F(27222), F(27231),
        F(27232), F(27331), F(27332)},
       8 + 12 + 48},
      // The sediment tracer keeps its values at a dry node.
      {"SED_1.63", {F(28110), F(28120), F(28130), F(28220), F(28230), F(28330)}, 8 + 12 + 24},
      {"SED_qbdl_1.62", {F(29101), F(29102), F(29201), F(29202), F(29301), F(29302)}, 8 + 12 + 24},
      {"SED_bfrac_1.61", {F(30100), F(30200), F(30300)}, 8 + 12 + 12},
      // Depth gained since the start.
      {"SED_depth.61", {F(0.25), F(0.5), F(0.75)}, 8 + 12 + 12},
      {"SED_bedd50.61", {F(0.9765625), F(1.953125), F(2.9296875)}, 8 + 12 + 12},
  };
  std::vector<std::string> suffixes;
  for (const auto& r : rows) suffixes.push_back(r.suffix);
  open_rows(suffixes);
  nspool = 2, ihfskip = 4, time_stamp = 200;
  ASSERT_EQ(orvane_test::abort_text([] { orvane::step_global_outputs(2); }), "");

  for (const auto& r : rows) {
    std::vector<Item> want = {F(200), I(2)};
    if (np > 0) {
      ASSERT_EQ(np, 3);
      for (int i = 1; i <= np; ++i)
        ASSERT_EQ(iplg(i), i) << "the expected bytes are in global order";
      want.insert(want.end(), {F(1100), F(1200), F(1300)});
      want.insert(want.end(), r.block.begin(), r.block.end());
    }
    const std::string got = written(1, r.suffix);
    EXPECT_EQ(got, bytes_of(want)) << r.suffix;
    // A process without nodes writes time and step alone.
    EXPECT_EQ(int(got.size()), np > 0 ? r.bytes : 8) << r.suffix;
  }

  // One line of 48 characters per row, in row order.
  const auto log = mirror();
  if (orvane_msgp::myrank != 0) return;
  std::vector<std::string> tail(log.end() - std::ptrdiff_t(std::size(rows)), log.end());
  EXPECT_EQ(tail[2], "done outputting Depth averaged horizontal veloci");
  EXPECT_EQ(tail[0], "done outputting surface elevation               ");
  for (const auto& l : tail) EXPECT_EQ(l.size(), 48u) << l;
}

// Steps 2 and 4 go to stack 1, step 6 to stack 2, which replaces a file of an earlier run.
TEST_F(OutputsRecords, AStackHoldsIhfskipOverNspoolRecords) {
  fill_state();
  open_rows({"elev.61"});
  orvane_test::write_file(misc_modules::stack_file(2, "elev.61"), "left by an earlier run");
  nspool = 2, ihfskip = 4;
  for (int it = 1; it <= 6; ++it) {
    time_stamp = it * dt;
    ASSERT_EQ(orvane_test::abort_text([it] { orvane::step_global_outputs(it); }), "") << it;
  }
  const auto record = [](int it) {
    std::vector<Item> r = {F(it * 100), I(it)};
    for (int i = 1; i <= np; ++i)
      r.push_back(F(code(1, iplg(i), 0, 0)));  // the elevations, then the row's block: the same
    for (int i = 1; i <= np; ++i) r.push_back(F(code(1, iplg(i), 0, 0)));
    return bytes_of(r);
  };
  EXPECT_EQ(written(1, "elev.61"), record(2) + record(4));
  EXPECT_EQ(written(2, "elev.61"), record(6));
  EXPECT_EQ(ifile, 2);
  EXPECT_EQ(ifile_char, "2           ");
  EXPECT_EQ(ifile_len, 1);
  EXPECT_EQ(orvane::unit_path(ichan[1]), misc_modules::stack_file(2, "elev.61"));
}

// Rank 7 of a run in stack 11 opens stack 12 after the stack's last step.
TEST_F(OutputsRecords, TheFilesOfRank7InStack12) {
  orvane_test::TempDir tmp(true);  // every process pretends to be rank 7
  const int rank = orvane_msgp::myrank;
  orvane_msgp::myrank = 7;
  open_rows({"elev.61", "hvel.64"});
  ifile = 11;
  nspool = 4, ihfskip = 4;
  const std::string text = orvane_test::abort_text([] { orvane::step_global_outputs(4); });
  const std::string elev = orvane::unit_path(ichan[row_of("elev.61")]);
  const std::string hvel = orvane::unit_path(ichan[row_of("hvel.64")]);
  orvane_msgp::myrank = rank;
  EXPECT_EQ(text, "");
  EXPECT_EQ(elev, "outputs/12_0007_elev.61");
  EXPECT_EQ(hvel, "outputs/12_0007_hvel.64");
  EXPECT_EQ(ifile_char, "12          ");
  EXPECT_EQ(ifile_len, 2);
}

}  // namespace
