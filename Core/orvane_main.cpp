// The driver. It checks nothing itself: the routines it calls stop the run on their faults.
#include "Core/orvane_main.h"

#include "Core/orvane_glbl.h"
#include "Hydro/orvane_init.h"
#include "Hydro/orvane_step.h"

namespace orvane {

void orvane_main() {
  int iths = 0, ntime = 0;
  orvane_init(iths, ntime);
  orvane_glbl::it_hydro = 0;
  for (int it = iths + 1; it <= ntime; ++it) {
    orvane_glbl::it_hydro = it;
    orvane_step(it);
  }
  orvane_finalize();
}

}  // namespace orvane
