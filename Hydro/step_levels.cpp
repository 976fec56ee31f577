// Stage 18: wet/dry levels, nodal velocities, density and the conservation and flux files.
// Reads eta2, tr_el; leaves idry*, kb*, the level heights, uu2, vv2, ww2, prho, erho.
// Not built yet: stops the run naming itself.
#include "Hydro/orvane_step.h"
#include "Hydro/stage_not_built.h"

namespace orvane {

void step_levels(int) {
  stage_not_built("STEP", "levels and conservation files");
}

}  // namespace orvane
