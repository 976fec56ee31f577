// Stage 1, the run files. Reads myrank, nproc. Leaves open: fatal_errors.11, total_TR.dat,
// flux.dat, total.dat (with its header), CG_solver_info.dat and mirror.out (with the
// "Run begins at" line) on rank 0, and outputs/nonfatal_<rank> on every process; sets fdb,
// lfdb to the warning file's name and version.
#include <string>

#include "Core/orvane_format.h"
#include "Core/orvane_glbl.h"
#include "Core/orvane_log.h"
#include "Core/orvane_msgp.h"
#include "Core/orvane_units.h"
#include "Hydro/orvane_init.h"
#include "Hydro/stop_run.h"

namespace orvane {

namespace {

constexpr std::string_view kTotalHeader =
    "Time (hours), volume, mass, potential E, kinetic E, total E, friction loss (Joule), "
    "energy leak (Joule)";
constexpr int kTotalHeaderWidth = 120;
constexpr std::size_t kVersionLength = 48;

// Creates a run file, replacing an old one; every process that cannot stops here, since a
// process leaving alone would keep the others waiting.
void create_run_file(int u, const std::string& path) {
  if (!open_unit(u, path, FileStatus::replace)) stop_run("INIT: cannot create file " + path);
}

}  // namespace

void init_run_files() {
  using orvane_msgp::myrank;
  // No other process goes on before the fatal-error file exists.
  orvane_msgp::parallel_rrsync(1);
  if (myrank == 0) create_run_file(unit::fatal_errors, "fatal_errors.11");
  orvane_msgp::parallel_rrsync(-1);

  name_rank_file("nonfatal_", myrank);
  create_run_file(unit::nonfatal,
                  "outputs/" + orvane_glbl::fdb.substr(0, std::size_t(orvane_glbl::lfdb)));

  if (myrank == 0) {
    create_run_file(unit::total_tr, "total_TR.dat");
    create_run_file(unit::flux, "flux.dat");
    create_run_file(unit::total, "total.dat");
    write_line(unit::total, fmt_a(kTotalHeader, kTotalHeaderWidth));
    create_run_file(unit::cg_info, "CG_solver_info.dat");
    create_run_file(unit::mirror, "mirror.out");
  }
  const WallClock now = wall_clock();
  mirror_line("Run begins at " + now.date + ", " + now.time);

  orvane_glbl::version = pad_to("orvane " ORVANE_VERSION, kVersionLength);
}

}  // namespace orvane
