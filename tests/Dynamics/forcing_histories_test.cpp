// Stage 7: the text and direct-access boundary histories advanced and spread over their
// boundaries, their weight and counting checks, the 3-D records of two modules, and the point
// sources and sinks.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "Core/orvane_format.h"
#include "Core/orvane_glbl.h"
#include "Core/orvane_msgp.h"
#include "Hydro/direct_records.h"
#include "forcing_fixture.h"

namespace {

using namespace orvane_glbl;
using forcing_test::bctides;
using orvane::free_format;
using orvane_test::write_shared;

// A direct-access file of `records` records (times 0, 100, ...) of `values` values each,
// value v of record r = 100000 r + base + v.
void direct_file(const char* name, int records, int values, int base = 0) {
  std::vector<std::vector<float>> all;
  for (int r = 1; r <= records; ++r) {
    std::vector<float> rec = {float(100 * (r - 1))};
    for (int v = 1; v <= values; ++v) rec.push_back(float(100000 * r + base + v));
    all.push_back(rec);
  }
  orvane_test::write_direct_records(name, all);
}

class ForcingHistories : public forcing_test::ForcingGrid {
 protected:
  // Every kind of history: boundary 1 (4 nodes) from elev2D.th, uv3D.th and TEM_3D.th,
  // boundary 2 (3 nodes) from elev.th, flux.th and TEM_1.th; sources in elements 5 and 9 and
  // a sink in element 5. Three records of each, 100 s apart.
  void every_kind() {
    if_source = 1;
    write_shared("bctides.in", bctides("4 4 4 4 0\n1.\n3 1 1 1 0\n1.\n"));
    for (const char* f : {"elev.th", "flux.th", "TEM_1.th"}) write_shared(f, "0 1\n100 2\n200 3\n");
    direct_file("elev2D.th", 3, 4);
    direct_file("uv3D.th", 3, 2 * nvrt * 4);
    direct_file("TEM_3D.th", 3, nvrt * 4);
    write_shared("source_sink.in", "2\n5\n9\n\n1\n5\n");
    write_shared("vsource.th", "0 1 2\n100 3 4\n200 5 6\n");
    write_shared("msource.th", "0 1 2 3 4\n100 1 2 3 4\n200 1 2 3 4\n");
    write_shared("vsink.th", "0 -1\n100 -1\n200 -1\n");
  }
};

// t = 50 between the first records, t = 100 at the later one (no advance, r = 1), t = 150
// after one advance: the one column of each file goes to boundary 2, the only one of its type.
TEST_F(ForcingHistories, TextKindsAdvanceOnlyPastTheLaterTime) {
  orvane_test::TempDir tmp;
  grid();
  dt = 50;
  write_shared("bctides.in", bctides("4 0 0 0 0\n3 1 1 1 0\n1.\n"));
  write_shared("elev.th", "0 1\n100 2\n200 3\n");
  write_shared("flux.th", "0 -10\n100 -20\n200 -30\n");
  write_shared("TEM_1.th", "0 11\n100 12\n200 13\n");
  ASSERT_EQ(boundaries(), "");
  eth(1, 1) = qthcon(1) = trth(1, 1, 1, 1) = -7;  // boundary 1 is served by none of them
  const struct {
    const char* kind;
    std::function<double()> got;
    double want[3];
  } kinds[] = {
      {"elev.th", [] { return eth(1, 2); }, {1.5, 2, 2.5}},
      {"flux.th", [] { return qthcon(2); }, {-15, -20, -25}},
      {"TEM_1.th", [] { return trth(1, 1, 1, 2); }, {11.5, 12, 12.5}},
      {"boundary 1", [] { return eth(1, 1) + qthcon(1) + trth(1, 1, 1, 1); }, {-21, -21, -21}},
  };
  const double later[] = {100, 100, 200};
  for (int it = 1; it <= 3; ++it) {
    ASSERT_EQ(step(it, orvane::step_histories), "");
    for (const auto& k : kinds) EXPECT_DOUBLE_EQ(k.got(), k.want[it - 1]) << k.kind << " " << it;
    EXPECT_EQ(th_time(1, 2, 1), later[it - 1]);
    EXPECT_EQ(th_time(1, 1, 2), later[it - 1] - 100);
  }
}

// Each check of the stage on every kind of history: a weight outside [0, 1] (the earlier
// record at 200 s and the later at 300 s, so that at t = 50 s the weight is -1.5) names its
// file and the four values; tables that disagree with the files (more boundaries or nodes of
// a type than the records hold columns for) have their counting texts.
TEST_F(ForcingHistories, EachCheckHasItsText) {
  orvane_test::TempDir tmp;
  grid();
  dt = 50;
  every_kind();
  auto times = [](double& t1, double& t2) { return [&t1, &t2] { t1 = 200, t2 = 300; }; };
  auto weight = [](const char* text) { return free_format(text, -1.5, 50.0, 200.0, 300.0); };
  const struct {
    std::string want;
    std::function<void()> change;
  } cases[] = {
      {"", [] {}},
      {weight("STEP: rat out in elev.th:"), times(th_time(1, 1, 1), th_time(1, 2, 1))},
      {weight("STEP: rat out in flux.th:"), times(th_time(1, 1, 2), th_time(1, 2, 2))},
      {weight("STEP: rat out in htr_.th:"), times(th_time(1, 1, 5), th_time(1, 2, 5))},
      {weight("STEP: rat out in elev2D.th:"), times(th_time2[1][1], th_time2[2][1])},
      {weight("STEP: rat out in uv3D.th:"), times(th_time2[1][2], th_time2[2][2])},
      {weight("STEP: rat out in tr3D.th:"), times(th_time2[1][5], th_time2[2][5])},
      {weight("STEP: rat out in vsource.th:"), times(th_time3[1][1], th_time3[2][1])},
      {weight("STEP: rat out in msource.th:"), times(th_time3[1][3], th_time3[2][3])},
      {weight("STEP: rat out in vsink.th:"), times(th_time3[1][2], th_time3[2][2])},
      {"Wrong counting 1", [] { iettype(1) = 1; }},
      {"Wrong counting 2", [] { ifltype(1) = 1; }},
      {"Wrong counting 5", [] { itrtype(itr_tem, 1) = 1; }},
      {"Wrong counting 7", [] { iettype(2) = 4; }},
      {"Wrong counting 6", [] { ifltype(2) = -4; }},
      {"Wrong counting nodes", [] { nnode_et = 3; }},
      {"Wrong counting vel", [] { nnode_fl = 3; }},
      {"Wrong counting tr", [] { nnode_tr2[itr_tem] = 3; }},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(boundaries(), "");
    c.change();
    EXPECT_EQ(step(1, orvane::step_histories), c.want);
  }
}

// uv3D.th of 3 + 4 nodes and 10 levels, 564-byte records, value 100000 r + 10000 c + 100 k + n
// for component c, level k, node n of record r: at t = 150, halfway between records 2 and 3,
// each value lands at its level and node; past the last record the read stops.
TEST_F(ForcingHistories, VelocityRecordsLandAtTheirLevelAndNode) {
  orvane_test::TempDir tmp;
  grid(10, forcing_test::rows());
  dt = 50;
  write_shared("bctides.in", bctides("4 0 4 0 0\n3 0 4 0 0\n"));
  std::vector<std::vector<float>> records;
  for (int r = 1; r <= 3; ++r) {
    std::vector<float> v = {float(100 * (r - 1))};
    for (int n = 1; n <= 7; ++n)
      for (int k = 1; k <= 10; ++k)
        for (int c = 1; c <= 2; ++c) v.push_back(float(100000 * r + 10000 * c + 100 * k + n));
    records.push_back(v);
  }
  ASSERT_EQ(records[0].size() * 4, 564u);
  orvane_test::write_direct_records("uv3D.th", records);
  ASSERT_EQ(boundaries(), "");
  ASSERT_EQ(step(3, orvane::step_histories), "");
  EXPECT_EQ(irec_th[2], 3);
  for (int j = 1; j <= 2; ++j)
    for (int n = 1; n <= nond_global(j); ++n) {
      const int node = j == 1 ? n : 4 + n;  // boundary 2's nodes follow boundary 1's
      for (int k = 1; k <= 10; ++k) {
        ASSERT_EQ(uthnd(k, n, j), 250000 + 10000 + 100 * k + node) << j << " " << n << " " << k;
        ASSERT_EQ(vthnd(k, n, j), 250000 + 20000 + 100 * k + node) << j << " " << n << " " << k;
      }
    }
  EXPECT_EQ(step(5, orvane::step_histories), " STEP: uv3D.th: short read in record 4");
}

// Three modules with 3-D histories on boundary 1 read the same record number of their files;
// the two sediment tracers interleave by level (tracer fastest), value 100000 r + 1000 i + 10 n
// + k for global tracer i, node n, level k of record r.
TEST_F(ForcingHistories, TracerModulesShareOneRecordCounter) {
  orvane_test::TempDir tmp;
  modules(1, 1, 2);
  grid();
  dt = 50;
  write_shared("bctides.in", bctides("4 0 0 4 4 4\n1.\n1.\n1.\n3 0 0 0 0 0\n"));
  const int slots[] = {itr_tem, itr_sal, itr_sed};
  for (const int slot : slots) {
    std::vector<std::vector<float>> records;
    for (int r = 1; r <= 3; ++r) {
      std::vector<float> v = {float(100 * (r - 1))};
      for (int n = 1; n <= 4; ++n)
        for (int k = 1; k <= nvrt; ++k)
          for (int i = irange_tr[1][slot]; i <= irange_tr[2][slot]; ++i)
            v.push_back(float(100000 * r + 1000 * i + 10 * n + k));
      records.push_back(v);
    }
    orvane_test::write_direct_records(tr_mname[slot] + "_3D.th", records);
  }
  ASSERT_EQ(boundaries(), "");
  ASSERT_EQ(step(3, orvane::step_histories), "");
  EXPECT_EQ(irec_th[5], 3);
  EXPECT_EQ(th_time2[1][5], 100);
  EXPECT_EQ(th_time2[2][5], 200);
  ASSERT_EQ(ntracers, 4);
  for (int i = 1; i <= ntracers; ++i)
    for (int n = 1; n <= 4; ++n)
      for (int k = 1; k <= nvrt; ++k)
        ASSERT_EQ(trth(i, k, n, 1), 250000 + 1000 * i + 10 * n + k) << i << " " << n << " " << k;
}

// Sources 1 and 2 in element 5 (the later replaces the earlier), source 3 in element 9, a
// sink in each of them; element 9 lies in the second row of cells, a ghost of the first and
// third rows' processes. Discharges are ramped, concentrations are not.
TEST_F(ForcingHistories, SourcesAndSinksByElement) {
  orvane_test::TempDir tmp;
  grid(3, forcing_test::rows());
  dt = 50, if_source = 1;
  write_shared("bctides.in", bctides("4 0 0 0 0\n3 0 0 0 0\n"));
  write_shared("source_sink.in", "3\n5\n5\n9\n\n2\n5\n9\n");
  write_shared("vsource.th", "0 1 2 3\n100 3 4 5\n");
  write_shared("msource.th", "0 10 20 30 40 50 60\n100 10 20 30 40 50 60\n");
  write_shared("vsink.th", "0 -1 -2\n100 -1 -4\n");
  ASSERT_EQ(boundaries(), "");
  const int e5 = local_of(iegl, 5), e9 = local_of(iegl, 9);
  for (const double ramp : {1.0, 0.5}) {
    ASSERT_EQ(step(1,
                   [ramp](int it) {
                     orvane::ramp_ss = ramp;
                     orvane::step_histories(it);
                   }),
              "");
    for (int ie = 1; ie <= nea; ++ie) {
      const double want = ie == e5 ? (3 - 1) * ramp : ie == e9 ? (4 - 3) * ramp : 0;
      EXPECT_EQ(orvane::vsource_e(ie), want) << ielg(ie);
      const double c1 = ie == e5 ? 20 : ie == e9 ? 30 : 0, c2 = ie == e5 ? 50 : ie == e9 ? 60 : 0;
      EXPECT_EQ(orvane::msource(1, ie), c1) << ielg(ie);
      EXPECT_EQ(orvane::msource(2, ie), c2) << ielg(ie);
    }
  }
  // element 9 is held by more than its owner wherever there are three rows of processes
  const int holders = orvane_msgp::allreduce_sum(int(e9 > 0), "test");
  EXPECT_EQ(holders, std::min(orvane_msgp::nproc, 3));
}

TEST_F(ForcingHistories, SignsOfSourcesAndSinks) {
  orvane_test::TempDir tmp;
  grid();
  dt = 50, if_source = 1;
  write_shared("bctides.in", bctides("4 0 0 0 0\n3 0 0 0 0\n"));
  write_shared("source_sink.in", "2\n5\n9\n\n2\n5\n9\n");
  write_shared("msource.th", "0 0 0 0 0\n100 0 0 0 0\n");
  const struct {
    const char *vsource, *vsink;
    std::string want;
  } cases[] = {
      {"0 1 2\n100 3 -4\n", "0 -1 -2\n100 -1 -4\n",
       free_format("STEP: wrong vsource", 1, 2, 2.0, -4.0)},
      {"0 1 2\n100 3 4\n", "0 -1 -2\n100 -1 0.5\n",
       free_format("STEP: wrong vsink", 1, 2, -2.0, 0.5)},
      {"0 0 2\n100 3 4\n", "0 0 -2\n100 -1 -4\n", ""},
  };
  for (const auto& c : cases) {
    write_shared("vsource.th", c.vsource);
    write_shared("vsink.th", c.vsink);
    ASSERT_EQ(boundaries(), "");
    EXPECT_EQ(step(1, orvane::step_histories), c.want) << c.vsource << c.vsink;
  }
}

}  // namespace
