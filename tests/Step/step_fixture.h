// Set-up shared by the step's test executables: small sizes, the model state the prologue
// writes, the step's run parameters at their defaults, and no work array of the step left
// behind by a test that stopped inside a step.
#pragma once

#include <gtest/gtest.h>

#include "Core/orvane_array.h"
#include "Core/orvane_glbl.h"
#include "Core/orvane_state.h"
#include "Hydro/bktrk_subs.h"
#include "Hydro/hydraulic_structures.h"
#include "Hydro/orvane_step.h"

namespace step_test {

// The run parameters the step reads, as a run without them sets them.
inline void reset_step_parameters() {
  namespace g = orvane_glbl;
  g::it_main = 0, g::ibdef = 1, g::ibc = 0, g::nws = 0, g::iupwind_mom = 0, g::if_source = 0;
  g::iout_sta = 0, g::nhot = 0;
  g::nramp = 0, g::nrampbc = 0, g::nrampwind = 0, g::nramp_ss = 0;
  g::dramp = 0, g::drampbc = 0, g::drampwind = 0, g::dramp_ss = 0;
  orvane::ramp = orvane::rampbc = orvane::rampwind = orvane::ramp_ss = 1;
}

class StepTest : public ::testing::Test {
 protected:
  void SetUp() override {
    namespace g = orvane_glbl;
    reset_step_parameters();
    g::nvrt = 3, g::ne = 2, g::nea = 3, g::nea2 = 4, g::np = 4, g::npa = 5, g::ns = 5, g::nsa = 6;
    g::np_global = 7, g::mnei_p = 3, g::ntracers = 3, g::ntrs[g::itr_sed] = 2;
    g::dt = 43200, g::it_hydro = 0, g::time_stamp = 0;
    g::nonhydro = 0, g::ibtrack_test = 0, g::ihydraulics = 0;
    hydraulic_structures::nhtblocks = 0;
    orvane::mxnbt = 4;
    g::alloc_dynamical();
  }
  void TearDown() override {
    orvane::alloc_failure_at = 0;
    orvane::step_release();
    reset_step_parameters();
  }
};

}  // namespace step_test
