// Reader of the sediment parameters in sediment.in.
#pragma once

namespace orvane {

// Reads sediment.in into sed_mod, derives the settling velocities and critical stresses of
// the classes, sets wsett of the sediment tracers and logs the parameters on rank 0.
void read_sed_input();

}  // namespace orvane
