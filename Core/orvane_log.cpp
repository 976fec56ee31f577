/*
 * Forwards log lines to the mirror unit, relying on the myrank that parallel_init sets.
 */
#include "Core/orvane_log.h"

#include "Core/orvane_msgp.h"
#include "Core/orvane_units.h"

namespace orvane {

void mirror_line(std::string_view line) {
  if (orvane_msgp::myrank == 0) write_line(unit::mirror, line);
}

}  // namespace orvane
