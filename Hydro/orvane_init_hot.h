// The hot start of stage 14: hotstart.in, a sequential file of the whole grid in global
// numbering, loaded into the held entities, and every history and station file positioned
// at the restart time.
#pragma once

#include <cstdint>

namespace orvane {

// Groups of hotstart.in, in file order.
enum HotGroup : int {
  hot_header = 1,   // time, iths, ifile
  hot_element = 2,  // one record per global element
  hot_side = 3,     // one per global side
  hot_node = 4,     // one per global node
  hot_depth = 5,    // two per global node: depth, then roughness
  hot_bed = 6,      // one per global element: bed fractions and bed layers
  hot_group_count = 6
};

// Floats per level of a side record: su2, sv2 and two values that are not used.
constexpr int hot_side_level_values = 4;
// Floats per level of a node record besides the two tracer sets: q2, xl, dfv, dfh, dfq1, dfq2,
// qnon.
constexpr int hot_node_level_values = 7;
// Bed properties of group 6: thickness, age, porosity.
constexpr int hot_bed_props = 3;

// Data bytes of one record of `group` (the length both markers carry) for nvrt levels,
// ntracers tracers and nbed bed layers.
constexpr std::int64_t hotstart_record_bytes(int group, int nvrt, int ntracers, int nbed) {
  const std::int64_t v = nvrt, t = ntracers, b = nbed;
  switch (group) {
    case hot_header:
      return 16;
    case hot_element:
      return 8 + 8 * v * (t + 1);
    case hot_side:
      return 8 + 8 * v * hot_side_level_values;
    case hot_node:
      return 16 + 8 * v * (2 * t + hot_node_level_values);
    case hot_depth:
      return 12;
    case hot_bed:
      return 4 + 8 * b * t + 8 * b * hot_bed_props;
    default:
      return 0;
  }
}

// Stage 14's hot start (ihot 1 or 2), after the sediment arrays exist: loads hotstart.in,
// positions the histories and station files; sets iths and start_time, the model time the
// rest of the stage starts from [s].
void init_hot_start(int& iths, double& start_time);

// Its two halves: the state of hotstart.in into the held entities and the bed (sets iths and
// ifile, returns the stored time [s]); every history and, on rank 0, every station file
// positioned at model time t after step iths (collective).
double load_hotstart(int& iths);
void position_at_restart(double t, int iths);

}  // namespace orvane
