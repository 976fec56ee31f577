// Ghost exchanges against an oracle: before an exchange every resident entry holds a value
// made of its global number, the rank and the component, every ghost a sentinel; after it
// every entry must hold the value of the responsible process, which the test works out
// from the owners and the element-node table it wrote itself.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <map>
#include <string>
#include <vector>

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

enum class Ent { element, element_2t, node, side };

constexpr double kSentinel = -1;

// The value of component c of global entity g as process r holds it.
double f(int g, int r, int c) {
  return double((g * 16 + r) * 64 + c);
}

// Responsible process of every local entity, from the test's own tables.
struct Oracle {
  std::vector<std::vector<int>> el;             // global element nodes
  std::vector<int> owner;                       // owner of every global element
  std::map<int, int> node_low;                  // lowest rank holding each global node
  std::map<std::pair<int, int>, int> side_low;  // lowest rank holding each side (node pair)

  Oracle(const orvane_test::Channel& c, const std::function<int(int)>& own) {
    el = orvane_gridgen::elements(c);
    for (std::size_t e = 0; e < el.size(); ++e) {
      const int r = own(int(e) + 1);
      owner.push_back(r);
      const auto& n = el[e];
      for (std::size_t j = 0; j < n.size(); ++j) {
        auto lo = [&](int& slot) { slot = std::min(slot, r); };
        node_low.try_emplace(n[j], 1 << 30);
        lo(node_low[n[j]]);
        const int a = n[j], b = n[(j + 1) % n.size()];
        const std::pair<int, int> key{std::min(a, b), std::max(a, b)};
        side_low.try_emplace(key, 1 << 30);
        lo(side_low[key]);
      }
    }
  }

  int count(Ent e) const {
    using namespace orvane_glbl;
    switch (e) {
      case Ent::element:
        return nea;
      case Ent::element_2t:
        return nea2;
      case Ent::node:
        return npa;
      case Ent::side:
        break;
    }
    return nsa;
  }
  bool resident(Ent e, int i) const {
    using namespace orvane_glbl;
    switch (e) {
      case Ent::element:
      case Ent::element_2t:
        return i <= ne;
      case Ent::node:
        return i <= np;
      case Ent::side:
        break;
    }
    return i <= ns;
  }
  int global(Ent e, int i) const {
    using namespace orvane_glbl;
    switch (e) {
      case Ent::element:
      case Ent::element_2t:
        return ielg2(i);
      case Ent::node:
        return iplg(i);
      case Ent::side:
        break;
    }
    return islg(i);
  }
  int responsible(Ent e, int i) const {
    using namespace orvane_glbl;
    switch (e) {
      case Ent::element:
      case Ent::element_2t:
        return owner[std::size_t(ielg2(i) - 1)];
      case Ent::node:
        return node_low.at(iplg(i));
      case Ent::side:
        break;
    }
    const int a = iplg(isidenode(1, i)), b = iplg(isidenode(2, i));
    return side_low.at({std::min(a, b), std::max(a, b)});
  }
};

// One exchange kind: its entity, the leading extents of its array and the routine.
struct KindCase {
  const char* name;
  Ent ent;
  std::vector<int> lead;  // extents before the entity index
  std::function<void(void*)> run;
  bool integer;
  int rank;  // array rank
};

template <class T, int N>
std::function<void(void*)> call(void (*fn)(Array<T, N>&)) {
  return [fn](void* a) { fn(*static_cast<Array<T, N>*>(a)); };
}

std::vector<KindCase> all_kinds() {
  const int nv = orvane_glbl::nvrt, nt = orvane_glbl::ntracers;
  return {
      {"e2d", Ent::element, {}, call(exchange_e2d), false, 1},
      {"e3dw", Ent::element, {nv}, call(exchange_e3dw), false, 2},
      {"e3d_2", Ent::element, {2, nv}, call(exchange_e3d_2), false, 3},
      {"e3d_tr2", Ent::element, {nt, nv}, call(exchange_e3d_tr2), false, 3},
      {"e2di", Ent::element, {}, call(exchange_e2di), true, 1},
      {"e2di_2t", Ent::element_2t, {}, call(exchange_e2di_2t), true, 1},
      {"e3d_2t_tr", Ent::element_2t, {nt, nv}, call(exchange_e3d_2t_tr), false, 3},
      {"p2d", Ent::node, {}, call(exchange_p2d), false, 1},
      {"p3dw", Ent::node, {nv}, call(exchange_p3dw), false, 2},
      {"p2d_9", Ent::node, {3, 3}, call(exchange_p2d_9), false, 3},
      {"p2di", Ent::node, {}, call(exchange_p2di), true, 1},
      {"p3d_2", Ent::node, {2, nv}, call(exchange_p3d_2), false, 3},
      {"p3d_tr", Ent::node, {nt, nv}, call(exchange_p3d_tr), false, 3},
      {"p3d_3", Ent::node, {3, nv}, call(exchange_p3d_3), false, 3},
      {"p3d_4", Ent::node, {4, nv}, call(exchange_p3d_4), false, 3},
      {"s2d", Ent::side, {}, call(exchange_s2d), false, 1},
      {"s3dw", Ent::side, {nv}, call(exchange_s3dw), false, 2},
      {"s3d_4", Ent::side, {4, nv}, call(exchange_s3d_4), false, 3},
      {"s3d_2", Ent::side, {2, nv}, call(exchange_s3d_2), false, 3},
      {"s3d_tr2", Ent::side, {nt, nv}, call(exchange_s3d_tr2), false, 3},
      {"s2di", Ent::side, {}, call(exchange_s2di), true, 1},
      {"s2d_9", Ent::side, {9}, call(exchange_s2d_9), false, 2},
      {"s3d_5", Ent::side, {5, nv}, call(exchange_s3d_5), false, 3},
  };
}

// Allocates the kind's array, fills it, exchanges and compares every entry.
template <class T, int N>
void run_kind(const KindCase& k, const Oracle& o, bool expect_change) {
  Array<T, N> a;
  const int n = o.count(k.ent);
  bool ok = false;
  if constexpr (N == 1) ok = a.allocate(n);
  if constexpr (N == 2) ok = a.allocate(k.lead[0], n);
  if constexpr (N == 3) ok = a.allocate(k.lead[0], k.lead[1], n);
  ASSERT_TRUE(ok) << k.name;
  std::int64_t block = 1;
  for (int e : k.lead) block *= e;
  T* d = a.data();
  for (int i = 1; i <= n; ++i)
    for (int c = 0; c < block; ++c)
      d[(i - 1) * block + c] =
          T(o.resident(k.ent, i) ? f(o.global(k.ent, i), myrank, c) : kSentinel);
  k.run(&a);
  int wrong = 0;
  for (int i = 1; i <= n; ++i)
    for (int c = 0; c < block; ++c) {
      const T want = expect_change
                         ? T(f(o.global(k.ent, i), o.responsible(k.ent, i), c))
                         : T(o.resident(k.ent, i) ? f(o.global(k.ent, i), myrank, c) : kSentinel);
      if (d[(i - 1) * block + c] != want && wrong++ < 3)
        ADD_FAILURE() << k.name << " rank " << myrank << " local " << i << " global "
                      << o.global(k.ent, i) << " component " << c << ": " << d[(i - 1) * block + c]
                      << " want " << want;
    }
  EXPECT_EQ(wrong, 0) << k.name;
}

void run_all(const Oracle& o, bool tracers_move = true) {
  for (const KindCase& k : all_kinds()) {
    SCOPED_TRACE(k.name);
    const bool tracer = std::string(k.name).find("tr") != std::string::npos;
    const bool move = !tracer || tracers_move;
    if (tracer && orvane_glbl::ntracers <= 0) {
      KindCase one = k;
      if (std::string(k.name) == "e3d_2t_tr") {
        // Built and run like the others, on blocks of no values.
        EXPECT_EQ(e3d_2t_tr_send_type.size(), std::size_t(nnbr_2t));
        run_kind<double, 3>(one, o, true);
        continue;
      }
      // An array of one tracer stands in for the caller's: it must stay untouched.
      one.lead[0] = 1;
      run_kind<double, 3>(one, o, false);
      continue;
    }
    if (k.integer) {
      run_kind<int, 1>(k, o, move);
    } else if (k.rank == 1) {
      run_kind<double, 1>(k, o, move);
    } else if (k.rank == 2) {
      run_kind<double, 2>(k, o, move);
    } else {
      run_kind<double, 3>(k, o, move);
    }
  }
}

struct GridCase {
  const char* name;
  orvane_test::Channel c;
  std::function<int(int)> owner;
  int only_np;  // 0: any process count
};

std::vector<GridCase> grid_cases() {
  using orvane_test::Cells;
  std::vector<GridCase> v;
  orvane_test::Channel row;
  row.nx = 3, row.ny = 1, row.cells = Cells::quad;
  v.push_back({"row of three quadrilaterals", row, [](int ie) { return ie - 1; }, 3});
  orvane_test::Channel mixed;
  mixed.nx = 8, mixed.ny = 4, mixed.cells = Cells::mixed;
  v.push_back(
      {"mixed channel, scattered owners", mixed, [](int ie) { return ((ie * 7) / 5) % nproc; }, 0});
  orvane_test::Channel tri;
  tri.nx = 6, tri.ny = 3, tri.cells = Cells::tri;
  const int ne_tri = int(orvane_gridgen::element_count(tri));
  v.push_back({"triangle channel, blocks", tri,
               [ne_tri](int ie) { return orvane_test::block_owner(ie, ne_tri, nproc); }, 0});
  return v;
}

// Writes the case's channel and sets up its grid and exchange.
void lay_out(const GridCase& g) {
  orvane_test::write_channel(g.c);
  orvane_test::setup_exchange(g.owner);
}

struct TracerCount {
  int saved = orvane_glbl::ntracers;
  explicit TracerCount(int n) { orvane_glbl::ntracers = n; }
  ~TracerCount() { orvane_glbl::ntracers = saved; }
};

// Allocates an array of the given extents and hands it to the exchange: the abort text.
template <class T, int N, class... E>
std::string hand(void (*exchange)(Array<T, N>&), E... ext) {
  Array<T, N> a;
  if (!a.allocate(ext...)) return "allocation";
  return abort_text([&] { exchange(a); });
}

}  // namespace

TEST(Exchange, EveryKindMatchesTheOracle) {
  TracerCount tc(2);
  orvane_test::ClearTables clear;
  for (const GridCase& g : grid_cases()) {
    if (g.only_np != 0 && g.only_np != nproc) continue;
    SCOPED_TRACE(g.name);
    orvane_test::TempDir tmp;
    lay_out(g);
    run_all(Oracle(g.c, g.owner));
  }
}

TEST(Exchange, NoTracersNoTracerExchange) {
  TracerCount tc(0);
  orvane_test::ClearTables clear;
  orvane_test::TempDir tmp;
  const GridCase g = grid_cases()[1];
  lay_out(g);
  EXPECT_TRUE(p3d_tr_send_type.empty());
  EXPECT_TRUE(s3d_tr2_recv_type.empty());
  EXPECT_EQ(e3d_tr2_send_type.size(), std::size_t(nnbr));
  run_all(Oracle(g.c, g.owner));
}

TEST(Exchange, OneProcessBuildsNothing) {
  if (nproc != 1) GTEST_SKIP();
  TracerCount tc(2);
  orvane_test::ClearTables clear;
  orvane_test::TempDir tmp;
  const GridCase g = grid_cases()[1];
  lay_out(g);
  EXPECT_TRUE(e2dsend_rqst.empty());
  EXPECT_TRUE(e3d_2t_tr_recv_type.empty());
  run_all(Oracle(g.c, g.owner));  // every entry is resident and owned here
}

TEST(Exchange, InitTwiceStops) {
  if (nproc == 1) GTEST_SKIP();
  orvane_test::ClearTables clear;
  orvane_test::TempDir tmp;
  const GridCase g = grid_cases()[1];
  lay_out(g);
  EXPECT_EQ(abort_text([] { msgp_init(); }), "msgp_init: e2dsend_rqst allocation failure");
}

TEST(Exchange, ArrayOfTheWrongShapeStops) {
  // The datatypes address the caller's array blindly: a wrong block length, a first entity
  // other than 1 or too few entities would let MPI read and write outside it. The check
  // holds in every build, not only where array indices are checked. With one process the
  // exchanges do nothing and take any array.
  TracerCount tc(2);
  orvane_test::ClearTables clear;
  orvane_test::TempDir tmp;
  // A strip of quadrilaterals in blocks: every process has ghost nodes and sides and a
  // second tier of elements beyond the first.
  orvane_test::Channel strip;
  strip.nx = 12, strip.ny = 1, strip.cells = orvane_test::Cells::quad;
  const int ne_strip = int(orvane_gridgen::element_count(strip));
  lay_out({"strip", strip,
           [ne_strip](int ie) { return orvane_test::block_owner(ie, ne_strip, nproc); }, 0});
  using namespace orvane_glbl;
  const int nv = nvrt, nt = ntracers;
  // Every ghost is received, so the lists of a kind address up to the last ghost of its
  // numbering; every process must stop in every case below.
  ASSERT_TRUE(nproc == 1 || allreduce_and(npa > np && nsa > ns && nea2 > nea, "test"));
  using orvane::free_format;
  struct Case {
    const char* what;
    std::function<std::string()> run;  // the abort text
    std::string want;                  // with more than one process
  };
  const std::vector<Case> cases = {
      {"three values per level where the kind moves two",
       [&] { return hand(exchange_s3d_2, 3, nv, nsa); },
       free_format("exchange_s3d_2: array block length expected", 2 * nv, "given", 3 * nv)},
      {"eight values per side where the kind moves nine",
       [&] { return hand(exchange_s2d_9, 8, nsa); },
       free_format("exchange_s2d_9: array block length expected", 9, "given", 8)},
      {"the tracer count changed after the datatypes were made",
       [&] {
         TracerCount more(nt + 1);
         return hand(exchange_p3d_tr, nt + 1, nv, npa);
       },
       free_format("exchange_p3d_tr: array block length expected", nt * nv, "given",
                   (nt + 1) * nv)},
      {"elements numbered from 0", [&] { return hand(exchange_e2di, Ext(0, nea)); },
       free_format("exchange_e2di: array's first entity expected", 1, "given", 0)},
      {"nodes numbered from 2", [&] { return hand(exchange_p3dw, nv, Ext(2, npa + 1)); },
       free_format("exchange_p3dw: array's first entity expected", 1, "given", 2)},
      {"resident nodes only", [&] { return hand(exchange_p2d, np); },
       free_format("exchange_p2d: array entities expected at least", npa, "given", np)},
      {"a one-tier element array to the two-tier exchange",
       [&] { return hand(exchange_e3d_2t_tr, nt, nv, nea); },
       free_format("exchange_e3d_2t_tr: array entities expected at least", nea2, "given", nea)},
      {"one side short", [&] { return hand(exchange_s2di, nsa - 1); },
       free_format("exchange_s2di: array entities expected at least", nsa, "given", nsa - 1)},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.run(), nproc == 1 ? std::string() : std::string(orvane::trim_right(c.want)))
        << c.what;
  // Cleared tables take no array, not even one of the right shape.
  msgp_reset();
  EXPECT_EQ(hand(exchange_e2d, nea), nproc == 1 ? "" : "exchange_e2d: msgp_init not called");
}

TEST(Exchange, WholeGridSequenceWithThePartitioner) {
  // The start-up order of a run: vertical grid, partitioning, full read, owner dump,
  // tables, datatypes, barrier; then every exchange against the owners the partitioner chose.
  TracerCount tc(2);
  orvane_test::ClearTables clear;
  orvane_test::TempDir tmp;
  orvane_test::Channel c;
  c.nx = 12, c.ny = 6, c.cells = orvane_test::Cells::mixed;
  orvane_test::write_channel(c);
  msgp_reset();
  orvane_test::open_run_logs();
  aquire_vgrid();
  partition_hgrid();
  aquire_hgrid(true);
  dump_hgrid();
  msgp_tables();
  msgp_init();
  parallel_barrier();
  const std::vector<int> owners(orvane_glbl::iegrpv.data(),
                                orvane_glbl::iegrpv.data() + orvane_glbl::ne_global);
  run_all(Oracle(c, [&](int ie) { return owners[std::size_t(ie - 1)]; }));
}

TEST(Exchange, DisplacementBeyondAnIntStops) {
  // With 1.5e9 levels the value block of local element 3 starts past the range of an int:
  // the datatype would address the wrong values.
  if (nproc == 1) GTEST_SKIP();
  orvane_test::ClearTables clear;
  orvane_test::TempDir tmp;
  const GridCase g = grid_cases()[1];
  orvane_test::write_channel(g.c);
  msgp_reset();
  orvane_test::setup_grid(g.owner);
  msgp_tables();
  const int saved = orvane_glbl::nvrt;
  orvane_glbl::nvrt = 1500000000;
  const std::string got = abort_text([] { msgp_init(); });
  orvane_glbl::nvrt = saved;
  EXPECT_EQ(got.substr(0, 27), "msgp_init: create e3dw e3dw") << got;
}
