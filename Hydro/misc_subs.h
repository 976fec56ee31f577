// Column numerics and element-local kernels: vertical coordinates, wet/dry levels, nodal
// velocities, equation of state, splines and interpolation, gradients, shape functions,
// Kriging covariance and analytic fields.
#pragma once

#include "Core/orvane_glbl.h"

namespace orvane {

// ---------------------------------------------------------------- levels, nodal velocities, shape functions

// ---------------------------------------------------------------- density, splines, gradients, analytic fields

}  // namespace orvane
