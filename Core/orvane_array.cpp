#include "Core/orvane_array.h"

#include "Core/orvane_format.h"
#include "Core/orvane_msgp.h"

namespace orvane {

void array_bounds_failure(int dim, std::int64_t index, std::int64_t lo, std::int64_t hi) {
  orvane_msgp::parallel_abort(
      free_format("ARRAY: index out of bounds in dimension", dim, ":", index, "not in", lo, hi));
}

void array_unallocated_failure() {
  orvane_msgp::parallel_abort("ARRAY: use of an unallocated array");
}

}  // namespace orvane
