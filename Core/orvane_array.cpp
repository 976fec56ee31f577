/*
 * Turns a failed array check into a message with the extents and the offending index, then ends
 * the run through parallel_abort. The array templates call these routines only in bounds-checked
 * builds.
 */
#include "Core/orvane_array.h"

#include <string>

#include "Core/orvane_format.h"
#include "Core/orvane_msgp.h"

namespace orvane {

void array_bounds_failure(int rank, const std::int64_t* index, const std::int64_t* lo,
                          const std::int64_t* n) {
  FreeLine l;
  l.text("ARRAY: index out of bounds: extents (");
  // The upper bound is derived: lower bound 0 with 5 elements prints as 0:4.
  for (int d = 0; d < rank; ++d)
    l.text(d ? ", " : "").text(std::to_string(lo[d]) + ":" + std::to_string(lo[d] + n[d] - 1));
  l.text("), index (");
  for (int d = 0; d < rank; ++d) l.text(d ? ", " : "").text(std::to_string(index[d]));
  l.text(")");
  // Only the first offending dimension is named, counted from 1.
  for (int d = 0; d < rank; ++d)
    if (index[d] < lo[d] || index[d] >= lo[d] + n[d]) {
      l.text(", dimension").num(d + 1);
      break;
    }
  orvane_msgp::parallel_abort(l.str());
}

void raw_bounds_failure(std::int64_t index, std::int64_t n) {
  orvane_msgp::parallel_abort(
      free_format("ARRAY: raw index out of bounds: extents (1:", std::to_string(n), "), index (",
                  std::to_string(index), ")"));
}

void array_unallocated_failure() {
  orvane_msgp::parallel_abort("ARRAY: use of an unallocated array");
}

}  // namespace orvane
