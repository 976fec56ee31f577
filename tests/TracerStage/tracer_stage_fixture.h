// Set-up of the stage-17 tests: a closed channel through initialisation stages 3 to 6 at rest
// (levels, geometry, exchange tables), three tracers (temperature, salinity, one sediment
// class), the step's work arrays from its prologue, and the recording stand-ins cleared.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "Core/orvane_format.h"
#include "Core/orvane_glbl.h"
#include "Core/orvane_msgp.h"
#include "Core/orvane_units.h"
#include "Dynamics/closure_fixture.h"
#include "Dynamics/tracer_fixture.h"
#include "Hydro/orvane_step.h"
#include "Hydro/step_tracers.h"
#include "recording_stubs.h"
#include "test_support.h"

namespace tracer_stage_test {

class TracerStage : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_calls();
    orvane_glbl::ifort12[orvane_glbl::warn_solar_heating] = 0;
  }
  void TearDown() override {
    orvane::step_release();
    orvane::release_tracer_stage_work();
    reset_calls();
    orvane_glbl::ifort12[orvane_glbl::warn_solar_heating] = 0;
  }

  // The channel at rest on every process (elements dealt round the processes with
  // `scattered`, else in blocks), the run parameters of a baroclinic run with implicit
  // transport and nothing else on, then the prologue of step 1 (ibtrack_test and if_source
  // are read there: set them before).
  void build(const orvane_test::Channel& c, bool scattered = false) {
    using namespace orvane_glbl;
    tracer_test::set_tracer_modules();
    ibc = 0, ibtp = 0, itr_met = 3, ihconsv = 0, isconsv = 0, nonhydro = 0, nws = 0;
    iflux = 0, ihydraulics = 0, dt = 64, difnum_max_l2 = 0, tot_bedmass = 0;
    closure_test::setup_channel_state(c, scattered, 3);
    orvane::step_release();  // those of an earlier build of the same test
    orvane::release_tracer_stage_work();
    orvane::step_prologue(1);
    orvane_test::fresh(dave, nea);  // the sediment set-up's, which these tests do not run
  }

  // tr_el(m, k, e) = f(m, k, e) at every element of this process, ghosts included.
  static void fill_prisms(const std::function<double(int m, int k, int e)>& f) {
    using namespace orvane_glbl;
    for (int e = 1; e <= nea; ++e)
      for (int k = 1; k <= nvrt; ++k)
        for (int m = 1; m <= ntracers; ++m) tr_el(m, k, e) = f(m, k, e);
  }

  orvane_test::TempDir tmp_;
};

}  // namespace tracer_stage_test
