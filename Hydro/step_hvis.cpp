// Stage 11: horizontal viscosity. Reads su2, sv2; leaves d2uv.
// Not built yet: stops the run naming itself.
#include "Hydro/orvane_step.h"
#include "Hydro/stage_not_built.h"

namespace orvane {

void step_hvis(int) {
  stage_not_built("STEP", "horizontal viscosity");
}

}  // namespace orvane
