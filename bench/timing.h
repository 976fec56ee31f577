// Timing helpers of the benchmarks: wall seconds since a start, and the median of the samples
// of a figure with their range.
#pragma once

#include <algorithm>
#include <chrono>
#include <vector>

namespace bench {

using Clock = std::chrono::steady_clock;

inline double seconds_since(Clock::time_point t0) {
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

struct Stat {
  double median, lo, hi;
};
inline Stat stat(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return {v[v.size() / 2], v.front(), v.back()};
}

// Median and range of `samples` timed runs of f [s].
template <class F>
Stat timed(int samples, F&& f) {
  std::vector<double> t;
  for (int s = 0; s < samples; ++s) {
    const auto t0 = Clock::now();
    f();
    t.push_back(seconds_since(t0));
  }
  return stat(t);
}

}  // namespace bench
