// Stage 14: elevation solve and momentum. Reads sparsem, eta_rhs, eta_bcval, eta_bcflag, etp;
// leaves eta2, su2, sv2.
// Not built yet: stops the run naming itself.
#include "Hydro/orvane_step.h"
#include "Hydro/stage_not_built.h"

namespace orvane {

void step_momentum(int) {
  stage_not_built("STEP", "elevation solve and momentum");
}

}  // namespace orvane
