// Stage 12: momentum advection, by backtracking the side trajectories (iupwind_mom = 0) or in
// Eulerian form. Reads the velocities; leaves sdbt (and tsd in the backtracking test),
// using btrec_list for the trajectories handed to other processes.
// Not built yet: stops the run naming itself.
#include "Hydro/orvane_step.h"
#include "Hydro/stage_not_built.h"

namespace orvane {

void step_advection(int) {
  stage_not_built("STEP", "momentum advection");
}

}  // namespace orvane
