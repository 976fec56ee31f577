// Exchange datatypes and the ghost exchanges: one committed indexed-block datatype per
// neighbour and direction picks the entries straight out of the caller's array.
#include <climits>
#include <cstdint>
#include <new>
#include <string>

#include "Core/orvane_format.h"
#include "Core/orvane_glbl.h"
#include "Core/orvane_msgp.h"

namespace orvane_msgp {

using namespace orvane;

namespace {

enum class Entity { element, element_2t, node, side };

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
  std::vector<MPI_Datatype>& send_type;
  std::vector<MPI_Datatype>& recv_type;
  std::vector<MPI_Request>& send_rqst;
  std::vector<MPI_Request>& recv_rqst;
  std::vector<MPI_Status>& send_stat;
  std::vector<MPI_Status>& recv_stat;
  bool built = false;  // family allocated by msgp_init
  int block = 0;       // values per entity when the datatypes were made
  int max_entity = 0;  // largest local index the lists address
};

#define ORVANE_KIND(routine, prefix, ent, integer, factor, levels, tracers, tag)     \
  Kind {                                                                             \
    routine, #prefix, ent, integer, factor, levels, tracers, tag, prefix##send_type, \
        prefix##recv_type, prefix##send_rqst, prefix##recv_rqst, prefix##send_stat,  \
        prefix##recv_stat                                                            \
  }

// In the order msgp_init builds them.
Kind kinds[] = {
    ORVANE_KIND("exchange_e2d", e2d, Entity::element, false, 1, false, false, 10),
    ORVANE_KIND("exchange_e2di", e2di, Entity::element, true, 1, false, false, 41),
    ORVANE_KIND("exchange_e3dw", e3dw, Entity::element, false, 1, true, false, 11),
    ORVANE_KIND("exchange_p2d", p2d, Entity::node, false, 1, false, false, 20),
    ORVANE_KIND("exchange_p2di", p2di, Entity::node, true, 1, false, false, 23),
    ORVANE_KIND("exchange_p2d_9", p2d_9_, Entity::node, false, 9, false, false, 22),
    ORVANE_KIND("exchange_p3dw", p3dw, Entity::node, false, 1, true, false, 21),
    ORVANE_KIND("exchange_s2d", s2d, Entity::side, false, 1, false, false, 30),
    ORVANE_KIND("exchange_s2d_9", s2d_9_, Entity::side, false, 9, false, false, 37),
    ORVANE_KIND("exchange_s2di", s2di, Entity::side, true, 1, false, false, 35),
    ORVANE_KIND("exchange_s3dw", s3dw, Entity::side, false, 1, true, false, 31),
    ORVANE_KIND("exchange_s3d_5", s3d_5_, Entity::side, false, 5, true, false, 40),
    ORVANE_KIND("exchange_s3d_4", s3d_4_, Entity::side, false, 4, true, false, 32),
    ORVANE_KIND("exchange_s3d_2", s3d_2_, Entity::side, false, 2, true, false, 33),
    ORVANE_KIND("exchange_s3d_tr2", s3d_tr2_, Entity::side, false, 1, true, true, 34),
    ORVANE_KIND("exchange_p3d_2", p3d_2_, Entity::node, false, 2, true, false, 24),
    ORVANE_KIND("exchange_p3d_3", p3d_3_, Entity::node, false, 3, true, false, 26),
    ORVANE_KIND("exchange_p3d_4", p3d_4_, Entity::node, false, 4, true, false, 27),
    ORVANE_KIND("exchange_p3d_tr", p3d_tr_, Entity::node, false, 1, true, true, 25),
    ORVANE_KIND("exchange_e3d_tr2", e3d_tr2_, Entity::element, false, 1, true, true, 14),
    ORVANE_KIND("exchange_e3d_2", e3d_2_, Entity::element, false, 2, true, false, 13),
    ORVANE_KIND("exchange_e2di_2t", e2di_2t_, Entity::element_2t, true, 1, false, false, 17),
    ORVANE_KIND("exchange_e3d_2t_tr", e3d_2t_tr_, Entity::element_2t, false, 1, true, true, 18),
};
#undef ORVANE_KIND

enum KindIndex {
  k_e2d,
  k_e2di,
  k_e3dw,
  k_p2d,
  k_p2di,
  k_p2d_9,
  k_p3dw,
  k_s2d,
  k_s2d_9,
  k_s2di,
  k_s3dw,
  k_s3d_5,
  k_s3d_4,
  k_s3d_2,
  k_s3d_tr2,
  k_p3d_2,
  k_p3d_3,
  k_p3d_4,
  k_p3d_tr,
  k_e3d_tr2,
  k_e3d_2,
  k_e2di_2t,
  k_e3d_2t_tr
};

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
  try {
    v.assign(std::size_t(n), init);
  } catch (const std::bad_alloc&) {
    parallel_abort("msgp_init: " + name + " allocation failure");
  }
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
  int* d = dspl.data();
  for (int j = 1; j <= count; ++j) {
    const std::int64_t disp = (std::int64_t(list(j, col)) - 1) * std::int64_t(k.block);
    if (disp < 0 || disp > INT_MAX) parallel_abort(create_text);
    d[j - 1] = int(disp);
  }
  ierr = MPI_Type_create_indexed_block(count, k.block, d, k.integer ? itype : rtype, &type);
  if (ierr != MPI_SUCCESS) parallel_abort(create_text, ierr);
  ierr = MPI_Type_commit(&type);
  if (ierr != MPI_SUCCESS) parallel_abort("msgp_init: commit " + var, ierr);
}

int block_of(const Kind& k) {
  std::int64_t b = k.factor;
  if (k.levels) b *= orvane_glbl::nvrt;
  if (k.tracers) b *= orvane_glbl::ntracers;
  return int(b);
}

template <class T, int N>
void check_array(const Kind& k, const Array<T, N>& a) {
#ifdef ORVANE_BOUNDS_CHECK
  // The datatypes address the array from its first value with a fixed block per entity.
  std::int64_t block = 1;
  for (int d = 1; d < N; ++d) block *= a.extent(d);
  const std::int64_t entities = a.extent(N);
  if (!a.allocated() || a.lbound(N) != 1) {
    orvane_glbl::errmsg = free_format(
        k.routine, ": array does not start at entity 1:", a.allocated() ? a.lbound(N) : 0);
    parallel_abort(orvane_glbl::errmsg);
  }
  if (block != k.block) {
    orvane_glbl::errmsg =
        free_format(k.routine, ": array block length", std::int64_t(block), "expected", k.block);
    parallel_abort(orvane_glbl::errmsg);
  }
  if (entities < k.max_entity) {
    orvane_glbl::errmsg = free_format(k.routine, ": array entities", std::int64_t(entities),
                                      "tables address", k.max_entity);
    parallel_abort(orvane_glbl::errmsg);
  }
#else
  (void)k;
  (void)a;
#endif
}

template <class T, int N>
void exchange(Kind& k, Array<T, N>& a) {
  if (nproc == 1) return;
  // Without tracers these three have nothing to move; the two-tier tracer kind moves
  // empty blocks.
  if (orvane_glbl::ntracers <= 0 &&
      (&k == &kinds[k_e3d_tr2] || &k == &kinds[k_p3d_tr] || &k == &kinds[k_s3d_tr2]))
    return;
  if (!k.built) parallel_abort(std::string(k.routine) + ": msgp_init not called");
  check_array(k, a);
  const Tables t = tables_of(k.ent);
  const bool all = is_element(k.ent);
  const std::string tag = std::to_string(k.tag);
  T* base = a.data();
  for (int i = 1; i <= t.n; ++i) {
    if (!all && t.nrecv(i) == 0) {
      k.recv_rqst[i - 1] = MPI_REQUEST_NULL;
      continue;
    }
    ierr = MPI_Irecv(base, 1, k.recv_type[i - 1], t.rank(i), k.tag, comm, &k.recv_rqst[i - 1]);
    if (ierr != MPI_SUCCESS) parallel_abort(std::string(k.routine) + ": irecv tag=" + tag, ierr);
  }
  for (int i = 1; i <= t.n; ++i) {
    if (!all && t.nsend(i) == 0) {
      k.send_rqst[i - 1] = MPI_REQUEST_NULL;
      continue;
    }
    ierr = MPI_Isend(base, 1, k.send_type[i - 1], t.rank(i), k.tag, comm, &k.send_rqst[i - 1]);
    if (ierr != MPI_SUCCESS) parallel_abort(std::string(k.routine) + ": isend tag=" + tag, ierr);
  }
  ierr = MPI_Waitall(t.n, k.recv_rqst.data(), k.recv_stat.data());
  if (ierr != MPI_SUCCESS) parallel_abort(std::string(k.routine) + ": waitall recv", ierr);
  ierr = MPI_Waitall(t.n, k.send_rqst.data(), k.send_stat.data());
  if (ierr != MPI_SUCCESS) parallel_abort(std::string(k.routine) + ": waitall send", ierr);
}

}  // namespace

void msgp_init() {
  if (nproc == 1) return;

  // One pair of displacement work arrays, as long as the longest list of any family.
  int mx = 1;
  for (int m : {mnesend, mnerecv, mnpsend, mnprecv, mnssend, mnsrecv, mnesend_2t, mnerecv_2t})
    mx = m > mx ? m : mx;
  Array1<int> dspl_send, dspl_recv;
  if (!dspl_send.allocate(mx) || !dspl_recv.allocate(mx))
    parallel_abort("msgp_init: dspl allocation failure");

  for (Kind& k : kinds) {
    // The node and side tracer kinds get no datatypes without tracers.
    if (orvane_glbl::ntracers <= 0 && (&k == &kinds[k_p3d_tr] || &k == &kinds[k_s3d_tr2])) continue;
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
        if (t != MPI_DATATYPE_NULL) MPI_Type_free(&t);
    k.send_type.clear(), k.recv_type.clear(), k.send_rqst.clear(), k.recv_rqst.clear();
    k.send_stat.clear(), k.recv_stat.clear();
    k.built = false, k.block = 0, k.max_entity = 0;
  }
  for (Array1<int>* a :
       {&nbrrank, &ranknbr, &nerecv, &nesend, &nbrrank_p, &ranknbr_p, &nprecv, &npsend, &nsrecv,
        &nssend, &nbrrank_2t, &ranknbr_2t, &nerecv_2t, &nesend_2t})
    a->deallocate();
  for (Array2<int>* a :
       {&ierecv, &iesend, &iprecv, &ipsend, &isrecv, &issend, &ierecv_2t, &iesend_2t})
    a->deallocate();
  nnbr = nnbr_p = nnbr_2t = 0;
  mnerecv = mnesend = mnprecv = mnpsend = mnsrecv = mnssend = mnerecv_2t = mnesend_2t = 0;
}

void exchange_e2d(Array1<double>& a) {
  exchange(kinds[k_e2d], a);
}
void exchange_e3dw(Array2<double>& a) {
  exchange(kinds[k_e3dw], a);
}
void exchange_e3d_2(Array3<double>& a) {
  exchange(kinds[k_e3d_2], a);
}
void exchange_e3d_tr2(Array3<double>& a) {
  exchange(kinds[k_e3d_tr2], a);
}
void exchange_e2di(Array1<int>& a) {
  exchange(kinds[k_e2di], a);
}
void exchange_e2di_2t(Array1<int>& a) {
  exchange(kinds[k_e2di_2t], a);
}
void exchange_e3d_2t_tr(Array3<double>& a) {
  exchange(kinds[k_e3d_2t_tr], a);
}
void exchange_p2d(Array1<double>& a) {
  exchange(kinds[k_p2d], a);
}
void exchange_p3dw(Array2<double>& a) {
  exchange(kinds[k_p3dw], a);
}
void exchange_p2d_9(Array3<double>& a) {
  exchange(kinds[k_p2d_9], a);
}
void exchange_p2di(Array1<int>& a) {
  exchange(kinds[k_p2di], a);
}
void exchange_p3d_2(Array3<double>& a) {
  exchange(kinds[k_p3d_2], a);
}
void exchange_p3d_tr(Array3<double>& a) {
  exchange(kinds[k_p3d_tr], a);
}
void exchange_p3d_3(Array3<double>& a) {
  exchange(kinds[k_p3d_3], a);
}
void exchange_p3d_4(Array3<double>& a) {
  exchange(kinds[k_p3d_4], a);
}
void exchange_s2d(Array1<double>& a) {
  exchange(kinds[k_s2d], a);
}
void exchange_s3dw(Array2<double>& a) {
  exchange(kinds[k_s3dw], a);
}
void exchange_s3d_4(Array3<double>& a) {
  exchange(kinds[k_s3d_4], a);
}
void exchange_s3d_2(Array3<double>& a) {
  exchange(kinds[k_s3d_2], a);
}
void exchange_s3d_tr2(Array3<double>& a) {
  exchange(kinds[k_s3d_tr2], a);
}
void exchange_s2di(Array1<int>& a) {
  exchange(kinds[k_s2di], a);
}
void exchange_s2d_9(Array2<double>& a) {
  exchange(kinds[k_s2d_9], a);
}
void exchange_s3d_5(Array3<double>& a) {
  exchange(kinds[k_s3d_5], a);
}

}  // namespace orvane_msgp
