// Kept apart from the stage sequences, so that a program or test that brings its own
// orvane_init still links the step's stubs.
#include "Hydro/stage_not_built.h"

#include <string>

#include "Core/orvane_format.h"
#include "Core/orvane_glbl.h"
#include "Core/orvane_msgp.h"

namespace orvane {

void stage_not_built(std::string_view prefix, std::string_view name) {
  stop_run(std::string(prefix) + ": stage not built: " + std::string(name));
}

void stop_run(std::string_view text) {
  orvane_glbl::errmsg = text;
  orvane_msgp::parallel_abort(trim_right(orvane_glbl::errmsg));
}

}  // namespace orvane
