// The one stop of the output tools: "<tool>: <text>" through the fatal path, which prints it
// and ends the program with a nonzero exit.
#pragma once

#include <string>
#include <string_view>

#include "Core/orvane_read.h"
#include "Hydro/stop_run.h"

namespace orvane_tools {

// The tool named in refusals: the output combiner's unless a tool's entry names itself for
// its run (RefusalsName), so that the shared readers name the tool that called them.
inline const char* refusal_tool = "combine_output";

struct RefusalsName {
  const char* kept;
  explicit RefusalsName(const char* tool) : kept(refusal_tool) { refusal_tool = tool; }
  ~RefusalsName() { refusal_tool = kept; }
  RefusalsName(const RefusalsName&) = delete;
  RefusalsName& operator=(const RefusalsName&) = delete;
};

[[noreturn]] inline void refuse(std::string_view text) {
  orvane::stop_run(std::string(refusal_tool) + ": " + std::string(text));
}

// "<file> line <n>: <text>", for a value the reader read well but the tool cannot use.
inline std::string at_line(const orvane::FreeReader& rd, std::string_view text) {
  return rd.path() + " line " + std::to_string(rd.line_no()) + ": " + std::string(text);
}

}  // namespace orvane_tools
