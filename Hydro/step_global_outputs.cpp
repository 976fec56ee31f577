// Stage 19, first part (always): the global output records, the custom outputs and, when a
// stack ends, the files of the next stack. Reads the output table and the state.
// Not built yet: stops the run naming itself.
#include "Hydro/orvane_step.h"
#include "Hydro/stage_not_built.h"

namespace orvane {

void step_global_outputs(int) {
  stage_not_built("STEP", "global outputs");
}

}  // namespace orvane
