// Exchange datatypes and the ghost exchanges: one committed indexed-block datatype per
// neighbour and direction picks the entries straight out of the caller's array.
#include <climits>
#include <cstdint>
#include <iterator>
#include <string>
#include <type_traits>
#include <vector>

#include "Core/orvane_alloc.h"
#include "Core/orvane_format.h"
#include "Core/orvane_glbl.h"
#include "Core/orvane_msgp.h"

namespace orvane_msgp {

using namespace orvane;

namespace {

enum class Entity { element, element_2t, node, side };

// What a tracer kind does when there are no tracers.
enum class NoTracers {
  runs,     // built and run like any kind (the two-tier tracer kind moves empty blocks)
  returns,  // built, but the exchange returns at once
  unbuilt   // no datatypes, and the exchange returns at once
};

// Every exchange kind, in the order msgp_init builds them: routine suffix, family prefix,
// array type, entity, integer data (itype, else rtype), values per level (or per entity when
// not per level), times nvrt, times ntracers, tag, and what it does without tracers. The
// kind table, its index and the exchange routines are all made from this one list; the
// table names each family variable of the header and the routines are defined by their
// qualified names, so a kind the header lacks, or a routine of another argument type, does
// not compile.
#define ORVANE_EXCHANGE_KINDS(X)                                                   \
  X(e2d, e2d, Array1<double>, element, false, 1, false, false, 10, runs)           \
  X(e2di, e2di, Array1<int>, element, true, 1, false, false, 41, runs)             \
  X(e3dw, e3dw, Array2<double>, element, false, 1, true, false, 11, runs)          \
  X(p2d, p2d, Array1<double>, node, false, 1, false, false, 20, runs)              \
  X(p2di, p2di, Array1<int>, node, true, 1, false, false, 23, runs)                \
  X(p2d_9, p2d_9_, Array3<double>, node, false, 9, false, false, 22, runs)         \
  X(p3dw, p3dw, Array2<double>, node, false, 1, true, false, 21, runs)             \
  X(s2d, s2d, Array1<double>, side, false, 1, false, false, 30, runs)              \
  X(s2d_9, s2d_9_, Array2<double>, side, false, 9, false, false, 37, runs)         \
  X(s2di, s2di, Array1<int>, side, true, 1, false, false, 35, runs)                \
  X(s3dw, s3dw, Array2<double>, side, false, 1, true, false, 31, runs)             \
  X(s3d_5, s3d_5_, Array3<double>, side, false, 5, true, false, 40, runs)          \
  X(s3d_4, s3d_4_, Array3<double>, side, false, 4, true, false, 32, runs)          \
  X(s3d_2, s3d_2_, Array3<double>, side, false, 2, true, false, 33, runs)          \
  X(s3d_tr2, s3d_tr2_, Array3<double>, side, false, 1, true, true, 34, unbuilt)    \
  X(p3d_2, p3d_2_, Array3<double>, node, false, 2, true, false, 24, runs)          \
  X(p3d_3, p3d_3_, Array3<double>, node, false, 3, true, false, 26, runs)          \
  X(p3d_4, p3d_4_, Array3<double>, node, false, 4, true, false, 27, runs)          \
  X(p3d_tr, p3d_tr_, Array3<double>, node, false, 1, true, true, 25, unbuilt)      \
  X(e3d_tr2, e3d_tr2_, Array3<double>, element, false, 1, true, true, 14, returns) \
  X(e3d_2, e3d_2_, Array3<double>, element, false, 2, true, false, 13, runs)       \
  X(e2di_2t, e2di_2t_, Array1<int>, element_2t, true, 1, false, false, 17, runs)   \
  X(e3d_2t_tr, e3d_2t_tr_, Array3<double>, element_2t, false, 1, true, true, 18, runs)

// One kind of exchange: its entity, the values moved per entity and its datatype family.
struct Kind {
  const char* routine;  // routine name, for the messages
  const char* prefix;   // family prefix of the variable names
  Entity ent;
  bool integer;  // itype, else rtype
  int factor;    // values per level (or per entity when not per level)
  bool levels;   // times nvrt
  bool tracers;  // times ntracers
  int tag;
  NoTracers without_tracers;
  // Failure texts of the exchange's MPI calls.
  const char* irecv_text;
  const char* isend_text;
  const char* wait_recv_text;
  const char* wait_send_text;
  std::vector<MPI_Datatype>& send_type;
  std::vector<MPI_Datatype>& recv_type;
  std::vector<MPI_Request>& send_rqst;
  std::vector<MPI_Request>& recv_rqst;
  std::vector<MPI_Status>& send_stat;
  std::vector<MPI_Status>& recv_stat;
  bool built = false;  // family allocated by msgp_init
  // Values per entity of the datatypes; -1 until msgp_init, so that no array passes.
  std::int64_t block = -1;
  int max_entity = 0;  // largest local index the lists address
};

#define ORVANE_KIND(name, prefix, array, ent, integer, factor, levels, tracers, tag, without) \
  Kind{"exchange_" #name,                                                                     \
       #prefix,                                                                               \
       Entity::ent,                                                                           \
       integer,                                                                               \
       factor,                                                                                \
       levels,                                                                                \
       tracers,                                                                               \
       tag,                                                                                   \
       NoTracers::without,                                                                    \
       "exchange_" #name ": irecv tag=" #tag,                                                 \
       "exchange_" #name ": isend tag=" #tag,                                                 \
       "exchange_" #name ": waitall recv",                                                    \
       "exchange_" #name ": waitall send",                                                    \
       prefix##send_type,                                                                     \
       prefix##recv_type,                                                                     \
       prefix##send_rqst,                                                                     \
       prefix##recv_rqst,                                                                     \
       prefix##send_stat,                                                                     \
       prefix##recv_stat},
Kind kinds[] = {ORVANE_EXCHANGE_KINDS(ORVANE_KIND)};
#undef ORVANE_KIND

#define ORVANE_INDEX(name, ...) k_##name,
enum KindIndex { ORVANE_EXCHANGE_KINDS(ORVANE_INDEX) };
#undef ORVANE_INDEX

// Each kind has a tag of its own, so that messages of different kinds never match.
#define ORVANE_TAG(name, prefix, array, ent, integer, factor, levels, tracers, tag, without) tag,
constexpr int kind_tags[] = {ORVANE_EXCHANGE_KINDS(ORVANE_TAG)};
#undef ORVANE_TAG
constexpr bool tags_distinct() {
  for (std::size_t i = 0; i < std::size(kind_tags); ++i)
    for (std::size_t j = 0; j < i; ++j)
      if (kind_tags[i] == kind_tags[j]) return false;
  return true;
}
static_assert(tags_distinct());

// The neighbour tables of one entity.
struct Tables {
  int n;
  const Array1<int>& rank;
  const Array1<int>& nsend;
  const Array2<int>& isend;
  const Array1<int>& nrecv;
  const Array2<int>& irecv;
};

Tables tables_of(Entity e) {
  switch (e) {
    case Entity::element:
      return {nnbr, nbrrank, nesend, iesend, nerecv, ierecv};
    case Entity::element_2t:
      return {nnbr_2t, nbrrank_2t, nesend_2t, iesend_2t, nerecv_2t, ierecv_2t};
    case Entity::node:
      return {nnbr_p, nbrrank_p, npsend, ipsend, nprecv, iprecv};
    case Entity::side:
      break;
  }
  return {nnbr_p, nbrrank_p, nssend, issend, nsrecv, isrecv};
}

bool is_element(Entity e) {
  return e == Entity::element || e == Entity::element_2t;
}

// The variable name in the messages of msgp_init.
std::string var_name(const Kind& k, const char* what) {
  return std::string(k.prefix) + what;
}

template <class T>
void alloc_handles(std::vector<T>& v, int n, T init, const std::string& name) {
  assign_or_stop("msgp_init: " + name + " allocation failure", v, std::size_t(n), init);
}

// Creates and commits the datatype of one neighbour and direction. Displacements are formed
// in 64 bits: a grid of many entities with long blocks can leave the range of an int.
void make_type(const Kind& k, bool send, int count, const Array2<int>& list, int col,
               Array1<int>& dspl, MPI_Datatype& type) {
  const std::string var = var_name(k, send ? "send_type" : "recv_type");
  const std::string create_text =
      (std::string(k.prefix) == "e3dw" || std::string(k.prefix) == "p3dw" ||
       std::string(k.prefix) == "s3dw")
          ? std::string("msgp_init: create ") + k.prefix + " " + var
          : "msgp_init: create " + var;
  if (k.block > INT_MAX) parallel_abort(create_text);
  int* d = dspl.data();
  for (int j = 1; j <= count; ++j) {
    const std::int64_t disp = (std::int64_t(list(j, col)) - 1) * k.block;
    if (disp < 0 || disp > INT_MAX) parallel_abort(create_text);
    d[j - 1] = int(disp);
  }
  mpi_check(MPI_Type_create_indexed_block(count, int(k.block), d, k.integer ? itype : rtype, &type),
            create_text.c_str());
  mpi_check(MPI_Type_commit(&type), ("msgp_init: commit " + var).c_str());
}

std::int64_t block_of(const Kind& k) {
  std::int64_t b = k.factor;
  if (k.levels) b *= orvane_glbl::nvrt;
  if (k.tracers) b *= orvane_glbl::ntracers;
  return b;
}

// Why an array failed the shape test of its exchange; stops the run.
[[noreturn]] void wrong_array(const Kind& k, int first, std::int64_t block, int entities) {
  using orvane_glbl::errmsg;
  if (!k.built) parallel_abort(std::string(k.routine) + ": msgp_init not called");
  if (first != 1)
    errmsg = free_format(k.routine, ": array's first entity expected", 1, "given", first);
  else if (block != k.block && block <= INT_MAX && k.block <= INT_MAX)
    errmsg =
        free_format(k.routine, ": array block length expected", int(k.block), "given", int(block));
  else if (block != k.block)
    errmsg = free_format(k.routine, ": array block length expected", k.block, "given", block);
  else
    errmsg = free_format(k.routine, ": array entities expected at least", k.max_entity, "given",
                         entities);
  parallel_abort(errmsg);
}

template <class T, int N>
void exchange(Kind& k, Array<T, N>& a) {
  if (nproc == 1) return;
  if (orvane_glbl::ntracers <= 0 && k.without_tracers != NoTracers::runs) return;
  // The datatypes address the array from its first value, a fixed block per entity, up to
  // the largest local index of the lists: one test against what msgp_init fixed (a kind
  // not built there passes no array), in every build.
  std::int64_t block = 1;
  for (int d = 1; d < N; ++d) block *= a.extent(d);
  const int first = a.lbound(N), entities = a.extent(N);
  if ((first != 1) | (block != k.block) | (entities < k.max_entity)) [[unlikely]]
    wrong_array(k, first, block, entities);
  const Tables t = tables_of(k.ent);
  const bool all = is_element(k.ent);
  T* base = a.data();
  for (int i = 1; i <= t.n; ++i) {
    if (!all && t.nrecv(i) == 0) {
      k.recv_rqst[i - 1] = MPI_REQUEST_NULL;
      continue;
    }
    mpi_check(MPI_Irecv(base, 1, k.recv_type[i - 1], t.rank(i), k.tag, comm, &k.recv_rqst[i - 1]),
              k.irecv_text);
  }
  for (int i = 1; i <= t.n; ++i) {
    if (!all && t.nsend(i) == 0) {
      k.send_rqst[i - 1] = MPI_REQUEST_NULL;
      continue;
    }
    mpi_check(MPI_Isend(base, 1, k.send_type[i - 1], t.rank(i), k.tag, comm, &k.send_rqst[i - 1]),
              k.isend_text);
  }
  mpi_check(MPI_Waitall(t.n, k.recv_rqst.data(), k.recv_stat.data()), k.wait_recv_text);
  mpi_check(MPI_Waitall(t.n, k.send_rqst.data(), k.send_stat.data()), k.wait_send_text);
}

}  // namespace

void msgp_init() {
  if (nproc == 1) return;

  // One pair of displacement work arrays, as long as the longest list of any family.
  int mx = 1;
  for (int m : {mnesend, mnerecv, mnpsend, mnprecv, mnssend, mnsrecv, mnesend_2t, mnerecv_2t})
    mx = m > mx ? m : mx;
  Array1<int> dspl_send, dspl_recv;
  AllocGroup("msgp_init: dspl allocation failure")(dspl_send, mx)(dspl_recv, mx);

  for (Kind& k : kinds) {
    if (orvane_glbl::ntracers <= 0 && k.without_tracers == NoTracers::unbuilt) continue;
    const Tables t = tables_of(k.ent);
    const int n = t.n;
    // A second call finds the family in place.
    if (k.built) parallel_abort("msgp_init: " + var_name(k, "send_rqst") + " allocation failure");
    alloc_handles(k.send_rqst, n, MPI_REQUEST_NULL, var_name(k, "send_rqst"));
    alloc_handles(k.send_stat, n, MPI_Status{}, var_name(k, "send_stat"));
    alloc_handles(k.recv_rqst, n, MPI_REQUEST_NULL, var_name(k, "recv_rqst"));
    alloc_handles(k.recv_stat, n, MPI_Status{}, var_name(k, "recv_stat"));
    alloc_handles(k.send_type, n, MPI_DATATYPE_NULL, var_name(k, "send_type"));
    alloc_handles(k.recv_type, n, MPI_DATATYPE_NULL,
                  std::string(k.prefix) == "p2d_9_" ? std::string("p2d_9_drecv_type")
                                                    : var_name(k, "recv_type"));
    k.built = true;
    k.block = block_of(k);
    k.max_entity = 0;
    const bool all = is_element(k.ent);
    for (int i = 1; i <= n; ++i) {
      for (int j = 1; j <= t.nsend(i); ++j)
        k.max_entity = t.isend(j, i) > k.max_entity ? t.isend(j, i) : k.max_entity;
      for (int j = 1; j <= t.nrecv(i); ++j)
        k.max_entity = t.irecv(j, i) > k.max_entity ? t.irecv(j, i) : k.max_entity;
      if (all || t.nsend(i) != 0)
        make_type(k, true, t.nsend(i), t.isend, i, dspl_send, k.send_type[i - 1]);
      if (all || t.nrecv(i) != 0)
        make_type(k, false, t.nrecv(i), t.irecv, i, dspl_recv, k.recv_type[i - 1]);
    }
  }
}

void msgp_reset() {
  for (Kind& k : kinds) {
    for (auto* v : {&k.send_type, &k.recv_type})
      for (MPI_Datatype& t : *v)
        // A handle that cannot be freed is only lost: the tables of the next grid do not
        // depend on it.
        if (t != MPI_DATATYPE_NULL) mpi_unchecked(MPI_Type_free(&t));
    k.send_type.clear(), k.recv_type.clear(), k.send_rqst.clear(), k.recv_rqst.clear();
    k.send_stat.clear(), k.recv_stat.clear();
    k.built = false, k.block = -1, k.max_entity = 0;
  }
  release(nbrrank, ranknbr, nerecv, nesend, nbrrank_p, ranknbr_p, nprecv, npsend, nsrecv, nssend,
          nbrrank_2t, ranknbr_2t, nerecv_2t, nesend_2t, ierecv, iesend, iprecv, ipsend, isrecv,
          issend, ierecv_2t, iesend_2t);
  nnbr = nnbr_p = nnbr_2t = 0;
  mnerecv = mnesend = mnprecv = mnpsend = mnsrecv = mnssend = mnerecv_2t = mnesend_2t = 0;
}

}  // namespace orvane_msgp

// The exchange routines, defined by their qualified names: each must match its declaration,
// and its array's values the kind's datatype.
#define ORVANE_ROUTINE(name, prefix, array, ent, integer, ...)                                   \
  void orvane_msgp::exchange_##name(orvane::array& a) {                                          \
    static_assert(std::is_same_v<std::remove_reference_t<decltype(*a.data())>, int> == integer); \
    exchange(kinds[k_##name], a);                                                                \
  }
ORVANE_EXCHANGE_KINDS(ORVANE_ROUTINE)
#undef ORVANE_ROUTINE
#undef ORVANE_EXCHANGE_KINDS
