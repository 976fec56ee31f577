// Stages 10 to 13: run length, side neighbours, the per-node property files and their tests,
// Coriolis, the closure constants, vertical mixing profiles, Kriging flags, nudging factors,
// the transport switch, and the frames of the stations and Kriging stages.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <numbers>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "Core/orvane_alloc.h"
#include "Core/orvane_binary.h"
#include "Core/orvane_format.h"
#include "Core/orvane_glbl.h"
#include "Core/orvane_msgp.h"
#include "Core/orvane_units.h"
#include "Hydro/bktrk_subs.h"
#include "Hydro/orvane_init.h"
#include "grid_fixture.h"
#include "test_support.h"

namespace {

using namespace orvane_glbl;
using orvane::free_format;
using orvane_gridgen::num;
using orvane_msgp::myrank;
using orvane_msgp::nproc;
using orvane_test::abort_text;
using orvane_test::Cells;
using orvane_test::Channel;
namespace km = orvane_init_mod;

using Value = std::function<double(int)>;  // value of a file at global node (element) g

// Property-file text in the grid-file layout: a title, the counts, then `lines` lines, line g
// holding a node number and coordinates that the reader must not use (not even as numbers),
// and value(g).
std::string gr3_text(int ne_file, int np_file, const std::function<std::string(int)>& value,
                     int lines) {
  // Two header lines come before the data, so the value of node g stands on file line g + 2. The
  // tests that expect a line number in a message count on this offset.
  std::string t = "property\n" + std::to_string(ne_file) + " " + std::to_string(np_file) + "\n";
  // The number of data lines is independent of np_file, so a caller can write a file whose counts
  // are right but whose data end early. For g = 1 the line starts with 900007.5, which is no valid
  // node index, and 1e999 overflows a double, so a reader that parses the leading items instead of
  // skipping them gives itself away.
  for (int g = 1; g <= lines; ++g)
    t += std::to_string(900000 + 7 * g) + ".5 " + num(-1.5 * g) + ",1e999 " + value(g) + "\n";
  return t;
}

// Fixture for the property stages. SetUp puts the global run parameters into a plain state, a test
// then changes the options it is about and writes their files, and run() builds the grid and
// executes the stages on every rank. The results are read straight from the globals, so a test
// must set its options before run() and create its TempDir before writing any file.
class InitProps : public ::testing::Test {
 public:
  // The parameters are globals that outlive a test, so each one a test may change has to be set
  // again here. A new option used by a test belongs in this list too, or its value leaks into the
  // tests that follow.
  void SetUp() override {
    // Run parameters stage 2 would set: every option of stages 10 and 11 off.
    indvel = 1, inunfl = 0, iflux = 0, nonhydro = 0, ihydro_region = 0, prmsl_ref = 101000;
    // With these values a run has 86400 / 100 = 864 steps, and the largest allowed sponge rate
    // 1/dt is 0.01. The nudging values in the tests are chosen against that limit.
    rnday = 1, dt = 100, ihfskip = 1000, nspool = 10, ipre = 0, imm = 0, ibdef = 0;
    // With nchi = 1 the friction file is rough.gr3, which is why nearly every test writes that
    // file even when friction is not its subject.
    ishapiro = 0, ihdif = 0, km::nadv = 1, nchi = 1, km::ncor = 0, km::coriolis = 1e-4;
    km::cpp_lon = km::cpp_lat = 0, nws = 0, km::iwindoff = 0, ihconsv = 0, h0 = 0.01;
    itur = 0, km::dfv0 = 1e-2, km::dfh0 = 1e-3, inter_mom = 0, inu_elev = inu_uv = 0;
    itr_met = 1, iout_sta = 0, ics = 1;
    // All modules are cleared first, so the three switched on below are the whole set whatever an
    // earlier test left.
    for (int m = 1; m <= natrm; ++m) ntrs[m] = 0, inu_tr[m] = 0, tr_mname[m] = "   ";
    // Modules 1, 2 and 5 carry one tracer each. The gap matters: module number 5 differs from the
    // tracer count of 3, so code that mixes up a module index and a tracer index shows up in the
    // nudging test.
    ntrs[1] = ntrs[2] = ntrs[5] = 1;
    tr_mname[1] = "TEM", tr_mname[2] = "SAL", tr_mname[5] = "SED";
    ntracers = 3;
    use_channel(channel(6, 3, Cells::mixed));
  }
  // The owner hook, the nudging files and these three arrays are cleaned up one by one next to
  // init_state_reset(). The hook must go because it would otherwise decide the element owners in a
  // later test of the same process.
  void TearDown() override {
    orvane::init_owner_hook = nullptr;
    for (auto& f : nu_file) f.close();
    release(wind_work, itier_nd, akrmat_nd);
    orvane::init_state_reset();
  }

  // A channel open at both ends with 100 by 80 cells and four levels. Tests that need another
  // size, depth or level count change the returned copy and hand it to use_channel().
  static Channel channel(int nx, int ny, Cells cells) {
    Channel c;
    c.nx = nx, c.ny = ny, c.cells = cells, c.open_west = c.open_east = true;
    c.dx = 100, c.dy = 80, c.nvrt = 4;
    return c;
  }
  // Keeps the global counts in step with the channel. Assigning chan_ directly would leave ne_g_
  // and np_g_ stale, and every file written afterwards would carry wrong counts. The default 6 x 3
  // channel has 7 x 4 = 28 nodes.
  void use_channel(const Channel& c) {
    chan_ = c;
    ne_g_ = int(orvane_gridgen::element_count(c));
    np_g_ = (c.nx + 1) * (c.ny + 1);
  }
  // Row of global node g in the channel.
  int row(int g) const { return (g - 1) / (chan_.nx + 1); }

  // A property file with value(g) at global node g (the counts of the grid unless given).
  void write_gr3(const std::string& name, const Value& value, int lines = -1, int ne_file = -1,
                 int np_file = -1) const {
    // A negative argument means the grid's own count, so each of the three can be falsified alone:
    // a wrong header with complete data, or a correct header with too few lines.
    orvane_test::write_shared(name,
                              gr3_text(
                                  ne_file < 0 ? ne_g_ : ne_file, np_file < 0 ? np_g_ : np_file,
                                  [&](int g) { return num(value(g)); }, lines < 0 ? np_g_ : lines));
  }
  // Puts raw text at node g0, so that items such as NaN or 1e30 reach the reader exactly as
  // spelled; the other nodes get base(g).
  void write_gr3_text(const std::string& name, int g0, const std::string& text,
                      const Value& base) const {
    orvane_test::write_shared(
        name, gr3_text(
                  ne_g_, np_g_, [&](int g) { return g == g0 ? text : num(base(g)); }, np_g_));
  }
  // tvd.prop: one line per global element, no header.
  void write_tvd(const std::function<std::string(int)>& value) const {
    // The label of element k is e followed by k + 50, as in e51 for the first one. It is neither a
    // number nor the right index, so the element must be taken from the position of the line.
    std::string t;
    for (int k = 1; k <= ne_g_; ++k) t += "e" + std::to_string(k + 50) + " " + value(k) + "\n";
    orvane_test::write_shared("tvd.prop", t);
  }
  // hgrid.ll with the given longitude and latitude of global node g [degrees].
  void write_ll(const Value& lon, const Value& lat) const {
    // The counts are written as 0 0 on purpose, since this file is read without comparing them
    // with the grid.
    std::string t = "ll\n0 0\n";
    for (int g = 1; g <= np_g_; ++g)
      t += std::to_string(g) + " " + num(lon(g)) + " " + num(lat(g)) + "\n";
    orvane_test::write_shared("hgrid.ll", t);
  }

  // Stages 3 to 6, then 10 up to `last` (6: none of them), with block owners; the abort text
  // or "".
  std::string run(int last = 11) {
    // Clearing the state first lets one test call run() many times with different files or
    // options. The three arrays released next are handled apart from that reset, as in TearDown().
    orvane::init_state_reset();
    release(wind_work, itier_nd, akrmat_nd);
    orvane_test::write_channel(chan_);
    // The hook holds no captured state. The element count is fetched when the hook is called, so
    // it belongs to the grid file written just above and not to the grid of an earlier run.
    orvane::init_owner_hook = [] {
      orvane_test::set_owners([](int ie) {
        return orvane_test::block_owner(ie, orvane_test::hgrid_element_count(), nproc);
      });
    };
    orvane_test::open_run_logs();
    // The stages build on one another and are always started from the first, so `last` only cuts
    // the tail: 11 runs stages 10 and 11, 13 runs all four. A stop comes back as text, which lets
    // a test compare the message and still look at the globals filled before it.
    return abort_text([this, last] {
      orvane::init_node_tables();
      orvane::init_grid_messaging();
      orvane::init_model_state();
      orvane::init_geometry();
      if (last >= 10) orvane::init_property_files(ntime_out_);
      if (last >= 11) orvane::init_closure();
      if (last >= 12) orvane::init_stations();
      if (last >= 13) orvane::init_kriging();
    });
  }

  // The grid used by run(), row() and the file writers. It is set through use_channel() only,
  // together with the two counts below.
  Channel chan_;
  int ne_g_ = 0, np_g_ = 0;
  // Receives the step count that stage 10 hands out through its argument. The run length test
  // compares it with the global ntime.
  int ntime_out_ = 0;
};

// The property files of every option of stages 10 and 11, with a base value per global node.
struct PropFile {
  // The file name is also the key with which base_of() finds the value function.
  const char* name;
  Value base;
};
// Each function stays inside the limits of its file for every node, yet varies with g so that a
// value stored at the wrong node is noticed. Flags are written as fractions to exercise the
// conversion: at g = 9 the water type is 1 + 2 + 0.9 = 3.9 and must be stored as 3, while a
// hydro_region value of 0.6 must become 1. The nudging rates stay at or below 0.008, under the
// limit 1/dt = 0.01.
const PropFile kFiles[] = {
    {"hydro_region.gr3", [](int g) { return g % 2 ? 0.6 : 0.2; }},
    {"bdef.gr3", [](int g) { return -0.001 * g; }},
    {"shapiro.gr3", [](int g) { return 0.1 * (g % 5); }},
    {"hdif.gr3", [](int g) { return 0.5 * g; }},
    {"adv.gr3", [](int g) { return g % 3 + 0.75; }},
    {"drag.gr3", [](int g) { return 0.001 * g; }},
    {"windfactor.gr3", [](int g) { return 0.5 * (g % 4); }},
    {"albedo.gr3", [](int g) { return 0.1 * (g % 11); }},
    {"watertype.gr3", [](int g) { return 1 + g % 7 + 0.9; }},
    {"diffmin.gr3", [](int g) { return 1e-6 * g; }},
    {"diffmax.gr3", [](int g) { return 1e-2 + 1e-6 * g; }},
    {"krvel.gr3", [](int g) { return g % 2; }},
    {"elev_nudge.gr3", [](int g) { return 0.004 * (g % 3); }},
    {"uv_nudge.gr3", [](int g) { return 0.005 * (g % 2); }},
    {"TEM_nudge.gr3", [](int g) { return 0.1 * (g % 10); }},
};
// An unknown name gives an empty function, and calling that throws std::bad_function_call, so a
// mistyped file name cannot pass unnoticed.
Value base_of(const std::string& name) {
  for (const auto& f : kFiles)
    if (name == f.name) return f.base;
  return nullptr;
}
double lon_of(int g) {
  return -70 + 0.01 * g;
}
double lat_of(int g) {
  return 40 + 0.002 * g;
}

// Every option that makes stages 10 and 11 read a file, and those files.
void all_files_on(const InitProps& t) {
  // Several options read their file at 0 or a negative value and not at 1: nadv and nchi at 0,
  // ishapiro and inter_mom at -1. The closure also needs a valid pair of names in mid and stab,
  // because stage 11 stops on an unknown one.
  nonhydro = 1, ihydro_region = 1, imm = 1, ishapiro = -1, ihdif = 1, km::nadv = 0, nchi = 0;
  km::ncor = 1, nws = 1, km::iwindoff = 1, ihconsv = 1, itur = 3, mid = "KL", stab = "KC";
  // Only module 1 is nudged, so TEM_nudge.gr3 is the one tracer file needed.
  inter_mom = -1, inu_elev = inu_uv = 1, inu_tr[1] = 1, itr_met = 3;
  for (const auto& f : kFiles) t.write_gr3(f.name, f.base);
  t.write_ll(lon_of, lat_of);
  // These values lie on both sides of the rounding point: 0.5 becomes flag 1 on odd elements and
  // 0.4 becomes 0 on even ones.
  t.write_tvd([](int k) { return k % 2 ? "0.5" : "0.4"; });
}

TEST_F(InitProps, EveryLocalNodeHoldsItsGlobalValue) {
  orvane_test::TempDir tmp;
  all_files_on(*this);
  ASSERT_EQ(run(), "");
  auto v = [](const char* name, int g) { return base_of(name)(g); };
  // The loop runs to npa and not np, so ghost nodes are checked as well. A value set on resident
  // nodes alone would fail here when the test runs on several ranks.
  for (int ip = 1; ip <= npa; ++ip) {
    const int g = iplg(ip);
    SCOPED_TRACE("global node " + std::to_string(g) + (ip > np ? " (ghost)" : ""));
    // Odd nodes hold 0.6, which rounds to 1, and even nodes 0.2, which rounds to 0.
    EXPECT_EQ(ihydro(ip), g % 2);
    // Exact equality works because num() has to write a double so that reading it back gives the
    // same bits. The tolerance further down is for the conversion from degrees to radians.
    EXPECT_EQ(bdef(ip), v("bdef.gr3", g));
    // The file has one value per node, and it must fill the whole column of levels.
    for (int k = 1; k <= nvrt; ++k) EXPECT_EQ(hdif(k, ip), v("hdif.gr3", g));
    EXPECT_EQ(iadv(ip), g % 3);
    EXPECT_EQ(cdp(ip), v("drag.gr3", g));
    EXPECT_EQ(windfactor(ip), v("windfactor.gr3", g));
    EXPECT_EQ(albedo(ip), v("albedo.gr3", g));
    EXPECT_EQ(iwater_type(ip), 1 + g % 7);
    EXPECT_EQ(diffmin(ip), v("diffmin.gr3", g));
    EXPECT_EQ(diffmax(ip), v("diffmax.gr3", g));
    EXPECT_EQ(elev_nudge(ip), v("elev_nudge.gr3", g));
    EXPECT_EQ(uv_nudge(ip), v("uv_nudge.gr3", g));
    EXPECT_EQ(tr_nudge(1, ip), v("TEM_nudge.gr3", g));
    EXPECT_EQ(tr_nudge(2, ip), 0.0) << "SAL is not nudged";
    EXPECT_NEAR(xlon(ip), lon_of(g) * std::numbers::pi / 180, 1e-15);
    EXPECT_NEAR(ylat(ip), lat_of(g) * std::numbers::pi / 180, 1e-15);
  }
  EXPECT_TRUE(lreadll);
  EXPECT_EQ(ibdef, 1) << "whatever the run parameters held";
  // Side values are the mean of the two end nodes. For a side between nodes 1 and 2 the drag is
  // (0.001 + 0.002) / 2 = 0.0015.
  for (int s = 1; s <= nsa; ++s) {
    const int a = iplg(isidenode(1, s)), b = iplg(isidenode(2, s));
    EXPECT_DOUBLE_EQ(shapiro(s), (v("shapiro.gr3", a) + v("shapiro.gr3", b)) / 2) << s;
    EXPECT_DOUBLE_EQ(cd(s), (v("drag.gr3", a) + v("drag.gr3", b)) / 2) << s;
  }
  for (int e = 1; e <= nea; ++e) EXPECT_EQ(itvd_e(e), ielg(e) % 2) << ielg(e);

  // The heat-budget warning of the run log.
  orvane::flush_units();
  // Rank 0 alone reads the log, and only after the units were flushed; otherwise the last lines
  // could still sit in a buffer.
  if (myrank == 0) {
    const auto log = orvane_test::read_lines("mirror.out");
    const auto at =
        std::find(log.begin(), log.end(), " Warning: you have chosen a heat conservation model");
    // Both checks have to be fatal, since the next line dereferences the entry after the one
    // found.
    ASSERT_NE(at, log.end());
    ASSERT_NE(at + 1, log.end());
    EXPECT_EQ(at[1], " which assumes start time specified in sflux_inputs.txt!");
  }
}

TEST_F(InitProps, FrictionFileByForm) {
  orvane_test::TempDir tmp;
  const struct {
    int nchi;
    const char* file;
    // Pointer to the global array this form of friction fills, so one loop can check all three
    // forms.
    Array1<double>* target;
  } cases[] = {{-1, "manning.gr3", &rmanning}, {0, "drag.gr3", &cdp}, {1, "rough.gr3", &rough_p}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    // All three files are emptied and then one is filled. Opening either of the other two would
    // stop the run at end of file, so an empty abort text proves that just the chosen file was
    // read.
    orvane_test::write_shared("manning.gr3", "");
    orvane_test::write_shared("drag.gr3", "");
    orvane_test::write_shared("rough.gr3", "");
    write_gr3(c.file, [](int g) { return 0.01 * g; });
    nchi = c.nchi;
    ASSERT_EQ(run(10), "") << "only the file of this form is read";
    for (int ip = 1; ip <= npa; ++ip) EXPECT_EQ((*c.target)(ip), 0.01 * iplg(ip));
  }
  // No form has the number 2, so the stage must stop and name it.
  nchi = 2;
  EXPECT_EQ(run(10), free_format("Unknown bfric", 2));
}

TEST_F(InitProps, CountMismatchNamesTheFile) {
  orvane_test::TempDir tmp;
  all_files_on(*this);
  const struct {
    const char* file;
    const char* want;
  } cases[] = {
      {"hydro_region.gr3", "Check hydro_region.gr3"},
      {"bdef.gr3", "Check bdef.gr3"},
      {"shapiro.gr3", "Check shapiro.gr3"},
      {"hdif.gr3", "Check hdif.gr3"},
      {"adv.gr3", "Check adv.gr3"},
      {"drag.gr3", "Check drag.gr3"},
      {"windfactor.gr3", "Check windfactor.gr3"},
      {"albedo.gr3", "Check albedo.gr3"},
      {"watertype.gr3", "Check watertype.gr3"},
      {"diffmin.gr3", "Check diffmin.gr3"},
      {"diffmax.gr3", "Check diffmax.gr3"},
      {"krvel.gr3", "Check krvel.gr3"},
      {"elev_nudge.gr3", "Check elev_nudge.gr3"},
      {"uv_nudge.gr3", "Check uv_nudge.gr3"},
      {"TEM_nudge.gr3", "Check tracer_nudge.gr3"},
  };
  // Each file gets one wrong count at a time, first the nodes and then the elements, and is
  // restored before the next turn. Without the restoring step the files read earlier would stop
  // the later cases with their own message.
  for (const auto& c : cases) {
    const Value base = base_of(c.file);
    // The data still have np_g_ lines, so it must be the comparison of counts that stops the run
    // and not the end of the file.
    write_gr3(c.file, base, -1, ne_g_, np_g_ + 1);
    EXPECT_EQ(run(), c.want) << "node count";
    write_gr3(c.file, base, -1, ne_g_ - 1, np_g_);
    EXPECT_EQ(run(), c.want) << "element count";
    write_gr3(c.file, base);
  }
  // hgrid.ll has no count test: any two first lines.
  write_ll(lon_of, lat_of);
  // A clean run at this point shows that the loop left a complete valid set behind and that the
  // counts 0 0 of hgrid.ll are accepted.
  ASSERT_EQ(run(), "");
  // The other friction files, with the same text.
  for (const auto& [form, file] : {std::pair{-1, "manning.gr3"}, std::pair{1, "rough.gr3"}}) {
    // The earlier setting was form 0 with drag.gr3. The two other forms are tested here with an
    // element count that is one too large.
    nchi = form;
    write_gr3(
        file, [](int) { return 0.02; }, -1, ne_g_ + 1, np_g_);
    EXPECT_EQ(run(), std::string("Check ") + file);
  }
}

TEST_F(InitProps, ShortFilesAndBadItemsNameFileAndLine) {
  orvane_test::TempDir tmp;
  all_files_on(*this);
  for (const auto& f : kFiles) {
    write_gr3(f.name, f.base, np_g_ - 1);
    EXPECT_EQ(run(), " INIT: " + std::string(f.name) + ": end of file after line " +
                         std::to_string(np_g_ + 1));
    write_gr3(f.name, f.base);
  }
  // There is no header in this file, so two lines are the data of two elements and reading stops
  // in search of the third.
  orvane_test::write_shared("tvd.prop", "1 0\n2 1\n");
  EXPECT_EQ(run(), " INIT: tvd.prop: end of file after line 2");
  write_tvd([](int) { return "0"; });
  // Title, counts and one node make three lines. The tvd.prop written just above is valid again,
  // so only hgrid.ll can stop this run.
  orvane_test::write_shared("hgrid.ll", "ll\n0 0\n1 0 0\n");
  EXPECT_EQ(run(), " INIT: hgrid.ll: end of file after line 3");
  write_ll(lon_of, lat_of);
  orvane_test::write_shared("albedo.gr3", "");
  EXPECT_EQ(run(), " INIT: albedo.gr3: end of file after line 0");
  orvane_test::remove_shared("albedo.gr3");
  EXPECT_EQ(run(), " INIT: albedo.gr3: cannot open");
}

// One value written at one node (element) of a file, the base values elsewhere: the value
// stored there, or the stop.
TEST_F(InitProps, ValuesAreTestedAndConverted) {
  orvane_test::TempDir tmp;
  // With seven nodes per row, node 9 is the second node of the second row and so lies inside the
  // grid. The same number serves as element index for tvd.prop, where at least 18 elements exist.
  const int g0 = 9;  // an interior node, and an element
  using Got = std::function<double(int ip)>;
  // The cases pin down how each file converts its numbers. Values of adv.gr3 are cut towards zero,
  // so -0.5 gives 0 and 2.9 gives 2, while hydro_region.gr3 and tvd.prop round, so -0.5 gives -1
  // and stops. The value 1e30 does not fit an int, and casting it would be undefined, so the range
  // has to be tested before the cast. For shapiro.gr3 the side mean counts: 0.81 next to 0.2 gives
  // 0.505 and stops, 0.6 gives 0.4 and passes.
  const struct {
    const char* file;
    const char* text;
    // The complete expected abort text, not a part of it.
    std::string want = "";  // "" the run goes on
    // Left empty for cases that stop and for shapiro.gr3, whose result lives on sides and is
    // compared separately below.
    Got got = nullptr;      // at the local index of g0 when it passes
    double expect = 0;
  } cases[] = {
      {"adv.gr3", "2.9", "", [](int ip) { return iadv(ip); }, 2},
      {"adv.gr3", "-0.5", "", [](int ip) { return iadv(ip); }, 0},
      {"adv.gr3", "3.0", free_format("Unknown iadv", g0)},
      {"adv.gr3", "1e30", free_format("Unknown iadv", g0)},
      {"watertype.gr3", "7.9", "", [](int ip) { return iwater_type(ip); }, 7},
      {"watertype.gr3", "0.5", free_format("Unknown water type:", g0, 0.5)},
      {"watertype.gr3", "1e30", free_format("Unknown water type:", g0, 1e30)},
      {"hydro_region.gr3", "0.6", "", [](int ip) { return ihydro(ip); }, 1},
      {"hydro_region.gr3", "-0.4", "", [](int ip) { return ihydro(ip); }, 0},
      {"hydro_region.gr3", "1.5", "MAIN: check hydro_region.gr3"},
      {"hydro_region.gr3", "-0.5", "MAIN: check hydro_region.gr3"},
      {"hydro_region.gr3", "1e30", "MAIN: check hydro_region.gr3"},
      {"shapiro.gr3", "0.4", ""},  // sides of 0.3 around it: below
      {"shapiro.gr3", "0.6", ""},  // sides of 0.4
      {"shapiro.gr3", "0.81", "INIT: shapiro>0.125"},
      {"shapiro.gr3", "-0.41", "INIT: shapiro>0.125"},
      {"shapiro.gr3", "1e30", "INIT: shapiro>0.125"},
      {"hdif.gr3", "-1", free_format("hdif out of bound:", -1.0, g0)},
      {"hdif.gr3", "1e30", "", [](int ip) { return hdif(1, ip); }, 1e30},
      {"drag.gr3", "-0.001", free_format("Negative bottom drag", -0.001)},
      {"drag.gr3", "1e30", "", [](int ip) { return cdp(ip); }, 1e30},
      {"windfactor.gr3", "0", "", [](int ip) { return windfactor(ip); }, 0},
      {"windfactor.gr3", "-0.1", free_format("Wind scaling factor must be positive:", g0, -0.1)},
      {"windfactor.gr3", "1e30", "", [](int ip) { return windfactor(ip); }, 1e30},
      {"albedo.gr3", "1", "", [](int ip) { return albedo(ip); }, 1},
      {"albedo.gr3", "1.0001", free_format("Albedo out of bound:", g0, 1.0001)},
      {"albedo.gr3", "-1e-9", free_format("Albedo out of bound:", g0, -1e-9)},
      {"albedo.gr3", "1e30", free_format("Albedo out of bound:", g0, 1e30)},
      {"diffmin.gr3", "0.5", free_format("diffmin > diffmax:", g0)},
      {"diffmin.gr3", "1e30", free_format("diffmin > diffmax:", g0)},
      {"diffmax.gr3", "1e30", "", [](int ip) { return diffmax(ip); }, 1e30},
      {"krvel.gr3", "1.5", free_format("Unknown interpolation flag in krvel.gr3:", g0)},
      {"krvel.gr3", "-1e-9", free_format("Unknown interpolation flag in krvel.gr3:", g0)},
      {"krvel.gr3", "1e30", free_format("Unknown interpolation flag in krvel.gr3:", g0)},
      // sponge rates at dt = 100: 1/dt is the largest
      {"elev_nudge.gr3", "0.01", "", [](int ip) { return elev_nudge(ip); }, 0.01},
      {"elev_nudge.gr3", "0.011", free_format("Wrong nudging factor at node (1):", g0, 0.011)},
      {"elev_nudge.gr3", "-1e-9", free_format("Wrong nudging factor at node (1):", g0, -1e-9)},
      {"elev_nudge.gr3", "1e30", free_format("Wrong nudging factor at node (1):", g0, 1e30)},
      {"uv_nudge.gr3", "0.01", "", [](int ip) { return uv_nudge(ip); }, 0.01},
      {"uv_nudge.gr3", "0.011", free_format("Wrong nudging factor at node (2):", g0, 0.011)},
      {"uv_nudge.gr3", "1e30", free_format("Wrong nudging factor at node (2):", g0, 1e30)},
      {"TEM_nudge.gr3", "1", "", [](int ip) { return tr_nudge(1, ip); }, 1},
      {"TEM_nudge.gr3", "1.01", free_format("Wrong nudging factor at node (1):", g0, 1.01)},
      {"TEM_nudge.gr3", "1e30", free_format("Wrong nudging factor at node (1):", g0, 1e30)},
      {"tvd.prop", "0.5", "", [](int ip) { return itvd_e(ip); }, 1},
      {"tvd.prop", "-0.4", "", [](int ip) { return itvd_e(ip); }, 0},
      {"tvd.prop", "1.5", free_format("Unknown TVD flag:", g0, 1.5)},
      {"tvd.prop", "-0.5", free_format("Unknown TVD flag:", g0, -0.5)},
      {"tvd.prop", "1e30", free_format("Unknown TVD flag:", g0, 1e30)},
  };
  // Constant valid values everywhere else.
  const std::map<std::string, double> base = {
      {"hydro_region.gr3", 0},   {"bdef.gr3", 0},      {"shapiro.gr3", 0.2},
      {"hdif.gr3", 1},           {"adv.gr3", 1},       {"drag.gr3", 0.002},
      {"windfactor.gr3", 1},     {"albedo.gr3", 0.1},  {"watertype.gr3", 3},
      {"diffmin.gr3", 0},        {"diffmax.gr3", 0.1}, {"krvel.gr3", 0},
      {"elev_nudge.gr3", 0.001}, {"uv_nudge.gr3", 0},  {"TEM_nudge.gr3", 0.5}};
  // Rewrites one file with its constant valid value. The value is copied into the lambda, so the
  // lambda does not depend on the map entry.
  auto write_base = [&](const std::string& file) {
    if (file == "tvd.prop")
      write_tvd([](int) { return "1"; });
    else
      write_gr3(file, [v = base.at(file)](int) { return v; });
  };
  // Called for the options it turns on; the varying files it writes are replaced by constant ones
  // right after.
  all_files_on(*this);
  for (const auto& [file, v] : base) write_base(file);
  write_base("tvd.prop");
  // The base set has to pass by itself, or a stop in the table below could come from another file
  // than the one under test.
  ASSERT_EQ(run(), "");

  // Changes a single entry of one file: element g0 in tvd.prop, node g0 in the others.
  auto write_at_g0 = [&](const std::string& file, const std::string& text) {
    if (file == "tvd.prop")
      write_tvd([&](int k) { return k == g0 ? text : "1"; });
    else
      write_gr3_text(file, g0, text, [v = base.at(file)](int) { return v; });
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " " + c.text);
    const std::string file = c.file;
    write_at_g0(file, c.text);
    EXPECT_EQ(run(), c.want);
    // The global number is looked up among elements or nodes according to the file. On ranks that
    // do not hold it the result is not positive and the value check is left out, while the abort
    // text is still compared on every rank.
    const int ip = local_of(file == "tvd.prop" ? iegl : ipgl, g0);
    if (c.want.empty() && c.got && ip > 0) {
      EXPECT_EQ(c.got(ip), c.expect);
    }
    // Sides that touch g0 hold the mean of the new value and 0.2, for example (0.2 + 0.4) / 2 =
    // 0.3, and the others stay at 0.2. This shows that the change does not spread beyond the sides
    // of that node.
    if (file == "shapiro.gr3" && c.want.empty())
      for (int s = 1; s <= nsa; ++s) {
        const bool at = iplg(isidenode(1, s)) == g0 || iplg(isidenode(2, s)) == g0;
        EXPECT_DOUBLE_EQ(shapiro(s), at ? (0.2 + std::stod(c.text)) / 2 : 0.2) << s;
      }
    // Restores the valid file, because the next case usually changes a different one.
    write_base(file);
  }
  // NaN is refused by the reader itself, naming file and line, in every file.
  std::vector<std::string> files = {"tvd.prop"};
  for (const auto& [file, v] : base) files.push_back(file);
  for (const auto& file : files) {
    write_at_g0(file, "NaN");
    EXPECT_EQ(run(), " INIT: " + file + " line " +
                         std::to_string(file == "tvd.prop" ? g0 : g0 + 2) + ": bad number 'NaN'");
    write_base(file);
  }
  // Side values of 0.6 and 0.6 stop.
  write_gr3("shapiro.gr3", [](int) { return 0.6; });
  EXPECT_EQ(run(), "INIT: shapiro>0.125");
}

TEST_F(InitProps, ShapiroConstantOrOff) {
  orvane_test::TempDir tmp;
  orvane_test::write_shared("rough.gr3", "");
  nchi = 2;  // stops after the filter: the file is not needed
  // The filter strength is set before the friction form is examined, so the array can be checked
  // although the run stops afterwards.
  ishapiro = 1, km::shapiro = 0.25;
  EXPECT_EQ(run(10), free_format("Unknown bfric", 2));
  for (int s = 1; s <= nsa; ++s) EXPECT_EQ(shapiro(s), 0.25);
  // The constant 0.25 is still in place, so zeros on all sides show that option 0 does not copy
  // it.
  ishapiro = 0;
  EXPECT_EQ(run(10), free_format("Unknown bfric", 2));
  for (int s = 1; s <= nsa; ++s) EXPECT_EQ(shapiro(s), 0.0) << "left unset";
}

TEST_F(InitProps, RunLength) {
  orvane_test::TempDir tmp;
  write_gr3("rough.gr3", [](int) { return 1e-3; });
  const struct {
    double rnday, dt;
    int ihfskip, nspool;
    // ntime is rnday * 86400 / dt rounded to the nearest integer, so 2.4 steps give 2 and 2.6 give
    // 3. nrec is the smaller of ntime and ihfskip divided by nspool, without the fraction:
    // min(864, 1000) / 10 = 86, and min(432, 144) / 18 = 8.
    int ntime, nrec;
  } cases[] = {
      {1, 100, 1000, 10, 864, 86},        {1, 90, 1000, 10, 960, 96},
      {1, 100, 100, 10, 864, 10},  // a stack shorter than the run
      {0.5, 100, 144, 18, 432, 8},        {240.0 / 86400, 100, 100, 1, 2, 2},  // 2.4 steps
      {260.0 / 86400, 100, 100, 1, 3, 3},                                      // 2.6 steps
  };
  for (const auto& c : cases) {
    rnday = c.rnday, dt = c.dt, ihfskip = c.ihfskip, nspool = c.nspool;
    ASSERT_EQ(run(10), "");
    EXPECT_EQ(ntime, c.ntime) << c.rnday << " " << c.dt;
    EXPECT_EQ(ntime_out_, c.ntime);
    EXPECT_EQ(nrec, c.nrec);
  }
  // With a step of one second, 25000 days are 2.16e9 steps, just above the largest 32-bit int of
  // 2147483647. The negative length falls below the smallest one in the same way, and 1e300 is far
  // outside. The check must be made on the double, before the conversion.
  for (const double days : {25000.0, 1e300, -25000.0}) {
    rnday = days, dt = 1;
    EXPECT_EQ(run(10), free_format("MAIN: wrong run length:", days, 1.0));
  }
}

// The two triangles and the quadrilateral of a 2 x 1 mixed channel: nodes 1 2 3 along the
// bottom, 4 5 6 along the top; element 1 the square 1 2 5 4, then the triangles 2 3 6, 2 6 5.
TEST_F(InitProps, SideNeighboursByHand) {
  orvane_test::TempDir tmp;
  Channel c = channel(2, 1, Cells::mixed);
  // The lengths play no part here; only the connectivity is compared.
  c.dx = c.dy = 1;
  use_channel(c);
  write_gr3("rough.gr3", [](int) { return 1e-3; });
  ASSERT_EQ(run(10), "");
  using Side = std::set<int>;  // a side by its two global nodes
  using Pair = std::pair<Side, Side>;
  // For each interior side: next and previous side in each of its two elements.
  const std::map<Side, std::set<Pair>> want = {
      {{2, 5}, {{{4, 5}, {1, 2}}, {{2, 6}, {5, 6}}}},
      {{2, 6}, {{{2, 3}, {3, 6}}, {{5, 6}, {2, 5}}}},
  };
  // A set drops the direction of a side, so the comparison does not depend on which end node is
  // stored first.
  auto side = [](int s) { return Side{iplg(isidenode(1, s)), iplg(isidenode(2, s))}; };
  int seen = 0;
  // Only resident sides are visited. A rank may hold just part of the grid, so each side is looked
  // up by its global nodes and not by its local number.
  for (int s = 1; s <= ns; ++s) {
    const auto it = want.find(side(s));
    if (it == want.end()) {
      for (int k = 1; k <= 4; ++k) EXPECT_EQ(isidenei2(k, s), 0) << "boundary side";
      continue;
    }
    ++seen;
    // The outer set makes the order of the two elements irrelevant, while inside each pair the
    // order next, previous is kept. In triangle 2 6 5 the side after 5-2 is 2-6 and the one before
    // it is 6-5, which is the second pair expected for side 2-5.
    const std::set<Pair> got = {{side(isidenei2(1, s)), side(isidenei2(2, s))},
                                {side(isidenei2(3, s)), side(isidenei2(4, s))}};
    EXPECT_EQ(got, it->second);
    // The first pair belongs to the side's first element.
    const int e1 = isdel(1, s);
    // The set comparison above cannot tell which element comes first, so this is checked apart:
    // entry 1 must be a side of isdel(1, s), and exactly one of its sides.
    int found = 0;
    for (int j = 1; j <= i34(e1); ++j) found += elside(j, e1) == isidenei2(1, s);
    EXPECT_EQ(found, 1);
  }
  // Guards against a loop that finds no interior side and so compares nothing.
  EXPECT_GT(seen, 0);
}

TEST_F(InitProps, CoriolisOnAPlaneGridWithLatitudes) {
  orvane_test::TempDir tmp;
  write_gr3("rough.gr3", [](int) { return 1e-3; });
  // Rows 0.01 rad apart from the reference latitude of 30 degrees.
  km::ncor = 1, km::cpp_lat = 30;
  // 0.5729577951308232 degrees are 0.01 rad, so the rows lie at 30 degrees plus 0, 0.01, 0.02 and
  // 0.03 rad.
  write_ll([](int) { return 5.0; }, [this](int g) { return 30 + row(g) * 0.5729577951308232; });
  ASSERT_EQ(run(10), "");
  // f0 = 2 Omega sin 30 = 7.292e-5, beta x 0.01 rad = 2 Omega cos 30 x 0.01 = 1.2630114e-6
  for (int s = 1; s <= nsa; ++s) {
    // The parameter is linear in latitude, so the side value follows from the mean row. Between
    // rows 1 and 2 it is 7.292e-5 + 1.5 x 1.2630114e-6 = 7.48145e-5.
    const int a = iplg(isidenode(1, s)), b = iplg(isidenode(2, s));
    EXPECT_NEAR(cori(s), 7.292e-5 + 1.2630114488792253e-6 * (row(a) + row(b)) / 2, 1e-18) << s;
  }
  orvane::flush_units();
  // The reduction is collective, so every rank must call it, which is why it stands before the
  // rank test. The other ranks contribute 0, and the result is the side count of rank 0 including
  // its ghosts.
  const int nsa0 = orvane_msgp::allreduce_max(myrank == 0 ? nsa : 0, "MPI_Allreduce");
  if (myrank == 0) {
    const auto log = orvane_test::read_lines("mirror.out");
    EXPECT_NE(
        std::find(log.begin(), log.end(), " Check slam0 and sfea0 as variable Coriolis is used"),
        log.end());
    const auto lines = orvane_test::read_lines("coriolis.out");
    ASSERT_EQ(int(lines.size()), nsa0) << "one line per side of rank 0";
    for (int s = 1; s <= nsa0; ++s) {
      const std::string& l = lines[s - 1];
      // The line starts with the side number in the program's own integer layout. Its length is
      // used to skip it, and the three numbers are parsed from the rest.
      const std::string number = free_format(s);
      EXPECT_EQ(l.substr(0, number.size()), number) << l;
      double lon = 0, lat = 0, f = 0;
      ASSERT_EQ(std::sscanf(l.c_str() + number.size(), "%lf %lf %lf", &lon, &lat, &f), 3) << l;
      EXPECT_NEAR(lon, 5, 1e-12);
      // The coordinates on the line are those of the first node of the side, whereas the last
      // number is the value of the side itself.
      EXPECT_NEAR(lat, 30 + row(iplg(isidenode(1, s))) * 0.5729577951308232, 1e-12);
      // Equality is exact, so the file must carry enough digits to give the same double back.
      EXPECT_EQ(f, cori(s));
    }
  }
}

TEST_F(InitProps, CoriolisOnTheSphereAndConstant) {
  orvane_test::TempDir tmp;
  Channel c = channel(4, 1, Cells::tri);
  // The grid's own coordinates lie near 10 and 20 degrees, far from those written to hgrid.ll
  // below. Using the wrong source would therefore change every result.
  c.lonlat = true, c.dx = c.dy = 0.1, c.x0 = 10, c.y0 = 20;
  use_channel(c);
  write_gr3("rough.gr3", [](int) { return 1e-3; });
  ics = 2, km::ncor = 1;
  // hgrid.ll rather than the grid's own coordinates: the bottom row at 0, the top at 60.
  write_ll([](int) { return 0.0; }, [this](int g) { return row(g) == 0 ? 0.0 : 60.0; });
  ASSERT_EQ(run(10), "");
  for (int s = 1; s <= nsa; ++s) {
    // With one row of cells the sum is 0, 1 or 2 and picks the mean latitude 0, 30 or 60. The
    // latitudes are averaged before the sine is taken: a side between the rows has sin 30 and
    // 7.292e-5, while averaging the two sines would give about 6.315e-5.
    const int rows = row(iplg(isidenode(1, s))) + row(iplg(isidenode(2, s)));
    // 2 Omega sin 0, sin 30, sin 60
    const double want[] = {0, 7.292e-5, 1.2630114488792254e-4};
    EXPECT_NEAR(cori(s), want[rows], 1e-18) << s;
  }
  orvane::flush_units();
  if (myrank == 0) {
    const auto log = orvane_test::read_lines("mirror.out");
    EXPECT_EQ(
        std::find(log.begin(), log.end(), " Check slam0 and sfea0 as variable Coriolis is used"),
        log.end())
        << "a spherical grid";
  }

  // The constant of the run parameters, and no coriolis.out.
  use_channel(channel(6, 3, Cells::mixed));
  write_gr3("rough.gr3", [](int) { return 1e-3; });
  // Back to the plane grid, since the first half of the test left ics at 2.
  ics = 1;
  for (const int ncor : {-1, 0}) {
    // The file may remain from the spherical run above. It has to be gone before the run, or the
    // check at the end of the loop could not tell whether a new one was written.
    if (myrank == 0) std::remove("coriolis.out");
    km::ncor = ncor, km::coriolis = 8.5e-5;
    // Reading this empty file would stop the run, so passing proves that neither setting needs
    // latitudes.
    orvane_test::write_shared("hgrid.ll", "");
    ASSERT_EQ(run(10), "") << "hgrid.ll is not read";
    for (int s = 1; s <= nsa; ++s) EXPECT_EQ(cori(s), 8.5e-5);
    EXPECT_FALSE(std::ifstream("coriolis.out").good());
  }
}

TEST_F(InitProps, LongitudesForTheAtmosphereAndWindWork) {
  orvane_test::TempDir tmp;
  write_gr3("rough.gr3", [](int) { return 1e-3; });
  write_ll(lon_of, lat_of);
  const struct {
    int nws;
    bool ll;
    int work;
  } cases[] = {{0, false, 0}, {1, false, 0}, {2, true, 0}, {3, true, 0},
               {4, false, 3}, {5, false, 3}, {6, false, 3}};
  for (const auto& c : cases) {
    nws = c.nws;
    // Cleared by hand so that a value left by the previous case cannot be taken for the result of
    // this one.
    lreadll = false;
    ASSERT_EQ(run(10), "") << c.nws;
    EXPECT_EQ(lreadll, c.ll) << c.nws;
    // The case flag is part of the loop condition, so coordinates are compared only where the file
    // should have been read.
    for (int ip = 1; ip <= npa && c.ll; ++ip)
      EXPECT_NEAR(ylat(ip), lat_of(iplg(ip)) * std::numbers::pi / 180, 1e-15);
    // The work array holds three values per global node for modes 4 to 6, and has size 0 for the
    // modes below.
    EXPECT_EQ(wind_work.size(), c.work * np_global) << c.nws;
    for (int ip = 1; ip <= npa; ++ip) EXPECT_EQ(windfactor(ip), 1.0) << "iwindoff 0";
  }
  // Creation failures: the work array is the stage's first creation here.
  for (const auto& [mode, msg] :
       {std::pair{4, "MAIN: failed to alloc. (71)"}, std::pair{6, "MAIN: failed to alloc. (72)"}}) {
    nws = mode;
    // Stops before stage 10, so that the next creation is the work array itself. The failure
    // counter is armed only afterwards; set earlier, it would hit a creation in the grid stages.
    ASSERT_EQ(run(6), "");
    orvane::alloc_failure_at = 1;
    EXPECT_EQ(abort_text([this] { orvane::init_property_files(ntime_out_); }), msg);
    // Disarmed again, because the counter is global and would make a later creation fail.
    orvane::alloc_failure_at = 0;
  }
}

TEST_F(InitProps, WindFactor) {
  orvane_test::TempDir tmp;
  write_gr3("rough.gr3", [](int) { return 1e-3; });
  write_gr3("windfactor.gr3", [](int g) { return 0.25 * g; });
  // The file is read only when both nws and iwindoff are non-zero, and any non-zero value counts,
  // as the pair 4 and 2 shows. In the other cases the factor is 1 although a valid file is
  // present.
  for (const auto& [mode, off, read] : {std::tuple{1, 1, true}, std::tuple{1, 0, false},
                                        std::tuple{0, 1, false}, std::tuple{4, 2, true}}) {
    nws = mode, km::iwindoff = off;
    ASSERT_EQ(run(10), "");
    for (int ip = 1; ip <= npa; ++ip)
      EXPECT_EQ(windfactor(ip), read ? 0.25 * iplg(ip) : 1.0) << mode << " " << off;
  }
}

// ---------------------------------------------------------------- stage 11
TEST_F(InitProps, ClosureConstantsByMethod) {
  orvane_test::TempDir tmp;
  write_gr3("rough.gr3", [](int) { return 1e-3; });
  write_gr3("diffmin.gr3", [](int) { return 0.0; });
  write_gr3("diffmax.gr3", [](int) { return 1.0; });
  // The grid and properties are set up once with itur still 0. The closure stage is then called
  // directly for each method, which works because it can be repeated without a reset.
  ASSERT_EQ(run(10), "");
  itur = 3;
  // Single-precision constants widened to 64 bits, as the table of methods lists them.
  const struct {
    const char* mid;
    double rpub, rmub, rnub, schk, schpsi, cpsi1, cpsi2, q2min, psimin;
  } rows[] = {
      {"KE", 3, 1.5, -1, 1, 1.2999999523162842, 1.440000057220459, 1.9199999570846558,
       7.60000011723605e-06, 9.999999960041972e-13},
      {"KL", 0, 1, 1, 2.440000057220459, 2.440000057220459, 0.8999999761581421, 0.5,
       4.999999873689376e-06, 9.99999993922529e-09},
      {"KW", -1, 0.5, -1, 2, 2, 0.5550000071525574, 0.8330000042915344, 7.60000011723605e-06,
       9.999999960041972e-13},
      {"MY", 0, 1, 1, 7, 8, 0.8999999761581421, 0.5, 4.999999873689376e-06,
       9.99999993922529e-09},  // schk, schpsi keep their values
      {"UB", 2, 1, -0.6700000166893005, 0.800000011920929, 1.0700000524520874, 1,
       1.2200000286102295, 7.60000011723605e-06, 9.999999960041972e-13},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.mid);
    // MY is accepted only together with GA, so the stability name has to follow the method.
    mid = r.mid, stab = mid == "MY" ? "GA" : "KC";
    // Markers that no other row expects. A method that sets the two numbers replaces them, and MY
    // must leave 7 and 8 as they are.
    schk = 7, schpsi = 8;
    ASSERT_EQ(abort_text(orvane::init_closure), "");
    EXPECT_EQ(rpub, r.rpub);
    EXPECT_EQ(rmub, r.rmub);
    EXPECT_EQ(rnub, r.rnub);
    EXPECT_EQ(schk, r.schk);
    EXPECT_EQ(schpsi, r.schpsi);
    EXPECT_EQ(cpsi1, r.cpsi1);
    EXPECT_EQ(cpsi2, r.cpsi2);
    EXPECT_EQ(q2min, r.q2min);
    EXPECT_EQ(psimin, r.psimin);
    // The first number is the square root of 0.3, and the next one is 2 divided by its cube: 2 /
    // 0.164317 = 12.1716. Both are the same for every method.
    EXPECT_EQ(cmiu0, 0.5477225575051661);
    EXPECT_NEAR(a2_cm03, 12.171612389003693, 1e-14);
    EXPECT_EQ(eps_min, 9.999999960041972e-13);
    EXPECT_EQ(ubs4, 23.799999237060547);
    EXPECT_EQ(ubs5, 0.23999999463558197);
  }
  // Method names are case-sensitive, so ke is unknown although KE exists. For itur = 4 the stop
  // comes in spite of names that are valid with itur = 3.
  const struct {
    int itur;
    const char* mid;
    const char* stab;
    std::string want;
  } stops[] = {
      {3, "MY", "KC", free_format("MY must use Galperins ASM:", "KC")},
      {3, "XY", "GA", free_format("Unknown turb_met:", "XY")},
      {3, "ke", "KC", free_format("Unknown turb_met:", "ke")},
      {3, "KL", "ZZ", free_format("Unknown turb_stab:", "ZZ")},
      {4, "KL", "KC", free_format("Compile with GOTM:", 4)},
  };
  for (const auto& c : stops) {
    itur = c.itur, mid = c.mid, stab = c.stab;
    EXPECT_EQ(abort_text(orvane::init_closure), c.want);
  }
}

TEST_F(InitProps, MixingLengthFloor) {
  orvane_test::TempDir tmp;
  Channel c = channel(6, 3, Cells::tri);
  // Negative depths near one end make some nodes dry, so both branches of the floor are met in a
  // single grid.
  c.depth = [](double x, double) { return x < 150 ? -1.0 : 2.0; };  // dry at the sea end
  use_channel(c);
  write_gr3("rough.gr3", [](int) { return 1e-3; });
  write_gr3("diffmin.gr3", [](int) { return 0.0; });
  write_gr3("diffmax.gr3", [](int) { return 1.0; });
  ASSERT_EQ(run(10), "");
  // Filled with a marker so that the zeros expected below must have been written by the closure
  // stage.
  for (auto* a : {&dfv, &dfh, &dfq1, &dfq2}) a->fill(7);
  itur = 3, mid = "KL", stab = "KC", h0 = 0.01;
  ASSERT_EQ(abort_text(orvane::init_closure), "");
  // At wet nodes the depth is 2 and the floor is 2 x 5e-6 x 0.1 x 2 = 2e-6. At dry nodes h0
  // replaces the negative depth and gives 2 x 5e-6 x 0.1 x 0.01 = 1e-8. Without that lower limit
  // the mixing length would come out negative there.
  for (int ip = 1; ip <= npa; ++ip) {
    // 2 x q2min x 0.1 x max(h0, dp), with the single-precision 5e-6 and 0.1
    EXPECT_EQ(xlmin2(ip), dp(ip) > 0 ? 1.999999979278072e-06 : 9.99999989639036e-09) << dp(ip);
    EXPECT_NEAR(xlmin2(ip), dp(ip) > 0 ? 2e-6 : 1e-8, 1e-13);
    for (int k = 1; k <= nvrt; ++k) {
      // The turbulence fields start at their lower limits on every level, ghost nodes included.
      EXPECT_EQ(q2(k, ip), q2min);
      EXPECT_EQ(xl(k, ip), xlmin2(ip));
      EXPECT_EQ(dfv(k, ip), 0.0);
      EXPECT_EQ(dfh(k, ip), 0.0);
      EXPECT_EQ(dfq1(k, ip), 0.0);
      EXPECT_EQ(dfq2(k, ip), 0.0);
    }
  }
}

TEST_F(InitProps, VerticalMixingProfiles) {
  orvane_test::TempDir tmp;
  Channel c = channel(6, 3, Cells::mixed);
  // Three levels, to match the number of data lines in the vvd.in texts below.
  c.nvrt = 3;
  use_channel(c);
  write_gr3("rough.gr3", [](int) { return 1e-3; });
  ASSERT_EQ(run(10), "");
  ASSERT_EQ(nvrt, 3);
  // The marker 7 differs from every value the profiles hold, so an entry that was not written is
  // seen. It is also the expected result for closures that must leave the arrays alone.
  auto reset = [] {
    dfv.fill(7);
    dfh.fill(7);
  };
  auto each = [](const std::function<void(int k, int ip)>& f) {
    for (int ip = 1; ip <= npa; ++ip)
      for (int k = 1; k <= nvrt; ++k) f(k, ip);
  };

  itur = 0;
  reset();
  ASSERT_EQ(abort_text(orvane::init_closure), "");
  each([](int k, int ip) {
    EXPECT_EQ(dfv(k, ip), km::dfv0);
    EXPECT_EQ(dfh(k, ip), km::dfh0);
  });

  // vvd.in: a skipped line, then one line per level; the level number written is not used.
  itur = -1;
  reset();
  // The level number is 9 on every line, so levels must be counted by position. The comma and the
  // trailing word check that values may be separated by either sign and that the rest of a line is
  // ignored.
  orvane_test::write_shared("vvd.in", "levels\n9 1e-2 1e-3\n9 2e-2, 2e-3\n9 3e-2 3e-3 rest\n");
  ASSERT_EQ(abort_text(orvane::init_closure), "");
  each([](int k, int ip) {
    const double v[] = {1e-2, 2e-2, 3e-2}, d[] = {1e-3, 2e-3, 3e-3};
    EXPECT_EQ(dfv(k, ip), v[k - 1]) << k;
    EXPECT_EQ(dfh(k, ip), d[k - 1]) << k;
  });
  // Title and two levels make three lines, and the line for the third level is missing.
  orvane_test::write_shared("vvd.in", "levels\n1 1e-2 1e-3\n2 2e-2 2e-3\n");
  EXPECT_EQ(abort_text(orvane::init_closure), " INIT: vvd.in: end of file after line 3");

  // hvd.mom and hvd.tran: two lines skipped without a count test, read alternately.
  itur = -2;
  reset();
  // The counts are written as 1 1, which do not fit the grid, so a count test on these files would
  // stop the run.
  auto hvd = [this](const std::string& name, double scale, int lines) {
    orvane_test::write_shared(name, gr3_text(
                                        1, 1, [&](int g) { return num(scale * g); }, lines));
  };
  // The two scales differ by a factor of ten, so exchanging the files or reading one twice would
  // give wrong numbers.
  hvd("hvd.mom", 0.1, np_g_);
  hvd("hvd.tran", 0.01, np_g_);
  ASSERT_EQ(abort_text(orvane::init_closure), "");
  each([](int k, int ip) {
    EXPECT_EQ(dfv(k, ip), 0.1 * iplg(ip)) << k;
    EXPECT_EQ(dfh(k, ip), 0.01 * iplg(ip)) << k;
  });
  // hvd.mom stays complete and hvd.tran ends one node early, which checks that the message names
  // the file that ran out.
  hvd("hvd.tran", 0.01, np_g_ - 1);
  EXPECT_EQ(abort_text(orvane::init_closure),
            " INIT: hvd.tran: end of file after line " + std::to_string(np_g_ + 1));

  // The other closures take everything from the run parameters.
  for (const int t : {2, 5}) {
    itur = t;
    reset();
    ASSERT_EQ(abort_text(orvane::init_closure), "");
    each([](int k, int ip) {
      EXPECT_EQ(dfv(k, ip), 7.0);
      EXPECT_EQ(dfh(k, ip), 7.0);
    });
  }
}

TEST_F(InitProps, KrigingFlagsByElement) {
  orvane_test::TempDir tmp;
  write_gr3("rough.gr3", [](int) { return 1e-3; });
  const int g0 = 9;
  inter_mom = -1;
  // A single node holds 0.5 and the rest 1. An element gets flag 1 only when no corner falls
  // short, so every element touching node 9 must drop to 0 and all others keep 1.
  write_gr3_text("krvel.gr3", g0, "0.5", [](int) { return 1.0; });
  ASSERT_EQ(run(), "");
  for (int e = 1; e <= nea; ++e) {
    bool has = false;
    for (int j = 1; j <= i34(e); ++j) has = has || iplg(elnode(j, e)) == g0;
    EXPECT_EQ(krvel(e), has ? 0 : 1) << ielg(e);
  }
  // Holds after a normal run with the file; the slip flag is not touched by the Kriging choice
  // above.
  EXPECT_EQ(islip, 0);
  // For 0 and 1 the option itself is the flag of every element. The emptied file would stop the
  // run if it were opened.
  for (const int mom : {0, 1}) {
    inter_mom = mom;
    orvane_test::write_shared("krvel.gr3", "");
    ASSERT_EQ(run(), "") << "krvel.gr3 is not read";
    for (int e = 1; e <= nea; ++e) EXPECT_EQ(krvel(e), mom);
  }
}

TEST_F(InitProps, TracerNudgingFiles) {
  orvane_test::TempDir tmp;
  write_gr3("rough.gr3", [](int) { return 1e-3; });
  // A module without tracers is skipped whatever its flag.
  inu_tr[2] = 2, inu_tr[5] = 1, inu_tr[3] = 1;
  // The two files have different ranges, up to 0.28 and from 0.51 on the default grid, so a mix-up
  // of the modules cannot go unnoticed. No file is written for module 3, whose flag is set but
  // which has no tracers.
  write_gr3("SAL_nudge.gr3", [](int g) { return 0.01 * g; });
  write_gr3("SED_nudge.gr3", [](int g) { return 0.5 + 0.01 * g; });
  // One rank writes a single record with the time 0. The barrier after the block keeps the other
  // ranks from opening the file before it is there.
  if (myrank == 0) {
    orvane::BinaryFile f;
    const float t = 0;
    ASSERT_TRUE(f.open("SAL_nu.in", orvane::BinaryForm::sequential, "w"));
    ASSERT_TRUE(f.write_record({{&t, sizeof t}}));
  }
  orvane_msgp::parallel_barrier();
  ASSERT_EQ(run(), "");
  // The first index of tr_nudge is the module number, so SED is found at 5 although there are only
  // three tracers. TEM keeps 0 because its flag is off.
  for (int ip = 1; ip <= npa; ++ip) {
    EXPECT_EQ(tr_nudge(2, ip), 0.01 * iplg(ip));
    EXPECT_EQ(tr_nudge(5, ip), 0.5 + 0.01 * iplg(ip));
    EXPECT_EQ(tr_nudge(1, ip), 0.0);
  }
  // Kept open at its start for the later readers, markers checked.
  for (int m = 1; m <= natrm; ++m) EXPECT_EQ(nu_file[m].is_open(), m == 2) << m;
  float t = -1;
  // Reading the first record here succeeds only if the run left the file positioned at its start.
  EXPECT_TRUE(nu_file[2].read_record({{&t, sizeof t}})) << nu_file[2].error();
  EXPECT_EQ(t, 0.0f);

  // The check text names no module.
  write_gr3(
      "SED_nudge.gr3", [](int) { return 0.5; }, -1, ne_g_, np_g_ - 1);
  EXPECT_EQ(run(), "Check tracer_nudge.gr3");
  // The nudging factors are valid again, so the removed time series file is the only thing left
  // that can stop the run.
  write_gr3("SED_nudge.gr3", [](int) { return 0.5; });
  orvane_test::remove_shared("SAL_nu.in");
  EXPECT_EQ(run(), " INIT: SAL_nu.in: cannot open");
}

TEST_F(InitProps, TransportSwitchOnlyWithTvd) {
  orvane_test::TempDir tmp;
  write_gr3("rough.gr3", [](int) { return 1e-3; });
  // Every third element is marked, which makes a shift by one element visible.
  write_tvd([](int k) { return k % 3 == 0 ? "1" : "0"; });
  for (const int met : {1, 2, 3, 4}) {
    // Method 1 must leave all flags at 0 although a valid file is present; from 2 upwards the file
    // decides.
    itr_met = met;
    ASSERT_EQ(run(), "");
    for (int e = 1; e <= nea; ++e) EXPECT_EQ(itvd_e(e), met >= 2 && ielg(e) % 3 == 0) << met;
  }
  itr_met = 1;
  orvane_test::write_shared("tvd.prop", "");
  EXPECT_EQ(run(), "") << "tvd.prop is not opened";
}

// ---------------------------------------------------------------- stages 12 and 13
TEST_F(InitProps, StationsNeedTheirFileThenBacktrackingSetUp) {
  orvane_test::TempDir tmp;
  write_gr3("rough.gr3", [](int) { return 1e-3; });
  // No station file was written, so asking for station output has to stop the stage.
  iout_sta = 1;
  EXPECT_EQ(run(12), " INIT: station.in: cannot open");
  // The failed attempt may leave station data behind, so it is released before the stage runs
  // again without stations.
  orvane::release_stations();
  iout_sta = 0;
  // Zeroed so that a positive value afterwards must come from this run.
  orvane::mxnbt = 0;
  ASSERT_EQ(run(12), "");
  EXPECT_GT(orvane::mxnbt, 0);
  // Minimum and maximum over the ranks agree only if all ranks hold the same number. Both
  // reductions are collective and must be called by every rank in this order.
  EXPECT_EQ(orvane_msgp::allreduce_min(orvane::mxnbt, "MPI_Allreduce"),
            orvane_msgp::allreduce_max(orvane::mxnbt, "MPI_Allreduce"));
  EXPECT_NE(orvane::bt_mpitype, MPI_DATATYPE_NULL);
}

TEST_F(InitProps, KrigingStageWithoutMatrices) {
  orvane_test::TempDir tmp;
  write_gr3("rough.gr3", [](int) { return 1e-3; });
  ASSERT_EQ(run(13), "");
  // With inter_mom = 0 no element asks for Kriging, so no element gets a matrix number.
  for (int e = 1; e <= nea; ++e) EXPECT_EQ(ie_kr(e), 0);
  EXPECT_EQ(mnei_kr, 3);
  // The arrays are still created, with their last extent 0. The first index of itier_nd starts at
  // 0 and ends at mnei_kr, here 3.
  EXPECT_EQ(itier_nd.lbound(1), 0);
  EXPECT_EQ(itier_nd.ubound(1), 3);
  EXPECT_EQ(itier_nd.extent(2), 0);
  EXPECT_EQ(akrmat_nd.extent(1), 6);
  EXPECT_EQ(akrmat_nd.extent(2), 6);
  EXPECT_EQ(akrmat_nd.extent(3), 0);
  orvane::flush_units();
  // Each rank writes its own file of warnings, so this check runs on all ranks, unlike the one on
  // mirror.out below.
  const auto warn = orvane_test::read_lines("outputs/nonfatal_" + orvane::rank4(myrank));
  // Fatal because the next line indexes from the end and would wrap around with fewer than two
  // lines.
  ASSERT_GE(warn.size(), 2u);
  EXPECT_EQ(warn[warn.size() - 2], " Max. # of Kriging points =            3");
  EXPECT_EQ(warn.back(), " Max. error in inverting Kriging maxtrice=  0");
  if (myrank == 0) {
    EXPECT_EQ(orvane_test::read_lines("mirror.out").back(), " done init (1)...");
  }

  // Every resident element asking gets its matrix.
  inter_mom = 1;
  ASSERT_EQ(run(13), "");
  // Resident elements are numbered in their own order, so matrix number and element number
  // coincide when all of them ask. Ghost elements hold 0 although they carry the flag too.
  for (int e = 1; e <= nea; ++e) EXPECT_EQ(ie_kr(e), e <= ne ? e : 0);
  EXPECT_EQ(akrmat_nd.extent(3), ne);

  // Ghost elements get no matrices.
  if (nproc == 1) return;
  // The run ends before the Kriging stage, so the flags can be changed by hand. Only ghost
  // elements are then flagged, and the stage must still give none of them a number. With one rank
  // there are no ghosts, hence the early return.
  inter_mom = 0;
  ASSERT_EQ(run(12), "");
  ASSERT_GT(nea, ne);
  for (int e = ne + 1; e <= nea; ++e) krvel(e) = 1;
  EXPECT_EQ(abort_text(orvane::init_kriging), "");
  for (int e = 1; e <= nea; ++e) EXPECT_EQ(ie_kr(e), 0);
}

}  // namespace
