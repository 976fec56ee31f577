// Resident and ghost numbering and the global-to-local lists, with owners injected by the
// test (random owners on a mixed grid, checked against brute-force rules and across ranks).
#include <gtest/gtest.h>
#include <mpi.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "Core/orvane_glbl.h"
#include "Core/orvane_msgp.h"
#include "Core/orvane_units.h"
#include "Hydro/grid_subs.h"
#include "grid_fixture.h"
#include "test_support.h"

namespace {

using namespace orvane_glbl;
using orvane_msgp::comm;
using orvane_msgp::myrank;
using orvane_msgp::nproc;
using orvane_test::Cells;
using orvane_test::Channel;

std::vector<int> random_owners(int n, unsigned seed) {
  std::mt19937 g(seed);
  std::vector<int> o(static_cast<std::size_t>(n));
  for (int& x : o) x = int(g() % unsigned(nproc));
  return o;
}

// Every rank's array gathered to every rank (index: rank, then position).
std::vector<std::vector<int>> allgather(const std::vector<int>& mine) {
  int n = int(mine.size());
  std::vector<int> counts(static_cast<std::size_t>(nproc)), displ(std::size_t(nproc), 0);
  MPI_Allgather(&n, 1, MPI_INT, counts.data(), 1, MPI_INT, comm);
  for (int r = 1; r < nproc; ++r) displ[r] = displ[r - 1] + counts[r - 1];
  std::vector<int> all(std::size_t(displ[nproc - 1] + counts[nproc - 1]));
  MPI_Allgatherv(mine.data(), n, MPI_INT, all.data(), counts.data(), displ.data(), MPI_INT, comm);
  std::vector<std::vector<int>> out(static_cast<std::size_t>(nproc));
  for (int r = 0; r < nproc; ++r)
    out[r].assign(all.begin() + displ[r], all.begin() + displ[r] + counts[r]);
  return out;
}

struct Topo {
  std::vector<std::vector<int>> el;        // nodes of each element (0-based element)
  std::vector<std::set<int>> node_owners;  // ranks holding each node (1-based node)
};

Topo topology(const Channel& c, const std::vector<int>& owner) {
  Topo t;
  t.el = orvane_gridgen::elements(c);
  t.node_owners.resize(std::size_t((c.nx + 1) * (c.ny + 1)) + 1);
  for (std::size_t e = 0; e < t.el.size(); ++e)
    for (int n : t.el[e]) t.node_owners[std::size_t(n)].insert(owner[e]);
  return t;
}

// Checks of one list kind against the local-to-global map and the owners' own numbering.
void check_lists(const char* what, const GlList& gl, const orvane::Array1<int>& lg, int nres,
                 int naug) {
  SCOPED_TRACE(what);
  std::vector<int> mine(lg.begin(), lg.begin() + nres);
  const auto res = allgather(mine);
  std::vector<std::map<int, int>> id_on(static_cast<std::size_t>(nproc));  // global -> id on rank r
  for (int r = 0; r < nproc; ++r)
    for (std::size_t k = 0; k < res[r].size(); ++k) id_on[r][res[r][k]] = int(k) + 1;
  std::set<int> aug(lg.begin(), lg.begin() + naug);
  for (int g = 1; g <= gl.count(); ++g) {
    const auto e = gl.entries(g);
    ASSERT_FALSE(e.empty());
    const bool in_aug = aug.count(g) > 0;
    // The head names this process exactly when the entity is in its augmented domain.
    ASSERT_EQ(e[0].rank == myrank, in_aug) << "global " << g;
    if (in_aug) {
      ASSERT_EQ(lg(e[0].id), g) << "global " << g;
    }
    const bool ghost = in_aug && e[0].id > nres;
    // Every entry other than a ghost head is the holder's own index.
    for (std::size_t k = ghost ? 1 : 0; k < e.size(); ++k) {
      auto it = id_on[e[k].rank].find(g);
      ASSERT_TRUE(it != id_on[e[k].rank].end()) << "global " << g << " rank " << e[k].rank;
      ASSERT_EQ(it->second, e[k].id) << "global " << g << " rank " << e[k].rank;
    }
    // Every holder is listed, once.
    int holders = 0;
    for (int r = 0; r < nproc; ++r) holders += id_on[r].count(g) ? 1 : 0;
    ASSERT_EQ(int(e.size()) - (ghost ? 1 : 0), holders) << "global " << g;
  }
}

TEST(GridNumbering, RandomOwnersOnMixedGrid) {
  orvane_test::TempDir tmp;
  Channel c{.nx = 10, .ny = 10, .cells = Cells::mixed, .open_west = true, .open_east = true};
  orvane_test::write_channel(c);
  const int nel = int(orvane_gridgen::element_count(c));
  const auto owner = random_owners(nel, 12345);
  orvane_test::setup_grid(owner);
  const Topo t = topology(c, owner);

  // Residents: owned elements in increasing number; nodes and sides by first encounter.
  std::vector<int> want_e, want_p;
  std::set<int> seen_p;
  for (int e = 1; e <= nel; ++e)
    if (owner[e - 1] == myrank) {
      want_e.push_back(e);
      for (int n : t.el[e - 1])
        if (seen_p.insert(n).second) want_p.push_back(n);
    }
  if (nproc == 1) {
    // One process keeps the file's numbering.
    std::sort(want_p.begin(), want_p.end());
  }
  ASSERT_EQ(ne, int(want_e.size()));
  ASSERT_EQ(np, int(want_p.size()));
  for (int i = 1; i <= ne; ++i) EXPECT_EQ(ielg(i), want_e[i - 1]);
  for (int i = 1; i <= np; ++i) EXPECT_EQ(iplg(i), want_p[i - 1]);

  // First-tier ghosts: foreign elements with a resident node, increasing number; their
  // non-resident nodes by first encounter.
  std::vector<int> want_ge, want_gp;
  for (int e = 1; e <= nel; ++e) {
    if (owner[e - 1] == myrank) continue;
    bool touch = false;
    for (int n : t.el[e - 1]) touch = touch || seen_p.count(n);
    if (touch) want_ge.push_back(e);
  }
  std::set<int> gp;
  for (int e : want_ge)
    for (int n : t.el[e - 1])
      if (!seen_p.count(n) && gp.insert(n).second) want_gp.push_back(n);
  ASSERT_EQ(neg, int(want_ge.size()));
  ASSERT_EQ(npg, int(want_gp.size()));
  for (int k = 1; k <= neg; ++k) EXPECT_EQ(ielg(ne + k), want_ge[k - 1]);
  for (int k = 1; k <= npg; ++k) EXPECT_EQ(iplg(np + k), want_gp[k - 1]);
  EXPECT_EQ(nea, ne + neg);
  EXPECT_EQ(npa, np + npg);
  EXPECT_EQ(nsa, ns + nsg);

  // Sides: resident ones by first encounter over the owned elements, then the ghosts'.
  {
    std::vector<int> want_s;
    std::set<int> seen_s;
    for (int pass = 0; pass < 2; ++pass)
      for (int ie = pass == 0 ? 1 : ne + 1; ie <= (pass == 0 ? ne : nea); ++ie)
        for (int j = 1; j <= i34(ie); ++j) {
          const int g = islg(elside(j, ie));
          if (seen_s.insert(g).second) want_s.push_back(g);
        }
    if (nproc == 1) std::sort(want_s.begin(), want_s.end());
    ASSERT_EQ(nsa, int(want_s.size()));
    for (int i = 1; i <= nsa; ++i) EXPECT_EQ(islg(i), want_s[i - 1]) << i;
  }

  check_lists("elements", iegl, ielg, ne, nea);
  check_lists("nodes", ipgl, iplg, np, npa);
  check_lists("sides", isgl, islg, ns, nsa);

  // Node list order: own entry (or ghost entry) first, the rest by increasing rank; a list
  // without this process keeps the owner of the lowest-numbered element in front.
  for (int g = 1; g <= np_global; ++g) {
    const auto e = ipgl.entries(g);
    const bool ghost = e[0].rank == myrank && e[0].id > np;
    const std::size_t first_sorted = ghost ? 2 : 1;
    for (std::size_t k = first_sorted + 1; k < e.size(); ++k)
      EXPECT_LT(e[k - 1].rank, e[k].rank) << "node " << g;
    if (e[0].rank != myrank || ghost) {
      int lowest = 0;
      for (int el = 1; el <= nel && lowest == 0; ++el)
        for (int n : t.el[el - 1])
          if (n == g) lowest = el;
      EXPECT_EQ(e[ghost ? 1 : 0].rank, owner[lowest - 1]) << "node " << g;
    }
  }

  // Second tier: elements only, outside the augmented domain, across a side of a ghost.
  EXPECT_EQ(npg2, 0);
  EXPECT_EQ(nsg2, 0);
  EXPECT_EQ(npa2, npa);
  EXPECT_EQ(nsa2, nsa);
  std::set<int> aug_e(ielg.begin(), ielg.end());
  for (int k = nea + 1; k <= nea2; ++k) {
    const int g = ielg2(k);
    EXPECT_FALSE(aug_e.count(g)) << g;
    EXPECT_EQ(iegl2(1, g), myrank);
    EXPECT_EQ(iegl2(2, g), k);
    bool across = false;
    for (int ie = ne + 1; ie <= nea; ++ie)
      for (int j = 1; j <= i34(ie); ++j) across = across || ic3(j, ie) == -g;
    EXPECT_TRUE(across) << g;
  }
  if (nproc == 1) {
    EXPECT_EQ(neg2, 0);
  }

  // Size report of rank 0: one line per rank with the gathered counts.
  const int mine[15] = {nea,  ne,   neg, nea2, neg2, npa,  np,  npg,
                        npa2, npg2, nsa, ns,   nsg,  nsa2, nsg2};
  std::vector<int> all(std::size_t(15 * nproc));
  MPI_Gather(mine, 15, MPI_INT, all.data(), 15, MPI_INT, 0, comm);
  orvane::flush_units();
  if (myrank == 0) {
    const auto lines = orvane_test::read_lines("mirror.out");
    auto at =
        std::find(lines.begin(), lines.end(), "**********Augmented Subdomain Sizes**********");
    ASSERT_TRUE(at != lines.end());
    ASSERT_EQ(*(at - 1), "");
    EXPECT_EQ(*(at + 1),
              " rank     nea      ne     neg     nea2     neg2     npa      np     npg     npa2"
              "     npg2     nsa      ns     nsg     nsa2     nsg2");
    for (int r = 0; r < nproc; ++r) {
      char buf[16];
      std::snprintf(buf, sizeof buf, "%5d", r);
      std::string want = buf;
      for (int k = 0; k < 15; ++k) {
        std::snprintf(buf, sizeof buf, "%8d", all[std::size_t(15 * r + k)]);
        want += buf;
      }
      EXPECT_EQ(*(at + 2 + r), want);
    }
  }
}

TEST(GridNumbering, OneProcessIsIdentity) {
  if (nproc != 1) GTEST_SKIP();
  orvane_test::TempDir tmp;
  Channel c{.nx = 3, .ny = 2, .cells = Cells::mixed};
  orvane_test::write_channel(c);
  orvane_test::setup_grid([](int) { return 0; });
  EXPECT_EQ(ne, ne_global);
  EXPECT_EQ(np, np_global);
  EXPECT_EQ(ns, ns_global);
  EXPECT_EQ(neg + npg + nsg + neg2, 0);
  for (int i = 1; i <= ne; ++i) EXPECT_EQ(ielg(i), i);
  for (int i = 1; i <= np; ++i) EXPECT_EQ(iplg(i), i);
  for (int i = 1; i <= ns; ++i) EXPECT_EQ(islg(i), i);
  // Sides are numbered by the lowest element holding them, then their position in it.
  int next = 1;
  for (int ie = 1; ie <= ne; ++ie)
    for (int j = 1; j <= i34(ie); ++j)
      if (elside(j, ie) >= next) {
        EXPECT_EQ(elside(j, ie), next) << ie << " " << j;
        next = elside(j, ie) + 1;
      }
  EXPECT_EQ(next, ns_global + 1);
  for (const GlList* gl : {&iegl, &ipgl, &isgl})
    for (int g = 1; g <= gl->count(); ++g) {
      ASSERT_EQ(gl->length(g), 1);
      EXPECT_EQ(gl->head(g).rank, 0);
      EXPECT_EQ(gl->head(g).id, g);
    }
}

// A node held by ranks 3, 1 and 2 (its lowest element owned by 2), seen from rank 0 that
// holds it as a ghost: (0, ghost), (2, .), (1, .), (3, .).
TEST(GridNumbering, GhostHeadThenLowestOwnerThenRanks) {
  if (nproc != 4) GTEST_SKIP();
  orvane_test::TempDir tmp;
  Channel c;  // 4 x 2 triangles; node 8 at (2, 1) is interior with six elements around it
  c.nx = 4;
  c.ny = 2;
  orvane_test::write_channel(c);
  const auto el = orvane_gridgen::elements(c);
  std::vector<int> ball;
  for (std::size_t e = 0; e < el.size(); ++e)
    if (std::count(el[e].begin(), el[e].end(), 8)) ball.push_back(int(e) + 1);
  ASSERT_EQ(ball.size(), 6u);
  // Elements of node 8 go to 2 (the lowest), 3 and 1; rank 0 owns the rest, which share
  // nodes with the ball, so node 8 is a ghost node there.
  std::vector<int> owner(el.size(), 0);
  const int ranks[6] = {2, 3, 1, 3, 1, 2};
  for (int k = 0; k < 6; ++k) owner[std::size_t(ball[k] - 1)] = ranks[k];
  orvane_test::setup_grid(owner);
  const auto e = ipgl.entries(8);
  if (myrank == 0) {
    ASSERT_EQ(e.size(), 4u);
    EXPECT_EQ(e[0].rank, 0);
    EXPECT_GT(e[0].id, np);
    EXPECT_EQ(e[1].rank, 2);
    EXPECT_EQ(e[2].rank, 1);
    EXPECT_EQ(e[3].rank, 3);
  } else {
    ASSERT_EQ(e.size(), 3u);
    EXPECT_EQ(e[0].rank, myrank);
    EXPECT_LE(e[0].id, np);
    std::vector<int> rest;
    for (std::size_t k = 1; k < e.size(); ++k) rest.push_back(e[k].rank);
    EXPECT_TRUE(std::is_sorted(rest.begin(), rest.end()));
  }
}

// Quadrilaterals split in two: the second tier is the row beyond the ghost row.
TEST(GridNumbering, SecondTierOfQuads) {
  if (nproc != 2) GTEST_SKIP();
  orvane_test::TempDir tmp;
  Channel c{.nx = 6, .ny = 1, .cells = Cells::quad};
  orvane_test::write_channel(c);
  // Elements 1..3 on rank 0, 4..6 on rank 1. Rank 0: ghost 4 (shares side with 3); its far
  // side neighbours element 5, which is outside the augmented domain.
  orvane_test::setup_grid([](int ie) { return ie <= 3 ? 0 : 1; });
  EXPECT_EQ(neg, 1);
  EXPECT_EQ(neg2, 1);
  EXPECT_EQ(ielg2(nea + 1), myrank == 0 ? 5 : 2);
}

TEST(GridNumbering, SecondCallLeavesNothingOfTheFirst) {
  orvane_test::TempDir tmp;
  Channel c{.nx = 5, .ny = 3, .cells = Cells::mixed};
  orvane_test::write_channel(c);
  const int nel = int(orvane_gridgen::element_count(c));
  orvane_test::setup_grid(random_owners(nel, 7));
  const auto owner = random_owners(nel, 99);
  orvane_test::setup_grid(owner);
  // The lists hold exactly the entries of the second owner table.
  check_lists("elements", iegl, ielg, ne, nea);
  check_lists("nodes", ipgl, iplg, np, npa);
  for (int g = 1; g <= ne_global; ++g) {
    const auto e = iegl.entries(g);
    EXPECT_EQ(e.back().rank, owner[std::size_t(g - 1)]);
  }
}

}  // namespace
