/*
 * Merges the per-process binary output of a parallel run into one text file per stack and output
 * kind, in global numbering. combine_output drives it: read_run loads the local-to-global tables,
 * output_kinds lists the kinds of output the run can hold, stacks_of finds the stack numbers on
 * disk, and combine_stack does the merge. Record layouts are computed from those tables, so
 * values_of and head_items must agree exactly with what the files hold. Failed checks go to
 * refuse, and the code after each check relies on it not returning.
 */
#include "tools/support/combine.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>

#include "Core/misc_modules.h"
#include "Core/orvane_binary.h"
#include "Core/orvane_format.h"
#include "Core/orvane_glbl.h"
#include "Core/orvane_units.h"
#include "Hydro/orvane_init.h"
#include "tools/support/refuse.h"

namespace orvane_tools {

namespace {

namespace fs = std::filesystem;

constexpr int kGlobalRows = 31;  // rows of the global table without the class rows
// Each sediment class takes three table rows. The division rounds down, so one or two spare rows
// add no class: 35 rows in all would give (35 - 31) / 3 = 1.
constexpr int kMaxClasses = (orvane_glbl::mnout - kGlobalRows) / 3;
// Sign, digit, point, 8 decimals and a four-character exponent fill exactly 15 columns. Nine
// significant digits are enough to recover a 32-bit float.
constexpr int kValueWidth = 15;  // ES15.8: 9 significant digits
constexpr int kValueDigits = 8;

std::string value_text(double v) {
  // The leading blank keeps neighbouring values apart even when a number fills its whole field.
  return " " + orvane::fmt_es(v, kValueWidth, kValueDigits);
}

const char* entity_name(Entity e) {
  switch (e) {
    case Entity::node:
      return "node";
    case Entity::side:
      return "side";
    default:
      return "element";
  }
}

std::string kind_text(bool levels, int components) {
  return std::string(levels ? "3D-" : "2D-") + (components == 2 ? "vector" : "scalar");
}

const std::vector<int>& numbering(const LocalToGlobal& g, Entity e) {
  return e == Entity::node ? g.iplg : e == Entity::side ? g.islg : g.ielg;
}

// Values of local entity i (from 0) of a process in a record of `kind`.
int values_of(const LocalToGlobal& g, const OutputKind& kind, std::size_t i) {
  if (!kind.levels) return kind.components;
  // Non-custom 3D records leave out the levels below the entity's bottom index, while custom ones
  // store all nvrt. With nvrt 10, bottom 3 and 2 components that is 2 * (10 - 3 + 1) = 16 values,
  // against 20 for a custom kind. An index below 1 counts as 1.
  const int bottom = kind.custom ? 1 : std::max(1, g.kbp00[i]);
  return kind.components * (g.nvrt - bottom + 1);
}

// Items before the entity values: time, step (and the vector flag), the elevations.
std::int64_t head_items(const LocalToGlobal& g, const OutputKind& kind) {
  // The elevations are one per local node whatever entity the kind is on, so 100 local nodes give
  // 102 items, or 103 for a custom kind.
  return (kind.custom ? 3 : 2) + std::int64_t(g.iplg.size());
}

int item_int(float f) {
  std::int32_t i = 0;
  // Integers sit in the record as raw 4-byte patterns among the floats. Copying the bits restores
  // them, where a numeric conversion would not.
  std::memcpy(&i, &f, sizeof i);
  return i;
}

std::string file_of(const Run& run, int stack, int rank, const OutputKind& kind) {
  return run.dir + "/" + std::to_string(stack) + "_" + orvane::rank4(rank) + "_" + kind.suffix;
}

// One process's file of a stack.
struct RankFile {
  std::string path;
  orvane::BinaryFile f;
  std::int64_t items = 0;  // 4-byte items of one record
  std::int64_t records = 0;
};

}  // namespace

// Table kinds come first, then the custom sites. The class count is checked before the rows are
// set, so that the table cannot be asked for more rows than it has.
std::vector<OutputKind> output_kinds(int nsed) {
  if (nsed < 0 || nsed > kMaxClasses)
    refuse("sediment classes " + std::to_string(nsed) + " outside 0.." +
           std::to_string(kMaxClasses));
  std::vector<OutputKind> kinds;
  orvane::set_output_rows(nsed);
  // Table rows are numbered from 1, so the bound is inclusive.
  for (int i = 1; i <= orvane::output_rows(nsed); ++i) {
    OutputKind k;
    k.suffix = orvane::trim(orvane_glbl::outfile[i]);
    const std::string_view dim = orvane::trim(orvane_glbl::variable_dim[i]);
    k.levels = dim.starts_with("3D");
    k.components = dim.ends_with("vector") ? 2 : 1;
    k.kind = kind_text(k.levels, k.components);
    kinds.push_back(k);
  }
  for (const auto& site : misc_modules::custom_sites) {
    // Site codes start at custom_code_first, which is subtracted to get the position in the table.
    const auto& code = misc_modules::custom_codes[site.code - misc_modules::custom_code_first];
    OutputKind k;
    k.suffix = std::string(site.name) + code.suffix;
    k.entity = code.entity;
    k.components = site.vector_flag == 2 ? 2 : 1;
    k.levels = site.levels;
    k.custom = true;
    k.kind = kind_text(k.levels, k.components);
    kinds.push_back(k);
  }
  return kinds;
}

// Rank 0 goes first because its table tells how many processes there are to read.
Run read_run(const std::string& dir) {
  Run run;
  run.dir = dir;
  run.ranks.push_back(read_local_to_global(dir, 0));
  const LocalToGlobal& first = run.ranks[0];
  for (int r = 1; r < first.nproc; ++r) {
    run.ranks.push_back(read_local_to_global(dir, r));
    const LocalToGlobal& g = run.ranks.back();
    if (g.ne_global != first.ne_global || g.np_global != first.np_global || g.nvrt != first.nvrt ||
        g.nproc != first.nproc || !std::equal(g.ntrs, g.ntrs + 10, first.ntrs))
      refuse(g.path + " line 1 differs from " + first.path);
  }
  return run;
}

// Looks for rank 0's files only; combine_stack refuses when another rank's file is missing. A
// directory that cannot be opened gives an empty list.
std::vector<int> stacks_of(const Run& run, const OutputKind& kind) {
  std::vector<int> stacks;
  const std::string tail = "_" + orvane::rank4(0) + "_" + kind.suffix;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(run.dir, ec)) {
    const std::string name = e.path().filename().string();
    // At least one character must remain before the tail to hold the stack number.
    if (name.size() <= tail.size() || !name.ends_with(tail)) continue;
    int stack = 0;
    if (orvane::parse_int(std::string_view(name).substr(0, name.size() - tail.size()), stack) &&
        stack > 0)
      stacks.push_back(stack);
  }
  std::sort(stacks.begin(), stacks.end());
  return stacks;
}

// Returns the largest absolute difference between an owner's value and another rank's copy, over
// all records of the stack. It is 0 when no entity is shared. The run must hold at least one rank.
double combine_stack(const Run& run, const OutputKind& kind, int stack) {
  const int nproc = int(run.ranks.size());
  const LocalToGlobal& first = run.ranks[0];

  // Who covers which entity: the lowest process holding it gives its values.
  int count = kind.entity == Entity::node ? first.np_global : first.ne_global;
  // The side count is taken from the highest global side number in any rank's table; numbers that
  // no rank holds are refused below.
  if (kind.entity == Entity::side)
    for (const auto& g : run.ranks)
      for (int s : g.islg) count = std::max(count, s);
  // Global numbers start at 1, so slot 0 stays unused. An owner of -1 marks an entity not yet
  // claimed.
  std::vector<int> owner(std::size_t(count) + 1, -1), width(std::size_t(count) + 1, 0);
  for (int r = 0; r < nproc; ++r) {
    const LocalToGlobal& g = run.ranks[std::size_t(r)];
    const std::vector<int>& l2g = numbering(g, kind.entity);
    for (std::size_t i = 0; i < l2g.size(); ++i) {
      const int n = l2g[i];
      const auto what = [&] {
        return std::string(entity_name(kind.entity)) + " " + std::to_string(n);
      };
      if (n < 1 || n > count)
        refuse(g.path + ": " + what() + " outside 1.." + std::to_string(count));
      const int w = values_of(g, kind, i);
      const auto at = std::size_t(n);
      // Ranks are visited in ascending order, so the first claim is the lowest rank's. Nodes and
      // sides may recur on other ranks if their widths agree, but an element may belong to one
      // rank only.
      if (owner[at] < 0) {
        owner[at] = r, width[at] = w;
      } else if (kind.entity == Entity::element) {
        refuse(what() + " covered twice, by ranks " + std::to_string(owner[at]) + " and " +
               std::to_string(r));
      } else if (width[at] != w) {
        refuse(what() + ": its copies on ranks " + std::to_string(owner[at]) + " and " +
               std::to_string(r) + " hold different numbers of values");
      }
    }
  }
  // Entity n occupies offset[n] up to, but not including, offset[n + 1]. Widths 3 and 2 give
  // offset[1] = 0, offset[2] = 3 and offset[3] = 5, the last being the total.
  std::vector<std::int64_t> offset(std::size_t(count) + 2, 0);
  for (int n = 1; n <= count; ++n) {
    if (owner[std::size_t(n)] < 0)
      refuse(std::string(entity_name(kind.entity)) + " " + std::to_string(n) +
             " is covered by no rank");
    offset[std::size_t(n) + 1] = offset[std::size_t(n)] + width[std::size_t(n)];
  }

  // Every process's file, all with the same number of whole records.
  std::vector<std::unique_ptr<RankFile>> files;
  for (int r = 0; r < nproc; ++r) {
    const LocalToGlobal& g = run.ranks[std::size_t(r)];
    auto rf = std::make_unique<RankFile>();
    rf->path = file_of(run, stack, r, kind);
    std::error_code ec;
    const auto bytes = std::int64_t(fs::file_size(rf->path, ec));
    if (ec || !rf->f.open(rf->path, orvane::BinaryForm::stream, "r"))
      refuse("missing rank " + std::to_string(r) + ": " + rf->path);
    rf->items = head_items(g, kind);
    for (std::size_t i = 0; i < numbering(g, kind.entity).size(); ++i)
      rf->items += values_of(g, kind, i);
    const std::int64_t record_bytes = rf->items * 4;
    // The divisor cannot be zero, since the head alone is at least two items. An empty file passes
    // as zero records.
    if (bytes % record_bytes != 0)
      refuse(rf->path + ": " + std::to_string(bytes) +
             " bytes are not a whole number of records of " + std::to_string(record_bytes) +
             " bytes");
    rf->records = bytes / record_bytes;
    if (r > 0 && rf->records != files[0]->records)
      refuse(rf->path + " holds " + std::to_string(rf->records) + " records, " + files[0]->path +
             " " + std::to_string(files[0]->records));
    files.push_back(std::move(rf));
  }

  const std::string out_dir = run.dir + "/combined";
  std::error_code ec;
  fs::create_directories(out_dir, ec);
  const std::string out = out_dir + "/" + std::to_string(stack) + "_" + kind.suffix + ".txt";
  const int u = orvane::unit::combined;
  // One unit number serves every stack, so it is closed before being opened on a new path.
  orvane::close_unit(u);
  if (!orvane::open_unit(u, out, orvane::FileStatus::replace)) refuse("cannot create " + out);
  orvane::write_line(u, kind.suffix + " " + kind.kind + " " + entity_name(kind.entity) + " " +
                            std::to_string(count) + " " + std::to_string(first.nvrt));

  // The buffer is reused between records without clearing: every entity has an owner, so each slot
  // is rewritten every time.
  std::vector<float> values(std::size_t(offset[std::size_t(count) + 1]));
  std::vector<float> rec;
  double largest = 0;
  std::string line;
  for (std::int64_t rr = 1; rr <= files[0]->records; ++rr) {
    double time = 0;
    int it = 0;
    // The ascending order matters here too: the owner's values must be in the buffer before a
    // higher rank's copies are compared with them.
    for (int r = 0; r < nproc; ++r) {
      RankFile& rf = *files[std::size_t(r)];
      rec.resize(std::size_t(rf.items));
      if (!rf.f.read(rec.data(), rec.size() * 4)) refuse(rf.f.error());
      const std::string where = rf.path + " record " + std::to_string(rr);
      if (r == 0) {
        time = rec[0], it = item_int(rec[1]);
      } else if (rec[0] != float(time) || item_int(rec[1]) != it) {
        refuse(where + ": time or step differs from rank 0's");
      }
      if (kind.custom && item_int(rec[2]) != kind.components)
        refuse(where + ": vector flag " + std::to_string(item_int(rec[2])));
      // Steps over the head; the elevations in it are not written to the combined file.
      const float* v = rec.data() + head_items(run.ranks[std::size_t(r)], kind);
      for (int n : numbering(run.ranks[std::size_t(r)], kind.entity)) {
        float* to = values.data() + offset[std::size_t(n)];
        const int w = width[std::size_t(n)];
        if (owner[std::size_t(n)] == r)
          std::copy(v, v + w, to);
        else
          for (int m = 0; m < w; ++m) largest = std::max(largest, std::fabs(double(v[m]) - to[m]));
        // Advances past copies as well as owned values, because the record holds every local
        // entity in table order.
        v += w;
      }
    }
    orvane::write_line(
        u, "record " + std::to_string(rr) + value_text(time) + " " + std::to_string(it));
    for (int n = 1; n <= count; ++n) {
      line = std::to_string(n);
      for (std::int64_t m = offset[std::size_t(n)]; m < offset[std::size_t(n) + 1]; ++m)
        line += value_text(values[std::size_t(m)]);
      orvane::write_line(u, line);
    }
  }
  orvane::close_unit(u);
  return largest;
}

int combine_output(int argc, const char* const* argv) {
  if (argc < 2) refuse("usage: combine_output <outputs dir> [suffix ...]");
  const Run run = read_run(argv[1]);
  // itr_sed counts from 1 while ntrs is indexed from 0.
  const std::vector<OutputKind> kinds = output_kinds(run.ranks[0].ntrs[orvane_glbl::itr_sed - 1]);
  std::vector<const OutputKind*> chosen;
  for (int a = 2; a < argc; ++a) {
    const auto k = std::find_if(kinds.begin(), kinds.end(),
                                [&](const OutputKind& o) { return o.suffix == argv[a]; });
    if (k == kinds.end()) refuse("unknown suffix " + std::string(argv[a]));
    // The pointers stay valid because kinds is const and never grows after this.
    chosen.push_back(&*k);
  }
  const bool asked = !chosen.empty();
  if (!asked)
    for (const auto& k : kinds) chosen.push_back(&k);
  int combined = 0;
  for (const OutputKind* k : chosen) {
    const std::vector<int> stacks = stacks_of(run, *k);
    // A suffix named on the command line must have files. Without arguments, kinds that have none
    // are passed over, and only a run with no output at all is refused.
    if (asked && stacks.empty()) refuse("no files of " + k->suffix + " in " + run.dir);
    for (int s : stacks) {
      const double d = combine_stack(run, *k, s);
      orvane::write_line(orvane::unit::stdout_unit,
                         "combine_output: " + std::to_string(s) + "_" + k->suffix +
                             ": largest difference between copies" + value_text(d));
      ++combined;
    }
  }
  if (combined == 0) refuse("no output files in " + run.dir);
  return 0;
}

}  // namespace orvane_tools
