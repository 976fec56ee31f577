// Sediment helpers: grain properties, stresses and roughness.
#pragma once

#include "Sediment/sed_mod.h"

namespace orvane {

// ---------------------------------------------------------------- grain properties (parameters)
// Settling velocity wsed(i) [m s-1] of class i from sd50(i), srho(i), rhom and g.
void sed_settleveloc(int i);
// Critical shear stress tau_ce(i) [Pa] of class i from sd50(i), srho(i), rhom and g.
void sed_taucrit(int i);

// ---------------------------------------------------------------- stress and roughness

}  // namespace orvane
