// The driver and the step with their real stages, those not built yet stopping; a recording
// orvane_init stands in for initialisation.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "Core/orvane_format.h"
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
  // The first stage of a step stops at once for an atmospheric mode without a source.
  const struct {
    int iths, ntime, nws;
    std::string text;
  } cases[] = {
      {0, 1, 5, free_format("STEP: no source of atmospheric fields for nws=", 5)},
      // No step to run: finalisation ends the run normally.
      {0, 0, 0, ""},
      {6, 6, 0, ""},
  };
  // A process without resident nodes: its maximum files hold only their first line.
  orvane_glbl::np = 0;
  for (const auto& c : cases) {
    orvane_test::TempDir tmp;
    init_iths = c.iths, init_ntime = c.ntime;
    orvane_glbl::nws = c.nws;
    EXPECT_EQ(abort_text(orvane_main), c.text) << c.iths << " " << c.ntime;
    step_release();
  }
}

TEST_F(StepStubs, EachStageNotBuiltStopsWithItsName) {
  const struct {
    void (*stage)(int);
    const char* text;
  } cases[] = {
      {step_nonhydro, "STEP: stage not built: non-hydrostatic correction"},
  };
  for (const auto& c : cases) EXPECT_EQ(abort_text([&] { c.stage(1); }), c.text);
}

}  // namespace
