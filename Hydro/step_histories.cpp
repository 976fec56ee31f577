// Stage 7: boundary and source histories at time_stamp. Reads the open history files and
// ramp_ss; leaves eth, qthcon, trth, uthnd, vthnd, vsource_e and msource.
// Not built yet: stops the run naming itself.
#include "Hydro/orvane_step.h"
#include "Hydro/stage_not_built.h"

namespace orvane {

void step_histories(int) {
  stage_not_built("STEP", "boundary and source histories");
}

}  // namespace orvane
