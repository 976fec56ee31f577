// Stage 12: the stations, not built yet (a run asking for station outputs stops here), then
// the backtracking exchange on every process: the record capacity mxnbt and the record's MPI
// type, which every run that backtracks needs.
#include "Core/orvane_glbl.h"
#include "Hydro/bktrk_subs.h"
#include "Hydro/orvane_init.h"
#include "Hydro/stage_not_built.h"

namespace orvane {

void init_stations() {
  if (orvane_glbl::iout_sta != 0) stage_not_built("INIT", "stations");
  init_inter_btrack();  // collective
}

}  // namespace orvane
