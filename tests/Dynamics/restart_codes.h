// Values of the restart tests, coded from their field, entity, level and component so that a
// value read back names where it came from; exact in binary.
#pragma once

namespace restart_test {

// Fields of the state a restart holds; the seven level values of a node (q2, xl, dfv, dfh,
// dfq1, dfq2, qnon) are kLevel + 0..6.
enum Field {
  kWe = 1,
  kTrEl,
  kSu2,
  kSv2,
  kEta2,
  kTrNd,
  kTrNd0,
  kLevel,
  kDp = 20,
  kRough,
  kBed,
  kFrac
};

// Field f at entity n (below 100), level k (below 100) and component c (below 10).
inline double code(int f, int n, int k = 0, int c = 0) {
  return f * 100000 + n * 1000 + k * 10 + c + 0.5;
}

}  // namespace restart_test
