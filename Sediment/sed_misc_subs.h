// Sediment helpers: grain properties, stresses and roughness.
#pragma once

#include "Sediment/sed_mod.h"

namespace orvane {

// ---------------------------------------------------------------- grain properties (parameters)

// ---------------------------------------------------------------- stress and roughness

}  // namespace orvane
