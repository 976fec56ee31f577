// The sediment time step: dumping, bottom stress, bed load, suspended-load exchange with the
// bed layers, node arrays, morphology and the bed-mass total.
#pragma once

#include "Sediment/sed_mod.h"

namespace orvane {

// Advances the sediment bed by the step `it` (model time it * dt at its end) and sets the
// bottom flux flx_bt of the sediment tracers for the transport. moitn, mxitn, rtol are the
// controls of the bed-equation solver (the time step passes moitn0, mxitn0, rtol0); speed
// (nea) the depth-averaged speed of each element [m s-1] (the time step passes dave);
// tot_bedmass receives the global bed mass [kg]. Collective.
void sediment(int it, int moitn, int mxitn, double rtol, Array1<double>& speed,
              double& tot_bedmass);

// ---------------------------------------------------------------- stages of the step
// They work on time level nnew of bed_mass; sediment() calls them in this order.

// Dumping schedule sed_dump.in: positions it on the first call, applies the record whose
// time is this step's end (time = it * dt) and exchanges dp when it did.
void sed_dump_stage(double time);

// Mean grain properties of the top layer of every element (bottom columns isd50 .. itauc).
// pass 1 first recomputes the top-layer fractions from the masses; pass 2 uses bed_frac as
// the active-layer stage left it.
void sed_bottom_mixture(int pass);

// Erosion and deposition of every suspended class in the wet elements, flx_bt of the
// sediment tracers, the new top layer after deposition and the layer thicknesses.
// dep_mass (nea, ntr_l) receives the deposit that opens a new layer [kg m-2];
// susp_dh_e (nea) accumulates the bed lowering [m].
void sed_suspended_exchange(int it, Array2<double>& dep_mass, Array1<double>& susp_dh_e);

// Brings the top layer of every wet element to the active-layer thickness, taking material
// from the layers below and compacting the rest of the column.
void sed_active_layer(int it);

// Top-layer grain size, fractions and bottom stress at the nodes (bed_d50n, bed_fracn,
// bed_taun), exchanged; buf is the exchange buffer of at least npa values.
void sed_node_arrays(Array1<double>& buf);

// Single layer of fixed thickness (sed_morph = 2, nbed = 1): thickness and masses from the
// node mean of bedthick_overall.
void sed_fixed_thickness();

// Total bed change dhnd (npa) from the bed-load change hbed and the suspended-load change
// susp_dh_e, avalanching when asked for, and the depths dp when the morphology is due.
void sed_morphology(const Array1<double>& hbed, const Array1<double>& susp_dh_e,
                    Array1<double>& susp_dh_nd, Array1<double>& dhnd);

// Global bed mass of level nnew over the resident elements [kg]. Collective.
double sed_bed_mass_total();

}  // namespace orvane
