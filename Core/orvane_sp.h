// Constants the model gives in single precision, used in double arithmetic.
#pragma once

namespace orvane {

// A value rounded to single precision and widened back: `sp(0.4)`.
constexpr double sp(double x) {
  return double(float(x));
}

}  // namespace orvane
