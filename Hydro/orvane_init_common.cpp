// Helpers of several stages of initialisation, also used by finalisation. Kept apart from
// the stage sequence, so that a program or test that brings its own orvane_init still links
// them.
#include <chrono>
#include <ctime>

#include "Core/orvane_format.h"
#include "Core/orvane_glbl.h"
#include "Hydro/orvane_init.h"

namespace orvane {

void name_rank_file(std::string_view stem, int rank) {
  constexpr std::size_t kLength = 72;
  const std::string name = std::string(stem) + rank4(rank);
  orvane_glbl::fdb = pad_to(name, kLength);
  orvane_glbl::lfdb = int(trim_right(orvane_glbl::fdb).size());
}

WallClock wall_clock() {
  using namespace std::chrono;
  const auto now = system_clock::now();
  const auto secs = floor<seconds>(now);
  const std::time_t t = system_clock::to_time_t(secs);
  const auto ms = duration_cast<milliseconds>(now - secs).count();
  std::tm lt{};
  localtime_r(&t, &lt);
  char date[16], time[16];
  std::strftime(date, sizeof date, "%Y%m%d", &lt);
  std::strftime(time, sizeof time, "%H%M%S", &lt);
  return {date, std::string(time) + "." + fmt_i(ms, 3, 3)};
}

}  // namespace orvane
