// Arrays, units, free-format reading and writing, edit descriptors, binary files.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <utility>

#include "Core/orvane_array.h"
#include "Core/orvane_binary.h"
#include "Core/orvane_format.h"
#include "Core/orvane_msgp.h"
#include "Core/orvane_read.h"
#include "Core/orvane_units.h"
#include "test_support.h"

using namespace orvane;
using orvane_test::abort_text;

TEST(Array, ColumnMajorWithLowerBoundsAndZeroFill) {
  Array2<int> isbnd;
  // The first dimension runs from -2 to 2, five entries, which with three columns makes 15.
  ASSERT_TRUE(isbnd.allocate({-2, 2}, 3));
  EXPECT_EQ(isbnd.size(), 15);
  EXPECT_EQ(isbnd.lbound(1), -2);
  EXPECT_EQ(isbnd.ubound(1), 2);
  EXPECT_EQ(isbnd.extent(2), 3);
  for (int v : isbnd) EXPECT_EQ(v, 0);
  // First index fastest: entity k's block starts at (k - 1) * 5.
  isbnd(-2, 2) = 7;
  isbnd(2, 1) = 5;
  // The last entry of column 1 and the first of column 2 are neighbours in memory, at offsets 4
  // and 5. Code that hands data() on as a flat block depends on this order.
  EXPECT_EQ(isbnd.data()[5], 7);
  EXPECT_EQ(isbnd.data()[4], 5);
  EXPECT_EQ(isbnd.ptr(-2, 3) - isbnd.data(), 10);

  Array3<double> a;
  ASSERT_TRUE(a.allocate(2, {0, 1}, 4));
  a(2, 1, 4) = 1.5;
  // Each index counts from its own lower bound: (2 - 1) + 2 * (1 - 0) + 4 * (4 - 1) = 15, the last
  // of the 16 elements.
  EXPECT_EQ(a.index(2, 1, 4), 1 + 2 * 1 + 4 * 3);
  EXPECT_EQ(a.data()[15], 1.5);
  Array3<double> b = a;  // deep copy
  // Changing the copy must leave the source at 1.5, which would fail if both shared storage.
  b(2, 1, 4) = 0;
  EXPECT_EQ(a(2, 1, 4), 1.5);
}

TEST(Array, AllocationFailures) {
  Array1<double> a;
  // An array of size zero still counts as allocated, so the next allocate is refused until
  // deallocate is called.
  EXPECT_TRUE(a.allocate(0));   // empty extent is fine
  EXPECT_FALSE(a.allocate(3));  // already allocated
  a.deallocate();
  // Bounds 5 to 3 give an extent of -1, which is refused and not treated as empty.
  EXPECT_FALSE(a.allocate({5, 3}));  // negative extent
  Array2<double> huge;
  // About 4.6e18 elements of 8 bytes exceed what a 64-bit byte count can hold; allocate has to
  // report this by returning false.
  EXPECT_FALSE(huge.allocate(std::numeric_limits<int>::max(), std::numeric_limits<int>::max()));
}

#ifdef ORVANE_BOUNDS_CHECK
TEST(Array, BoundsFailureNamesExtentsAndIndex) {
  // Lower bounds other than 1 in every rank; the first dimension out of range is named.
  Array1<int> a1;
  Array2<double> a2;
  Array3<int> a3;
  ASSERT_TRUE(a1.allocate({-2, 3}));
  ASSERT_TRUE(a2.allocate({0, 2}, {5, 7}));
  ASSERT_TRUE(a3.allocate({-1, 1}, 2, {0, 4}));
  struct Case {
    const char* what;
    std::function<void()> use;
    const char* want;
  };
  // When several indices are wrong, the lowest dimension is the one reported: a2(-1, 4) is out of
  // range in both and names 1. In a3(0, 0, 0) the indices 1 and 3 are valid, as their ranges
  // include 0, so 2 is named. The raw views use the total sizes, 3 * 3 = 9 and 3 * 2 * 5 = 30.
  const Case cases[] = {
      {"1-D above", [&] { a1(4) = 1; },
       " ARRAY: index out of bounds: extents (-2:3), index (4), dimension           1"},
      {"1-D below", [&] { (void)a1(-3); },
       " ARRAY: index out of bounds: extents (-2:3), index (-3), dimension           1"},
      {"2-D second", [&] { a2(2, 8) = 1; },
       " ARRAY: index out of bounds: extents (0:2, 5:7), index (2, 8), dimension           2"},
      {"2-D below the first lower bound", [&] { (void)a2(-1, 4); },
       " ARRAY: index out of bounds: extents (0:2, 5:7), index (-1, 4), dimension           1"},
      {"3-D last", [&] { (void)a3.ptr(1, 2, 5); },
       " ARRAY: index out of bounds: extents (-1:1, 1:2, 0:4), index (1, 2, 5), dimension"
       "           3"},
      {"3-D middle", [&] { a3(0, 0, 0) = 1; },
       " ARRAY: index out of bounds: extents (-1:1, 1:2, 0:4), index (0, 0, 0), dimension"
       "           2"},
      // The 1-based view counts storage positions 1 .. size, whatever the bounds.
      {"view past the end", [&] { (void)a2.base1()[10]; },
       " ARRAY: raw index out of bounds: extents (1:9), index (10)"},
      {"view at 0", [&] { std::as_const(a3).base1()[0]; },
       " ARRAY: raw index out of bounds: extents (1:30), index (0)"},
      {"unallocated", [] { (void)Array1<int>()(1); }, "ARRAY: use of an unallocated array"},
  };
  for (const Case& c : cases) EXPECT_EQ(abort_text(c.use), c.want) << c.what;
}
#endif

TEST(Format, SinglePrecisionConstants) {
  // sp rounds to single precision and widens again. 0.4 has no exact binary form, so the result
  // differs from the double 0.4; 0.5 is exact and stays the same.
  EXPECT_EQ(sp(0.4), double(0.4f));
  EXPECT_NE(sp(0.4), 0.4);
  EXPECT_EQ(sp(0.5), 0.5);
}

TEST(Format, FreeFormatLines) {
  // Each line starts with a blank, and a default integer takes 12 characters with its sign. Two
  // texts in a row are joined without a gap, giving "ab", but a text after a number is set off by
  // a blank, as in "-12 done".
  struct Case {
    std::string got, want;
  } cases[] = {
      {free_format("Wrong kz:", 5), " Wrong kz:           5"},
      {free_format("a", "b"), " ab"},
      {free_format("n=", -12, "done"), " n=         -12 done"},
      {free_format(3, 4), "            3           4"},
      {free_format("x", 1.5), " x 1.5"},
      {free_format("big", std::int64_t(7)), " big                    7"},
      {free_format("flag", true), " flag T"},
      {free_format(), " "},
  };
  for (auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(Format, ErrmsgIsBlankFilledAndCut) {
  ErrMsg e;
  // The message has its full length before anything is assigned, so its size says nothing about
  // whether a text was set.
  EXPECT_EQ(e.str().size(), 2000u);
  e = free_format("short", 1);
  EXPECT_EQ(e.str().size(), 2000u);
  // Six characters of " short" and the 12 of the integer field make 18; the rest is blank fill.
  EXPECT_EQ(e.str().substr(0, 18), " short           1");
  EXPECT_EQ(e.str().back(), ' ');
  // The last 500 characters don't fit and are dropped without an error.
  e = std::string(2500, 'x');
  EXPECT_EQ(e.str(), std::string(2000, 'x'));
}

// A number too wide for its field turns into asterisks, but the optional zero before the point is
// given up first: 0.5 with two decimals is "0.50" in width 4 and ".50" in width 3. A value that
// rounds to zero loses its minus sign. Text differs: it is padded on the left or cut on the right.
TEST(Format, EditDescriptors) {
  // fmt_e keeps the mantissa below one, so rounding can raise the exponent: 9.9999999 with three
  // digits becomes 0.100E+02. An exponent of three digits pushes out the letter E, as in
  // 0.1000-119. fmt_es puts one non-zero digit before the point instead.
  struct Case {
    std::string got, want;
  } cases[] = {
      {fmt_i(3, 4), "   3"},
      {fmt_i(12345, 4), "****"},
      {fmt_i(-123, 4), "-123"},
      {fmt_i(-1234, 4), "****"},
      {fmt_i(7, 5, 3), "  007"},
      {fmt_i(-7, 5, 3), " -007"},
      {fmt_f(3.14159, 8, 3), "   3.142"},
      {fmt_f(0.5, 4, 2), "0.50"},
      {fmt_f(0.5, 3, 2), ".50"},
      {fmt_f(-0.5, 4, 2), "-.50"},
      {fmt_f(-0.001, 5, 2), " 0.00"},
      {fmt_f(1234.5, 5, 2), "*****"},
      {fmt_f(2.7, 6, 0), "    3."},
      {fmt_e(1234.56, 12, 4), "  0.1235E+04"},
      {fmt_e(-0.000123, 12, 3), "  -0.123E-03"},
      {fmt_e(0.0, 10, 3), " 0.000E+00"},
      {fmt_e(1.0e-120, 12, 4), "  0.1000-119"},
      {fmt_e(1.0, 14, 6), "  0.100000E+01"},
      {fmt_e(9.9999999, 10, 3), " 0.100E+02"},
      {fmt_e(1.0, 4, 3), "****"},
      {fmt_es(1234.5, 12, 4), "  1.2345E+03"},
      {fmt_es(-0.5, 10, 2), " -5.00E-01"},
      {fmt_es(0.0, 9, 2), " 0.00E+00"},
      {fmt_a("abc", 5), "  abc"},
      {fmt_a("abcdef", 3), "abc"},
      {fmt_a("abc"), "abc"},
      {fmt_x(3), "   "},
      {fmt_slash(), "\n"},
      {fmt_f(std::nan(""), 6, 2), "   NaN"},
  };
  for (auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(FreeReader, ItemsLinesAndErrors) {
  orvane_test::TempDir tmp;
  // The lines are used up in order by the reads below, so adding or moving one shifts the line
  // numbers in the expected errors.
  orvane_test::write_shared("in.txt",
                            "3 4, 5 ignored rest\n"
                            "1.5d0 -2.E+1 .25 7D-1\n"
                            "'two words' name\n"
                            "8\n"
                            "9\n"
                            "1.5\n"
                            "99999999999\n"
                            "100.abc\n");
  FreeReader rd;
  ASSERT_TRUE(rd.open("in.txt"));
  int a = 0, b = 0, c = 0;
  ASSERT_TRUE(rd.read(a, b, c));
  EXPECT_EQ(a + b + c, 12);
  double x[4];
  ASSERT_TRUE(rd.read(x[0], x[1], x[2], x[3]));
  EXPECT_EQ(x[0], 1.5);
  EXPECT_EQ(x[1], -20.0);
  EXPECT_EQ(x[2], 0.25);
  // 7D-1 uses a D exponent; 0.7 isn't exact in binary, so the comparison allows a few units in the
  // last place.
  EXPECT_DOUBLE_EQ(x[3], 0.7);
  std::string s1, s2;
  ASSERT_TRUE(rd.read(s1, s2));
  EXPECT_EQ(s1, "two words");
  EXPECT_EQ(s2, "name");
  // A read that needs more values continues on the next line.
  int p = 0, q = 0;
  ASSERT_TRUE(rd.read(p, q));
  EXPECT_EQ(p * 10 + q, 89);
  EXPECT_EQ(rd.line_no(), 5);
  int i = 0;
  EXPECT_FALSE(rd.read(i));
  EXPECT_EQ(rd.error(), "in.txt line 6: bad integer '1.5'");
  EXPECT_FALSE(rd.read(i));
  EXPECT_EQ(rd.error(), "in.txt line 7: bad integer '99999999999'");
  double r = 0;
  EXPECT_FALSE(rd.read(r));
  EXPECT_EQ(rd.error(), "in.txt line 8: bad number '100.abc'");
  EXPECT_FALSE(rd.read(r));
  EXPECT_EQ(rd.error(), "in.txt: end of file after line 8");

  // Stepping back to a remembered line.
  rd.rewind();
  std::string line;
  ASSERT_TRUE(rd.read_line(line));
  // Position and line number are saved together because seek needs both: the position finds the
  // text, the number keeps line_no and the error messages right.
  const auto pos = rd.tell();
  const int ln = rd.tell_line();
  ASSERT_TRUE(rd.read_line(line));
  rd.seek(pos, ln);
  ASSERT_TRUE(rd.read(x[0]));
  EXPECT_EQ(x[0], 1.5);
  EXPECT_EQ(rd.line_no(), 2);
}

TEST(FreeReader, ArraysAndMissingFile) {
  orvane_test::TempDir tmp;
  orvane_test::write_shared("a.txt", "1 2\n3\n4 5 6\n4\n");
  FreeReader rd;
  Array1<int> v;
  ASSERT_TRUE(v.allocate(4));
  ASSERT_TRUE(rd.open("a.txt"));
  ASSERT_TRUE(rd.read(v));
  EXPECT_EQ(v(4), 4);
  int n = 0;
  ASSERT_TRUE(rd.read(n));
  EXPECT_EQ(n, 4) << "the rest of the last line of a read is dropped";
  EXPECT_FALSE(rd.open("missing.txt"));
  EXPECT_EQ(rd.error(), "missing.txt: cannot open");
}

TEST(Units, OpenWriteCloseAndImplicitFortFiles) {
  orvane_test::TempDir tmp(true);
  ASSERT_TRUE(open_unit(20, "x.txt", FileStatus::replace));
  // The refusal depends on the unit number, not on the name, so another file doesn't help until
  // unit 20 is closed.
  EXPECT_FALSE(open_unit(20, "y.txt", FileStatus::replace)) << "unit already open";
  EXPECT_FALSE(open_unit(21, "nope.txt", FileStatus::old));
  write_line(20, "first");
  close_unit(20);
  // new_file refuses a name that exists, old refuses one that doesn't, and append keeps the
  // earlier content, so "first" is still there at the end.
  EXPECT_FALSE(open_unit(21, "x.txt", FileStatus::new_file));
  ASSERT_TRUE(open_unit(21, "x.txt", FileStatus::append));
  write_line(21, "second");
  EXPECT_TRUE(unit_is_open(21));
  close_units(1, 500);
  EXPECT_FALSE(unit_is_open(21));
  EXPECT_EQ(orvane_test::read_file("x.txt"), "first\nsecond\n");
  // Unit 77 was never opened; writing to it creates fort.77 in the working directory.
  write_line(77, "implicit");
  // The unit is still open when its file is read, so the line has to be flushed first.
  flush_units();
  EXPECT_EQ(orvane_test::read_file("fort.77"), "implicit\n");
  close_unit(77);
  // The standard output unit must still be open after the close_units call above.
  EXPECT_TRUE(unit_is_open(unit::stdout_unit));
}

TEST(Binary, ThreeFormsRoundTripAndChecks) {
  orvane_test::TempDir tmp(true);
  const int iv[3] = {1, -2, 3};
  const double dv[2] = {0.5, -1e300};
  {
    // f goes out of scope before the file is read back, so all its output must have reached the
    // file by then. The later blocks work the same way.
    BinaryFile f;
    ASSERT_TRUE(f.open("seq.bin", BinaryForm::sequential, "w"));
    ASSERT_TRUE(f.write_record({{iv, sizeof iv}, {dv, sizeof dv}}));
    ASSERT_TRUE(f.write_record({{dv, sizeof dv}}));
  }
  const std::string bytes = orvane_test::read_file("seq.bin");
  // Each record has its byte length in 4 bytes before and after the data: 12 + 16 = 28 bytes in
  // the first, 16 in the second, 56 with the markers.
  ASSERT_EQ(bytes.size(), 4 + 28 + 4 + 4 + 16 + 4u);
  // 0x1c is 28. The explicit count of 4 is needed because the string would otherwise end at the
  // first zero byte.
  EXPECT_EQ(bytes.substr(0, 4), std::string("\x1c\0\0\0", 4)) << "little-endian length";
  {
    BinaryFile f;
    ASSERT_TRUE(f.open("seq.bin", BinaryForm::sequential, "r"));
    int ir[3];
    double dr[2];
    ASSERT_TRUE(f.read_record({{ir, sizeof ir}, {dr, sizeof dr}}));
    EXPECT_EQ(ir[1], -2);
    EXPECT_EQ(dr[1], -1e300);
    // Asking for 12 bytes of a 16-byte record is an error and not a partial read.
    EXPECT_FALSE(f.read_record({{ir, sizeof ir}}));  // second record has 16 bytes
    EXPECT_NE(f.error().find("seq.bin: record length 16"), std::string::npos);
  }
  // A damaged trailing marker is caught.
  std::string bad = bytes;
  // Byte 32 is the first of the trailing marker, after 4 bytes of leading marker and 28 of data.
  // It now says 9 where the leading one says 28.
  bad[32] = 9;
  orvane_test::write_file("bad.bin", bad);
  {
    BinaryFile f;
    ASSERT_TRUE(f.open("bad.bin", BinaryForm::sequential, "r"));
    std::vector<char> rec;
    EXPECT_FALSE(f.read_record(rec));
    EXPECT_EQ(f.error(), "bad.bin: record markers do not match");
  }
  {
    BinaryFile f;
    ASSERT_TRUE(f.open("dir.bin", BinaryForm::direct, "rw", 16));
    // Records count from 1 and may be written in any order: record 3 fills bytes 32 to 47. The 12
    // bytes written to record 1 below are fewer than its 16, which is allowed.
    ASSERT_TRUE(f.write_direct(3, dv, sizeof dv));
    ASSERT_TRUE(f.write_direct(1, iv, sizeof iv));
    double dr[2];
    ASSERT_TRUE(f.read_direct(3, dr, sizeof dr));
    EXPECT_EQ(dr[0], 0.5);
    EXPECT_FALSE(f.write_direct(1, dv, 24));        // longer than a record
    EXPECT_FALSE(f.read_direct(5, dr, sizeof dr));  // past the end: short read
  }
  // Three records of 16 bytes, although record 2 was never written; the failed calls on records 1
  // and 5 didn't make the file longer.
  EXPECT_EQ(orvane_test::read_file("dir.bin").size(), 48u);
  {
    BinaryFile f;
    ASSERT_TRUE(f.open("st.bin", BinaryForm::stream, "w"));
    ASSERT_TRUE(f.write(iv, sizeof iv));
  }
  // Stream form adds no markers or padding, so three ints take just 12 bytes.
  EXPECT_EQ(orvane_test::read_file("st.bin").size(), 12u);
}
