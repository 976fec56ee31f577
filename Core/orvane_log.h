// The run log: rank 0 alone writes mirror.out.
#pragma once

#include <string_view>

namespace orvane {

// Writes one line to mirror.out on rank 0; other ranks do nothing. The caller composes the
// line (free_format gives the leading blank of the free layout).
void mirror_line(std::string_view line);

}  // namespace orvane
