// The distributed conjugate-gradient solvers: the node-neighbour solver of the elevation
// equation and the level-by-node non-hydrostatic solver. Single-process checks run on every
// rank alone (own communicator, own directory) on hand-made node tables; distributed checks
// use a channel grid with injected owners and compare with the single-process answer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "Core/orvane_alloc.h"
#include "Core/orvane_format.h"
#include "Core/orvane_glbl.h"
#include "Core/orvane_msgp.h"
#include "Core/orvane_state.h"
#include "Core/orvane_units.h"
#include "Hydro/solver_subs.h"
#include "dense_solve.h"
#include "grid_fixture.h"
#include "test_support.h"

using namespace orvane;
using orvane_test::abort_text;
using orvane_test::dense_solve;
using orvane_test::read_lines;
using orvane_test::TempDir;

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();

// ------------------------------------------------------------------ helpers

// Element counts of the reductions made while `on` is set (recorded through the profiling
// interface below), to check which reductions a solver makes and in what order.
struct ReductionLog {
  bool on = false;
  std::vector<int> counts;
  std::vector<MPI_Op> ops;
};
ReductionLog reductions;

// Runs the solver on this rank alone: comm, myrank and nproc of a one-process run.
class SelfComm {
 public:
  SelfComm() : comm_(orvane_msgp::comm), rank_(orvane_msgp::myrank), np_(orvane_msgp::nproc) {
    orvane_msgp::comm = MPI_COMM_SELF;
    orvane_msgp::myrank = 0;
    orvane_msgp::nproc = 1;
  }
  ~SelfComm() {
    orvane_msgp::comm = comm_;
    orvane_msgp::myrank = rank_;
    orvane_msgp::nproc = np_;
  }

 private:
  MPI_Comm comm_;
  int rank_, np_;
};

// A node graph given by the test: coordinates and neighbour lists (1-based node numbers).
struct Graph {
  std::vector<double> x, y;           // [i - 1]
  std::vector<std::vector<int>> nbr;  // [i - 1]: neighbours of node i
  int n() const { return int(x.size()); }
};

// Graph of the channel's nodes (global numbers), neighbours through shared elements.
Graph channel_graph(const orvane_gridgen::Channel& c) {
  Graph g;
  const int nn = (c.nx + 1) * (c.ny + 1);
  g.x.resize(nn), g.y.resize(nn), g.nbr.resize(nn);
  for (int j = 0; j <= c.ny; ++j)
    for (int i = 0; i <= c.nx; ++i) {
      const int id = orvane_gridgen::node_id(c, i, j);
      orvane_gridgen::node_xy(c, i, j, g.x[id - 1], g.y[id - 1]);
    }
  std::vector<std::set<int>> s(nn);
  for (const auto& el : orvane_gridgen::elements(c))
    for (int a : el)
      for (int b : el)
        if (a != b) s[a - 1].insert(b);
  for (int i = 0; i < nn; ++i) g.nbr[i].assign(s[i].begin(), s[i].end());
  return g;
}

// The node tables the solvers read, for a one-process numbering of the graph (every node
// resident, local = global), made here in place of the grid reader, and the column state
// through its creation group; all released at the end.
struct HandTables {
  explicit HandTables(const Graph& g) {
    using namespace orvane_glbl;
    np = npa = g.n();
    ne = nea = nea2 = ns = nsa = 0;
    mnei_p = 1;
    for (const auto& v : g.nbr) mnei_p = std::max(mnei_p, int(v.size()));
    release_grid_geometry();
    alloc_grid_geometry();
    release_tables();
    orvane::AllocGroup("test: node tables")(nnp, npa)(iplg, npa)(indnd, mnei_p, npa)(xnd, npa)(ynd,
                                                                                               npa);
    ipgl.off.assign(std::size_t(npa) + 1, 0);
    ipgl.ent.assign(std::size_t(npa), {});
    for (int i = 1; i <= npa; ++i) {
      nnp(i) = int(g.nbr[i - 1].size());
      for (int k = 1; k <= nnp(i); ++k) indnd(k, i) = g.nbr[i - 1][k - 1];
      iplg(i) = i;
      xnd(i) = g.x[i - 1], ynd(i) = g.y[i - 1];
      ipgl.off[std::size_t(i)] = i;
      ipgl.ent[std::size_t(i) - 1] = {0, i};
    }
  }
  ~HandTables() {
    orvane_glbl::release_grid_geometry();
    release_tables();
  }
  static void release_tables() {
    using namespace orvane_glbl;
    orvane::release(nnp, iplg, indnd, xnd, ynd);
    release_gl(np_global, ipgl);
  }
};

Graph chain(int n, double dx = 1) {
  Graph g;
  for (int i = 1; i <= n; ++i) {
    g.x.push_back(dx * (i - 1));
    g.y.push_back(0);
    std::vector<int> v;
    if (i > 1) v.push_back(i - 1);
    if (i < n) v.push_back(i + 1);
    g.nbr.push_back(v);
  }
  return g;
}

// Coupling weight of two nodes by global number (symmetric), and a diagonal shift.
double weight(int a, int b) {
  return 1.0 + 0.25 * ((a + b) % 3) + 0.1 * std::min(a, b) / (a + b);
}
double shift(int a) {
  return 0.2 + 0.05 * (a % 4);
}

// Node-neighbour matrix of the current node tables: the weighted graph Laplacian plus a shift
// (symmetric positive definite), by global node numbers.
Array2<double> laplacian() {
  using namespace orvane_glbl;
  Array2<double> a;
  EXPECT_TRUE(a.allocate({0, mnei_p}, np));
  for (int i = 1; i <= np; ++i) {
    const int gi = iplg(i);
    a(0, i) = shift(gi);
    for (int k = 1; k <= nnp(i); ++k) {
      const double w = weight(gi, iplg(indnd(k, i)));
      a(k, i) = -w;
      a(0, i) += w;
    }
  }
  return a;
}

// Dense solution of the same system on the graph with nodes fixed.
std::vector<double> laplacian_dense(const Graph& g, const std::vector<double>& rhs,
                                    const std::map<int, double>& fixed) {
  const int n = g.n();
  std::vector<double> a(std::size_t(n) * n, 0.0), b(rhs);
  for (int i = 1; i <= n; ++i) {
    double* row = &a[std::size_t(i - 1) * n];
    if (fixed.count(i)) {
      row[i - 1] = 1;
      b[i - 1] = fixed.at(i);
      continue;
    }
    row[i - 1] = shift(i);
    for (int j : g.nbr[i - 1]) {
      row[j - 1] -= weight(i, j);
      row[i - 1] += weight(i, j);
    }
  }
  return dense_solve(a, b);
}

std::vector<std::string> log_lines(int u, const std::string& path) {
  flush_units();
  (void)u;
  return read_lines(path);
}

// The iteration count of the last "converged in" line of a log.
int converged_count(const std::vector<std::string>& lines, const std::string& what) {
  for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
    const auto p = it->find(what);
    if (p != std::string::npos) return std::atoi(it->c_str() + p + what.size());
  }
  return -1;
}

void open_cg_log() {
  ASSERT_TRUE(open_unit(unit::cg_info, "CG_solver_info.dat", FileStatus::replace));
}

// One call of solve_jcg on arrays sized for the current tables.
struct JcgCall {
  Array2<double> amat;
  Array1<double> sol, rhs, fixed_val;
  Array1<bool> is_fixed;
  JcgCall() {
    using namespace orvane_glbl;
    amat = laplacian();
    EXPECT_TRUE(sol.allocate(npa) && rhs.allocate(np) && fixed_val.allocate(npa) &&
                is_fixed.allocate(npa));
  }
  void fix(int i, double v) {
    is_fixed(i) = true;
    fixed_val(i) = v;
  }
  void run(int log_every, int max_iter, double rel_tol, int step = 1) {
    solve_jcg(step, log_every, max_iter, rel_tol, amat, sol, rhs, fixed_val, is_fixed);
  }
};

}  // namespace

// Every reduction of this test program passes through here; only those made while the log
// is on are recorded.
extern "C" int MPI_Allreduce(const void* sendbuf, void* recvbuf, int count, MPI_Datatype type,
                             MPI_Op op, MPI_Comm comm) {
  if (reductions.on) reductions.counts.push_back(count), reductions.ops.push_back(op);
  return PMPI_Allreduce(sendbuf, recvbuf, count, type, op, comm);
}

// ------------------------------------------------------------------ solve_jcg, one process

// A chain with both ends fixed and a varying right-hand side matches the dense solve; the
// guess at the fixed nodes plays no part.
TEST(SolveJcg, ChainWithFixedEndsMatchesDenseSolve) {
  TempDir tmp(true);
  SelfComm self;
  open_cg_log();
  const Graph g = chain(7);
  const HandTables tables(g);
  JcgCall c;
  std::vector<double> rhs(7);
  for (int i = 1; i <= 7; ++i) c.rhs(i) = rhs[i - 1] = std::cos(0.7 * i);
  c.fix(1, 2.0);
  c.fix(7, -1.5);
  c.sol(1) = 99, c.sol(7) = -99, c.sol(3) = 0.5;
  c.run(1, 100, 1e-14);
  const auto x = laplacian_dense(g, rhs, {{1, 2.0}, {7, -1.5}});
  for (int i = 1; i <= 7; ++i) EXPECT_NEAR(c.sol(i), x[i - 1], 1e-12) << "node " << i;
  EXPECT_EQ(c.sol(1), 2.0);
  EXPECT_EQ(c.sol(7), -1.5);
}

// The work space kept from call to call: another fixed-node set, other matrix values, another
// graph of the same sizes and node degrees each give bit for bit what a call on fresh work
// space gives.
TEST(SolveJcg, RepeatedCallsEqualFreshCalls) {
  TempDir tmp(true);
  SelfComm self;
  open_cg_log();
  // The chain 1-3-2-4-6-5-7: the sizes and node degrees of chain(7), other links.
  Graph other = chain(7);
  const int order[] = {1, 3, 2, 4, 6, 5, 7};
  for (auto& v : other.nbr) v.clear();
  for (int q = 0; q + 1 < 7; ++q) {
    other.nbr[std::size_t(order[q]) - 1].push_back(order[q + 1]);
    other.nbr[std::size_t(order[q + 1]) - 1].push_back(order[q]);
  }
  struct Case {
    bool other_graph;
    std::vector<int> fixed;
    double scale;
  };
  const Case cases[] = {
      {false, {1, 7}, 1}, {false, {4}, 1}, {false, {4}, 2.5}, {false, {}, 1}, {true, {}, 1},
  };
  int n = 0;
  for (const Case& cs : cases) {
    const HandTables tables(cs.other_graph ? other : chain(7));
    auto solve = [&] {
      JcgCall c;
      for (int i = 1; i <= 7; ++i) {
        for (int k = 0; k <= orvane_glbl::nnp(i); ++k) c.amat(k, i) *= cs.scale;
        c.rhs(i) = std::cos(0.7 * i);
      }
      for (int i : cs.fixed) c.fix(i, 0.5 * i);
      c.run(1, 100, 1e-14);
      return std::vector<double>(c.sol.begin(), c.sol.end());
    };
    const std::vector<double> kept = solve();
    release_jcg_work();
    EXPECT_EQ(kept, solve()) << "case " << n;
    ++n;
  }
}

// The log of a two-node system whose history is known by hand: A = [2 -1; -1 2], b = (1, 0),
// x0 = 0. r0 = (1, 0); after iteration 1 r = (0, 0.5); iteration 2 solves it.
TEST(SolveJcg, LogLineByLine) {
  struct Case {
    int log_every, max_iter;
    std::vector<std::string> tail;  // lines after the header and the line of iteration 0
  };
  const std::string it0 = "Itn, 2Norm, Rnorm:      0  0.100000E+01  0.100000E+01";
  const std::string it1 = "Itn, 2Norm, Rnorm:      1  0.500000E+00  0.500000E+00";
  const std::string it2 = "Itn, 2Norm, Rnorm:      2";
  const std::string conv = " JCG converged in            2  iterations";
  const std::vector<Case> cases = {
      {1, 10, {it1, it2, conv}},
      {2, 10, {it2, conv}},
      {5, 10, {conv}},
      {1, 1, {it1, " JCG did not converge in            1  iterations"}},
      {3, 0, {" JCG did not converge in            0  iterations"}},
  };
  Graph g = chain(2);
  for (const Case& c : cases) {
    TempDir tmp(true);
    SelfComm self;
    open_cg_log();
    const HandTables tables(g);
    JcgCall call;
    call.amat(0, 1) = 2, call.amat(1, 1) = -1, call.amat(0, 2) = 2, call.amat(1, 2) = -1;
    call.rhs(1) = 1;
    call.run(c.log_every, c.max_iter, 1e-10, 4321);
    const auto lines = log_lines(unit::cg_info, "CG_solver_info.dat");
    const std::string what =
        "log_every=" + std::to_string(c.log_every) + " max_iter=" + std::to_string(c.max_iter);
    ASSERT_EQ(lines.size(), 4 + c.tail.size()) << what;
    EXPECT_EQ(lines[0], "") << what;
    EXPECT_EQ(lines[1], "") << what;
    EXPECT_EQ(lines[2], "********CG Solve at timestep     4321") << what;
    EXPECT_EQ(lines[3], it0) << what;
    for (std::size_t k = 0; k < c.tail.size(); ++k) {
      if (c.tail[k] == it2) {
        // The last residual is round-off: only its layout and smallness are known.
        ASSERT_EQ(lines[4 + k].size(), it2.size() + 28) << what;
        EXPECT_EQ(lines[4 + k].substr(0, it2.size()), it2) << what;
        EXPECT_LT(std::abs(std::atof(lines[4 + k].substr(it2.size(), 14).c_str())), 1e-15);
      } else {
        EXPECT_EQ(lines[4 + k], c.tail[k]) << what;
      }
    }
    if (c.max_iter >= 2) {
      EXPECT_NEAR(call.sol(1), 2.0 / 3, 1e-15);
      EXPECT_NEAR(call.sol(2), 1.0 / 3, 1e-15);
    }
  }
}

// The reductions of one call: the initial residual, then per iteration r.z, p.q and the new
// residual, each a single value; none for r.z once the loop has stopped. The two-node
// system of the log test converges in two iterations.
TEST(SolveJcg, ReductionsPerIteration) {
  struct Case {
    int max_iter;
    std::size_t reductions;
  };
  const std::vector<Case> cases = {{10, 1 + 3 * 2}, {1, 1 + 3 * 1}, {0, 1}};
  for (const Case& c : cases) {
    TempDir tmp(true);
    SelfComm self;
    open_cg_log();
    const HandTables tables(chain(2));
    JcgCall call;
    call.amat(0, 1) = 2, call.amat(1, 1) = -1, call.amat(0, 2) = 2, call.amat(1, 2) = -1;
    call.rhs(1) = 1;
    reductions = {true, {}, {}};
    call.run(1, c.max_iter, 1e-10);
    reductions.on = false;
    EXPECT_EQ(reductions.counts, std::vector<int>(c.reductions, 1)) << "max_iter=" << c.max_iter;
  }
}

// Early returns: nothing logged when the guess already solves the system or every node is
// fixed, and the known values are in place either way. A zero tolerance stops only at an
// exactly zero residual.
TEST(SolveJcg, ZeroInitialResidualAndZeroTolerance) {
  {
    TempDir tmp(true);
    SelfComm self;
    open_cg_log();
    const HandTables tables(chain(5));
    JcgCall c;
    for (int i = 1; i <= 5; ++i) {  // rows 2 -1 -1 and 1s satisfy b = 0
      c.amat(0, i) = 2;
      for (int k = 1; k <= orvane_glbl::nnp(i); ++k) c.amat(k, i) = -1;
    }
    for (int i = 1; i <= 5; ++i) c.sol(i) = 1;
    c.fix(1, 1.0), c.fix(5, 1.0);
    c.sol(1) = -5, c.sol(5) = 7;  // not part of any residual
    c.run(1, 50, 1e-12);
    for (int i = 1; i <= 5; ++i) EXPECT_EQ(c.sol(i), 1.0) << i;
    EXPECT_TRUE(log_lines(unit::cg_info, "CG_solver_info.dat").empty());
  }
  {
    TempDir tmp(true);
    SelfComm self;
    open_cg_log();
    const HandTables tables(chain(4));
    JcgCall c;
    for (int i = 1; i <= 4; ++i) c.fix(i, 0.5 * i), c.rhs(i) = 100, c.sol(i) = -3;
    c.run(1, 50, 1e-12);
    for (int i = 1; i <= 4; ++i) EXPECT_EQ(c.sol(i), 0.5 * i) << i;
    EXPECT_TRUE(log_lines(unit::cg_info, "CG_solver_info.dat").empty());
  }
  {
    // Diagonal system: one Jacobi step is exact, so even rel_tol 0 converges.
    TempDir tmp(true);
    SelfComm self;
    open_cg_log();
    Graph g = chain(2);
    g.nbr = {{}, {}};
    const HandTables tables(g);
    JcgCall c;
    c.amat(0, 1) = 2, c.amat(0, 2) = 4, c.rhs(1) = 2, c.rhs(2) = 4;
    c.run(1, 9, 0.0);
    const auto lines = log_lines(unit::cg_info, "CG_solver_info.dat");
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[3], "Itn, 2Norm, Rnorm:      0  0.447214E+01  0.100000E+01");
    EXPECT_EQ(lines[4], "Itn, 2Norm, Rnorm:      1  0.000000E+00  0.000000E+00");
    EXPECT_EQ(lines[5], " JCG converged in            1  iterations");
  }
  {
    // A chain of 6 free nodes is not solved exactly in 3 iterations: rel_tol 0 runs them all.
    TempDir tmp(true);
    SelfComm self;
    open_cg_log();
    const HandTables tables(chain(6));
    JcgCall c;
    for (int i = 1; i <= 6; ++i) c.rhs(i) = i;
    c.run(100, 3, 0.0);
    const auto lines = log_lines(unit::cg_info, "CG_solver_info.dat");
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), " JCG did not converge in            3  iterations");
  }
}

TEST(SolveJcg, FailureTable) {
  struct Case {
    const char* what;
    std::function<void(JcgCall&)> prepare;
    int log_every;
    std::string message;  // a prefix when it ends with ':'
    // When set, a call that succeeds comes first on the same tables, so that the failing call
    // finds its pattern kept.
    std::function<void(JcgCall&)> first = nullptr;
  };
  const std::vector<Case> cases = {
      {"bad value at a fixed node", [](JcgCall& c) { c.fix(1, -9999); }, 1, "JCG: wrong b.c."},
      {"bad value at a fixed neighbour", [](JcgCall& c) { c.fix(2, -9998.5); }, 1,
       "JCG: wrong b.c. (2)"},
      {"-9998 itself is a value", [](JcgCall& c) { c.fix(2, -9998); }, 1, ""},
      {"zero diagonal", [](JcgCall& c) { c.amat(0, 2) = 0; }, 1, "JCG: zero diagonal"},
      {"NaN residual", [](JcgCall& c) { c.rhs(2) = kNaN; }, 1, " JCG: 0 initial error:"},
      {"log interval 0", [](JcgCall&) {}, 0,
       " JCG: log interval (slvr_output_spool) must be >= 1:           0"},
      {"log interval -3", [](JcgCall&) {}, -3,
       " JCG: log interval (slvr_output_spool) must be >= 1:          -3"},
      // diag (1, -1), b = (1, 1): p = (1, -1), q = (1, 1), p.q = 0
      {"p.q zero",
       [](JcgCall& c) {
         c.amat(0, 1) = 1, c.amat(0, 2) = -1, c.amat(1, 1) = 0, c.amat(1, 2) = 0;
         c.rhs(1) = c.rhs(2) = 1;
       },
       1, "JCG: division by zero"},
      // diag (1, -1), coupling 0.5, b = (1, 1): r.z = 0 in the first iteration, p.q = -1
      {"old r.z zero",
       [](JcgCall& c) {
         c.amat(0, 1) = 1, c.amat(0, 2) = -1, c.amat(1, 1) = 0.5, c.amat(1, 2) = 0.5;
         c.rhs(1) = c.rhs(2) = 1;
       },
       1, "JCG: old_rdotz=0"},
      {"zero diagonal, kept row without fixed neighbours", [](JcgCall& c) { c.amat(0, 2) = 0; }, 1,
       "JCG: zero diagonal", [](JcgCall&) {}},
      {"zero diagonal, kept row with a fixed neighbour",
       [](JcgCall& c) { c.fix(1, 1.0), c.amat(0, 2) = 0; }, 1, "JCG: zero diagonal",
       [](JcgCall& c) { c.fix(1, 1.0); }},
      {"bad value at a fixed node, kept", [](JcgCall& c) { c.fix(1, -9999); }, 1, "JCG: wrong b.c.",
       [](JcgCall& c) { c.fix(1, 1.0); }},
      {"bad value at a fixed neighbour, kept", [](JcgCall& c) { c.fix(2, -9999); }, 1,
       "JCG: wrong b.c. (2)", [](JcgCall& c) { c.fix(2, 1.0); }},
  };
  for (const Case& k : cases) {
    TempDir tmp(true);
    SelfComm self;
    open_cg_log();
    const HandTables tables(chain(2));
    if (k.first) {
      JcgCall c;
      c.rhs(1) = 1;
      k.first(c);
      c.run(k.log_every, 20, 1e-12);
    }
    JcgCall c;
    c.rhs(1) = 1;
    k.prepare(c);
    const std::string got = abort_text([&] { c.run(k.log_every, 20, 1e-12); });
    if (!k.message.empty() && k.message.back() == ':')
      EXPECT_EQ(got.substr(0, k.message.size()), k.message) << k.what << ": " << got;
    else
      EXPECT_EQ(got, k.message) << k.what;
  }
}

// ------------------------------------------------------------------ solve_jcg, distributed

namespace {

orvane_gridgen::Channel cg_channel() {
  orvane_gridgen::Channel c;
  c.nx = 5, c.ny = 3, c.dx = 10, c.dy = 10, c.nvrt = 4;
  return c;
}

// Reads the channel with contiguous element blocks per rank and builds the exchanges.
void distributed_grid(const orvane_gridgen::Channel& c) {
  orvane_test::write_channel(c);
  const int ne_g = int(orvane_gridgen::element_count(c));
  orvane_test::setup_exchange(
      [&](int ie) { return orvane_test::block_owner(ie, ne_g, orvane_msgp::nproc); });
}

// The global node resident on several ranks whose lowest holder has the highest rank; 0 when
// no node is shared.
int shared_node() {
  using namespace orvane_glbl;
  std::vector<int> lowest(std::size_t(np_global) + 1, 1 << 30), count(lowest.size(), 0);
  for (int i = 1; i <= np; ++i) {
    lowest[std::size_t(iplg(i))] = orvane_msgp::myrank;
    count[std::size_t(iplg(i))] = 1;
  }
  MPI_Allreduce(MPI_IN_PLACE, lowest.data(), int(lowest.size()), MPI_INT, MPI_MIN,
                orvane_msgp::comm);
  MPI_Allreduce(MPI_IN_PLACE, count.data(), int(count.size()), MPI_INT, MPI_SUM, orvane_msgp::comm);
  int best = 0;
  for (int g = 1; g <= np_global; ++g)
    if (count[std::size_t(g)] >= 2 &&
        (best == 0 || lowest[std::size_t(g)] > lowest[std::size_t(best)]))
      best = g;
  return best;
}

double rhs_of(int g) {
  return std::sin(0.37 * g) + 0.2;
}

}  // namespace

// The channel system split over the processes equals the one-process answer (and the dense
// solve) on every copy of every node, with the same iteration count; the fixed west column
// holds its value on ghost copies too.
TEST(SolveJcgDistributed, SameAsOneProcess) {
  const auto ch = cg_channel();
  const Graph g = channel_graph(ch);
  std::map<int, double> fixed;
  for (int j = 0; j <= ch.ny; ++j) fixed[orvane_gridgen::node_id(ch, 0, j)] = 2.5;
  std::vector<double> rhs(std::size_t(g.n()));
  for (int i = 1; i <= g.n(); ++i) rhs[std::size_t(i) - 1] = rhs_of(i);
  const auto dense = laplacian_dense(g, rhs, fixed);

  std::map<int, double> got;  // global node -> value, over the augmented domain
  std::map<int, int> copies_checked;
  int iters_dist = -1;
  {
    TempDir tmp;
    distributed_grid(ch);
    if (orvane_msgp::myrank == 0) open_cg_log();
    using namespace orvane_glbl;
    JcgCall c;
    for (int i = 1; i <= npa; ++i) {
      if (fixed.count(iplg(i))) c.fix(i, fixed[iplg(i)]);
      c.sol(i) = 0;
    }
    for (int i = 1; i <= np; ++i) c.rhs(i) = rhs_of(iplg(i));
    c.run(1, 200, 1e-13);
    for (int i = 1; i <= npa; ++i)
      EXPECT_NEAR(c.sol(i), dense[std::size_t(iplg(i)) - 1], 1e-11)
          << "rank " << orvane_msgp::myrank << " local " << i << " global " << iplg(i)
          << (i > np ? " (ghost)" : "");
    for (int i = 1; i <= npa; ++i) got[iplg(i)] = c.sol(i);
    if (orvane_msgp::myrank == 0)
      iters_dist = converged_count(log_lines(unit::cg_info, "CG_solver_info.dat"), "converged in");
    orvane_msgp::msgp_reset();
  }
  // The same system on this rank alone.
  TempDir tmp(true);
  SelfComm self;
  open_cg_log();
  const HandTables tables(g);
  JcgCall c;
  for (const auto& [n, v] : fixed) c.fix(n, v);
  for (int i = 1; i <= g.n(); ++i) c.rhs(i) = rhs_of(i);
  c.run(1, 200, 1e-13);
  for (const auto& [n, v] : got) EXPECT_NEAR(v, c.sol(n), 1e-12) << "global " << n;
  const int iters_one =
      converged_count(log_lines(unit::cg_info, "CG_solver_info.dat"), "converged in");
  EXPECT_GT(iters_one, 1);
  if (iters_dist >= 0) {
    EXPECT_EQ(iters_dist, iters_one);
  }
}

// Calls on one split grid with other fixed-node sets, a guess and scaled values each give
// bit for bit what a call on fresh work space gives, ghost copies included.
TEST(SolveJcgDistributed, RepeatedCallsEqualFreshCalls) {
  const auto ch = cg_channel();
  TempDir tmp;
  distributed_grid(ch);
  if (orvane_msgp::myrank == 0) open_cg_log();
  using namespace orvane_glbl;
  const int inner = orvane_gridgen::node_id(ch, 2, 1);
  auto west = [&](int g) { return (g - 1) % (ch.nx + 1) == 0; };
  struct Case {
    const char* what;
    std::function<bool(int)> fixed;  // by global number
    double scale;
  };
  const std::vector<Case> cases = {
      {"west column", west, 1},
      {"west column and an inner node", [&](int g) { return g == inner || west(g); }, 1},
      {"an inner node, values scaled", [&](int g) { return g == inner; }, 2.5},
      {"no fixed node", [](int) { return false; }, 1},
  };
  for (const Case& k : cases) {
    auto solve = [&] {
      JcgCall c;
      for (int i = 1; i <= np; ++i) {
        for (int m = 0; m <= nnp(i); ++m) c.amat(m, i) *= k.scale;
        c.rhs(i) = rhs_of(iplg(i));
      }
      for (int i = 1; i <= npa; ++i) {
        c.sol(i) = 0.01 * iplg(i);
        if (k.fixed(iplg(i))) c.fix(i, 0.1 * iplg(i));
      }
      c.run(1, 200, 1e-13);
      return std::vector<double>(c.sol.begin(), c.sol.end());
    };
    const std::vector<double> kept = solve();
    release_jcg_work();
    EXPECT_EQ(kept, solve()) << k.what << " rank " << orvane_msgp::myrank;
  }
  orvane_msgp::msgp_reset();
}

// A right-hand side nonzero only at a node resident on two or more processes: the initial
// 2-norm is its value, so the node is counted once.
TEST(SolveJcgDistributed, InterfaceNodeCountedOnce) {
  const auto ch = cg_channel();
  TempDir tmp;
  distributed_grid(ch);
  const int gs = shared_node();
  if (gs == 0) {
    orvane_msgp::msgp_reset();
    GTEST_SKIP() << "no node is shared by two processes";
  }
  if (orvane_msgp::myrank == 0) open_cg_log();
  using namespace orvane_glbl;
  JcgCall c;
  for (int i = 1; i <= np; ++i) c.rhs(i) = iplg(i) == gs ? 3.0 : 0.0;
  c.run(1, 200, 1e-12);
  if (orvane_msgp::myrank == 0) {
    const auto lines = log_lines(unit::cg_info, "CG_solver_info.dat");
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines[3], "Itn, 2Norm, Rnorm:      0  0.300000E+01  0.100000E+01");
  }
  orvane_msgp::msgp_reset();
}

// ------------------------------------------------------------------ solve_jcg_qnon

namespace {

// Level heights for a node: nvrt levels from the bottom, each layer dz thick.
void set_column(int i, double dz) {
  using namespace orvane_glbl;
  for (int k = 1; k <= nvrt; ++k) znl(k, i) = -dz * (nvrt - k);
}

// Vertical coupling of a column, horizontal coupling between neighbours at one level and
// across one level, by global numbers (symmetric).
double vcoef(int g) {
  return 1.0 + 0.3 * (g % 3);
}
double hcoef(int a, int b) {
  return 0.2 + 0.05 * ((a + b) % 4);
}
double xcoef(int a, int b, int ka, int kb) {
  return 0.03 * (1 + (a + b + ka + kb) % 2);
}

// Non-hydrostatic matrix of the current tables over the solved values (levels kbp_e..nvrt-1
// of nodes not left out); coefficients toward unsolved values are filled too (the solver
// must ignore them). horizontal false: columns only.
Array4<double> qmatrix(bool horizontal, const std::vector<char>& left,
                       std::function<int(int)> kb_of = nullptr) {
  using namespace orvane_glbl;
  // The solved bottom level by global node (default: the one-process table's kbp_e).
  if (!kb_of) kb_of = [](int g) { return kbp_e(g); };
  Array4<double> q;
  EXPECT_TRUE(q.allocate(nvrt, {-1, 1}, {0, mnei_p}, np));
  for (int i = 1; i <= np; ++i) {
    const int gi = iplg(i);
    for (int k = 1; k <= nvrt; ++k) {
      double off = 0;
      if (k > 1) q(k, -1, 0, i) = -vcoef(gi), off += vcoef(gi);
      if (k < nvrt) q(k, 1, 0, i) = -vcoef(gi), off += vcoef(gi);
      if (horizontal)
        for (int j = 1; j <= nnp(i); ++j) {
          const int gj = iplg(indnd(j, i));
          q(k, 0, j, i) = -hcoef(gi, gj);
          off += hcoef(gi, gj);
          // Across levels only where both nodes solve both levels, so that the solved
          // system stays symmetric whatever the bottom levels.
          const int kmin = std::max(kb_of(gi), kb_of(gj));
          if (k > 1 && k - 1 >= kmin)
            q(k, -1, j, i) = -xcoef(gi, gj, k, k - 1), off += xcoef(gi, gj, k, k - 1);
          if (k < nvrt && k >= kmin)
            q(k, 1, j, i) = -xcoef(gi, gj, k, k + 1), off += xcoef(gi, gj, k, k + 1);
        }
      q(k, 0, 0, i) = off + 0.5 + 0.1 * (gi % 5);
    }
    if (left[std::size_t(i)])
      for (auto* p = q.ptr(1, -1, 0, i); p != q.ptr(1, -1, 0, i) + 3 * nvrt * (mnei_p + 1); ++p)
        *p = kNaN;
  }
  return q;
}

// Dense solution over the solved values of the same matrix (by local = global numbers of a
// one-process table); coefficients toward left-out or unsolved values are dropped.
std::vector<double> qnon_dense(const Array4<double>& q, const Array2<double>& rhs,
                               const std::vector<char>& left) {
  using namespace orvane_glbl;
  std::map<std::pair<int, int>, int> idx;
  for (int i = 1; i <= np; ++i)
    if (!left[std::size_t(i)])
      for (int k = kbp_e(i); k <= nvrt - 1; ++k) idx[{i, k}] = int(idx.size());
  const int n = int(idx.size());
  std::vector<double> a(std::size_t(n) * n, 0.0), b(n);
  for (const auto& [ik, r] : idx) {
    const auto [i, k] = ik;
    b[r] = rhs(k, i);
    for (int l = -1; l <= 1; ++l)
      for (int j = 0; j <= nnp(i); ++j) {
        const int nn = j == 0 ? i : indnd(j, i);
        auto it = idx.find({nn, k + l});
        if (it == idx.end() || k + l > nvrt - 1 || k + l < kbp_e(i)) continue;
        a[std::size_t(r) * n + it->second] += q(k, l, j, i);
      }
  }
  const auto x = dense_solve(a, b);
  std::vector<double> full(std::size_t(nvrt) * np, 0.0);
  for (const auto& [ik, r] : idx) full[std::size_t(ik.first - 1) * nvrt + ik.second - 1] = x[r];
  return full;
}

struct QnonCase {
  Array1<int> hydro;
  Array2<double> qhat, rhs;
  QnonCase() {
    using namespace orvane_glbl;
    EXPECT_TRUE(hydro.allocate(npa) && qhat.allocate(nvrt, npa) && rhs.allocate(nvrt, np));
  }
};

void open_qnon_logs() {
  ASSERT_TRUE(open_unit(unit::mirror, "mirror.out", FileStatus::replace));
}

}  // namespace

// Thin layers and no horizontal coupling: the block inverse is exact, so one iteration
// solves the system; the answer matches the dense solve. The ratio line names the largest
// layer-to-spacing ratio (1 m layers, 10 m spacing).
TEST(SolveJcgQnon, ThinLayersOneIteration) {
  using namespace orvane_glbl;
  TempDir tmp(true);
  SelfComm self;
  open_qnon_logs();
  nvrt = 5;
  const HandTables tables(chain(3, 10.0));
  QnonCase c;
  for (int i = 1; i <= np; ++i) set_column(i, i == 2 ? 1.0 : 0.5), kbp(i) = 1, kbp_e(i) = i;
  std::vector<char> left(std::size_t(npa) + 1, 0);
  const auto q = qmatrix(false, left);
  for (int i = 1; i <= np; ++i)
    for (int k = 1; k <= nvrt; ++k) c.rhs(k, i) = std::cos(i + 0.3 * k);
  for (int i = 1; i <= npa; ++i) c.qhat(5, i) = 123;  // cleared on entry
  reductions = {true, {}, {}};
  solve_jcg_qnon(77, 1, 20, 1e-12, nvrt, 2, np, npa, c.hydro, q, c.qhat, c.rhs);
  reductions.on = false;
  // The largest ratio, the initial residual, then r.z, p.q and the residual of the one
  // iteration, each a single value.
  EXPECT_EQ(reductions.counts, std::vector<int>(5, 1));
  EXPECT_EQ(reductions.ops, (std::vector<MPI_Op>{MPI_MAX, MPI_SUM, MPI_SUM, MPI_SUM, MPI_SUM}));
  const auto x = qnon_dense(q, c.rhs, left);
  for (int i = 1; i <= np; ++i)
    for (int k = 1; k <= nvrt; ++k)
      EXPECT_NEAR(c.qhat(k, i), x[std::size_t(i - 1) * nvrt + k - 1], 1e-13) << i << " " << k;
  for (int i = 1; i <= np; ++i) EXPECT_EQ(c.qhat(nvrt, i), 0.0);
  EXPECT_EQ(c.qhat(1, 3), 0.0);  // below kbp_e
  EXPECT_EQ(c.qhat(2, 3), 0.0);

  const auto log = log_lines(unit::qnon_log, "fort.29");
  ASSERT_EQ(log.size(), 7u);
  EXPECT_EQ(log[0], "");
  EXPECT_EQ(log[1], "");
  EXPECT_EQ(log[2], "********CG2 Solve at timestep       77");
  EXPECT_EQ(log[3], " done pre-conditioner");
  EXPECT_EQ(log[4].substr(0, 31), "Itn, 2Norm, Rnorm, tol2:      0");
  EXPECT_EQ(log[4].substr(45), "  0.100000E+01  0.100000E-23");
  EXPECT_EQ(log[5].substr(0, 31), "Itn, 2Norm, Rnorm, tol2:      1");
  EXPECT_EQ(log[6], " JCG2 converged in            1  iterations");
  const auto mirror = log_lines(unit::mirror, "mirror.out");
  ASSERT_EQ(mirror.size(), 1u);
  EXPECT_EQ(mirror[0], " Max. vertical/horizontal ratio and threshold= 0.1 0.4000000059604645");
}

// Mixed preconditioners (thick columns take Jacobi) with horizontal coupling match the dense
// solve; dry and hydrostatic nodes keep 0 and their rows and coefficients are never read.
TEST(SolveJcgQnon, LeftOutNodesAndMixedColumnsMatchDenseSolve) {
  using namespace orvane_glbl;
  TempDir tmp(true);
  SelfComm self;
  open_qnon_logs();
  nvrt = 4;
  Graph g = chain(5, 1.0);
  g.nbr[0] = {2, 3};  // a little more coupling than a chain
  g.nbr[2] = {1, 2, 4};
  const HandTables tables(g);
  QnonCase c;
  for (int i = 1; i <= np; ++i) {
    set_column(i, i % 2 ? 0.125 : 0.5);  // 0.5 / 1 >= 0.4: Jacobi
    kbp(i) = 1;
    kbp_e(i) = 1 + (i == 4);
  }
  idry(2) = 1;
  c.hydro(5) = 1;
  std::vector<char> left(std::size_t(npa) + 1, 0);
  left[2] = left[5] = 1;
  auto q = qmatrix(true, left);
  // Coefficients toward left-out nodes are poison: they must not be used.
  for (int i = 1; i <= np; ++i)
    for (int j = 1; j <= nnp(i); ++j)
      if (left[std::size_t(indnd(j, i))])
        for (int k = 1; k <= nvrt; ++k)
          for (int l = -1; l <= 1; ++l) q(k, l, j, i) = 1e300;
  for (int i = 1; i <= np; ++i)
    for (int k = 1; k <= nvrt; ++k)
      c.rhs(k, i) = left[std::size_t(i)] ? kNaN : std::sin(2.0 * i + k);
  solve_jcg_qnon(1, 3, 100, 1e-14, nvrt, 3, np, npa, c.hydro, q, c.qhat, c.rhs);
  // Coefficients toward left-out neighbours dropped for the dense reference too.
  const auto x = qnon_dense(q, c.rhs, left);
  for (int i = 1; i <= np; ++i)
    for (int k = 1; k <= nvrt; ++k)
      EXPECT_NEAR(c.qhat(k, i), x[std::size_t(i - 1) * nvrt + k - 1], 1e-12) << i << " " << k;
  for (int k = 1; k <= nvrt; ++k) {
    EXPECT_EQ(c.qhat(k, 2), 0.0);
    EXPECT_EQ(c.qhat(k, 5), 0.0);
  }
  const auto log = log_lines(unit::qnon_log, "fort.29");
  EXPECT_GT(converged_count(log, "JCG2 converged in"), 1);
  const auto mirror = log_lines(unit::mirror, "mirror.out");
  ASSERT_EQ(mirror.size(), 1u);
  EXPECT_EQ(mirror[0], " Max. vertical/horizontal ratio and threshold= 0.5 0.4000000059604645");
}

// A zero right-hand side returns after the preconditioner lines; with every node left out
// there is no ratio line.
TEST(SolveJcgQnon, ZeroRightHandSideAndAllLeftOut) {
  using namespace orvane_glbl;
  for (bool all_dry : {false, true}) {
    TempDir tmp(true);
    SelfComm self;
    open_qnon_logs();
    nvrt = 3;
    const HandTables tables(chain(2, 5.0));
    QnonCase c;
    for (int i = 1; i <= np; ++i) set_column(i, 1.0), kbp(i) = 1, kbp_e(i) = 1, idry(i) = all_dry;
    std::vector<char> left(std::size_t(npa) + 1, all_dry);
    const auto q = qmatrix(true, left);
    c.qhat.fill(4);
    solve_jcg_qnon(9, 1, 20, 1e-12, nvrt, 2, np, npa, c.hydro, q, c.qhat, c.rhs);
    for (int i = 1; i <= npa; ++i)
      for (int k = 1; k <= nvrt; ++k) EXPECT_EQ(c.qhat(k, i), 0.0);
    const auto log = log_lines(unit::qnon_log, "fort.29");
    ASSERT_EQ(log.size(), 4u) << all_dry;
    EXPECT_EQ(log[3], " done pre-conditioner");
    EXPECT_EQ(log_lines(unit::mirror, "mirror.out").size(), all_dry ? 0u : 1u);
  }
}

TEST(SolveJcgQnon, FailureTable) {
  using namespace orvane_glbl;
  struct Case {
    const char* what;
    std::function<void(Array4<double>&, QnonCase&)> prepare;
    int log_every;
    std::string message;  // a prefix when it ends with ':'
  };
  // Two nodes 1 m apart, 3 levels 0.1 m thick (block columns), unless a case changes it.
  const std::vector<Case> cases = {
      // T = [2 1; 0 2]: inverse [0.5 -0.25; 0 0.5]
      {"asymmetric block",
       [](Array4<double>& q, QnonCase&) {
         q(1, 0, 0, 2) = 2, q(1, 1, 0, 2) = 1, q(2, -1, 0, 2) = 0, q(2, 0, 0, 2) = 2;
       },
       1, " Not symmetric:           2           1           2 -0.25"},
      {"neighbour at the same place", [](Array4<double>&, QnonCase&) { xnd(2) = xnd(1); }, 1,
       "CG2: dx_min2<=0"},
      {"zero diagonal in a Jacobi column",
       [](Array4<double>& q, QnonCase&) {
         set_column(1, 0.5);
         q(2, 0, 0, 1) = 0;
       },
       1, "JCG2: zero diagonal"},
      {"zero diagonal in a block column", [](Array4<double>& q, QnonCase&) { q(1, 0, 0, 1) = 0; },
       1, "TRIDAG:  b(1)=0"},
      {"NaN residual", [](Array4<double>&, QnonCase& c) { c.rhs(1, 1) = kNaN; }, 1,
       "JCG2: 0 initial error"},
      {"log interval 0", [](Array4<double>&, QnonCase&) {}, 0,
       " JCG2: log interval (slvr_output_spool) must be >= 1:           0"},
      // Jacobi columns, diagonal (1, -1) and no coupling: p.q = 1 - 1
      {"p.q zero",
       [](Array4<double>& q, QnonCase& c) {
         set_column(1, 0.5), set_column(2, 0.5);
         q.fill(0);
         q(1, 0, 0, 1) = 1, q(2, 0, 0, 1) = 1, q(1, 0, 0, 2) = 1, q(2, 0, 0, 2) = 1;
         c.rhs.fill(0);
         // r = (1, 1) at node 1, coupled by -1 between its levels: p = (1, 1), q = 0
         c.rhs(1, 1) = 1, c.rhs(2, 1) = 1;
         q(1, 1, 0, 1) = -1, q(2, -1, 0, 1) = -1;
       },
       1, "JCG2: division by zero"},
  };
  for (const Case& k : cases) {
    TempDir tmp(true);
    SelfComm self;
    open_qnon_logs();
    nvrt = 3;
    const HandTables tables(chain(2, 1.0));
    QnonCase c;
    for (int i = 1; i <= np; ++i) set_column(i, 0.1), kbp(i) = 1, kbp_e(i) = 1;
    std::vector<char> left(std::size_t(npa) + 1, 0);
    auto q = qmatrix(true, left);
    for (int i = 1; i <= np; ++i)
      for (int kk = 1; kk <= nvrt; ++kk) c.rhs(kk, i) = 1;
    k.prepare(q, c);
    const std::string got = abort_text([&] {
      solve_jcg_qnon(1, k.log_every, 20, 1e-12, nvrt, 2, np, npa, c.hydro, q, c.qhat, c.rhs);
    });
    if (!k.message.empty() && k.message.back() == ':')
      EXPECT_EQ(got.substr(0, k.message.size()), k.message) << k.what << ": " << got;
    else
      EXPECT_EQ(got, k.message) << k.what;
  }
  // A matrix with fewer neighbour columns than a node has neighbours.
  TempDir tmp(true);
  SelfComm self;
  nvrt = 3;
  const HandTables tables(chain(3, 1.0));
  QnonCase c;
  for (int i = 1; i <= np; ++i) set_column(i, 0.1), kbp(i) = 1, kbp_e(i) = 1;
  Array4<double> q;
  ASSERT_TRUE(q.allocate(nvrt, {-1, 1}, {0, 1}, np));
  EXPECT_EQ(abort_text([&] {
              solve_jcg_qnon(1, 1, 20, 1e-12, nvrt, 0, np, npa, c.hydro, q, c.qhat, c.rhs);
            }),
            " JCG2: more neighbours than qmatr holds:           2           2           1");
}

// The channel's system over the processes (some columns Jacobi, some block, one dry node, one
// hydrostatic node, varying bottom levels) equals the one-process answer on every copy of
// every node, with the same iteration count.
namespace {
int qnon_kb(int g) {
  return 1 + (g % 3 == 0);
}
double qnon_dz(int g) {
  return g % 2 ? 1.0 : 5.0;
}  // 10 m spacing: ratio 0.1 or 0.5
bool qnon_left(int g) {
  return g == 8 || g == 15;
}
double qnon_rhs(int g, int k) {
  return std::cos(0.3 * g + k);
}

// Fills the column state of the current tables by global numbers; returns the left-out flags.
std::vector<char> qnon_state(Array1<int>& hydro) {
  using namespace orvane_glbl;
  release_grid_geometry();
  alloc_grid_geometry();
  std::vector<char> left(std::size_t(npa) + 1, 0);
  for (int i = 1; i <= npa; ++i) {
    const int g = iplg(i);
    set_column(i, qnon_dz(g));
    kbp(i) = 1;
    if (i <= np) kbp_e(i) = qnon_kb(g);
    idry(i) = g == 8;
    hydro(i) = g == 15;
    left[std::size_t(i)] = qnon_left(g);
  }
  return left;
}
}  // namespace

TEST(SolveJcgQnonDistributed, SameAsOneProcess) {
  using namespace orvane_glbl;
  auto ch = cg_channel();
  const Graph g = channel_graph(ch);
  std::map<std::pair<int, int>, double> got;  // (global node, level) -> value
  int iters_dist = -1;
  {
    TempDir tmp;
    distributed_grid(ch);
    ASSERT_EQ(nvrt, ch.nvrt);
    QnonCase c;
    const auto left = qnon_state(c.hydro);
    const auto q = qmatrix(true, left, qnon_kb);
    for (int i = 1; i <= np; ++i)
      for (int k = 1; k <= nvrt; ++k) c.rhs(k, i) = qnon_rhs(iplg(i), k);
    solve_jcg_qnon(3, 1, 200, 1e-13, nvrt, mnei, np, npa, c.hydro, q, c.qhat, c.rhs);
    for (int i = 1; i <= npa; ++i)
      for (int k = 1; k <= nvrt; ++k) got[{iplg(i), k}] = c.qhat(k, i);
    if (orvane_msgp::myrank == 0)
      iters_dist = converged_count(log_lines(unit::qnon_log, "fort.29"), "JCG2 converged in");
    orvane_msgp::msgp_reset();
  }
  TempDir tmp(true);
  SelfComm self;
  const HandTables tables(g);
  QnonCase c;
  const auto left = qnon_state(c.hydro);
  const auto q = qmatrix(true, left, qnon_kb);
  for (int i = 1; i <= np; ++i)
    for (int k = 1; k <= nvrt; ++k) c.rhs(k, i) = qnon_rhs(i, k);
  solve_jcg_qnon(3, 1, 200, 1e-13, nvrt, mnei_p, np, npa, c.hydro, q, c.qhat, c.rhs);
  const auto x = qnon_dense(q, c.rhs, left);
  for (int i = 1; i <= np; ++i)
    for (int k = 1; k <= nvrt; ++k)
      EXPECT_NEAR(c.qhat(k, i), x[std::size_t(i - 1) * nvrt + k - 1], 1e-11) << i << " " << k;
  for (const auto& [gk, v] : got)
    EXPECT_NEAR(v, c.qhat(gk.second, gk.first), 1e-12)
        << "global " << gk.first << " level " << gk.second;
  const int iters_one = converged_count(log_lines(unit::qnon_log, "fort.29"), "JCG2 converged in");
  EXPECT_GT(iters_one, 1);
  if (iters_dist >= 0) {
    EXPECT_EQ(iters_dist, iters_one);
  }
}

// A right-hand side nonzero at one level of a node resident on two or more processes: the
// initial squared norm is its square, so the node is counted once.
TEST(SolveJcgQnonDistributed, InterfaceNodeCountedOnce) {
  using namespace orvane_glbl;
  TempDir tmp;
  distributed_grid(cg_channel());
  const int gs = shared_node();
  if (gs == 0) {
    orvane_msgp::msgp_reset();
    GTEST_SKIP() << "no node is shared by two processes";
  }
  QnonCase c;
  std::vector<char> left = qnon_state(c.hydro);
  for (int i = 1; i <= npa; ++i) idry(i) = c.hydro(i) = 0, left[std::size_t(i)] = 0;
  for (int i = 1; i <= np; ++i) kbp_e(i) = 1;
  const auto q = qmatrix(true, left, [](int) { return 1; });
  for (int i = 1; i <= np; ++i)
    if (iplg(i) == gs) c.rhs(2, i) = 3.0;
  solve_jcg_qnon(5, 1, 200, 1e-12, nvrt, mnei, np, npa, c.hydro, q, c.qhat, c.rhs);
  if (orvane_msgp::myrank == 0) {
    const auto log = log_lines(unit::qnon_log, "fort.29");
    ASSERT_GE(log.size(), 5u);
    EXPECT_EQ(log[4], "Itn, 2Norm, Rnorm, tol2:      0  0.900000E+01  0.100000E+01  0.100000E-23");
  }
  orvane_msgp::msgp_reset();
}
