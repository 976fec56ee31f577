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
inline int nbed = 0;                  // number of bed layers [-]
inline double newlayer_thick = 0;     // thickness above which a new top layer starts [m]
inline double bedload_coeff = 0;      // bed-load transport coefficient [-]
inline double bdldiffu = 0;           // bed-load slope-diffusion coefficient [-]
inline double cdb_min = 0;            // lower bound of the bottom drag coefficient [-]
inline double cdb_max = 0;            // upper bound of the bottom drag coefficient [-]
inline double porosity = 0;           // porosity of new bed layers [-]
inline double depo_scale = -100;      // deposition scaling factor [-]
inline double relath = 0;             // relative height of the near-bed deposition layer [-]
inline double sed_morph_time = 0;     // model time after which the bed follows the change [days]
inline double dry_slope_cr = 0;       // critical bed slope of dry elements [-]
inline double wet_slope_cr = 0;       // critical bed slope of wet elements [-]
inline double bedmass_threshold = 0;  // bed-mass filter threshold, given value / 1000 [-]
inline int sed_debug = 0;             // 1: sediment debug dump [-]
inline int bedload = 0;               // bed-load formula [-]
inline int suspended_load = 0;        // suspended-load switch [-]
inline int ised_bc_bot = -100;        // bottom boundary condition of suspended classes [-]
inline int ised_dump = -100;          // nonzero: read the dumping schedule sed_dump.in [-]
inline int ierosion = -100;           // erosion formula [-]
inline int sed_morph = 0;             // morphology option [-]
inline int drag_formulation = 0;      // 1: compute the current bottom stress [-]
inline int bedforms_rough = 0;        // bed-roughness option [-]
inline int comp_ws = 0;               // 1: compute the settling velocity of sand classes [-]
inline int comp_tauce = 0;            // 1: compute the critical stress of sand classes [-]
inline int slope_avalanching = 0;     // avalanching switch [-]
inline int bedmass_filter = 0;        // bed-mass filter switch [-]
inline int slope_formulation = 0;     // stored only [-]
inline int iwave_ripple = 0;          // stored only [-]
inline int irough_bdld = 0;           // stored only [-]

// ---------------------------------------------------------------- bed state and work arrays
// Columns of bottom (nea, 12).
constexpr int isd50 = 1;   // median grain diameter of the top layer [m]
constexpr int idens = 2;   // grain density of the top layer [kg m-3]
constexpr int iwsed = 3;   // settling velocity of the top layer [m s-1]
constexpr int itauc = 4;   // critical shear stress of the top layer [m2 s-2]
constexpr int iactv = 5;   // active-layer thickness [m]
constexpr int izdef = 6;   // default roughness: element mean of rough_p at the start [m]
constexpr int iznik = 7;   // grain roughness isd50 / 12 [m]
constexpr int izrip = 8;   // ripple roughness [m]
constexpr int izdun = 9;   // dune roughness [m]
constexpr int izrc3 = 10;  // third roughness component, kept 0 [m]
constexpr int izrc4 = 11;  // fourth roughness component, kept 0 [m]
constexpr int izapp = 12;  // apparent (total) roughness [m]
constexpr int mbotp = 12;  // number of bottom columns [-]
// Properties of bed (nbed, nea, 3).
constexpr int ithck = 1;  // layer thickness [m]
constexpr int iaged = 2;  // model time of the layer's last deposition [s]
constexpr int iporo = 3;  // layer porosity [-]
constexpr int mbedp = 3;  // number of layer properties [-]

inline Array1<int> isand;       // global tracer index of each class [-] (ntr_l)
inline int nstp = 1, nnew = 2;  // old and new time level of bed_mass [-]

// Per element (nea).
inline Array1<double> zob;             // bottom roughness length of the current stress [m] (nea)
inline Array1<double> bustr, bvstr;    // x, y bottom stress [m2 s-2] (nea)
inline Array1<double> tau_c;           // magnitude of the current bottom stress [m2 s-2] (nea)
inline Array1<double> tau_w;           // wave bottom stress, stays 0 [m2 s-2] (nea)
inline Array1<double> tau_wc;          // combined wave-current stress [m2 s-2] (nea)
inline Array1<double> fx_r, fy_r;      // bed-load volume per unit width of one step [m2] (nea)
inline Array1<double> bed_thick;       // total bed thickness [m] (nea)
inline Array1<double> hs, tp, wlpeak;  // wave height [m], period [s], peak length [m], all 0 (nea)
inline Array1<double> uorb, uorbp;     // orbital and peak orbital velocity, 0 [m s-1] (nea)
inline Array2<double> hz;              // per-level values of each element's column [m] (nvrt, nea)
inline Array2<double> bottom;          // bed-surface properties, columns isd50..izapp (nea, 12)

// Per layer and element (layer first).
inline Array3<double> bed;       // ithck [m], iaged [s], iporo [-] of each layer (nbed, nea, 3)
inline Array3<double> bed_frac;  // volume fraction of each class in a layer [-] (nbed, nea, ntr_l)
inline orvane::Array4<double>
    bed_mass;  // class mass of a layer at levels nstp/nnew [kg m-2] (nbed, nea, 2, ntr_l)

// Per node (npa unless said).
inline Array1<double> vc_area;           // control area of the node [m2] (npa)
inline Array1<double> bedthick_overall;  // erodible bed thickness from bedthick.ic [m] (npa)
inline Array1<double> bed_d50n;          // top-layer median grain diameter at the node [m] (npa)
inline Array1<double> bed_taun;          // bottom stress at the node [m2 s-2] (npa)
inline Array1<double> bed_rough;         // roughness length at the node [m] (npa)
inline Array2<double> bed_fracn;         // top-layer class fractions at the node [-] (npa, ntr_l)
inline Array2<double> bedldu, bedldv;    // x, y bed-load flux per class [kg m-1 s-1] (npa, ntr_l)
inline Array1<double> bc_sed;  // prescribed bed change of the bed equation, -9999 none [m] (npa)
inline Array1<bool> lbc_sed;   // true: node held at bc_sed [-] (npa)
inline Array2<double>
    mcoefd;  // rows of the bed-load mass matrix, 0 the node itself [m2] (0:mnei_p, np)

// Bed-load work values of one element, set by the sediment step.
inline double sed_angle = 0;           // tangent of the angle of repose [-]
inline double smgd = 0;                // (srho / rhom - 1) g d50 of the class [m2 s-2]
inline double dzdx = 0, dzdy = 0;      // depth gradient over the element [-]
inline double angleu = 0, anglev = 0;  // direction cosines of the bottom stress [-]

// ---------------------------------------------------------------- sediment step (sediment)
// Kept between calls of the sediment step.
inline bool first_call = true;  // true until the end of the first sediment step [-]
inline double t_dump = 0;       // model time of the next dumping record [s]
inline int ne_dump = 0;         // number of (element, volume) pairs of that record [-]

}  // namespace sed_mod
