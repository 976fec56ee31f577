// Finalisation. Reads elevmax, dav_maxmag, dav_max, ihydraulics; leaves the maximum files,
// the completion line in mirror.out and no file open. Not built yet: stops the run naming
// itself.
#include "Core/orvane_main.h"
#include "Hydro/stage_not_built.h"

namespace orvane {

void orvane_finalize() {
  stage_not_built("MAIN", "finalisation");
}

}  // namespace orvane
