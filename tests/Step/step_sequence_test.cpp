// The driver and the step's sequence: recording routines stand in for orvane_init, the stages
// 4 to 18, the three parts of stage 19 and orvane_finalize, and a recording MPI_Barrier sees
// the barrier of stage 21; the driver, the prologue, the epilogue and the dispatch of stage 19
// are the real ones.
#include <gtest/gtest.h>
#include <mpi.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <iterator>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "Core/orvane_array.h"
#include "Core/orvane_glbl.h"
#include "Core/orvane_main.h"
#include "Core/orvane_msgp.h"
#include "Core/orvane_units.h"
#include "Hydro/bktrk_subs.h"
#include "Hydro/hydraulic_structures.h"
#include "Hydro/orvane_init.h"
#include "Hydro/orvane_step.h"
#include "step_fixture.h"
#include "test_support.h"

namespace {

using namespace orvane;
using orvane_msgp::myrank;
using orvane_test::abort_text;
using orvane_test::read_file;
namespace g = orvane_glbl;

// ------------------------------------------------------------------ what the routines saw

using Bounds = std::vector<std::pair<int, int>>;

// Walks the dimensions from 1 to N, since Array numbers them from 1, and keeps the lower bound as
// well as the upper, so that a dimension such as -1 to 1 in qmatr is told apart from 1 to 3, which
// has the same extent.
template <class T, int N>
Bounds bounds_of(const Array<T, N>& a) {
  Bounds b;
  for (int d = 1; d <= N; ++d) b.emplace_back(a.lbound(d), a.ubound(d));
  return b;
}

// The step's work arrays, with the row of the failure table whose message their creation
// carries.
struct WorkArray {
  // Must be spelled as in the expected sets and shape table of the tests, which look arrays up by
  // this string.
  const char* name;
  // Index into kMessage. Row 6 stands for atmo_rec with nws 4; the failure test turns it into 7
  // for other nws.
  int row;
  // Both functions ask the live array when called, so one constant table serves before, during and
  // after a step.
  std::function<bool()> exists;
  std::function<Bounds()> bounds;
};
// Captures the array by reference, so the array must outlive the entry. Wrapping the calls in
// std::function hides the element type and rank, which lets arrays of different ranks share one
// table.
template <class A>
WorkArray work(const char* name, int row, A& a) {
  return {name, row, [&a] { return a.allocated(); }, [&a] { return bounds_of(a); }};
}
// The failure test takes the size of this table as the number of allocations the prologue makes,
// 19 here, so a new work array needs an entry with the row of its message. btrec_list is no entry;
// the tests check its size on their own.
const WorkArray kWork[] = {
    work("qmatr", 0, qmatr),
    work("qrhs", 0, qrhs),
    work("qhat", 0, qhat),
    work("dqnon_dxy", 0, dqnon_dxy),
    work("drho_spline", 1, drho_spline),
    work("etp", 1, etp),
    work("vsource_e", 1, vsource_e),
    work("eta_bcval", 1, eta_bcval),
    work("eta_bcflag", 1, eta_bcflag),
    work("hhat", 1, hhat),
    work("uvint", 1, uvint),
    work("expl_uv", 1, expl_uv),
    work("eta_rhs", 1, eta_rhs),
    work("nudge_rec", 2, nudge_rec),
    work("msource", 3, msource),
    work("tsd", 4, tsd),
    work("sed_wk1", 5, sed_wk1),
    work("sed_wk2", 5, sed_wk2),
    work("atmo_rec", 6, atmo_rec),
};
// The failure messages, in the order the table obtains its arrays (atmo_rec takes the last
// one with nws 5 or 6).
const char* const kMessage[] = {
    "STEP: Nonhydro allocation failure", "STEP: other allocation failure",
    "STEP: alloc failure (3)",           "STEP: allocation failure (2)",
    "STEP: tsd allocation failure",      "STEP: sed. allocation failure",
    "MAIN: failed to alloc. (71)",       "MAIN: failed to alloc. (72)"};

// Returns a sorted set, which can be compared whole with an expected set and meets the ordering
// that std::set_difference needs in the failure test.
std::set<std::string> existing_work() {
  std::set<std::string> s;
  for (const auto& w : kWork)
    if (w.exists()) s.insert(w.name);
  return s;
}

// A copy of the model state at one call. Values are copied because the globals go on changing,
// while the tests look at the records after the driver has returned. For init, finalize and
// barrier the field it is 0, so checks on those use it_main or it_hydro instead.
struct Visit {
  std::string what;
  int it = 0, it_hydro = 0, it_main = 0;
  double time_stamp = 0, ramp = 0, rampbc = 0, rampwind = 0, ramp_ss = 0;
  std::vector<double> bdef2;
  std::set<std::string> work;
  std::size_t bt_records = 0;
  std::string mirror;  // mirror.out as it stands, rank 0
  bool model_comm = false;
};
// The log shared by the recording routines and the tests, in call order. run() does not clear it,
// so a test that runs several cases clears it before each one.
std::vector<Visit> visits;
// Set just around the calls under test, so that a barrier entered at another time goes through
// without leaving a record.
bool record_barriers = false;
// What the recording orvane_init hands to the driver; run() sets both before it calls orvane_main.
int init_iths = 0, init_ntime = 0;

// Takes the snapshot that every recording routine shares. mirror.out is read back through the file
// system, so the copy holds what had been flushed by then, not what is still in a buffer.
void visit(const char* what, int it) {
  Visit v;
  v.what = what;
  v.it = it;
  v.it_hydro = g::it_hydro, v.it_main = g::it_main, v.time_stamp = g::time_stamp;
  v.ramp = ramp, v.rampbc = rampbc, v.rampwind = rampwind, v.ramp_ss = ramp_ss;
  // bdef2 may not exist yet at the call; the copy then stays empty instead of reading an
  // unallocated array.
  if (g::bdef2.allocated()) v.bdef2.assign(g::bdef2.begin(), g::bdef2.end());
  v.work = existing_work();
  v.bt_records = btrec_list.size();
  // Rank 0 alone opens mirror.out in the fixture, so the other ranks leave the text empty.
  if (myrank == 0) v.mirror = read_file("mirror.out");
  visits.push_back(std::move(v));
}

std::vector<std::string> names_of_visits() {
  std::vector<std::string> n;
  for (const auto& v : visits) n.push_back(v.what);
  return n;
}

}  // namespace

// ------------------------------------------------------------------ recording routines

extern "C" int MPI_Barrier(MPI_Comm c) {
  // MPI lets a program define MPI_Barrier itself and reach the library's routine as PMPI_Barrier.
  // The record is made before the wait, so it shows what this process had done on arrival, and the
  // call is still forwarded so that the processes really synchronise.
  if (record_barriers) {
    visit("barrier", 0);
    // visit() has just appended the record, so back() is this barrier's own. A barrier on another
    // communicator handle leaves the flag false.
    visits.back().model_comm = c == orvane_msgp::comm;
  }
  return PMPI_Barrier(c);
}

namespace orvane {

// The two results decide the loop of the driver: it starts at iths + 1 and ends at ntime.
void orvane_init(int& iths, int& ntime) {
  visit("init", 0);
  iths = init_iths;
  ntime = init_ntime;
}
// Sees the state after the last step, which lets the tests check that no work array is left by
// then.
void orvane_finalize() {
  visit("finalize", 0);
}

// The name is used twice: pasted into the function name the step calls, and as the string in the
// record, which must equal the entry in kFullStep.
#define RECORDING_STAGE(name) \
  void step_##name(int it) {  \
    visit(#name, it);         \
  }
RECORDING_STAGE(atmosphere)
RECORDING_STAGE(nudging)
RECORDING_STAGE(structures)
RECORDING_STAGE(histories)
RECORDING_STAGE(obc_velocity)
RECORDING_STAGE(drag)
RECORDING_STAGE(closure)
RECORDING_STAGE(hvis)
RECORDING_STAGE(advection)
RECORDING_STAGE(elevation)
RECORDING_STAGE(momentum)
RECORDING_STAGE(nonhydro)
RECORDING_STAGE(wvel)
RECORDING_STAGE(tracers)
RECORDING_STAGE(levels)
RECORDING_STAGE(global_outputs)
RECORDING_STAGE(station_outputs)
RECORDING_STAGE(restart_files)
#undef RECORDING_STAGE

}  // namespace orvane

namespace {

// Every stage and part a step can run, in their order, and the barrier that ends it.
const std::vector<std::string> kFullStep = {
    "atmosphere",     "nudging",         "structures",    "histories", "obc_velocity",
    "drag",           "closure",         "hvis",          "advection", "elevation",
    "momentum",       "nonhydro",        "wvel",          "tracers",   "levels",
    "global_outputs", "station_outputs", "restart_files", "barrier"};

// Runs the driver with a recording orvane_init returning (iths, ntime), in a directory of
// this process with mirror.out open on rank 0.
class Driver : public step_test::StepTest {
 protected:
  // The base set-up has to come first: it sets npa to 5 and allocates the state, after which bdef
  // can be filled with 4, 8, 12, 16, 20. A failed open is a fatal failure here, and the test body
  // is then skipped.
  void SetUp() override {
    StepTest::SetUp();
    if (myrank == 0) {
      ASSERT_TRUE(open_unit(unit::mirror, "mirror.out", FileStatus::replace));
    }
    for (int i = 1; i <= g::npa; ++i) g::bdef(i) = 4 * i;
    visits.clear();
  }
  // A test that leaves run() by an exception would keep the recording switched on, so it is turned
  // off here before the base class releases the work arrays.
  void TearDown() override {
    record_barriers = false;
    visits.clear();
    StepTest::TearDown();
  }
  // Runs the whole driver once, in this process, with the parameters the test has set beforehand.
  // The records are appended to visits.
  void run(int iths, int ntime) {
    init_iths = iths, init_ntime = ntime;
    record_barriers = true;
    orvane_main();
    record_barriers = false;
  }
  // As a member it is constructed before SetUp opens mirror.out and destroyed after TearDown.
  orvane_test::TempDir tmp_{true};
};

// ------------------------------------------------------------------ the driver

TEST_F(Driver, RunsTheStepsAfterItsToNtimeThenFinalises) {
  // The numbers expected are iths + 1 to ntime: 5 and 7 give steps 6 and 7, while 4 and 4 or 9 and
  // 4 give none. Initialisation and finalisation are expected even then.
  const struct {
    int iths, ntime;
    std::vector<int> steps;
  } cases[] = {
      {0, 3, {1, 2, 3}},  // cold start
      {0, 1, {1}},        // a one-step run
      {5, 7, {6, 7}},     // a hot start keeping its time continues the numbering
      {4, 4, {}},         // a hot start at the end of the run
      {9, 4, {}},         // or after it
      {0, 0, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "iths " << c.iths << " ntime " << c.ntime);
    visits.clear();
    // A value no case expects, so that the 0 wanted after a run without steps has to come from the
    // driver and not from an earlier case.
    g::it_hydro = -7;
    run(c.iths, c.ntime);
    // Guards front() and back() below, which are undefined on an empty vector.
    ASSERT_GE(visits.size(), 2u);
    EXPECT_EQ(visits.front().what, "init");
    EXPECT_EQ(visits.back().what, "finalize");
    // atmosphere is the first stage and runs in each step, so its records give the step numbers.
    std::vector<int> steps;
    for (const auto& v : visits)
      if (v.what == "atmosphere") steps.push_back(v.it);
    EXPECT_EQ(steps, c.steps);
    for (const auto& v : visits)
      if (v.what != "init" && v.what != "finalize" && v.what != "barrier") {
        // Barrier records are left out above because they carry it = 0.
        EXPECT_EQ(v.it_hydro, v.it) << v.what;
        EXPECT_EQ(v.it_main, v.it) << v.what;
      }
    // For 5 and 7 the last number seen is 7; for the cases without steps it is 0.
    EXPECT_EQ(visits.back().it_hydro, c.steps.empty() ? 0 : c.steps.back());
    EXPECT_TRUE(existing_work().empty());
  }
}

// ------------------------------------------------------------------ the stages of a step

// The optional stages and parts run exactly under their switches; the others always run.
TEST_F(Driver, StagesRunInTheirOrderUnderTheirConditions) {
  // Names from kFullStep that a case may lack; a name not listed here is expected in every step.
  const std::set<std::string> optional = {"structures", "nonhydro", "station_outputs",
                                          "restart_files"};
  // Structures need both the switch and a nonzero block count. The value -1 for stations shows
  // that a negative switch counts as on, and iupwind_mom changes no stage, so advection runs with
  // either value.
  const struct {
    const char* name;
    int ihydraulics, nhtblocks, iupwind_mom, nonhydro, iout_sta, nhot;
    std::set<std::string> run;
  } cases[] = {
      {"nothing optional", 0, 0, 0, 0, 0, 0, {}},
      {"structures", 1, 2, 0, 0, 0, 0, {"structures"}},
      {"structures on, none read", 1, 0, 0, 0, 0, 0, {}},
      {"structures read, switch off", 0, 2, 0, 0, 0, 0, {}},
      {"Eulerian advection", 0, 0, 1, 0, 0, 0, {}},
      {"non-hydrostatic", 0, 0, 0, 1, 0, 0, {"nonhydro"}},
      {"stations", 0, 0, 0, 0, -1, 0, {"station_outputs"}},
      {"restart files", 0, 0, 0, 0, 0, 1, {"restart_files"}},
      {"everything", 1, 1, 1, 1, 1, 1, optional},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // All six values are set for each case, so nothing carries over from the one before.
    g::ihydraulics = c.ihydraulics, hydraulic_structures::nhtblocks = c.nhtblocks;
    g::iupwind_mom = c.iupwind_mom, g::nonhydro = c.nonhydro;
    g::iout_sta = c.iout_sta, g::nhot = c.nhot;
    visits.clear();
    run(0, 3);
    // Builds the complete call list, so a missing, repeated or misplaced call fails alike. With
    // nothing optional a step has 15 entries, and three steps with init and finalize make 47; with
    // everything on it is 19 a step and 59.
    std::vector<std::string> want = {"init"};
    for (int step = 1; step <= 3; ++step)
      for (const auto& s : kFullStep)
        if (!optional.count(s) || c.run.count(s)) want.push_back(s);
    want.push_back("finalize");
    EXPECT_EQ(names_of_visits(), want);
  }
}

// Every stage of step s sees s as it, it_hydro and it_main, the time s dt and the bed
// deformation reached at s: bdef(i) = 4 i reached over ibdef = 2 steps. The time line of
// step s is in mirror.out when the barrier comes, and not before.
TEST_F(Driver, EveryStageSeesItsStepTimeAndBedDeformation) {
  g::ibdef = 2;
  run(0, 3);
  // Entry 0 is a filler, so that the step number can be used as the index here and in bdef2_of.
  const double time_of[] = {0, 43200, 86400, 129600};
  // Step 1 has half of 4 i, step 2 all of it, and step 3 keeps the full value instead of going on
  // to 6 i.
  const std::vector<double> bdef2_of[] = {
      {}, {2, 4, 6, 8, 10}, {4, 8, 12, 16, 20}, {4, 8, 12, 16, 20}};
  int step = 0;
  for (const auto& v : visits) {
    if (v.what == "init" || v.what == "finalize") continue;
    // The step is counted from the log itself, so the stages and the barrier that follow belong to
    // the step of the last atmosphere record.
    if (v.what == "atmosphere") ++step;
    SCOPED_TRACE(testing::Message() << v.what << " of step " << step);
    ASSERT_GE(step, 1);
    if (v.what != "barrier") {
      EXPECT_EQ(v.it, step);
    }
    EXPECT_EQ(v.it_hydro, step);
    EXPECT_EQ(v.it_main, step);
    // Exact comparison is sound because whole multiples of 43200 have exact double values.
    EXPECT_EQ(v.time_stamp, time_of[step]);
    EXPECT_EQ(v.bdef2, bdef2_of[step]);
    if (myrank == 0) {
      const auto lines = std::count(v.mirror.begin(), v.mirror.end(), '\n');
      EXPECT_EQ(lines, v.what == "barrier" ? step : step - 1);
    }
  }
  EXPECT_EQ(step, 3);
}

// A ramp that is off is exactly 1; one that is on matches tanh to the last bits.
void expect_ramp(double got, double want, const char* name) {
  // The choice rests on the expected value being the literal 1. Even tanh(8), about 0.99999977,
  // differs from 1 and takes the tolerant branch, which allows 4 units in the last place.
  if (want == 1) {
    EXPECT_EQ(got, 1) << name;
  } else {
    EXPECT_DOUBLE_EQ(got, want) << name;
  }
}

// A ramp that is on is tanh(2 t / (86400 d)); dt = 43200 s, so with period d days it is
// tanh(1 / d) at step 1 and tanh(2 / d) at step 2.
TEST_F(Driver, RampsFollowTheirSwitchesAndPeriods) {
  // The digits in a name are the argument: th05 is tanh(0.5), th8 is tanh(8). A period of 0.25
  // days gives tanh(4) at step 1 and tanh(8) at step 2.
  const double th05 = 0.46211715726000974, th1 = 0.7615941559557649, th2 = 0.9640275800758169,
               th4 = 0.999329299739067, th8 = 0.9999997749296758;
  struct Ramps {
    double ramp, rampbc, rampwind, ramp_ss;
  };
  const struct {
    const char* name;
    std::function<void()> set;
    Ramps step1, step2;
  } cases[] = {
      {"every switch off",
       [] { g::ibc = 0, g::nws = 1, g::if_source = 1; },
       {1, 1, 1, 1},
       {1, 1, 1, 1}},
      {"every switch on, periods 1, 0.5, 2 and 0.25 days",
       [] {
         g::nramp = 1, g::dramp = 1;
         g::ibc = 0, g::nrampbc = 1, g::drampbc = 0.5;
         g::nws = 1, g::nrampwind = 1, g::drampwind = 2;
         g::if_source = 1, g::nramp_ss = 1, g::dramp_ss = 0.25;
       },
       {th1, th2, th05, th4},
       {th2, th4, th1, th8}},
      {"2 turns on only the baroclinic and wind ramps",
       [] {
         // The ramps want and ramp_ss stay at 1 with switch 2, while rampbc and rampwind follow
         // tanh; the -2 shows that the wind switch need not be positive.
         g::nramp = 2, g::nrampbc = 2, g::nrampwind = -2, g::nramp_ss = 2;
         g::dramp = g::drampbc = g::drampwind = g::dramp_ss = 1;
         g::ibc = 0, g::nws = 6, g::if_source = 1;
       },
       {1, th1, th1, 1},
       {1, th2, th2, 1}},
      {"barotropic, no wind, no sources: those ramps stay 1",
       [] {
         g::nramp = 1, g::nrampbc = 1, g::nrampwind = 1, g::nramp_ss = 1;
         g::dramp = g::drampbc = g::drampwind = g::dramp_ss = 1;
         g::ibc = 1, g::nws = 0, g::if_source = 0;
       },
       {th1, 1, 1, 1},
       {th2, 1, 1, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The reset also sets the four ramps to 1, the value of a ramp that is off, so the -5 has to
    // be stored after it; otherwise a ramp the prologue skipped would pass as switched off.
    step_test::reset_step_parameters();
    ramp = rampbc = rampwind = ramp_ss = -5;  // the prologue must set all four
    c.set();
    visits.clear();
    run(0, 2);
    int seen = 0;
    for (const auto& v : visits) {
      if (v.what == "init" || v.what == "finalize") continue;
      // Chosen by it_main because the barrier's record has it = 0.
      const Ramps& w = v.it_main == 1 ? c.step1 : c.step2;
      SCOPED_TRACE(testing::Message() << v.what << " of step " << v.it_main);
      expect_ramp(v.ramp, w.ramp, "ramp");
      expect_ramp(v.rampbc, w.rampbc, "rampbc");
      expect_ramp(v.rampwind, w.rampwind, "rampwind");
      expect_ramp(v.ramp_ss, w.ramp_ss, "ramp_ss");
      ++seen;
    }
    // Without this a run that recorded no stage would pass with nothing compared.
    EXPECT_GT(seen, 0);
  }
}

// ------------------------------------------------------------------ work arrays

TEST_F(Driver, ConditionalWorkArraysExistExactlyDuringTheStepsThatNeedThem) {
  const std::set<std::string> always = {"drho_spline", "etp",       "vsource_e", "eta_bcval",
                                        "eta_bcflag",  "hhat",      "uvint",     "expl_uv",
                                        "eta_rhs",     "nudge_rec", "sed_wk1",   "sed_wk2"};
  const struct {
    int nonhydro, if_source, ibtrack_test, nws;
    std::set<std::string> conditional;
  } cases[] = {
      {0, 0, 0, 0, {}},                                      // none
      {1, 0, 0, 0, {"qmatr", "qrhs", "qhat", "dqnon_dxy"}},  // non-hydrostatic correction
      {0, 1, 0, 0, {"msource"}},                             // point sources
      {0, 0, 1, 0, {"tsd"}},                                 // backtracking test
      {0, 0, 0, 1, {}},                                      // uniform wind, no record
      {0, 0, 0, 3, {}},                                      // heat budget, no record
      {0, 0, 0, 4, {"atmo_rec"}},                            // a record of all nodes
      {0, 0, 0, 5, {"atmo_rec"}},                            // a record of this process
      {0, 0, 0, 6, {"atmo_rec"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "nonhydro " << c.nonhydro << " if_source " << c.if_source
                                    << " ibtrack_test " << c.ibtrack_test << " nws " << c.nws);
    g::nonhydro = c.nonhydro, g::if_source = c.if_source, g::ibtrack_test = c.ibtrack_test;
    g::nws = c.nws;
    visits.clear();
    run(0, 2);
    std::set<std::string> want = always;
    want.insert(c.conditional.begin(), c.conditional.end());
    for (const auto& v : visits) {
      // Work arrays are absent before the first prologue and after the last epilogue. The barrier
      // is not skipped here, so the arrays must still exist when it is reached: their release
      // comes after it.
      if (v.what == "init" || v.what == "finalize") {
        EXPECT_TRUE(v.work.empty()) << v.what;
        continue;
      }
      EXPECT_EQ(v.work, want) << v.what << " of step " << v.it_main;
      // The fixture sets mxnbt to 4, and the list has that many records.
      EXPECT_EQ(v.bt_records, 4u) << v.what;
    }
    EXPECT_TRUE(existing_work().empty());
    EXPECT_TRUE(btrec_list.empty());
    // An emptied vector may keep its memory, so the capacity is checked besides the size.
    EXPECT_EQ(btrec_list.capacity(), 0u) << "the records outlived the step";
  }
}

// Calls the prologue directly, because the bounds have to be read between creation and release.
// atmo_rec is absent from the table as its first dimension depends on nws: 7 for np_global with 4,
// and 5 for npa with 5 or 6.
TEST_F(Driver, WorkArraysHaveTheirShapes) {
  // nvrt 3, np 4, npa 5, nea 3, nsa 6, np_global 7, mnei_p 3, ntracers 3, two sediment classes
  const std::vector<std::pair<std::string, Bounds>> want = {
      {"qmatr", {{1, 3}, {-1, 1}, {0, 3}, {1, 4}}},
      {"qrhs", {{1, 3}, {1, 4}}},
      {"qhat", {{1, 3}, {1, 5}}},
      {"dqnon_dxy", {{1, 2}, {1, 3}, {1, 6}}},
      {"drho_spline", {{1, 3}, {1, 3}, {1, 2}}},
      {"etp", {{1, 5}}},
      {"vsource_e", {{1, 3}}},
      {"eta_bcval", {{1, 5}}},
      {"eta_bcflag", {{1, 5}}},
      {"hhat", {{1, 6}}},
      {"uvint", {{1, 2}, {1, 6}}},
      {"expl_uv", {{1, 2}, {1, 3}}},
      {"eta_rhs", {{1, 4}}},
      {"nudge_rec", {{1, 3}, {1, 3}}},
      {"msource", {{1, 3}, {1, 3}}},
      {"tsd", {{1, 3}, {1, 6}}},
      {"sed_wk1", {{1, 2}, {1, 3}}},
      {"sed_wk2", {{1, 2}, {1, 3}}},
  };
  // Turns on all the conditional arrays, so that each entry of kWork has bounds to compare.
  g::nonhydro = 1, g::if_source = 1, g::ibtrack_test = 1;
  for (const auto& [nws, atmo] :
       {std::pair{4, Bounds{{1, 7}, {1, 3}}}, std::pair{5, Bounds{{1, 5}, {1, 3}}},
        std::pair{6, Bounds{{1, 5}, {1, 3}}}}) {
    SCOPED_TRACE(testing::Message() << "nws " << nws);
    g::nws = nws;
    step_prologue(1);
    for (const auto& w : kWork) {
      const auto it =
          std::find_if(want.begin(), want.end(), [&](const auto& p) { return p.first == w.name; });
      // A name not found in the table takes the atmo_rec bounds of the current nws.
      EXPECT_EQ(w.bounds(), it != want.end() ? it->second : atmo) << w.name;
    }
    EXPECT_EQ(btrec_list.size(), 4u);
    // Releases the arrays so that the next nws starts from none.
    step_release();
  }
}

// With the k-th allocation made to fail, the stop names the array that allocation was for:
// the one that exists after a stop at k + 1 and not after a stop at k.
TEST_F(Driver, EveryFailedAllocationOfTheWorkArraysStopsWithItsMessage) {
  g::nonhydro = 1, g::if_source = 1, g::ibtrack_test = 1;
  for (const int nws : {4, 5}) {
    SCOPED_TRACE(testing::Message() << "nws " << nws);
    g::nws = nws;
    std::vector<std::string> texts;
    std::vector<std::set<std::string>> made;
    // k grows until the prologue gets through without a stop, seen as an empty text. With 19
    // arrays that is k = 20, leaving 19 texts and 20 sets; 100 is just a limit that keeps the loop
    // finite.
    for (int k = 1; k <= 100; ++k) {
      alloc_failure_at = k;
      const std::string text = abort_text([] { step_prologue(1); });
      alloc_failure_at = 0;
      // Taken before the release, so it holds the arrays obtained ahead of the failed one.
      made.push_back(existing_work());
      step_release();
      if (text.empty()) break;
      texts.push_back(text);
    }
    // The last set comes from the run that succeeded. These two checks also keep made[k + 1] below
    // within range.
    ASSERT_EQ(made.back().size(), std::size(kWork)) << "every work array is created";
    ASSERT_EQ(texts.size(), std::size(kWork)) << "one allocation per work array";
    int last_row = 0;
    for (std::size_t k = 0; k < texts.size(); ++k) {
      std::vector<std::string> added;
      // texts[0] belongs to the array that is in made[1] but not in made[0], and so on up to the
      // complete set.
      std::set_difference(made[k + 1].begin(), made[k + 1].end(), made[k].begin(), made[k].end(),
                          std::back_inserter(added));
      ASSERT_EQ(added.size(), 1u) << "allocation " << k + 1;
      // The search cannot fail, since the names in made come from kWork itself.
      const auto w = std::find_if(std::begin(kWork), std::end(kWork),
                                  [&](const WorkArray& a) { return added[0] == a.name; });
      const int row = w->row == 6 && nws != 4 ? 7 : w->row;
      EXPECT_EQ(texts[k], kMessage[row]) << "allocation " << k + 1 << ": " << added[0];
      // Rows may repeat but not fall, so arrays that share a message can be created in whatever
      // order among themselves.
      EXPECT_GE(row, last_row) << added[0] << " is created out of the table's order";
      last_row = row;
    }
  }
}

// ------------------------------------------------------------------ the epilogue

TEST_F(Driver, TimeLineOnRankZeroThenTheBarrier) {
  // The same numbers go out with two labels, TIME= in mirror.out and TIME(sec)= on standard
  // output. Short and long values check that the fields keep their width.
  const struct {
    int it;
    double t;
    const char* mirror;
    const char* out;
  } cases[] = {
      {1, 0.5, "TIME STEP=            1;  TIME=             0.500000",
       "TIME STEP=            1;  TIME(sec)=             0.500000"},
      {123456789, 1e9, "TIME STEP=    123456789;  TIME=    1000000000.000000",
       "TIME STEP=    123456789;  TIME(sec)=    1000000000.000000"},
      {1, 1e9, "TIME STEP=            1;  TIME=    1000000000.000000",
       "TIME STEP=            1;  TIME(sec)=    1000000000.000000"},
  };
  // mirror.out stays open across the cases, so the expected text grows by a line each time.
  std::string log;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mirror);
    g::time_stamp = c.t;
    visits.clear();
    testing::internal::CaptureStdout();
    record_barriers = true;
    step_epilogue(c.it);
    record_barriers = false;
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_EQ(visits.size(), 1u) << "one barrier";
    EXPECT_TRUE(visits[0].model_comm);
    if (myrank == 0) {
      log += std::string(c.mirror) + "\n";
      EXPECT_EQ(visits[0].mirror, log) << "mirror.out flushed before the barrier";
      EXPECT_EQ(out, std::string(c.out) + "\n");
    } else {
      EXPECT_EQ(out, "");
    }
  }
  // The other ranks must not write the time line. With a single expected entry, the unspecified
  // order of directory_iterator does not matter.
  if (myrank != 0) {
    std::vector<std::string> files;
    for (const auto& e : std::filesystem::directory_iterator("."))
      files.push_back(e.path().filename().string());
    EXPECT_EQ(files, std::vector<std::string>{"outputs"}) << "a file of another rank";
  }
}

}  // namespace
