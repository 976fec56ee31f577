// The parts of stage 14 (elevation solve and momentum), callable one by one so that tests and
// the benchmark can set the side gradients by hand and run the side loop alone.
#pragma once

#include "Core/orvane_array.h"

namespace orvane {

// Side gradients of the new and old elevation, the air pressure and the tidal potential, valid
// on ghost sides after momentum_side_gradients (nsa each).
struct SideGradients {
  Array1<double> deta1_dx, deta1_dy;  // old elevation [-]
  Array1<double> deta2_dx, deta2_dy;  // new elevation [-]
  Array1<double> dpr_dx, dpr_dy;      // air pressure [Pa m-1]
  Array1<double> detp_dx, detp_dy;    // tidal potential [-]
};
inline SideGradients side_grad;

constexpr double kMomGravity = 9.81;       // [m s-2]
constexpr double kMomRho0 = 1000;          // reference density of the pressure gradient [kg m-3]
constexpr double kMomTidal = 0.69 * 9.81;  // tidal-potential factor times gravity [m s-2]
constexpr double kMomUnsetVelocity = -98;  // boundary velocities below this were never set
constexpr double kMomUnsetMeanElev = -98;  // a mean elevation below this was never set

// Saves eta1, solves for eta2 (ghosts refreshed), updates elevmax, logs the elevation sum.
void momentum_elevation_solve(int it);
// Creates side_grad (and the exchange buffer) and fills it from eta1, eta2, pr, etp.
void momentum_side_gradients();
// Makes side_grad when it is not there for the current nsa ("MAIN: fail to allocate swild99"
// on failure); the stage keeps it and its other work from call to call, made anew when the
// sizes change, and sets what it reads.
void alloc_side_gradients();
// Frees side_grad and the stage's kept work.
void release_momentum_work();
// New su2, sv2 on every side 1..nsa from the gradients and the step's inputs, with the bottom,
// boundary and structure conditions.
void momentum_sides(int it);
// The Shapiro filter of the resident sides and the velocity exchange (ishapiro not 0).
void momentum_shapiro();

}  // namespace orvane
