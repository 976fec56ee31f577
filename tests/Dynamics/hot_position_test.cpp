// The hot start's positioning at the restart time: every boundary and source history holds the
// pair bracketing it and the step continues from there; wind.th, sflux.th and the nudging
// blocks; the station files keep the lines of the output steps up to the stored step.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "Core/orvane_alloc.h"
#include "Core/orvane_binary.h"
#include "Core/orvane_glbl.h"
#include "Core/orvane_msgp.h"
#include "Core/orvane_units.h"
#include "Hydro/direct_records.h"
#include "Hydro/history_files.h"
#include "Hydro/init_tail_fixture.h"
#include "Hydro/orvane_init.h"
#include "Hydro/orvane_init_hot.h"
#include "Hydro/orvane_step.h"
#include "Step/step_fixture.h"
#include "forcing_fixture.h"
#include "test_support.h"

namespace {

using namespace orvane_glbl;
using orvane_test::abort_text;
using orvane_test::write_shared;

constexpr double kInterval = 600;  // of every history below [s]
constexpr int kRecords = 10;
constexpr double kRestart = 3600;  // 6 intervals: records 7 and 8 bracket it

// Text history of kRecords records: time, then value(r) for each of `columns` columns.
std::string text_history(int columns, double (*value)(int r)) {
  std::string t;
  for (int r = 1; r <= kRecords; ++r) {
    t += std::to_string((r - 1) * kInterval);
    for (int c = 0; c < columns; ++c) t += " " + std::to_string(value(r));
    t += "\n";
  }
  return t;
}

// Direct access: value v of record r = 100000 r + v.
void direct_file(const char* name, int values) {
  std::vector<std::vector<float>> all;
  for (int r = 1; r <= kRecords; ++r) {
    std::vector<float> rec = {float((r - 1) * kInterval)};
    for (int v = 1; v <= values; ++v) rec.push_back(float(100000 * r + v));
    all.push_back(rec);
  }
  orvane_test::write_direct_records(name, all);
}

class HotHistories : public forcing_test::ForcingGrid {};

// Boundary 1 (4 nodes) from the direct-access histories, boundary 2 from the text ones, two
// sources and a sink: positioned at 3600 s, then one step at 4300 s, past the later record.
TEST_F(HotHistories, EveryKindHoldsThePairAroundTheRestartTime) {
  orvane_test::TempDir tmp;
  grid();
  if_source = 1;
  write_shared("bctides.in", forcing_test::bctides("4 4 4 4 0\n1.\n3 1 1 1 0\n1.\n"));
  write_shared("elev.th", text_history(1, [](int r) { return double(r); }));
  write_shared("flux.th", text_history(1, [](int r) { return -double(r); }));
  write_shared("TEM_1.th", text_history(1, [](int r) { return 10.0 + r; }));
  direct_file("elev2D.th", 4);
  direct_file("uv3D.th", 2 * nvrt * 4);
  direct_file("TEM_3D.th", nvrt * 4);
  write_shared("source_sink.in", "2\n5\n9\n\n1\n5\n");
  write_shared("vsource.th", text_history(2, [](int r) { return double(r); }));
  write_shared("msource.th", text_history(4, [](int r) { return 20.0 + r; }));
  write_shared("vsink.th", text_history(1, [](int r) { return -double(r); }));
  ASSERT_EQ(boundaries(), "");
  ASSERT_EQ(abort_text([] { orvane::position_at_restart(kRestart, 36); }), "");

  // text: records 7 and 8 at 3600 and 4200
  const struct {
    int m, kind;
    double first;
  } text[] = {{1, 1, 7}, {1, 2, -7}, {1, 5, 17}};
  for (const auto& k : text) {
    EXPECT_EQ(ath(1, k.m, 1, k.kind), k.first) << k.kind;
    EXPECT_EQ(ath(1, k.m, 2, k.kind), k.first + (k.first < 0 ? -1 : 1)) << k.kind;
    EXPECT_EQ(th_time(k.m, 1, k.kind), 3600) << k.kind;
    EXPECT_EQ(th_time(k.m, 2, k.kind), 4200) << k.kind;
  }
  // direct access: records 7 and 8, irec_th 8, the times from the interval
  for (int kind : {1, 2, 5}) {
    EXPECT_EQ(irec_th[kind], 8) << kind;
    EXPECT_EQ(th_time2[1][kind], 3600) << kind;
    EXPECT_EQ(th_time2[2][kind], 4200) << kind;
  }
  EXPECT_EQ(ath2(1, 1, 3, 1, 1), 700003.0f);
  EXPECT_EQ(ath2(1, 1, 3, 2, 1), 800003.0f);
  EXPECT_EQ(ath2(2, 1, 1, 1, 2), 700002.0f);  // v of level 1 at node 1
  EXPECT_EQ(ath2(1, 2, 1, 2, 5), 800002.0f);  // level 2 of the one tracer at node 1
  // sources and the sink
  for (int kind : {1, 2, 3}) {
    EXPECT_EQ(th_time3[1][kind], 3600) << kind;
    EXPECT_EQ(th_time3[2][kind], 4200) << kind;
  }
  EXPECT_EQ(ath3(2, 1, 1, 1), 7);
  EXPECT_EQ(ath3(1, 2, 2, 3), 28);  // tracer 2 of source 1
  EXPECT_EQ(ath3(1, 1, 2, 2), -8);

  // The step at 4300 s reads record 9 of each: the files stand where the pair ends.
  dt = 100;
  ASSERT_EQ(step(43, orvane::step_histories), "");
  EXPECT_DOUBLE_EQ(eth(1, 2), 8 + 100 / kInterval);
  EXPECT_EQ(irec_th[1], 9);
  const int w = local_node(orvane_test::kBndChannelWest[2]);
  if (w > 0) {
    EXPECT_NEAR(eth(3, 1), 800003 + 100000 * 100 / kInterval, 0.1);
  }
  EXPECT_EQ(th_time3[2][1], 4800);
}

// ---------------------------------------------------------------- atmosphere, nudging
constexpr int kNodes = 21, kLevels = 3;  // of the channel below

orvane_test::Channel channel() {
  orvane_test::Channel c;
  c.nx = 6, c.ny = 2, c.open_west = c.open_east = true;
  c.dx = 100, c.dy = 80, c.nvrt = kLevels;
  return c;
}

class HotForcing : public orvane_test::InitTail {
 protected:
  void SetUp() override {
    InitTail::SetUp();
    step_test::reset_step_parameters();
    nettype = nfltype = nettype2 = nfltype2 = 0;
    for (int m = 1; m <= natrm; ++m) ntrtype1[m] = nnode_tr2[m] = 0;
    if_source = 0, iout_sta = 0, step_nu_tr = 0, nchi = 0, ihconsv = 0;
  }
  void TearDown() override {
    orvane::history_files.close();
    for (auto& f : nu_file) f.close();
    orvane::release_stations();
    InitTail::TearDown();
  }
};

TEST_F(HotForcing, WindSfluxAndNudgingAtTheRestartTime) {
  orvane_test::TempDir tmp;
  write_setup(channel());
  // wind.th every 900 s, record r = (r, -r); sflux.th line l = (l, 10 l), after a heading.
  std::string wind, sflux = "heading\n";
  for (int r = 1; r <= 8; ++r)
    wind +=
        std::to_string(900 * (r - 1)) + " " + std::to_string(r) + " " + std::to_string(-r) + "\n";
  for (int l = 1; l <= 40; ++l)
    sflux += std::to_string(l) + " " + std::to_string(l) + " " + std::to_string(10 * l) + "\n";
  write_shared("wind.th", wind);
  write_shared("sflux.th", sflux);
  // SAL_nu.in: blocks of time 86400 (b - 1), node g level k of block b = 1000 b + 10 k + g
  std::string nu;
  auto record = [&nu](const std::vector<float>& v) {
    const std::int32_t len = std::int32_t(v.size() * 4);
    const std::size_t at = nu.size();
    nu.resize(at + 8 + v.size() * 4);
    std::memcpy(&nu[at], &len, 4);
    std::memcpy(&nu[at + 4], v.data(), v.size() * 4);
    std::memcpy(&nu[at + 4 + v.size() * 4], &len, 4);
  };
  for (int b = 1; b <= 4; ++b) {
    record({float(86400 * (b - 1))});
    for (int g = 1; g <= kNodes; ++g) {
      std::vector<float> v;
      for (int k = 1; k <= kLevels; ++k) v.push_back(float(1000 * b + 10 * k + g));
      record(v);
    }
  }
  write_shared("SAL_nu.in", nu);

  ASSERT_EQ(run(blocks(), false,
                [] {
                  nws = 1, wtiminc = 900;
                  windfactor.fill(1);
                }),
            "");
  ASSERT_EQ(abort_text([] { orvane::position_at_restart(3600, 36); }), "");
  EXPECT_EQ(wtime1, 3600);
  EXPECT_EQ(wtime2, 4500);
  for (int i = 1; i <= npa; ++i) {
    ASSERT_EQ(windx1(i), 5);
    ASSERT_EQ(windy1(i), -5);
    ASSERT_EQ(windx2(i), 6);
    ASSERT_EQ(windy2(i), -6);
  }

  // sflux.th: the heading and lines 1..36 skipped, line 37 taken.
  nws = 3;
  ASSERT_EQ(abort_text([] { orvane::position_at_restart(3600, 36); }), "");
  EXPECT_EQ(fluxsu00, 37);
  EXPECT_EQ(srad00, 370);

  // Nudging exactly at a block time: blocks 2 and 3, the later at 172800 s.
  nws = 0, inu_tr[itr_sal] = 2, step_nu_tr = 86400;
  ASSERT_TRUE(nu_file[itr_sal].open("SAL_nu.in", orvane::BinaryForm::sequential, "r"));
  ASSERT_EQ(abort_text([] { orvane::position_at_restart(86400, 864); }), "");
  EXPECT_EQ(time_nu_tr, 172800);
  for (int i = 1; i <= npa; ++i)
    for (int k = 1; k <= nvrt; ++k) {
      ASSERT_EQ(trnd_nu1(itr_sal, k, i), float(2000 + 10 * k + iplg(i)));
      ASSERT_EQ(trnd_nu2(itr_sal, k, i), float(3000 + 10 * k + iplg(i)));
    }
}

// ---------------------------------------------------------------- station files
// iths 30 and an output every 10 steps: 3 output steps of 1 line each (2 each past 6000
// stations) are kept and the rest of the file goes; the next line follows them. A variable
// switched off keeps its file whole and is rewound; a file shorter than what it must keep, or
// one that cannot be cut (a device: nothing kept before step 40), stops the run.
TEST_F(HotForcing, StationFilesKeepTheLinesUpToTheStoredStep) {
  orvane_test::TempDir tmp;
  using orvane::unit::staout;
  auto lines = [](int n) {
    std::string t;
    for (int l = 1; l <= n; ++l) t += "line " + std::to_string(l) + "\n";
    return t;
  };
  const struct {
    int stations, written, keep, nspool;
    const char* stop;
    bool device;  // staout_1 is /dev/null
  } cases[] = {{5, 8, 3, 10, "", false},
               {6001, 8, 6, 10, "", false},
               {5, 2, 0, 10, "INIT: outputs/staout_1 holds fewer than 3 lines", false},
               {5, 8, 0, 40, "INIT: cannot position outputs/staout_1", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stations);
    orvane::release_stations();
    iout_sta = 1, nvar_sta = 9, nout_sta = c.stations, nspool_sta = c.nspool;
    orvane::alloc_or_stop("iof_sta", iof_sta, nvar_sta);
    iof_sta(1) = 1;  // the others off
    for (int j = 1; j <= 2; ++j)
      write_shared("outputs/staout_" + std::to_string(j), lines(c.written));
    if (orvane_msgp::myrank == 0)
      for (int j = 1; j <= 9; ++j) {
        orvane::close_unit(staout[j - 1]);
        const std::string path =
            j == 1 && c.device ? "/dev/null" : "outputs/staout_" + std::to_string(j);
        ASSERT_TRUE(orvane::open_unit(staout[j - 1], path, orvane::FileStatus::unknown));
      }
    if (orvane_msgp::myrank == 0) {
      // Read into the unused file, which positioning must bring back to its start.
      for (int ch = 0; ch != '\n' && ch != EOF;) ch = std::getc(orvane::unit_stream(staout[1]));
    }
    const std::string got = abort_text([] { orvane::position_at_restart(300, 30); });
    EXPECT_EQ(got, c.stop);
    if (*c.stop != 0 || orvane_msgp::myrank != 0) continue;
    EXPECT_EQ(std::ftell(orvane::unit_stream(staout[1])), 0);
    orvane::write_line(staout[0], "next");
    for (int j = 1; j <= 9; ++j) orvane::close_unit(staout[j - 1]);
    std::vector<std::string> want;
    for (int l = 1; l <= c.keep; ++l) want.push_back("line " + std::to_string(l));
    want.push_back("next");
    EXPECT_EQ(orvane_test::read_lines("outputs/staout_1"), want);
    EXPECT_EQ(orvane_test::read_lines("outputs/staout_2").size(), std::size_t(c.written));
  }
  if (orvane_msgp::myrank == 0)
    for (int j = 1; j <= 9; ++j) orvane::close_unit(staout[j - 1]);
}

}  // namespace
