// Stage 19, third part (nhot = 1): the restart files of every process, every nhot_write steps.
// Not built yet: stops the run naming itself.
#include "Hydro/orvane_step.h"
#include "Hydro/stage_not_built.h"

namespace orvane {

void step_restart_files(int) {
  stage_not_built("STEP", "restart files");
}

}  // namespace orvane
