// The time step: its prologue, the stages in their fixed order and its epilogue. The stages
// live in their own sources (Hydro/step_*.cpp).
#include "Hydro/orvane_step.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <new>
#include <string>
#include <string_view>

#include "Core/orvane_alloc.h"
#include "Core/orvane_format.h"
#include "Core/orvane_glbl.h"
#include "Core/orvane_log.h"
#include "Core/orvane_msgp.h"
#include "Core/orvane_units.h"
#include "Hydro/hydraulic_structures.h"

namespace orvane {

namespace {

constexpr double kSecondsPerDay = 86400;
constexpr std::string_view kOtherFailure = "STEP: other allocation failure";

// A ramp that is on, at model time t [s] with period d [days].
double ramp_at(double t, double d) {
  return std::tanh(2 * t / (kSecondsPerDay * d));
}

}  // namespace

void orvane_step(int it) {
  step_prologue(it);
  step_stages(it, step_last_stage);
  step_epilogue(it);
}

void step_stages(int it, int last) {
  using namespace orvane_glbl;
  int stage = step_first_stage - 1;
  const auto next = [&] { return ++stage <= last; };
  if (next()) step_atmosphere(it);
  if (next()) step_nudging(it);
  if (next() && ihydraulics != 0 && hydraulic_structures::nhtblocks >= 1) step_structures(it);
  if (next()) step_histories(it);
  if (next()) step_obc_velocity(it);
  if (next()) step_drag(it);
  if (next()) step_closure(it);
  if (next()) step_hvis(it);
  if (next()) step_advection(it);
  if (next()) step_elevation(it);
  if (next()) step_momentum(it);
  if (next() && nonhydro == 1) step_nonhydro(it);
  if (next()) step_wvel(it);
  if (next()) step_tracers(it);
  if (next()) step_levels(it);
  if (next()) step_outputs(it);
}

// Reads nonhydro, if_source, ibtrack_test, nws, the sizes, mxnbt, dt, the ramp switches and
// periods, ibc, bdef, ibdef. Leaves set: the work arrays, it_main, time_stamp, the four
// ramps, bdef2.
void step_prologue(int it) {
  using namespace orvane_glbl;

  // Stage 1: the work arrays, in the order of their failure messages.
  if (nonhydro == 1) {
    AllocGroup g("STEP: Nonhydro allocation failure");
    g(qmatr, nvrt, Ext(-1, 1), Ext(0, mnei_p), np)(qrhs, nvrt, np)(qhat, nvrt, npa);
    g(dqnon_dxy, 2, nvrt, nsa);
  }
  AllocGroup other(kOtherFailure);
  other(drho_spline, nvrt, nea, 2);
  other(etp, npa)(vsource_e, nea)(eta_bcval, npa)(eta_bcflag, npa)(hhat, nsa)(uvint, 2, nsa);
  other(expl_uv, 2, nea)(eta_rhs, np);
  orvane::create_or_stop(kOtherFailure,
                         [&] { btrec_list.assign(std::size_t(std::max(mxnbt, 0)), bt_type{}); });
  alloc_or_stop("STEP: alloc failure (3)", nudge_rec, ntracers, nvrt);
  if (if_source == 1) alloc_or_stop("STEP: allocation failure (2)", msource, ntracers, nea);
  if (ibtrack_test == 1) alloc_or_stop("STEP: tsd allocation failure", tsd, nvrt, nsa);
  const int nsed = ntrs[itr_sed];
  AllocGroup("STEP: sed. allocation failure")(sed_wk1, nsed, nea)(sed_wk2, nsed, nea);
  if (nws == 4) alloc_or_stop("MAIN: failed to alloc. (71)", atmo_rec, np_global, 3);
  if (nws == 5 || nws == 6) alloc_or_stop("MAIN: failed to alloc. (72)", atmo_rec, npa, 3);

  // Stage 2: step number and model time at the end of the step; the ramps (a ramp the run
  // does not use stays 1).
  it_main = it;
  const double t = it * dt;
  time_stamp = t;
  rampbc = ibc == 0 && nrampbc != 0 ? ramp_at(t, drampbc) : 1;
  rampwind = nws > 0 && nrampwind != 0 ? ramp_at(t, drampwind) : 1;
  ramp_ss = if_source == 1 && nramp_ss == 1 ? ramp_at(t, dramp_ss) : 1;
  ramp = nramp == 1 ? ramp_at(t, dramp) : 1;

  // Stage 3: the bed deformation reached at this step.
  const int reached = std::min(it, ibdef);
  const auto total = bdef.base1();
  const auto now = bdef2.base1();
  for (int i = 1; i <= npa; ++i) now[i] = total[i] / ibdef * reached;
}

// Reads it, time_stamp. Leaves the closing time line in mirror.out (flushed) and on standard
// output (rank 0), every process past the barrier and no work array of the step.
void step_epilogue(int it) {
  // Stage 20: the closing time line.
  if (orvane_msgp::myrank == 0) {
    const std::string step = "TIME STEP= " + fmt_i(it, 12);
    const std::string time = fmt_f(orvane_glbl::time_stamp, 20, 6);
    mirror_line(step + ";  TIME= " + time);
    write_line(unit::stdout_unit, step + ";  TIME(sec)= " + time);
    std::fflush(unit_stream(unit::mirror));
  }
  // Stage 21: no process starts the next step before all have finished this one.
  orvane_msgp::parallel_barrier();
  // Stage 22.
  step_release();
}

void step_release() {
  release(drho_spline, etp, vsource_e, eta_bcval, eta_bcflag, hhat, uvint, expl_uv, eta_rhs);
  std::vector<bt_type>().swap(btrec_list);
  release(nudge_rec, sed_wk1, sed_wk2, qmatr, qrhs, qhat, dqnon_dxy, msource, tsd, atmo_rec);
}

}  // namespace orvane
