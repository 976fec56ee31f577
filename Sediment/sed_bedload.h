// Bed-load transport of one class and the bed change it causes.
#pragma once

#include "Sediment/sed_mod.h"

namespace orvane {

// Van Rijn bed load of class ised over element ie, from the depth-averaged speed of each
// element [m s-1] (nea): sets fx_r(ie), fy_r(ie) [m2 per step].
void sed_bedload_vr(int ised, int ie, const Array1<double>& speed);

// Meyer-Peter-Mueller bed load of class ised over element ie from tau_wc.
void sed_bedload_mpm(int ised, int ie);

// Exner equation of class ised: solves mcoefd * bl_dz = bl_rhs, adds bl_dz to hbed and
// takes the change out of the top layer of every wet element. Collective.
void bedchange_bedload(int ised, int it, int moitn, int mxitn, double rtol, Array1<double>& bl_rhs,
                       Array1<double>& hbed, Array1<double>& bl_dz);

}  // namespace orvane
