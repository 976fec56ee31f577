// The initialisation sequence, its stages not built yet, and stage 1: the run files.
#include "Hydro/orvane_init.h"

#include <gtest/gtest.h>
#include <mpi.h>

#include <filesystem>
#include <functional>
#include <regex>
#include <string>

#include "Core/orvane_format.h"
#include "Core/orvane_glbl.h"
#include "Core/orvane_msgp.h"
#include "Core/orvane_units.h"
#include "Hydro/stage_not_built.h"
#include "grid_fixture.h"
#include "init_tail_fixture.h"
#include "param_file.h"
#include "test_support.h"

namespace {

using namespace orvane;
using orvane_msgp::myrank;
using orvane_msgp::nproc;
using orvane_test::abort_text;

// Runs the sequence no further than stage 1. The two integers only satisfy the call; no test here
// reads them afterwards.
void run_files() {
  int iths = -1, ntime = -1;
  orvane_init_upto(1, iths, ntime);
}

TEST(InitRunFiles, WarningFileOnEveryProcessTheOthersOnRankZero) {
  orvane_test::TempDir tmp;
  run_files();
  // Checked on every rank with no barrier before it, so it holds only if stage 1 itself keeps the
  // other ranks back until rank 0 has made the file.
  EXPECT_TRUE(std::filesystem::exists("fatal_errors.11"))
      << "rank " << myrank << " went on before rank 0 had created the fatal-error file";
  const struct {
    int u;
    const char* path;
  } rank0_files[] = {{unit::fatal_errors, "fatal_errors.11"},
                     {unit::total_tr, "total_TR.dat"},
                     {unit::flux, "flux.dat"},
                     {unit::total, "total.dat"},
                     {unit::cg_info, "CG_solver_info.dat"},
                     {unit::mirror, "mirror.out"}};
  for (const auto& f : rank0_files) {
    // The unit must be open on rank 0 and closed on all others, so the path is compared on rank 0
    // alone.
    EXPECT_EQ(unit_is_open(f.u), myrank == 0) << f.path;
    if (myrank == 0) {
      EXPECT_EQ(unit_path(f.u), f.path);
    }
  }
  // Spelled out instead of formatted, so the expected names do not depend on the code under test.
  const char* const warning[] = {"nonfatal_0000", "nonfatal_0001", "nonfatal_0002", "nonfatal_0003",
                                 "nonfatal_0004"};
  // Five names for at most four processes: warning[myrank] stays in range, and at least one name
  // is left over that must not exist.
  ASSERT_LE(nproc, 4);
  EXPECT_EQ(unit_path(unit::nonfatal), std::string("outputs/") + warning[myrank]);
  // fdb is compared with its blank padding to 72 characters, while lfdb counts only the name: 9
  // characters of "nonfatal_" plus 4 digits make 13.
  EXPECT_EQ(orvane_glbl::fdb, pad_to(warning[myrank], 72));
  EXPECT_EQ(orvane_glbl::lfdb, 13);
  EXPECT_EQ(orvane_glbl::version.size(), 48u);
  // regex_match must cover the whole string, so the padding of the 48 characters is trimmed first.
  EXPECT_TRUE(std::regex_match(std::string(trim_right(orvane_glbl::version)),
                               std::regex(R"(orvane \d+\.\d+\.\d+)")))
      << orvane_glbl::version;
  // Every rank must have passed stage 1 before any rank looks for the others' files. On 3
  // processes, 0000 to 0002 must then exist and 0003 and 0004 must not.
  MPI_Barrier(orvane_msgp::comm);
  for (int r = 0; r <= 4; ++r)
    EXPECT_EQ(std::filesystem::exists(std::string("outputs/") + warning[r]), r < nproc)
        << warning[r];
}

TEST(InitRunFiles, LaterAbortsReachTheFatalFileFromRankZeroOnly) {
  orvane_test::TempDir tmp;
  run_files();
  const int other = nproc - 1;  // rank 2 on three processes
  if (myrank == 0) {
    EXPECT_EQ(abort_text([] { orvane_msgp::parallel_abort("STEP: stop on rank 0"); }),
              "STEP: stop on rank 0");
  }
  // On one process the last rank is rank 0, which has already done its abort above, so this one is
  // skipped.
  if (other > 0 && myrank == other) {
    EXPECT_EQ(abort_text([] { orvane_msgp::parallel_abort("STEP: stop elsewhere"); }),
              "STEP: stop elsewhere");
  }
  // Rank 0 reads the file only after the other rank's abort is over; otherwise a line wrongly
  // written by that rank could be missed.
  MPI_Barrier(orvane_msgp::comm);
  if (myrank == 0) {
    // The whole content is compared, so a second line from the other rank would fail the test.
    EXPECT_EQ(orvane_test::read_file("fatal_errors.11"), "   0: ABORT: STEP: stop on rank 0\n");
  }
}

// A hot start without its hotstart.in stops inside stage 14: every earlier stage ran in its
// order.
TEST(InitStages, SequenceRunsTheBuiltStagesThenStopsAtTheFirstNotBuilt) {
  orvane_test::TempDir tmp;
  orvane_test::ParamFile param;
  param.set("ihot", "1");
  param.write_shared();
  orvane_gridgen::Channel c;
  // The property files below depend on this size: 6 x 2 cells of two triangles give 24 elements,
  // and 7 x 3 points give 21 nodes.
  c.nx = 6, c.ny = 2;
  orvane_test::write_channel(c);
  // one open boundary of 3 nodes without conditions (temperature, salinity, sediment)
  orvane_test::write_shared("bctides.in", "start\n0 50\n0\n1\n3 0 0 0 0 0\n");
  orvane_test::write_sediment_in();
  // the property files of the base parameters (drag coefficients, closure limits, TVD)
  auto gr3 = [](const char* name, const char* value) {
    // One value per node follows the header, with no element table.
    std::string t = "property\n24 21\n";
    for (int k = 1; k <= 21; ++k) t += std::to_string(k) + " 0 0 " + value + "\n";
    orvane_test::write_shared(name, t);
  };
  gr3("drag.gr3", "0.0025");
  gr3("diffmin.gr3", "1e-6");
  gr3("diffmax.gr3", "1");
  gr3("SED_hvar_1.ic", "0");  // read on a hot start too
  // One line per element, hence 24 and not 21.
  std::string tvd;
  for (int k = 1; k <= 24; ++k) tvd += std::to_string(k) + " 1\n";
  orvane_test::write_shared("tvd.prop", tvd);
  init_state_reset();  // message tables another test may have left
  int iths = -1, ntime = -1;
  // abort_text hands the message back and the test goes on, so the globals checked below show how
  // far the sequence came.
  EXPECT_EQ(abort_text([&] { orvane_init(iths, ntime); }), "INIT: hotstart.in: cannot open");
  EXPECT_TRUE(unit_is_open(unit::nonfatal)) << "stage 1 ran before the stop";
  EXPECT_EQ(orvane_glbl::ntracers, 3) << "stage 2 ran before the stop";
  EXPECT_TRUE(orvane_glbl::delj.allocated()) << "stages 3 to 6 ran before the stop";
  EXPECT_EQ(trim_right(orvane_glbl::start_time), "start") << "stages 7 to 9 ran before the stop";
  EXPECT_EQ(orvane_glbl::mnei_kr, 3) << "stages 10 to 13 ran before the stop";
  init_bnd_reset();
  init_state_reset();
}

TEST(InitStages, EachStageNotBuiltStopsWithItsName) {
  const struct {
    std::function<void()> run;
    const char* text;
  } cases[] = {
      {[] { stage_not_built("STEP", "bottom drag"); }, "STEP: stage not built: bottom drag"},
      {[] { stage_not_built("MAIN", "maximum files"); }, "MAIN: stage not built: maximum files"},
  };
  for (const auto& c : cases) EXPECT_EQ(abort_text(c.run), c.text);
}

// The rank is an argument, so large ranks are tested without that many processes. Four digits are
// a minimum width: rank 7 gives 9 + 4 = 13 characters, rank 12345 gives 9 + 5 = 14.
TEST(InitStages, PerProcessFileNames) {
  const struct {
    const char* stem;
    int rank;
    const char* name;
    int length;
  } cases[] = {
      {"nonfatal_", 0, "nonfatal_0000", 13},
      {"nonfatal_", 7, "nonfatal_0007", 13},
      {"nonfatal_", 9999, "nonfatal_9999", 13},
      {"nonfatal_", 12345, "nonfatal_12345", 14},  // four columns would give "****" to all
      {"local_to_global_", 3, "local_to_global_0003", 20},
  };
  for (const auto& c : cases) {
    // The result comes back through the globals fdb and lfdb, which each call overwrites, so both
    // are checked before the next case.
    name_rank_file(c.stem, c.rank);
    EXPECT_EQ(orvane_glbl::fdb, pad_to(c.name, 72));
    EXPECT_EQ(orvane_glbl::lfdb, c.length) << c.name;
  }
}

}  // namespace
