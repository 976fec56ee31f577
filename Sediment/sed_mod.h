// Sediment state shared with initialisation, the time step and the density routine.
// Stresses are kinematic (divided by rhom = 1000) [m2 s-2]; bed masses in [kg m-2].
#pragma once

#include "Core/orvane_glbl.h"

namespace sed_mod {

using orvane::Array1;
using orvane::Array2;
using orvane::Array3;

// ---------------------------------------------------------------- parameters (sediment.in)
// Constants, set by read_sed_input before the file is read.
inline double g = 0;       // gravity [m s-2]
inline double rhom = 0;    // water density of the sediment model [kg m-3]
inline double vonkar = 0;  // von Karman constant [-]

inline int ntr_l = 0;  // number of sediment classes, ntrs(5) [-]

// Per-class parameters (ntr_l); class i is tracer irange_tr(1, 5) + i - 1.
inline Array1<double> sd50;       // median grain diameter [m] (ntr_l)
inline Array1<double> srho;       // grain density [kg m-3] (ntr_l)
inline Array1<double> wsed;       // settling velocity [m s-1] (ntr_l)
inline Array1<double> erate;      // surface erosion rate [kg m-2 s-1] (ntr_l)
inline Array1<double> tau_ce;     // critical shear stress for erosion, kinematic [m2 s-2] (ntr_l)
inline Array1<double> morph_fac;  // morphological acceleration factor [-] (ntr_l)
inline Array1<int> isedtype;      // class type: 0 mud, 1 sand, 2 gravel [-] (ntr_l)

// Scalar keys of sediment.in.
inline int nbed = 0;                 // number of bed layers [-]
inline double newlayer_thick = 0;    // thickness above which a new top layer starts [m]
inline double bedload_coeff = 0;     // bed-load transport coefficient [-]
inline double bdldiffu = 0;          // bed-load slope-diffusion coefficient [-]
inline double cdb_min = 0;           // lower bound of the bottom drag coefficient [-]
inline double cdb_max = 0;           // upper bound of the bottom drag coefficient [-]
inline double porosity = 0;          // porosity of new bed layers [-]
inline double depo_scale = -100;     // deposition scaling factor [-]
inline double relath = 0;            // relative height of the near-bed deposition layer [-]
inline double sed_morph_time = 0;    // model time after which the bed follows the change [days]
inline double dry_slope_cr = 0;      // critical bed slope of dry elements [-]
inline double wet_slope_cr = 0;      // critical bed slope of wet elements [-]
inline double bedmass_threshold = 0; // bed-mass filter threshold, given value / 1000 [-]
inline int sed_debug = 0;            // 1: sediment debug dump [-]
inline int bedload = 0;              // bed-load formula [-]
inline int suspended_load = 0;       // suspended-load switch [-]
inline int ised_bc_bot = -100;       // bottom boundary condition of suspended classes [-]
inline int ised_dump = -100;         // nonzero: read the dumping schedule sed_dump.in [-]
inline int ierosion = -100;          // erosion formula [-]
inline int sed_morph = 0;            // morphology option [-]
inline int drag_formulation = 0;     // 1: compute the current bottom stress [-]
inline int bedforms_rough = 0;       // bed-roughness option [-]
inline int comp_ws = 0;              // 1: compute the settling velocity of sand classes [-]
inline int comp_tauce = 0;           // 1: compute the critical stress of sand classes [-]
inline int slope_avalanching = 0;    // avalanching switch [-]
inline int bedmass_filter = 0;       // bed-mass filter switch [-]
inline int slope_formulation = 0;    // stored only [-]
inline int iwave_ripple = 0;         // stored only [-]
inline int irough_bdld = 0;          // stored only [-]

// ---------------------------------------------------------------- bed state and work arrays

}  // namespace sed_mod
