// The per-node file reader: header checks, global node order whatever the owners, hgrid.ll.
#include "Hydro/history_files.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

#include "Core/orvane_format.h"
#include "Core/orvane_glbl.h"
#include "Core/orvane_msgp.h"
#include "grid_fixture.h"
#include "test_support.h"

namespace {

using namespace orvane_glbl;
using orvane::NodeFile;
using orvane_test::abort_text;
using orvane_test::write_shared;

// A 4 x 3 channel (12 elements, 20 nodes) split into blocks, every rank some.
class NodeFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    orvane_test::write_channel(orvane_test::Channel{4, 3});
    orvane_test::open_run_logs();
    orvane_test::setup_grid([](int ie) {
      return orvane_test::block_owner(ie, orvane_test::hgrid_element_count(), orvane_msgp::nproc);
    });
  }
  orvane_test::TempDir dir_;
};

// Node lines with value 10 k + 0.5 and coordinates that must not matter.
std::string node_file(int ne, int np, int lines, const std::string& title = "values") {
  std::string s = title + "\n" + std::to_string(ne) + " " + std::to_string(np) + "\n";
  for (int k = 1; k <= lines; ++k)
    s += std::to_string(k) + " -1e9 7.0 " + std::to_string(10 * k) + ".5\n";
  return s;
}

TEST_F(NodeFileTest, EveryLocalNodeHoldsItsGlobalNumbersValue) {
  write_shared("p.gr3", node_file(ne_global, np_global, np_global));
  std::vector<double> got(std::size_t(npa) + 1, -1);
  NodeFile f;
  f.open("p.gr3");
  for (int k = 1; k <= np_global; ++k) {
    const double v = f.value();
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
      for (int k = 1; k <= np_global; ++k) f.value();
    });
    EXPECT_NE(text.find(c.expected), std::string::npos) << text;
  }
  EXPECT_NE(abort_text([] { NodeFile().open("none.gr3"); }).find("none.gr3: cannot open"),
            std::string::npos);
}

TEST_F(NodeFileTest, HgridLlGivesRadiansOfOwnNodes) {
  std::string s = "ll\n" + std::to_string(ne_global) + " " + std::to_string(np_global) + "\n";
  for (int k = 1; k <= np_global; ++k) s += "1 " + std::to_string(k) + " 90\n";  // numbers unused
  write_shared("hgrid.ll", s);
  lreadll = false;
  orvane::read_hgrid_ll();
  EXPECT_TRUE(lreadll);
  for (int ip = 1; ip <= npa; ++ip) {
    EXPECT_DOUBLE_EQ(xlon(ip), iplg(ip) * M_PI / 180);
    EXPECT_DOUBLE_EQ(ylat(ip), M_PI / 2);
  }
}

}  // namespace
