// The initialisation sequence. Each stage is one routine; a stage not built yet stops the run
// with its name.
#include "Hydro/orvane_init.h"

#include <chrono>
#include <ctime>

#include "Core/orvane_format.h"
#include "Core/orvane_glbl.h"
#include "Hydro/stage_not_built.h"

namespace orvane {

void orvane_init(int& iths, int& ntime) {
  orvane_init_upto(init_stages, iths, ntime);
}

void orvane_init_upto(int last, int& iths, int& ntime) {
  iths = 0;
  ntime = 0;
  int stage = 0;
  auto next = [&] { return ++stage <= last; };
  if (next()) init_run_files();
  if (next()) init_run_parameters();
  if (next()) init_node_tables();
  if (next()) init_grid_messaging();
  if (next()) init_model_state();
  if (next()) init_geometry();
  if (next()) init_boundary_conditions();
  if (next()) init_time_histories();
  if (next()) init_structures_sources();
  if (next()) init_property_files(ntime);
  if (next()) init_closure();
  if (next()) init_stations();
  if (next()) init_kriging();
  if (next()) init_initial_state(iths);
  if (next()) init_output_setup(iths, ntime);
}

// ---------------------------------------------------------------- helpers of several stages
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
