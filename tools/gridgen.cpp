// Writes hgrid.gr3 and vgrid.in for a channel of nx by ny cells into the working directory.
//   gridgen nx ny [--cells tri|quad|mixed] [--dx D] [--dy D] [--open west|east|both|none]
//           [--lonlat X0 Y0] [--radius R] [--depth D0 SX SY] [--nvrt N] [--ivcor 1|2]
//           [--shuffle SEED]
#include "tools/gridgen.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

namespace {

// Returns the exit code 2 for bad arguments, so that callers can write return usage(); a failed
// write exits with 1.
int usage() {
  std::fprintf(stderr,
               "usage: gridgen nx ny [--cells tri|quad|mixed] [--dx D] [--dy D]\n"
               "         [--open west|east|both|none] [--lonlat X0 Y0] [--radius R]\n"
               "         [--depth D0 SX SY] [--nvrt N] [--ivcor 1|2] [--shuffle SEED]\n");
  return 2;
}

// If the file cannot be opened the stream stays in its failed state, so the one check at the end
// reports that too.
bool write(const char* path, const std::string& text) {
  std::ofstream f(path, std::ios::binary);
  f << text;
  return bool(f);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace orvane_gridgen;
  if (argc < 3) return usage();
  Channel c;
  c.nx = std::atoi(argv[1]);
  c.ny = std::atoi(argv[2]);
  // atoi gives 0 for text that is not a number, so this also rejects words.
  if (c.nx < 1 || c.ny < 1) return usage();
  for (int a = 3; a < argc; ++a) {
    const std::string k = argv[a];
    // True when n values follow option a. If they are missing, no branch matches and the chain
    // ends in usage(). Each ++a below consumes one value, so the loop resumes at the next option.
    auto need = [&](int n) { return a + n < argc; };
    if (k == "--cells" && need(1)) {
      const std::string v = argv[++a];
      if (v == "tri")
        c.cells = Cells::tri;
      else if (v == "quad")
        c.cells = Cells::quad;
      else if (v == "mixed")
        c.cells = Cells::mixed;
      else
        return usage();
    } else if (k == "--dx" && need(1)) {
      c.dx = std::atof(argv[++a]);
    } else if (k == "--dy" && need(1)) {
      c.dy = std::atof(argv[++a]);
    } else if (k == "--open" && need(1)) {
      const std::string v = argv[++a];
      c.open_west = v == "west" || v == "both";
      c.open_east = v == "east" || v == "both";
      // An unknown word also leaves both flags false, so "none" must be checked by name. Naming
      // one side closes the other: east turns off the default west opening.
      if (!c.open_west && !c.open_east && v != "none") return usage();
    } else if (k == "--lonlat" && need(2)) {
      c.lonlat = true;
      c.x0 = std::atof(argv[++a]);
      c.y0 = std::atof(argv[++a]);
    } else if (k == "--radius" && need(1)) {
      c.radius = std::atof(argv[++a]);
    } else if (k == "--depth" && need(3)) {
      c.depth0 = std::atof(argv[++a]);
      c.depth_x = std::atof(argv[++a]);
      c.depth_y = std::atof(argv[++a]);
    } else if (k == "--nvrt" && need(1)) {
      c.nvrt = std::atoi(argv[++a]);
    } else if (k == "--ivcor" && need(1)) {
      c.ivcor = std::atoi(argv[++a]);
      if (c.ivcor != 1 && c.ivcor != 2) return usage();
    } else if (k == "--shuffle" && need(1)) {
      // Seed 0, which text without a number also gives, keeps the lines in order.
      c.shuffle_seed = unsigned(std::strtoul(argv[++a], nullptr, 10));
    } else {
      return usage();
    }
  }
  // Tested after the loop because --dy may follow --radius. The far bank lies at radius - ny * dy,
  // which must stay positive: with ny = 2 and dy = 1, a radius of 2 is refused and 3 leaves 1.
  if (c.radius > 0 && c.radius <= c.ny * c.dy) {
    std::fprintf(stderr, "gridgen: the radius must exceed the channel width\n");
    return 2;
  }
  if (!write("hgrid.gr3", hgrid_text(c)) || !write("vgrid.in", vgrid_text(c))) {
    std::fprintf(stderr, "gridgen: cannot write the grid files\n");
    return 1;
  }
  return 0;
}
