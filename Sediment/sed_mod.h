// Sediment state shared with initialisation, the time step and the density routine.
// Stresses are kinematic (divided by rhom = 1000) [m2 s-2]; bed masses in [kg m-2].
#pragma once

#include "Core/orvane_glbl.h"

namespace sed_mod {

using orvane::Array1;
using orvane::Array2;
using orvane::Array3;

// ---------------------------------------------------------------- parameters (sediment.in)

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
constexpr int ithck = 1;   // layer thickness [m]
constexpr int iaged = 2;   // model time of the layer's last deposition [s]
constexpr int iporo = 3;   // layer porosity [-]
constexpr int mbedp = 3;   // number of layer properties [-]

inline Array1<int> isand;        // global tracer index of each class [-] (ntr_l)
inline int nstp = 1, nnew = 2;   // old and new time level of bed_mass [-]

// Per element (nea).
inline Array1<double> zob;       // bottom roughness length of the current stress [m] (nea)
inline Array1<double> bustr, bvstr;  // x, y bottom stress [m2 s-2] (nea)
inline Array1<double> tau_c;     // magnitude of the current bottom stress [m2 s-2] (nea)
inline Array1<double> tau_w;     // wave bottom stress, stays 0 [m2 s-2] (nea)
inline Array1<double> tau_wc;    // combined wave-current stress [m2 s-2] (nea)
inline Array1<double> fx_r, fy_r;  // bed-load volume per unit width of one step [m2] (nea)
inline Array1<double> bed_thick;   // total bed thickness [m] (nea)
inline Array1<double> hs, tp, wlpeak;  // wave height [m], period [s], peak length [m], all 0 (nea)
inline Array1<double> uorb, uorbp;     // orbital and peak orbital velocity, 0 [m s-1] (nea)
inline Array2<double> hz;        // per-level values of each element's column [m] (nvrt, nea)
inline Array2<double> bottom;    // bed-surface properties, columns isd50..izapp (nea, 12)

// Per layer and element (layer first).
inline Array3<double> bed;       // ithck [m], iaged [s], iporo [-] of each layer (nbed, nea, 3)
inline Array3<double> bed_frac;  // volume fraction of each class in a layer [-] (nbed, nea, ntr_l)
inline orvane::Array4<double> bed_mass;  // class mass of a layer at levels nstp/nnew [kg m-2] (nbed, nea, 2, ntr_l)

// Per node (npa unless said).
inline Array1<double> vc_area;   // control area of the node [m2] (npa)
inline Array1<double> bedthick_overall;  // erodible bed thickness from bedthick.ic [m] (npa)
inline Array1<double> bed_d50n;  // top-layer median grain diameter at the node [m] (npa)
inline Array1<double> bed_taun;  // bottom stress at the node [m2 s-2] (npa)
inline Array1<double> bed_rough; // roughness length at the node [m] (npa)
inline Array2<double> bed_fracn; // top-layer class fractions at the node [-] (npa, ntr_l)
inline Array2<double> bedldu, bedldv;  // x, y bed-load flux per class [kg m-1 s-1] (npa, ntr_l)
inline Array1<double> bc_sed;    // prescribed bed change of the bed equation, -9999 none [m] (npa)
inline Array1<bool> lbc_sed;     // true: node held at bc_sed [-] (npa)
inline Array2<double> mcoefd;    // rows of the bed-load mass matrix, 0 the node itself [m2] (0:mnei_p, np)

// Bed-load work values of one element, set by the sediment step.
inline double sed_angle = 0;     // tangent of the angle of repose [-]
inline double smgd = 0;          // (srho / rhom - 1) g d50 of the class [m2 s-2]
inline double dzdx = 0, dzdy = 0;    // depth gradient over the element [-]
inline double angleu = 0, anglev = 0;  // direction cosines of the bottom stress [-]


}  // namespace sed_mod
