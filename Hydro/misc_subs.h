// Column numerics and element-local kernels: vertical coordinates, wet/dry levels, nodal
// velocities, equation of state, splines and interpolation, gradients, shape functions,
// Kriging covariance and analytic fields.
#pragma once

#include <string_view>

#include "Core/orvane_glbl.h"

namespace orvane {

// ---------------------------------------------------------------- levels, nodal velocities, shape
// functions

// z of the levels of one wet node (levels kb_node..nvrt of z_node, which holds nvrt values,
// level k at z_node[k - 1]) and its bottom level; caller_tag only appears in messages.
void zcoor(int caller_tag, int node, int& kb_node, double* z_node);
// Wet/dry states, bottom indices and level heights from the new elevations; re-wetted
// nodes and sides get first values when the two steps differ. Collective.
void levels0(int first_step, int cur_step);
// The same outcome by moving the wet/dry front element by element (triangles only).
// Collective.
void levels1(int first_step, int cur_step);
// Frees the work arrays levels0, levels1 and nodalvel keep between calls.
void release_levels_work();
// Node velocities uu2, vv2, ww2 from side and element velocities. Collective.
void nodalvel();

// Area coordinates of (x, y) in triangle ie, in the frame (origin, frame: 3 x 3 column-major,
// column j the j-th unit vector) on the sphere; snap 1 pulls a point just outside inside.
void area_coord(int snap, int ie, const double* origin, const double* frame, double& x, double& y,
                double* weights);
// Inside test (mode 0) and bilinear shape functions of quadrilateral ie; mode not 0 clamps
// the point into the element and moves it there.
void quad_shape(int mode, int caller_tag, int ie, double& x, double& y, int& inside,
                double* weights);
// Local coordinates (xi, eta) of (x, y) in the quadrilateral with corners (xk, yk).
void ibilinear(int caller_tag, int ie, double a, double x1, double x2, double x3, double x4,
               double y1, double y2, double y3, double y4, double x, double y, double& xi,
               double& eta, double* weights, int& icaseno);
// kind 1: integral of Ni Nj over quadrilateral ie; kind 2: of grad Ni . grad Nj.
double quad_int(int kind, int ie, int i, int j);
// "g2l": global point to the local coordinates of (origin, frame); "l2g" the reverse.
void project_pt(std::string_view flag, double x, double y, double z, const double* origin,
                const double* frame, double& xo, double& yo, double& zo);
// Horizontal vector (u, v) in frame A to frame B.
void project_hvec(double u, double v, const double* frame_a, const double* frame_b, double& uo,
                  double& vo);
int lindex(int node, int ie);    // position of a node in elnode(:, ie), 0 if absent
int lindex_s(int side, int ie);  // position of a side in elside(:, ie), 0 if absent
int kronecker(int i, int j);

// ---------------------------------------------------------------- density, splines, gradients,
// analytic fields

// Density of sea water [kg m-3] at temperature temp_in [C], salinity salt_in [psu] and depth
// |z_in| [m], with the load of nsed sediment classes of concentrations sed_conc and grain
// densities sed_rho [kg m-3] when ddensed = 1. tag and id only appear in messages.
double eqstate(int tag, int id, double temp_in, double salt_in, double z_in, int nsed,
               const double* sed_conc, const double* sed_rho);
// rho_mean of every element from the initial profile ts.ic; -99 on dry elements.
void mean_density();

// Clamped cubic spline through (xs, ys), npt points, xs strictly increasing, with end slopes
// slope_lo, slope_hi: second (ys_dd) and first (ys_d) derivatives at the points.
void cubic_spline(int npt, const double* xs, const double* ys, double slope_lo, double slope_hi,
                  double* ys_dd, double* ys_d);
// The spline of (xs, ys, ys_dd) at nq points xq, limited to [x_lo, x_hi]; below_mode not 0:
// points below xs(1) take ys(1) and there is no lower clamp.
void eval_cubic_spline(int npt, const double* xs, const double* ys, const double* ys_dd, int nq,
                       const double* xq, int below_mode, double x_lo, double x_hi, double* yq);
// cubic_spline followed by eval_cubic_spline.
void do_cubic_spline(int npt, const double* xs, const double* ys, double slope_lo, double slope_hi,
                     int nq, const double* xq, int below_mode, double x_lo, double x_hi,
                     double* yq);
// Linear interpolation of nvar variables at height z_target between levels k1..k2 of a
// column. zlev[k - 1] is the height of level k; vin[(v - 1) + (k - 1) * ld] the value of
// variable v at level k. below_flag = 1 when z_target lies below level k1.
void vinter(int ld, int unused, int nvar, double z_target, int k1, int k2, int k_guess,
            const double* zlev, const double* vin, double* vout, int& below_flag);
// Algebraic stability functions at local node `node`, level `lev` (named asm in the model;
// asm is a reserved word here): eddy viscosity and the diffusivities of tracers, q2 and the
// length-scale variable [m2 s-1].
void asm_(int node, int lev, double& visc_out, double& diff_out, double& diffq_out,
          double& diffpsi_out);

// Horizontal gradient (x, y) of a nodal field var_nd (nv_ld, np_ld) at the levels of every
// wet resident side: grad_sd (2, nv_ld, ns_ld); ghost and dry sides stay 0.
void hgrad_nodes(int dry_mode, int bnd_mode, int nv_ld, int np_ld, int ns_ld,
                 const Array2<double>& var_nd, Array3<double>& grad_sd);

// Generalised covariance of the Kriging, option kr_co 1..4, at distance h [m].
double covar(int kr_co, double h);
// Initial state of a steady zonal flow on the sphere.
void zonal_flow();
// Prescribed moving bed at time t [s] and point (x, y) [m]: depth [m] and bed velocity.
void update_bdef(double t, double x, double y, double& depth, double* vel3);
// Integral over [sigma(k), sigma(k+1)] of the Lagrange polynomial through g at the points
// max(lo, k-m)..min(hi, k+m). sigma, gam: level arrays (n); sigmap(i, p) = sigma(i)^p for
// p = 1..7; sigma_prod (n, n, -4:4) the Lagrange denominators; work, coef: work vectors.
double rint_lag(int n, int lo, int hi, int m, int k, const double* sigma,
                const Array2<double>& sigmap, const Array3<double>& sigma_prod, const double* gam,
                double* work, double* coef);
// Compact zonal jet profile at latitude phi [rad] with amplitude u0.
double u_compactzonal(double phi, double u0);
// Wave-current bottom boundary layer: apparent roughness z0a [m], wave friction factor fw,
// layer thickness delta [m], iteration count and flag (0 normal, 1 waves negligible, 2 no
// convergence).
void wbl_gm(double taubx, double tauby, double z0, double ubm, double wfr, double wdir, double& z0a,
            double& fw, double& delta, int& icount, int& iabnormal);

}  // namespace orvane
