// The stops of the model's stages: a message kept in errmsg, every process stopped through
// the fatal path.
#pragma once

#include <string_view>

#include "Core/orvane_format.h"

namespace orvane {

// Stops every process through parallel_abort with `text`, kept in errmsg, but without its
// blank fill: every process may stop at once, and short lines keep whole.
[[noreturn]] void stop_run(std::string_view text);

// stop_run with a message followed by its values, in the free layout.
template <class... T>
[[noreturn]] void stop_with(const T&... items) {
  stop_run(free_format(items...));
}

}  // namespace orvane
