// The custom outputs: their files and stacks, their records, the call sites of the step and
// the two stops.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "Core/misc_modules.h"
#include "Hydro/orvane_step.h"
#include "outputs_fixture.h"

namespace {

using namespace orvane_glbl;
using misc_modules::orvane_output_custom;
using orvane_test::abort_text;
using outputs_test::bytes_of;
using outputs_test::F;
using outputs_test::I;
using outputs_test::Item;
using outputs_test::kThreeLevels;

// A strip of four triangles (nodes 1..3 at y = 0, 4..6 at y = 80), two elements per process
// where there are enough; three levels.
constexpr const char* kStrip =
    "strip\n4 6\n1 0 0 5\n2 100 0 5\n3 200 0 5\n4 0 80 5\n5 100 80 5\n6 200 80 5\n"
    "1 3 1 2 5\n2 3 1 5 4\n3 3 2 3 6\n4 3 2 6 5\n"
    "0 = Number of open boundaries\n0 = Total number of open boundary nodes\n"
    "1 = Number of land boundaries\n6 = Total number of land boundary nodes\n"
    "6 0 = Number of nodes for land boundary 1\n1\n2\n3\n6\n5\n4\n";

class OutputsCustom : public outputs_test::Outputs {
 protected:
  void SetUp() override {
    Outputs::SetUp();
    build(kStrip, kThreeLevels, [](int ie) { return (ie - 1) / 2 % orvane_msgp::nproc; });
    nvrt = 3;
    for (int i = 1; i <= npa; ++i) eta2(i) = iplg(i) / 4.0;
    for (int j = 1; j <= nsa; ++j)
      for (int k = 1; k <= nvrt; ++k) su2(k, j) = 100 * islg(j) + k, sv2(k, j) = -su2(k, j);
  }

  // The hvel call of the step at step it.
  static int hvel(int it) {
    it_main = it;
    int written = -1;
    orvane_output_custom(written, 6, 2, orvane::unit::custom_hvel, "hvel", nvrt, nsa, su2, &sv2);
    return written;
  }

  static bool exists(int stack, const std::string& tail) {
    return std::filesystem::exists(misc_modules::stack_file(stack, tail));
  }
};

// A hot start after step 100 with 50 steps a stack: stack 3 from step 101, stack 4 after 150.
TEST_F(OutputsCustom, AHotStartCreatesTheStackOfItsFirstStep) {
  iths_main = 100, ihfskip = 50, nspool = 50;
  EXPECT_EQ(hvel(101), 0);
  EXPECT_TRUE(exists(3, "hvel.67"));
  EXPECT_EQ(written(3, "hvel.67"), "");
  EXPECT_EQ(ifile_char, "3           ");
  for (int it = 102; it < 150; ++it) EXPECT_EQ(hvel(it), 0) << it;
  EXPECT_FALSE(exists(4, "hvel.67"));
  EXPECT_EQ(hvel(150), 1);
  EXPECT_NE(written(3, "hvel.67"), "");
  EXPECT_TRUE(exists(4, "hvel.67"));
  EXPECT_EQ(written(4, "hvel.67"), "");
  EXPECT_EQ(orvane::unit_path(orvane::unit::custom_hvel), misc_modules::stack_file(4, "hvel.67"));
}

// The record: time, step, vector flag, the elevations of the resident nodes, then per side
// the pairs (su2, sv2) of level 1, level 2, level 3.
TEST_F(OutputsCustom, TheHvelRecordHoldsSideVelocityPairsPerLevel) {
  ihfskip = 10, nspool = 1, time_stamp = 300;
  EXPECT_EQ(hvel(1), 1);
  std::vector<Item> want = {F(300), I(1), I(2)};
  for (int i = 1; i <= np; ++i) want.push_back(F(iplg(i) / 4.0));
  for (int j = 1; j <= ns; ++j)
    for (int k = 1; k <= nvrt; ++k) {
      want.push_back(F(100 * islg(j) + k));
      want.push_back(F(-(100 * islg(j) + k)));
    }
  EXPECT_EQ(written(1, "hvel.67"), bytes_of(want));
}

// With an output every third step only the third writes, and only then rank 0 logs.
TEST_F(OutputsCustom, WrittenOnlyOnAnOutputStep) {
  ihfskip = 6, nspool = 3;
  std::vector<int> got;
  for (int it = 1; it <= 3; ++it) got.push_back(hvel(it));
  EXPECT_EQ(got, (std::vector<int>{0, 0, 1}));

  iof_ns(2) = 1;  // vert.69 through the step's call site
  std::vector<int> lines;
  for (int it = 1; it <= 3; ++it) {
    it_main = it;
    ASSERT_EQ(abort_text([it] { orvane::step_global_outputs(it); }), "");
    const auto log = mirror();
    lines.push_back(int(std::count(log.begin(), log.end(), "done outputting vert.68")));
  }
  if (orvane_msgp::myrank == 0) {
    EXPECT_EQ(lines, (std::vector<int>{0, 0, 1}));
  }
  // The .69 file, one record of the resident elements' levels.
  EXPECT_EQ(written(1, "vert.69").size(), std::size_t(12 + 4 * np + 4 * ne * nvrt));
}

// A scalar of one value per element without a second array: bed properties through the step.
TEST_F(OutputsCustom, ElementOutputsOfTheBed) {
  ASSERT_EQ(sed_mod::nbed, 1);
  ihfskip = 4, nspool = 1, it_main = 1, time_stamp = 100;
  iof_ns(5) = iof_ns(7) = iof_ns(8) = iof_ns(9) = 1;  // z0st, z0cr, z0sw, z0wr
  iof_ns(19) = iof_ns(20) = 1;                        // bthk, bage
  for (int e = 1; e <= nea; ++e) {
    sed_mod::bottom(e, 11) = ielg(e) / 8.0;
    sed_mod::bottom(e, 8) = 10 + ielg(e);
    sed_mod::bottom(e, 9) = 20 + ielg(e);
    sed_mod::bottom(e, 10) = 30 + ielg(e);
    sed_mod::bed(1, e, sed_mod::ithck) = 2 * ielg(e);
    sed_mod::bed(1, e, sed_mod::iaged) = 1000 + ielg(e);
  }
  ASSERT_EQ(abort_text([] { orvane::step_global_outputs(1); }), "");
  const auto record = [](double (*value)(int)) {
    std::vector<Item> r = {F(100), I(1), I(1)};
    for (int i = 1; i <= np; ++i) r.push_back(F(iplg(i) / 4.0));
    for (int e = 1; e <= ne; ++e) r.push_back(F(value(ielg(e))));
    return bytes_of(r);
  };
  EXPECT_EQ(written(1, "z0st.66"), record([](int g) { return g / 8.0; }));
  EXPECT_EQ(written(1, "z0cr.66"), record([](int g) { return 10.0 + g; }));
  EXPECT_EQ(written(1, "z0sw.66"), record([](int g) { return 20.0 + g; }));
  EXPECT_EQ(written(1, "z0wr.66"), record([](int g) { return 30.0 + g; }));
  EXPECT_EQ(written(1, "bthk.66"), record([](int g) { return 2.0 * g; }));
  EXPECT_EQ(written(1, "bage.66"), record([](int g) { return 1000.0 + g; }));
  const auto log = mirror();
  if (orvane_msgp::myrank == 0) {
    EXPECT_EQ(std::vector<std::string>(log.end() - 6, log.end()),
              (std::vector<std::string>{"done outputting z0st.66", "done outputting z0cr.66",
                                        "done outputting z0sw.66", "done outputting z0wr.66",
                                        "done outputting bthk.66", "done outputting bage.66"}));
  }
}

// Element temperature and salinity, level by level, through the step.
TEST_F(OutputsCustom, ElementTracersPerLevel) {
  ihfskip = 4, nspool = 1, it_main = 1, time_stamp = 100;
  iof_ns(3) = iof_ns(4) = 1;  // temp.70, salt.70
  for (int e = 1; e <= nea; ++e)
    for (int k = 1; k <= nvrt; ++k)
      tr_el(1, k, e) = 10 * ielg(e) + k, tr_el(2, k, e) = -(10 * ielg(e) + k);
  ASSERT_EQ(abort_text([] { orvane::step_global_outputs(1); }), "");
  const auto record = [](double sign) {
    std::vector<Item> r = {F(100), I(1), I(1)};
    for (int i = 1; i <= np; ++i) r.push_back(F(iplg(i) / 4.0));
    for (int e = 1; e <= ne; ++e)
      for (int k = 1; k <= nvrt; ++k) r.push_back(F(sign * (10 * ielg(e) + k)));
    return bytes_of(r);
  };
  EXPECT_EQ(written(1, "temp.70"), record(1));
  EXPECT_EQ(written(1, "salt.70"), record(-1));
}

TEST_F(OutputsCustom, StopsOfTheCall) {
  ihfskip = 6, nspool = 3, it_main = 1;  // a step that writes nothing
  const struct {
    int code, vector_flag;
    bool second;
    const char* text;
  } cases[] = {
      {13, 1, true, "orvane_output_custom: unknown name"},
      {3, 1, false, "orvane_output_custom: unknown name"},
      {6, 2, false, "orvane_output_custom: vector needs more info"},
  };
  for (const auto& c : cases) {
    orvane_test::TempDir tmp;  // a unit opened before the stop stays open until its end
    int written = -1;
    EXPECT_EQ(abort_text([&] {
                orvane_output_custom(written, c.code, c.vector_flag, orvane::unit::custom_hvel,
                                     "hvel", nvrt, nsa, su2, c.second ? &sv2 : nullptr);
              }),
              c.text)
        << c.code;
  }
}

}  // namespace
