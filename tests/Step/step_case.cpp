// Linked with the program entry in place of initialisation, the stages 4 to 18, the parts of
// stage 19 and finalisation, so that the stage runner can check the real exit of a run: three
// steps and exit 0, or, with STEP_CASE_FAIL set, a library exception out of the momentum
// stage of step 2 on the last process, which must end every process.
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "Core/orvane_format.h"
#include "Core/orvane_glbl.h"
#include "Core/orvane_main.h"
#include "Core/orvane_msgp.h"
#include "Core/orvane_units.h"
#include "Hydro/orvane_init.h"
#include "Hydro/orvane_step.h"

namespace {

constexpr int kSteps = 3;
bool fail = false;
int stage_calls = 0;

void open_or_stop(int u, const char* path) {
  if (!orvane::open_unit(u, path, orvane::FileStatus::replace))
    orvane_msgp::parallel_abort("step_case: cannot create a run file");
}

}  // namespace

namespace orvane {

void orvane_init(int& iths, int& ntime) {
  fail = std::getenv("STEP_CASE_FAIL") != nullptr;
  if (orvane_msgp::myrank == 0) {
    open_or_stop(unit::fatal_errors, "fatal_errors.11");
    open_or_stop(unit::mirror, "mirror.out");
  }
  orvane_glbl::dt = 60;
  iths = 0;
  ntime = kSteps;
}

void orvane_finalize() {
  // Fourteen stages and parts a step: no structures, correction, stations or restart files.
  constexpr int kPerStep = 14;
  if (stage_calls != kSteps * kPerStep || orvane_glbl::it_hydro != kSteps)
    orvane_msgp::parallel_abort("step_case: the steps did not all run");
  close_units(1, 2000);
}

#define CASE_STAGE(name)  \
  void step_##name(int) { \
    ++stage_calls;        \
  }
CASE_STAGE(atmosphere)
CASE_STAGE(nudging)
CASE_STAGE(structures)
CASE_STAGE(histories)
CASE_STAGE(obc_velocity)
CASE_STAGE(drag)
CASE_STAGE(closure)
CASE_STAGE(hvis)
CASE_STAGE(advection)
CASE_STAGE(elevation)
CASE_STAGE(nonhydro)
CASE_STAGE(wvel)
CASE_STAGE(tracers)
CASE_STAGE(levels)
CASE_STAGE(global_outputs)
CASE_STAGE(station_outputs)
CASE_STAGE(restart_files)
#undef CASE_STAGE

void step_momentum(int it) {
  ++stage_calls;
  if (fail && it == 2 && orvane_msgp::myrank == orvane_msgp::nproc - 1)
    throw std::runtime_error("step_case: momentum failed on rank " + rank4(orvane_msgp::myrank));
}

}  // namespace orvane
