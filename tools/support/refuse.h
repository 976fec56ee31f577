// The one stop of the output tools: "combine_output: <text>" through the fatal path, which
// prints it and ends the program with a nonzero exit.
#pragma once

#include <string>
#include <string_view>

#include "Core/orvane_read.h"
#include "Hydro/stop_run.h"

namespace orvane_tools {

[[noreturn]] inline void refuse(std::string_view text) {
  orvane::stop_run("combine_output: " + std::string(text));
}

// "<file> line <n>: <text>", for a value the reader read well but the tool cannot use.
inline std::string at_line(const orvane::FreeReader& rd, std::string_view text) {
  return rd.path() + " line " + std::to_string(rd.line_no()) + ": " + std::string(text);
}

}  // namespace orvane_tools
