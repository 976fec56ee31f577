// Neighbour tables of the ghost exchanges: which processes exchange which entities, in an
// order both sides agree on. Each side lists what it receives (by global number) and tells
// the neighbour, which turns the global numbers into its own local indices.
#include <climits>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "Core/orvane_alloc.h"
#include "Core/orvane_format.h"
#include "Core/orvane_glbl.h"
#include "Core/orvane_msgp.h"

namespace orvane_msgp {

using namespace orvane;
using orvane_glbl::errmsg;

namespace {

std::string alloc_text(const char* what, const char* suffix = "") {
  return std::string("msgp_tables: ") + what + " allocation failure" + suffix;
}

// A table or scratch array of this routine; a failure names it.
template <class A, class... E>
void alloc_table(const char* what, A& a, E... ext) {
  alloc_or_stop(alloc_text(what), a, ext...);
}

template <class T>
void need_vec(std::vector<T>& v, int n, T init, const char* what, const char* suffix) {
  assign_or_stop(alloc_text(what, suffix), v, std::size_t(n > 0 ? n : 0), init);
}

struct Requests {
  std::vector<MPI_Request> rrqst, srqst;
  std::vector<MPI_Status> rstat, sstat;
  // One entry per neighbour of the family in hand; `suffix` ends the failure texts.
  void allocate(int n, const char* suffix = "") {
    need_vec(rrqst, n, MPI_REQUEST_NULL, "rrqst", suffix);
    need_vec(rstat, n, MPI_Status{}, "rstat", suffix);
    need_vec(srqst, n, MPI_REQUEST_NULL, "srqst", suffix);
    need_vec(sstat, n, MPI_Status{}, "sstat", suffix);
  }
};

// One message phase: a receive from every neighbour, then a send to every neighbour, then
// wait for the receives, then for the sends. Counts of nullptr mean one integer each;
// with skip_zero a direction of zero count posts nothing (null request).
void phase(int n, const Array1<int>& ranks, int tag, bool skip_zero, const int* rcount, int* rbase,
           std::int64_t rstride, const int* scount, const int* sbase, std::int64_t sstride,
           Requests& q) {
  const std::string t = std::to_string(tag);
  const std::string irecv_text = "msgp_tables: mpi_irecv tag=" + t;
  const std::string isend_text = "msgp_tables: mpi_isend tag=" + t;
  for (int k = 0; k < n; ++k) {
    const int c = rcount ? rcount[k] : 1;
    if (skip_zero && c == 0) {
      q.rrqst[k] = MPI_REQUEST_NULL;
      continue;
    }
    mpi_check(MPI_Irecv(rbase + k * rstride, c, itype, ranks(k + 1), tag, comm, &q.rrqst[k]),
              irecv_text.c_str());
  }
  for (int k = 0; k < n; ++k) {
    const int c = scount ? scount[k] : 1;
    if (skip_zero && c == 0) {
      q.srqst[k] = MPI_REQUEST_NULL;
      continue;
    }
    mpi_check(MPI_Isend(sbase + k * sstride, c, itype, ranks(k + 1), tag, comm, &q.srqst[k]),
              isend_text.c_str());
  }
  mpi_check(MPI_Waitall(n, q.rrqst.data(), q.rstat.data()),
            ("msgp_tables: mpi_waitall rrqst tag=" + t).c_str());
  mpi_check(MPI_Waitall(n, q.srqst.data(), q.sstat.data()),
            ("msgp_tables: mpi_waitall srqst tag=" + t).c_str());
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
  alloc_table(rank_name, rank, n);
  alloc_table(pos_name, pos, Ext(0, nproc - 1));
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
// lower-ranked process also holds, and what this process sends in turn. Both share the node
// neighbours; the names are those of the family's tables and messages.
struct Family {
  struct {
    const char* gl_name;  // "ipgl" / "isgl"
    const orvane_glbl::GlList& gl;
    const Array1<int>& l2g;
    int nres, nall, nglobal;
  } ent;
  struct {
    const char *no_rank, *no_proc, *no_proc_count, *no_proc_list, *not_resident, *is_ghost;
  } stop;  // texts of the failures
  struct {
    const char *nrecv, *irecv, *grecv, *nsend, *isend, *gsend;
  } name;  // of the tables and scratch arrays, for the allocation texts
  struct {
    int count_tag, list_tag;
    bool new_requests;  // the request arrays are made again for this family, texts with "(2)"
  } msg;
  struct {
    Array1<int>& nrecv;
    int& mnrecv;
    Array2<int>& irecv;
    Array1<int>& nsend;
    int& mnsend;
    Array2<int>& isend;
  } out;
};

// The two passes (count, list) take the same path.
template <class Visit>
void receive_sources(const Family& f, bool listing, Visit visit) {
  for (int i = f.ent.nres + 1; i <= f.ent.nall; ++i) {
    const auto e = f.ent.gl.entries(f.ent.l2g(i));
    if (e.size() < 2) {
      errmsg = free_format("comm_table: error1 in ", f.ent.gl_name, ": ", myrank, i, f.ent.l2g(i));
      parallel_abort(errmsg);
    }
    const int r = lowest_other(e);
    if (r == nproc) parallel_abort(f.stop.no_rank);
    if (ranknbr_p(r) == 0) parallel_abort(f.stop.no_proc);
    visit(i, r);
  }
  for (int i = 1; i <= f.ent.nres; ++i) {
    const auto e = f.ent.gl.entries(f.ent.l2g(i));
    if (e.size() < 2 || e[1].rank >= myrank) continue;
    if (ranknbr_p(e[1].rank) == 0)
      parallel_abort(listing ? f.stop.no_proc_list : f.stop.no_proc_count);
    visit(i, e[1].rank);
  }
}

// Receive lists from the ownership rule, the count and list phases with the node neighbours,
// then the send lists as local indices.
void node_or_side_tables(const Family& f, Requests& q) {
  alloc_table(f.name.nrecv, f.out.nrecv, nnbr_p);
  receive_sources(f, false, [&](int, int r) { ++f.out.nrecv(ranknbr_p(r)); });
  f.out.mnrecv = max_of(f.out.nrecv, nnbr_p);
  alloc_table(f.name.irecv, f.out.irecv, f.out.mnrecv, nnbr_p);
  Array2<int> grecv;
  alloc_table(f.name.grecv, grecv, f.out.mnrecv, nnbr_p);
  {
    std::vector<int> fill(std::size_t(nnbr_p) + 1, 0);
    receive_sources(f, true, [&](int i, int r) {
      const int k = ranknbr_p(r);
      const int j = ++fill[k];
      f.out.irecv(j, k) = i;
      grecv(j, k) = f.ent.l2g(i);
    });
  }
  alloc_table(f.name.nsend, f.out.nsend, nnbr_p);
  if (f.msg.new_requests) q.allocate(nnbr_p, " (2)");
  phase(nnbr_p, nbrrank_p, f.msg.count_tag, false, nullptr, f.out.nsend.data(), 1, nullptr,
        f.out.nrecv.data(), 1, q);
  for (int k = 1; k <= nnbr_p; ++k)
    check_count(f.out.nsend(k), f.ent.nres, nbrrank_p(k), f.msg.count_tag);
  f.out.mnsend = max_of(f.out.nsend, nnbr_p);
  alloc_table(f.name.isend, f.out.isend, f.out.mnsend, nnbr_p);
  Array2<int> gsend;
  alloc_table(f.name.gsend, gsend, f.out.mnsend, nnbr_p);
  phase(nnbr_p, nbrrank_p, f.msg.list_tag, true, f.out.nsend.data(), gsend.data(), f.out.mnsend,
        f.out.nrecv.data(), grecv.data(), f.out.mnrecv, q);
  for (int k = 1; k <= nnbr_p; ++k)
    for (int j = 1; j <= f.out.nsend(k); ++j) {
      const int g = gsend(j, k);
      check_global(g, f.ent.nglobal, nbrrank_p(k), f.msg.list_tag);
      if (f.ent.gl.head(g).rank != myrank) parallel_abort(f.stop.not_resident);
      f.out.isend(j, k) = f.ent.gl.head(g).id;
      if (f.out.isend(j, k) > f.ent.nres) parallel_abort(f.stop.is_ghost);
    }
}

// Ghost elements ne+1 .. last, received from their owners in ascending local order: the
// count per neighbour (none may be 0 when `zero_stop` is given), the largest count, the
// local indices and their global numbers. names: the three arrays, for the allocation texts.
void element_receive_lists(int last, const Array1<int>& l2g, int n, const Array1<int>& pos,
                           Array1<int>& nrecv, int& mnrecv, Array2<int>& irecv, Array2<int>& grecv,
                           const char* const (&names)[3], const char* zero_stop) {
  using orvane_glbl::iegrpv;
  using orvane_glbl::ne;
  alloc_table(names[0], nrecv, n);
  for (int ie = ne + 1; ie <= last; ++ie) ++nrecv(pos(iegrpv(l2g(ie))));
  if (zero_stop)
    for (int k = 1; k <= n; ++k)
      if (nrecv(k) == 0) parallel_abort(zero_stop);
  mnrecv = max_of(nrecv, n);
  alloc_table(names[1], irecv, mnrecv, n);
  alloc_table(names[2], grecv, mnrecv, n);
  std::vector<int> fill(std::size_t(n) + 1, 0);
  for (int ie = ne + 1; ie <= last; ++ie) {
    const int k = pos(iegrpv(l2g(ie)));
    const int j = ++fill[k];
    irecv(j, k) = ie;
    grecv(j, k) = l2g(ie);
  }
}

}  // namespace

void msgp_tables() {
  using namespace orvane_glbl;
  if (nproc == 1) return;

  Array1<int> nbr;
  alloc_table("nbr", nbr, Ext(0, nproc - 1));
  Requests q;

  // ---------------------------------------------------------------- elements, first tier
  for (int ie = ne + 1; ie <= nea; ++ie) nbr(iegrpv(ielg(ie))) = 1;
  neighbours(nbr, nnbr, nbrrank, ranknbr, "nbrrank", "ranknbr");
  Array2<int> iegrecv;
  element_receive_lists(nea, ielg, nnbr, ranknbr, nerecv, mnerecv, ierecv, iegrecv,
                        {"nerecv", "ierecv", "iegrecv"}, nullptr);
  q.allocate(nnbr);
  alloc_table("nesend", nesend, nnbr);
  phase(nnbr, nbrrank, 10, false, nullptr, nesend.data(), 1, nullptr, nerecv.data(), 1, q);
  for (int k = 1; k <= nnbr; ++k) check_count(nesend(k), ne, nbrrank(k), 10);
  mnesend = max_of(nesend, nnbr);
  alloc_table("iesend", iesend, mnesend, nnbr);
  Array2<int> iegsend;
  alloc_table("iegsend", iegsend, mnesend, nnbr);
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

  // ---------------------------------------------------------------- nodes, then sides
  // The sides keep the request arrays made for the nodes.
  const Family halves[] = {
      {{"ipgl", ipgl, iplg, np, npa, np_global},
       {"Failed to find a rank", "Failed to find a process", "Failed to find a process (2)",
        "Failed to find a process (3)", "send node not resident!", "send node is ghost!"},
       {"nprecv", "iprecv", "ipgrecv", "npsend", "ipsend", "ipgsend"},
       {20, 21, true},
       {nprecv, mnprecv, iprecv, npsend, mnpsend, ipsend}},
      {{"isgl", isgl, islg, ns, nsa, ns_global},
       {"Failed to find a rank for side", "Failed to find a processor for side (2)",
        "Failed to find a process (4)", "Failed to find a process (5)", "Send side not resident",
        "Send side is ghost"},
       {"nsrecv", "isrecv", "isgrecv", "nssend", "issend", "isgsend"},
       {30, 31, false},
       {nsrecv, mnsrecv, isrecv, nssend, mnssend, issend}}};
  for (const Family& f : halves) node_or_side_tables(f, q);

  // ---------------------------------------------------------------- elements, two tiers
  for (int r = 0; r < nproc; ++r) nbr(r) = 0;
  for (int ie = ne + 1; ie <= nea2; ++ie) {
    const int owner = iegrpv(ielg2(ie));
    if (owner == myrank) parallel_abort("msgp_tables: bomb(1)");
    nbr(owner) = 1;
  }
  neighbours(nbr, nnbr_2t, nbrrank_2t, ranknbr_2t, "nbrrank_2t", "ranknbr_2t");
  if (nnbr_2t == 0) parallel_abort("msgp_tables: nnbr_2t=0");
  Array2<int> iegrecv_2t;
  element_receive_lists(nea2, ielg2, nnbr_2t, ranknbr_2t, nerecv_2t, mnerecv_2t, ierecv_2t,
                        iegrecv_2t, {"nerecv_2t", "ierecv_2t", "iegrecv_2t"},
                        "msgp_tables: 0  recv");
  q.allocate(nnbr_2t);
  alloc_table("nesend_2t", nesend_2t, nnbr_2t);
  phase(nnbr_2t, nbrrank_2t, 15, false, nullptr, nesend_2t.data(), 1, nullptr, nerecv_2t.data(), 1,
        q);
  for (int k = 1; k <= nnbr_2t; ++k) {
    if (nesend_2t(k) < 1) parallel_abort("msgp_tables: 0 send");
    check_count(nesend_2t(k), ne, nbrrank_2t(k), 15);
  }
  mnesend_2t = max_of(nesend_2t, nnbr_2t);
  alloc_table("iesend_2t", iesend_2t, mnesend_2t, nnbr_2t);
  Array2<int> iegsend_2t;
  alloc_table("iegsend_2t", iegsend_2t, mnesend_2t, nnbr_2t);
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
