// The initialisation sequence. Each stage is one routine; a stage not built yet stops the run
// with its name.
#include "Hydro/orvane_init.h"

#include "Core/orvane_format.h"
#include "Core/orvane_glbl.h"
#include "Hydro/stop_run.h"

namespace orvane {

void orvane_init(int& iths, int& ntime) {
  orvane_init_upto(init_stages, iths, ntime);
}

void orvane_init_upto(int last, int& iths, int& ntime) {
  iths = 0;
  ntime = 0;
  int stage = 0;
  auto next = [&] { return ++stage <= last; };
  if (next()) init_run_files();
  if (next()) init_run_parameters();
  if (next()) init_node_tables();
  if (next()) init_grid_messaging();
  if (next()) init_model_state();
  if (next()) init_geometry();
  if (next()) init_boundary_conditions();
  if (next()) init_time_histories();
  if (next()) init_structures_sources();
  if (next()) init_property_files(ntime);
  if (next()) init_closure();
  if (next()) init_stations();
  if (next()) init_kriging();
  if (next()) init_initial_state(iths);
  if (next()) init_output_setup(iths, ntime);
}

}  // namespace orvane
