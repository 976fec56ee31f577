// Runs the initialisation in a model set-up and dumps the state it leaves, one file per
// process (outputs/state_<rank>.txt, format in tools/state_dump.h), for state_compare.
//   mpiexec -n P state_probe [--upto N] [--arrays NAME,NAME...]
// --upto N runs stages 1 to N (default all 15); --arrays keeps only the names listed.
#include <algorithm>
#include <cstdio>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "Core/orvane_format.h"
#include "Core/orvane_glbl.h"
#include "Core/orvane_msgp.h"
#include "Core/orvane_read.h"
#include "Core/orvane_units.h"
#include "Hydro/orvane_init.h"
#include "Hydro/stage_not_built.h"
#include "tools/state_dump.h"

namespace {

using namespace orvane_glbl;
using orvane_msgp::parallel_abort;
using state_dump::text;
using state_dump::value;

using Lines = std::vector<std::string>;

// A V, R or A name: the value text of each of its lines, written from stage `stage` on.
struct Item {
  char kind;
  std::string name;
  int stage;
  std::function<Lines()> lines;
};

// A field of the E, N or S lines: written from stage `stage` on, at the local entities
// where the model keeps it valid.
struct Field {
  char kind;
  std::string name;
  int stage;
  std::function<bool(int)> valid;
  std::function<std::string(int)> values;  // values joined by commas
};

const std::vector<Item> kItems = {
    {'V', "version", 1, [] { return Lines{text(version)}; }},
    {'R', "fdb", 1, [] { return Lines{text(fdb)}; }},
    {'R', "lfdb", 1, [] { return Lines{value(lfdb)}; }},
};

const std::vector<Field> kFields = {};

struct Options {
  int upto = orvane::init_stages;
  std::set<std::string> keep;  // empty: every name
};

Options parse_options(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--upto" && i + 1 < argc) {
      if (!orvane::parse_int(argv[++i], o.upto) || o.upto < 1 || o.upto > orvane::init_stages) {
        parallel_abort("state_probe: --upto takes a stage from 1 to 15");
      }
    } else if (a == "--arrays" && i + 1 < argc) {
      state_dump::Values names;
      state_dump::split(argv[++i], ',', names);
      for (const auto& n : names) {
        const bool known =
            std::any_of(kItems.begin(), kItems.end(), [&](auto& t) { return t.name == n; }) ||
            std::any_of(kFields.begin(), kFields.end(), [&](auto& f) { return f.name == n; });
        if (!known) orvane::stop_run("state_probe: unknown name: " + n);
        o.keep.insert(n);
      }
    } else {
      orvane::stop_run("state_probe: unknown option: " + a);
    }
  }
  return o;
}

// One line per local entity 1..count (resident up to nres) with the fields of this kind.
void write_entities(int u, char kind, const Options& o, int count, int nres,
                    const orvane::Array1<int>& l2g) {
  std::vector<const Field*> fs;
  for (const auto& f : kFields)
    if (f.kind == kind && f.stage <= o.upto && (o.keep.empty() || o.keep.count(f.name)))
      fs.push_back(&f);
  if (fs.empty()) return;
  std::vector<std::pair<std::string, std::string>> vals;
  for (int i = 1; i <= count; ++i) {
    vals.clear();
    for (const Field* f : fs)
      if (f->valid(i)) vals.emplace_back(f->name, f->values(i));
    orvane::write_line(u, state_dump::entity_line(kind, l2g(i), i <= nres, vals));
  }
}

}  // namespace

int main(int argc, char** argv) {
  using namespace orvane;
  orvane_msgp::parallel_init();
  const Options o = parse_options(argc, argv);
  int iths = 0, ntime = 0;
  orvane_init_upto(o.upto, iths, ntime);

  const int u = unit::state_dump;
  const std::string path = "outputs/state_" + rank4(orvane_msgp::myrank) + ".txt";
  if (!open_unit(u, path, FileStatus::replace)) stop_run("state_probe: cannot create file " + path);
  write_line(u, "stage " + std::to_string(o.upto) + " step 0 through 0 nproc " +
                    std::to_string(orvane_msgp::nproc) + " rank " +
                    std::to_string(orvane_msgp::myrank));
  std::vector<const Item*> items;
  for (const auto& t : kItems)
    if (t.stage <= o.upto && (o.keep.empty() || o.keep.count(t.name))) items.push_back(&t);
  const std::string order = "VRA";
  std::sort(items.begin(), items.end(), [&](const Item* x, const Item* y) {
    return std::make_pair(order.find(x->kind), x->name) <
           std::make_pair(order.find(y->kind), y->name);
  });
  for (const Item* t : items)
    for (const auto& l : t->lines())
      write_line(u, std::string(1, t->kind) + ' ' + t->name + ' ' + l);
  write_entities(u, 'E', o, nea2, ne, ielg2);
  write_entities(u, 'N', o, npa, np, iplg);
  write_entities(u, 'S', o, nsa, ns, islg);

  close_units(1, 2000);
  orvane_msgp::parallel_finalize();
  return 0;
}
