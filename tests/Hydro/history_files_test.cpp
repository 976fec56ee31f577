// The per-node file reader: header checks, global node order whatever the owners, hgrid.ll.
// The history readers: text records over lines, rewind and skip, direct-access records, and
// the stops naming file and record.
#include "Hydro/history_files.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "Core/orvane_format.h"
#include "Core/orvane_glbl.h"
#include "Core/orvane_msgp.h"
#include "direct_records.h"
#include "grid_fixture.h"
#include "test_support.h"

namespace {

using namespace orvane_glbl;
using orvane::DirectHistory;
using orvane::NodeFile;
using orvane::TextHistory;
using orvane_test::abort_text;
using orvane_test::write_shared;

// A 4 x 3 channel (12 elements, 20 nodes) split into blocks, every rank some.
class NodeFileTest : public ::testing::Test {
 protected:
  // The channel is written first because the owner function handed to setup_grid asks for the
  // element count of that grid. Owners depend on the number of processes, so the tests below
  // compare by global node number and hold for any split.
  void SetUp() override {
    orvane_test::write_channel(orvane_test::Channel{4, 3});
    orvane_test::open_run_logs();
    orvane_test::setup_grid([](int ie) {
      return orvane_test::block_owner(ie, orvane_test::hgrid_element_count(), orvane_msgp::nproc);
    });
  }
  // As a member it is built before SetUp writes the grid and destroyed only after the test body
  // has finished with its files.
  orvane_test::TempDir dir_;
};

// Node lines with value 10 k + 0.5 and coordinates that must not matter.
std::string node_file(int ne, int np, int lines, const std::string& title = "values") {
  // The counts in the header are given apart from the number of node lines, so a case can make the
  // two disagree. Node 3, for example, gets the line "3 -1e9 7.0 30.5".
  std::string s = title + "\n" + std::to_string(ne) + " " + std::to_string(np) + "\n";
  for (int k = 1; k <= lines; ++k)
    s += std::to_string(k) + " -1e9 7.0 " + std::to_string(10 * k) + ".5\n";
  return s;
}

TEST_F(NodeFileTest, EveryLocalNodeHoldsItsGlobalNumbersValue) {
  write_shared("p.gr3", node_file(ne_global, np_global, np_global));
  // Local numbers start at 1, so slot 0 stays idle. The -1 marks a node that no line has filled;
  // the file's values are all positive.
  std::vector<double> got(std::size_t(npa) + 1, -1);
  NodeFile f;
  f.open("p.gr3");
  // Every process walks through all global nodes in file order and keeps only those with a local
  // number above 0. Stopping at the last local node would leave the order unproved for the rest.
  for (int k = 1; k <= np_global; ++k) {
    const double v = f.value();
    // The node number is asked for after value(), as it belongs to the line just read.
    ASSERT_EQ(f.node(), k);
    if (const int ip = local_of(ipgl, k); ip > 0) got[ip] = v;
  }
  f.close();
  for (int ip = 1; ip <= npa; ++ip) EXPECT_EQ(got[ip], 10.0 * iplg(ip) + 0.5) << ip;
}

TEST_F(NodeFileTest, HeaderAndLineFailuresNameTheFile) {
  struct Case {
    std::string text, check, expected;
  } cases[] = {
      {node_file(ne_global + 1, np_global, np_global), "", "Check p.gr3"},
      {node_file(ne_global, np_global - 1, np_global), "Check tracer_nudge.gr3",
       "Check tracer_nudge.gr3"},
      {node_file(ne_global, np_global, np_global - 1), "", "p.gr3"},
      {"t\n" + std::to_string(ne_global) + " " + std::to_string(np_global) + "\n1 0 0 nan\n", "",
       "p.gr3 line 3"},
  };
  for (const auto& c : cases) {
    write_shared("p.gr3", c.text);
    const std::string text = abort_text([&] {
      NodeFile f;
      f.open("p.gr3", NodeFile::Header::counts, c.check);
      // Reading all np_global values is needed for the last two cases, whose faults lie in the
      // node lines and not in the header.
      for (int k = 1; k <= np_global; ++k) f.value();
    });
    EXPECT_NE(text.find(c.expected), std::string::npos) << text;
  }
  EXPECT_NE(abort_text([] { NodeFile().open("none.gr3"); }).find("none.gr3: cannot open"),
            std::string::npos);
}

TEST_F(NodeFileTest, HgridLlGivesRadiansOfOwnNodes) {
  std::string s = "ll\n" + std::to_string(ne_global) + " " + std::to_string(np_global) + "\n";
  // Each line carries the node number 1, so a reader that placed values by that number would fail.
  // The position decides: line k holds longitude k degrees and latitude 90.
  for (int k = 1; k <= np_global; ++k) s += "1 " + std::to_string(k) + " 90\n";  // numbers unused
  write_shared("hgrid.ll", s);
  // The flag is global, so it is cleared first; otherwise a value left from earlier could pass for
  // the reader's own.
  lreadll = false;
  orvane::read_hgrid_ll();
  EXPECT_TRUE(lreadll);
  for (int ip = 1; ip <= npa; ++ip) {
    EXPECT_DOUBLE_EQ(xlon(ip), iplg(ip) * M_PI / 180);
    EXPECT_DOUBLE_EQ(ylat(ip), M_PI / 2);
  }
}

// ---------------------------------------------------------------- history records
// Records of time 10 r and values 100 r + k, written over lines in several ways.
TEST(TextHistoryTest, RecordsOverLinesRewindAndSkip) {
  orvane_test::TempDir tmp;
  // Record 1 ends inside its line and the remaining words are dropped. Record 2 takes two lines,
  // record 3 three. Blanks and commas both separate values, and the comma after 302 adds no empty
  // value.
  write_shared("h.th",
               "0 100 101 102 rest of the line ignored\n"
               "10, 200\n"
               "  201,202\n"
               "20\n"
               "300\n"
               "301 302 ,\n"
               "30 400 401 402\n");
  TextHistory h;
  h.open("h.th");
  std::vector<double> v(3);
  for (int r = 0; r <= 3; ++r) {
    double t = -1;
    h.next(t, v);
    EXPECT_EQ(t, 10.0 * r);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(v[std::size_t(k)], 100.0 * (r + 1) + k) << r;
    // record() counts from 1 and gives the record just read, so it is 3 after the read with time
    // 20.
    EXPECT_EQ(h.record(), r + 1);
  }
  // after a rewind, n + 1 reads give record n + 1; skipping n records the same
  for (int n = 0; n <= 3; ++n) {
    double t = -1;
    h.rewind();
    for (int r = 0; r <= n; ++r) h.next(t, v);
    EXPECT_EQ(t, 10.0 * n);
    h.rewind();
    // The 3 is the number of values per record. Skipping needs it because records may run over
    // several lines, so lines cannot be counted instead.
    h.skip(n, 3);
    h.next(t, v);
    EXPECT_EQ(t, 10.0 * n);
    EXPECT_EQ(v[2], 100.0 * (n + 1) + 2);
  }
  // values handed out one by one, as the step fills its scattered columns
  h.rewind();
  double t = 0, sum = 0;
  // The callback gets a 0-based index. The weights 1, 2 and 3 make the sum 100 + 202 + 306 = 608,
  // which a swapped order would change.
  h.next(t, 3, [&](std::int64_t k, double x) { sum += double(k + 1) * x; });
  EXPECT_EQ(sum, 100 + 2 * 101 + 3 * 102);
}

TEST(TextHistoryTest, StopsNameTheFileAndTheRecord) {
  orvane_test::TempDir tmp;
  const struct {
    const char* text;
    int reads;
    const char* want;
  } cases[] = {
      {"0 1 2\n", 2, " INIT: h.th record 2: end of file after line 1"},
      {"0 1 2\n60 1\n", 2, " INIT: h.th record 2: end of file after line 2"},
      {"0 1 2\n60 1 x\n", 2, " INIT: h.th record 2: line 2: bad number 'x'"},
      {"0 1\nnan 2\n", 1, " INIT: h.th record 1: line 2: bad number 'nan'"},
      {"0 1,,2\n", 1, " INIT: h.th record 1: line 1: bad number ''"},
  };
  for (const auto& c : cases) {
    write_shared("h.th", c.text);
    EXPECT_EQ(abort_text([&] {
                TextHistory h;
                h.open("h.th");
                double t = 0;
                std::vector<double> v(2);
                for (int r = 0; r < c.reads; ++r) h.next(t, v);
              }),
              c.want)
        << c.text;
  }
  // The caller's prefix takes the place of "INIT: "; the leading blank is not part of it.
  EXPECT_EQ(abort_text([] { TextHistory().open("none.th", "STEP: "); }),
            " STEP: none.th: cannot open");
}

TEST(DirectHistoryTest, RecordsByNumberAndShortRecords) {
  orvane_test::TempDir tmp;
  orvane_test::write_direct_records("d.th", {{0, 1, 2}, {5, 11, 12}, {10, 21, 22}});
  DirectHistory d;
  // The record length is in bytes: 12 for three 4-byte floats, the time and two values.
  d.open("d.th", 12);
  // Reading 3 before 1 and 2 shows that the place follows from the record number and not from the
  // previous read. Record 3 starts with 10 and ends with 22.
  for (int r : {3, 1, 2}) {
    const auto rec = d.read(r);
    ASSERT_EQ(rec.size(), 3u);
    EXPECT_EQ(rec[0], 5.0f * float(r - 1));
    EXPECT_EQ(rec[2], 10.0f * float(r - 1) + 2);
  }
  EXPECT_EQ(abort_text([&] { d.read(4); }), " INIT: d.th: short read in record 4");
  d.close();

  orvane_test::write_direct_records("d.th", {{0, 1, 2}}, 6);  // one and a half records
  // The same object is opened again after close(). Record 1 is whole, while record 2 has only 6 of
  // its 12 bytes and must stop instead of returning a part.
  d.open("d.th", 12);
  EXPECT_EQ(d.read(1)[1], 1.0f);
  EXPECT_EQ(abort_text([&] { d.read(2); }), " INIT: d.th: short read in record 2");
  EXPECT_EQ(abort_text([] { DirectHistory().open("none.th", 8); }), " INIT: none.th: cannot open");
  orvane::alloc_failure_at = 1;
  EXPECT_EQ(abort_text([] { DirectHistory().open("d.th", 12); }),
            " INIT: d.th: record allocation failure");
  // The setting is global and would reach into later tests of the process, so it goes back to 0.
  orvane::alloc_failure_at = 0;
}

}  // namespace
