// Stage 15: the global output files of the first stack, the grid description of each process,
// the first levels and densities, the log lines and the wet/dry state handed to the step.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "Core/orvane_format.h"
#include "Core/orvane_glbl.h"
#include "Core/orvane_msgp.h"
#include "Core/orvane_units.h"
#include "init_tail_fixture.h"

namespace {

using namespace orvane_glbl;
using orvane::rank4;
using orvane_msgp::myrank;
using orvane_msgp::nproc;
using orvane_test::Cells;
using orvane_test::Channel;
using orvane_test::read_file;
using orvane_test::write_shared;

Channel channel(int nx, int ny, Cells cells = Cells::tri) {
  Channel c;
  c.nx = nx, c.ny = ny, c.cells = cells, c.open_west = c.open_east = true;
  c.dx = 100, c.dy = 80, c.nvrt = 3, c.depth0 = 5;
  return c;
}

class InitOutput : public orvane_test::InitTail {};

// Line 1 of both files: ne_global, np_global, nvrt, nproc, ntrs(1..10), one blank and ten
// columns each.
constexpr const char* kLine1 =
    "          4          6          3          2          1          1          0          0"
    "          1          0          0          0          0          0\n";
// The header of both files: the three texts of 48 characters, then nrec, dt nspool, nspool,
// nvrt, kz, h0, h_s, h_c, theta_b, theta_f, then the S levels alone (kz = 1).
constexpr const char* kHeader =
    " Header:\n"
    "DataFormat v5.0                                 \n"
    "orvane test                                     \n"
    "2000-01-01 00:00 UTC                            \n"
    "            3 1000          10           3           1 0.01 15 5 0.7 5\n"
    "  -1 -0.5 0\n";

TEST_F(InitOutput, GridDescriptionOfEachProcess) {
  if (nproc != 2) GTEST_SKIP() << "the files below are those of two processes";
  orvane_test::TempDir tmp;
  // Nodes 1 2 3 at y = 0 and 4 5 6 at y = 80, 100 m apart; two triangles per cell, elements
  // 1 and 2 (nodes 1 2 5, 1 5 4) on rank 0, 3 and 4 (2 3 6, 2 6 5) on rank 1; 5 m deep.
  const auto halves = [](int ie) { return ie <= 2 ? 0 : 1; };
  write_setup(channel(2, 1));
  ASSERT_EQ(run(halves, true), "");
  const std::string want[2] = {
      std::string(kLine1) +
          " local to global mapping:\n"
          "            2\n            1           1\n            2           2\n"
          "            4\n            1           1\n            2           2\n"
          "            3           5\n            4           4\n"
          "            5\n            1           1\n            2           2\n"
          "            3           3\n            4           4\n            5           5\n" +
          kHeader +
          "            4           2 0 0 5           1 100 0 5           1 100 80 5           1"
          " 0 80 5           1           3           1           2           3           3"
          "           1           3           4\n",
      std::string(kLine1) +
          " local to global mapping:\n"
          "            2\n            1           3\n            2           4\n"
          "            4\n            1           2\n            2           3\n"
          "            3           6\n            4           5\n"
          "            5\n            1           6\n            2           7\n"
          "            3           8\n            4           9\n            5           1\n" +
          kHeader +
          "            4           2 100 0 5           1 200 0 5           1 200 80 5           1"
          " 100 80 5           1           3           1           2           3           3"
          "           1           3           4\n"};
  EXPECT_EQ(read_file("outputs/local_to_global_" + rank4(myrank)), want[myrank]);
  EXPECT_EQ(std::string(orvane::trim_right(fdb)), "local_to_global_" + rank4(myrank));
  EXPECT_EQ(lfdb, 20);
}

TEST_F(InitOutput, GridDescriptionInDegrees) {
  orvane_test::TempDir tmp;
  Channel c = channel(2, 1);
  c.lonlat = true, c.dx = c.dy = 0.01, c.x0 = 90, c.y0 = -45;
  write_setup(c);
  ics = 2;
  ASSERT_EQ(run(blocks(), true), "");
  // Node 1 at pi / 2 and -pi / 4 radians: 90 and -45, exactly, in single precision.
  const auto lines = orvane_test::read_lines("outputs/local_to_global_" + rank4(myrank));
  ASSERT_FALSE(lines.empty());
  const int ip = local_of(ipgl, 1);
  if (ip == 0 || ip > np) return;
  // The record: np, ne, then x, y, dp00, kbp00 of each resident node in turn.
  const std::string node1 = " 90 -45 5           1";
  const std::string& last = lines.back();
  EXPECT_NE(last.find(node1), std::string::npos) << last;
  if (ip == 1) {
    const std::string head = orvane::free_format(np, ne) + node1;
    EXPECT_EQ(last.substr(0, head.size()), head);
  }
}

TEST_F(InitOutput, Rank12OfThirteen) {
  if (nproc != 13) GTEST_SKIP() << "thirteen processes";
  orvane_test::TempDir tmp;
  write_setup(channel(7, 1));  // 14 triangles, at least one per process
  ASSERT_EQ(run(blocks(), true), "");
  if (myrank != 12) return;
  EXPECT_EQ(std::string(orvane::trim_right(fdb)), "local_to_global_0012");
  const auto lines = orvane_test::read_lines("outputs/local_to_global_0012");
  ASSERT_FALSE(lines.empty());
  const std::string& first = lines[0];
  ASSERT_EQ(first.size(), 14u * 11u) << first;
  const int want[14] = {14, 16, 3, 13, 1, 1, 0, 0, 1, 0, 0, 0, 0, 0};
  for (int f = 0; f < 14; ++f) {
    const std::string field = first.substr(std::size_t(f) * 11, 11);
    EXPECT_EQ(field, " " + orvane::fmt_i(want[f], 10)) << "field " << f + 1;
  }
}

TEST_F(InitOutput, OutputFilesOfTheRowsSwitchedOn) {
  orvane_test::TempDir tmp;
  write_setup(channel(6, 2));
  // A file of an earlier run is replaced.
  const std::string elev = "outputs/1_" + rank4(myrank) + "_elev.61";
  orvane_test::write_file(elev, "left by an earlier run");
  ASSERT_EQ(run(blocks(), true), "");
  namespace fs = std::filesystem;
  std::vector<std::string> mine;
  for (const auto& e : fs::directory_iterator("outputs")) {
    const std::string n = e.path().filename().string();
    if (n.rfind("1_" + rank4(myrank) + "_", 0) == 0) mine.push_back(n);
  }
  std::sort(mine.begin(), mine.end());
  const std::string r = rank4(myrank);
  EXPECT_EQ(mine, (std::vector<std::string>{"1_" + r + "_elev.61", "1_" + r + "_hvel.64"}));
  orvane::flush_units();
  for (const auto& n : mine) EXPECT_EQ(fs::file_size("outputs/" + n), 0u) << n;
  // Every row has its own channel, the one its file is open on.
  EXPECT_EQ(ifile, 1);
  EXPECT_EQ(ifile_char, "1           ");
  EXPECT_EQ(ifile_len, 1);
  for (int i = 1; i <= noutput; ++i) {
    EXPECT_EQ(orvane::unit_is_open(ichan[i]), iof[i] == 1) << i;
    for (int j = 1; j < i; ++j) EXPECT_NE(ichan[i], ichan[j]);
  }
  EXPECT_EQ(orvane::unit_path(ichan[1]), elev);
}

TEST_F(InitOutput, DensitiesAndLogLines) {
  orvane_test::TempDir tmp;
  Channel c = channel(6, 2);
  c.depth = [](double x, double) { return x > 350 ? -1.0 : 5.0; };
  write_setup(c);
  ASSERT_EQ(run(blocks(), true), "");
  int dry = 0;
  for (int i = 1; i <= npa; ++i)
    for (int k = 1; k <= nvrt; ++k) {
      if (idry(i) == 1) {
        ++dry;
        EXPECT_EQ(prho(k, i), -99) << iplg(i);
      } else {
        EXPECT_GT(prho(k, i), 1000) << iplg(i);
      }
    }
  EXPECT_GT(orvane_msgp::allreduce_sum(dry, "dry"), 0);
  for (int e = 1; e <= nea; ++e)
    for (int k = 1; k <= nvrt; ++k) {
      EXPECT_EQ(erho(k, e) == -99, idry_e(e) == 1) << ielg(e);
      EXPECT_EQ(rho_mean(k, e), 0);
    }
  for (int i = 1; i <= npa; ++i) EXPECT_EQ(etaic(i), eta2(i));
  EXPECT_EQ(iths_main, 0);
  if (myrank != 0) return;
  orvane::flush_units();
  const auto log = orvane_test::read_lines("mirror.out");
  const std::vector<std::string> want = {
      "Done initializing variables",
      "Done initializing outputs",
      " done computing initial vgrid...",
      " done computing initial nodal vel...",
      " done computing initial density...",
      orvane::free_format("time stepping begins...", 1, kNtime),
  };
  auto at = log.end();
  for (auto it = log.begin(); it != log.end(); ++it)
    if (*it == want[0]) at = it;
  ASSERT_NE(at, log.end());
  EXPECT_EQ(std::vector<std::string>(at, log.end()), want);
}

TEST_F(InitOutput, NoDrySideNextToAWetElement) {
  orvane_test::TempDir tmp;
  for (int inunfl_case : {0, 1}) {
    Channel c = channel(9, 3);
    write_setup(c);
    // 6 m below the surface past x = 450: the end of the channel falls dry.
    write_shared("elev.ic", ic_text([this](int j) { return node_x(j) > 450 ? -6.0 : 0.0; }));
    ASSERT_EQ(run(blocks(), true,
                  [&] {
                    orvane_init_mod::ic_elev = 1;
                    inunfl = inunfl_case;
                  }),
              "")
        << inunfl_case;
    int dry = 0, wet = 0;
    for (int j = 1; j <= ns; ++j) {
      const int e1 = isdel(1, j), e2 = isdel(2, j);
      const bool wet_next = (e1 > 0 && idry_e(e1) == 0) || (e2 > 0 && idry_e(e2) == 0);
      EXPECT_EQ(idry_s(j), wet_next ? 0 : 1) << "side " << islg(j) << " inunfl " << inunfl_case;
      (wet_next ? wet : dry) += 1;
    }
    EXPECT_GT(orvane_msgp::allreduce_sum(dry, "dry"), 0);
    EXPECT_GT(orvane_msgp::allreduce_sum(wet, "wet"), 0);
  }
}

}  // namespace
