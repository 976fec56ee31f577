// The graph partitioner layer on hand-made graphs, and the element partitioning of a grid.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "Core/orvane_format.h"
#include "Core/orvane_glbl.h"
#include "Core/orvane_msgp.h"
#include "Core/parmetis_v3.h"
#include "Hydro/grid_subs.h"
#include "grid_fixture.h"
#include "test_support.h"

using namespace orvane;
using orvane_msgp::comm;
using orvane_msgp::myrank;
using orvane_msgp::nproc;
using orvane_test::abort_text;

namespace {

// An nx by ny lattice of vertices joined to their four neighbours, split into blocks of
// global numbers over the processes, 1-based as the partitioning passes it. The weight of
// the edge u -> v depends on v only, so the two directions differ.
struct Lattice {
  int nx = 8, ny = 8, ncon = 4;
  std::vector<idx_t> vtxdist, xadj, adjncy, adjwgt, vwgt;
  std::vector<real_t> xyz;

  static idx_t edge_weight(idx_t v) { return 1 + v % 3; }
  static idx_t vertex_weight(idx_t v, int c) { return c == 3 ? 1 : 1 + (v * (c + 1)) % 4; }

  Lattice(int nx_, int ny_) : nx(nx_), ny(ny_) {
    const int n = nx * ny;
    const int q = n / nproc;
    for (int r = 0; r < nproc; ++r) vtxdist.push_back(1 + r * q);
    vtxdist.push_back(n + 1);
    xadj.push_back(1);
    for (idx_t v = vtxdist[myrank]; v < vtxdist[myrank + 1]; ++v) {
      const int i = (v - 1) % nx, j = (v - 1) / nx;
      auto add = [&](int ii, int jj) {
        if (ii < 0 || jj < 0 || ii >= nx || jj >= ny) return;
        const idx_t u = 1 + ii + jj * nx;
        adjncy.push_back(u);
        adjwgt.push_back(edge_weight(u));
      };
      add(i - 1, j), add(i + 1, j), add(i, j - 1), add(i, j + 1);
      xadj.push_back(idx_t(adjncy.size()) + 1);
      for (int c = 0; c < ncon; ++c) vwgt.push_back(vertex_weight(v, c));
      xyz.push_back(real_t(i)), xyz.push_back(real_t(j));
    }
  }
  int nlocal() const { return vtxdist[myrank + 1] - vtxdist[myrank]; }
};

struct Result {
  std::vector<idx_t> part;  // every vertex's part, gathered
  idx_t edgecut = 0;
};

Result partition(Lattice& g, idx_t nparts, real_t ub = real_t(1.01), real_t share = -1) {
  idx_t wgtflag = 3, numflag = 1, ndims = 2, ncon = g.ncon, np = nparts, cut = -1;
  std::vector<real_t> tpwgts(std::size_t(nparts * ncon), share > 0 ? share : real_t(1.0 / nparts));
  std::vector<real_t> ubvec(std::size_t(ncon), ub);
  idx_t options[3] = {1, 0, 15};
  std::vector<idx_t> part(std::size_t(std::max(g.nlocal(), 1)), -7);
  ParMETIS_V3_PartGeomKway(g.vtxdist.data(), g.xadj.data(), g.adjncy.data(), g.vwgt.data(),
                           g.adjwgt.data(), &wgtflag, &numflag, &ndims, g.xyz.data(), &ncon, &np,
                           tpwgts.data(), ubvec.data(), options, &cut, part.data(), &comm);
  Result r;
  r.edgecut = cut;
  std::vector<int> cnt(nproc), dsp(nproc);
  for (int p = 0; p < nproc; ++p)
    cnt[p] = g.vtxdist[p + 1] - g.vtxdist[p], dsp[p] = g.vtxdist[p] - 1;
  r.part.assign(std::size_t(g.nx * g.ny), 0);
  MPI_Allgatherv(part.data(), g.nlocal(), MPI_INT, r.part.data(), cnt.data(), dsp.data(), MPI_INT,
                 comm);
  return r;
}

}  // namespace

TEST(PartitionerLayer, PartsInRangeBalancedAndRepeatable) {
  Lattice g(12, 10);
  const int n = g.nx * g.ny;
  for (idx_t nparts : {1, 2, 3, 5}) {
    SCOPED_TRACE(nparts);
    const Result a = partition(g, nparts, real_t(1.05));
    const Result b = partition(g, nparts, real_t(1.05));
    EXPECT_EQ(a.part, b.part);
    EXPECT_EQ(a.edgecut, b.edgecut);
    // Numbered from 1, every part used, every constraint within the asked imbalance.
    std::vector<std::vector<double>> w(std::size_t(nparts), std::vector<double>(4, 0));
    std::vector<double> total(4, 0);
    for (int v = 1; v <= n; ++v) {
      const idx_t p = a.part[v - 1];
      ASSERT_GE(p, 1);
      ASSERT_LE(p, nparts);
      for (int c = 0; c < 4; ++c) {
        w[p - 1][c] += Lattice::vertex_weight(v, c);
        total[c] += Lattice::vertex_weight(v, c);
      }
    }
    for (int p = 0; p < nparts; ++p)
      for (int c = 0; c < 4; ++c) {
        EXPECT_GT(w[p][c], 0);
        EXPECT_LE(w[p][c] / (total[c] / nparts), 1.05 + 1e-6) << "part " << p << " weight " << c;
      }
    // The cut is counted with both directions of each cut edge added together.
    idx_t cut = 0;
    for (int v = 1; v <= n; ++v) {
      const int i = (v - 1) % g.nx, j = (v - 1) / g.nx;
      if (i + 1 < g.nx && a.part[v - 1] != a.part[v])
        cut += Lattice::edge_weight(v) + Lattice::edge_weight(v + 1);
      if (j + 1 < g.ny && a.part[v - 1] != a.part[v - 1 + g.nx])
        cut += Lattice::edge_weight(v) + Lattice::edge_weight(v + g.nx);
    }
    EXPECT_EQ(a.edgecut, cut);
    if (nparts == 1) {
      EXPECT_EQ(cut, 0);
    }
  }
}

TEST(PartitionerLayer, BadGraphsStopEveryProcess) {
  struct Case {
    const char* name;
    void (*spoil)(Lattice&);  // applied on every rank holding vertex 1
    idx_t nparts;
    real_t share;
    const char* text;
  };
  const Case cases[] = {
      {"one-way edge", [](Lattice& g) { g.adjncy[0] = 3; }, 2, -1,
       " ParMETIS_V3_PartGeomKway: edge without its reverse:"},
      {"neighbour beyond the graph", [](Lattice& g) { g.adjncy[0] = 1000; }, 2, -1,
       " ParMETIS_V3_PartGeomKway: neighbour out of range: vertex"},
      {"vertex its own neighbour", [](Lattice& g) { g.adjncy[0] = 1; }, 2, -1,
       " ParMETIS_V3_PartGeomKway: vertex is its own neighbour:"},
      {"target shares not adding to one", [](Lattice&) {}, 3, real_t(0.5),
       " ParMETIS_V3_PartGeomKway: METIS_PartGraphKway status"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Lattice g(4, 4);
    if (myrank == 0) c.spoil(g);
    const std::string got = abort_text([&] { partition(g, c.nparts, real_t(1.05), c.share); });
    EXPECT_EQ(got.substr(0, std::string(c.text).size()), c.text) << got;
  }
}

TEST(PartitionerLayer, MorePartsThanVerticesLeavesAProcessEmpty) {
  // Two vertices cannot fill three parts: the run stops, naming an empty part.
  Lattice g(2, 1);
  const std::string got = abort_text([&] { partition(g, 3, real_t(1.05)); });
  EXPECT_EQ(got.substr(0, 52), " ParMETIS_V3_PartGeomKway: process receives no eleme") << got;
}

// ---------------------------------------------------------------- element partitioning

namespace {

using orvane_test::Cells;
using orvane_test::Channel;

Channel channel(int nx, int ny, Cells cells) {
  Channel c;
  c.nx = nx, c.ny = ny, c.cells = cells;
  return c;
}

// The partial read with the given owners, as partition_hgrid makes it, and the graph.
void partial_read(const std::function<int(int)>& owner) {
  orvane_test::setup_grid(owner, orvane_glbl::ics, false);
}

// Neighbours of a resident element as (global neighbour, edge weight) pairs.
std::map<int, int> neighbours(const PartitionGraph& g, int ie) {
  std::map<int, int> m;
  for (int k = g.xadj(ie); k < g.xadj(ie + 1); ++k) m[g.adjncy(k)] = g.adjwgt(k);
  return m;
}

// The start of the grid sequence: the vertical grid, then the partitioning.
void partition() {
  orvane_test::open_run_logs();
  aquire_vgrid();
  partition_hgrid();
}

std::vector<int> gather_owners() {
  const int n = orvane_glbl::ne_global;
  return std::vector<int>(orvane_glbl::iegrpv.data(), orvane_glbl::iegrpv.data() + n);
}

}  // namespace

TEST(PartitionGraph, WeightsOfAMixedPair) {
  // One quadrilateral 1 (nodes 1 2 5 4) and triangles 2 (2 3 6) and 3 (2 6 5); every column
  // has 4 layers (5 levels, all terrain-following).
  if (nproc != 1) GTEST_SKIP() << "the whole graph on one process";
  orvane_test::TempDir tmp;
  orvane_test::write_channel(channel(2, 1, Cells::mixed));
  partial_read([](int) { return 0; });
  PartitionGraph g;
  partition_graph(g);
  struct Want {
    int ie;
    std::map<int, int> nbr;  // quad neighbour: 7 or 5 layers' worth, triangle 5 or 3
    std::array<int, 4> vwgt;
  };
  const Want want[] = {
      {1, {{2, 5 * 4}, {3, 3 * 4}}, {4, 11, 14, 1}},  // 4 (1 + 1/3 + 1/2 + 1), 4 (3 + 1/2)
      {2, {{1, 7 * 4}, {3, 3 * 4}}, {4, 7, 10, 1}},   // 4 (1/3 + 1 + 1/2), 4 (2 + 1/2)
      {3, {{1, 5 * 4}, {2, 3 * 4}}, {4, 5, 8, 1}},    // 4 (1/3 + 1/2 + 1/2), 4 (1 + 1/2 + 1/2)
  };
  for (const Want& w : want) {
    const int ie = orvane_glbl::iegl.head(w.ie).id;
    SCOPED_TRACE(w.ie);
    EXPECT_EQ(g.nlev(ie), 4);
    std::map<int, int> got = neighbours(g, ie);
    EXPECT_EQ(got, w.nbr);
    for (int c = 0; c < 4; ++c) EXPECT_EQ(g.vwgt(c + 1, ie), w.vwgt[c]) << "weight " << c + 1;
  }
  // The centre is the mean of the element's nodes.
  const int q = orvane_glbl::iegl.head(1).id;
  EXPECT_FLOAT_EQ(g.xyz(1, q), 0.5f);
  EXPECT_FLOAT_EQ(g.xyz(2, q), 0.5f);
}

TEST(PartitionGraph, LayersFromTheShallowestNode) {
  if (nproc != 1) GTEST_SKIP() << "the whole graph on one process";
  // 6 levels: Z levels at -100 and -50, transition at 20 m, S levels above.
  const char* vgrid =
      "2\n6 3 20.\nZ levels\n1 -100.\n2 -50.\n3 -20.\nS levels\n10. 0.7 5.\n1 -1.\n2 -0.66\n"
      "3 -0.33\n4 0.\n";
  struct Case {
    double depth;
    int nlev;
  } cases[] = {
      {-1, 1},   // at or above the datum: one layer
      {10, 3},   // within the S levels: nvrt - kz
      {70, 5},   // between Z levels 1 and 2
      {50, 4},   // exactly at Z level 2 counts with it
      {150, 6},  // below the lowest Z level
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.depth);
    orvane_test::TempDir tmp;
    Channel ch = channel(1, 1, Cells::quad);
    ch.depth0 = c.depth;
    orvane_test::write_channel(ch);
    orvane_test::write_shared("vgrid.in", vgrid);
    partial_read([](int) { return 0; });
    PartitionGraph g;
    partition_graph(g);
    EXPECT_EQ(g.nlev(1), c.nlev);
    EXPECT_EQ(g.vwgt(1, 1), c.nlev);
  }
}

TEST(PartitionHgrid, OneProcessNeedsNoGraph) {
  if (nproc != 1) GTEST_SKIP();
  orvane_test::TempDir tmp;
  orvane_test::write_channel(channel(3, 2, Cells::mixed));
  orvane_glbl::ielg.deallocate();
  partition();
  EXPECT_FALSE(orvane_glbl::ielg.allocated()) << "the grid is not read";
  EXPECT_EQ(orvane_glbl::ne, orvane_glbl::ne_global);
  EXPECT_EQ(gather_owners(), std::vector<int>(std::size_t(orvane_glbl::ne_global), 0));
  dump_hgrid();
  const auto lines = orvane_test::read_lines("outputs/global_to_local.prop");
  ASSERT_EQ(int(lines.size()), orvane_glbl::ne_global);
  EXPECT_EQ(lines[0], "       1    0");
  EXPECT_EQ(lines[8], "       9    0");
}

TEST(PartitionHgrid, ProvisionalBlocksLeaveTheRemainderToTheLast) {
  // Blocks of ne_global / nproc elements; the last process also takes the remainder.
  struct Case {
    Channel c;
    std::map<int, std::vector<int>> blocks;  // by process count
  };
  const Case cases[] = {
      {channel(5, 1, Cells::tri), {{1, {10}}, {2, {5, 5}}, {3, {3, 3, 4}}}},  // 10 elements
      {channel(7, 3, Cells::mixed), {{5, {6, 6, 6, 6, 7}}, {8, {3, 3, 3, 3, 3, 3, 3, 10}}}},  // 31
  };
  for (const Case& k : cases) {
    if (!k.blocks.count(nproc)) continue;
    orvane_test::TempDir tmp;
    orvane_test::write_channel(k.c);
    partition();
    EXPECT_EQ(orvane_glbl::ne, k.blocks.at(nproc)[myrank]);
  }
}

TEST(PartitionHgrid, FewerElementsThanProcessesRefused) {
  if (nproc == 1) GTEST_SKIP();
  orvane_test::TempDir tmp;
  orvane_test::write_channel(channel(1, 1, Cells::quad));
  EXPECT_EQ(abort_text([] { partition(); }),
            free_format("partition: fewer elements than processes:", 1, nproc));
}

TEST(PartitionHgrid, MixedGridBalancedAndRepeatable) {
  orvane_test::TempDir tmp;
  const Channel c = channel(20, 20, Cells::mixed);
  orvane_test::write_channel(c);
  partition();
  const std::vector<int> first = gather_owners();
  partition();
  EXPECT_EQ(gather_owners(), first) << "two runs differ";

  // The four weights of every element from the channel's own tables: 4 layers (5 levels,
  // all terrain-following), node shares 1 / (elements at the node), side shares 1 on the
  // outline and 1/2 inside, and the element itself.
  const auto el = orvane_gridgen::elements(c);
  std::map<int, int> at_node;
  std::map<std::pair<int, int>, int> at_side;
  for (const auto& n : el)
    for (std::size_t j = 0; j < n.size(); ++j) {
      ++at_node[n[j]];
      const int a = n[j], b = n[(j + 1) % n.size()];
      ++at_side[{std::min(a, b), std::max(a, b)}];
    }
  std::vector<std::array<double, 4>> w(std::size_t(nproc), {0, 0, 0, 0});
  std::array<double, 4> total = {0, 0, 0, 0}, heaviest = {0, 0, 0, 0};
  std::vector<int> count(std::size_t(nproc), 0);
  for (std::size_t e = 0; e < el.size(); ++e) {
    const int p = first[e];
    ASSERT_GE(p, 0);
    ASSERT_LT(p, nproc);
    ++count[p];
    double nodes = 0, sides = 0;
    const auto& n = el[e];
    for (std::size_t j = 0; j < n.size(); ++j) {
      nodes += 1.0 / at_node[n[j]];
      const int a = n[j], b = n[(j + 1) % n.size()];
      sides += at_side[{std::min(a, b), std::max(a, b)}] == 1 ? 1.0 : 0.5;
    }
    const std::array<double, 4> v = {4, std::round(4 * nodes), std::round(4 * sides), 1};
    for (int k = 0; k < 4; ++k)
      w[p][k] += v[k], total[k] += v[k], heaviest[k] = std::max(heaviest[k], v[k]);
  }
  // Within the 1.01 asked, up to the weight of one element: at 75 elements a part the
  // element count itself cannot come closer than one element.
  double worst = 0;
  for (int p = 0; p < nproc; ++p) {
    EXPECT_GT(count[p], 0) << "process " << p << " has no element";
    for (int k = 0; k < 4; ++k) {
      const double mean = total[k] / nproc;
      worst = std::max(worst, w[p][k] / mean);
      EXPECT_LE(w[p][k], 1.01 * mean + heaviest[k] + 1e-9)
          << "process " << p << " weight " << k + 1;
    }
  }
  if (myrank == 0)
    std::printf("partition of %zu elements on %d processes: worst imbalance %.4f\n", el.size(),
                nproc, worst);

  // The owner file holds the same owners.
  orvane_test::setup_grid(first);
  dump_hgrid();
  if (myrank == 0) {
    const auto lines = orvane_test::read_lines("outputs/global_to_local.prop");
    ASSERT_EQ(lines.size(), el.size());
    for (std::size_t e = 0; e < el.size(); e += 97)
      EXPECT_EQ(lines[e], fmt_i(int(e) + 1, 8) + " " + fmt_i(first[e], 4));
  }
  MPI_Barrier(comm);
}

TEST(DumpHgrid, OwnerTooWideForItsField) {
  orvane_test::TempDir tmp;
  orvane_glbl::ne_global = 2;
  orvane_glbl::iegrpv.deallocate();
  ASSERT_TRUE(orvane_glbl::iegrpv.allocate(2));
  orvane_glbl::iegrpv(1) = 10000;
  orvane_glbl::iegrpv(2) = 9999;
  dump_hgrid();
  if (myrank == 0) {
    EXPECT_EQ(orvane_test::read_lines("outputs/global_to_local.prop"),
              (std::vector<std::string>{"       1 ****", "       2 9999"}));
  }
  MPI_Barrier(comm);
}

TEST(PartitionHgrid, LongitudeLatitudeGrid) {
  // On the sphere the centres are projected from the south pole; a node on the pole has no
  // image and stops the run. One row of cells, so that every process's block touches it.
  if (nproc == 1) GTEST_SKIP() << "one process needs no graph";
  struct Case {
    double lat0;
    const char* text;  // "" when the partition succeeds
  } cases[] = {{10, ""}, {-90, " PARTITION: remove south pole:"}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.lat0);
    orvane_test::TempDir tmp;
    Channel c = channel(12, 1, Cells::mixed);
    c.lonlat = true, c.x0 = 20, c.y0 = k.lat0, c.dx = 0.5, c.dy = 0.5;
    orvane_test::write_channel(c);
    orvane_glbl::ics = 2;
    const std::string got = abort_text([] { partition(); });
    EXPECT_EQ(got.substr(0, std::string(k.text).size()), k.text) << got;
    if (std::string(k.text).empty()) {
      for (int p : gather_owners()) {
        EXPECT_GE(p, 0);
        EXPECT_LT(p, nproc);
      }
    }
  }
}

TEST(PartitionGraph, TerrainFollowingLevelsPerNode) {
  // vgrid.in of the per-node layout: bottom levels 1 3 4 / 2 3 4 for the nodes of the
  // quadrilateral 1 (1 2 5 4) and the triangles 2 (2 3 6) and 3 (2 6 5), 5 levels.
  if (nproc != 1) GTEST_SKIP() << "the whole graph on one process";
  orvane_test::TempDir tmp;
  orvane_test::write_channel(channel(2, 1, Cells::mixed));
  const int kb[] = {1, 3, 4, 2, 3, 4};
  std::string v = "1\n5\n";
  for (int i = 0; i < 6; ++i) {
    v += std::to_string(i + 1) + " " + std::to_string(kb[i]);
    for (int k = kb[i]; k <= 5; ++k) v += k == kb[i] ? " -1." : k == 5 ? " 0." : " -0.5";
    v += "\n";
  }
  orvane_test::write_shared("vgrid.in", v);
  partial_read([](int) { return 0; });
  PartitionGraph g;
  partition_graph(g);
  auto local = [](int ge) { return orvane_glbl::iegl.head(ge).id; };
  EXPECT_EQ(g.nlev(local(1)), 5 - 1);
  EXPECT_EQ(g.nlev(local(2)), 5 - 3);
  EXPECT_EQ(g.nlev(local(3)), 5 - 3);
  // Edge weights count the neighbour's layers, not the element's own.
  EXPECT_EQ(neighbours(g, local(1)), (std::map<int, int>{{2, 5 * 2}, {3, 3 * 2}}));
  EXPECT_EQ(neighbours(g, local(2)), (std::map<int, int>{{1, 7 * 4}, {3, 3 * 2}}));
  EXPECT_FALSE(orvane_glbl::kbp.allocated()) << "kbp lives only during the call";
}
