// Stage 13: the Kriging matrices of the elements whose velocities at a foot are interpolated
// by Kriging (krvel 1). Built for none yet: a resident element asking for one stops the run.
// Leaves ie_kr, mnei_kr, the empty itier_nd and akrmat_nd, the two lines of the warning file,
// and rank 0's run-log line that closes the set-up part of initialisation.
#include "Core/orvane_alloc.h"
#include "Core/orvane_format.h"
#include "Core/orvane_glbl.h"
#include "Core/orvane_log.h"
#include "Core/orvane_sp.h"
#include "Core/orvane_units.h"
#include "Hydro/orvane_init.h"
#include "Hydro/stage_not_built.h"

namespace orvane {

void init_kriging() {
  using namespace orvane_glbl;
  ie_kr.fill(0);
  int nkr = 0;
  for (int e = 1; e <= ne; ++e)
    if (krvel(e) == 1) ie_kr(e) = ++nkr;
  if (nkr > 0) stage_not_built("INIT", "Kriging matrices");

  mnei_kr = 3;  // the smallest neighbourhood, a triangle's corners
  write_line(unit::nonfatal, free_format("Max. # of Kriging points = ", mnei_kr));
  // A test or the probe may run the stages again in one process.
  release(itier_nd, akrmat_nd);
  AllocGroup("INIT: Kriging arrays allocation failure")(itier_nd, Ext(0, mnei_kr), nkr)(
      akrmat_nd, mnei_kr + 3, mnei_kr + 3, nkr);
  akrmat_nd.fill(sp(-1.0e34));
  const double err = 0;  // largest inversion error over the matrices of this process
  write_line(unit::nonfatal, free_format("Max. error in inverting Kriging maxtrice= ", err));
  mirror_line(free_format("done init (1)..."));
}

}  // namespace orvane
