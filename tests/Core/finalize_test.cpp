// Finalisation: the maximum files of every process, the diffusion warning, the release of the
// structures, the completion line and no file left open.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <string>
#include <vector>

#include "Core/orvane_main.h"
#include "Dynamics/outputs_fixture.h"
#include "Hydro/hydraulic_structures.h"

namespace {

using namespace orvane_glbl;
using orvane::rank4;
using orvane_msgp::myrank;
using orvane_msgp::nproc;
using orvane_test::abort_text;
using orvane_test::read_lines;

// Runs orvane_finalize on a one-triangle grid and checks what it leaves behind. SetUp gives every
// element to rank 0, so the other ranks have no resident nodes, and fills the maximum arrays with
// known values. Each test calls finalisation through abort_text, where an empty string means no
// abort, then inspects the written files, the open units or the released arrays. Finalisation
// closes the run logs, so a test that calls it repeatedly reopens them before each pass.
class Finalize : public outputs_test::Outputs {
 protected:
  void SetUp() override {
    Outputs::SetUp();
    build(outputs_test::kTriangle, outputs_test::kThreeLevels, [](int) { return 0; });
    // Global node g: largest elevation, largest speed and the velocity it had then.
    const double elev[] = {0, 1.5, -0.25, 0.001};
    const double mag[] = {0, 0.5, 2, 0}, u[] = {0, 0.3, 1.2, 0}, v[] = {0, -0.4, 1.6, 0};
    // The tables are indexed by global node number, with slot 0 unused, because local numbering
    // may differ. With np = 0 the loop does nothing.
    for (int i = 1; i <= np; ++i) {
      const int g = iplg(i);
      elevmax(i) = elev[g], dav_maxmag(i) = mag[g], dav_max(1, i) = u[g], dav_max(2, i) = v[g];
    }
  }
  // Each number is eleven blanks and one digit, a field 12 wide as long as nproc is below 10.
  static std::string first_line(int nodes) {
    return "           " + std::string(nodes == 0 ? "0" : "3") + "           " +
           std::to_string(nproc);
  }
};

TEST_F(Finalize, MaximumFilesOfEveryProcess) {
  // The triangle's process, then a process without resident nodes.
  for (int nodes : {np, 0}) {
    // The list copied np before this assignment, so the second pass takes the empty case even on
    // the triangle's own process.
    np = nodes;
    orvane_test::open_run_logs();
    ASSERT_EQ(abort_text(orvane::orvane_finalize), "");
    // dahv copies the header here, before any node lines are added to elev.
    std::vector<std::string> elev = {" " + first_line(np)}, dahv = elev;
    if (np > 0) {
      elev.insert(elev.end(),
                  {"          1   0.000000000000E+00   0.000000000000E+00   0.150000000000E+01",
                   "          2   0.100000000000E+03   0.000000000000E+00  -0.250000000000E+00",
                   "          3   0.000000000000E+00   0.100000000000E+03   0.100000000000E-02"});
      // Columns are node, x, y, largest speed and its two velocity components; for node 2 the
      // speed 2 is the length of (1.2, 1.6).
      dahv.insert(dahv.end(),
                  {"          1   0.000000000000E+00   0.000000000000E+00   0.500000000000E+00"
                   "   0.300000000000E+00  -0.400000000000E+00",
                   "          2   0.100000000000E+03   0.000000000000E+00   0.200000000000E+01"
                   "   0.120000000000E+01   0.160000000000E+01",
                   "          3   0.000000000000E+00   0.100000000000E+03   0.000000000000E+00"
                   "   0.000000000000E+00   0.000000000000E+00"});
    }
    EXPECT_EQ(read_lines("outputs/maxelev_" + rank4(myrank)), elev) << np;
    EXPECT_EQ(read_lines("outputs/maxdahv_" + rank4(myrank)), dahv) << np;
    EXPECT_EQ(std::string(orvane::trim_right(fdb)), "maxdahv_" + rank4(myrank));
  }
}

TEST_F(Finalize, WarningAboveHalfADiffusionNumber) {
  // The limit is strict: exactly 0.5 gives no warning, 0.5000001 gives one.
  const struct {
    double difnum;
    int lines;
  } cases[] = {{0, 0}, {0.5, 0}, {0.5000001, 1}};
  for (const auto& c : cases) {
    orvane_test::open_run_logs();  // the warning file anew
    difnum_max_l2 = c.difnum;
    ASSERT_EQ(abort_text(orvane::orvane_finalize), "");
    const auto lines = read_lines("outputs/nonfatal_" + rank4(myrank));
    // rfind from position 0 matches only at the line's start, so the value printed after the colon
    // is not compared.
    const auto warnings = std::count_if(lines.begin(), lines.end(), [](const std::string& l) {
      return l.rfind(" MAIN: max. diffusion # exceeds 0.5:", 0) == 0;
    });
    EXPECT_EQ(warnings, c.lines) << c.difnum;
  }
}

TEST_F(Finalize, CompletionLineAndNoFileLeftOpen) {
  // Files of the run: output channels, a custom output, the run logs.
  ASSERT_TRUE(
      orvane::open_unit(orvane::unit::ichan_first, "outputs/a", orvane::FileStatus::replace));
  ASSERT_TRUE(
      orvane::open_unit(orvane::unit::custom_vert, "outputs/b", orvane::FileStatus::replace));
  ASSERT_TRUE(orvane::open_unit(1999, "outputs/c", orvane::FileStatus::replace));
  ASSERT_EQ(abort_text(orvane::orvane_finalize), "");
  // The range takes in unit 1999 opened above; standard output is exempt.
  for (int u = 1; u <= 2000; ++u)
    if (u != orvane::unit::stdout_unit) {
      EXPECT_FALSE(orvane::unit_is_open(u)) << u;
    }
  if (myrank != 0) return;
  const auto log = read_lines("mirror.out");
  // Guards the index size() - 2 below.
  ASSERT_GE(log.size(), 2u);
  EXPECT_EQ(log[log.size() - 2], "");
  EXPECT_TRUE(std::regex_match(log.back(),
                               std::regex(R"(Run completed successfully at \d{8}, \d{6}\.\d{3})")))
      << log.back();
}

TEST_F(Finalize, StructuresReleasedWhenTheRunHasThem) {
  for (int on : {0, 1}) {
    orvane_test::open_run_logs();
    hydraulic_structures::init_hydraulic_structures(2);
    ihydraulics = on;
    ASSERT_EQ(abort_text(orvane::orvane_finalize), "");
    // With ihydraulics 0 the arrays must survive finalisation, with 1 they must be gone.
    EXPECT_EQ(hydraulic_structures::structures.allocated(), on == 0) << on;
    // Frees what the first pass kept, so the next init starts from unallocated arrays.
    hydraulic_structures::finalize_hydraulic_structures();
  }
}

}  // namespace
