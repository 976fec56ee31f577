// Stage 4: tidal potential, atmospheric forcing by nws and the surface stress. Reads ramp,
// rampwind, time_stamp and the forcing records; leaves etp, the wind, pr and tau.
// Not built yet: stops the run naming itself.
#include "Hydro/orvane_step.h"
#include "Hydro/stage_not_built.h"

namespace orvane {

void step_atmosphere(int) {
  stage_not_built("STEP", "atmospheric forcing");
}

}  // namespace orvane
