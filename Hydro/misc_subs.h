// Column numerics and element-local kernels: vertical coordinates, wet/dry levels, nodal
// velocities, equation of state, splines and interpolation, gradients, shape functions,
// Kriging covariance and analytic fields.
#pragma once

#include <string_view>

#include "Core/orvane_glbl.h"

namespace orvane {

// ---------------------------------------------------------------- levels, nodal velocities, shape functions

// z of the levels of one wet node (levels kb_node..nvrt of z_node, which holds nvrt values,
// level k at z_node[k - 1]) and its bottom level; caller_tag only appears in messages.
void zcoor(int caller_tag, int node, int& kb_node, double* z_node);
// Wet/dry states, bottom indices and level heights from the new elevations; re-wetted
// nodes and sides get first values when the two steps differ. Collective.
void levels0(int first_step, int cur_step);
// The same outcome by moving the wet/dry front element by element (triangles only).
// Collective.
void levels1(int first_step, int cur_step);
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

// ---------------------------------------------------------------- density, splines, gradients, analytic fields

}  // namespace orvane
