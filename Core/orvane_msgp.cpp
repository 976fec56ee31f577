#include "Core/orvane_msgp.h"

#include <cstdlib>

#include "Core/orvane_format.h"
#include "Core/orvane_glbl.h"
#include "Core/orvane_units.h"

namespace orvane_msgp {

using namespace orvane;

// Start, stop and barrier report a failure by the MPI status alone.
void parallel_init() {
  mpi_check(MPI_Init(nullptr, nullptr));
  mpi_check(MPI_Comm_dup(MPI_COMM_WORLD, &comm));
  mpi_check(MPI_Comm_size(comm, &nproc));
  mpi_check(MPI_Comm_rank(comm, &myrank));
}

void parallel_finalize() {
  mpi_check(MPI_Finalize());
}

void parallel_barrier() {
  mpi_check(MPI_Barrier(comm));
}

void parallel_rrsync(int istep) {
  if (nproc == 1 || istep == 0) return;
  const int last = nproc - 1;
  int token = 1;
  int dummy = 0;
  // The failure text names the peer and the tag; it is composed before the call, which
  // happens a few times per run.
  auto send = [&](int dest, int tag) {
    orvane_glbl::errmsg = free_format("PARALLEL_RRSYNC: send start msg: ", dest, tag);
    mpi_check(MPI_Ssend(&token, 1, itype, dest, tag, comm), orvane_glbl::errmsg.str().c_str());
  };
  auto recv = [&](int src, int tag) {
    orvane_glbl::errmsg = free_format("PARALLEL_RRSYNC: recv start msg: ", src, tag);
    mpi_check(MPI_Recv(&dummy, 1, itype, src, tag, comm, &istatus),
              orvane_glbl::errmsg.str().c_str());
  };
  if (istep == 1) {
    if (myrank > 0) recv(myrank - 1, 1);
  } else if (istep >= 2) {
    if (myrank < last) {
      send(myrank + 1, istep - 1);
      recv(myrank == 0 ? last : myrank - 1, istep);
    } else {
      send(0, istep);
      recv(myrank - 1, istep);
    }
  } else {
    const int k = -istep;
    if (myrank < last) send(myrank + 1, k);
    parallel_barrier();
  }
}

void parallel_abort(std::optional<std::string_view> text, std::optional<int> status) {
  const bool fatal_open = unit_is_open(unit::fatal_errors);
  std::string lines;
  auto emit = [&](const std::string& line) {
    write_line(unit::stdout_unit, line);
    if (fatal_open) write_line(unit::fatal_errors, line);
    if (!lines.empty()) lines += '\n';
    lines += line;
  };
  if (text) emit(fmt_i(myrank, 4) + ": ABORT: " + std::string(*text));
  if (status && *status != 0) {
    char buf[MPI_MAX_ERROR_STRING + 1] = {};
    int len = 0;
    int flag = 0;
    // Nothing is left to report a failure of these to: the run is stopping already.
    mpi_unchecked(MPI_Initialized(&flag));
    if (flag) mpi_unchecked(MPI_Error_string(*status, buf, &len));
    std::string msg(buf, std::size_t(len > 0 ? len : 0));
    emit(fmt_i(myrank, 4) + ": MPI ERROR: " + pad_to(msg, 80));
  }
  // A warning written just before the stop must reach the disk.
  flush_units();
  if (abort_hook) abort_hook(lines);
  close_units(1, 500);
  std::fflush(stdout);
  const int code = (status && *status != 0) ? *status : 1;
  int init = 0, fin = 0;
  mpi_unchecked(MPI_Initialized(&init));
  mpi_unchecked(MPI_Finalized(&fin));
  // Should the abort ever return, the process still ends with the run's code.
  if (init && !fin) mpi_unchecked(MPI_Abort(comm != MPI_COMM_NULL ? comm : MPI_COMM_WORLD, code));
  std::_Exit(code);
}

}  // namespace orvane_msgp
