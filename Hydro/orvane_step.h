// One time step: the prologue (work arrays, step number, model time, ramps, bed deformation),
// the stages 4 to 19 in their fixed order and the epilogue (time line, barrier, release).
// Every stage is a routine of its own source, so that a tool can run stages one by one and a
// test can link recording stages in their place.
#pragma once

#include <vector>

#include "Core/orvane_array.h"
#include "Hydro/bktrk_subs.h"

namespace orvane {

// Advances the model from (it - 1) dt to it dt; it is not changed.
void orvane_step(int it);

constexpr int step_first_stage = 4;  // the first stage after the prologue (1-3)
constexpr int step_last_stage = 19;  // the last stage before the epilogue (20-22)
// Stages 4 to `last` of step it in their order, each under its condition (6 with structures,
// 15 with nonhydro = 1): the step between its prologue and epilogue, or a part of it (tools).
void step_stages(int it, int last);

void step_prologue(int it);      // 1-3
void step_atmosphere(int it);    // 4: tidal potential, atmospheric forcing, surface stress
void step_nudging(int it);       // 5: tracer nudging records
void step_structures(int it);    // 6: hydraulic-structure flows
void step_histories(int it);     // 7: boundary and source histories
void step_obc_velocity(int it);  // 8: open-boundary cross sections and velocities
void step_drag(int it);          // 9: bottom drag
void step_closure(int it);       // 10: turbulence closure
void step_hvis(int it);          // 11: horizontal viscosity
void step_advection(int it);     // 12: momentum advection
void step_elevation(int it);     // 13: preparation and assembly of the elevation equation
void step_momentum(int it);      // 14: elevation solve and momentum
void step_nonhydro(int it);      // 15: non-hydrostatic correction
void step_wvel(int it);          // 16: vertical velocity
void step_tracers(int it);       // 17: solar heating, sediment, transport, sources, nudging
void step_levels(int it);        // 18: levels, nodal velocities, density, conservation files
void step_outputs(int it);       // 19: the three parts below
void step_epilogue(int it);      // 20-22

// The three parts of stage 19.
void step_global_outputs(int it);   // records, custom outputs, change of stack; always
void step_station_outputs(int it);  // when iout_sta is not 0
void step_restart_files(int it);    // when nhot = 1

// Frees every work array of the step (the release of stage 22).
void step_release();

// ---------------------------------------------------------------- ramp factors of the step
inline double ramp = 1;      // tidal potential and open-boundary forcing [-]
inline double rampbc = 1;    // baroclinic force [-]
inline double rampwind = 1;  // wind stress [-]
inline double ramp_ss = 1;   // point sources and sinks [-]

// ---------------------------------------------------------------- work arrays of one step
// Obtained by the prologue, released by the epilogue; nothing of them lives on to the next step.
// always
inline Array3<double> drho_spline;       // density splines of the baroclinic force (nvrt, nea, 2)
inline Array1<double> etp;               // tidal potential [m] (npa)
inline Array1<double> vsource_e;         // volume discharge of sources and sinks [m3 s-1] (nea)
inline Array1<double> eta_bcval;         // prescribed open-boundary elevation, -9999 none [m] (npa)
inline Array1<bool> eta_bcflag;          // the node's elevation is prescribed [-] (npa)
inline Array1<double> hhat;              // effective side depth [m] (nsa)
inline Array2<double> uvint;             // depth-integrated side velocities [m2 s-1] (2, nsa)
inline Array2<double> expl_uv;           // explicit depth-integrated terms of the elements (2, nea)
inline Array1<double> eta_rhs;           // right-hand side of the elevation equation [m3] (np)
inline std::vector<bt_type> btrec_list;  // trajectories handed to other processes (mxnbt)
inline Array2<float> nudge_rec;          // one node record of a nudging file (ntracers, nvrt)
inline Array2<double> sed_wk1, sed_wk2;  // values per sediment class and element (ntrs(5), nea)
// nonhydro = 1
inline Array4<double> qmatr;      // pressure matrix of the correction (nvrt, -1:1, 0:mnei_p, np)
inline Array2<double> qrhs;       // its right-hand side (nvrt, np)
inline Array2<double> qhat;       // the solved pressure increment [m2 s-2] (nvrt, npa)
inline Array3<double> dqnon_dxy;  // side gradient of qnon [m s-2] (2, nvrt, nsa)
// if_source = 1
inline Array2<double> msource;  // source-water concentration [tracer units] (ntracers, nea)
// ibtrack_test = 1
inline Array2<double> tsd;  // side temperature of the backtracking test [C] (nvrt, nsa)
// nws = 4: one record of all global nodes (np_global, 3); nws = 5 or 6: (npa, 3)
inline Array2<double> atmo_rec;  // wind x, wind y and air pressure of one record

}  // namespace orvane
