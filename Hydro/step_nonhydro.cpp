// Stage 15 (nonhydro = 1): non-hydrostatic correction. Reads qmatr, qrhs, qhat as its work
// arrays; leaves qnon, we, su2, sv2 corrected.
// Not built yet: stops the run naming itself.
#include "Hydro/orvane_step.h"
#include "Hydro/stage_not_built.h"

namespace orvane {

void step_nonhydro(int) {
  stage_not_built("STEP", "non-hydrostatic correction");
}

}  // namespace orvane
