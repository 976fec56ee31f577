// Restart files of the step: the bytes of small hand-sized processes (every value coded from
// its field, entity, level and component), the sizes of large ones, the schedule over a run and
// the zero interval.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "Core/misc_modules.h"
#include "Core/orvane_format.h"
#include "Core/orvane_glbl.h"
#include "Core/orvane_msgp.h"
#include "Core/orvane_state.h"
#include "Core/orvane_units.h"
#include "Hydro/orvane_step.h"
#include "Hydro/step_hotstart.h"
#include "Sediment/sed_init.h"
#include "Sediment/sed_mod.h"
#include "grid_fixture.h"
#include "restart_codes.h"
#include "test_support.h"

namespace {

using namespace orvane_glbl;
using orvane::RestartCounts;
using namespace restart_test;

// Bytes as the file holds them.
struct Bytes {
  std::string b;
  Bytes& i4(std::int32_t v) { return raw(&v, 4); }
  Bytes& f8(double v) { return raw(&v, 8); }
  Bytes& zeros(std::size_t n) {
    b.append(n, '\0');
    return *this;
  }
  Bytes& raw(const void* p, std::size_t n) {
    b.append(static_cast<const char*>(p), n);
    return *this;
  }
};

std::int32_t i4_at(const std::string& b, std::size_t at) {
  std::int32_t v = 0;
  std::memcpy(&v, b.data() + at, 4);
  return v;
}
double f8_at(const std::string& b, std::size_t at) {
  double v = 0;
  std::memcpy(&v, b.data() + at, 8);
  return v;
}

class RestartWrite : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::make_unique<orvane_test::TempDir>();
    orvane_test::open_run_logs();
  }
  void TearDown() override { dir_.reset(); }

  // A process of the given counts, every value coded. The grid (a channel of six triangles in
  // blocks of two per process) makes the arrays; the process then writes its first c.ne
  // elements, c.ns sides and c.np nodes only.
  static void make(const RestartCounts& c) {
    orvane_test::Channel ch;
    ch.nx = 3, ch.ny = 1, ch.nvrt = 3;
    orvane_test::write_channel(ch);
    orvane_test::setup_grid(
        [](int ie) { return orvane_test::block_owner(ie, 6, orvane_msgp::nproc); });
    ASSERT_TRUE(ne >= c.ne && ns >= c.ns && np >= c.np) << ne << " " << ns << " " << np;
    nvrt = c.nvrt, ntracers = c.ntracers;
    for (int m = 1; m <= natrm; ++m) ntrs[m] = 0;
    ntrs[itr_tem] = ntrs[itr_sal] = 1, ntrs[itr_sed] = c.nsed;
    alloc_model_state();
    sed_mod::ntr_l = c.nsed, sed_mod::nbed = c.nbed;
    orvane::sed_alloc();
    ne = c.ne, ns = c.ns, np = c.np;
    time_stamp = 4500.5, ifile = 7;
    for (int e = 1; e <= ne; ++e) {
      idry_e(e) = 100 + e;
      for (int k = 1; k <= nvrt; ++k) {
        we(k, e) = code(kWe, e, k);
        for (int j = 1; j <= ntracers; ++j) tr_el(j, k, e) = code(kTrEl, e, k, j);
      }
      for (int l = 1; l <= c.nbed; ++l) {
        for (int m = 1; m <= 3; ++m) sed_mod::bed(l, e, m) = 100 * m + 10 * e + l;
        for (int cl = 1; cl <= c.nsed; ++cl)
          sed_mod::bed_frac(l, e, cl) = 1000 + 100 * cl + 10 * e + l;
      }
    }
    for (int s = 1; s <= ns; ++s) {
      idry_s(s) = 200 + s;
      for (int k = 1; k <= nvrt; ++k) su2(k, s) = code(kSu2, s, k), sv2(k, s) = code(kSv2, s, k);
    }
    Array2<double>* const levels[] = {&q2, &xl, &dfv, &dfh, &dfq1, &dfq2, &qnon};
    for (int p = 1; p <= np; ++p) {
      idry(p) = 300 + p;
      eta2(p) = code(kEta2, p), dp(p) = code(kDp, p), rough_p(p) = code(kRough, p);
      for (int k = 1; k <= nvrt; ++k) {
        for (int j = 1; j <= ntracers; ++j)
          tr_nd(j, k, p) = code(kTrNd, p, k, j), tr_nd0(j, k, p) = code(kTrNd0, p, k, j);
        for (int v = 0; v < 7; ++v) (*levels[v])(k, p) = code(kLevel + v, p, k);
      }
    }
  }

  // Record 1 as the file must hold it, without its zero tail.
  static Bytes record1(int it) {
    Bytes x;
    x.i4(0).i4(0).i4(1).i4(0).f8(4500.5).i4(it).i4(7);
    for (int e = 1; e <= ne; ++e) {
      x.i4(100 + e);
      for (int k = 1; k <= nvrt; ++k) {
        x.f8(code(kWe, e, k));
        for (int j = 1; j <= ntracers; ++j) x.f8(code(kTrEl, e, k, j));
      }
    }
    for (int s = 1; s <= ns; ++s) {
      x.i4(200 + s);
      for (int k = 1; k <= nvrt; ++k) x.f8(code(kSu2, s, k)).f8(code(kSv2, s, k));
    }
    for (int p = 1; p <= np; ++p) {
      x.f8(code(kEta2, p)).i4(300 + p);
      for (int k = 1; k <= nvrt; ++k) {
        for (int j = 1; j <= ntracers; ++j) x.f8(code(kTrNd, p, k, j));
        for (int j = 1; j <= ntracers; ++j) x.f8(code(kTrNd0, p, k, j));
        for (int v = 0; v < 7; ++v) x.f8(code(kLevel + v, p, k));
      }
    }
    return x;
  }

  static std::string written(int it) {
    return orvane_test::read_file(misc_modules::stack_file(it, "hotstart"));
  }

  static void write_at(int it) {
    nhot = 1, nhot_write = it;
    orvane::step_restart_files(it);
  }

 private:
  std::unique_ptr<orvane_test::TempDir> dir_;
};

// ntracers 3, two levels, one element, side and node: N = (2*4 + 1) + (4 + 1) + (2*13 + 2) + 7
// = 49, record 1 of 392 bytes ending in 24 + 12 zero bytes, then records 50 (3), 51 (nbed),
// 52-53 (dp, rough_p) and one record each of the three bed properties and the class fraction.
TEST_F(RestartWrite, BytesOfTheSmallestProcess) {
  ASSERT_NO_FATAL_FAILURE(
      make({.nvrt = 2, .ntracers = 3, .ne = 1, .ns = 1, .np = 1, .nbed = 1, .nsed = 1}));
  EXPECT_EQ(orvane::restart_values({2, 3, 1, 1, 1, 1, 1}), 49);
  // A longer file of the same name is replaced, not overwritten in part.
  orvane_test::write_file(misc_modules::stack_file(720, "hotstart"), std::string(5000, 'x'));
  write_at(720);
  const std::string b = written(720);
  ASSERT_EQ(b.size(), 392u + 8 * 8);
  const Bytes r1 = record1(720);
  ASSERT_EQ(r1.b.size(), 392u - 36);
  EXPECT_EQ(b.substr(0, 356), r1.b);
  EXPECT_EQ(b.substr(356, 36), std::string(36, '\0'));
  const std::string tail = Bytes()
                               .i4(3)
                               .i4(0)
                               .i4(1)
                               .i4(0)
                               .f8(code(kDp, 1))
                               .f8(code(kRough, 1))
                               .f8(111)
                               .f8(211)
                               .f8(311)
                               .f8(1111)
                               .b;
  EXPECT_EQ(b.substr(392), tail);
  if (orvane_msgp::myrank == 0) {
    orvane::flush_units();
    const auto lines = orvane_test::read_lines("mirror.out");
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), orvane::free_format("hot start written", 720, 4500.5, 7));
  }
}

// Two elements of two bed layers and two classes: every bed block runs over the layers of
// element 1, then element 2, property by property, then class by class.
TEST_F(RestartWrite, OrderOfTheBedBlocks) {
  ASSERT_NO_FATAL_FAILURE(
      make({.nvrt = 1, .ntracers = 4, .ne = 2, .ns = 1, .np = 1, .nbed = 2, .nsed = 2}));
  // N = (1*5 + 1)*2 + 3*1 + (1*15 + 2)*1 + 7 = 39.
  constexpr std::size_t kRecord1 = 8 * 39;
  write_at(10);
  const std::string b = written(10);
  const Bytes r1 = record1(10);
  ASSERT_EQ(b.size(), kRecord1 + 8 * (2 + 2 + 5 * 4));
  EXPECT_EQ(b.substr(0, r1.b.size()), r1.b);
  EXPECT_EQ(b.substr(r1.b.size(), kRecord1 - r1.b.size()), std::string(24 + 4 * (2 + 1 + 1), '\0'));
  EXPECT_EQ(i4_at(b, kRecord1), 3);
  EXPECT_EQ(i4_at(b, kRecord1 + 8), 2);
  EXPECT_EQ(i4_at(b, kRecord1 + 4) | i4_at(b, kRecord1 + 12), 0);
  const double want[] = {111, 112, 121,  122,  211,  212,  221,  222,  311,  312,
                         321, 322, 1111, 1112, 1121, 1122, 1211, 1212, 1221, 1222};
  std::size_t at = kRecord1 + 8 * 4;
  for (double w : want) {
    EXPECT_EQ(f8_at(b, at), w) << "byte " << at;
    at += 8;
  }
}

// Record lengths beyond 32 bits: a process of 4 million elements, 50 levels and 10 tracers.
TEST(RestartLayout, SizesInSixtyFourBits) {
  const RestartCounts c{.nvrt = 50,
                        .ntracers = 10,
                        .ne = 4000000,
                        .ns = 6000000,
                        .np = 2000000,
                        .nbed = 1,
                        .nsed = 8};
  // 551 * 4e6 + 101 * 6e6 + 1352 * 2e6 + 7
  EXPECT_EQ(orvane::restart_values(c), std::int64_t(5514000007));
  // + 2 + 2 * 2e6 + 11 * 4e6 records of 8 bytes
  EXPECT_EQ(orvane::restart_file_bytes(c), 8 * (std::int64_t(5514000007) + 2 + 4000000 + 44000000));
}

// Restart files every 360 steps of a 1000-step run: steps 360 and 720, one file each.
TEST_F(RestartWrite, ScheduleOverARun) {
  ASSERT_NO_FATAL_FAILURE(
      make({.nvrt = 2, .ntracers = 3, .ne = 1, .ns = 1, .np = 1, .nbed = 1, .nsed = 1}));
  nhot = 1, nhot_write = 360;
  for (int it = 1; it <= 1000; ++it) orvane::step_restart_files(it);
  const std::string r = orvane::rank4(orvane_msgp::myrank);
  std::vector<std::string> files;
  for (const auto& e : std::filesystem::directory_iterator("outputs"))
    if (e.path().filename().string().ends_with("_" + r + "_hotstart"))
      files.push_back(e.path().filename());
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector<std::string>{"360_" + r + "_hotstart", "720_" + r + "_hotstart"}));
  EXPECT_EQ(written(360).size(), 456u);
  EXPECT_EQ(i4_at(written(720), 24), 720);
}

// A zero interval writes nothing and warns once, on rank 0 only.
TEST_F(RestartWrite, ZeroIntervalWarnsOnce) {
  ASSERT_NO_FATAL_FAILURE(
      make({.nvrt = 2, .ntracers = 3, .ne = 1, .ns = 1, .np = 1, .nbed = 1, .nsed = 1}));
  nhot = 1, nhot_write = 0;
  ifort12[warn_hotout_write0] = 0;
  EXPECT_EQ(orvane_test::abort_text([] {
              for (int it = 1; it <= 50; ++it) orvane::step_restart_files(it);
            }),
            "");
  for (const auto& e : std::filesystem::directory_iterator("outputs"))
    EXPECT_FALSE(e.path().filename().string().ends_with("_hotstart")) << e.path();
  orvane::flush_units();
  const auto lines =
      orvane_test::read_lines("outputs/nonfatal_" + orvane::rank4(orvane_msgp::myrank));
  if (orvane_msgp::myrank == 0)
    EXPECT_EQ(lines, std::vector<std::string>{" hotout_write=0: no restart files written"});
  else
    EXPECT_TRUE(lines.empty());
}

}  // namespace
