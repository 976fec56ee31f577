// Stage 17: solar heating, sediment, tracer transport, point sources and nudging. Reads we,
// msource, vsource_e, trnd_nu; leaves tr_el and tr_nd.
// Not built yet: stops the run naming itself.
#include "Hydro/orvane_step.h"
#include "Hydro/stage_not_built.h"

namespace orvane {

void step_tracers(int) {
  stage_not_built("STEP", "tracers");
}

}  // namespace orvane
