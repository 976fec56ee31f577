// Pieces of the step's forcing stages (4 to 9) shared between them and reached by the tests.
#pragma once

#include <string_view>

namespace orvane {

// Drag coefficient of the bulk wind-stress formula at wind speed w [m s-1]; a value below the
// floor, or not a number, takes the floor.
double bulk_drag(double w);

// The angle omega t reduced by the whole turns omega t / (2 pi), truncated toward zero, that
// it holds [rad].
double reduced_phase(double omega, double t);

// Interpolation weight r = (t - t1) / dt of a history between its records at t1 and t2 = t1 +
// dt; outside [-1e-10, 1 + 1e-10] (or not a number) the run stops with `what` followed by r,
// t, t1 and t2.
double history_weight(std::string_view what, double t, double t1, double t2, double dt);

}  // namespace orvane
