// Recording stand-ins of the sediment model and the two transport schemes, linked into the
// stage-17 tests in place of the real ones: each call is counted with its arguments, and a
// test may act inside it (change tracers, hand back a diffusion number or a bed mass).
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace tracer_stage_test {

struct Calls {
  std::vector<std::string> order;  // "sediment", "tvd", "tvd_imp" in call order
  int it = 0;                      // step of the last call
  bool tvd_flag = false;           // TVD switch of the last transport call
  int ntr = 0;                     // tracer count of the last transport call
  int moitn = 0, mxitn = 0;        // solver controls of the last sediment call
  double rtol = 0;
  std::vector<double> speed;  // the element speeds the sediment model was handed (1..nea)
};
inline Calls calls;

inline double bed_mass = 0;                     // what the sediment stand-in returns [kg]
inline double difnum = 0;                       // what the transport stand-ins return [-]
inline std::function<void()> during_transport;  // runs inside a transport call when set

// Forgets the calls and the values to hand back.
inline void reset_calls() {
  calls = Calls{};
  bed_mass = difnum = 0;
  during_transport = nullptr;
}

}  // namespace tracer_stage_test
