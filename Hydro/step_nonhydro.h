// The parts of stage 15 (non-hydrostatic correction), in the order step_nonhydro runs them,
// for the tests and the benchmark that run or time them one by one.
#pragma once

#include <functional>

#include "Core/orvane_array.h"

namespace orvane {

// Work of one call of the stage (made by nonhydro_alloc_work, freed by nonhydro_release_work):
// slice 1 the divergence of every prism layer, slice 2 the we of the previous step
// [s-1, m s-1] (nvrt, nea, 2).
inline Array3<double> nh_div_wold;

// Stops unless ivcor = 2, no element is a quadrilateral and thetai > 0.
void nonhydro_refuse_setup();
void nonhydro_alloc_work();
void nonhydro_release_work();
// Steps 1-2: saves we, then the interim vertical velocity of every wet element.
void nonhydro_interim(double time);
// Step 3: the divergence of every prism layer of the wet elements into slice 1.
void nonhydro_divergence(double time);
// Step 4: dz/dsigma at wet nodes (webt) and the sigma slopes at wet elements (sdbt(1:2)).
void nonhydro_derivatives();
// Step 5: kbp_e, qmatr and qrhs.
void nonhydro_assemble();
// Step 6 without the symmetry part: diagonals and row sums of the resident wet rows; rank 0
// logs the reduced largest row sum over the diagonal and the smallest diagonal.
void nonhydro_check_rows();
// The symmetry part of step 6 (one process): every stored entry against its transpose in
// the neighbour's row; returns the largest difference.
double nonhydro_check_symmetry();
// Steps 7-8: the solve, qnon, the corrected su2, sv2 (exchanged) and the final we.
void nonhydro_correct(int it, double time);

// Test seam: called between the assembly and the checks when set.
inline std::function<void()> nonhydro_assembled_hook;

}  // namespace orvane
