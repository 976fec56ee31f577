// Stage 5: the tracer nudging records. Reads time_stamp, time_nu_tr, step_nu_tr and the next
// block of every nudging file when the model time passes time_nu_tr; leaves trnd_nu1,
// trnd_nu2 and time_nu_tr advanced, and trnd_nu at the model time (nudge_rec is the read
// buffer).
#include <cmath>
#include <cstddef>
#include <span>
#include <string_view>

#include "Core/orvane_format.h"
#include "Core/orvane_glbl.h"
#include "Core/orvane_sp.h"
#include "Hydro/history_files.h"
#include "Hydro/orvane_step.h"
#include "Hydro/stop_run.h"

namespace orvane {

namespace {

using namespace orvane_glbl;

constexpr std::string_view kPrefix = "STEP: ";  // stage prefix of a failed read
constexpr double kBlockTimeTol = sp(0.01);      // largest offset of a block's time [s]

bool nudged(int m) {
  return ntrs[m] >= 1 && inu_tr[m] == 2;
}

}  // namespace

void step_nudging(int) {
  const double t = time_stamp;
  if (time_nu_tr < t) {
    const std::span<float> rec(nudge_rec.data(), std::size_t(nudge_rec.size()));
    const double expected = time_nu_tr + step_nu_tr;
    for (int m = 1; m <= natrm; ++m) {
      if (!nudged(m)) continue;
      for (int i = 1; i <= npa; ++i)
        for (int k = 1; k <= nvrt; ++k)
          for (int j = irange_tr[1][m]; j <= irange_tr[2][m]; ++j)
            trnd_nu1(j, k, i) = trnd_nu2(j, k, i);
      // block b lies at (b - 1) step_nu_tr
      const int block = int(std::lround(expected / step_nu_tr)) + 1;
      const float tb = read_nudging_time(m, block, kPrefix);
      if (!(std::abs(tb - expected) <= kBlockTimeTol))
        stop_with("Wrong nudging time (2):", single(tb), expected);
      read_nudging_values(m, block, rec, trnd_nu2, kPrefix);
    }
    time_nu_tr = expected;
  }

  const double r = (time_nu_tr - t) / step_nu_tr;  // weight of the earlier block
  for (int m = 1; m <= natrm; ++m) {
    if (!nudged(m)) continue;
    if (!(r >= 0 && r <= 1)) stop_with("Impossible 82:", r);
    for (int i = 1; i <= npa; ++i)
      for (int k = 1; k <= nvrt; ++k)
        for (int j = irange_tr[1][m]; j <= irange_tr[2][m]; ++j)
          trnd_nu(j, k, i) = float(r * trnd_nu1(j, k, i) + (1 - r) * trnd_nu2(j, k, i));
  }
}

}  // namespace orvane
