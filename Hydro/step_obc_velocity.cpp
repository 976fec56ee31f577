// Stage 8: open-boundary cross sections and velocities. Reads ramp and the boundary values of
// stage 7; leaves carea, clen, uth and vth.
// Not built yet: stops the run naming itself.
#include "Hydro/orvane_step.h"
#include "Hydro/stage_not_built.h"

namespace orvane {

void step_obc_velocity(int) {
  stage_not_built("STEP", "open-boundary velocities");
}

}  // namespace orvane
