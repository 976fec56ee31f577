// Shared model state: sizes, run parameters, grid tables, geometry and state arrays.
// Written during initialisation and by the grid routines, then read by the time step and
// the routines it calls (the state arrays are updated every step).
#pragma once

#include <mpi.h>

#include <cstdint>
#include <numbers>
#include <span>
#include <string>
#include <vector>

#include "Core/orvane_array.h"
#include "Core/orvane_binary.h"
#include "Core/orvane_format.h"

namespace orvane_glbl {

using orvane::Array1;
using orvane::Array2;
using orvane::Array3;
using orvane::Array4;

inline orvane::ErrMsg errmsg;  // fatal-message buffer, 2000 characters, blank-filled

// ---------------------------------------------------------------- run-wide texts
inline std::string version;  // program version text, 48 characters, blank-padded
inline std::string fdb;      // name of this process's current per-process file, 72 characters
inline int lfdb = 0;         // used length of fdb [-]

// ---------------------------------------------------------------- index tables
inline Array3<int>
    nxq;  // side-node table: nxq(k, j, n) node position k of side j of an n-gon (3, 4, 4)
inline Array2<int> nx;     // cyclic index table of a triangle (3, 2)
inline Array1<int> ixi_n;  // xi of the corners of the reference square (4)
inline Array1<int> iet_n;  // eta of the corners of the reference square (4)
// Fills nxq, nx, ixi_n and iet_n; stops with "INIT: nx wrong" on an entry outside 1..n.
void init_index_tables();

// Degrees of the input files to radians, as value x pi / 180.
constexpr double deg_to_rad(double deg) {
  return deg * std::numbers::pi / 180;
}

// ---------------------------------------------------------------- run parameters
inline int ics = 1;                     // 1 Cartesian metres, 2 longitude/latitude degrees [-]
inline double rearth_eq = 6378206.4;    // equatorial radius of the earth [m]
inline double rearth_pole = 6356583.8;  // polar radius of the earth [m]
inline int ipre = 0;                    // nonzero: pre-processing run [-]
inline int ihot = 0;                    // 0 cold start, otherwise hot start [-]
inline double dt = 0;                   // time step [s]
inline double h0 = 0;                   // minimum total depth of a wet node [m]
inline int inunfl = 0;                  // 0 levels0, otherwise levels1 [-]
inline int indvel = 0;  // nodal velocity method (-1, 0: corner values; 1: inverse distance) [-]
inline double rmaxvel1 = 0;  // velocity limit of the corner values [m s-1]
inline double rmaxvel2 = 0;  // 1.013 x rmaxvel1 [m s-1]
inline int ieos_type = 0;    // 0 nonlinear, 1 linear equation of state [-]
inline int ieos_pres = 0;    // nonzero: pressure term in the equation of state [-]
inline double eos_a = 0;     // linear law slope [kg m-3 C-1]
inline double eos_b = 0;     // linear law constant [kg m-3]
inline double tempmin = 0;   // lower bound of temperature [C]
inline double tempmax = 40;  // upper bound of temperature [C]
inline double saltmin = 0;   // lower bound of salinity [psu]
inline double saltmax = 42;  // upper bound of salinity [psu]
// Once-per-run warning kinds: a warning of a kind is written only while its flag is 0.
constexpr int nwarn_kinds = 100;           // number of once-per-run warning kinds [-]
constexpr int warn_death_trap = 3;         // btrack: trajectory caught in a dry "death trap"
constexpr int warn_density_box = 6;        // eqstate: temperature or salinity outside the box
constexpr int warn_modified_depth = 7;     // elevation assembly: negative mean depth of an element
constexpr int warn_solar_heating = 19;     // tracers: negative solar heating of a prism reset to 0
constexpr int warn_atmos_kept = 20;        // nws 2 or 3: atmospheric fields of initialisation kept
constexpr int warn_hotout_write0 = 36;     // restart files on with hotout_write = 0: none written
inline int ifort12[nwarn_kinds + 1] = {};  // once-per-run warning flags, index 1..100 [-]
inline std::string stab = "GA";            // stability functions of asm, "GA" or "KC"
inline double schk = 0;                    // Schmidt number of the turbulent kinetic energy [-]
inline double schpsi = 0;                  // Schmidt number of the length-scale variable [-]
inline double h_bcc1 = 0;                  // depth selecting the spline clamping of hgrad_nodes [m]
inline int moitn0 = 50;                    // solver log interval [-]
inline int mxitn0 = 1000;                  // solver iteration limit [-]
inline double rtol0 = 1e-12;               // solver tolerance [-]
inline int ihydlg = 0;  // slide pull toward the element centre (0: 0.01, 1: 0.0403) [-]
inline double velmin_btrack = 1e-4;  // speed at which a trajectory stops [m s-1]
inline int ibtrack_test = 0;         // 1 tracer test mode of the foot values [-]
inline int kr_co = 1;                // covariance option of the Kriging, 1..4 [-]
inline double s1_mxnbt = 0.5;        // scale of the handed-on trajectory capacity [-]
inline double s2_mxnbt = 3.5;        // scale of the per-pass capacity of inter_btrack [-]
inline int itr_met = 3;              // tracer transport method, 1..4 [-]
inline double h_tvd = 5;             // depth below which transport is upwind [m]
inline double eps1_tvd_imp = 1e-4;   // relative tolerance of the vertical TVD iteration [-]
inline double eps2_tvd_imp = 1e-14;  // absolute tolerance of the vertical TVD iteration [-]
inline int ihdif = 0;                // nonzero: horizontal diffusion in the transport [-]
inline int ihconsv = 0;              // nonzero: heat is transported and clamped [-]
inline int isconsv = 0;              // nonzero: salt is transported and clamped [-]
inline int ihydraulics = 0;          // nonzero: hydraulic structures on [-]
inline double dzb_min = 0.5;         // minimum bottom-cell height [m]
inline int ibcc_mean = 0;            // 1: mean density profile removed [-]
inline Array1<int> flag_ic;          // initial-condition type per tracer module (10)
inline int izonal5 = 0;              // nonzero: zonal-flow test case [-]
inline int imm = 0;                  // bed deformation option [-]
inline int iths_main = 0;            // step at which the run starts [-]
inline int it_hydro = 0;             // current step of the time loop [-]
inline double time_stamp = 0;        // model time at the end of the current step [s]
inline int nonhydro = 0;             // nonzero: non-hydrostatic option [-]
inline int it_main = 0;              // step being computed, the step's own copy of it_hydro [-]
inline int ibdef = 1;                // steps over which the bed deformation is reached [-]
inline int ibc = 0;                  // 0 baroclinic, 1 barotropic run [-]
inline int nws = 0;                  // atmospheric forcing mode, 0..6 [-]
inline int iupwind_mom = 0;          // 0 momentum advection by backtracking, else Eulerian [-]
inline int if_source = 0;            // 1: point sources and sinks [-]
inline int iout_sta = 0;             // nonzero: station outputs [-]
inline int nhot = 0;                 // 1: the step writes restart files [-]
// Ramp switches and periods; a ramp that is on is tanh(2 t / (86400 d)) at model time t [s].
inline int nramp = 0;         // 1: tidal potential and open-boundary forcing ramped [-]
inline double dramp = 0;      // period d of that ramp [days]
inline int nrampbc = 0;       // nonzero: baroclinic force ramped [-]
inline double drampbc = 0;    // period d of that ramp [days]
inline int nrampwind = 0;     // nonzero: wind stress ramped [-]
inline double drampwind = 0;  // period d of that ramp [days]
inline int nramp_ss = 0;      // 1: point sources and sinks ramped [-]
inline double dramp_ss = 0;   // period d of that ramp [days]
// Further run parameters of param.in, in its reading order. A conditional key that is not
// read leaves its variable at 0 (texts: two NUL characters).
inline int msc2 = 0, mdc2 = 0;  // wave-spectrum sizes, stored only [-]
inline int ihydro_region = 0;   // region option of the non-hydrostatic model [-]
inline int ihorcon = 0;         // horizontal viscosity: 0 off, 1 Laplacian, 2 bi-Laplacian [-]
inline double hvis_coef0 = 0;   // horizontal viscosity coefficient [-]
inline int ishapiro = 0;        // Shapiro filter: -1 per side from shapiro.gr3, 0 off, 1 constant
inline double thetai = 0;       // implicitness factor of the time step [-]
inline int ibtp = 0;            // with ibc = 1: 1 tracers still transported [-]
inline double rnday = 0;        // run length [days]
inline double dtb_min = 0;      // smallest backtracking sub-step [s]
inline double dtb_max = 0;      // largest backtracking sub-step [s]
inline int nchi = 0;            // bottom friction: -1 Manning, 0 drag coefficient, 1 roughness [-]
inline double dzb_decay = 0;    // decay of the bottom-layer limit, <= 0 [-]
inline double hmin_man = 0;     // smallest depth of the Manning formula [m]
inline double wtiminc = 0;      // time step of the atmospheric inputs [s]
inline int iwind_form = 0;      // wind stress formula, -2..0 [-]
inline int itur = 0;            // vertical mixing: -2, -1 profiles, 0 constant, 2 P&P, 3 closure
inline std::string mid(2, '\0');             // name of the closure scheme (turb_met), 2 characters
inline double xlsc0 = 0;                     // mixing-length scale factor of the closure [-]
inline double h1_pp = 0, h2_pp = 0;          // depths of the two P&P parameter sets [m]
inline double vdmax_pp1 = 0, vdmax_pp2 = 0;  // largest P&P viscosity of the two sets [m2 s-1]
inline double vdmin_pp1 = 0, vdmin_pp2 = 0;  // smallest P&P viscosity of the two sets [m2 s-1]
inline double tdmin_pp1 = 0, tdmin_pp2 = 0;  // smallest P&P diffusivity of the two sets [m2 s-1]
inline double step_nu_tr = 0;                // time interval of the tracer nudging records [s]
inline int iflux = 0;              // nonzero: flux regions and conservation files (consv_check) [-]
inline int inter_mom = 0;          // interpolation at the feet: -1 per element, 0, 1 [-]
inline double hw_depth = 0;        // depth limit read by the time step [m]
inline double hw_ratio = 0;        // ratio limit read by the time step [-]
inline int inu_elev = 0;           // 1: elevation sponge nudging [-]
inline int inu_uv = 0;             // 1: velocity sponge nudging [-]
inline int idrag = 0;              // 1 linear, 2 quadratic drag [-]
inline int ihhat = 0;              // option of the elevation-equation assembly, 0 or 1 [-]
inline double btrack_nudge = 0;    // nudge of trajectory starts toward the element centre [-]
inline int irouse_test = 0;        // 1: Rouse test with one sediment class [-]
inline int nramp_elev = 0;         // 1: elevation forcing ramped [-]
inline int inv_atm_bnd = 0;        // 1: inverse barometer at open boundaries [-]
inline double prmsl_ref = 0;       // reference sea-level pressure [Pa]
inline int nspool_sta = 0;         // steps between station outputs [-]
inline int iharind = 0;            // stored only [-]
inline int icou_vexa_wwm = 0;      // wave coupling flag 0..7, stored only (no wave model) [-]
inline int nstep_wwm = 0;          // wave coupling interval, stored only [steps]
inline double hmin_radstress = 0;  // smallest depth of the wave radiation stress, stored only [m]
inline int iwbl = 0;               // wave boundary layer option, stored only [-]

// ---------------------------------------------------------------- tracer modules
constexpr int natrm = 10;                 // number of tracer module slots [-]
constexpr int itr_tem = 1;                // slot of the temperature module "TEM" [-]
constexpr int itr_sal = 2;                // slot of the salinity module "SAL" [-]
constexpr int itr_clamp0 = 3;             // slot whose tracers are clamped at 0 after transport [-]
constexpr int itr_sed = 5;                // slot of the sediment module "SED" [-]
inline int ntracers = 0;                  // number of tracers [-]
inline int ntrs[natrm + 1] = {};          // tracer count of each module slot, index 1..10 [-]
inline int irange_tr[3][natrm + 1] = {};  // first (1, m) and last (2, m) tracer of slot m [-]
inline std::string tr_mname[natrm + 1];   // three-letter module names, index 1..10
inline int inu_tr[natrm + 1] = {};        // tracer nudging option per slot, 0..2, index 1..10 [-]

// ---------------------------------------------------------------- output tables
constexpr int mnout = 200;                   // rows of the global output table [-]
constexpr int mnout_ns = 21;                 // entries of the second output table [-]
inline std::string outfile[mnout + 1];       // file suffix and flag key of a row, 48 characters
inline std::string variable_nm[mnout + 1];   // description of a row, 48 characters
inline std::string variable_dim[mnout + 1];  // kind of a row ("2D scalar", ...), 48 characters
inline int iof[mnout + 1] = {};              // 1: the row's output is written, rows 1..noutput [-]
inline int noutput = 0;                      // rows in use, 31 + 3 sed_class [-]
inline Array2<int> indx_out;  // first (:, 1) and last (:, 2) row of an output group; group 3
                              // the sediment rows, no other entry set [-] (12, 2)
inline Array1<std::string> outfile_ns;  // names and flag keys of the second table, 48 chars (21)
inline Array1<int> iof_ns;              // 1: that output is written [-] (21)
inline int nspool = 0;                  // steps between global outputs [-]
inline int ihfskip = 0;                 // steps per output stack [-]
// steps between restart files; with nhot = 1 a multiple of ihfskip, and 0 means that no
// restart file is written [-]
inline int nhot_write = 0;

// ---------------------------------------------------------------- sizes
inline int ne = 0, np = 0, ns = 0;        // resident elements, nodes, sides [-]
inline int nea = 0, npa = 0, nsa = 0;     // with the first ghost tier [-]
inline int nea2 = 0, npa2 = 0, nsa2 = 0;  // with the second ghost tier (elements only) [-]
inline int ne_global = 0, np_global = 0, ns_global = 0;  // whole grid [-]
inline int nope_global = 0;     // open boundary segments of the whole grid [-]
inline int neta_global = 0;     // open-boundary nodes of the whole grid [-]
inline int mnond_global = 0;    // largest node count of an open boundary [-]
inline int nland_global = 0;    // land boundary segments of the whole grid [-]
inline int mnei = 0;            // largest number of elements around a node [-]
inline int mnei_p = 0;          // largest number of node neighbours of a node [-]
inline bool lhas_quad = false;  // some element is a quadrilateral [-]
inline int nvrt = 0;            // number of vertical levels [-]

// ---------------------------------------------------------------- global-to-local lists
// One entry of a global-to-local list.
struct llist_type {
  int rank = -1;  // process holding the entity [-]
  int id = 0;     // local index on that process [-]
};
// The lists of one entity kind, stored flat: the entries of global entity g (1-based) are
// ent[off[g - 1]] .. ent[off[g] - 1], head first.
struct GlList {
  std::vector<std::int64_t> off;  // entry offsets (count + 1)
  std::vector<llist_type> ent;    // entries of all lists
  int count() const { return off.empty() ? 0 : int(off.size()) - 1; }
  int length(int g) const { return int(off[g] - off[g - 1]); }
  const llist_type& head(int g) const { return ent[off[g - 1]]; }
  llist_type& head(int g) { return ent[off[g - 1]]; }
  std::span<const llist_type> entries(int g) const {
    return {ent.data() + off[g - 1], std::size_t(off[g] - off[g - 1])};
  }
  std::span<llist_type> entries(int g) {
    return {ent.data() + off[g - 1], std::size_t(off[g] - off[g - 1])};
  }
};
inline GlList iegl;  // element lists (ne_global)
inline GlList ipgl;  // node lists (np_global)
inline GlList isgl;  // side lists (ns_global)
// Local index of global entity k of a file in global order: the local index held by the head
// of list k when the head names this process, else 0 (also for an entity in no list).
int local_of(const GlList& gl, int k);
inline Array1<int> ielg, iplg,
    islg;                   // local to global of elements (nea2), nodes (npa), sides (nsa)
inline Array1<int> iegrpv;  // owning rank of every global element (ne_global)

// ---------------------------------------------------------------- grid tables (grids)
inline int neg = 0, npg = 0, nsg = 0;     // first-tier ghost elements, nodes, sides [-]
inline int neg2 = 0, npg2 = 0, nsg2 = 0;  // second-tier ghosts (elements only; npg2 = nsg2 = 0) [-]
inline int nvel_global = 0;               // land-boundary nodes of the whole grid [-]
inline int mnlnd_global = 0;              // largest node count of a land boundary [-]
inline Array1<int> nond_global;  // node count of each global open segment [-] (nope_global)
inline Array2<int>
    iond_global;  // global nodes of each open segment in file order [-] (nope_global, mnond_global)
inline Array1<int> nlnd_global;  // node count of each global land segment [-] (nland_global)
inline Array2<int> ilnd_global;  // global nodes of each land segment in file order [-]
                                 // (nland_global, mnlnd_global)
inline Array1<int> ielg2;        // ielg, then the second-tier ghost elements [-] (nea2)
inline Array2<int>
    iegl2;  // (rank, local index) of each global element's head; 2nd tier own [-] (2, ne_global)
inline Array1<int> i34;     // node count of each local element, 3 or 4 [-] (nea)
inline Array2<int> elnode;  // local nodes of each element, counter-clockwise [-] (4, nea)
inline Array2<int> elside;  // local side number of side j of each element [-] (4, nea)
inline Array2<int> ic3;     // neighbour across side j: local, 0 none, -global outside [-] (4, nea)
inline Array2<double>
    ssign;                 // +1 where the element is isdel(1) of its side j, else -1 [-] (4, nea)
inline Array1<int> nne;    // number of elements around each node [-] (npa)
inline Array2<int> indel;  // ball of each node, counter-clockwise: local or -global [-] (mnei, npa)
inline Array2<int> iself;  // position 1..4 of the node within each ball element [-] (mnei, npa)
inline Array1<int> nnp;    // number of neighbour nodes [-] (npa)
inline Array2<int> indnd;  // neighbour nodes, counter-clockwise: local or -global [-] (mnei_p, npa)
inline Array2<int>
    isdel;  // the two elements of a side (smaller global first; 2nd 0 on the boundary) [-] (2, nsa)
inline Array2<int> isidenode;  // end nodes of a side, ccw around isdel(1) [-] (2, nsa)
// Frees every entry of the lists of one kind (their flat storage).
void release_llist(GlList& gl);
// Frees the count lists of one kind and their heads.
void release_gl(int count, GlList& gl);
// local boundary tables
inline int nope = 0;        // local open-boundary pieces [-]
inline int neta = 0;        // (piece, node) entries over the local pieces [-]
inline int mnond = 0;       // largest node count of a local piece [-]
inline int mnopep = 0;      // largest number of local pieces of one global segment [-]
inline Array1<int> iopelg;  // global open segment of each local piece [-] (nope)
inline Array2<int> iopegl;  // pieces of each global segment: count, then local piece numbers [-]
                            // (0:mnopep, nope_global)
inline Array1<int> nond;    // node count of each local piece [-] (nope)
inline Array2<int> iond;    // local nodes of each piece in segment order [-] (nope, mnond)
inline int nland = 0;       // local land pieces [-]
inline int nvel = 0;        // nodes over the local land pieces [-]
inline int mnlnd = 0;       // largest node count of a local land piece [-]
inline Array1<int> nlnd;    // node count of each local land piece [-] (nland)
inline Array2<int> ilnd;    // local nodes of each land piece [-] (nland, mnlnd)
inline Array2<int> isbnd;  // open segments (rows 1, 2; -1 land only) and positions (rows -1, -2) of
                           // a node [-] (-2:2, npa)
inline Array1<int> isbs;   // side flag: 0 interior, k open segment, -1 other boundary [-] (nsa)

// ---------------------------------------------------------------- geometry (grids)
inline Array1<double> xnd, ynd, znd;     // node position (ics 2: earth-centred) [m] (npa)
inline Array1<double> dp;                // depth at nodes, positive down [m] (npa)
inline Array1<double> xlon, ylat;        // node longitude and latitude (ics 2) [rad] (npa)
inline bool lreadll = false;             // longitudes and latitudes were read [-]
inline Array1<double> xctr, yctr, zctr;  // element centre [m] (nea)
inline Array1<double> dpe;               // element depth, smallest node depth [m] (nea)
inline Array1<double> area;              // element area [m2] (nea)
inline Array1<double> radiel;            // radius of the disc of the element's area [m] (nea)
inline Array3<double> eframe;    // element frame: east, north, vertical (ics 2) [-] (3, 3, nea)
inline Array2<double> xel, yel;  // element nodes in the element frame [m] (4, nea)
inline Array1<double> xcj, ycj, zcj;  // side centre [m] (nsa)
inline Array1<double> dps;            // side depth, mean of its nodes [m] (nsa)
inline Array1<double> distj;          // side length [m] (nsa)
inline Array1<double> dltxc, dltyc;   // |dx|, |dy| between the side's nodes [m] (nsa)
inline Array3<double> sframe;         // side frame: normal, tangent, vertical [-] (3, 3, nsa)
// timer table of the timing report: wall seconds (col 1) and communication part (col 2)
inline Array2<double> wtimer;  // [s] (0:20, 2)

// ---------------------------------------------------------------- vertical grid (grids)
inline int ivcor = 0;         // 1 per-node terrain-following levels, 2 Z below S levels [-]
inline int kz = 0;            // level at the transition depth; 1..kz-1 Z levels [-]
inline double h_s = 0;        // transition depth [m]
inline double h_c = 0;        // S-coordinate depth parameter [m]
inline double theta_b = 0;    // S-coordinate bottom parameter, 0..1 [-]
inline double theta_f = 0;    // S-coordinate surface parameter, > 0 [-]
inline double s_con1 = 0;     // sinh(theta_f) [-]
inline int nsig = 0;          // number of S levels, nvrt - kz + 1 [-]
inline Array1<double> ztot;   // z of the Z levels 1..kz [m] (nvrt)
inline Array1<double> sigma;  // S coordinate of the S levels 1..nsig [-] (nvrt)
inline Array1<double> cs;     // stretching function at sigma [-] (nvrt)
inline Array1<double> dcs;    // its derivative [-] (nvrt)

// ---------------------------------------------------------------- set by initialisation
inline Array2<double> sigma_lcl;  // S coordinate of each level of a node (ivcor 1) [-] (nvrt, npa)
inline Array1<double> snx, sny;   // unit normal of each side in the frame of su2, sv2 [-] (nsa)
inline Array1<double> delj;       // distance between the centres of a side's elements [m] (ns)
inline Array3<double> shape_c2;  // corner coefficients of quadrilateral side values [-] (4, 2, nea)
inline Array3<double> dldxy;     // x, y derivatives of the linear shape functions [m-1] (4, 2, nea)
inline Array1<int> ifltype;  // flow condition type of each global open segment [-] (nope_global)
inline Array2<int>
    itrtype;  // tracer boundary type per module and open segment [-] (natrm, nope_global)
inline Array2<double> trobc;   // weight of the tracer boundary value [-] (natrm, nope_global)
inline Array3<double> tr_nd0;  // initial tracers at nodes [tracer units] (ntracers, nvrt, npa)
inline Array1<int> itvd_e;     // 0: element always transported upwind [-] (nea)
inline Array1<double> wsett;   // settling velocity of each tracer, positive down [m s-1] (ntracers)
inline Array1<int> ihydro;     // 1: node treated as hydrostatic [-] (npa)
inline Array1<int> krvel;      // 1: velocity at a foot by Kriging [-] (nea)
inline Array1<int> ie_kr;      // Kriging neighbourhood of an element, 0 none [-] (nea)
inline int mnei_kr = 0;        // largest node count of a Kriging neighbourhood [-]
inline Array2<int>
    itier_nd;  // node count and local nodes of each neighbourhood [-] (0:mnei_kr, nkr)
inline Array3<double>
    akrmat_nd;  // inverse Kriging system of each neighbourhood [-] (mnei_kr+3, mnei_kr+3, nkr)
inline Array2<double> isblock_sd;  // (1, s) > 0: side closed by a structure [-] (2, nsa)
inline Array1<double> rough_p;     // bottom roughness length at nodes [m] (npa)
inline Array1<int> iflux_e;        // flux region of each element, -1 none (iflux not 0) [-] (nea)
inline int max_flreg = 0;          // largest flux-region number read [-]
inline double fluxsu00 = 0;        // uniform heat flux of sflux.th, read and not used [W m-2]
inline double srad00 = 0;          // uniform solar radiation of sflux.th, read and not used [W m-2]
inline double timer_ns = 0;        // timer of the non-hydrostatic stage [s]
inline Array1<double> dp00;        // node depths before the first step [m] (npa)
inline int nz_r = 0;               // levels of the initial profile ts.ic [-]
inline Array1<double> z_r;         // heights of the initial profile, increasing [m] (nz_r)
inline Array1<double> tem1, sal1;  // initial temperature [C] and salinity [psu] profiles (nz_r)
inline Array2<double> cspline_ypp;  // second derivatives of the profile splines (nz_r, 2)

// ---------------------------------------------------------------- state arrays
inline Array1<double> eta1, eta2;     // elevations at the old and new time level [m] (npa)
inline Array2<double> su2, sv2;       // side velocities [m s-1] (nvrt, nsa)
inline Array2<double> we;             // vertical velocity at element centres [m s-1] (nvrt, nea)
inline Array2<double> uu2, vv2, ww2;  // node velocities [m s-1] (nvrt, npa)
inline Array3<double> tr_nd;          // tracers at nodes [tracer units] (ntracers, nvrt, npa)
inline Array3<double> tr_el;  // tracers at element prisms [tracer units] (ntracers, nvrt, nea2)
inline Array2<double> prho;   // density at node levels [kg m-3] (nvrt, npa)
inline Array2<double> erho;   // density at element levels [kg m-3] (nvrt, nea)
inline Array2<double>
    rho_mean;  // mean density profile at elements, -99 undefined [kg m-3] (nvrt, nea)
inline Array2<double> q2,
    xl;                      // turbulent kinetic energy [m2 s-2] and mixing length [m] (nvrt, npa)
inline Array2<double> dfh;   // vertical tracer diffusivity [m2 s-1] (nvrt, npa)
inline Array2<double> dfv;   // vertical eddy viscosity [m2 s-1] (nvrt, npa)
inline Array2<double> hdif;  // horizontal diffusivity [m2 s-1] (nvrt, npa)
inline Array3<double> flux_adv_vface;  // upward volume flux through level faces per tracer [m3 s-1]
                                       // (nvrt, ntracers, nea)
inline Array3<double> bdy_frc;  // body source of each tracer [units s-1] (ntracers, nvrt, nea)
inline Array2<double> flx_sf;   // surface flux of each tracer [units m s-1] (ntracers, nea)
inline Array2<double> flx_bt;   // bottom flux, positive into the bed [units m s-1] (ntracers, nea)
inline Array4<double> trth;    // boundary tracer values (ntracers, nvrt, mnond_global, nope_global)
inline Array1<int> idry_e_2t;  // wet/dry flag of elements of both tiers [-] (nea2)
inline Array1<int> kbp_e;      // lowest bottom level of a node's wet elements [-] (np)
inline Array1<int> idry, idry_e, idry_s;  // 1 dry, 0 wet: nodes (npa), elements (nea), sides (nsa)
inline Array1<int> kbp, kbe, kbs;  // bottom level of nodes (npa), elements (nea), sides (nsa) [-]
inline Array2<double> znl;         // level heights at nodes, positive up [m] (nvrt, npa)
inline Array2<double> ze;          // level heights at elements [m] (nvrt, nea)
inline Array2<double> zs;          // level heights at sides [m] (nvrt, nsa)

// ---------------------------------------------------------------- density and sediment load
// (density)
inline int ddensed = 0;        // 1: suspended sediment adds its load to the water density [-]
inline Array3<double> pframe;  // node frame on the sphere: east, north, radial [-] (3, 3, npa)

// ---------------------------------------------------------------- sediment model (bed set-up)
inline Array1<double> dave;  // depth-averaged current speed per element [m s-1] (nea)

// ---------------------------------------------------------------- column numerics (column)
inline Array3<double> ufg,
    vfg;  // x, y velocity at each corner of an element, clamped [m s-1] (4, nvrt, nea)

}  // namespace orvane_glbl

// ================================================================ tracer transport (transport)
namespace orvane_glbl {
// Scratch arrays of one transport call, allocated at its start and released at its end.
inline Array3<double> trel_tmp;        // snapshot of tr_el [tracer units] (ntracers, nvrt, nea)
inline Array2<double> flux_adv_hface;  // volume flux through horizontal faces [m3 s-1] (nvrt, nsa)
inline Array3<double>
    flux_mod_hface;  // limited horizontal face flux per tracer [m3 s-1] (ntracers, nvrt, ns)
inline Array3<double> up_rat_hface;  // upwind ratio of horizontal faces [-] (ntracers, nvrt, nsa)
inline Array3<double>
    flux_mod_vface;  // limited vertical face flux per tracer [m3 s-1] (ntracers, nvrt, ne)
inline Array3<double> up_rat_vface;  // upwind ratio of vertical faces [-] (ntracers, nvrt, nea)
}  // namespace orvane_glbl

// ================================================================ model state (creation groups)
// Arrays created by the creation groups of Core/orvane_state.h beside those declared above.
namespace orvane_glbl {
using orvane::Array5;
// request and status arrays of the hydraulic-structure exchange, one entry per process
// (index rank; MPI's own types, whose status is larger than five words)
inline std::vector<MPI_Request> rrqst, srqst;  // receive and send requests (nproc)
inline std::vector<MPI_Status> rstat, sstat;   // receive and send statuses (nproc)
// grid geometry
inline Array1<double> hmod;    // node depth used by the S levels, min(dp, h_s) [m] (npa)
inline Array1<int> kfp;        // node level index of the Z-level set-up [-] (npa)
inline Array1<int> kbp00;      // bottom levels of the nodes after the first levels [-] (npa)
inline Array2<int> isidenei2;  // side neighbours of each resident side [-] (4, ns)
// dynamical state
inline Array1<double> xlmin2;              // lower bound of the mixing length [m] (npa)
inline Array1<double> bdef, bdef1, bdef2;  // bed deformation: total, ramped, last step [m] (npa)
inline Array1<double> albedo;              // surface albedo [-] (npa)
// first boundary forcings
inline Array1<int>
    iettype;  // elevation condition type of each open boundary [-] (max(1, nope_global))
inline Array1<double> vobc1,
    vobc2;                     // velocity relaxation constants, types -4 and -5 [-] (nope_global)
inline Array1<double> qthcon;  // constant discharge of each open boundary [m3 s-1] (nope_global)
inline Array1<double> carea;   // wetted cross-section of each open boundary [m2] (nope_global)
inline Array1<double> clen;    // length of each open boundary [m] (nope_global)
inline Array2<double> eth;  // boundary elevations per node position [m] (mnond_global, nope_global)
inline Array2<double> th_dt;     // record interval of the tracer histories [s] (ntracers, 5)
inline Array3<double> th_time;   // times of the two bracketing records [s] (ntracers, 2, 5)
inline Array2<double> uth, vth;  // boundary velocities at side levels, -99 none [m s-1] (nvrt, nsa)
inline Array4<double> ath;       // two records of the text histories (nope_global, ntracers, 2, 5)
inline Array5<float> ath2;       // two records of the direct-access histories
                                 // (ntracers, nvrt, neta_global, 2, 5)
inline Array3<double> uthnd, vthnd;  // boundary velocity profiles per node position [m s-1]
                                     // (nvrt, mnond_global, nope_global)
inline Array1<double> eta_mean;  // mean elevation of the radiation conditions, -99 none [m] (npa)
// other state
inline Array3<double> sdbt;  // values at the side feet of the backtracking (4, nvrt, nsa)
inline Array3<double> ptbt;  // values at the node feet (4, nvrt, npa)
inline Array2<double> webt;  // vertical velocity at the feet, scratch [m s-1] (nvrt, nea)
inline Array1<double> windx1, windy1, windx2, windy2;  // wind of the two records [m s-1] (npa)
inline Array1<double> windx, windy;                    // wind of the current step [m s-1] (npa)
inline Array1<double> windfactor;                      // wind scaling per node [-] (npa)
inline Array1<double> pr1, pr2, pr;    // air pressure of the two records, of the step [Pa] (npa)
inline Array1<double> airt1, airt2;    // air temperature of the two records [C] (npa)
inline Array1<double> shum1, shum2;    // specific humidity of the two records [kg kg-1] (npa)
inline Array1<double> sflux;           // net surface heat flux [W m-2] (npa)
inline Array1<double> srad;            // solar radiation [W m-2] (npa)
inline Array1<double> tauxz, tauyz;    // surface stress from the forcing [N m-2] (npa)
inline Array1<double> fluxsu, fluxlu;  // sensible and latent heat fluxes, upward [W m-2] (npa)
inline Array1<double> hradu, hradd;    // upward and downward long-wave radiation [W m-2] (npa)
inline Array1<double> cdp;             // drag coefficient at nodes [-] (npa)
inline Array1<double> rmanning;        // Manning coefficient at nodes [s m-1/3] (npa)
inline Array1<double> elev_nudge, uv_nudge;  // sponge relaxation rates [s-1] (npa)
inline Array1<double> fluxprc, fluxevp;  // precipitation and evaporation rates [kg m-2 s-1] (npa)
inline Array1<double> elevmax;           // largest elevation so far, -1e34 none [m] (npa)
inline Array1<double> dav_maxmag;        // largest depth-averaged speed so far [m s-1] (npa)
inline Array1<double> diffmax, diffmin;  // bounds of the vertical diffusivity [m2 s-1] (npa)
inline Array1<double> etaic;             // initial elevation [m] (npa)
inline Array2<double> tau;               // surface stress over density [m2 s-2] (2, npa)
inline Array2<double> dav;               // depth-averaged velocity at nodes [m s-1] (2, npa)
inline Array2<double> dav_max;     // depth-averaged velocity at the largest speed [m s-1] (2, npa)
inline Array1<int> iadv;           // advection mode of each node [-] (npa)
inline Array1<int> iwater_type;    // water type of the solar absorption [-] (npa)
inline Array1<double> chi;         // bottom friction factor of each side [m s-1] (nsa)
inline Array1<double> cori;        // Coriolis parameter of each side [s-1] (nsa)
inline Array1<double> cd;          // drag coefficient at sides [-] (nsa)
inline Array1<double> shapiro;     // Shapiro filter strength of each side [-] (nsa)
inline Array2<double> dfq1, dfq2;  // diffusivities of the closure variables [m2 s-1] (nvrt, npa)
inline Array3<double> d2uv;        // Laplacian of the side velocities [m-1 s-1] (2, nvrt, nsa)
inline Array3<double> bcc;      // baroclinic force at sides; scratch of later stages (2, nvrt, nsa)
inline Array3<double> dr_dxy;   // density gradient, used per element [kg m-4] (2, nvrt, nsa)
inline Array2<double> sparsem;  // elevation matrix: diagonal, then neighbours [-] (0:mnei_p, np)
inline Array2<double> tr_nudge;  // tracer relaxation factor per module slot [-] (10, npa)
inline Array2<double> fun_lat;   // latitude functions of the tidal species [-] (0:2, npa)
// tracer nudging fields, single precision
inline Array3<float> trnd_nu1, trnd_nu2;  // nudging values of the two records (ntracers, nvrt, npa)
inline Array3<float> trnd_nu;             // nudging values of the step (ntracers, nvrt, npa)
// non-hydrostatic option
inline Array2<double> qnon;  // non-hydrostatic pressure over density [m2 s-2] (nvrt, npa)
}  // namespace orvane_glbl

// ================================================================ boundary conditions, histories
// and sources (initialisation stages 7 to 9)
namespace orvane_glbl {
inline std::string start_time;  // first line of bctides.in, the output headers' start, 48 chars
// tidal potential
inline int ntip = 0;          // number of tidal-potential constituents [-]
inline double tip_dp = 0;     // depth below which the tidal potential is applied [m]
inline Array1<int> jspc;      // species of each constituent, 0..2 [-] (ntip)
inline Array1<double> tamp;   // amplitude of each constituent [m] (ntip)
inline Array1<double> tfreq;  // angular frequency of each constituent [rad s-1] (ntip)
inline Array1<double> tnf;    // nodal factor of each constituent [-] (ntip)
inline Array1<double> tear;   // equilibrium argument of each constituent [rad] (ntip)
// harmonic boundary forcing
inline int nbfr = 0;             // number of boundary forcing frequencies [-]
inline Array1<double> amig;      // angular frequency of each forcing frequency [rad s-1] (nbfr)
inline Array1<double> ff;        // nodal factor of each forcing frequency [-] (nbfr)
inline Array1<double> face;      // equilibrium argument of each forcing frequency [rad] (nbfr)
inline Array3<double> emo, efa;  // elevation amplitude [m] and phase [rad] per boundary, node
                                 // position and frequency (nope_global, mnond_global, nbfr)
inline Array3<double> umo, ufa, vmo, vfa;  // velocity amplitudes [m s-1] and phases [rad]; flow
                                           // type 3 keeps the discharge [m3 s-1] in vmo, vfa at
                                           // position 1 (nope_global, mnond_global, nbfr)
inline double disch_coef[5] = {};  // rating-curve coefficients of ifltype -2, index 1..4 [-]
// boundaries and nodes of each boundary type
inline int nettype = 0;                // boundaries with iettype 1 (elev.th) [-]
inline int nfltype = 0;                // boundaries with ifltype 1 (flux.th) [-]
inline int nettype2 = 0;               // boundaries with iettype 4 or 5 (elev2D.th) [-]
inline int nfltype2 = 0;               // boundaries with ifltype 4, 5, -4 or -5 (uv3D.th) [-]
inline int nnode_et = 0;               // nodes of the elev2D.th boundaries [-]
inline int nnode_fl = 0;               // nodes of the uv3D.th boundaries [-]
inline int ntrtype1[natrm + 1] = {};   // boundaries with tracer type 1 per slot, 1..10 [-]
inline int nnode_tr2[natrm + 1] = {};  // nodes of the tracer type 4 boundaries per slot [-]
inline int lflbc = 0;                  // 1: some boundary has a flow condition [-]
// direct-access histories (kinds 1 elev2D.th, 2 uv3D.th, 5 the 3-D tracer histories)
inline double th_time2[3][6] = {};  // times of the two records [s], [rec 1..2][kind 1..5]
inline double th_dt2[6] = {};       // record interval of each kind, one for all of kind 5 [s]
inline int irec_th[6] = {};         // number of the last record read, kind 1..5 [-]
// point sources and sinks
inline int nsources = 0, nsinks = 0;  // numbers of point sources and sinks [-]
inline Array1<int> ieg_source;        // global element of each source [-] (max(1, nsources))
inline Array1<int> ieg_sink;          // global element of each sink [-] (max(1, nsinks))
inline Array4<double> ath3;           // two records of the source histories: kind 1 vsource.th
                                      // [m3 s-1], 2 vsink.th [m3 s-1], 3 msource.th [tracer units]
                                      // (max(1, nsources, nsinks), ntracers, 2, 3)
inline double th_time3[3][4] = {};    // times of the two records [s], [rec 1..2][kind 1..3]
inline double th_dt3[4] = {};         // record interval of each source history, kind 1..3 [s]
}  // namespace orvane_glbl

// ================================================================ run length, property files and
// closure set-up (initialisation stages 10 to 13)
namespace orvane_glbl {
inline int ntime = 0;  // last time step of the run [-]
inline int nrec = 0;   // output records per stack [-]
inline int islip = 0;  // bottom slip option, always 0 [-]
// first wind records of the whole grid for the cold start (nws 4 to 6) (3 np_global)
inline Array1<double> wind_work;
// Two-equation closure (itur 3): the generic variable psi = cmiu0^rpub q2^rmub xl^rnub.
inline double cmiu0 = 0;             // stability constant of the closure, sqrt(0.3) [-]
inline double a2_cm03 = 0;           // 2 / cmiu0^3 [-]
inline double eps_min = 0;           // lower bound of the dissipation rate [m2 s-3]
inline double rpub = 0;              // exponent of cmiu0 in psi [-]
inline double rmub = 0;              // exponent of q2 in psi [-]
inline double rnub = 0;              // exponent of xl in psi, never 0 [-]
inline double cpsi1 = 0, cpsi2 = 0;  // production and dissipation coefficients of psi [-]
inline double q2min = 0;             // lower bound of q2 [m2 s-2]
inline double psimin = 0;            // lower bound of psi [psi units]
inline double ubs0 = 0, ubs1 = 0;    // numerator constants of the stability functions [-]
inline double ubs2 = 0, ubs4 = 0;    // (continued) [-]
inline double ubs5 = 0, ubs6 = 0;    // (continued) [-]
inline double ubd0 = 0, ubd1 = 0;    // denominator constants of the stability functions [-]
inline double ubd2 = 0, ubd3 = 0;    // (continued) [-]
inline double ubd4 = 0, ubd5 = 0;    // (continued) [-]
// <MOD>_nu.in of each module slot with inu_tr 2, open from the closure set-up on; its blocks
// are read by the cold start, the hot start and the step (index 1..10)
inline orvane::BinaryFile nu_file[natrm + 1];
}  // namespace orvane_glbl

// ================================================================ initial state and output set-up
// (initialisation stages 14 and 15)
namespace orvane_glbl {
inline double wtime1 = 0, wtime2 = 0;  // times of the two atmospheric records [s]
inline double time_nu_tr = 0;          // time of the second tracer nudging record [s]
inline int ifile = 0;                  // output stack number [-]
inline std::string ifile_char;         // ifile left-adjusted, 12 characters
inline int ifile_len = 0;              // used length of ifile_char [-]
inline int ichan[mnout + 1] = {};      // output unit of each row of the output table, 1..200 [-]
inline std::string data_format;        // output format text, 48 characters, blank-padded
inline int iwbl_itmax = 0;             // largest wave boundary-layer iteration count [-]
inline double difnum_max_l2 = 0;       // largest transport diffusion number of the run [-]
}  // namespace orvane_glbl

// ================================================================ hydraulic-structure marks of the
// elevation equation: created and filled by the structure set-up and the structures stage
namespace orvane_glbl {
inline Array2<int> isblock_nd;     // structure of a node, 0 none (1, i); its face, 1 up or 2 down
                                   // (2, i) [-] (2, npa)
inline Array1<int> isblock_el;     // structure blocking each element, 0 none [-] (nea)
inline Array2<double> dir_block;   // unit flow direction of each structure, in the frame of the
                                   // side normals [-] (3, nhtblocks)
inline Array2<double> vnth_block;  // normal velocity through face 1 and face 2 of each blocked
                                   // structure, -99 none [m s-1] (2, nhtblocks)
// flows and the downstream elevations of the structures stage, made by the structure set-up
inline Array1<double> q_block;      // flow of each structure, mean over its computations [m3 s-1]
                                    // (nhtblocks)
inline Array1<double> q_block_lcl;  // flow of each structure computed here [m3 s-1] (nhtblocks)
inline Array1<int> iq_block;        // computations of each flow over all processes [-] (nhtblocks)
inline Array1<int> iq_block_lcl;    // computations of each flow here [-] (nhtblocks)
inline Array1<double> block_refnd2_eta;  // elevation at each downstream reference node as seen
                                         // here [m] (nhtblocks)
// Tag-600 tables by process rank r: downstream reference nodes this process receives from r
// (their structure index - 1 is the displacement into block_refnd2_eta), and the nodes r
// needs from this process (local index - 1 is the displacement into eta2).
inline Array1<int> nhtrecv1;                // nodes received from r [-] (0:nproc-1)
inline Array2<int> ihtrecv1_ndgb;           // their global numbers [-] (nhtblocks, 0:nproc-1)
inline Array2<int> ihtrecv1;                // their structure index - 1 [-] (nhtblocks, 0:nproc-1)
inline Array1<int> nhtsend1;                // nodes sent to r [-] (0:nproc-1)
inline Array2<int> ihtsend1_ndgb;           // their global numbers [-] (nhtblocks, 0:nproc-1)
inline Array2<int> ihtsend1;                // their local index - 1 [-] (nhtblocks, 0:nproc-1)
inline Array1<int> send_bsize, recv_bsize;  // block lengths of the two datatypes, all 1 [-]
                                            // (nhtblocks)
// committed datatypes of the tag-601 exchange, MPI_DATATYPE_NULL where the count is 0 (nproc)
inline std::vector<MPI_Datatype> htsend_type, htrecv_type;
}  // namespace orvane_glbl

// ================================================================ tracer and level stages of the
// step
namespace orvane_glbl {
// bed mass the sediment model last returned, 0 before its first call [kg]
inline double tot_bedmass = 0;
}  // namespace orvane_glbl

// ================================================================ stations (initialisation stage
// 12, station outputs of step stage 19)
namespace orvane_glbl {
inline int nvar_sta = 0;           // station variables, 9 when stations are on [-]
inline Array1<int> iof_sta;        // on/off flag of each station variable [-] (nvar_sta)
inline int nout_sta = 0;           // number of stations [-]
inline Array1<double> xsta, ysta;  // station x, y as read, or earth-centred (ics 2) [m] (nout_sta)
inline Array1<double> zsta;        // earth-centred z of the station (ics 2) [m] (nout_sta)
inline Array1<double> zstal;       // height of the station for the profiles [m] (nout_sta)
inline Array1<int> iep_sta;        // resident element holding the station, 0 none [-] (nout_sta)
inline Array2<double> arco_sta;    // interpolation weights in that element [-] (nout_sta, 4)
// column 0: 1 when this process holds the station; column j: 1 when its value of variable j
// enters the mean (held, and for variables 5 to 9 in a wet element) [-] (nout_sta, 0:nvar_sta)
inline Array2<int> iep_flag;
inline Array2<int> iep_flag_gb;    // iep_flag summed onto rank 0: holder counts [-]
                                   // (nout_sta, 0:nvar_sta)
inline Array2<double> sta_out;     // value of variable j at station i here (nout_sta, nvar_sta)
inline Array2<double> sta_out_gb;  // sta_out summed onto rank 0 (nout_sta, nvar_sta)
// profiles at the stations, created for the step and not used by it (nvrt, nout_sta, nvar_sta)
inline Array3<double> sta_out3d, zta_out3d, sta_out3d_gb, zta_out3d_gb;
}  // namespace orvane_glbl
