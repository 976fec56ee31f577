// Stage 5: the tracer nudging records. Reads the nudging files and time_stamp; leaves trnd_nu
// (nudge_rec is its read buffer).
// Not built yet: stops the run naming itself.
#include "Hydro/orvane_step.h"
#include "Hydro/stage_not_built.h"

namespace orvane {

void step_nudging(int) {
  stage_not_built("STEP", "nudging records");
}

}  // namespace orvane
