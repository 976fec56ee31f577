// The recording stand-ins of recording_stubs.h, under the names the stage calls.
#include "recording_stubs.h"

#include "Core/orvane_glbl.h"
#include "Hydro/transport_TVD.h"
#include "Hydro/transport_TVD_imp.h"
#include "Sediment/sediment.h"

namespace orvane {

using tracer_stage_test::calls;

void sediment(int it, int moitn, int mxitn, double rtol, Array1<double>& speed,
              double& tot_bedmass) {
  calls.order.push_back("sediment");
  calls.it = it, calls.moitn = moitn, calls.mxitn = mxitn, calls.rtol = rtol;
  // Copied element by element, so a test can still read the speeds once the stage has returned.
  calls.speed.assign(speed.begin(), speed.end());
  tot_bedmass = tracer_stage_test::bed_mass;
}

namespace {
void transport_call(const char* name, int it, bool tvd_flag, int ntr, double& difnum_max_call) {
  calls.order.push_back(name);
  calls.it = it, calls.tvd_flag = tvd_flag, calls.ntr = ntr;
  // Runs after the call is recorded and before the result is handed back, so tracers changed here
  // are what the stage works on next. The check is needed because calling an empty std::function
  // throws.
  if (tracer_stage_test::during_transport) tracer_stage_test::during_transport();
  difnum_max_call = tracer_stage_test::difnum;
}
}  // namespace

void do_transport_tvd(int it, bool tvd_flag, int ntr, double& difnum_max_call) {
  transport_call("tvd", it, tvd_flag, ntr, difnum_max_call);
}

void do_transport_tvd_imp(int it, bool tvd_flag, int ntr, double& difnum_max_call) {
  transport_call("tvd_imp", it, tvd_flag, ntr, difnum_max_call);
}

}  // namespace orvane
