// The one form of a stage that is not built yet: it stops the run naming itself, so that
// nothing returns without doing its work.
#pragma once

#include <string_view>

#include "Core/orvane_format.h"

namespace orvane {

// Stops every process through parallel_abort with "<prefix>: stage not built: <name>";
// prefix "INIT" in orvane_init, "STEP" in orvane_step, "MAIN" in orvane_finalize.
[[noreturn]] void stage_not_built(std::string_view prefix, std::string_view name);

// Stops every process through parallel_abort with `text`, kept in errmsg, but without its
// blank fill: every process may stop at once, and short lines keep whole.
[[noreturn]] void stop_run(std::string_view text);

// stop_run with a message followed by its values, in the free layout.
template <class... T>
[[noreturn]] void stop_with(const T&... items) {
  stop_run(free_format(items...));
}

}  // namespace orvane
