// The four parts of stage 13 in their order, each callable alone (tools, tests, benchmarks).
#pragma once

namespace orvane {

constexpr double elev_grav = 9.81;  // gravity of the stage [m s-2]
constexpr double elev_rho0 = 1000;  // reference density [kg m-3]

// Pass 1: prescribed open-boundary elevations and their flags, chi, hhat, uvint.
void elevation_pass1(int it);
// Baroclinic force: dr_dxy of the resident elements and bcc of the sides (zero with ibc not
// 0); with nonhydro = 1 the side gradient of qnon in dqnon_dxy. Collective.
void baroclinic_force();
// Pass 2: the explicit depth-integrated terms expl_uv of every element.
void elevation_pass2(int it);
// The rows of sparsem and eta_rhs of the resident nodes.
void elevation_assembly(int it);
// Frees the per-element records the assembly keeps from call to call.
void release_elevation_work();

}  // namespace orvane
