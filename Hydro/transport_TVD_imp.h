// Tracer transport with explicit horizontal TVD and implicit vertical TVD (itr_met 3 and 4).
#pragma once

namespace orvane {

// Advances all tracers over one time step: horizontal advection in sub-steps, then the
// iterated implicit vertical advection per column and tracer, then diffusion and sources.
// tvd_flag is accepted and not read; difnum_max_call receives the largest horizontal
// diffusion number of the call.
void do_transport_tvd_imp(int it, bool tvd_flag, int ntr, double& difnum_max_call);

}  // namespace orvane
