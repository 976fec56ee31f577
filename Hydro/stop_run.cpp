// Kept apart from the stage sequences, so that a program or test that brings its own
// orvane_init or stages still links the stops.
#include "Hydro/stop_run.h"

#include <string>

#include "Core/orvane_format.h"
#include "Core/orvane_glbl.h"
#include "Core/orvane_msgp.h"

namespace orvane {

void stop_run(std::string_view text) {
  orvane_glbl::errmsg = text;
  orvane_msgp::parallel_abort(trim_right(orvane_glbl::errmsg));
}

}  // namespace orvane
