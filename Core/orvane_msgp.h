// Communication state and the MPI layer: start, stop, barrier, ordered token passing and
// the one fatal path of the model.
#pragma once

#include <mpi.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

namespace orvane_msgp {

inline MPI_Comm comm = MPI_COMM_NULL;    // duplicate of the world communicator [-]
inline int myrank = 0;                   // 0-based rank of this process in comm [-]
inline int nproc = 1;                    // number of processes in comm [-]
inline int ierr = 0;                     // status of the last MPI call [-]
inline MPI_Status istatus;               // status of the last blocking receive
inline MPI_Datatype itype = MPI_INT;     // datatype of the model's 4-byte integers
inline MPI_Datatype rtype = MPI_DOUBLE;  // datatype of the model's 8-byte reals

void parallel_init();
void parallel_finalize();
void parallel_barrier();
void parallel_rrsync(int istep);

// The only way a run stops on an error: writes the abort lines, flushes and closes units
// 1..500, and aborts every process. Exit code 1 when no (or a zero) status is given.
[[noreturn]] void parallel_abort(std::optional<std::string_view> text = std::nullopt,
                                 std::optional<int> status = std::nullopt);

// Checks the status of an MPI call: stores it in ierr and stops, naming the call, when it is
// not MPI_SUCCESS.
inline void mpi_check(int status, const char* call) {
  ierr = status;
  if (status != MPI_SUCCESS) parallel_abort(std::string_view(call), status);
}
// The same for start, stop and barrier, whose failure is reported by the status alone.
inline void mpi_check(int status) {
  ierr = status;
  if (status != MPI_SUCCESS) parallel_abort(std::nullopt, status);
}

// Marks an MPI call whose status the model leaves untested on purpose (say why at the
// call): the status is kept in ierr and nothing else happens.
inline void mpi_unchecked(int status) {
  ierr = status;
}

// ---------------------------------------------------------------- checked reductions
// Over all processes of comm, every result on every process; each stops naming `call` on a
// failed status. Scalars return the result, spans are reduced in place.
template <class T>
MPI_Datatype mpi_type_of() {
  if constexpr (std::is_same_v<T, double>)
    return MPI_DOUBLE;
  else if constexpr (std::is_same_v<T, int>)
    return MPI_INT;
  else if constexpr (std::is_same_v<T, std::int64_t>)
    return MPI_INT64_T;
  else
    static_assert(sizeof(T) == 0, "no MPI datatype for this type");
}
template <class T>
T allreduce(T v, MPI_Op op, const char* call) {
  T out{};
  mpi_check(MPI_Allreduce(&v, &out, 1, mpi_type_of<T>(), op, comm), call);
  return out;
}
template <class T>
void allreduce(std::span<T> v, MPI_Op op, const char* call) {
  mpi_check(MPI_Allreduce(MPI_IN_PLACE, v.data(), int(v.size()), mpi_type_of<T>(), op, comm), call);
}
template <class T>
T allreduce_sum(T v, const char* call) {
  return allreduce(v, MPI_SUM, call);
}
template <class T>
T allreduce_max(T v, const char* call) {
  return allreduce(v, MPI_MAX, call);
}
template <class T>
T allreduce_min(T v, const char* call) {
  return allreduce(v, MPI_MIN, call);
}
template <class T>
void allreduce_sum(std::span<T> v, const char* call) {
  allreduce(v, MPI_SUM, call);
}
template <class T>
void allreduce_max(std::span<T> v, const char* call) {
  allreduce(v, MPI_MAX, call);
}
template <class T>
void allreduce_min(std::span<T> v, const char* call) {
  allreduce(v, MPI_MIN, call);
}
inline bool allreduce_and(bool v, const char* call) {
  return allreduce(int(v), MPI_LAND, call) != 0;
}
inline bool allreduce_or(bool v, const char* call) {
  return allreduce(int(v), MPI_LOR, call) != 0;
}
// Maximum over all processes, on rank 0 only (other ranks get their own value back).
template <class T>
T reduce_max(T v, const char* call) {
  T out = v;
  mpi_check(MPI_Reduce(&v, &out, 1, mpi_type_of<T>(), MPI_MAX, 0, comm), call);
  return out;
}
// Minimum over all processes, on rank 0 only (other ranks get their own value back).
template <class T>
T reduce_min(T v, const char* call) {
  T out = v;
  mpi_check(MPI_Reduce(&v, &out, 1, mpi_type_of<T>(), MPI_MIN, 0, comm), call);
  return out;
}
// The smallest value over all processes and the lowest rank holding it.
struct ValueRank {
  double value;
  int rank;
};
inline ValueRank allreduce_minloc(double v, const char* call) {
  struct {
    double value;
    int rank;
  } in{v, myrank}, out{};
  mpi_check(MPI_Allreduce(&in, &out, 1, MPI_DOUBLE_INT, MPI_MINLOC, comm), call);
  return {out.value, out.rank};
}

// Test hook: when set, parallel_abort hands it the lines it wrote (joined by newlines)
// after writing them and flushing; a hook that throws lets a unit test catch the abort.
inline std::function<void(const std::string&)> abort_hook;

}  // namespace orvane_msgp

// ============================================================ neighbour tables and ghost exchanges
// Built once at start-up by msgp_tables (tables) and msgp_init (datatypes); afterwards only read.
// Lists hold 1-based local indices, (position, neighbour).

#include <vector>

#include "Core/orvane_array.h"

namespace orvane_msgp {

// Elements of the first ghost tier.
inline int nnbr = 0;                 // processes owning a ghost element of this one [-]
inline orvane::Array1<int> nbrrank;  // their ranks, ascending [-] (nnbr)
inline orvane::Array1<int> ranknbr;  // position of a rank in nbrrank, 0 if none [-] (0:nproc-1)
inline orvane::Array1<int> nerecv;   // ghost elements received per neighbour [-] (nnbr)
inline int mnerecv = 0;              // largest nerecv [-]
inline orvane::Array2<int> ierecv;   // local ghost elements received [-] (mnerecv, nnbr)
inline orvane::Array1<int> nesend;   // resident elements sent per neighbour [-] (nnbr)
inline int mnesend = 0;              // largest nesend [-]
inline orvane::Array2<int> iesend;   // local resident elements sent [-] (mnesend, nnbr)

// Nodes and sides share one neighbour list.
inline int nnbr_p = 0;                 // node neighbours [-]
inline orvane::Array1<int> nbrrank_p;  // their ranks, ascending [-] (nnbr_p)
inline orvane::Array1<int> ranknbr_p;  // position in nbrrank_p, 0 if none [-] (0:nproc-1)
inline orvane::Array1<int> nprecv;     // nodes received per neighbour [-] (nnbr_p)
inline int mnprecv = 0;                // largest nprecv [-]
inline orvane::Array2<int>
    iprecv;  // local nodes received: ghosts, then interface [-] (mnprecv, nnbr_p)
inline orvane::Array1<int> npsend;  // resident nodes sent per neighbour [-] (nnbr_p)
inline int mnpsend = 0;             // largest npsend [-]
inline orvane::Array2<int> ipsend;  // local resident nodes sent [-] (mnpsend, nnbr_p)
inline orvane::Array1<int> nsrecv;  // sides received per neighbour [-] (nnbr_p)
inline int mnsrecv = 0;             // largest nsrecv [-]
inline orvane::Array2<int>
    isrecv;  // local sides received: ghosts, then interface [-] (mnsrecv, nnbr_p)
inline orvane::Array1<int> nssend;  // resident sides sent per neighbour [-] (nnbr_p)
inline int mnssend = 0;             // largest nssend [-]
inline orvane::Array2<int> issend;  // local resident sides sent [-] (mnssend, nnbr_p)

// Elements of the two-tier numbering (ne+1 .. nea2 are received).
inline int nnbr_2t = 0;                 // two-tier element neighbours [-]
inline orvane::Array1<int> nbrrank_2t;  // their ranks, ascending [-] (nnbr_2t)
inline orvane::Array1<int> ranknbr_2t;  // position in nbrrank_2t, 0 if none [-] (0:nproc-1)
inline orvane::Array1<int> nerecv_2t;   // elements received per neighbour [-] (nnbr_2t)
inline int mnerecv_2t = 0;              // largest nerecv_2t [-]
inline orvane::Array2<int> ierecv_2t;  // two-tier local elements received [-] (mnerecv_2t, nnbr_2t)
inline orvane::Array1<int> nesend_2t;  // resident elements sent per neighbour [-] (nnbr_2t)
inline int mnesend_2t = 0;             // largest nesend_2t [-]
inline orvane::Array2<int> iesend_2t;  // two-tier local elements sent [-] (mnesend_2t, nnbr_2t)

// Exchange datatypes, one family per kind (one entry per neighbour of the kind's entity):
// committed indexed-block datatypes picking the entries sent / received straight out of the
// caller's array, and the requests and statuses of the current exchange. Node and side
// handles stay unset for a direction whose count is 0.
#define ORVANE_EXCHANGE_FAMILY(p)                              \
  inline std::vector<MPI_Datatype> p##send_type, p##recv_type; \
  inline std::vector<MPI_Request> p##send_rqst, p##recv_rqst;  \
  inline std::vector<MPI_Status> p##send_stat, p##recv_stat;
ORVANE_EXCHANGE_FAMILY(e2d)
ORVANE_EXCHANGE_FAMILY(e2di)
ORVANE_EXCHANGE_FAMILY(e3dw)
ORVANE_EXCHANGE_FAMILY(p2d)
ORVANE_EXCHANGE_FAMILY(p2di)
ORVANE_EXCHANGE_FAMILY(p2d_9_)
ORVANE_EXCHANGE_FAMILY(p3dw)
ORVANE_EXCHANGE_FAMILY(s2d)
ORVANE_EXCHANGE_FAMILY(s2d_9_)
ORVANE_EXCHANGE_FAMILY(s2di)
ORVANE_EXCHANGE_FAMILY(s3dw)
ORVANE_EXCHANGE_FAMILY(s3d_5_)
ORVANE_EXCHANGE_FAMILY(s3d_4_)
ORVANE_EXCHANGE_FAMILY(s3d_2_)
ORVANE_EXCHANGE_FAMILY(s3d_tr2_)
ORVANE_EXCHANGE_FAMILY(p3d_2_)
ORVANE_EXCHANGE_FAMILY(p3d_3_)
ORVANE_EXCHANGE_FAMILY(p3d_4_)
ORVANE_EXCHANGE_FAMILY(p3d_tr_)
ORVANE_EXCHANGE_FAMILY(e3d_tr2_)
ORVANE_EXCHANGE_FAMILY(e3d_2_)
ORVANE_EXCHANGE_FAMILY(e2di_2t_)
ORVANE_EXCHANGE_FAMILY(e3d_2t_tr_)
#undef ORVANE_EXCHANGE_FAMILY

// Neighbour tables: collective, once, after the full grid read and dump_hgrid.
void msgp_tables();
// Exchange datatypes from the tables: collective, once, right after msgp_tables.
void msgp_init();
// Frees the datatypes and clears the tables, so that a test can build another grid's tables
// in the same process. Collective like msgp_tables.
void msgp_reset();

// Ghost exchanges. Each takes the model array (entity index last, starting at local index 1)
// and overwrites its ghost entries (and, for nodes and sides, the interface entries a
// lower-ranked process holds as resident) with the responsible process's values.
// Collective over all processes; with one process they return at once.
void exchange_e2d(orvane::Array1<double>& a);        // (nea)
void exchange_e3dw(orvane::Array2<double>& a);       // (nvrt, nea)
void exchange_e3d_2(orvane::Array3<double>& a);      // (2, nvrt, nea)
void exchange_e3d_tr2(orvane::Array3<double>& a);    // (ntracers, nvrt, nea)
void exchange_e2di(orvane::Array1<int>& a);          // (nea)
void exchange_e2di_2t(orvane::Array1<int>& a);       // (nea2)
void exchange_e3d_2t_tr(orvane::Array3<double>& a);  // (ntracers, nvrt, nea2)
void exchange_p2d(orvane::Array1<double>& a);        // (npa)
void exchange_p3dw(orvane::Array2<double>& a);       // (nvrt, npa)
void exchange_p2d_9(orvane::Array3<double>& a);      // (3, 3, npa)
void exchange_p2di(orvane::Array1<int>& a);          // (npa)
void exchange_p3d_2(orvane::Array3<double>& a);      // (2, nvrt, npa)
void exchange_p3d_tr(orvane::Array3<double>& a);     // (ntracers, nvrt, npa)
void exchange_p3d_3(orvane::Array3<double>& a);      // (3, nvrt, npa)
void exchange_p3d_4(orvane::Array3<double>& a);      // (4, nvrt, npa)
void exchange_s2d(orvane::Array1<double>& a);        // (nsa)
void exchange_s3dw(orvane::Array2<double>& a);       // (nvrt, nsa)
void exchange_s3d_4(orvane::Array3<double>& a);      // (4, nvrt, nsa)
void exchange_s3d_2(orvane::Array3<double>& a);      // (2, nvrt, nsa)
void exchange_s3d_tr2(orvane::Array3<double>& a);    // (ntracers, nvrt, nsa)
void exchange_s2di(orvane::Array1<int>& a);          // (nsa)
void exchange_s2d_9(orvane::Array2<double>& a);      // (9, nsa)
void exchange_s3d_5(orvane::Array3<double>& a);      // (5, nvrt, nsa)

}  // namespace orvane_msgp
