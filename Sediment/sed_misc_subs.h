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

// Log-law drag coefficient of a bottom cell of height h over roughness z0, bounded to
// [cdb_min, cdb_max]; cdb_max when the cell is not thicker than z0. `what` names the caller
// in the stop taken when h or z0 is not positive.
double sed_log_drag(double h, double z0, const char* what);

// Shallow-water cap of a node-mean velocity component, symmetric in sign [m s-1].
double sed_cap_velocity(double u);

// Ripple roughness of grains of diameter d [m].
double sed_ripple_roughness(double d);

// Dune roughness for grains of diameter d [m], water depth h [m] and transport stage t [-].
double sed_dune_roughness(double d, double h, double t);

// Bedform roughness of one wet element from the bottom stress taub and the critical stress
// taucr [Pa]: grows ripples (rip) and dunes (dun) in their regimes, clears the third
// component (rc3), and returns max(rip, 0) + dun [m].
double sed_bedform_roughness(double d, double s, double taucr, double taub, double h, double& rip,
                             double& dun, double& rc3);

// Bed roughness with bedforms: bottom columns iznik .. izapp, zob, bed_rough and, when
// bedforms_rough > 0, rough_p.
void sed_roughness();

// Debug dump of the stresses and the bed of this step to the warning file of rank 0.
void sed_write_debug(int it);

// One line per layer and element of the bed (thickness, age, porosity) to unit u, the values
// in single precision: the rows shared by the set-up dump and the debug dump.
void sed_write_layer_rows(int u);

// ---------------------------------------------------------------- exchanges of one column
// Column c of an (npa, ncol) node array or an (nea, ncol) element array through
// exchange_p2d / exchange_e2d; buf holds at least npa / nea values.
void exchange_p2d_column(Array2<double>& a, int c, Array1<double>& buf);
void exchange_e2d_column(Array2<double>& a, int c, Array1<double>& buf);

}  // namespace orvane
