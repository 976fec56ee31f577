// Finalisation. Reads difnum_max_l2, elevmax, dav_maxmag, dav_max, iplg, xnd, ynd, np,
// ihydraulics; leaves the warning of a large diffusion number, outputs/maxelev_<rank4> and
// outputs/maxdahv_<rank4>, the structure records released, the completion line in
// mirror.out (rank 0) and no file open but standard output.
#include <string>

#include "Core/orvane_format.h"
#include "Core/orvane_glbl.h"
#include "Core/orvane_log.h"
#include "Core/orvane_main.h"
#include "Core/orvane_msgp.h"
#include "Core/orvane_units.h"
#include "Hydro/hydraulic_structures.h"
#include "Hydro/orvane_init.h"
#include "Hydro/stop_run.h"

namespace orvane {

namespace {

using namespace orvane_glbl;

constexpr double kDiffusionLimit = 0.5;  // largest transport diffusion number not reported [-]
constexpr int kNodeField = 11;           // global node number, I11
constexpr int kValueField = 20;          // each value, 1x then E20.12
constexpr int kValueDigits = 12;

// outputs/<stem><rank4> on unit u: the free-layout line np, nproc, then per resident node its
// global number and column(i) of every column.
template <class... F>
void maximum_file(int u, std::string_view stem, F... column) {
  name_rank_file(stem, orvane_msgp::myrank);
  const std::string path = "outputs/" + std::string(trim_right(fdb));
  if (!open_unit(u, path, FileStatus::replace)) stop_run("MAIN: cannot create file " + path);
  write_line(u, free_format(np, orvane_msgp::nproc));
  std::string line;
  for (int i = 1; i <= np; ++i) {
    line = fmt_i(iplg(i), kNodeField);
    ((line += ' ' + fmt_e(column(i), kValueField, kValueDigits)), ...);
    write_line(u, line);
  }
  close_unit(u);
}

}  // namespace

void orvane_finalize() {
  if (difnum_max_l2 > kDiffusionLimit)
    write_line(unit::nonfatal, free_format("MAIN: max. diffusion # exceeds 0.5:", difnum_max_l2));

  const auto x = [](int i) { return xnd(i); };
  const auto y = [](int i) { return ynd(i); };
  maximum_file(unit::maxelev, "maxelev_", x, y, [](int i) { return elevmax(i); });
  maximum_file(
      unit::maxdahv, "maxdahv_", x, y, [](int i) { return dav_maxmag(i); },
      [](int i) { return dav_max(1, i); }, [](int i) { return dav_max(2, i); });

  if (ihydraulics != 0) hydraulic_structures::finalize_hydraulic_structures();

  const WallClock now = wall_clock();
  mirror_line("");
  mirror_line("Run completed successfully at " + now.date + ", " + now.time);
  close_units(1, 2000);
}

}  // namespace orvane
