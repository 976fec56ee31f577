// The hotstart.in writer: the bytes of a tiny file read back by hand (offsets counted from the
// layout: 4-byte markers around each record, 32-bit integers, 64-bit floats), the offsets it
// reports, and its refusals.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "Core/orvane_msgp.h"
#include "test_support.h"
#include "tools/support/hotstart_file.h"

namespace {

using orvane_test::abort_text;
using orvane_tools::HotNode;
using orvane_tools::HotstartShape;
using orvane_tools::HotstartWriter;

// Two elements, one side, one node; two levels, two tracers, one bed layer.
constexpr HotstartShape kShape{2, 1, 1, 2, 2, 1};

std::vector<char> bytes(const std::string& path) {
  const std::string s = orvane_test::read_file(path);
  return {s.begin(), s.end()};
}
int int_at(const std::vector<char>& b, std::size_t at) {
  int v = 0;
  std::memcpy(&v, b.data() + at, 4);
  return v;
}
double real_at(const std::vector<char>& b, std::size_t at) {
  double v = 0;
  std::memcpy(&v, b.data() + at, 8);
  return v;
}

void write_tiny(const std::string& path) {
  HotstartWriter w(path, kShape);
  w.header(3600.5, 36, 2);
  // Element 2 first: the writer keeps the caller's order.
  const std::vector<double> we2{0.1, 0.2}, tr2{11, 12, 21, 22};  // tr(j, k) at (k-1)*2 + j-1
  w.element(2, 1, we2, tr2);
  w.element(1, 0, std::vector<double>{0.3, 0.4}, std::vector<double>{1, 2, 3, 4});
  w.side(1, 0, std::vector<double>{5, 6}, std::vector<double>{7, 8});
  const std::vector<double> t{31, 32, 41, 42}, t0{51, 52, 61, 62}, q{1e-6, 2e-6}, z{0, 0},
      qn{9, 10};
  HotNode n{-0.25, 1, t, t0, q, z, z, z, z, z, qn};
  w.node(1, n);
  w.depth_roughness(1, 12.5, 1, 0.001);
  // One layer and one class, placed in column 2 of the two.
  w.bed_classes(1, 2, std::vector<double>{0.6}, std::vector<double>{0.5, 100, 0.4});
  w.bed(2, std::vector<double>{0.2, 0.8}, std::vector<double>{1, 2, 3});
  w.close();
}

TEST(HotFile, BytesReadBackByHand) {
  orvane_test::TempDir dir(true);
  write_tiny("hotstart.in");
  const auto b = bytes("hotstart.in");
  // 24 + 2 (56 + 8) + (72 + 8) + (192 + 8) + 2 (12 + 8) + 2 (44 + 8)
  ASSERT_EQ(b.size(), 576u);
  EXPECT_EQ(orvane_tools::hotstart_file_bytes(kShape), 576);

  // Header: markers 16, time, iths, ifile.
  EXPECT_EQ(int_at(b, 0), 16);
  EXPECT_EQ(real_at(b, 4), 3600.5);
  EXPECT_EQ(int_at(b, 12), 36);
  EXPECT_EQ(int_at(b, 16), 2);
  EXPECT_EQ(int_at(b, 20), 16);

  // First element record (element 2): number, dry flag, then we(1) tr(1,1) tr(2,1) we(2) ...
  std::size_t at = 24;
  EXPECT_EQ(int_at(b, at), 56);
  EXPECT_EQ(int_at(b, at + 4), 2);
  EXPECT_EQ(int_at(b, at + 8), 1);
  const double level_order[] = {0.1, 11, 12, 0.2, 21, 22};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(real_at(b, at + 12 + 8 * i), level_order[i]) << i;
  EXPECT_EQ(int_at(b, at + 60), 56);

  // Side: su2, sv2 and two zeros per level.
  at = 24 + 128;
  EXPECT_EQ(int_at(b, at), 72);
  EXPECT_EQ(int_at(b, at + 4), 1);
  const double side_order[] = {5, 7, 0, 0, 6, 8, 0, 0};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(real_at(b, at + 12 + 8 * i), side_order[i]) << i;

  // Node: number, eta2, idry, then per level tr_nd, tr_nd0 and the seven closure values.
  at = 24 + 128 + 80;
  EXPECT_EQ(int_at(b, at), 192);
  EXPECT_EQ(int_at(b, at + 4), 1);
  EXPECT_EQ(real_at(b, at + 8), -0.25);
  EXPECT_EQ(int_at(b, at + 16), 1);
  const double node_level1[] = {31, 32, 51, 52, 1e-6, 0, 0, 0, 0, 0, 9};
  for (int i = 0; i < 11; ++i) EXPECT_EQ(real_at(b, at + 20 + 8 * i), node_level1[i]) << i;
  EXPECT_EQ(real_at(b, at + 20 + 8 * 11), 41);
  EXPECT_EQ(real_at(b, at + 20 + 8 * 21), 10);

  // The pair of group 5.
  at = 24 + 128 + 80 + 200;
  EXPECT_EQ(int_at(b, at), 12);
  EXPECT_EQ(real_at(b, at + 8), 12.5);
  EXPECT_EQ(int_at(b, at + 24), 1);
  EXPECT_EQ(real_at(b, at + 28), 0.001);

  // Bed of element 1: column 1 zero, column 2 the class, then thickness, age, porosity.
  at = 24 + 128 + 80 + 200 + 40;
  EXPECT_EQ(int_at(b, at), 44);
  EXPECT_EQ(int_at(b, at + 4), 1);
  const double bed_order[] = {0, 0.6, 0.5, 100, 0.4};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(real_at(b, at + 8 + 8 * i), bed_order[i]) << i;
  EXPECT_EQ(int_at(b, at + 48), 44);
}

TEST(HotFile, OffsetsPointAtMarkers) {
  orvane_test::TempDir dir(true);
  write_tiny("hotstart.in");
  const auto b = bytes("hotstart.in");
  const int expected_len[] = {0, 16, 56, 72, 192, 12, 44};
  for (int g = 1; g <= 6; ++g)
    for (std::int64_t r = 1; r <= orvane_tools::hotstart_record_count(kShape, g); ++r) {
      const auto at = std::size_t(orvane_tools::hotstart_record_offset(kShape, g, r));
      EXPECT_EQ(int_at(b, at), expected_len[g]) << g << " " << r;
      EXPECT_EQ(int_at(b, at + 4 + std::size_t(expected_len[g])), expected_len[g]) << g;
    }
  EXPECT_EQ(orvane_tools::hotstart_record_count(kShape, 5), 2);
}

TEST(HotFile, RefusesSpansOfTheWrongSize) {
  orvane_test::TempDir dir(true);
  HotstartWriter w("hotstart.in", kShape);
  const std::vector<double> two{1, 2}, three{1, 2, 3};
  struct Case {
    const char* what;
    std::function<void()> call;
  } cases[] = {
      {"tr_el has 3 values where 4", [&] { w.element(1, 0, two, three); }},
      {"we has 3 values where 2", [&] { w.element(1, 0, three, std::vector<double>(4)); }},
      {"sv2 has 3 values where 2", [&] { w.side(1, 0, two, three); }},
      {"bed has 2 values where 3", [&] { w.bed(1, two, two); }},
      {"3 class fractions do not fit from column 1", [&] { w.bed_classes(1, 1, three, three); }},
      {"1 class fractions do not fit from column 3",
       [&] { w.bed_classes(1, 3, std::vector<double>{1}, three); }},
  };
  for (const auto& c : cases)
    EXPECT_NE(abort_text(c.call).find(c.what), std::string::npos) << c.what;
  HotNode n;
  EXPECT_NE(abort_text([&] { w.node(1, n); }).find("tr_nd has 0 values where 4"),
            std::string::npos);
}

TEST(HotFile, UnwritableFileStopsNamingIt) {
  orvane_test::TempDir dir(true);
  EXPECT_NE(abort_text([] {
              HotstartWriter w("no_such_dir/hotstart.in", kShape);
            }).find("hotstart_file: no_such_dir/hotstart.in: cannot open"),
            std::string::npos);
}

}  // namespace
