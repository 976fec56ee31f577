// Sediment state shared with initialisation, the time step and the density routine.
// Stresses are kinematic (divided by rhom = 1000) [m2 s-2]; bed masses in [kg m-2].
#pragma once

#include "Core/orvane_glbl.h"

namespace sed_mod {

using orvane::Array1;
using orvane::Array2;
using orvane::Array3;

// ---------------------------------------------------------------- parameters (sediment.in)

// ---------------------------------------------------------------- bed state and work arrays

}  // namespace sed_mod
