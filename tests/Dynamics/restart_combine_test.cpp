// Restart files of a channel on 1 to 3 processes with injected owners, every value coded from
// its field and global numbers: combined into hotstart.in (read back here by the test's own
// marker reader), loaded by the hot start, and the combiner's refusals of damaged folders.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "Core/orvane_format.h"
#include "Core/orvane_glbl.h"
#include "Core/orvane_msgp.h"
#include "Hydro/init_tail_fixture.h"
#include "Hydro/orvane_init_hot.h"
#include "Hydro/orvane_step.h"
#include "Hydro/step_hotstart.h"
#include "Sediment/sed_mod.h"
#include "restart_codes.h"
#include "test_support.h"
#include "tools/support/combine_hotstart.h"

namespace {

using namespace orvane_glbl;
using orvane_msgp::myrank;
using orvane_test::abort_text;
using namespace restart_test;

constexpr int kStep = 144;
constexpr double kTime = 14400;
constexpr int kStack = 2;

class RestartCombine : public orvane_test::InitTail {
 protected:
  // A channel of 6 x 2 cells, four levels, elements in stripes of three dealt round the
  // processes (interfaces on every process); every held value coded, then the restart files of
  // step 144 written by every process.
  void start() {
    orvane_test::Channel c;
    c.nx = 6, c.ny = 2, c.dx = 100, c.dy = 80, c.nvrt = 4, c.depth0 = 3, c.depth_x = 0.03;
    write_setup(c);
    ASSERT_EQ(run([](int ie) { return ((ie - 1) / 3) % orvane_msgp::nproc; }, true), "");
    each_value([](auto& v, auto want) { v = want; });
    nhot = 1, nhot_write = kStep, time_stamp = kTime, ifile = kStack;
    ASSERT_EQ(abort_text([] { orvane::step_restart_files(kStep); }), "");
    orvane_msgp::parallel_barrier();
  }

  // f(value, its code) for every value a restart holds, at every held entity (resident or
  // ghost), from its global number.
  template <class F>
  static void each_value(F&& f) {
    Array2<double>* const levels[] = {&q2, &xl, &dfv, &dfh, &dfq1, &dfq2, &qnon};
    for (int e = 1; e <= nea; ++e) {
      const int g = ielg(e);
      f(idry_e(e), g % 2);
      for (int k = 1; k <= nvrt; ++k) {
        f(we(k, e), code(kWe, g, k));
        for (int j = 1; j <= ntracers; ++j) f(tr_el(j, k, e), code(kTrEl, g, k, j));
      }
      for (int l = 1; l <= sed_mod::nbed; ++l) {
        for (int m = 1; m <= 3; ++m) f(sed_mod::bed(l, e, m), code(kBed, g, l, m));
        for (int cl = 1; cl <= sed_mod::ntr_l; ++cl)
          f(sed_mod::bed_frac(l, e, cl), code(kFrac, g, l, cl));
      }
    }
    for (int s = 1; s <= nsa; ++s) {
      const int g = islg(s);
      f(idry_s(s), g % 2);
      for (int k = 1; k <= nvrt; ++k)
        f(su2(k, s), code(kSu2, g, k)), f(sv2(k, s), code(kSv2, g, k));
    }
    for (int p = 1; p <= npa; ++p) {
      const int g = iplg(p);
      f(idry(p), g % 2), f(eta2(p), code(kEta2, g));
      f(dp(p), code(kDp, g)), f(rough_p(p), code(kRough, g));
      for (int k = 1; k <= nvrt; ++k) {
        for (int j = 1; j <= ntracers; ++j)
          f(tr_nd(j, k, p), code(kTrNd, g, k, j)), f(tr_nd0(j, k, p), code(kTrNd0, g, k, j));
        for (int v = 0; v < 7; ++v) f((*levels[v])(k, p), code(kLevel + v, g, k));
      }
    }
  }

  // Rank 0 combines; the abort text or "".
  static std::string combine(double* largest = nullptr) {
    double d = -1;
    const std::string t =
        abort_text([&] { d = orvane_tools::combine_restart("outputs", kStep, "hotstart.in"); });
    if (largest) *largest = d;
    return t;
  }
};

// hotstart.in read record by record with its markers; every check of a record names it.
class MarkerReader {
 public:
  explicit MarkerReader(const std::string& path) : b_(orvane_test::read_file(path)) {}
  bool at_end() const { return pos_ == b_.size(); }
  // The next record's data, when its two markers hold `bytes`.
  bool record(std::int64_t bytes) {
    if (pos_ + 8 + bytes > b_.size()) return false;
    const std::int32_t head = i4_at(pos_), tail = i4_at(pos_ + 4 + bytes);
    if (head != bytes || tail != bytes) return false;
    data_ = pos_ + 4, pos_ += 8 + std::size_t(bytes), off_ = 0;
    return true;
  }
  int i4() {
    const int v = i4_at(data_ + off_);
    off_ += 4;
    return v;
  }
  double f8() {
    double v = 0;
    std::memcpy(&v, b_.data() + data_ + off_, 8);
    off_ += 8;
    return v;
  }

 private:
  std::int32_t i4_at(std::size_t at) const {
    std::int32_t v = 0;
    std::memcpy(&v, b_.data() + at, 4);
    return v;
  }
  std::string b_;
  std::size_t pos_ = 0, data_ = 0, off_ = 0;
};

TEST_F(RestartCombine, RoundTripThroughHotstartIn) {
  orvane_test::TempDir tmp;
  start();
  const int nt = ntracers, nb = sed_mod::nbed, first_class = irange_tr[1][itr_sed];
  if (myrank == 0) {
    double largest = -1;
    ASSERT_EQ(combine(&largest), "");
    EXPECT_EQ(largest, 0);  // copies of interface entities agree

    MarkerReader rd("hotstart.in");
    ASSERT_TRUE(rd.record(16));
    EXPECT_EQ(rd.f8(), kTime);
    EXPECT_EQ(rd.i4(), kStep);
    EXPECT_EQ(rd.i4(), kStack);
    // Each group's entity numbers, each seen once, with its values.
    const auto group = [&](int count, std::int64_t bytes, const std::function<void(int)>& body) {
      std::vector<int> seen(std::size_t(count) + 1, 0);
      for (int r = 1; r <= count; ++r) {
        ASSERT_TRUE(rd.record(bytes)) << "record " << r << " of " << bytes << " bytes";
        const int g = rd.i4();
        ASSERT_TRUE(g >= 1 && g <= count) << g;
        ++seen[std::size_t(g)];
        body(g);
      }
      for (int g = 1; g <= count; ++g) EXPECT_EQ(seen[std::size_t(g)], 1) << g;
    };
    group(ne_global, 8 + 8 * nvrt * (nt + 1), [&](int g) {
      EXPECT_EQ(rd.i4(), g % 2);
      for (int k = 1; k <= nvrt; ++k) {
        EXPECT_EQ(rd.f8(), code(kWe, g, k)) << g;
        for (int j = 1; j <= nt; ++j) EXPECT_EQ(rd.f8(), code(kTrEl, g, k, j)) << g;
      }
    });
    group(ns_global, 8 + 32 * nvrt, [&](int g) {
      EXPECT_EQ(rd.i4(), g % 2);
      for (int k = 1; k <= nvrt; ++k) {
        EXPECT_EQ(rd.f8(), code(kSu2, g, k)) << g;
        EXPECT_EQ(rd.f8(), code(kSv2, g, k)) << g;
        EXPECT_EQ(rd.f8(), 0);
        EXPECT_EQ(rd.f8(), 0);
      }
    });
    group(np_global, 16 + 8 * nvrt * (2 * nt + 7), [&](int g) {
      EXPECT_EQ(rd.f8(), code(kEta2, g));
      EXPECT_EQ(rd.i4(), g % 2);
      for (int k = 1; k <= nvrt; ++k) {
        for (int j = 1; j <= nt; ++j) EXPECT_EQ(rd.f8(), code(kTrNd, g, k, j)) << g;
        for (int j = 1; j <= nt; ++j) EXPECT_EQ(rd.f8(), code(kTrNd0, g, k, j)) << g;
        for (int v = 0; v < 7; ++v) EXPECT_EQ(rd.f8(), code(kLevel + v, g, k)) << g;
      }
    });
    for (int g = 1; g <= np_global; ++g) {
      ASSERT_TRUE(rd.record(12));
      EXPECT_EQ(rd.i4(), g);
      EXPECT_EQ(rd.f8(), code(kDp, g));
      ASSERT_TRUE(rd.record(12));
      EXPECT_EQ(rd.i4(), g);
      EXPECT_EQ(rd.f8(), code(kRough, g));
    }
    group(ne_global, 4 + 8 * nb * nt + 24 * nb, [&](int g) {
      for (int col = 1; col <= nt; ++col)
        for (int l = 1; l <= nb; ++l)
          EXPECT_EQ(rd.f8(), col >= first_class && col < first_class + sed_mod::ntr_l
                                 ? code(kFrac, g, l, col - first_class + 1)
                                 : 0)
              << g << " column " << col;
      for (int m = 1; m <= 3; ++m)
        for (int l = 1; l <= nb; ++l) EXPECT_EQ(rd.f8(), code(kBed, g, l, m)) << g;
    });
    EXPECT_TRUE(rd.at_end());
  }
  orvane_msgp::parallel_barrier();

  // The hot start loads the same state into every held entity.
  each_value([](auto& v, auto) { v = 7; });
  ihot = 2, itur = 0;
  int iths = 0;
  double t = 0;
  ASSERT_EQ(abort_text([&] { orvane::init_hot_start(iths, t); }), "");
  EXPECT_EQ(iths, kStep);
  EXPECT_EQ(t, kTime);
  EXPECT_EQ(ifile, kStack);
  long wrong = 0;
  each_value([&](auto& v, auto want) { wrong += !(v == want); });
  EXPECT_EQ(orvane_msgp::allreduce_sum(double(wrong), "test: MPI_Allreduce"), 0);
}

// Each damage of the folder gives its refusal; a copy that differs gives its difference.
TEST_F(RestartCombine, RefusalsOfDamagedFolders) {
  orvane_test::TempDir tmp;
  start();
  const int last = orvane_msgp::nproc - 1;
  const auto restart = [](int r) { return "outputs/144_" + orvane::rank4(r) + "_hotstart"; };
  struct Case {
    const char* name;
    bool needs_two;  // processes
    std::function<void()> damage;
    std::string refusal;  // "" : combines
  };
  namespace fs = std::filesystem;
  const auto size0 = fs::file_size(restart(0));
  // Record N + 2 of rank 0's file.
  const std::size_t nbed_at =
      8 * std::size_t(orvane::restart_values({nvrt, ntracers, ne, ns, np, 0, 0})) + 8;
  const auto poke = [](const std::string& path, std::size_t at, const void* v, std::size_t n) {
    std::string b = orvane_test::read_file(path);
    std::memcpy(b.data() + at, v, n);
    orvane_test::write_file(path, b);
  };
  // Rank 0's numbering with its first element renumbered `to`.
  const auto renumber = [](int to) {
    auto lines = orvane_test::read_lines("outputs/local_to_global_0000");
    lines[3] = "1 " + std::to_string(to);  // after line 1, the heading and the count
    std::string t;
    for (const auto& l : lines) t += l + "\n";
    orvane_test::write_file("outputs/local_to_global_0000", t);
  };
  const Case cases[] = {
      {"missing rank", false, [&] { fs::remove(restart(last)); },
       "combine_hotstart: missing rank " + std::to_string(last) + ": " + restart(last)},
      // The shared grid-description reader names this tool, not the output combiner.
      {"missing grid description", false,
       [&] { fs::remove("outputs/local_to_global_" + orvane::rank4(last)); },
       "combine_hotstart: missing rank " + std::to_string(last) + ": outputs/local_to_global_" +
           orvane::rank4(last)},
      {"short", false, [&] { fs::resize_file(restart(0), 20); },
       "combine_hotstart: " + restart(0) + ": 20 bytes, too short for its counts"},
      {"longer", false, [&] { fs::resize_file(restart(0), size0 + 8); },
       "combine_hotstart: " + restart(0) + ": " + std::to_string(size0 + 8) +
           " bytes where its counts give " + std::to_string(size0)},
      {"flags", false,
       [&] {
         const std::int32_t zero = 0;
         poke(restart(0), 8, &zero, 4);
       },
       "combine_hotstart: " + restart(0) + ": header flags are not 0 0 1 0"},
      {"step differs", true,
       [&] {
         const std::int32_t other = kStep + 1;
         poke(restart(last), 24, &other, 4);
       },
       "combine_hotstart: " + restart(last) + ": time, step, stack or nbed differ from " +
           restart(0)},
      {"negative nbed", false,
       [&] {
         const std::int32_t minus = -1;
         poke(restart(0), nbed_at, &minus, 4);
       },
       "combine_hotstart: " + restart(0) + ": negative nbed"},
      {"element held by none", false, [&] { renumber(ielg(2)); },
       "combine_hotstart: no process holds element " + std::to_string(ielg(1))},
      {"element out of range", false, [&] { renumber(ne_global + 1); },
       "combine_hotstart: outputs/local_to_global_0000: element " + std::to_string(ne_global + 1) +
           " outside 1.." + std::to_string(ne_global)},
  };
  if (myrank == 0) {
    ASSERT_GE(ne, 2);
    fs::create_directory("kept");
    fs::copy("outputs", "kept/outputs", fs::copy_options::recursive);
    for (const Case& c : cases) {
      if (c.needs_two && orvane_msgp::nproc < 2) continue;
      c.damage();
      EXPECT_EQ(combine(), c.refusal) << c.name;
      fs::remove_all("outputs");
      fs::copy("kept/outputs", "outputs", fs::copy_options::recursive);
    }
  }
  orvane_msgp::parallel_barrier();
}

// A copy of interface values that differs from the lowest rank's: the lowest rank's values are
// written and the difference is reported.
TEST_F(RestartCombine, InterfaceCopiesFromTheLowestRank) {
  if (orvane_msgp::nproc < 2) GTEST_SKIP() << "needs interfaces";
  orvane_test::TempDir tmp;
  // Rank 1 moves its copies of every node's elevation by 0.25.
  start();
  for (int p = 1; p <= npa; ++p) eta2(p) += myrank == 1 ? 0.25 : 0;
  ASSERT_EQ(abort_text([] { orvane::step_restart_files(kStep); }), "");
  orvane_msgp::parallel_barrier();
  // Nodes ranks 0 and 1 hold as residents.
  std::vector<int> on0(std::size_t(np_global) + 1, 0), on1(on0);
  if (myrank <= 1)
    for (int p = 1; p <= np; ++p) (myrank == 0 ? on0 : on1)[std::size_t(iplg(p))] = 1;
  orvane_msgp::allreduce_max(std::span<int>(on0), "test: MPI_Allreduce");
  orvane_msgp::allreduce_max(std::span<int>(on1), "test: MPI_Allreduce");
  if (myrank == 0) {
    double largest = -1;
    ASSERT_EQ(combine(&largest), "");
    EXPECT_EQ(largest, 0.25);
    MarkerReader rd("hotstart.in");
    ASSERT_TRUE(rd.record(16));
    for (int r = 0; r < ne_global; ++r) ASSERT_TRUE(rd.record(8 + 8 * nvrt * (ntracers + 1)));
    for (int r = 0; r < ns_global; ++r) ASSERT_TRUE(rd.record(8 + 32 * nvrt));
    for (int r = 0; r < np_global; ++r) {
      ASSERT_TRUE(rd.record(16 + 8 * nvrt * (2 * ntracers + 7)));
      const int g = rd.i4();
      // Rank 0's copy where it holds the node, else rank 1's (moved), else rank 2's.
      const std::size_t i = std::size_t(g);
      EXPECT_EQ(rd.f8(), code(kEta2, g) + (!on0[i] && on1[i] ? 0.25 : 0)) << g;
    }
  }
  orvane_msgp::parallel_barrier();
}

}  // namespace
