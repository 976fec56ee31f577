// Set-up of the stage-18 tests: a channel through initialisation stages 3 to 6 at rest with
// three tracers, a linear equation of state giving 1000 kg m-3 everywhere, a uniform drag,
// the conservation files open on rank 0, and helpers for uniform states and flux regions.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "Core/orvane_glbl.h"
#include "Core/orvane_msgp.h"
#include "Core/orvane_state.h"
#include "Core/orvane_units.h"
#include "closure_fixture.h"
#include "test_support.h"
#include "tracer_fixture.h"

namespace levels_test {

constexpr double kDrag = 0.0025;  // cdp at every node [-]

class LevelsStage : public ::testing::Test {
 protected:
  // The channel at rest (its cells, two triangles each, dealt round the processes with
  // `scattered`, so that every side between two columns joins two processes; else element
  // blocks), tracers 10, 30 and 0 in every prism and at every node, nothing of iflux, imm or
  // ihydlg on, and a step of a quarter day.
  void build(const orvane_test::Channel& c, bool scattered = true) {
    using namespace orvane_glbl;
    tracer_test::set_tracer_modules();
    iflux = 0, imm = 0, inunfl = 0, iths_main = 0, ihydlg = 0, ibcc_mean = 0, ihot = 0;
    ieos_type = 1, eos_a = 0, eos_b = 1000, ddensed = 0;
    dt = 21600, tot_bedmass = 0;
    const auto by_cell = [](int ie) { return (ie - 1) / 2 % orvane_msgp::nproc; };
    closure_test::setup_channel_state(c, false, 3, scattered ? by_cell : std::function<int(int)>{});
    if (!flag_ic.allocated()) alloc_flag_ic();
    flag_ic.fill(1);
    cdp.fill(kDrag);
    const double start[] = {10, 30, 0};
    for (int m = 1; m <= 3; ++m) {
      for (int e = 1; e <= nea; ++e)
        for (int k = 1; k <= nvrt; ++k) tr_el(m, k, e) = start[m - 1];
      for (int i = 1; i <= npa; ++i)
        for (int k = 1; k <= nvrt; ++k) tr_nd(m, k, i) = start[m - 1];
    }
    if (orvane_msgp::myrank != 0) return;
    for (const auto& [u, name] : kFiles) {
      orvane::close_unit(u);  // that of an earlier build in the same test
      ASSERT_TRUE(orvane::open_unit(u, name, orvane::FileStatus::replace)) << name;
    }
  }

  // Elevation eta [m] and side velocity (u, v) [m s-1] everywhere.
  static void set_flow(double eta, double u, double v) {
    using namespace orvane_glbl;
    eta2.fill(eta);
    su2.fill(u);
    sv2.fill(v);
  }

  // Flux regions on: region(e) of every element of this process, largest region `largest`.
  static void set_regions(const std::function<int(int e)>& region, int largest) {
    using namespace orvane_glbl;
    iflux = 1;
    iflux_e.deallocate();
    alloc_flux_regions();
    for (int e = 1; e <= nea; ++e) iflux_e(e) = region(e);
    max_flreg = largest;
  }

  // The lines of a conservation file on rank 0 (none elsewhere).
  static std::vector<std::string> lines_of(const char* name) {
    orvane::flush_units();
    if (orvane_msgp::myrank != 0) return {};
    return orvane_test::read_lines(name);
  }

  static constexpr std::pair<int, const char*> kFiles[] = {{orvane::unit::total_tr, "total_TR.dat"},
                                                           {orvane::unit::flux, "flux.dat"},
                                                           {orvane::unit::total, "total.dat"}};
  orvane_test::TempDir tmp_;
};

}  // namespace levels_test
