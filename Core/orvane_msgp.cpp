#include "Core/orvane_msgp.h"

#include <cstdlib>

#include "Core/orvane_format.h"
#include "Core/orvane_glbl.h"
#include "Core/orvane_units.h"

namespace orvane_msgp {

using namespace orvane;

void parallel_init() {
  ierr = MPI_Init(nullptr, nullptr);
  if (ierr != MPI_SUCCESS) parallel_abort(std::nullopt, ierr);
  ierr = MPI_Comm_dup(MPI_COMM_WORLD, &comm);
  if (ierr != MPI_SUCCESS) parallel_abort(std::nullopt, ierr);
  ierr = MPI_Comm_size(comm, &nproc);
  if (ierr != MPI_SUCCESS) parallel_abort(std::nullopt, ierr);
  ierr = MPI_Comm_rank(comm, &myrank);
  if (ierr != MPI_SUCCESS) parallel_abort(std::nullopt, ierr);
}

void parallel_finalize() {
  ierr = MPI_Finalize();
  if (ierr != MPI_SUCCESS) parallel_abort(std::nullopt, ierr);
}

void parallel_barrier() {
  ierr = MPI_Barrier(comm);
  if (ierr != MPI_SUCCESS) parallel_abort(std::nullopt, ierr);
}

void parallel_rrsync(int istep) {
  if (nproc == 1 || istep == 0) return;
  const int last = nproc - 1;
  int token = 1;
  int dummy = 0;
  auto send = [&](int dest, int tag) {
    ierr = MPI_Ssend(&token, 1, itype, dest, tag, comm);
    if (ierr != MPI_SUCCESS) {
      orvane_glbl::errmsg = free_format("PARALLEL_RRSYNC: send start msg: ", dest, tag);
      parallel_abort(orvane_glbl::errmsg, ierr);
    }
  };
  auto recv = [&](int src, int tag) {
    ierr = MPI_Recv(&dummy, 1, itype, src, tag, comm, &istatus);
    if (ierr != MPI_SUCCESS) {
      orvane_glbl::errmsg = free_format("PARALLEL_RRSYNC: recv start msg: ", src, tag);
      parallel_abort(orvane_glbl::errmsg, ierr);
    }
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
    MPI_Initialized(&flag);
    if (flag) MPI_Error_string(*status, buf, &len);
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
  MPI_Initialized(&init);
  MPI_Finalized(&fin);
  if (init && !fin) MPI_Abort(comm != MPI_COMM_NULL ? comm : MPI_COMM_WORLD, code);
  std::_Exit(code);
}

}  // namespace orvane_msgp
