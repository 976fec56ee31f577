// Stage 19, second part (iout_sta not 0): the station values, written by rank 0.
// Not built yet: stops the run naming itself.
#include "Hydro/orvane_step.h"
#include "Hydro/stage_not_built.h"

namespace orvane {

void step_station_outputs(int) {
  stage_not_built("STEP", "station outputs");
}

}  // namespace orvane
