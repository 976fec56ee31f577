// Neighbour tables on tiny grids with injected owners: the tables of both sides agree, and
// every entity is received from the process the ownership rule names.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "Core/orvane_format.h"
#include "Core/orvane_glbl.h"
#include "Core/orvane_msgp.h"
#include "Hydro/grid_subs.h"
#include "clear_tables.h"
#include "grid_fixture.h"
#include "test_support.h"

using namespace orvane;
using namespace orvane_msgp;
using orvane_test::abort_text;

namespace {

// A grid written by the test: node coordinates and element node lists (1-based globals).
struct TinyGrid {
  std::vector<std::pair<double, double>> xy;
  std::vector<std::vector<int>> el;
};

std::string hgrid_text(const TinyGrid& g) {
  std::string s = "tiny\n" + std::to_string(g.el.size()) + " " + std::to_string(g.xy.size()) + "\n";
  for (std::size_t i = 0; i < g.xy.size(); ++i)
    s += std::to_string(i + 1) + " " + std::to_string(g.xy[i].first) + " " +
         std::to_string(g.xy[i].second) + " 10.0\n";
  for (std::size_t e = 0; e < g.el.size(); ++e) {
    s += std::to_string(e + 1) + " " + std::to_string(g.el[e].size());
    for (int n : g.el[e]) s.append(" ").append(std::to_string(n));
    s += "\n";
  }
  // Every node on the grid's outline goes into one land segment: the reader orders the
  // balls of boundary nodes from the boundary.
  std::map<std::pair<int, int>, int> uses;
  for (const auto& n : g.el)
    for (std::size_t j = 0; j < n.size(); ++j) {
      const int a = n[j], b = n[(j + 1) % n.size()];
      ++uses[{std::min(a, b), std::max(a, b)}];
    }
  std::set<int> outline;
  for (const auto& [side, count] : uses)
    if (count == 1) outline.insert(side.first), outline.insert(side.second);
  s +=
      "0\n0\n1\n" + std::to_string(outline.size()) + "\n" + std::to_string(outline.size()) + " 0\n";
  for (int n : outline) s += std::to_string(n) + "\n";
  return s;
}

const char* kVgrid = "2\n3 1 100.\nZ levels\n1 -100.\nS levels\n10. 0.7 5.\n1 -1.\n2 -0.5\n3 0.\n";

// Reads the grid files already written with the given owners and builds the neighbour tables.
void read_and_build(const std::vector<int>& owner) {
  orvane_test::setup_grid(owner);
  msgp_tables();
}

// Writes the grid for all ranks, reads it with the given owners and builds the neighbour tables.
void build(const TinyGrid& g, const std::vector<int>& owner) {
  msgp_reset();
  orvane_test::write_shared("hgrid.gr3", hgrid_text(g));
  orvane_test::write_shared("vgrid.in", kVgrid);
  read_and_build(owner);
}

// Ranks owning an element that contains all the given nodes as neighbours along its
// boundary (one node: containing it; two: having the side between them).
std::set<int> holders(const TinyGrid& g, const std::vector<int>& owner, int a, int b = 0) {
  std::set<int> r;
  for (std::size_t e = 0; e < g.el.size(); ++e) {
    const auto& n = g.el[e];
    const int k = int(n.size());
    for (int j = 0; j < k; ++j) {
      const bool hit =
          b == 0 ? n[j] == a
                 : (n[j] == a && n[(j + 1) % k] == b) || (n[j] == b && n[(j + 1) % k] == a);
      if (hit) r.insert(owner[e]);
    }
  }
  return r;
}

// One family of tables, in global numbers (sides as node pairs a * 100000 + b, a < b).
struct Family {
  const char* name;
  int n;
  const Array1<int>* rank;
  const Array1<int>* nrecv;
  const Array2<int>* irecv;
  const Array1<int>* nsend;
  const Array2<int>* isend;
  int (*global)(int);
  int nres;
};

int elem_global(int i) {
  return orvane_glbl::ielg2(i);
}
int node_global(int i) {
  return orvane_glbl::iplg(i);
}
int side_global(int i) {
  const int a = orvane_glbl::iplg(orvane_glbl::isidenode(1, i));
  const int b = orvane_glbl::iplg(orvane_glbl::isidenode(2, i));
  return std::min(a, b) * 100000 + std::max(a, b);
}

std::vector<Family> families() {
  using namespace orvane_glbl;
  return {{"elements", nnbr, &nbrrank, &nerecv, &ierecv, &nesend, &iesend, elem_global, ne},
          {"nodes", nnbr_p, &nbrrank_p, &nprecv, &iprecv, &npsend, &ipsend, node_global, np},
          {"sides", nnbr_p, &nbrrank_p, &nsrecv, &isrecv, &nssend, &issend, side_global, ns},
          {"two-tier elements", nnbr_2t, &nbrrank_2t, &nerecv_2t, &ierecv_2t, &nesend_2t,
           &iesend_2t, elem_global, ne}};
}

std::vector<int> recv_globals(const Family& f, int k) {
  std::vector<int> v;
  for (int j = 1; j <= (*f.nrecv)(k); ++j) v.push_back(f.global((*f.irecv)(j, k)));
  return v;
}
std::vector<int> send_globals(const Family& f, int k) {
  std::vector<int> v;
  for (int j = 1; j <= (*f.nsend)(k); ++j) v.push_back(f.global((*f.isend)(j, k)));
  return v;
}

// What this process sends B must be what B receives from it, position by position: every
// process passes each neighbour its send list through an all-to-all and compares.
void check_sides_agree() {
  for (const Family& f : families()) {
    SCOPED_TRACE(f.name);
    std::vector<int> scount(nproc, 0), rcount(nproc, 0);
    std::vector<std::vector<int>> out(nproc);
    for (int k = 1; k <= f.n; ++k) out[(*f.rank)(k)] = send_globals(f, k);
    for (int r = 0; r < nproc; ++r) scount[r] = int(out[r].size());
    mpi_check(MPI_Alltoall(scount.data(), 1, MPI_INT, rcount.data(), 1, MPI_INT, comm),
              "MPI_Alltoall");
    std::vector<int> sdsp(nproc, 0), rdsp(nproc, 0), sbuf, rbuf;
    for (int r = 0; r < nproc; ++r) {
      sdsp[r] = int(sbuf.size());
      sbuf.insert(sbuf.end(), out[r].begin(), out[r].end());
      rdsp[r] = r == 0 ? 0 : rdsp[r - 1] + rcount[r - 1];
    }
    rbuf.assign(std::size_t(rdsp[nproc - 1] + rcount[nproc - 1]) + 1, 0);
    sbuf.push_back(0);
    mpi_check(MPI_Alltoallv(sbuf.data(), scount.data(), sdsp.data(), MPI_INT, rbuf.data(),
                            rcount.data(), rdsp.data(), MPI_INT, comm),
              "MPI_Alltoallv");
    for (int r = 0; r < nproc; ++r) {
      std::vector<int> got(rbuf.begin() + rdsp[r], rbuf.begin() + rdsp[r] + rcount[r]);
      std::vector<int> mine;
      for (int k = 1; k <= f.n; ++k)
        if ((*f.rank)(k) == r) mine = recv_globals(f, k);
      EXPECT_EQ(got, mine) << "rank " << myrank << " from " << r;
    }
    // Send lists hold resident entities only; receive lists hold ghosts first, then
    // resident interface entities, each group ascending.
    for (int k = 1; k <= f.n; ++k) {
      for (int j = 1; j <= (*f.nsend)(k); ++j) EXPECT_LE((*f.isend)(j, k), f.nres);
      for (int j = 2; j <= (*f.nrecv)(k); ++j) {
        const int p = (*f.irecv)(j - 1, k), c = (*f.irecv)(j, k);
        const bool pg = p > f.nres, cg = c > f.nres;
        EXPECT_TRUE((pg && !cg) || (pg == cg && p < c)) << f.name << " " << p << " " << c;
      }
    }
  }
}

// The source of every local entry from the rule: elements from their owner, nodes and
// sides from the lowest-ranked process on which they are resident.
void check_sources(const TinyGrid& g, const std::vector<int>& owner) {
  using namespace orvane_glbl;
  auto source_in = [&](const Family& f, int i) {
    int from = -1;
    for (int k = 1; k <= f.n; ++k)
      for (int j = 1; j <= (*f.nrecv)(k); ++j)
        if ((*f.irecv)(j, k) == i) {
          EXPECT_EQ(from, -1) << f.name << " " << i << " received twice";
          from = (*f.rank)(k);
        }
    return from;
  };
  const auto fam = families();
  for (int ie = 1; ie <= nea2; ++ie) {
    const int want = ie > ne ? owner[ielg2(ie) - 1] : -1;
    if (ie <= nea) {
      EXPECT_EQ(source_in(fam[0], ie), want) << "element " << ielg2(ie);
    }
    EXPECT_EQ(source_in(fam[3], ie), want) << "two-tier element " << ielg2(ie);
  }
  for (int ip = 1; ip <= npa; ++ip) {
    const auto h = holders(g, owner, iplg(ip));
    ASSERT_FALSE(h.empty());
    EXPECT_EQ(ip <= np, h.count(myrank) == 1);
    const int low = *h.begin();
    const int want = (ip > np || low < myrank) ? low : -1;
    EXPECT_EQ(source_in(fam[1], ip), want) << "node " << iplg(ip);
  }
  for (int is = 1; is <= nsa; ++is) {
    const int key = side_global(is);
    const auto h = holders(g, owner, key / 100000, key % 100000);
    ASSERT_FALSE(h.empty());
    EXPECT_EQ(is <= ns, h.count(myrank) == 1);
    const int low = *h.begin();
    const int want = (is > ns || low < myrank) ? low : -1;
    EXPECT_EQ(source_in(fam[2], is), want) << "side " << key;
  }
}

std::vector<int> ranks_of(const Array1<int>& a, int n) {
  std::vector<int> v;
  for (int k = 1; k <= n; ++k) v.push_back(a(k));
  return v;
}

// Global numbers received from / sent to one rank in a family (empty for a non-neighbour).
std::vector<int> received_from(const Family& f, int r) {
  for (int k = 1; k <= f.n; ++k)
    if ((*f.rank)(k) == r) return recv_globals(f, k);
  return {};
}
std::vector<int> sent_to(const Family& f, int r) {
  for (int k = 1; k <= f.n; ++k)
    if ((*f.rank)(k) == r) return send_globals(f, k);
  return {};
}

// 4 x 3 nodes, a row of three quadrilaterals 1 | 2 | 3 along x.
TinyGrid three_quads() {
  TinyGrid g;
  for (int j = 0; j < 2; ++j)
    for (int i = 0; i < 4; ++i) g.xy.push_back({double(i), double(j)});
  g.el = {{1, 2, 6, 5}, {2, 3, 7, 6}, {3, 4, 8, 7}};
  return g;
}

// Five triangles round node 1, triangle k owned by rank k - 1.
TinyGrid fan() {
  TinyGrid g;
  g.xy.push_back({0, 0});
  for (int k = 0; k < 5; ++k) {
    const double a = 2 * 3.14159265358979 * k / 5;
    g.xy.push_back({std::cos(a), std::sin(a)});
  }
  for (int k = 1; k <= 5; ++k) g.el.push_back({1, k + 1, k == 5 ? 2 : k + 2});
  return g;
}

}  // namespace

TEST(MsgpTables, OneProcessBuildsNothing) {
  if (nproc != 1) GTEST_SKIP();
  orvane_test::ClearTables clear;
  orvane_test::TempDir tmp;
  build(three_quads(), {0, 0, 0});
  EXPECT_EQ(nnbr, 0);
  EXPECT_EQ(nnbr_p, 0);
  EXPECT_EQ(nnbr_2t, 0);
  EXPECT_FALSE(nbrrank.allocated());
  EXPECT_FALSE(iprecv.allocated());
}

TEST(MsgpTables, RowOfThreeQuadrilaterals) {
  if (nproc != 3) GTEST_SKIP();
  orvane_test::ClearTables clear;
  orvane_test::TempDir tmp;
  const TinyGrid g = three_quads();
  const std::vector<int> owner = {0, 1, 2};
  build(g, owner);
  check_sides_agree();
  check_sources(g, owner);
  const auto f = families();
  if (myrank == 0) {
    // Rank 2 owns no ghost element here but holds nodes 3 and 7 of ghost element 2.
    EXPECT_EQ(ranks_of(nbrrank, nnbr), std::vector<int>{1});
    EXPECT_EQ(ranks_of(nbrrank_p, nnbr_p), (std::vector<int>{1, 2}));
    EXPECT_EQ(received_from(f[1], 1), (std::vector<int>{3, 7}));
    EXPECT_EQ(received_from(f[1], 2), std::vector<int>{});
    EXPECT_EQ(nprecv(ranknbr_p(2)), 0);
    EXPECT_EQ(nsrecv(ranknbr_p(2)), 0);
    std::vector<int> s = sent_to(f[1], 2);
    std::sort(s.begin(), s.end());
    EXPECT_EQ(s, (std::vector<int>{2, 6}));
    EXPECT_EQ(sent_to(f[2], 2), std::vector<int>{2 * 100000 + 6});
    // Element 3 lies across the far side of ghost element 2: the second tier.
    EXPECT_EQ(ranks_of(nbrrank_2t, nnbr_2t), (std::vector<int>{1, 2}));
    EXPECT_EQ(received_from(f[3], 2), std::vector<int>{3});
  }
  if (myrank == 2) {
    // Nodes 2 and 6 of ghost element 2 come from rank 0, their lowest holder, and not from
    // rank 1, the ghost element's owner.
    std::vector<int> r = received_from(f[1], 0);
    std::sort(r.begin(), r.end());
    EXPECT_EQ(r, (std::vector<int>{2, 6}));
    for (int n : received_from(f[1], 1)) EXPECT_TRUE(n == 3 || n == 7) << n;
    EXPECT_EQ(received_from(f[2], 0), std::vector<int>{2 * 100000 + 6});
  }
  if (myrank == 1) {
    // From rank 0 the ghost nodes 1 and 5 first, then the interface nodes 2 and 6 that
    // rank 0 holds too; from rank 2 only its ghosts 4 and 8, since rank 1 is the lower
    // holder of 3 and 7.
    EXPECT_EQ(received_from(f[1], 0), (std::vector<int>{1, 5, 2, 6}));
    EXPECT_EQ(received_from(f[1], 2), (std::vector<int>{4, 8}));
    std::vector<int> s = sent_to(f[1], 2);
    std::sort(s.begin(), s.end());
    EXPECT_EQ(s, (std::vector<int>{3, 7}));
  }
}

TEST(MsgpTables, TriangleFanOnFiveProcesses) {
  if (nproc != 5) GTEST_SKIP();
  orvane_test::ClearTables clear;
  orvane_test::TempDir tmp;
  const TinyGrid g = fan();
  const std::vector<int> owner = {0, 1, 2, 3, 4};
  build(g, owner);
  check_sides_agree();
  check_sources(g, owner);
  // Every triangle touches node 1, so every other process is a neighbour in every family.
  std::vector<int> others;
  for (int r = 0; r < 5; ++r)
    if (r != myrank) others.push_back(r);
  EXPECT_EQ(ranks_of(nbrrank, nnbr), others);
  EXPECT_EQ(ranks_of(nbrrank_p, nnbr_p), others);
  EXPECT_EQ(ranks_of(nbrrank_2t, nnbr_2t), others);
  const auto f = families();
  // The centre is resident everywhere: rank 0 sends it to all and receives it from none.
  for (int r : others) {
    const auto got = received_from(f[1], r);
    EXPECT_EQ(std::count(got.begin(), got.end(), 1), (myrank > 0 && r == 0) ? 1 : 0);
  }
}

TEST(MsgpTables, ProcessCountsOfTheRule) {
  // A mixed strip of quadrilaterals and triangles, owners in stripes that leave some
  // processes meeting only at a corner.
  orvane_test::ClearTables clear;
  orvane_test::TempDir tmp;
  TinyGrid g;
  const int nx = 6, ny = 3;
  for (int j = 0; j <= ny; ++j)
    for (int i = 0; i <= nx; ++i) g.xy.push_back({double(i), double(j)});
  auto node = [&](int i, int j) { return 1 + i + j * (nx + 1); };
  for (int j = 0; j < ny; ++j)
    for (int i = 0; i < nx; ++i) {
      const int a = node(i, j), b = node(i + 1, j), c = node(i + 1, j + 1), d = node(i, j + 1);
      if ((i + j) % 3 == 0) {
        g.el.push_back({a, b, c});
        g.el.push_back({a, c, d});
      } else {
        g.el.push_back({a, b, c, d});
      }
    }
  std::vector<int> owner;
  for (std::size_t e = 0; e < g.el.size(); ++e) owner.push_back(int((e * 7 / 3) % nproc));
  build(g, owner);
  if (nproc > 1) {
    check_sides_agree();
    check_sources(g, owner);
  }
}

TEST(MsgpTables, DisconnectedPairsStop) {
  if (nproc != 2) GTEST_SKIP();
  orvane_test::ClearTables clear;
  orvane_test::TempDir tmp;
  TinyGrid g;
  g.xy = {{0, 0}, {1, 0}, {0, 1}, {1, 1}, {10, 0}, {11, 0}, {10, 1}, {11, 1}};
  g.el = {{1, 2, 3}, {2, 4, 3}, {5, 6, 7}, {6, 8, 7}};
  EXPECT_EQ(abort_text([&] { build(g, {0, 0, 1, 1}); }), "msgp_tables: nnbr_2t=0");
}

TEST(MsgpTables, NumbersFromAPeerAreRangeChecked) {
  // Each process reads a grid of its own (a private directory), so the two disagree: rank 1
  // sees a fourth quadrilateral that rank 0 has never heard of and asks rank 0 for it; rank
  // 0 asks rank 1 for element 1, which rank 1 takes for rank 0's. Both stop after the
  // element lists are exchanged instead of indexing with a foreign number.
  if (nproc != 2) GTEST_SKIP();
  orvane_test::ClearTables clear;
  orvane_test::TempDir tmp(true);
  TinyGrid g = three_quads();
  std::vector<int> owner = {1, 0, 0};
  if (myrank == 1) {
    g.xy = {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}, {0, 1}, {1, 1}, {2, 1}, {3, 1}, {4, 1}};
    g.el = {{1, 2, 7, 6}, {2, 3, 8, 7}, {3, 4, 9, 8}, {4, 5, 10, 9}};
    owner = {0, 0, 1, 0};
  }
  const std::string want = myrank == 0
                               ? free_format("msgp_tables: received global number out of range:", 4,
                                             "from", 1, "tag", 11)
                               : std::string("send element not resident!");
  auto write = [&](const std::string& path, const std::string& text) {
    orvane_test::write_file(path, text);
  };
  write("hgrid.gr3", hgrid_text(g));
  write("vgrid.in", kVgrid);
  EXPECT_EQ(abort_text([&] {
              msgp_reset();
              read_and_build(owner);
            }),
            want);
  parallel_barrier();
}

TEST(MsgpTables, ElementAskedForThatIsOnlyAGhostHereStops) {
  // The two processes disagree on the owners of a row of three quadrilaterals: rank 0 takes
  // element 2 for rank 1's, rank 1 takes it for rank 0's. Each holds it as a ghost only and
  // is asked for it by the other; sending would hand on a stale copy.
  if (nproc != 2) GTEST_SKIP();
  orvane_test::ClearTables clear;
  orvane_test::TempDir tmp(true);
  const TinyGrid g = three_quads();
  const std::vector<int> owner =
      myrank == 0 ? std::vector<int>{0, 1, 1} : std::vector<int>{0, 0, 1};
  orvane_test::write_file("hgrid.gr3", hgrid_text(g));
  orvane_test::write_file("vgrid.in", kVgrid);
  EXPECT_EQ(abort_text([&] {
              msgp_reset();
              read_and_build(owner);
            }),
            "send element not resident!");
  parallel_barrier();
}
