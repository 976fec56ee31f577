// Pieces of stages 17 (tracers) and 18 (levels, density, conservation files) that the tests
// and the benchmark call on their own; the stages themselves are step_tracers and step_levels
// of Hydro/orvane_step.h.
#pragma once

namespace orvane {

// ---------------------------------------------------------------- stage 17
// The column integrals of uu2 and vv2 over the levels kbp(i)..nvrt of node i by the
// trapezoidal rule [m2 s-1]; the depth-averaged velocity is each divided by eta2 + dp.
void column_transport(int i, double& u, double& v);

// Stops with "STEP: dry side of a wet element:" (global side and element) when a side of a
// wet resident element is dry: the horizontal fluxes of the transport would carry the unset
// marker of that side.
void check_wet_element_sides();

// Point sources into the bottom prism of every wet element with a positive volume source.
void tracer_point_sources();
// Relaxation toward the nudging targets and the fill of the levels below the bottom prism.
void tracer_nudging();
// tr_nd of the wet resident nodes from the prism tracers, then the ghost nodes.
void tracer_nodal_values();
// Frees the level values tracer_nodal_values keeps from step to step (tests).
void release_tracer_stage_work();

// ---------------------------------------------------------------- stage 18
// The tracer totals over all processes, and rank 0's two total_TR.dat lines at model time
// `time` [s].
void tracer_inventory(double time);
// dav of every wet node and its running maxima; step `it` labels the stop of a node too shallow.
void depth_averaged_maxima(int it);
// The six budget sums onto rank 0 and its total.dat line.
void energy_budget(double time);
// The volume fluxes between flux regions onto rank 0 and its flux.dat line.
void region_fluxes(double time);

}  // namespace orvane
