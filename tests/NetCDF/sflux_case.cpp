// Runs one fatal stop of the NetCDF readers under mpiexec, so that a test can check the real
// exit: the lines written, fatal_errors.11 and the launcher's exit code.
// Usage: sflux_case <case> <rank>; case missing: <rank> sets up air source 1 of a control
// file whose files do not exist; case cf_missing: a per-node read of the CF readers from
// Bulk.nc, which does not exist: rank 0 finds it missing while every other rank waits for its
// values.
#include <cstdlib>
#include <filesystem>
#include <string>

#include "Core/orvane_alloc.h"
#include "Core/orvane_glbl.h"
#include "Core/orvane_msgp.h"
#include "Core/orvane_units.h"
#include "Hydro/cf_variables.h"
#include "Hydro/netcdf_io.h"

using namespace orvane_msgp;

namespace {

// Three nodes on every process, in rank order, and a per-node pressure record to read.
void cf_missing(int who) {
  namespace g = orvane_glbl;
  g::np = g::npa = 3;
  g::np_global = 3 * nproc;
  orvane::alloc_or_stop("sflux_case: iplg", g::iplg, g::npa);
  for (int i = 1; i <= g::npa; ++i) g::iplg(i) = 3 * myrank + i;
  cf_variables::collect_all_iplg();
  cf_variables::setup_oned_scatter_array();

  cf_variables::cf_forcing_record rec;
  rec.var_code = "Pair";
  rec.is_direct = true;
  orvane::alloc_or_stop("sflux_case: raw_var1", rec.raw_var1, g::npa, 1);
  if (myrank == 0) orvane::alloc_or_stop("sflux_case: field", rec.global_field, g::np_global, 1);
  if (myrank == who) orvane::write_line(40, "warning before the stop");
  parallel_barrier();
  cf_variables::read_direct_netcdf_cf(rec, 1, "Bulk.nc", rec.raw_var1);
}

}  // namespace

int main(int argc, char** argv) {
  parallel_init();
  if (argc < 3) parallel_abort("sflux_case: usage: sflux_case <case> <rank>");
  const std::string which = argv[1];
  const int who = std::atoi(argv[2]);
  if (which != "missing" && which != "cf_missing") parallel_abort("sflux_case: unknown case");

  // The start-up protocol of the model: rank 0 alone opens the fatal-error file.
  parallel_rrsync(1);
  if (myrank == 0 && !orvane::open_unit(orvane::unit::fatal_errors, "fatal_errors.11",
                                        orvane::FileStatus::replace))
    parallel_abort("sflux_case: cannot open fatal_errors.11");
  parallel_rrsync(-1);

  if (which == "cf_missing") {
    cf_missing(who);
    parallel_barrier();
    parallel_finalize();
    return 0;
  }
  if (myrank == 0) {
    std::filesystem::create_directory("sflux");
    if (!orvane::open_unit(90, "sflux/sflux_inputs.txt", orvane::FileStatus::replace))
      parallel_abort("sflux_case: cannot write sflux_inputs.txt");
    orvane::write_line(90, "&sflux_inputs start_year = 2001, start_month = 2, start_day = 3,");
    orvane::write_line(90, "  start_hour = 0.0, utc_start = 0.0 /");
    orvane::close_unit(90);
  }
  parallel_barrier();
  netcdf_io::get_sflux_inputs();

  if (myrank == who) {
    // A warning written just before the stop must reach its file.
    orvane::write_line(40, "warning before the stop");
    netcdf_io::sflux_dataset air;
    air.prefix = netcdf_io::air_1_file;
    air.fail_if_missing = netcdf_io::air_1_fail_if_missing;
    netcdf_io::get_dataset_info(air);
  }
  parallel_barrier();
  parallel_finalize();
  return 0;
}
