// Bed-slope avalanching and the bed-mass filter.
#pragma once

#include "Sediment/sed_mod.h"

namespace orvane {

// Flattens every element whose prospective bed dp + dhnd is steeper than its critical
// slope, keeping the bed volume; returns the corrected dhnd on all npa nodes. Collective.
void sed_avalanching(Array1<double>& dhnd);

// Smooths the top-layer grain size between side neighbours; adds the thickness decrease
// of each element's top layer to dh_e.
void sed_bedmass_filter(Array1<double>& dh_e);

}  // namespace orvane
