// Bottom stress of the sediment model (kinematic, m2 s-2).
#pragma once

#include "Sediment/sed_mod.h"

namespace orvane {

// Current bottom stress bustr, bvstr, tau_c of every element (all 0 unless
// drag_formulation = 1).
void sed_current_stress();

// The current stress, copied into tau_wc; no wave stress is added.
void sed_wavecurrent_stress();

}  // namespace orvane
