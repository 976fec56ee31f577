// vgrid.in in both layouts: accepted files, every refusal with its text, the stretching
// function, and the per-node line reader.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "Core/orvane_glbl.h"
#include "Core/orvane_msgp.h"
#include "Hydro/grid_subs.h"
#include "grid_fixture.h"
#include "test_support.h"

namespace {

using namespace orvane_glbl;

std::string run_vgrid(const std::string& text) {
  orvane_test::write_shared("vgrid.in", text);
  return orvane_test::abort_text([] { orvane::aquire_vgrid(); });
}

// nvrt 6, kz 3 (Z levels -100, -50), h_s 20, S levels at -1, -0.6, -0.3, 0.
const char* kGood =
    "2\n"
    "6 3 20.\n"
    "Z levels\n"
    "1 -100.\n"
    "2 -50.\n"
    "3 -20.\n"
    "S levels\n"
    "10. 0.5 4.\n"
    "3 -1.\n"
    "4 -0.6\n"
    "5 -0.3\n"
    "6 0.\n";

TEST(GridVgrid, AcceptedLayouts) {
  orvane_test::TempDir tmp;
  ASSERT_EQ(run_vgrid(kGood), "");
  EXPECT_EQ(ivcor, 2);
  EXPECT_EQ(nvrt, 6);
  EXPECT_EQ(kz, 3);
  EXPECT_EQ(nsig, 4);
  EXPECT_DOUBLE_EQ(h_s, 20);
  EXPECT_DOUBLE_EQ(ztot(1), -100);
  EXPECT_DOUBLE_EQ(ztot(2), -50);
  EXPECT_DOUBLE_EQ(ztot(3), -20);
  const double sig[4] = {-1, -0.6, -0.3, 0};
  for (int j = 1; j <= 4; ++j) EXPECT_DOUBLE_EQ(sigma(j), sig[j - 1]);
  EXPECT_DOUBLE_EQ(s_con1, std::sinh(4.0));
  // The stretching runs from -1 at the bottom to 0 at the surface.
  EXPECT_NEAR(cs(1), -1, 1e-14);
  EXPECT_NEAR(cs(4), 0, 1e-14);

  // kz = 1: all levels are S levels, the level-1 line is skipped; indices are not checked
  // and the first and last S values are replaced.
  ASSERT_EQ(run_vgrid("2\n3 1 6.\nZ\n99 -6.\nS\n5. 0. 1.\n7 -0.5\n8 -0.4\n9 0.7\n"), "");
  EXPECT_EQ(nsig, 3);
  EXPECT_DOUBLE_EQ(ztot(1), -6);
  EXPECT_DOUBLE_EQ(sigma(1), -1);
  EXPECT_DOUBLE_EQ(sigma(2), -0.4);
  EXPECT_DOUBLE_EQ(sigma(3), 0);

  // kz = nvrt: a single S level, which ends as 0; no S level line is read.
  ASSERT_EQ(run_vgrid("2\n3 3 30.\nZ\n1 -90.\n2 -40.\n3 -30.\nS\n5. 1. 2.\n3 -1.\n3 0.\n"), "");
  EXPECT_EQ(nsig, 1);
  EXPECT_DOUBLE_EQ(sigma(1), 0);
  EXPECT_DOUBLE_EQ(ztot(3), -30);

  // Per-node layout: only nvrt is read here.
  ASSERT_EQ(run_vgrid("1\n4\n1 1 -1 -0.5 -0.2 0\n"), "");
  EXPECT_EQ(ivcor, 1);
  EXPECT_EQ(nvrt, 4);
  EXPECT_EQ(kz, 1);
  EXPECT_EQ(h_s, 0);
  EXPECT_EQ(ztot.size(), 4);
  for (int k = 1; k <= 4; ++k) {
    EXPECT_EQ(ztot(k), 0);
    EXPECT_EQ(sigma(k), 0);
  }
  EXPECT_FALSE(cs.allocated());
}

TEST(GridVgrid, Refusals) {
  orvane_test::TempDir tmp;
  struct Case {
    const char* text;
    std::string want;
  };
  const Case cases[] = {
      {"3\n", "VGRID: Unknown ivcor"},
      {"2\n1 1 10.\n", "nvrt<2"},
      {"1\n1\n", "nvrt<2"},
      {"2\n4 0 10.\n", orvane::free_format("Wrong kz:", 0)},
      {"2\n4 5 10.\n", orvane::free_format("Wrong kz:", 5)},
      {"2\n4 2 5.5\n", orvane::free_format("h_s needs to be larger:", 5.5)},
      {"2\n4 2 10.\nZ\n1 -10.\n", orvane::free_format("Illegal Z level:", 1)},
      {"2\n5 3 10.\nZ\n1 -20.\n2 -20.\n", orvane::free_format("z-level inverted:", 2)},
      {"2\n3 1 10.\nZ\n1 -10.\nS\n4.9 0.5 1.\n",
       orvane::free_format("h_c needs to be larger:", 4.9)},
      {"2\n3 1 10.\nZ\n1 -10.\nS\n10. 0.5 1.\n",
       orvane::free_format("h_c needs to be larger:", 10.0)},
      {"2\n3 1 10.\nZ\n1 -10.\nS\n5. 1.5 1.\n", orvane::free_format("Wrong theta_b:", 1.5)},
      {"2\n3 1 10.\nZ\n1 -10.\nS\n5. -0.1 1.\n", orvane::free_format("Wrong theta_b:", -0.1)},
      {"2\n3 1 10.\nZ\n1 -10.\nS\n5. 0.5 0.\n", orvane::free_format("Wrong theta_f:", 0.0)},
      {"2\n4 1 10.\nZ\n1 -10.\nS\n5. 0.5 1.\n1 -1.\n2 -0.5\n3 0.\n",
       orvane::free_format("Check sigma levels at:", 3, 0.0, -0.5)},
      {"2\n4 1 10.\nZ\n1 -10.\nS\n5. 0.5 1.\n1 -1.\n2 -0.5\n3 -0.5\n",
       orvane::free_format("Check sigma levels at:", 3, -0.5, -0.5)},
  };
  for (const Case& c : cases) EXPECT_EQ(run_vgrid(c.text), orvane::trim_right(c.want)) << c.text;
  // kz beyond nvrt is refused before anything is stored.
  EXPECT_EQ(run_vgrid("2\n4 5 10.\n"), orvane::trim_right(orvane::free_format("Wrong kz:", 5)));
  // Thresholds are exact: h_s = 6 with h_c = 5 and theta_b at both ends pass.
  EXPECT_EQ(run_vgrid("2\n2 1 6.\nZ\n1 -6.\nS\n5. 0. 1.\n1 -1.\n2 0.\n"), "");
  EXPECT_EQ(run_vgrid("2\n2 1 6.\nZ\n1 -6.\nS\n5. 1. 1.\n1 -1.\n2 0.\n"), "");
  // A missing file and a short file end through the fatal path too.
  orvane_test::remove_shared("vgrid.in");
  EXPECT_EQ(orvane_test::abort_text([] { orvane::aquire_vgrid(); }),
            "AQUIRE_VGIRD: open(19) failure");
  EXPECT_NE(run_vgrid("2\n4 2 10.\nZ\n"), "");
}

// With theta_b = 0 the stretching is sinh(f s)/sinh(f); with theta_b = 1 the tanh form,
// which is exactly -1/2 at s = -1/2. dcs is checked against a central difference of cs.
TEST(GridVgrid, StretchingFunction) {
  orvane_test::TempDir tmp;
  auto at = [&](double b, double f, double s, double& c, double& d) {
    char t[256];
    std::snprintf(t, sizeof t, "2\n3 1 10.\nZ\n1 -10.\nS\n5. %.17g %.17g\n1 -1\n2 %.17g\n3 0\n", b,
                  f, s);
    ASSERT_EQ(run_vgrid(t), "");
    c = cs(2);
    d = dcs(2);
  };
  double c = 0, d = 0;
  at(0, 5, -0.5, c, d);
  EXPECT_NEAR(c, -0.08153561596498893, 1e-15);
  EXPECT_NEAR(d, 0.41320917463773893, 1e-14);
  at(1, 3, -0.5, c, d);
  EXPECT_NEAR(c, -0.5, 1e-15);
  const struct {
    double b, f, s;
  } pts[] = {{0, 5, -0.5}, {0.3, 2, -0.8}, {0.7, 8, -0.2}, {1, 0.5, -0.9}};
  for (const auto& p : pts) {
    const double h = 1e-5;
    double cp = 0, cm = 0, dd = 0, d0 = 0;
    at(p.b, p.f, p.s + h, cp, dd);
    at(p.b, p.f, p.s - h, cm, dd);
    at(p.b, p.f, p.s, c, d0);
    EXPECT_NEAR(d0, (cp - cm) / (2 * h), 1e-6 * std::max(1.0, std::abs(d0)))
        << p.b << " " << p.f << " " << p.s;
  }
}

// The per-node lines of the terrain-following layout: wrapped lines, bottom levels, and
// the refusal of a bottom level outside 1..nvrt.
TEST(GridVgrid, PerNodeLines) {
  orvane_test::TempDir tmp;
  const int saved = np_global;
  np_global = 3;
  orvane_test::write_shared("vgrid.in",
                            "1\n4\n"
                            "1 1 -1 -0.6\n -0.3 0\n"  // wrapped over two lines
                            "2 3 -1 0 trailing text\n"
                            "3 4 0\n");
  struct Got {
    int kb;
    std::vector<double> s;
  };
  std::vector<Got> got;
  int nv = 0;
  ASSERT_EQ(orvane_test::abort_text([&] {
              orvane::read_vgrid_nodes(true, nv, [&](int i, int kb, const double* sig) {
                EXPECT_EQ(i, int(got.size()) + 1);
                got.push_back({kb, std::vector<double>(sig + kb, sig + nv + 1)});
              });
            }),
            "");
  EXPECT_EQ(nv, 4);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].kb, 1);
  EXPECT_EQ(got[0].s, (std::vector<double>{-1, -0.6, -0.3, 0}));
  EXPECT_EQ(got[1].kb, 3);
  EXPECT_EQ(got[1].s, (std::vector<double>{-1, 0}));
  EXPECT_EQ(got[2].kb, 4);
  EXPECT_EQ(got[2].s, (std::vector<double>{0}));

  // Bottom levels only: the rest of each line is dropped.
  orvane_test::write_shared("vgrid.in", "1\n4\n1 2 -1 -0.5 0\n2 1 -1 -0.6 -0.3 0\n3 4 0\n");
  std::vector<int> kbs;
  ASSERT_EQ(orvane_test::abort_text([&] {
              orvane::read_vgrid_nodes(false, nv, [&](int, int kb, const double* sig) {
                EXPECT_EQ(sig, nullptr);
                kbs.push_back(kb);
              });
            }),
            "");
  EXPECT_EQ(kbs, (std::vector<int>{2, 1, 4}));

  // Bottom levels only, from wrapped lines: the continuation lines are not node lines.
  orvane_test::write_shared("vgrid.in", "1\n4\n1 1 -1 -0.6\n -0.3 0\n2 3 -1\n0\n3 4 0\n");
  kbs.clear();
  ASSERT_EQ(orvane_test::abort_text([&] {
              orvane::read_vgrid_nodes(false, nv,
                                       [&](int, int kb, const double*) { kbs.push_back(kb); });
            }),
            "");
  EXPECT_EQ(kbs, (std::vector<int>{1, 3, 4}));

  for (const char* bad : {"1\n4\n1 1 -1 -0.5 -0.2 0\n2 5 0\n3 1 -1 -.5 -.2 0\n",
                          "1\n4\n1 1 -1 -0.5 -0.2 0\n2 0 0\n3 1 -1 -.5 -.2 0\n"}) {
    orvane_test::write_shared("vgrid.in", bad);
    const std::string msg = orvane_test::abort_text(
        [&] { orvane::read_vgrid_nodes(true, nv, [](int, int, const double*) {}); });
    EXPECT_NE(msg.find("vgrid.in"), std::string::npos) << msg;
    EXPECT_NE(msg.find(" 2 "), std::string::npos) << msg;
  }
  np_global = saved;
}

}  // namespace
