// Stage 16: sponge relaxation and vertical velocity. Reads eta2, su2, sv2; leaves we and the
// vertical advective fluxes.
// Not built yet: stops the run naming itself.
#include "Hydro/orvane_step.h"
#include "Hydro/stage_not_built.h"

namespace orvane {

void step_wvel(int) {
  stage_not_built("STEP", "vertical velocity");
}

}  // namespace orvane
