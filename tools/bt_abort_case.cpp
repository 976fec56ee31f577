// Runs one fatal stop of the trajectory hand-on under mpiexec, so that a test can check the
// real exit: the lines written, fatal_errors.11 and the launcher's exit code.
// Usage: bt_abort_case <case> <rank>; case non_neighbor: on a strip of 12 columns in three
// blocks, <rank> hands a record to the process that owns column 10.
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "Core/orvane_alloc.h"
#include "Core/orvane_glbl.h"
#include "Core/orvane_msgp.h"
#include "Core/orvane_units.h"
#include "Hydro/bktrk_subs.h"
#include "Hydro/grid_subs.h"
#include "tools/gridgen.h"

using namespace orvane_msgp;

int main(int argc, char** argv) {
  parallel_init();
  if (argc < 3) parallel_abort("bt_abort_case: usage: bt_abort_case <case> <rank>");
  const std::string which = argv[1];
  const int who = std::atoi(argv[2]);
  if (which != "non_neighbor") parallel_abort("bt_abort_case: unknown case");

  // The start-up protocol of the model: rank 0 alone opens the fatal-error file.
  parallel_rrsync(1);
  if (myrank == 0 && !orvane::open_unit(orvane::unit::fatal_errors, "fatal_errors.11",
                                        orvane::FileStatus::replace))
    parallel_abort("bt_abort_case: cannot open fatal_errors.11");
  parallel_rrsync(-1);

  // Grid files of the strip, written once for all processes.
  orvane_gridgen::Channel c;
  c.nx = 12, c.ny = 1, c.cells = orvane_gridgen::Cells::quad, c.nvrt = 3;
  if (myrank == 0) {
    std::filesystem::create_directories("outputs");
    const std::vector<std::pair<const char*, std::string>> files = {
        {"hgrid.gr3", orvane_gridgen::hgrid_text(c)}, {"vgrid.in", orvane_gridgen::vgrid_text(c)}};
    for (const auto& [name, text] : files) {
      if (!orvane::open_unit(90, name, orvane::FileStatus::replace))
        parallel_abort("bt_abort_case: cannot write the grid");
      orvane::write_line(90, text.substr(0, text.size() - 1));
      orvane::close_unit(90);
    }
  }
  parallel_barrier();

  // Grid with owners in blocks of four columns, then the neighbour tables.
  using namespace orvane_glbl;
  ics = 1;
  init_index_tables();
  orvane::aquire_vgrid();
  orvane::alloc_or_stop("bt_abort_case: iegrpv", iegrpv, 12);
  for (int ie = 1; ie <= 12; ++ie) iegrpv(ie) = (ie - 1) * nproc / 12;
  orvane::aquire_hgrid(true);
  msgp_tables();
  msgp_init();
  s1_mxnbt = 1;
  s2_mxnbt = 2;
  orvane::init_inter_btrack();

  std::vector<orvane::bt_type> recs(std::size_t(std::max(orvane::mxnbt, 1)));
  int nrec = 0;
  if (myrank == who) {
    // A warning written just before the stop must reach its file.
    orvane::write_line(40, "warning before the stop");
    recs[0].org_rank = myrank;
    recs[0].elem_gid = 10;
    nrec = 1;
  }
  orvane::inter_btrack(1, nrec, recs);
  parallel_barrier();
  parallel_finalize();
  return 0;
}
