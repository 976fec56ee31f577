// Runs the grid set-up in the working directory (hgrid.gr3, vgrid.in, optionally owners.txt
// and param.in) and writes each process's numbering to outputs/probe_<rank>.txt.
#include <cstdio>
#include <string>

#include "Core/orvane_alloc.h"
#include "Core/orvane_format.h"
#include "Core/orvane_glbl.h"
#include "Core/orvane_msgp.h"
#include "Core/orvane_read.h"
#include "Core/orvane_units.h"
#include "Hydro/grid_subs.h"
#include "Hydro/io_subs.h"
#include "tools/owners_file.h"

namespace {

using namespace orvane_glbl;
using orvane_msgp::myrank;
using orvane_msgp::nproc;
using orvane_msgp::parallel_abort;

// True when param.in has a line for `key` (so that get_param is only asked for keys given).
bool has_key(const std::string& key) {
  orvane::FreeReader rd;
  // Without param.in no key is found, so int_param falls back to its defaults.
  if (!rd.open("param.in")) return false;
  std::string line;
  while (rd.read_line(line)) {
    const auto t = orvane::trim(line);
    // The key must open the line and be followed by a blank or '=': for "ics", both "ics = 2" and
    // "ics=2" match, "icsx = 2" does not. The size test comes first because t[key.size()] must
    // exist.
    if (t.size() > key.size() && t.substr(0, key.size()) == key &&
        (t[key.size()] == ' ' || t[key.size()] == '='))
      return true;
  }
  return false;
}

// Only the integer result is used; rv and sv just complete the get_param call.
int int_param(const std::string& key, int def) {
  if (!has_key(key)) return def;
  int iv = 0;
  double rv = 0;
  std::string sv;
  orvane::get_param("param.in", key, 1, iv, rv, sv);
  return iv;
}

}  // namespace

int main() {
  using namespace orvane;
  orvane_msgp::parallel_init();
  init_index_tables();
  ics = int_param("ics", 1);
  if (ics != 1 && ics != 2) {
    errmsg = free_format("Unknown ics", ics);
    parallel_abort(errmsg);
  }
  ipre = int_param("ipre", 0);
  if (myrank == 0) {
    if (!open_unit(unit::fatal_errors, "fatal_errors.11", FileStatus::replace) ||
        !open_unit(unit::mirror, "mirror.out", FileStatus::replace))
      parallel_abort("grid_probe: cannot open the run logs");
  }
  // Each rank opens its own file here, whereas the two run logs above belong to rank 0.
  if (!open_unit(unit::nonfatal, "outputs/nonfatal_" + rank4(myrank), FileStatus::replace))
    parallel_abort("grid_probe: cannot open the warning file (does outputs/ exist?)");

  aquire_vgrid();
  // Without an owner table the elements are partitioned as in a model run.
  const bool given = orvane_tools::has_owners_file();
  // Either branch settles the element owners before aquire_hgrid builds the local numbering from
  // them.
  if (given)
    orvane_tools::read_owners_file("grid_probe");
  else
    partition_hgrid();
  aquire_hgrid(true);
  if (!given) dump_hgrid();

  const int u = 90;  // probe output
  if (!open_unit(u, "outputs/probe_" + rank4(myrank) + ".txt", FileStatus::replace))
    parallel_abort("grid_probe: cannot open the probe file");
  auto line = [](std::initializer_list<long long> v) {
    std::string s;
    for (long long x : v) {
      if (!s.empty()) s += ' ';
      s += std::to_string(x);
    }
    return s;
  };
  // First line: the ten local and global counts, in this order.
  write_line(u, line({ne, np, ns, nea, npa, nsa, nea2, ne_global, np_global, ns_global}));
  for (int ie = 1; ie <= nea; ++ie) {
    // Nodes and owner are looked up through global numbers, so lines from different ranks can be
    // compared; only the first number is local.
    std::string s = "E " + line({ie, ielg(ie), iegrpv(ielg(ie)), i34(ie)});
    for (int j = 1; j <= i34(ie); ++j) {
      s += ' ';
      s += std::to_string(iplg(elnode(j, ie)));
    }
    write_line(u, s);
  }
  char buf[128];
  for (int ip = 1; ip <= npa; ++ip) {
    // %.17g lets a double be read back exactly. The longest line has 100 characters (two integers
    // of up to 11, three doubles of up to 24, "P" and five blanks), so it fits buf.
    std::snprintf(buf, sizeof buf, "P %d %d %.17g %.17g %.17g", ip, iplg(ip), xnd(ip), ynd(ip),
                  dp(ip));
    write_line(u, buf);
  }
  // Positive entries are local and are mapped to global numbers. Zero stays 0, and a negative
  // entry such as -7 prints as 7 without a lookup, since it is no valid index into ielg.
  auto eglob = [](int e) { return e > 0 ? ielg(e) : -e; };
  for (int s = 1; s <= nsa; ++s)
    write_line(u, "S " + line({s, islg(s), iplg(isidenode(1, s)), iplg(isidenode(2, s)),
                               eglob(isdel(1, s)), eglob(isdel(2, s))}));
  close_unit(u);
  close_units(1, 2000);
  orvane_msgp::parallel_finalize();
  return 0;
}
