// Creation of the sediment state and the set-up of the bed at every start.
#pragma once

#include "Sediment/sed_mod.h"

namespace orvane {

// Creates every bed, element and node array of sed_mod (and dave), zero-filled.
void sed_alloc();

// Releases everything read_sed_input and sed_alloc created, so that both can run again (for
// another grid or set of classes).
void sed_release();

// Bed-load mass matrix, control areas, bed thickness and composition from bedthick.ic and
// (cold start) bed_frac_<n>.ic, masses, surface properties and node means.
void sed_init();

}  // namespace orvane
