// The messages of the table set-up and of the ghost exchanges as the other processes see
// them: tags, posting order (all receives of a phase before its sends, neighbours in
// ascending rank), the size of every message, the directions of node and side kinds that
// are left out when empty (null requests), and the two waits. The oracle tests see only the
// values, which any consistent choice of tags or order would also deliver; a process built
// elsewhere relies on these. The calls are recorded through the MPI profiling interface.
#include <gtest/gtest.h>
#include <mpi.h>

#include <functional>
#include <string>
#include <vector>

#include "Core/orvane_glbl.h"
#include "Core/orvane_msgp.h"
#include "clear_tables.h"
#include "grid_fixture.h"
#include "test_support.h"

using namespace orvane;
using namespace orvane_msgp;

namespace {

// One recorded call: 'r' receive, 's' send (peer, tag, bytes); 'w' wait (peer = number of
// requests, tag = how many of them are null on entry, bytes 0).
struct Call {
  char op;
  int peer, tag;
  long long bytes;
  bool operator==(const Call&) const = default;
};

bool recording = false;
std::vector<Call> calls;

long long bytes_of(int count, MPI_Datatype t) {
  int size = 0;
  mpi_check(PMPI_Type_size(t, &size), "PMPI_Type_size");
  return (long long)count * size;
}

struct Record {
  Record() { calls.clear(), recording = true; }
  ~Record() { recording = false; }
};

std::string show(const std::vector<Call>& v) {
  std::string s;
  for (const Call& c : v)
    s += std::string(1, c.op) + "(" + std::to_string(c.peer) + "," + std::to_string(c.tag) + "," +
         std::to_string(c.bytes) + ") ";
  return s;
}

}  // namespace

int MPI_Irecv(void* buf, int count, MPI_Datatype type, int source, int tag, MPI_Comm c,
              MPI_Request* request) {
  if (recording) calls.push_back({'r', source, tag, bytes_of(count, type)});
  return PMPI_Irecv(buf, count, type, source, tag, c, request);
}

int MPI_Isend(const void* buf, int count, MPI_Datatype type, int dest, int tag, MPI_Comm c,
              MPI_Request* request) {
  if (recording) calls.push_back({'s', dest, tag, bytes_of(count, type)});
  return PMPI_Isend(buf, count, type, dest, tag, c, request);
}

int MPI_Waitall(int count, MPI_Request requests[], MPI_Status statuses[]) {
  if (recording) {
    int null = 0;
    for (int i = 0; i < count; ++i) null += requests[i] == MPI_REQUEST_NULL;
    calls.push_back({'w', count, null, 0});
  }
  return PMPI_Waitall(count, requests, statuses);
}

namespace {

// The calls of one phase with n neighbours: a receive of rbytes(k) from each, a send of
// sbytes(k) to each, skipping empty ones when skip_zero, then the two waits.
void expect_phase(std::vector<Call>& want, int n, const Array1<int>& rank, int tag,
                  const std::function<long long(int)>& rbytes,
                  const std::function<long long(int)>& sbytes, bool skip_zero) {
  int rnull = 0, snull = 0;
  for (int k = 1; k <= n; ++k)
    if (skip_zero && rbytes(k) == 0)
      ++rnull;
    else
      want.push_back({'r', rank(k), tag, rbytes(k)});
  for (int k = 1; k <= n; ++k)
    if (skip_zero && sbytes(k) == 0)
      ++snull;
    else
      want.push_back({'s', rank(k), tag, sbytes(k)});
  want.push_back({'w', n, rnull, 0});
  want.push_back({'w', n, snull, 0});
}

std::function<long long(int)> ints(const Array1<int>& count) {
  return [&count](int k) { return 4LL * count(k); };
}
long long one_int(int) {
  return 4;
}

// A mixed channel with owners scattered so that some processes meet at a corner only.
orvane_test::Channel grid() {
  orvane_test::Channel c;
  c.nx = 8, c.ny = 4, c.cells = orvane_test::Cells::mixed;
  return c;
}
int owner(int ie) {
  return ((ie * 7) / 5) % nproc;
}

}  // namespace

TEST(ExchangeProtocol, TableSetUpPhases) {
  // The row of three quadrilaterals on 3 processes has empty node and side directions: rank 2
  // holds nodes of rank 0's ghost element but sends it none of them.
  struct GridCase {
    orvane_test::Channel c;
    std::function<int(int)> owner;
    int only_np;  // 0: any
  };
  orvane_test::Channel row;
  row.nx = 3, row.ny = 1, row.cells = orvane_test::Cells::quad;
  const GridCase grids[] = {{grid(), owner, 0}, {row, [](int ie) { return ie - 1; }, 3}};
  orvane_test::ClearTables clear;
  for (const GridCase& g : grids) {
    if (g.only_np != 0 && g.only_np != nproc) continue;
    orvane_test::TempDir tmp;
    orvane_test::write_channel(g.c);
    msgp_reset();
    orvane_test::setup_grid(g.owner);
    {
      Record rec;
      msgp_tables();
    }
    std::vector<Call> want;
    if (nproc > 1) {
      // Counts first (one integer each way, always posted), then the lists: element lists
      // are posted also when empty, node and side lists are not.
      expect_phase(want, nnbr, nbrrank, 10, one_int, one_int, false);
      expect_phase(want, nnbr, nbrrank, 11, ints(nesend), ints(nerecv), false);
      expect_phase(want, nnbr_p, nbrrank_p, 20, one_int, one_int, false);
      expect_phase(want, nnbr_p, nbrrank_p, 21, ints(npsend), ints(nprecv), true);
      expect_phase(want, nnbr_p, nbrrank_p, 30, one_int, one_int, false);
      expect_phase(want, nnbr_p, nbrrank_p, 31, ints(nssend), ints(nsrecv), true);
      expect_phase(want, nnbr_2t, nbrrank_2t, 15, one_int, one_int, false);
      expect_phase(want, nnbr_2t, nbrrank_2t, 16, ints(nesend_2t), ints(nerecv_2t), false);
    }
    EXPECT_EQ(calls, want) << "rank " << myrank << "\n got  " << show(calls) << "\n want "
                           << show(want);
  }
}

TEST(ExchangeProtocol, TagsOrderAndSizesOfEveryKind) {
  orvane_glbl::ntracers = 2;  // the test main restores the run parameters
  orvane_test::ClearTables clear;
  orvane_test::TempDir tmp;
  orvane_test::write_channel(grid());
  orvane_test::setup_exchange(owner);
  using namespace orvane_glbl;
  const int nv = nvrt, nt = ntracers;
  enum Ent { element, element_2t, node, side };
  struct Case {
    const char* name;
    Ent ent;
    int block;  // values per entity
    int tag;
    bool integer;
    std::function<void()> run;
  };
  Array1<double> e1, p1, s1;
  Array1<int> ei, ei2, pi, si;
  Array2<double> ew, pw, sw, s9;
  Array3<double> e2, etr, e2ttr, p9, p2, ptr, p3, p4, s4, s2, str, s5;
  ASSERT_TRUE(e1.allocate(nea) && p1.allocate(npa) && s1.allocate(nsa) && ei.allocate(nea) &&
              ei2.allocate(nea2) && pi.allocate(npa) && si.allocate(nsa) && ew.allocate(nv, nea) &&
              pw.allocate(nv, npa) && sw.allocate(nv, nsa) && s9.allocate(9, nsa) &&
              e2.allocate(2, nv, nea) && etr.allocate(nt, nv, nea) &&
              e2ttr.allocate(nt, nv, nea2) && p9.allocate(3, 3, npa) && p2.allocate(2, nv, npa) &&
              ptr.allocate(nt, nv, npa) && p3.allocate(3, nv, npa) && p4.allocate(4, nv, npa) &&
              s4.allocate(4, nv, nsa) && s2.allocate(2, nv, nsa) && str.allocate(nt, nv, nsa) &&
              s5.allocate(5, nv, nsa));
  const Case cases[] = {
      {"exchange_e2d", element, 1, 10, false, [&] { exchange_e2d(e1); }},
      {"exchange_e3dw", element, nv, 11, false, [&] { exchange_e3dw(ew); }},
      {"exchange_e3d_2", element, 2 * nv, 13, false, [&] { exchange_e3d_2(e2); }},
      {"exchange_e3d_tr2", element, nt * nv, 14, false, [&] { exchange_e3d_tr2(etr); }},
      {"exchange_e2di", element, 1, 41, true, [&] { exchange_e2di(ei); }},
      {"exchange_e2di_2t", element_2t, 1, 17, true, [&] { exchange_e2di_2t(ei2); }},
      {"exchange_e3d_2t_tr", element_2t, nt * nv, 18, false, [&] { exchange_e3d_2t_tr(e2ttr); }},
      {"exchange_p2d", node, 1, 20, false, [&] { exchange_p2d(p1); }},
      {"exchange_p3dw", node, nv, 21, false, [&] { exchange_p3dw(pw); }},
      {"exchange_p2d_9", node, 9, 22, false, [&] { exchange_p2d_9(p9); }},
      {"exchange_p2di", node, 1, 23, true, [&] { exchange_p2di(pi); }},
      {"exchange_p3d_2", node, 2 * nv, 24, false, [&] { exchange_p3d_2(p2); }},
      {"exchange_p3d_tr", node, nt * nv, 25, false, [&] { exchange_p3d_tr(ptr); }},
      {"exchange_p3d_3", node, 3 * nv, 26, false, [&] { exchange_p3d_3(p3); }},
      {"exchange_p3d_4", node, 4 * nv, 27, false, [&] { exchange_p3d_4(p4); }},
      {"exchange_s2d", side, 1, 30, false, [&] { exchange_s2d(s1); }},
      {"exchange_s3dw", side, nv, 31, false, [&] { exchange_s3dw(sw); }},
      {"exchange_s3d_4", side, 4 * nv, 32, false, [&] { exchange_s3d_4(s4); }},
      {"exchange_s3d_2", side, 2 * nv, 33, false, [&] { exchange_s3d_2(s2); }},
      {"exchange_s3d_tr2", side, nt * nv, 34, false, [&] { exchange_s3d_tr2(str); }},
      {"exchange_s2di", side, 1, 35, true, [&] { exchange_s2di(si); }},
      {"exchange_s2d_9", side, 9, 37, false, [&] { exchange_s2d_9(s9); }},
      {"exchange_s3d_5", side, 5 * nv, 40, false, [&] { exchange_s3d_5(s5); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      Record rec;
      c.run();
    }
    std::vector<Call> want;
    if (nproc > 1) {
      const long long per = (long long)c.block * (c.integer ? 4 : 8);
      auto each = [per](const Array1<int>& count) {
        return [per, &count](int k) { return per * count(k); };
      };
      switch (c.ent) {
        case element:
          expect_phase(want, nnbr, nbrrank, c.tag, each(nerecv), each(nesend), false);
          break;
        case element_2t:
          expect_phase(want, nnbr_2t, nbrrank_2t, c.tag, each(nerecv_2t), each(nesend_2t), false);
          break;
        case node:
          expect_phase(want, nnbr_p, nbrrank_p, c.tag, each(nprecv), each(npsend), true);
          break;
        case side:
          expect_phase(want, nnbr_p, nbrrank_p, c.tag, each(nsrecv), each(nssend), true);
          break;
      }
    }
    EXPECT_EQ(calls, want) << "rank " << myrank << "\n got  " << show(calls) << "\n want "
                           << show(want);
  }
}
