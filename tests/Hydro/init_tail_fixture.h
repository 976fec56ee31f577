// Fixture of initialisation stages 14 and 15: stages 3 to 6 on a channel with injected
// owners, then by hand what stages 7 to 13 leave (drag, roughness, the output table, the run
// length), then the stages under test. A cold start of temperature, salinity and one sediment
// class, each from its grid-layout file.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "Core/orvane_format.h"
#include "Core/orvane_glbl.h"
#include "Core/orvane_msgp.h"
#include "Core/orvane_state.h"
#include "Core/orvane_units.h"
#include "Hydro/orvane_init.h"
#include "Sediment/sed_init.h"
#include "grid_fixture.h"
#include "test_support.h"

namespace orvane_test {

// sediment.in of one inert sand class and one bed layer, written by rank 0 for all.
inline void write_sediment_in() {
  write_shared("sediment.in",
               "SAND_SD50 == 0.2\nSAND_SRHO == 2650\nSAND_WSED == 10\nSAND_ERATE == 0\n"
               "SAND_TAU_CE == 0.2\nSAND_MORPH_FAC == 1\nSED_TYPE == 1\nNbed == 1\n"
               "porosity == 0.4\nised_bc_bot == 1\ndepo_scale == 1\nised_dump == 0\n"
               "ierosion == 0\n");
}

class InitTail : public ::testing::Test {
 protected:
  using Owner = std::function<int(int)>;

  void SetUp() override {
    using namespace orvane_glbl;
    indvel = 1, inunfl = 0, iflux = 0, nonhydro = 0, prmsl_ref = 101000;
    ihot = 0, ibc = 0, ibtp = 0, nws = 0, imm = 0, izonal5 = 0, ibcc_mean = 0, ihconsv = 0;
    nchi = 1, h0 = 0.01, dt = 100, nspool = 10, ihydraulics = 0;
    ntracers = 3;
    for (int m = 1; m <= natrm; ++m) ntrs[m] = 0, inu_tr[m] = 0, tr_mname[m] = "";
    const int slots[] = {itr_tem, itr_sal, itr_sed};
    const char* names[] = {"TEM", "SAL", "SED"};
    for (int j = 0; j < 3; ++j) {
      ntrs[slots[j]] = 1;
      irange_tr[1][slots[j]] = irange_tr[2][slots[j]] = j + 1;
      tr_mname[slots[j]] = names[j];
    }
    alloc_flag_ic();
    flag_ic(itr_tem) = flag_ic(itr_sal) = flag_ic(itr_sed) = 1;
    orvane_init_mod::ic_elev = 0;
    noutput = 3;
    outfile[1] = orvane::pad_to("elev.61", 48);
    outfile[2] = orvane::pad_to("temp.63", 48);
    outfile[3] = orvane::pad_to("hvel.64", 48);
    iof[1] = 1, iof[2] = 0, iof[3] = 1;
    nrec = 3;
    version = orvane::pad_to("orvane test", 48);
    start_time = orvane::pad_to("2000-01-01 00:00 UTC", 48);
  }
  void TearDown() override {
    orvane::init_owner_hook = nullptr;
    orvane::init_state_reset();
  }

  // The channel's grid files and the default inputs of stage 14: temperature 10 + x / 100,
  // salinity 20, no sediment in the water, a bed 1 m thick all of the one class.
  void write_setup(const Channel& c) {
    channel_ = c;
    write_channel(c);
    write_sediment_in();
    write_shared("temp.ic", ic_text([this](int j) { return 10 + node_x(j) / 100; }));
    write_shared("salt.ic", ic_text([](int) { return 20; }));
    write_shared("SED_hvar_1.ic", ic_text([](int) { return 0; }));
    write_shared("bedthick.ic", ic_text([](int) { return 1; }));
    write_shared("bed_frac_1.ic", ic_text([](int) { return 1; }));
  }

  // A grid-layout file of the channel: title, counts, then "j 0 0 value(j)".
  std::string ic_text(const std::function<double(int)>& value, int lines = -1) const {
    const int n = (channel_.nx + 1) * (channel_.ny + 1);
    std::string t = "initial values\n" + std::to_string(orvane_gridgen::element_count(channel_)) +
                    " " + std::to_string(n) + "\n";
    for (int j = 1; j <= (lines < 0 ? n : lines); ++j)
      t += std::to_string(j) + " 0 0 " + orvane_gridgen::num(value(j)) + "\n";
    return t;
  }
  // x of global node j of the channel [m].
  double node_x(int j) const { return ((j - 1) % (channel_.nx + 1)) * channel_.dx; }

  // Stages 3 to 6 with the owners, the values stages 7 to 13 would leave (`before` changes
  // them), then stage 14 and, with `output`, stage 15; the abort text or "".
  std::string run(const Owner& owner, bool output = false,
                  const std::function<void()>& before = {}) {
    orvane::init_state_reset();
    orvane::sed_release();
    // Output files of an earlier run of stage 15 (the run itself opens them once).
    orvane::close_units(orvane::unit::ichan_first,
                        orvane::unit::ichan_first + orvane::unit::ichan_count - 1);
    orvane::init_owner_hook = [owner] { set_owners(owner); };
    open_run_logs();
    return abort_text([&] {
      orvane::init_node_tables();
      orvane::init_grid_messaging();
      orvane::init_model_state();
      orvane::init_geometry();
      orvane_glbl::cdp.fill(0.0025);
      orvane_glbl::rough_p.fill(0.001);
      if (before) before();
      int iths = 0;
      orvane::init_initial_state(iths);
      if (output) orvane::init_output_setup(iths, kNtime);
    });
  }

  static Owner blocks() {
    return [](int ie) { return block_owner(ie, hgrid_element_count(), orvane_msgp::nproc); };
  }

  static constexpr int kNtime = 432;  // last step handed to stage 15
  Channel channel_;
};

}  // namespace orvane_test
