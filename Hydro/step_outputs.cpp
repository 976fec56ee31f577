// Stage 19: the outputs of the step in three parts, global outputs always, station outputs
// when iout_sta is not 0, restart files when nhot = 1.
#include "Core/orvane_glbl.h"
#include "Hydro/orvane_step.h"

namespace orvane {

void step_outputs(int it) {
  using namespace orvane_glbl;
  step_global_outputs(it);
  if (iout_sta != 0) step_station_outputs(it);
  if (nhot == 1) step_restart_files(it);
}

}  // namespace orvane
