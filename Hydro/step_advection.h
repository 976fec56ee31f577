// Pieces of stage 12 (momentum advection) that the tests and the benchmark call on their own;
// the stage itself is step_advection of Hydro/orvane_step.h.
#pragma once

#include <vector>

#include "Core/orvane_array.h"
#include "Hydro/bktrk_subs.h"

namespace orvane {

constexpr int elad_iterations = 15;  // ELAD passes of every step [-]

// The backtracking test mode's flow: elevations and vertical velocity 0, a solid-body rotation
// of period 3000 s about the origin at every side and node level (stages 12 and 17).
void tracer_test_rotation();

// Tools: when set, the backtracking stage hands its foot bounds here instead of releasing them:
// largest u, smallest u, largest v, smallest v around each foot [m s-1] (4, nvrt, nsa).
inline Array3<double>* keep_foot_bounds = nullptr;

// Sub-steps of one trajectory from the mean velocity-gradient measure of its side's elements
// (dt times the gradient norm, averaged), bounded by dt / dtb_min and dt / dtb_max; NaN gives
// the finest sub-steps.
int btrack_substeps(double gradient);

// Local element where the trajectories of resident side j start: the first wet one of its two.
int btrack_start_element(int j);
// The record of the trajectory from side j, level k, starting in element ie, as btrack takes
// it: start, frame, sub-step, nudged start point and start velocity. False for a side too
// slow to track (the record is then not filled).
bool btrack_side_start(int j, int k, int ie, bt_type& rec);

// Stores the finished records 1..nbtrk of rec_list that inter_btrack returned: the foot
// velocities into sdbt, the foot bounds into swild98 (4, nvrt, nsa), in the tracer test tsd.
// A record that did not start at a resident side of this process stops the run.
void store_returned_records(int nbtrk, const std::vector<bt_type>& rec_list,
                            Array3<double>& swild98);

// `iterations` passes of the ELAD correction of sdbt against the foot bounds swild98 (4, nvrt,
// nsa), with swild96 and swild97 (2, nvrt, nsa) as work; the stage makes elad_iterations.
// Collective.
void elad_correction(int iterations, const Array3<double>& swild98, Array3<double>& swild96,
                     Array3<double>& swild97);

}  // namespace orvane
