// Stage 10: turbulence closure by itur. Reads cdp and tau of this step; leaves dfv, dfh and,
// for the two-equation closure, q2, xl, dfq1 and dfq2.
// Not built yet: stops the run naming itself.
#include "Hydro/orvane_step.h"
#include "Hydro/stage_not_built.h"

namespace orvane {

void step_closure(int) {
  stage_not_built("STEP", "turbulence closure");
}

}  // namespace orvane
