// Stages 7 to 9: the boundary table of bctides.in with every type and refusal, the tidal
// potential's latitude functions, Flather means on cut boundaries, the first records of the
// text and direct-access histories with their start tests, and the point sources and sinks.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <numbers>
#include <string>
#include <vector>

#include "Core/orvane_format.h"
#include "Core/orvane_glbl.h"
#include "Core/orvane_msgp.h"
#include "Core/orvane_units.h"
#include "Hydro/history_files.h"
#include "Hydro/orvane_init.h"
#include "bnd_channel.h"
#include "direct_records.h"
#include "grid_fixture.h"
#include "test_support.h"

namespace {

using namespace orvane_glbl;
using orvane::free_format;
using orvane::history_files;
using orvane_msgp::myrank;
using orvane_msgp::nproc;
using orvane_test::abort_text;
using orvane_test::write_shared;

constexpr double kPi = std::numbers::pi;

using Owner = std::function<int(int)>;

// Rank 0 removes the file between two meetings of all ranks.
using orvane_test::remove_shared;

// The lambda captures nothing, so the element count and nproc are read each time an owner is asked
// for, not when the lambda is made. The same callback therefore follows whatever grid and process
// count are current.
Owner blocks() {
  return [](int ie) {
    return orvane_test::block_owner(ie, orvane_test::hgrid_element_count(), nproc);
  };
}

using orvane_test::kBndChannelWest;

// bctides.in without tidal potential, with the frequencies M2 and S2 (S2's argument 360
// degrees), then the boundary blocks.
std::string bctides(const std::string& blocks, int nope = 2) {
  return "2000-01-01 00:00 start\n0 50.\n2\nM2\n1.4e-4 1 0\nS2\n1.5e-4 0.9 360\n" +
         std::to_string(nope) + "\n" + blocks;
}

// Fixture for stages 7 to 9. A test calls grid() once, writes its input files and then calls
// stages(), as often as it likes, comparing the abort text and the global tables. Parameters,
// tables and the module set are globals, so SetUp gives each test the same start and TearDown
// clears what the stages built. A test that needs other tracer counts mostly calls modules()
// before grid().
class InitBnd : public ::testing::Test {
 protected:
  void SetUp() override {
    // Run parameters stage 2 would set; each test changes what it needs.
    indvel = 1, inunfl = 0, iflux = 0, nonhydro = 0, prmsl_ref = 101000, ics = 1;
    rearth_eq = rearth_pole = 6378206.4;
    dt = 100, ihydraulics = 0, if_source = 0;
    modules(1, 1, 0);
  }
  // The owner hook and the tables outlive the test object, so they are cleared here and the next
  // test in this process starts without this one's partition, boundary tables or grid state.
  void TearDown() override {
    orvane::init_owner_hook = nullptr;
    orvane::init_bnd_reset();
    orvane::init_state_reset();
  }
  // Tracer slots TEM, SAL and SED with these counts.
  static void modules(int tem, int sal, int sed) {
    orvane_test::bnd_channel_modules(tem, sal, sed);
  }
  // The channel with `nvrt` levels, through stages 3 to 6.
  static void grid(int levels = 3, const Owner& owner = blocks()) {
    orvane_test::bnd_channel_grid(levels, owner);
  }
  // Stages 7 to `last` afresh on the grid of grid(); the abort text or "".
  static std::string stages(int last) {
    // Only the results of the boundary stages are dropped; the grid stays. That lets one test
    // rewrite an input file and run again without setting the grid up anew.
    orvane::init_bnd_reset();
    // Later stages use what earlier ones stored, so they run in order up to `last`: 7 reads the
    // boundary table only, 8 adds the time histories, 9 the structures and sources. An abort in
    // one stage keeps the following ones from running.
    return abort_text([last] {
      orvane::init_boundary_conditions();
      if (last >= 8) orvane::init_time_histories();
      if (last >= 9) orvane::init_structures_sources();
    });
  }
};

// ---------------------------------------------------------------- bctides.in
// Each block of boundary 1 is followed by the header of boundary 2: a block that takes one
// line too few reads a value line as that header, one too many runs into the end of file.
TEST_F(InitBnd, EveryBoundaryTypeReadsItsLinesAndSetsItsTables) {
  orvane_test::TempDir tmp;
  grid();
  // A tracer boundary of type 1 has its file opened already in stage 7, so these two must exist
  // for the "histories" case. No elev.th or flux.th is written, although the same case asks for
  // both: stage 7 passes without them.
  write_shared("TEM_1.th", "0 1\n");
  write_shared("SAL_1.th", "0 1\n");
  const std::string quiet = "3 0 0 0 0\n";
  // One amplitude and phase pair per node of the four-node boundary, for each frequency. The last
  // M2 pair is split over two lines, so a reader that takes one line as one pair would fail here.
  const std::string elev_harmonics =
      "M2\n0.1 90\n0.2 180\n0.3 270\n0.4\n360\nS2\n0.5 0\n0.6 45\n"
      "0.7 0\n0.8 0\n";
  // Four numbers per node: amplitude and phase of u, then amplitude and phase of v. In M2 the
  // third node's final phase stands on a line of its own, to test that values are gathered across
  // line ends.
  const std::string vel_harmonics =
      "M2\n1 90 2 180\n3 0 4 0\n5 0 6\n0\n7 0 8 360\n"
      "S2\n-1 0 -2 0\n-3 0 -4 0\n-5 0 -6 0\n-7 0 -8 45\n";
  // Phases go from degrees to radians, which can round in the last digits, so they are compared
  // with a small absolute tolerance; amplitudes are stored as read and compared exactly.
  auto near = [](double a, double b) { return std::abs(a - b) <= 1e-14; };
  const struct Case {
    const char* what;
    std::string blocks;
    std::function<void()> check;
  } cases[] = {
      {"no conditions", "4 0 0 0 0\n" + quiet,
       [] {
         EXPECT_EQ(lflbc, 0);
         EXPECT_EQ(itrtype(1, 1), 0);
         EXPECT_EQ(itrtype(2, 1), 0);
         // With modules(1, 1, 0) only the first two tracer slots are in use; the others take no
         // column in the header and keep the fill value -99.
         EXPECT_EQ(itrtype(3, 1), -99);
         EXPECT_EQ(itrtype(itr_sed, 2), -99);
         EXPECT_EQ(trobc(1, 1), 0);
         // These are counts and cannot be negative, so a zero sum means that each of them is zero.
         EXPECT_EQ(nettype + nfltype + nettype2 + nfltype2 + nnode_et + nnode_fl, 0);
       }},
      {"histories", "4 1 1 1 1\n0.5\n0.25\n" + quiet,
       [] {
         EXPECT_EQ(nettype, 1);
         EXPECT_EQ(nfltype, 1);
         EXPECT_EQ(ntrtype1[1], 1);
         EXPECT_EQ(ntrtype1[2], 1);
         EXPECT_EQ(lflbc, 1);
         EXPECT_EQ(trobc(1, 1), 0.5);
         EXPECT_EQ(trobc(2, 1), 0.25);
         // The list is indexed by tracer number from 1; entry 0 is unused, hence size 3 for two
         // tracers.
         ASSERT_EQ(history_files.tr.size(), 3u);
         EXPECT_TRUE(history_files.tr[1].is_open());
         EXPECT_EQ(history_files.tr[1].name(), "TEM_1.th");
         EXPECT_EQ(history_files.tr[2].name(), "SAL_1.th");
       }},
      {"constants", "4 2 2 2 2\n0.25\n-40\n12.5\n0.5\n31\n1\n" + quiet,
       [] {
         // The value lines follow the header's column order: elevation 0.25, discharge -40, then
         // for each tracer its constant and its nudging factor, 12.5 with 0.5 and 31 with 1.
         EXPECT_EQ(eth(1, 1), 0.25);
         EXPECT_EQ(qthcon(1), -40);
         EXPECT_EQ(trth(1, 1, 1, 1), 12.5);
         EXPECT_EQ(trth(2, 1, 1, 1), 31);
         EXPECT_EQ(trobc(1, 1), 0.5);
         EXPECT_EQ(trobc(2, 1), 1);
         EXPECT_EQ(lflbc, 1);
       }},
      {"harmonics", "4 3 3 3 3\n" + elev_harmonics + "M2\n-50 90\nS2\n-60 360\n0\n1\n" + quiet,
       [&] {
         const double amplitudes[] = {0.1, 0.2, 0.3, 0.4};
         for (int n = 1; n <= 4; ++n) EXPECT_EQ(emo(1, n, 1), amplitudes[n - 1]);
         EXPECT_TRUE(near(efa(1, 1, 1), kPi / 2));
         EXPECT_TRUE(near(efa(1, 3, 1), 1.5 * kPi));
         // The 360 comes from the continuation line. It has to stay a full turn, 2 pi, and not be
         // folded back to 0.
         EXPECT_DOUBLE_EQ(efa(1, 4, 1), 2 * kPi);
         EXPECT_EQ(emo(1, 4, 2), 0.8);
         EXPECT_TRUE(near(efa(1, 2, 2), kPi / 4));
         // A harmonic discharge has one amplitude and phase per frequency for the whole boundary,
         // kept in the entry of node 1.
         EXPECT_EQ(vmo(1, 1, 1), -50);
         EXPECT_TRUE(near(vfa(1, 1, 1), kPi / 2));
         EXPECT_EQ(vmo(1, 1, 2), -60);
         EXPECT_DOUBLE_EQ(vfa(1, 1, 2), 2 * kPi);
         EXPECT_EQ(itrtype(1, 1), 3);
         EXPECT_EQ(trobc(2, 1), 1);
         EXPECT_EQ(nettype2 + nfltype2, 0);
       }},
      {"node histories", "4 4 4 4 4\n1\n0.5\n" + quiet,
       [] {
         EXPECT_EQ(nettype2, 1);
         EXPECT_EQ(nnode_et, 4);
         EXPECT_EQ(nfltype2, 1);
         EXPECT_EQ(nnode_fl, 4);
         EXPECT_EQ(nnode_tr2[1], 4);
         EXPECT_EQ(nnode_tr2[2], 4);
         EXPECT_EQ(nettype + nfltype, 0);
       }},
      {"histories with harmonics",
       "4 5 5 0 2\n" + elev_harmonics + vel_harmonics + "33\n0.75\n" + "3 4 4 0 0\n",
       [&] {
         // Both boundaries count here: type 5 on the first and type 4 on the second each need node
         // histories, so the node total is 4 + 3 = 7. The same sum holds for velocity.
         EXPECT_EQ(nettype2, 2);
         EXPECT_EQ(nnode_et, 7);
         EXPECT_EQ(nfltype2, 2);
         EXPECT_EQ(nnode_fl, 7);
         EXPECT_EQ(emo(1, 2, 1), 0.2);
         EXPECT_EQ(umo(1, 1, 1), 1);
         EXPECT_TRUE(near(ufa(1, 1, 1), kPi / 2));
         EXPECT_EQ(vmo(1, 1, 1), 2);
         EXPECT_TRUE(near(vfa(1, 1, 1), kPi));
         EXPECT_EQ(vmo(1, 3, 1), 6);  // split over two lines
         EXPECT_DOUBLE_EQ(vfa(1, 4, 1), 2 * kPi);
         EXPECT_EQ(umo(1, 4, 2), -7);
         EXPECT_TRUE(near(vfa(1, 4, 2), kPi / 4));
         EXPECT_EQ(itrtype(1, 1), 0);
         EXPECT_EQ(trth(2, 1, 1, 1), 33);
         EXPECT_EQ(trobc(2, 1), 0.75);
       }},
      {"relaxed velocity histories",
       "4 1 -4 0 0\n0.5 2.5\n3 3 -5 0 0\nM2\n1 0\n2 0\n3 0\n"
       "S2\n4 0\n5 0\n6 0\n0.125\n4\nM2\n1 0 1 0\n2 0 2 0\n"
       "3 0 3 0\nS2\n4 0 4 0\n5 0 5 0\n6 0 6 0\n",
       [] {
         // The negative types carry two relaxation factors. On boundary 2 they come after the
         // elevation harmonics and before the velocity harmonics, and they are split over two
         // lines (0.125, then 4).
         EXPECT_EQ(vobc1(1), 0.5);
         EXPECT_EQ(vobc2(1), 2.5);
         EXPECT_EQ(vobc1(2), 0.125);
         EXPECT_EQ(vobc2(2), 4);
         EXPECT_EQ(nettype, 1);
         EXPECT_EQ(nfltype2, 2);
         EXPECT_EQ(nnode_fl, 7);
         EXPECT_EQ(emo(2, 3, 2), 6);
         EXPECT_EQ(umo(2, 3, 2), 6);
         EXPECT_EQ(vmo(2, 1, 1), 1);
       }},
      {"Flather",
       "4 0 -1 0 0\nmean elevation\n0.25\n0.5\n0.75\n1\nmean velocity\n11 12 13\n21 22\n"
       "23\n31 32 33\n41 42 43\n" +
           quiet,
       [] {
         // The input spells node and level into each value: level 2 of node 3 must be 32. A
         // profile stored with the two indices swapped would give 23.
         for (int n = 1; n <= 4; ++n)
           for (int k = 1; k <= 3; ++k) EXPECT_EQ(uthnd(k, n, 1), 10 * n + k);
         // Boundary 2 is not of Flather type, so its profile keeps the fill value.
         EXPECT_EQ(uthnd(1, 1, 2), -99);
         int set = 0;
         for (int ip = 1; ip <= npa; ++ip)
           for (int n = 1; n <= 4; ++n)
             if (iplg(ip) == kBndChannelWest[n - 1]) {
               EXPECT_EQ(eta_mean(ip), 0.25 * n);
               ++set;
             }
         // A node can be held by several processes, so the total over all ranks is at least 4 and
         // may be more. The sum is a collective call: every rank has to reach it.
         EXPECT_GE(orvane_msgp::allreduce_sum(set, "test"), 4);
       }},
      {"rating curves, equal", "4 0 -2 0 0\n1 2 3 4\n3 0 -2 0 0\n1 2 3 4\n",
       [] {
         for (int k = 1; k <= 4; ++k) EXPECT_EQ(disch_coef[k], k);
         EXPECT_EQ(lflbc, 1);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    write_shared("bctides.in", bctides(c.blocks));
    // An assertion, because the tables checked below have no meaning once stage 7 has aborted.
    ASSERT_EQ(stages(7), "");
    EXPECT_EQ(start_time, orvane::pad_to("2000-01-01 00:00 start", 48));
    EXPECT_EQ(nbfr, 2);
    EXPECT_EQ(ff(2), 0.9);
    EXPECT_DOUBLE_EQ(face(2), 2 * kPi);
    EXPECT_EQ(ntip, 0);
    // With no tidal constituents the tables of the potential are not created at all.
    EXPECT_FALSE(tamp.allocated());
    c.check();
  }
}

TEST_F(InitBnd, EachRefusalHasItsText) {
  orvane_test::TempDir tmp;
  grid();
  const std::string quiet = "3 0 0 0 0\n";
  // Each entry holds a whole bctides.in and the exact abort text expected. The numbers in the
  // texts place the fault: "5 0 0 0 0" on boundary 1 gives 1, 5, 4, that is the boundary, the
  // count read and the count in the grid.
  const struct Case {
    std::string text, want;
    // Count of the temperature slot, 1 unless an entry says otherwise. The entry with 0 takes the
    // slot away, so that the tally of tracer modules no longer agrees.
    int tem = 1;
  } cases[] = {
      {bctides("4 0 0 0 0\n" + quiet, 3), free_format("Inconsistent # of open bnds", 3, 2)},
      {bctides("5 0 0 0 0\n" + quiet),
       free_format("Inconsistent # of nodes at open boundary", 1, 5, 4)},
      {bctides("4 0 0 0 0\n4 0 0 0 0\n"),
       free_format("Inconsistent # of nodes at open boundary", 2, 4, 3)},
      {bctides("4 6 0 0 0\n" + quiet), "Invalid iettype"},
      {bctides("4 -1 0 0 0\n" + quiet), "Invalid iettype"},
      {bctides("4 0 -4 0 0\n0 0\n" + quiet),
       free_format("vel. obc needs elev. to be specified: ", 1)},
      {bctides("4 1 0 0 0\n3 0 -5 0 0\n0 0\n"),
       free_format("vel. obc needs elev. to be specified: ", 2)},
      {bctides("4 1 -1 0 0\n" + quiet), free_format("Flather obc requires iettype=0:", 1)},
      {bctides("4 2 -2 0 0\n0\n1 2 3 4\n" + quiet),
       free_format("Discharge obc requires iettype=0:", 1)},
      {bctides("4 0 6 0 0\n" + quiet), free_format("Invalid ifltype:", 6)},
      {bctides("4 0 -3 0 0\n" + quiet), free_format("Invalid ifltype:", -3)},
      {bctides("4 0 0 5 0\n" + quiet), free_format("Wrong itrtype:", 1, 5)},
      {bctides("4 0 0 0 -1\n" + quiet), free_format("Wrong itrtype:", 1, -1)},
      {bctides("4 0 0 3 0\n1.5\n" + quiet), free_format("Tr. obc nudging factor wrong:", 1.5, 1)},
      {bctides("4 0 0 0 0\n3 0 0 0 4\n-0.25\n"),
       free_format("Tr. obc nudging factor wrong:", -0.25, 2)},
      {bctides("4 0 0 3 0\nnan\n" + quiet), " INIT: bctides.in line 10: bad number 'nan'"},
      {bctides("4 0 -2 0 0\n1 2 3 4\n3 0 -2 0 0\n1 2 3 5\n"),
       free_format("Discharge obc: rating curves differ:", 1, 2)},
      {bctides("4 0 0 1 0\n"), " INIT: bctides.in: end of file after line 9"},
      {bctides("4 0 0 1 0\n1\n" + quiet), " INIT: TEM_1.th: cannot open"},
      {bctides("4 0 0 0 0\n" + quiet), "INIT:icount/=ntrmod", 0},
      {"", " INIT: bctides.in: end of file after line 0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // Set for every case, since the module counts are global and the case before may have changed
    // them.
    modules(c.tem, 1, 0);
    write_shared("bctides.in", c.text);
    EXPECT_EQ(stages(7), c.want);
  }
  remove_shared("bctides.in");
  EXPECT_EQ(stages(7), " INIT: bctides.in: cannot open");
}

TEST_F(InitBnd, CreationFailuresOfTheTables) {
  orvane_test::TempDir tmp;
  grid();
  write_shared("hgrid.ll", "ll\n\n");
  // The two heads steer stage 7 to a different first creation: one tidal constituent reaches the
  // potential's tables first, no constituent but one frequency reaches the harmonic tables first.
  // The tail is shared by both, as each run stops at its creation.
  const struct {
    std::string head;
    const char* want;
  } cases[] = {
      {"t\n1 50\n", "MAIN: allocation failure for tamp etc"},
      {"t\n0 50\n1\n", "MAIN: allocation failure for amig etc"},
  };
  for (const auto& c : cases) {
    write_shared("bctides.in", c.head + "M2\n2 1 1e-4 1 0\n0\n2\n4 0 0 0 0\n3 0 0 0 0\n");
    // The value is the ordinal of the creation that is to fail, 1 being the next one. It goes back
    // to 0 after the run so that later work is not hit.
    orvane::alloc_failure_at = 1;
    EXPECT_EQ(stages(7), c.want);
    orvane::alloc_failure_at = 0;
  }
}

TEST_F(InitBnd, TidalPotentialTakesLatitudesFromHgridLl) {
  orvane_test::TempDir tmp;
  grid();
  std::string ll = "ll\n" + std::to_string(ne_global) + " " + std::to_string(np_global) + "\n";
  // Every node lies at latitude 30, which gives the latitude functions simple values, while the
  // longitude is the global node number in degrees, so a coordinate given to the wrong node shows
  // up.
  for (int k = 1; k <= np_global; ++k) ll += "0 " + std::to_string(k) + " 30\n";
  write_shared("hgrid.ll", ll);
  const std::string tail = "0\n2\n4 0 0 0 0\n3 0 0 0 0\n";
  write_shared("bctides.in", "t\n1 50.\nM2\n2 0.242334 1.405189e-4 1.0 180\n" + tail);
  ASSERT_EQ(stages(7), "");
  EXPECT_TRUE(lreadll);
  EXPECT_EQ(jspc(1), 2);
  EXPECT_EQ(tamp(1), 0.242334);
  EXPECT_EQ(tfreq(1), 1.405189e-4);
  EXPECT_EQ(tnf(1), 1.0);
  EXPECT_DOUBLE_EQ(tear(1), kPi);
  EXPECT_EQ(tip_dp, 50);
  EXPECT_FALSE(amig.allocated());
  for (int ip = 1; ip <= npa; ++ip) {
    // At 30 degrees the squared sine is 0.25, so species 0 gives 3 x 0.25 - 1 = -0.25, species 1
    // the sine of 60 degrees, and species 2 the squared cosine, 0.75.
    EXPECT_NEAR(fun_lat(0, ip), -0.25, 1e-15);
    EXPECT_NEAR(fun_lat(1, ip), std::sqrt(3.0) / 2, 1e-15);
    EXPECT_NEAR(fun_lat(2, ip), 0.75, 1e-15);
    EXPECT_DOUBLE_EQ(xlon(ip), iplg(ip) * kPi / 180);
  }
  // 3 and -1 lie just outside the 0 to 2 that index fun_lat, one on each side.
  write_shared("bctides.in", "t\n1 50.\nM2\n3 0.242334 1.405189e-4 1.0 180\n" + tail);
  EXPECT_EQ(stages(7), free_format("Illegal tidal species #", 3));
  write_shared("bctides.in", "t\n1 50.\nM2\n-1 0.242334 1.405189e-4 1.0 180\n" + tail);
  EXPECT_EQ(stages(7), free_format("Illegal tidal species #", -1));
  write_shared("bctides.in", "t\n100000 50.\nM2\n1 0 0 0 0\n" + tail);
  EXPECT_NE(stages(7).find("bctides.in line 2: ntip 100000 needs"), std::string::npos);
}

// The Flather means land at the boundary nodes of every domain, whichever process owns the
// elements around them; the profiles are held everywhere.
TEST_F(InitBnd, FlatherMeansOnBoundariesCutByOwners) {
  orvane_test::TempDir tmp;
  // A row has 8 elements, so elements 1 to 8 go to process 0, 9 to 16 to process 1 and so on,
  // wrapping round when there are fewer processes than rows. Both open boundaries are then cut
  // between owners.
  grid(3, [](int ie) { return (ie - 1) / 8 % nproc; });  // one row of cells per process
  write_shared("bctides.in",
               bctides("4 0 -1 0 0\nmean\n0.25\n0.5\n0.75\n1\nvel\n1 1 1\n2 2 2\n3 3 3\n4 4 4\n"
                       "3 0 -1 0 0\nmean\n-1\n-2\n-3\nvel\n5 5 5\n6 6 6\n7 7 7\n"));
  ASSERT_EQ(stages(7), "");
  const int east[] = {5, 10, 15};
  int set = 0;
  for (int ip = 1; ip <= npa; ++ip) {
    // Nodes on neither boundary must still hold the fill value, so a mean written to a wrong local
    // node is caught as well as one left out.
    double want = -99;
    for (int n = 1; n <= 4; ++n)
      if (iplg(ip) == kBndChannelWest[n - 1]) want = 0.25 * n;
    for (int n = 1; n <= 3; ++n)
      if (iplg(ip) == east[n - 1]) want = -n;
    EXPECT_EQ(eta_mean(ip), want) << "node " << iplg(ip);
    set += want != -99;
  }
  // every boundary node set somewhere, some on each process when the rows are cut
  EXPECT_GE(orvane_msgp::allreduce_sum(set, "test"), 7);
  // Checked on each rank without asking who owns the boundary.
  for (int k = 1; k <= 3; ++k) EXPECT_EQ(uthnd(k, 3, 2), 7);
}

TEST_F(InitBnd, TracerHistoriesOfEveryClass) {
  orvane_test::TempDir tmp;
  modules(1, 1, 12);
  grid();
  for (int n = 1; n <= 12; ++n) write_shared("SED_" + std::to_string(n) + ".th", "0 1 2\n");
  // The fifth type column belongs to SED, which takes part now that it has classes. One nudging
  // factor per boundary serves all twelve classes.
  write_shared("bctides.in", bctides("4 0 0 0 0 1\n1\n3 0 0 0 0 1\n0.5\n"));
  ASSERT_EQ(stages(7), "");
  EXPECT_EQ(ntrtype1[itr_sed], 2);
  for (int n = 1; n <= 12; ++n) {
    // Files are filed under the overall tracer number, so class n sits n - 1 places after the
    // first tracer of SED.
    const auto& h = history_files.tr[std::size_t(irange_tr[1][itr_sed] + n - 1)];
    EXPECT_TRUE(h.is_open()) << n;
    EXPECT_EQ(h.name(), "SED_" + std::to_string(n) + ".th");
  }
  EXPECT_FALSE(history_files.tr[1].is_open());
  // With the last class missing the stage still has to stop, which shows that the opening runs
  // through to class 12 and that the number is written without padding.
  remove_shared("SED_12.th");
  EXPECT_EQ(stages(7), " INIT: SED_12.th: cannot open");
}

// ---------------------------------------------------------------- text histories
// Two type-1 boundaries of elevation, discharge and temperature: three numbers a record.
TEST_F(InitBnd, TextHistoriesGiveTheirFirstTwoRecords) {
  orvane_test::TempDir tmp;
  grid();
  write_shared("bctides.in", bctides("4 1 1 1 0\n1\n3 1 1 1 0\n1\n"));
  // Records are read by count of values, not by line: the first one is 0, 0.5 and, from the next
  // line, -0.5. The third record is there to show that reading stops after two.
  write_shared("elev.th", "0 0.5\n-0.5\n100 0.75\n-0.75\n200 9 9\n");
  write_shared("flux.th", "0 -10 -20\n100 -30 -40\n");
  write_shared("TEM_1.th", "0 10 11\n100\n12 13\n");
  ASSERT_EQ(stages(8), "");
  const double want[3][2][2] = {
      {{0.5, -0.5}, {0.75, -0.75}}, {{-10, -20}, {-30, -40}}, {{10, 11}, {12, 13}}};
  // Kinds of the text histories in the last index of ath: 1 elevation, 2 discharge, 5 tracers.
  const int kinds[3] = {1, 2, 5};
  for (int f = 0; f < 3; ++f) {
    const int kind = kinds[f];
    for (int rec = 1; rec <= 2; ++rec)
      for (int i = 1; i <= 2; ++i) EXPECT_EQ(ath(i, 1, rec, kind), want[f][rec - 1][i - 1]) << kind;
    // The interval is taken from the first two time stamps, 100 - 0.
    EXPECT_EQ(th_dt(1, kind), 100);
    EXPECT_EQ(th_time(1, 1, kind), 0);
    EXPECT_EQ(th_time(1, 2, kind), 100);
  }
  EXPECT_EQ(history_files.elev.record(), 2);
  EXPECT_FALSE(history_files.uv3d.is_open());
  // The record counter is 2 for each kind, including those with no history.
  for (int k = 1; k <= 5; ++k) EXPECT_EQ(irec_th[k], 2);
}

TEST_F(InitBnd, StartTestsOfTheTextHistories) {
  orvane_test::TempDir tmp;
  grid();
  write_shared("bctides.in", bctides("4 1 1 1 0\n1\n3 0 0 0 0\n"));
  const char* const files[][2] = {{"elev.th", "ORVANE_INIT: elev.th start time wrong"},
                                  {"flux.th", "ORVANE_INIT: flux.th start time wrong"},
                                  {"TEM_1.th", "ORVANE_INIT: type I start time wrong"}};
  // A start passes when it is less than 1e-6 away from 0; 1.0e-6 itself is refused. The interval
  // must not be below dt: 90 with dt 90 passes, 60 with dt 90 does not.
  const struct {
    const char* text;
    double dt;
    bool pass;
  } cases[] = {
      {"5e-7 1\n100 2\n", 100, true},    {"-5e-7 1\n100 2\n", 100, true},
      {"1.0e-6 1\n100 2\n", 100, false}, {"0 1\n90 2\n", 90, true},
      {"0 1\n60 2\n", 90, false},
  };
  for (const auto& f : files) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(f[0]) + ": " + c.text);
      // All three files are made good again first, so an abort can come only from the one under
      // test. Their interval of 100 also satisfies the cases with dt 90.
      for (const char* name : {"elev.th", "flux.th", "TEM_1.th"})
        write_shared(name, "0 1\n100 2\n");
      write_shared(f[0], c.text);
      dt = c.dt;
      EXPECT_EQ(stages(8), c.pass ? "" : f[1]);
    }
    dt = 100;
    write_shared(f[0], "0 1\nnan 2\n");
    EXPECT_EQ(stages(8),
              free_format("INIT: ", std::string(f[0]) + " record 2: line 2: bad number 'nan'"));
    write_shared(f[0], "0 1\n");
    EXPECT_EQ(stages(8),
              free_format("INIT: ", std::string(f[0]) + " record 2: end of file after line 1"));
    write_shared(f[0], "0 1\n100 2\n");
  }
}

// ---------------------------------------------------------------- direct-access histories
// Direct-access records rec(1), ..., rec(records), then `extra` bytes.
void write_records(const std::string& name, int records,
                   const std::function<std::vector<float>(int)>& rec, std::size_t extra = 0) {
  // Records are numbered from 1, as in the callback. `extra` appends bytes after the last whole
  // record, which makes a file that ends inside a record.
  std::vector<std::vector<float>> all;
  for (int r = 1; r <= records; ++r) all.push_back(rec(r));
  orvane_test::write_direct_records(name, all, extra);
}

// uv3D.th of 3 + 4 nodes and 10 levels: 4 + 8 x 10 x 7 = 564 bytes a record, value
// 100000 r + 10000 c + 100 k + n for component c, level k, node n of record r.
TEST_F(InitBnd, VelocityHistoryRecordsLandEntryByEntry) {
  orvane_test::TempDir tmp;
  grid(10);
  write_shared("bctides.in", bctides("4 0 4 0 0\n3 0 4 0 0\n"));
  auto record = [](int r) {
    std::vector<float> v = {float(100 * (r - 1))};
    // The component varies fastest, then the level, then the node; nodes run through boundary 1
    // and on into boundary 2. The largest value, 321007, is still exact in a float, so the
    // comparison below can be exact.
    for (int n = 1; n <= 7; ++n)
      for (int k = 1; k <= 10; ++k)
        for (int c = 1; c <= 2; ++c) v.push_back(float(100000 * r + 10000 * c + 100 * k + n));
    return v;
  };
  // Guards the test data: one time and 2 x 10 x 7 values make 141 floats of 4 bytes.
  ASSERT_EQ(record(1).size() * 4, 564u);
  write_records("uv3D.th", 3, record);
  ASSERT_EQ(stages(8), "");
  for (int rec = 1; rec <= 2; ++rec)
    for (int n = 1; n <= 7; ++n)
      for (int k = 1; k <= 10; ++k)
        for (int c = 1; c <= 2; ++c)
          ASSERT_EQ(ath2(c, k, n, rec, 2), float(100000 * rec + 10000 * c + 100 * k + n))
              << c << " " << k << " " << n << " " << rec;
  EXPECT_EQ(th_dt2[2], 100);
  EXPECT_EQ(th_time2[1][2], 0);
  EXPECT_EQ(th_time2[2][2], 100);
  // without 3-D tracer histories
  EXPECT_EQ(th_dt2[5], 0);
  EXPECT_EQ(th_time2[1][5], 0);
  EXPECT_EQ(th_time2[2][5], 0);
  for (int k = 1; k <= 5; ++k) EXPECT_EQ(irec_th[k], 2);
}

TEST_F(InitBnd, ElevationHistoryStartAndShortFile) {
  orvane_test::TempDir tmp;
  grid();
  write_shared("bctides.in",
               bctides("4 4 0 0 0\n3 5 0 0 0\nM2\n0 0\n0 0\n0 0\nS2\n0 0\n0 0\n0 0\n"));
  const float nan = std::nanf("");
  // The start limit is again 1e-6, but 1e-6 as a float lies just below the double of that name, so
  // it passes here while the text form is refused. An interval of 99.5 is below dt 100. A time
  // that is not a number must be refused in either record, although comparisons with it are false.
  const struct {
    float t1, t2;
    bool pass;
  } cases[] = {{float(1e-6), 100, true}, {-float(1e-6), 100, true}, {2e-6f, 100, false},
               {0, 99.5f, false},        {nan, 100, false},         {0, nan, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.t1);
    write_records("elev2D.th", 2, [&](int r) {
      std::vector<float> v = {r == 1 ? c.t1 : c.t2};
      for (int n = 1; n <= 7; ++n) v.push_back(float(10 * r + n));
      return v;
    });
    EXPECT_EQ(stages(8), c.pass ? "" : "ORVANE_INIT: elev2D.th start wrong");
    if (!c.pass) continue;
    for (int n = 1; n <= 7; ++n) EXPECT_EQ(ath2(1, 1, n, 2, 1), float(20 + n));
    EXPECT_EQ(th_dt2[1], 100);
    EXPECT_EQ(th_time2[2][1], 100);
  }
  // One record is 8 floats, 32 bytes; the 16 extra bytes are half of a second one, so the read of
  // record 2 comes up short.
  write_records(
      "elev2D.th", 1, [](int) { return std::vector<float>(8, 0); }, 16);
  EXPECT_EQ(stages(8), " INIT: elev2D.th: short read in record 2");
}

// TEM and SED (two classes) at the west, SAL at the east: one file per module, tracer
// varying fastest, then level, then node; one interval for all.
TEST_F(InitBnd, TracerNodeHistoriesShareOneInterval) {
  orvane_test::TempDir tmp;
  modules(1, 1, 2);
  grid();
  write_shared("bctides.in", bctides("4 0 0 4 0 4\n1\n0.5\n3 0 0 0 4 0\n1\n"));
  // Intervals may differ by rounding: 100.00005 passes beside 100. A whole second is refused,
  // naming the slot that differs, 2 for SAL or 5 for SED. In the last case 50 is below dt, and the
  // start test speaks before the comparison of intervals does.
  const struct {
    float dt_tem, dt_sal, dt_sed;
    std::string want;
  } cases[] = {
      {100, 100.00005f, 100, ""},
      {3600, 3601, 3600,
       free_format("INIT: tracer models must share dt for tr3D.th:", 2, 3600.0, 3601.0)},
      {3600, 3600, 3601,
       free_format("INIT: tracer models must share dt for tr3D.th:", 5, 3600.0, 3601.0)},
      {100, 100, 50, "ORVANE_INIT: tr3D.th start wrong"},
  };
  struct File {
    const char* name;
    int slot, nodes;
  };
  const File files[] = {
      {"TEM_3D.th", itr_tem, 4}, {"SAL_3D.th", itr_sal, 3}, {"SED_3D.th", itr_sed, 4}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dt_sal);
    const float dts[] = {c.dt_tem, c.dt_sal, c.dt_sed};
    for (int f = 0; f < 3; ++f)
      write_records(files[f].name, 2, [&](int r) {
        // The time stamp is 0 in the first record and the file's own interval in the second, so
        // the interval read is exactly the one in the table.
        std::vector<float> v = {r == 1 ? 0.0f : dts[f]};
        const int m = files[f].slot;
        for (int n = 1; n <= files[f].nodes; ++n)
          for (int k = 1; k <= 3; ++k)
            for (int i = irange_tr[1][m]; i <= irange_tr[2][m]; ++i)
              v.push_back(float(10000 * r + 1000 * i + 10 * k + n));
        return v;
      });
    ASSERT_EQ(stages(8), c.want);
    if (!c.want.empty()) continue;
    EXPECT_EQ(nnode_tr2[itr_sed], 4);
    for (const auto& f : files)
      for (int n = 1; n <= f.nodes; ++n)
        for (int k = 1; k <= 3; ++k)
          for (int i = irange_tr[1][f.slot]; i <= irange_tr[2][f.slot]; ++i)
            ASSERT_EQ(ath2(i, k, n, 2, 5), float(20000 + 1000 * i + 10 * k + n)) << f.name;
    EXPECT_EQ(th_dt2[5], 100);
    EXPECT_EQ(th_time2[2][5], 100);
  }
}

// ---------------------------------------------------------------- sources and sinks
class InitSources : public InitBnd {
 protected:
  void SetUp() override {
    // The base set-up turns sources off, so it has to run before the flag is set.
    InitBnd::SetUp();
    if_source = 1;
  }
};

TEST_F(InitSources, HistoriesOfSourcesAndSinks) {
  orvane_test::TempDir tmp;
  grid();
  write_shared("bctides.in", bctides("4 0 0 0 0\n3 0 0 0 0\n"));
  // Layout: the number of sources, their elements, a blank line, the number of sinks, their
  // elements.
  write_shared("source_sink.in", "2\n3\n7\n\n3\n24\n1\n3\n");
  write_shared("vsource.th", "0 10 20\n100 30 40\n");
  // all sources of tracer 1 first
  write_shared("msource.th", "0 1 2 3 4\n100 5 6\n7 8\n");
  write_shared("vsink.th", "0 -1 -2 -3\n100 -4 -5 -6\n");
  ASSERT_EQ(stages(9), "");
  EXPECT_EQ(nsources, 2);
  EXPECT_EQ(nsinks, 3);
  EXPECT_EQ(ieg_source(2), 7);
  EXPECT_EQ(ieg_sink(1), 24);
  // Sources and sinks share one array, sized by the larger count, here 3 sinks against 2 sources.
  EXPECT_EQ(ath3.extent(1), 3);
  for (int rec = 1; rec <= 2; ++rec) {
    // The second record continues the numbering of the first: 1 to 4, then 5 to 8. Source 1 of
    // tracer 2 is therefore 3 and then 7.
    const double o = 4 * (rec - 1);
    EXPECT_EQ(ath3(1, 1, rec, 3), o + 1);
    EXPECT_EQ(ath3(2, 1, rec, 3), o + 2);
    EXPECT_EQ(ath3(1, 2, rec, 3), o + 3);
    EXPECT_EQ(ath3(2, 2, rec, 3), o + 4);
    EXPECT_EQ(ath3(2, 1, rec, 1), 20.0 * rec);
    EXPECT_EQ(ath3(3, 1, rec, 2), -3.0 * rec);
  }
  for (int kind = 1; kind <= 3; ++kind) {
    EXPECT_EQ(th_dt3[kind], 100);
    EXPECT_EQ(th_time3[2][kind], 100);
  }

  // no sources: the source histories stay closed, one entry is made anyway
  write_shared("source_sink.in", "0\n\n1\n7\n");
  // vsink.th still has three values per record. One sink takes the first and the rest of the line
  // is passed over; otherwise -2 would be read as the next time and the start test would fail.
  ASSERT_EQ(stages(9), "");
  EXPECT_FALSE(history_files.vsource.is_open());
  EXPECT_FALSE(history_files.msource.is_open());
  EXPECT_TRUE(history_files.vsink.is_open());
  EXPECT_EQ(ieg_source.extent(1), 1);
  EXPECT_EQ(ath3.extent(1), 1);

  if_source = 0;
  ASSERT_EQ(stages(9), "");
  EXPECT_FALSE(ieg_source.allocated());
  EXPECT_FALSE(history_files.vsink.is_open());
}

TEST_F(InitSources, EachRefusalNamesTheListAndEntry) {
  orvane_test::TempDir tmp;
  grid();
  write_shared("bctides.in", bctides("4 0 0 0 0\n3 0 0 0 0\n"));
  // Good histories for one source and one sink, the base from which each case departs; msource.th
  // needs one value for each of the two tracers.
  write_shared("vsource.th", "0 1\n100 1\n");
  write_shared("msource.th", "0 1 1\n100 1 1\n");
  write_shared("vsink.th", "0 -1\n100 -1\n");
  // An empty `file` means that the list alone is at fault; otherwise `text` replaces that history
  // for this case. The 4 lines needed by "2\n1\n" are two elements, the blank line and the sink
  // count.
  const struct {
    const char* list;
    const char* file;
    const char* text;
    std::string want;
  } cases[] = {
      {"-1\n\n0\n", "", "", "INIT: source_sink.in line 1: sources: negative count -1"},
      {"0\n\n-2\n", "", "", "INIT: source_sink.in line 3: sinks: negative count -2"},
      {"1\n0\n\n0\n", "", "",
       "INIT: source_sink.in line 2: sources entry 1: element 0 outside 1..24"},
      {"0\n\n2\n24\n25\n", "", "",
       "INIT: source_sink.in line 5: sinks entry 2: element 25 outside 1..24"},
      {"2\n1\n", "", "",
       " INIT: source_sink.in line 1: sources 2 needs 4 more lines, the file holds 1"},
      {"1\n1\n\n1\n1\n", "vsource.th", "1 1\n100 1\n", "ORVANE_INIT: vsource.th start time wrong"},
      {"1\n1\n\n1\n1\n", "msource.th", "0 1 1\n50 1 1\n",
       "ORVANE_INIT: msource.th start time wrong"},
      {"1\n1\n\n1\n1\n", "vsink.th", "0 -1\n-100 -1\n", "ORVANE_INIT: vsink.th start time wrong"},
      {"1\n1\n\n1\n1\n", "msource.th", "0 1 1\n",
       " INIT: msource.th record 2: end of file after line 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.list);
    write_shared("source_sink.in", c.list);
    std::string keep;
    if (*c.file) {
      // The good content is kept before it is overwritten and written back after the run, so one
      // case does not spoil the next.
      keep = orvane_test::read_file(c.file);
      write_shared(c.file, c.text);
    }
    EXPECT_EQ(stages(9), c.want);
    if (*c.file) write_shared(c.file, keep);
  }
  remove_shared("source_sink.in");
  EXPECT_EQ(stages(9), " INIT: source_sink.in: cannot open");
  write_shared("source_sink.in", "1\n1\n\n1\n1\n");
  for (const auto& [at, want] : {std::pair{1, "INIT: ieg_source failure"},
                                 {2, "INIT: ieg_sink failure"},
                                 {3, "INIT: ieg_sink failure"}}) {
    // Stages 7 and 8 run with failures switched off, so the count begins at the first creation of
    // stage 9. That is why the stages are called singly here and not through stages(9).
    orvane::alloc_failure_at = 0;
    orvane::init_bnd_reset();
    ASSERT_EQ(abort_text(orvane::init_boundary_conditions), "");
    ASSERT_EQ(abort_text(orvane::init_time_histories), "");
    orvane::alloc_failure_at = at;
    EXPECT_EQ(abort_text(orvane::init_structures_sources), want) << at;
    orvane::alloc_failure_at = 0;
  }
}

// Every process holding element 5 writes one line for each later source in it.
TEST_F(InitSources, TwoSourcesInOneElementWarnOnEachHolder) {
  orvane_test::TempDir tmp;
  grid(3, [](int ie) { return (ie - 1) / 8 % nproc; });
  write_shared("bctides.in", bctides("4 0 0 0 0\n3 0 0 0 0\n"));
  // Sources 1, 2 and 4 share element 5; source 3 lies elsewhere and must cause no line.
  write_shared("source_sink.in", "4\n5\n5\n9\n5\n\n0\n");
  write_shared("vsource.th", "0 1 1 1 1\n100 1 1 1 1\n");
  write_shared("msource.th", "0 1 1 1 1 1 1 1 1\n100 1 1 1 1 1 1 1 1\n");
  ASSERT_EQ(stages(9), "");
  // Warnings may still be buffered; they are flushed before the file is read back.
  orvane::flush_units();
  std::vector<std::string> got;
  for (const auto& l : orvane_test::read_lines("outputs/nonfatal_" + orvane::rank4(myrank)))
    if (l.find("Two sources") != std::string::npos) got.push_back(l);
  // a holder is any process with element 5 among its elements, ghosts included
  bool holds = false;
  for (int ie = 1; ie <= nea; ++ie) holds = holds || ielg(ie) == 5;
  std::vector<std::string> want;
  // Each line gives the element, the source replaced and the one that replaces it. Source 4 is
  // paired with 2, the latest before it, and not with 1.
  if (holds)
    want = {free_format("Two sources in one element (later one used):", 5, 1, 2),
            free_format("Two sources in one element (later one used):", 5, 2, 4)};
  EXPECT_EQ(got, want);
  // At least one process holds the element and writes both lines; ghost holders add theirs.
  EXPECT_GE(orvane_msgp::allreduce_sum(int(got.size()), "test"), 2);
}

// The structures come first: a missing hydraulics.in stops before source_sink.in is read.
TEST_F(InitSources, StructuresStopBeforeTheSources) {
  orvane_test::TempDir tmp;
  grid();
  write_shared("bctides.in", bctides("4 0 0 0 0\n3 0 0 0 0\n"));
  write_shared("source_sink.in", "1\n5\n\n0\n");
  ihydraulics = 1;
  EXPECT_EQ(stages(9), " load_structures: hydraulics.in: cannot open");
  // No list was created, so the stop came before the source stage had begun its work.
  EXPECT_FALSE(ieg_source.allocated());
}

}  // namespace
