// Communication state and the MPI layer: start, stop, barrier, ordered token passing and
// the one fatal path of the model.
#pragma once

#include <mpi.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace orvane_msgp {

inline MPI_Comm comm = MPI_COMM_NULL;  // duplicate of the world communicator [-]
inline int myrank = 0;                 // 0-based rank of this process in comm [-]
inline int nproc = 1;                  // number of processes in comm [-]
inline int ierr = 0;                   // status of the last MPI call [-]
inline MPI_Status istatus;             // status of the last blocking receive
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

// Test hook: when set, parallel_abort hands it the lines it wrote (joined by newlines)
// after writing them and flushing; a hook that throws lets a unit test catch the abort.
inline std::function<void(const std::string&)> abort_hook;

}  // namespace orvane_msgp
