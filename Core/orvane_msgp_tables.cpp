// Neighbour tables of the ghost exchanges: which processes exchange which entities, in an
// order both sides agree on. Each side lists what it receives (by global number) and tells
// the neighbour, which turns the global numbers into its own local indices.
#include <climits>
#include <cstdint>
#include <new>
#include <span>
#include <string>
#include <vector>

#include "Core/orvane_format.h"
#include "Core/orvane_glbl.h"
#include "Core/orvane_msgp.h"

namespace orvane_msgp {

using namespace orvane;
using orvane_glbl::errmsg;

namespace {

void need(bool ok, const char* what) {
  if (!ok) parallel_abort(std::string("msgp_tables: ") + what + " allocation failure");
}

template <class T>
void need_vec(std::vector<T>& v, int n, const char* what) {
  try {
    v.assign(std::size_t(n > 0 ? n : 0), T{});
  } catch (const std::bad_alloc&) {
    need(false, what);
  }
}

struct Requests {
  std::vector<MPI_Request> rrqst, srqst;
  std::vector<MPI_Status> rstat, sstat;
  // One entry per neighbour of the family in hand.
  void allocate(int n) {
    need_vec(rrqst, n, "rrqst");
    need_vec(rstat, n, "rstat");
    need_vec(srqst, n, "srqst");
    need_vec(sstat, n, "sstat");
  }
};

// One message phase: a receive from every neighbour, then a send to every neighbour, then
// wait for the receives, then for the sends. Counts of nullptr mean one integer each;
// with skip_zero a direction of zero count posts nothing (null request).
void phase(int n, const Array1<int>& ranks, int tag, bool skip_zero, const int* rcount, int* rbase,
           std::int64_t rstride, const int* scount, const int* sbase, std::int64_t sstride,
           Requests& q) {
  const std::string t = std::to_string(tag);
  for (int k = 0; k < n; ++k) {
    const int c = rcount ? rcount[k] : 1;
    if (skip_zero && c == 0) {
      q.rrqst[k] = MPI_REQUEST_NULL;
      continue;
    }
    ierr = MPI_Irecv(rbase + k * rstride, c, itype, ranks(k + 1), tag, comm, &q.rrqst[k]);
    if (ierr != MPI_SUCCESS) parallel_abort("msgp_tables: mpi_irecv tag=" + t, ierr);
  }
  for (int k = 0; k < n; ++k) {
    const int c = scount ? scount[k] : 1;
    if (skip_zero && c == 0) {
      q.srqst[k] = MPI_REQUEST_NULL;
      continue;
    }
    ierr = MPI_Isend(sbase + k * sstride, c, itype, ranks(k + 1), tag, comm, &q.srqst[k]);
    if (ierr != MPI_SUCCESS) parallel_abort("msgp_tables: mpi_isend tag=" + t, ierr);
  }
  ierr = MPI_Waitall(n, q.rrqst.data(), q.rstat.data());
  if (ierr != MPI_SUCCESS) parallel_abort("msgp_tables: mpi_waitall rrqst tag=" + t, ierr);
  ierr = MPI_Waitall(n, q.srqst.data(), q.sstat.data());
  if (ierr != MPI_SUCCESS) parallel_abort("msgp_tables: mpi_waitall srqst tag=" + t, ierr);
}

// A count received from a neighbour sizes an array here: it must lie in 0 .. limit.
void check_count(int count, int limit, int from, int tag) {
  if (count < 0 || count > limit) {
    errmsg =
        free_format("msgp_tables: received count out of range:", count, "from", from, "tag", tag);
    parallel_abort(errmsg);
  }
}

// A global number received from a neighbour indexes the global-to-local lists here.
void check_global(int g, int count, int from, int tag) {
  if (g < 1 || g > count) {
    errmsg = free_format("msgp_tables: received global number out of range:", g, "from", from,
                         "tag", tag);
    parallel_abort(errmsg);
  }
}

// Neighbour list from the flags, ascending by rank.
void neighbours(const Array1<int>& nbr, int& n, Array1<int>& rank, Array1<int>& pos,
                const char* rank_name, const char* pos_name) {
  n = 0;
  for (int r = 0; r < nproc; ++r) n += nbr(r) != 0;
  need(rank.allocate(n), rank_name);
  need(pos.allocate({0, nproc - 1}), pos_name);
  int k = 0;
  for (int r = 0; r < nproc; ++r)
    if (nbr(r) != 0) rank(++k) = r, pos(r) = k;
}

int max_of(const Array1<int>& a, int n) {
  int m = 0;
  for (int k = 1; k <= n; ++k) m = a(k) > m ? a(k) : m;
  return m;
}

// Smallest rank among the entries of a list after its head; nproc when there is none.
int lowest_other(std::span<const orvane_glbl::llist_type> e) {
  int r = nproc;
  for (std::size_t i = 1; i < e.size(); ++i) r = e[i].rank < r ? e[i].rank : r;
  return r;
}

// Nodes or sides: who sends each ghost entity and each resident interface entity that a
// lower-ranked process also holds. The two passes (count, list) take the same path.
struct Family {
  const char* gl_name;  // "ipgl" / "isgl"
  const orvane_glbl::GlList& gl;
  const Array1<int>& l2g;
  int nres, nall;
  const char *no_rank, *no_proc, *no_proc_count, *no_proc_list;
};

template <class Visit>
void receive_sources(const Family& f, bool listing, Visit visit) {
  for (int i = f.nres + 1; i <= f.nall; ++i) {
    const auto e = f.gl.entries(f.l2g(i));
    if (e.size() < 2) {
      errmsg = free_format("comm_table: error1 in ", f.gl_name, ": ", myrank, i, f.l2g(i));
      parallel_abort(errmsg);
    }
    const int r = lowest_other(e);
    if (r == nproc) parallel_abort(f.no_rank);
    if (ranknbr_p(r) == 0) parallel_abort(f.no_proc);
    visit(i, r);
  }
  for (int i = 1; i <= f.nres; ++i) {
    const auto e = f.gl.entries(f.l2g(i));
    if (e.size() < 2 || e[1].rank >= myrank) continue;
    if (ranknbr_p(e[1].rank) == 0) parallel_abort(listing ? f.no_proc_list : f.no_proc_count);
    visit(i, e[1].rank);
  }
}

}  // namespace

void msgp_tables() {
  using namespace orvane_glbl;
  if (nproc == 1) return;

  Array1<int> nbr;
  need(nbr.allocate({0, nproc - 1}), "nbr");
  Requests q;

  // ---------------------------------------------------------------- elements, first tier
  for (int ie = ne + 1; ie <= nea; ++ie) nbr(iegrpv(ielg(ie))) = 1;
  neighbours(nbr, nnbr, nbrrank, ranknbr, "nbrrank", "ranknbr");
  need(nerecv.allocate(nnbr), "nerecv");
  for (int ie = ne + 1; ie <= nea; ++ie) ++nerecv(ranknbr(iegrpv(ielg(ie))));
  mnerecv = max_of(nerecv, nnbr);
  need(ierecv.allocate(mnerecv, nnbr), "ierecv");
  Array2<int> iegrecv;
  need(iegrecv.allocate(mnerecv, nnbr), "iegrecv");
  {
    std::vector<int> fill(std::size_t(nnbr) + 1, 0);
    for (int ie = ne + 1; ie <= nea; ++ie) {
      const int k = ranknbr(iegrpv(ielg(ie)));
      const int j = ++fill[k];
      ierecv(j, k) = ie;
      iegrecv(j, k) = ielg(ie);
    }
  }
  q.allocate(nnbr);
  need(nesend.allocate(nnbr), "nesend");
  phase(nnbr, nbrrank, 10, false, nullptr, nesend.data(), 1, nullptr, nerecv.data(), 1, q);
  for (int k = 1; k <= nnbr; ++k) check_count(nesend(k), ne, nbrrank(k), 10);
  mnesend = max_of(nesend, nnbr);
  need(iesend.allocate(mnesend, nnbr), "iesend");
  Array2<int> iegsend;
  need(iegsend.allocate(mnesend, nnbr), "iegsend");
  phase(nnbr, nbrrank, 11, false, nesend.data(), iegsend.data(), mnesend, nerecv.data(),
        iegrecv.data(), mnerecv, q);
  for (int k = 1; k <= nnbr; ++k)
    for (int j = 1; j <= nesend(k); ++j) {
      const int g = iegsend(j, k);
      check_global(g, ne_global, nbrrank(k), 11);
      // A ghost copy heads its list here too, but is not ours to send.
      const auto& h = iegl.head(g);
      if (h.rank != myrank || h.id > ne) parallel_abort("send element not resident!");
      iesend(j, k) = h.id;
    }
  iegrecv.deallocate();
  iegsend.deallocate();

  // ---------------------------------------------------------------- node neighbours
  // Every owner of an element in the ball of a ghost element's node may hold that node.
  for (int r = 0; r < nproc; ++r) nbr(r) = 0;
  for (int ie = ne + 1; ie <= nea; ++ie) {
    nbr(iegrpv(ielg(ie))) = 1;
    for (int j = 1; j <= i34(ie); ++j) {
      const int n = elnode(j, ie);
      for (int m = 1; m <= nne(n); ++m) {
        const int e = indel(m, n);
        if (e == 0) parallel_abort("msgp_tables: bomb (6)");
        const int owner = iegrpv(e < 0 ? -e : ielg(e));
        if (owner != myrank) nbr(owner) = 1;
      }
    }
  }
  neighbours(nbr, nnbr_p, nbrrank_p, ranknbr_p, "nbrrank_p", "ranknbr_p");

  // ---------------------------------------------------------------- nodes
  const Family nodes{"ipgl",
                     ipgl,
                     iplg,
                     np,
                     npa,
                     "Failed to find a rank",
                     "Failed to find a process",
                     "Failed to find a process (2)",
                     "Failed to find a process (3)"};
  need(nprecv.allocate(nnbr_p), "nprecv");
  receive_sources(nodes, false, [&](int, int r) { ++nprecv(ranknbr_p(r)); });
  mnprecv = max_of(nprecv, nnbr_p);
  need(iprecv.allocate(mnprecv, nnbr_p), "iprecv");
  Array2<int> ipgrecv;
  need(ipgrecv.allocate(mnprecv, nnbr_p), "ipgrecv");
  {
    std::vector<int> fill(std::size_t(nnbr_p) + 1, 0);
    receive_sources(nodes, true, [&](int ip, int r) {
      const int k = ranknbr_p(r);
      const int j = ++fill[k];
      iprecv(j, k) = ip;
      ipgrecv(j, k) = iplg(ip);
    });
  }
  need(npsend.allocate(nnbr_p), "npsend");
  try {
    q.rrqst.assign(std::size_t(nnbr_p), MPI_REQUEST_NULL);
  } catch (const std::bad_alloc&) {
    parallel_abort("msgp_tables: rrqst allocation failure (2)");
  }
  try {
    q.rstat.assign(std::size_t(nnbr_p), MPI_Status{});
  } catch (const std::bad_alloc&) {
    parallel_abort("msgp_tables: rstat allocation failure (2)");
  }
  try {
    q.srqst.assign(std::size_t(nnbr_p), MPI_REQUEST_NULL);
  } catch (const std::bad_alloc&) {
    parallel_abort("msgp_tables: srqst allocation failure (2)");
  }
  try {
    q.sstat.assign(std::size_t(nnbr_p), MPI_Status{});
  } catch (const std::bad_alloc&) {
    parallel_abort("msgp_tables: sstat allocation failure (2)");
  }
  phase(nnbr_p, nbrrank_p, 20, false, nullptr, npsend.data(), 1, nullptr, nprecv.data(), 1, q);
  for (int k = 1; k <= nnbr_p; ++k) check_count(npsend(k), np, nbrrank_p(k), 20);
  mnpsend = max_of(npsend, nnbr_p);
  need(ipsend.allocate(mnpsend, nnbr_p), "ipsend");
  Array2<int> ipgsend;
  need(ipgsend.allocate(mnpsend, nnbr_p), "ipgsend");
  phase(nnbr_p, nbrrank_p, 21, true, npsend.data(), ipgsend.data(), mnpsend, nprecv.data(),
        ipgrecv.data(), mnprecv, q);
  for (int k = 1; k <= nnbr_p; ++k)
    for (int j = 1; j <= npsend(k); ++j) {
      const int g = ipgsend(j, k);
      check_global(g, np_global, nbrrank_p(k), 21);
      if (ipgl.head(g).rank != myrank) parallel_abort("send node not resident!");
      ipsend(j, k) = ipgl.head(g).id;
      if (ipsend(j, k) > np) parallel_abort("send node is ghost!");
    }
  ipgrecv.deallocate();
  ipgsend.deallocate();

  // ---------------------------------------------------------------- sides
  const Family sides{"isgl",
                     isgl,
                     islg,
                     ns,
                     nsa,
                     "Failed to find a rank for side",
                     "Failed to find a processor for side (2)",
                     "Failed to find a process (4)",
                     "Failed to find a process (5)"};
  need(nsrecv.allocate(nnbr_p), "nsrecv");
  receive_sources(sides, false, [&](int, int r) { ++nsrecv(ranknbr_p(r)); });
  mnsrecv = max_of(nsrecv, nnbr_p);
  need(isrecv.allocate(mnsrecv, nnbr_p), "isrecv");
  Array2<int> isgrecv;
  need(isgrecv.allocate(mnsrecv, nnbr_p), "isgrecv");
  {
    std::vector<int> fill(std::size_t(nnbr_p) + 1, 0);
    receive_sources(sides, true, [&](int isd, int r) {
      const int k = ranknbr_p(r);
      const int j = ++fill[k];
      isrecv(j, k) = isd;
      isgrecv(j, k) = islg(isd);
    });
  }
  need(nssend.allocate(nnbr_p), "nssend");
  phase(nnbr_p, nbrrank_p, 30, false, nullptr, nssend.data(), 1, nullptr, nsrecv.data(), 1, q);
  for (int k = 1; k <= nnbr_p; ++k) check_count(nssend(k), ns, nbrrank_p(k), 30);
  mnssend = max_of(nssend, nnbr_p);
  need(issend.allocate(mnssend, nnbr_p), "issend");
  Array2<int> isgsend;
  need(isgsend.allocate(mnssend, nnbr_p), "isgsend");
  phase(nnbr_p, nbrrank_p, 31, true, nssend.data(), isgsend.data(), mnssend, nsrecv.data(),
        isgrecv.data(), mnsrecv, q);
  for (int k = 1; k <= nnbr_p; ++k)
    for (int j = 1; j <= nssend(k); ++j) {
      const int g = isgsend(j, k);
      check_global(g, ns_global, nbrrank_p(k), 31);
      if (isgl.head(g).rank != myrank) parallel_abort("Send side not resident");
      issend(j, k) = isgl.head(g).id;
      if (issend(j, k) > ns) parallel_abort("Send side is ghost");
    }
  isgrecv.deallocate();
  isgsend.deallocate();

  // ---------------------------------------------------------------- elements, two tiers
  for (int r = 0; r < nproc; ++r) nbr(r) = 0;
  for (int ie = ne + 1; ie <= nea2; ++ie) {
    const int owner = iegrpv(ielg2(ie));
    if (owner == myrank) parallel_abort("msgp_tables: bomb(1)");
    nbr(owner) = 1;
  }
  int flagged = 0;
  for (int r = 0; r < nproc; ++r) flagged += nbr(r) != 0;
  if (flagged == 0) parallel_abort("msgp_tables: nnbr_2t=0");
  neighbours(nbr, nnbr_2t, nbrrank_2t, ranknbr_2t, "nbrrank_2t", "ranknbr_2t");
  need(nerecv_2t.allocate(nnbr_2t), "nerecv_2t");
  for (int ie = ne + 1; ie <= nea2; ++ie) ++nerecv_2t(ranknbr_2t(iegrpv(ielg2(ie))));
  for (int k = 1; k <= nnbr_2t; ++k)
    if (nerecv_2t(k) == 0) parallel_abort("msgp_tables: 0  recv");
  mnerecv_2t = max_of(nerecv_2t, nnbr_2t);
  need(ierecv_2t.allocate(mnerecv_2t, nnbr_2t), "ierecv_2t");
  Array2<int> iegrecv_2t;
  need(iegrecv_2t.allocate(mnerecv_2t, nnbr_2t), "iegrecv_2t");
  {
    std::vector<int> fill(std::size_t(nnbr_2t) + 1, 0);
    for (int ie = ne + 1; ie <= nea2; ++ie) {
      const int k = ranknbr_2t(iegrpv(ielg2(ie)));
      const int j = ++fill[k];
      ierecv_2t(j, k) = ie;
      iegrecv_2t(j, k) = ielg2(ie);
    }
  }
  q.allocate(nnbr_2t);
  need(nesend_2t.allocate(nnbr_2t), "nesend_2t");
  phase(nnbr_2t, nbrrank_2t, 15, false, nullptr, nesend_2t.data(), 1, nullptr, nerecv_2t.data(), 1,
        q);
  for (int k = 1; k <= nnbr_2t; ++k) {
    if (nesend_2t(k) < 1) parallel_abort("msgp_tables: 0 send");
    check_count(nesend_2t(k), ne, nbrrank_2t(k), 15);
  }
  mnesend_2t = max_of(nesend_2t, nnbr_2t);
  need(iesend_2t.allocate(mnesend_2t, nnbr_2t), "iesend_2t");
  Array2<int> iegsend_2t;
  need(iegsend_2t.allocate(mnesend_2t, nnbr_2t), "iegsend_2t");
  phase(nnbr_2t, nbrrank_2t, 16, false, nesend_2t.data(), iegsend_2t.data(), mnesend_2t,
        nerecv_2t.data(), iegrecv_2t.data(), mnerecv_2t, q);
  for (int k = 1; k <= nnbr_2t; ++k)
    for (int j = 1; j <= nesend_2t(k); ++j) {
      const int g = iegsend_2t(j, k);
      check_global(g, ne_global, nbrrank_2t(k), 16);
      if (iegl2(1, g) != myrank || iegl2(2, g) > ne) parallel_abort("send 2-element not resident!");
      iesend_2t(j, k) = iegl2(2, g);
    }
}

}  // namespace orvane_msgp
