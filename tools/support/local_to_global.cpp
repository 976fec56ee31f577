/*
 * Reads one process's grid description front to back through a single reader, so the reads must
 * keep the file's order. The sizes are checked before nvrt sizes a buffer, and the lengths of the
 * numberings read next are what the grid record's counts must match. Values outside the result go
 * into locals, to be compared or passed over. A failed check ends the run, so no partly filled
 * result is returned.
 */
#include "tools/support/local_to_global.h"

#include <span>

#include "Core/orvane_format.h"
#include "Core/orvane_read.h"
#include "tools/support/refuse.h"

namespace orvane_tools {

namespace {

constexpr const char* kWho = "combine_output: ";

// A count line, then `count` lines "i, global(i)" in order.
void numbering(orvane::FreeReader& rd, std::string_view what, std::vector<int>& l2g) {
  int count = 0;
  orvane::read_or_stop(rd, kWho, count);
  // Checked before the cast to size_t below, which would turn -1 into a huge length; 0 is accepted
  // and gives an empty list.
  if (count < 0) refuse(at_line(rd, "negative " + std::string(what) + " count"));
  orvane::check_lines_after(rd, kWho, what, count, count);
  l2g.assign(std::size_t(count), 0);
  for (int i = 1; i <= count; ++i) orvane::read_numbered_or_stop(rd, kWho, what, i, l2g[i - 1]);
}

}  // namespace

LocalToGlobal read_local_to_global(const std::string& dir, int rank) {
  LocalToGlobal g;
  g.path = dir + "/local_to_global_" + orvane::rank4(rank);
  orvane::FreeReader rd;
  if (!rd.open(g.path)) refuse("missing rank " + std::to_string(rank) + ": " + g.path);
  std::span<int> ntrs(g.ntrs);
  orvane::read_or_stop(rd, kWho, g.ne_global, g.np_global, g.nvrt, g.nproc, ntrs);
  if (g.nvrt < 1 || g.nproc < 1 || g.ne_global < 0 || g.np_global < 0)
    refuse(at_line(rd, "impossible sizes"));
  std::string text;
  orvane::read_line_or_stop(rd, kWho, text);  // "local to global mapping:"
  numbering(rd, "element", g.ielg);
  numbering(rd, "node", g.iplg);
  numbering(rd, "side", g.islg);
  for (int l = 0; l < 4; ++l) orvane::read_line_or_stop(rd, kWho, text);  // "Header:", 3 texts
  int nvrt = 0;
  double h0 = 0, h_s = 0, h_c = 0, theta_b = 0, theta_f = 0;
  orvane::read_or_stop(rd, kWho, g.nrec, g.output_interval, g.nspool, nvrt, g.kz, h0, h_s, h_c,
                       theta_b, theta_f);
  if (nvrt != g.nvrt) refuse(at_line(rd, "nvrt differs from line 1"));
  std::vector<double> levels(std::size_t(g.nvrt));
  std::span<double> all_levels(levels);
  orvane::read_or_stop(rd, kWho, all_levels);

  // The grid record: np, ne, per node x, y, dp00, kbp00, then the elements (not needed).
  rd.begin_read();
  // The record's length depends on np, so it is taken item by item.
  int np = 0, ne = 0;
  if (!(rd.item(np) && rd.item(ne))) orvane::read_failure(rd, kWho);
  if (np != int(g.iplg.size()) || ne != int(g.ielg.size()))
    refuse(at_line(rd, "node and element counts differ from the numbering"));
  // np now equals iplg's size, so one local node index serves both lists.
  g.kbp00.assign(std::size_t(np), 0);
  double x = 0, y = 0, dp00 = 0;
  for (int& kb : g.kbp00)
    if (!(rd.item(x) && rd.item(y) && rd.item(dp00) && rd.item(kb))) orvane::read_failure(rd, kWho);
  return g;
}

}  // namespace orvane_tools
