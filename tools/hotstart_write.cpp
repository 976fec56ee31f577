// Writes hotstart.in in a model set-up, since nothing in the model writes it, with the values
// of hot_formula (tools/support/hotstart_file.h); and checks a probe's dump against them.
//   hotstart_write [--time T] [--iths N] [--ifile N] [--order ascending|descending|shuffled]
//                  [--seed S] [--fault range|repeat|marker|cut] [--group G] [--out FILE]
//   hotstart_write --verify DIR
// The first form runs the grid sequence (initialisation stages 1 to 5) on one process in the
// working directory for the grid's counts, nvrt and ntracers, and reads sediment.in for the
// bed layers. --verify reads the state dump of a probe run in DIR (state_probe --upto 14 of a
// hot start from such a file) and checks that every copy of every entity, resident or ghost,
// holds the formula's values (q2 and xl raised to their bounds with itur 3) and that every
// global entity is held somewhere; it prints "same" or each difference, exit 1.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "Core/orvane_glbl.h"
#include "Core/orvane_msgp.h"
#include "Core/orvane_read.h"
#include "Core/orvane_units.h"
#include "Hydro/orvane_init.h"
#include "Hydro/orvane_init_hot.h"
#include "Hydro/stage_not_built.h"
#include "Sediment/read_sed_input.h"
#include "Sediment/sed_mod.h"
#include "tools/state_dump.h"
#include "tools/support/hotstart_file.h"

namespace {

using orvane_tools::hot_formula;
using orvane_tools::HotFault;
using orvane_tools::HotField;
using orvane_tools::HotOrder;

[[noreturn]] void usage(const std::string& why) {
  orvane::stop_run("hotstart_write: " + why);
}

int int_arg(const char* v, const char* opt) {
  int i = 0;
  if (!orvane::parse_int(v, i)) usage(std::string(opt) + " takes an integer");
  return i;
}

int write_file(int argc, char** argv) {
  orvane_tools::HotFormulaFile f;
  std::string out = "hotstart.in";
  for (int a = 1; a < argc; ++a) {
    const std::string opt = argv[a];
    if (a + 1 >= argc) usage(opt + " takes a value");
    const char* v = argv[++a];
    if (opt == "--time") {
      if (!orvane::parse_real(v, f.time)) usage("--time takes a number");
    } else if (opt == "--iths") {
      f.iths = int_arg(v, "--iths");
    } else if (opt == "--ifile") {
      f.ifile = int_arg(v, "--ifile");
    } else if (opt == "--seed") {
      f.seed = unsigned(int_arg(v, "--seed"));
    } else if (opt == "--group") {
      f.fault_group = int_arg(v, "--group");
      if (f.fault_group < orvane::hot_element || f.fault_group > orvane::hot_group_count)
        usage("--group takes a group from 2 to 6");
    } else if (opt == "--out") {
      out = v;
    } else if (opt == "--order") {
      const std::map<std::string, HotOrder> orders = {{"ascending", HotOrder::ascending},
                                                      {"descending", HotOrder::descending},
                                                      {"shuffled", HotOrder::shuffled}};
      if (!orders.count(v)) usage(std::string("unknown order ") + v);
      f.order = orders.at(v);
    } else if (opt == "--fault") {
      const std::map<std::string, HotFault> faults = {{"range", HotFault::range},
                                                      {"repeat", HotFault::repeat},
                                                      {"marker", HotFault::marker},
                                                      {"cut", HotFault::cut}};
      if (!faults.count(v)) usage(std::string("unknown fault ") + v);
      f.fault = faults.at(v);
    } else {
      usage("unknown option " + opt);
    }
  }

  // The grid sequence for the counts, the sediment input for the bed layers.
  using namespace orvane_glbl;
  if (orvane_msgp::nproc != 1) usage("runs on one process");
  int iths = 0, ntime = 0;
  orvane::orvane_init_upto(5, iths, ntime);  // read_sed_input fills arrays of stage 5
  orvane::read_sed_input();
  const orvane_tools::HotstartShape shape{ne_global, ns_global, np_global,
                                          nvrt,      ntracers,  sed_mod::nbed};
  orvane_tools::write_formula_hotstart(out, shape, f);
  std::printf("%s: %d elements, %d sides, %d nodes, %d levels, %d tracers, %d bed layers\n",
              out.c_str(), ne_global, ns_global, np_global, nvrt, ntracers, sed_mod::nbed);
  return 0;
}

// ---------------------------------------------------------------- --verify
struct Expect {
  char kind;
  const char* name;
  // The values of global entity n in the dump's storage order.
  std::vector<double> (*values)(int n);
};

int nvrt_d = 0, ntracers_d = 0, nbed_d = 0, itur_d = 0;
double q2min_d = 0;

std::vector<double> levels(HotField f, int n) {
  std::vector<double> v;
  for (int k = 1; k <= nvrt_d; ++k) v.push_back(hot_formula(f, n, k));
  return v;
}
std::vector<double> tracers(HotField f, int n) {
  std::vector<double> v;
  for (int k = 1; k <= nvrt_d; ++k)
    for (int j = 1; j <= ntracers_d; ++j) v.push_back(hot_formula(f, n, k, j));
  return v;
}
std::vector<double> one(double x) {
  return {x};
}

const Expect kExpect[] = {
    {'E', "idry_e", [](int n) { return one(orvane_tools::hot_dry_formula(2, n)); }},
    {'E', "we", [](int n) { return levels(HotField::we, n); }},
    {'E', "tr_el", [](int n) { return tracers(HotField::tr_el, n); }},
    {'S', "idry_s", [](int n) { return one(orvane_tools::hot_dry_formula(3, n)); }},
    {'S', "su2", [](int n) { return levels(HotField::su2, n); }},
    {'S', "sv2", [](int n) { return levels(HotField::sv2, n); }},
    {'N', "eta2", [](int n) { return one(hot_formula(HotField::eta2, n, 0)); }},
    {'N', "idry", [](int n) { return one(orvane_tools::hot_dry_formula(4, n)); }},
    {'N', "tr_nd", [](int n) { return tracers(HotField::tr_nd, n); }},
    {'N', "tr_nd0", [](int n) { return tracers(HotField::tr_nd0, n); }},
    {'N', "q2",
     [](int n) {
       auto v = levels(HotField::q2, n);
       if (itur_d == 3)
         for (auto& x : v) x = std::max(x, q2min_d);
       return v;
     }},
    {'N', "dfv", [](int n) { return levels(HotField::dfv, n); }},
    {'N', "dfh", [](int n) { return levels(HotField::dfh, n); }},
    {'N', "dfq1", [](int n) { return levels(HotField::dfq1, n); }},
    {'N', "dfq2", [](int n) { return levels(HotField::dfq2, n); }},
    {'N', "qnon", [](int n) { return levels(HotField::qnon, n); }},
    {'N', "dp", [](int n) { return one(hot_formula(HotField::dp, n, 0)); }},
    {'N', "rough_p", [](int n) { return one(hot_formula(HotField::rough_p, n, 0)); }},
    // the bed of each element as the probe writes it: layer fastest, then thickness, age,
    // porosity; the fractions of the sediment classes follow from their columns (below)
    {'E', "bed",
     [](int n) {
       std::vector<double> v;
       for (int m = 1; m <= orvane::hot_bed_props; ++m)
         for (int l = 1; l <= nbed_d; ++l) v.push_back(hot_formula(HotField::bed, n, l, m));
       return v;
     }},
};

int verify(const std::string& dir) {
  const state_dump::Run run = state_dump::read_run(dir);
  auto v_int = [&](const char* name) {
    const auto it = run.vlines.front().find(name);
    int i = 0;
    if (it == run.vlines.front().end() || it->second.vals.size() != 1 ||
        !orvane::parse_int(it->second.vals[0], i))
      usage(dir + ": the dump has no V " + name);
    return i;
  };
  nvrt_d = v_int("nvrt");
  ntracers_d = v_int("ntracers");
  nbed_d = v_int("nbed");
  itur_d = v_int("itur");
  const int first_sed = v_int("sed_first_tracer");
  const auto& q = run.vlines.front().find("q2min");
  if (q == run.vlines.front().end() || !orvane::parse_real(q->second.vals.at(0), q2min_d))
    usage(dir + ": the dump has no V q2min");
  const std::map<char, int> count = {
      {'E', v_int("ne_global")}, {'N', v_int("np_global")}, {'S', v_int("ns_global")}};

  int faults = 0;
  auto fault = [&](const std::string& what) {
    if (++faults <= 20) std::printf("%s\n", what.c_str());
  };
  auto check = [&](char kind, int n, const std::string& name, const std::vector<double>& want,
                   const std::map<std::string, std::vector<state_dump::Copy>>& fields) {
    const auto f = fields.find(name);
    if (f == fields.end())
      return fault(std::string(1, kind) + " " + std::to_string(n) + " has no " + name);
    for (const auto& c : f->second) {
      bool same = c.vals.size() == want.size();
      for (std::size_t i = 0; same && i < want.size(); ++i) {
        double x = 0;
        same = orvane::parse_real(c.vals[i], x) && x == want[i];
      }
      if (!same)
        fault(c.at.str() + ": " + name + " of " + std::to_string(n) + " is not the file's");
    }
  };
  for (const auto& [kind, total] : count)
    for (int n = 1; n <= total; ++n) {
      const auto e = run.entities.find({kind, n});
      if (e == run.entities.end()) {
        fault(std::string(1, kind) + " " + std::to_string(n) + " is held by no process");
        continue;
      }
      for (const Expect& x : kExpect)
        if (x.kind == kind) check(kind, n, x.name, x.values(n), e->second);
      if (kind == 'E') {
        // class c of the bed fractions: column first_sed + c - 1 of the block
        std::vector<double> frac;
        for (int c = 1; c <= v_int("ntr_l"); ++c)
          for (int l = 1; l <= nbed_d; ++l)
            frac.push_back(hot_formula(HotField::bed_frac, n, l, first_sed + c - 1));
        check(kind, n, "bed_frac", frac, e->second);
      }
      if (kind == 'N') {
        // xl raised to the node's xlmin2 with itur 3
        const auto lo = e->second.find("xlmin2");
        double bound = 0;
        if (itur_d == 3 &&
            (lo == e->second.end() || !orvane::parse_real(lo->second.front().vals.at(0), bound)))
          fault("N " + std::to_string(n) + " has no xlmin2");
        auto want = levels(HotField::xl, n);
        if (itur_d == 3)
          for (auto& x : want) x = std::max(x, bound);
        check(kind, n, "xl", want, e->second);
      }
    }
  if (faults > 20) std::printf("... %d differences in all\n", faults);
  if (faults == 0) std::printf("same\n");
  return faults == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  orvane_msgp::parallel_init();
  int rc = 0;
  if (argc == 3 && std::string(argv[1]) == "--verify")
    rc = verify(argv[2]);
  else
    rc = write_file(argc, argv);
  orvane::close_units(1, 2000);
  orvane_msgp::parallel_finalize();
  return rc;
}
