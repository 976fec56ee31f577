// The graph partitioner layer on hand-made graphs, and the element partitioning of a grid.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "Core/orvane_glbl.h"
#include "Core/orvane_msgp.h"
#include "Core/parmetis_v3.h"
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
                           g.adjwgt.data(), &wgtflag, &numflag, &ndims, g.xyz.data(), &ncon,
                           &np, tpwgts.data(), ubvec.data(), options, &cut, part.data(), &comm);
  Result r;
  r.edgecut = cut;
  std::vector<int> cnt(nproc), dsp(nproc);
  for (int p = 0; p < nproc; ++p) cnt[p] = g.vtxdist[p + 1] - g.vtxdist[p], dsp[p] = g.vtxdist[p] - 1;
  r.part.assign(std::size_t(g.nx * g.ny), 0);
  MPI_Allgatherv(part.data(), g.nlocal(), MPI_INT, r.part.data(), cnt.data(), dsp.data(),
                 MPI_INT, comm);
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
