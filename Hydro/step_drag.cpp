// Stage 9: bottom drag. Reads the velocities and levels of the last step; leaves cdp and cd.
// Not built yet: stops the run naming itself.
#include "Hydro/orvane_step.h"
#include "Hydro/stage_not_built.h"

namespace orvane {

void step_drag(int) {
  stage_not_built("STEP", "bottom drag");
}

}  // namespace orvane
