// Stage 6 (ihydraulics not 0 and nhtblocks >= 1): structure time series and flows. Reads the
// structure records and eta2; leaves the flow of every structure and the blocked faces.
// Not built yet: stops the run naming itself.
#include "Hydro/orvane_step.h"
#include "Hydro/stage_not_built.h"

namespace orvane {

void step_structures(int) {
  stage_not_built("STEP", "hydraulic structures");
}

}  // namespace orvane
