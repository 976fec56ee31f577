// The driver and the step with their real stages, which are not built yet; a recording
// orvane_init stands in for initialisation.
#include <gtest/gtest.h>

#include <functional>

#include "Core/orvane_glbl.h"
#include "Core/orvane_main.h"
#include "Hydro/orvane_init.h"
#include "Hydro/orvane_step.h"
#include "step_fixture.h"
#include "test_support.h"

namespace {

int init_iths = 0, init_ntime = 0;

}  // namespace

namespace orvane {

void orvane_init(int& iths, int& ntime) {
  iths = init_iths;
  ntime = init_ntime;
}

}  // namespace orvane

namespace {

using namespace orvane;
using orvane_test::abort_text;

using StepStubs = step_test::StepTest;

TEST_F(StepStubs, TheRunStopsAtTheFirstStageNotBuilt) {
  const struct {
    int iths, ntime;
    const char* text;
  } cases[] = {
      {0, 1, "STEP: stage not built: atmospheric forcing"},
      {0, 0, "MAIN: stage not built: finalisation"},
      {6, 6, "MAIN: stage not built: finalisation"},
  };
  for (const auto& c : cases) {
    init_iths = c.iths, init_ntime = c.ntime;
    EXPECT_EQ(abort_text(orvane_main), c.text) << c.iths << " " << c.ntime;
    step_release();
  }
}

TEST_F(StepStubs, EachStageNotBuiltStopsWithItsName) {
  const struct {
    void (*stage)(int);
    const char* text;
  } cases[] = {
      {step_atmosphere, "STEP: stage not built: atmospheric forcing"},
      {step_nudging, "STEP: stage not built: nudging records"},
      {step_structures, "STEP: stage not built: hydraulic structures"},
      {step_histories, "STEP: stage not built: boundary and source histories"},
      {step_obc_velocity, "STEP: stage not built: open-boundary velocities"},
      {step_drag, "STEP: stage not built: bottom drag"},
      {step_closure, "STEP: stage not built: turbulence closure"},
      {step_hvis, "STEP: stage not built: horizontal viscosity"},
      {step_advection, "STEP: stage not built: momentum advection"},
      {step_momentum, "STEP: stage not built: elevation solve and momentum"},
      {step_nonhydro, "STEP: stage not built: non-hydrostatic correction"},
      {step_wvel, "STEP: stage not built: vertical velocity"},
      {step_tracers, "STEP: stage not built: tracers"},
      {step_levels, "STEP: stage not built: levels and conservation files"},
      {step_outputs, "STEP: stage not built: global outputs"},
      {step_global_outputs, "STEP: stage not built: global outputs"},
      {step_station_outputs, "STEP: stage not built: station outputs"},
      {step_restart_files, "STEP: stage not built: restart files"},
  };
  for (const auto& c : cases) EXPECT_EQ(abort_text([&] { c.stage(1); }), c.text);
  EXPECT_EQ(abort_text(orvane_finalize), "MAIN: stage not built: finalisation");
}

}  // namespace
