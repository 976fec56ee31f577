// Stage 13: both preparations of the elevation equation, the baroclinic force and, with
// nonhydro = 1, the gradient of qnon, then the assembly. Reads etp, vsource_e, the boundary
// values, ramp, rampbc; leaves eta_bcval, eta_bcflag, hhat, uvint, expl_uv, bcc, sparsem,
// eta_rhs (drho_spline and dqnon_dxy on the way).
// Not built yet: stops the run naming itself.
#include "Hydro/orvane_step.h"
#include "Hydro/stage_not_built.h"

namespace orvane {

void step_elevation(int) {
  stage_not_built("STEP", "elevation equation");
}

}  // namespace orvane
