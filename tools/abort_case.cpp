// Runs one fatal stop of the abort table, so that a test can check the real exit: the lines
// written, fatal_errors.11 and the launcher's exit code. Usage: abort_case <case> <rank>.
#include <cstdlib>
#include <string>

#include "Core/orvane_glbl.h"
#include "Core/orvane_msgp.h"
#include "Core/orvane_units.h"

using namespace orvane_msgp;

int main(int argc, char** argv) {
  parallel_init();
  if (argc < 3) parallel_abort("abort_case: usage: abort_case <case> <rank>");
  const std::string which = argv[1];
  const int who = std::atoi(argv[2]);
  // The start-up protocol of the model: rank 0 alone opens the fatal-error file.
  parallel_rrsync(1);
  if (myrank == 0 && !orvane::open_unit(orvane::unit::fatal_errors, "fatal_errors.11",
                                        orvane::FileStatus::replace))
    parallel_abort("abort_case: cannot open fatal_errors.11");
  parallel_rrsync(-1);
  if (myrank == who) {
    // A warning written just before the stop must reach its file.
    orvane::write_line(40, "warning before the stop");
    if (which == "fixed") parallel_abort("STEP: fixed text");
    if (which == "composed") {
      orvane_glbl::errmsg = orvane::free_format("Wrong kz:", 7);
      parallel_abort(orvane_glbl::errmsg);
    }
    if (which == "status0") parallel_abort("STEP: zero status", 0);
    if (which == "status") parallel_abort("MPI_Isend", MPI_ERR_OTHER);
    if (which == "statusonly") parallel_abort(std::nullopt, MPI_ERR_OTHER);
    if (which == "none") parallel_abort();
  }
  parallel_barrier();
  parallel_finalize();
  return 0;
}
