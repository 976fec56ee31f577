// Runs one fatal stop of the CF readers under mpiexec, so that a test can check the real exit
// while the other processes wait in a receive.
// Usage: cf_case <case> <rank>; case missing: a per-node read of Bulk.nc, which does not
// exist; rank 0 finds it missing while every other rank waits for its values.
#include <cstdlib>
#include <string>

#include "Core/orvane_alloc.h"
#include "Core/orvane_glbl.h"
#include "Core/orvane_msgp.h"
#include "Core/orvane_units.h"
#include "Hydro/cf_variables.h"

using namespace orvane_msgp;

int main(int argc, char** argv) {
  parallel_init();
  if (argc < 3) parallel_abort("cf_case: usage: cf_case <case> <rank>");
  const std::string which = argv[1];
  const int who = std::atoi(argv[2]);
  if (which != "missing") parallel_abort("cf_case: unknown case");

  // The start-up protocol of the model: rank 0 alone opens the fatal-error file.
  parallel_rrsync(1);
  if (myrank == 0 && !orvane::open_unit(orvane::unit::fatal_errors, "fatal_errors.11",
                                        orvane::FileStatus::replace))
    parallel_abort("cf_case: cannot open fatal_errors.11");
  parallel_rrsync(-1);

  // Three nodes on every process, in rank order.
  namespace g = orvane_glbl;
  g::np = g::npa = 3;
  g::np_global = 3 * nproc;
  orvane::alloc_or_stop("cf_case: iplg", g::iplg, g::npa);
  for (int i = 1; i <= g::npa; ++i) g::iplg(i) = 3 * myrank + i;
  cf_variables::collect_all_iplg();
  cf_variables::setup_oned_scatter_array();

  cf_variables::cf_forcing_record rec;
  rec.var_code = "Pair";
  rec.is_direct = true;
  orvane::alloc_or_stop("cf_case: raw_var1", rec.raw_var1, g::npa, 1);
  if (myrank == 0) orvane::alloc_or_stop("cf_case: field", rec.global_field, g::np_global, 1);
  // A warning written just before the stop must reach its file.
  if (myrank == who) orvane::write_line(40, "warning before the stop");
  parallel_barrier();
  cf_variables::read_direct_netcdf_cf(rec, 1, "Bulk.nc", rec.raw_var1);
  parallel_barrier();
  parallel_finalize();
  return 0;
}
