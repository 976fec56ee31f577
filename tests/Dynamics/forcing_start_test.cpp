// The first atmospheric and nudging records of a cold start and their use by the step: the
// time test of wind.th, the uniform wind advanced at t = wtime2, sflux.th line by line, and
// the nudging blocks with their time test, weights and record markers.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "Core/orvane_binary.h"
#include "Core/orvane_format.h"
#include "Core/orvane_glbl.h"
#include "Core/orvane_msgp.h"
#include "Hydro/bktrk_subs.h"
#include "Hydro/history_files.h"
#include "Hydro/init_tail_fixture.h"
#include "Hydro/orvane_step.h"
#include "Step/step_fixture.h"

namespace {

using namespace orvane_glbl;
using orvane::free_format;
using orvane_test::write_shared;

constexpr int kNodes = 21, kLevels = 5;  // of the channel below

orvane_test::Channel channel() {
  orvane_test::Channel c;
  c.nx = 6, c.ny = 2, c.open_west = c.open_east = true;
  c.dx = 100, c.dy = 80, c.nvrt = kLevels;
  return c;
}

class ForcingStart : public orvane_test::InitTail {
 protected:
  void SetUp() override {
    InitTail::SetUp();
    step_test::reset_step_parameters();
    ntip = 0, ihconsv = 0, iwind_form = 0, step_nu_tr = 0, nchi = 0;
    orvane::mxnbt = 4;
  }
  void TearDown() override {
    orvane::step_release();
    orvane::history_files.close();
    for (auto& f : nu_file) f.close();
    step_test::reset_step_parameters();
    InitTail::TearDown();
  }
  // The cold start with nws and wtiminc, wind factors 1; the abort text or "".
  std::string start(int mode, double interval, const std::function<void()>& more = {}) {
    return run(blocks(), false, [&] {
      nws = mode, wtiminc = interval;
      windfactor.fill(1);
      if (more) more();
    });
  }
  // Step it through the stage `stage`; the abort text or "".
  static std::string step(int it, void (*stage)(int)) {
    orvane::step_release();
    return orvane_test::abort_text([&] {
      orvane::step_prologue(it);
      stage(it);
    });
  }
};

TEST_F(ForcingStart, WindTimesWithinTheSinglePrecisionTolerance) {
  orvane_test::TempDir tmp;
  write_setup(channel());
  const struct {
    const char* file;
    const char* want;
  } cases[] = {
      {"0 1 2\n100 3 4\n", ""},
      {"5e-5 1 2\n100 3 4\n", ""},
      {"2e-4 1 2\n100 3 4\n", "check time stamp in wind.th"},
      // above the 32-bit 1e-4, below the 64-bit one
      {"9.9999999e-5 1 2\n100 3 4\n", "check time stamp in wind.th"},
      {"0 1 2\n100.0002 3 4\n", "check time stamp in wind.th"},
      {"0 1 2\n", " INIT: wind.th record 2: end of file after line 1"},
  };
  for (const auto& c : cases) {
    write_shared("wind.th", c.file);
    EXPECT_EQ(start(1, 100), c.want) << c.file;
    if (*c.want) continue;
    for (int i = 1; i <= npa; ++i) {
      ASSERT_EQ(windx1(i), 1);
      ASSERT_EQ(windy1(i), 2);
      ASSERT_EQ(windx2(i), 3);
      ASSERT_EQ(windy2(i), 4);
    }
    EXPECT_EQ(wtime1, 0);
    EXPECT_EQ(wtime2, 100);
  }
}

// Halfway between the first two records, then at t = wtime2: the next record is read in that
// step and the weight is 0.
TEST_F(ForcingStart, UniformWindAdvancesAtTheLaterTime) {
  orvane_test::TempDir tmp;
  write_setup(channel());
  write_shared("wind.th", "0 1 2\n200 3 4\n400 5 6\n");
  ASSERT_EQ(start(1, 200), "");
  const std::vector<double> pressure(pr.begin(), pr.end());
  const struct { double wx, wy, x2; } after[] = {{2, 3, 3}, {3, 4, 5}};
  for (int it = 1; it <= 2; ++it) {
    ASSERT_EQ(step(it, orvane::step_atmosphere), "");
    for (int i = 1; i <= npa; ++i) {
      ASSERT_EQ(windx(i), after[it - 1].wx) << it;
      ASSERT_EQ(windy(i), after[it - 1].wy) << it;
      ASSERT_EQ(windx2(i), after[it - 1].x2) << it;
      ASSERT_EQ(pr(i), pressure[std::size_t(i) - 1]);
    }
  }
  EXPECT_EQ(wtime1, 200);
  EXPECT_EQ(wtime2, 400);
}

// sflux.th: a heading, then one line read at the start and one more at every step.
TEST_F(ForcingStart, HeatFluxLinesEveryStep) {
  orvane_test::TempDir tmp;
  write_setup(channel());
  write_shared("sflux.th", "time, flux, radiation\n0 5 6\n100 7 8\n");
  ASSERT_EQ(start(3, 100), "");
  EXPECT_EQ(fluxsu00, 5);
  EXPECT_EQ(srad00, 6);
  EXPECT_EQ(wtime2, 100);
  ASSERT_EQ(step(1, orvane::step_atmosphere), "");
  EXPECT_EQ(fluxsu00, 7);
  EXPECT_EQ(srad00, 8);
  EXPECT_EQ(step(2, orvane::step_atmosphere), " STEP: sflux.th record 3: end of file after line 3");
}

// ---------------------------------------------------------------- nudging
// Salinity nudged from SAL_nu.in every 10 s: value 1000 b + 10 k + g / 100 at level k of
// global node g in block b.
class ForcingNudging : public ForcingStart {
 protected:
  static float value(int block, int k, int g) { return float(1000 * block + 10 * k + 0.01 * g); }
  // The blocks with their times; node `bad_node` of the last block one value short.
  static void write_nu(const std::vector<float>& times, int bad_node = 0) {
    std::string bytes;
    auto record = [&bytes](const std::vector<float>& v) {
      const std::int32_t len = std::int32_t(v.size() * 4);
      const std::size_t at = bytes.size();
      bytes.resize(at + 8 + v.size() * 4);
      std::memcpy(&bytes[at], &len, 4);
      if (!v.empty()) std::memcpy(&bytes[at + 4], v.data(), v.size() * 4);
      std::memcpy(&bytes[at + 4 + v.size() * 4], &len, 4);
    };
    for (std::size_t b = 0; b < times.size(); ++b) {
      record({times[b]});
      for (int g = 1; g <= kNodes; ++g) {
        std::vector<float> v;
        for (int k = 1; k <= kLevels; ++k) v.push_back(value(int(b) + 1, k, g));
        if (b + 1 == times.size() && g == bad_node) v.pop_back();
        record(v);
      }
    }
    write_shared("SAL_nu.in", bytes);
  }
  std::string start_nudged(double step_dt) {
    return run(blocks(), false, [step_dt] {
      nws = 0, inu_tr[itr_sal] = 2, step_nu_tr = 10, dt = step_dt;
      if (!nu_file[itr_sal].open("SAL_nu.in", orvane::BinaryForm::sequential, "r"))
        orvane_msgp::parallel_abort("SAL_nu.in");
    });
  }
  // trnd_nu of salinity at every held node is wa block 1 + wb block 2 + wc block 3.
  static void expect_nudge(double wa, double wb, double wc, const char* when) {
    for (int i = 1; i <= npa; ++i)
      for (int k = 1; k <= nvrt; ++k) {
        const int g = iplg(i);
        const double want = wa * value(1, k, g) + wb * value(2, k, g) + wc * value(3, k, g);
        ASSERT_NEAR(trnd_nu(itr_sal, k, i), want, 1e-3) << when << " node " << g << " level " << k;
        ASSERT_EQ(trnd_nu(itr_tem, k, i), 0);
      }
  }
};

TEST_F(ForcingNudging, BlocksAtStartThenOneStepAfterTheOther) {
  orvane_test::TempDir tmp;
  write_setup(channel());
  write_nu({0, 10, 20.009f});  // 0.009 s off: within the 0.01 s
  ASSERT_EQ(start_nudged(5), "");
  EXPECT_EQ(time_nu_tr, 10);
  for (int i = 1; i <= npa; ++i)
    for (int k = 1; k <= nvrt; ++k) {
      ASSERT_EQ(trnd_nu1(itr_sal, k, i), value(1, k, iplg(i)));
      ASSERT_EQ(trnd_nu2(itr_sal, k, i), value(2, k, iplg(i)));
    }
  ASSERT_EQ(step(1, orvane::step_nudging), "");  // t = 5
  expect_nudge(0.5, 0.5, 0, "t 5");
  ASSERT_EQ(step(2, orvane::step_nudging), "");  // t = 10, the later time: no block read
  expect_nudge(0, 1, 0, "t 10");
  EXPECT_EQ(time_nu_tr, 10);
  ASSERT_EQ(step(3, orvane::step_nudging), "");  // t = 15: block 3
  expect_nudge(0, 0.5, 0.5, "t 15");
  EXPECT_EQ(time_nu_tr, 20);
}

TEST_F(ForcingNudging, EachRefusalHasItsText) {
  orvane_test::TempDir tmp;
  write_setup(channel());
  const int n = kNodes;
  const std::string bad_marker = " STEP: SAL_nu.in: record length 16 where 20 bytes are expected";
  const struct {
    std::vector<float> times;
    int bad_node;
    double dt;
    std::string want;
  } cases[] = {
      {{0, 10, 20.011f},
       0,
       5,
       free_format("Wrong nudging time (2):", orvane::single(20.011f), 20.0)},
      {{0, 10, 19.989f},
       0,
       5,
       free_format("Wrong nudging time (2):", orvane::single(19.989f), 20.0)},
      {{0, 10, 20}, 4, 5, bad_marker + " (record " + std::to_string(2 * (n + 1) + 1 + 4) + ")"},
      {{0, 10},
       0,
       5,
       " STEP: SAL_nu.in: short read (record " + std::to_string(2 * (n + 1) + 1) + ")"},
      // one step over two blocks: the weight of the earlier one falls below 0
      {{0, 10, 20}, 0, 25, free_format("Impossible 82:", -0.5)},
  };
  for (const auto& c : cases) {
    write_nu(c.times, c.bad_node);
    ASSERT_EQ(start_nudged(c.dt), "");
    const int steps = c.dt == 5 ? 3 : 1;
    std::string got;
    for (int it = 1; it <= steps && got.empty(); ++it) got = step(it, orvane::step_nudging);
    EXPECT_EQ(got, c.want);
  }
}

}  // namespace
