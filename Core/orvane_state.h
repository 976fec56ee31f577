// Creation groups of the shared model state. Each group is one creation request with its own
// failure message; initialisation calls them in the order below, tests and benchmarks call
// them after setting the sizes they need. A release frees every array of its group (an array
// never created is left as it is), so a group can be created again for another grid.
//
// Sizes read: nproc, nvrt, ne, np, ns, nea, npa, nsa, nea2, ntracers, nope_global,
// mnond_global, neta_global, mnei_p, nonhydro.
#pragma once

namespace orvane_glbl {

// rrqst, srqst, rstat, sstat (nproc entries each), each with its own message.
void alloc_msgp_requests();
void release_msgp_requests();
// "MAIN: grid geometry arrays allocation failure": kbe, idry_e, ..., snx, sny.
void alloc_grid_geometry();
void release_grid_geometry();
// "MAIN: dynamical arrays allocation failure": eta1, eta2, su2, sv2, tr_el's partners, ...
void alloc_dynamical();
void release_dynamical();
// "MAIN: 1st bnd forcings allocation failure": boundary types, histories and values.
void alloc_bnd_forcings();
void release_bnd_forcings();
// "MAIN: other allocation failure": forcing, friction, closure, tracers (tr_el, tr_nd, ...).
void alloc_other_state();
void release_other_state();
// "INIT: alloc failed (56)": the single-precision tracer nudging fields.
void alloc_nudge_tracers();
void release_nudge_tracers();
// qnon (set to 0), and ihydro when nonhydro = 1.
void alloc_nonhydro();
void release_nonhydro();

// The tables of the run parameters, created while param.in is read, each with its message:
// flag_ic (10, preset -100), indx_out (12, 2), outfile_ns and iof_ns (21 each).
void alloc_flag_ic();
void alloc_indx_out();
void alloc_output_ns();
void release_param_tables();

// iflux_e (nea), "MAIN: iflux_e alloc"; created only when iflux is not 0, released with the
// model state.
void alloc_flux_regions();

// Every group above, in the order initialisation creates them.
void alloc_model_state();
void release_model_state();

}  // namespace orvane_glbl
