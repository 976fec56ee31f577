/*
 * Merges the restart files of one step into a single global hotstart file. The file of each
 * process is read whole into memory, then one source process is chosen per global element, side
 * and node. Side and node copies held elsewhere are compared with that source, and the output is
 * opened last, so a refused input leaves no output begun. Byte offsets depend on nbed, which is
 * itself read from the files. Output records must go out group by group: header, elements, sides,
 * nodes, depths, bed.
 */
#include "tools/support/combine_hotstart.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "Core/orvane_binary.h"
#include "Core/orvane_format.h"
#include "Core/orvane_glbl.h"
#include "Core/orvane_units.h"
#include "Hydro/step_hotstart.h"
#include "tools/support/combine.h"
#include "tools/support/hotstart_file.h"
#include "tools/support/refuse.h"

namespace orvane_tools {

namespace {

using orvane::RestartCounts;
using orvane::RestartOffsets;

// One process's restart file, whole, with its counts and numbering.
struct RankFile {
  const LocalToGlobal* l2g = nullptr;
  std::string path;
  std::vector<char> bytes;
  RestartCounts counts;
  RestartOffsets at{};

  // Copies the bytes out because fields follow 4-byte flags and need not lie on an 8-byte
  // boundary. pos is not checked, so read_rank must have settled the file size first.
  std::int32_t i4(std::int64_t pos) const {
    std::int32_t v = 0;
    std::memcpy(&v, bytes.data() + pos, 4);
    return v;
  }
  double f8(std::int64_t pos) const {
    double v = 0;
    std::memcpy(&v, bytes.data() + pos, 8);
    return v;
  }
  std::int64_t element(int e) const { return at.elements + (e - 1) * at.element_bytes; }
  std::int64_t side(int s) const { return at.sides + (s - 1) * at.side_bytes; }
  std::int64_t node(int p) const { return at.nodes + (p - 1) * at.node_bytes; }
};

// Finds the offsets in two passes, as nbed is stored in the file itself: with nbed 0 to reach the
// tail, then again with the value read there. The returned l2g points into the caller's numbering,
// which must outlive the RankFile.
RankFile read_rank(const LocalToGlobal& g, const std::string& dir, int step, int rank) {
  RankFile f;
  f.l2g = &g;
  f.path = dir + "/" + std::to_string(step) + "_" + orvane::rank4(rank) + "_hotstart";
  int nt = 0;
  for (int m : g.ntrs) nt += m;
  f.counts = {g.nvrt,
              nt,
              int(g.ielg.size()),
              int(g.islg.size()),
              int(g.iplg.size()),
              0,
              g.ntrs[orvane_glbl::itr_sed - 1]};
  std::error_code ec;
  const auto size = std::filesystem::file_size(f.path, ec);
  if (ec) refuse("missing rank " + std::to_string(rank) + ": " + f.path);
  f.at = orvane::restart_offsets(f.counts);
  // nbed is read at tail + 8, so this check must come first to keep that read inside the buffer.
  if (std::int64_t(size) < f.at.tail + 16)
    refuse(f.path + ": " + std::to_string(size) + " bytes, too short for its counts");
  f.bytes.resize(size);
  orvane::BinaryFile b;
  if (!b.open(f.path, orvane::BinaryForm::stream, "r") || !b.read(f.bytes.data(), size))
    refuse(b.error());
  f.counts.nbed = f.i4(f.at.tail + 8);
  if (f.counts.nbed < 0) refuse(f.path + ": negative nbed");
  f.at = orvane::restart_offsets(f.counts);
  // An exact match is required, since missing or surplus bytes mean the counts do not describe the
  // file and the offsets would point at wrong values.
  const std::int64_t want = orvane::restart_file_bytes(f.counts);
  if (std::int64_t(size) != want)
    refuse(f.path + ": " + std::to_string(size) + " bytes where its counts give " +
           std::to_string(want));
  for (int i = 0; i < 4; ++i)
    if (f.i4(4 * i) != orvane::restart_header[i]) refuse(f.path + ": header flags are not 0 0 1 0");
  return f;
}

// Source of each global entity: the lowest rank holding it and its local number there.
struct Source {
  int rank = -1, local = 0;
};

// Ranks are scanned in increasing order and a number already claimed is left alone, which gives
// the lowest rank. The range check also covers each_copy, which indexes src by the same lists
// unchecked. Slot 0 stays unused.
std::vector<Source> sources(const std::vector<RankFile>& files, int count,
                            const std::vector<int> LocalToGlobal::*list, const char* what) {
  std::vector<Source> src(std::size_t(count) + 1);
  for (std::size_t r = 0; r < files.size(); ++r) {
    const std::vector<int>& l2g = files[r].l2g->*list;
    for (std::size_t i = 0; i < l2g.size(); ++i) {
      const int g = l2g[i];
      if (g < 1 || g > count)
        refuse(files[r].l2g->path + ": " + what + " " + std::to_string(g) + " outside 1.." +
               std::to_string(count));
      if (src[g].rank < 0) src[g] = {int(r), int(i) + 1};
    }
  }
  for (int g = 1; g <= count; ++g)
    if (src[g].rank < 0) refuse(std::string("no process holds ") + what + " " + std::to_string(g));
  return src;
}

// The largest difference between the values of copies and those of their source.
struct Difference {
  double largest = 0;
  void take(double a, double b) {
    const double d = std::abs(a - b);
    if (!(d <= largest)) largest = d;  // a NaN sticks
  }
  // n doubles from byte a of f against those from byte b of o.
  void values(const RankFile& f, std::int64_t a, const RankFile& o, std::int64_t b, int n) {
    for (int v = 0; v < n; ++v) take(f.f8(a + 8 * v), o.f8(b + 8 * v));
  }
};

// body(file, local number, source file, local number there) for every entity of process r
// (numbering l2g) whose source is another process.
template <class F>
void each_copy(const std::vector<RankFile>& files, std::size_t r, const std::vector<int>& l2g,
               const std::vector<Source>& src, F&& body) {
  for (std::size_t i = 0; i < l2g.size(); ++i) {
    const Source s = src[std::size_t(l2g[i])];
    if (s.rank != int(r)) body(files[r], int(i) + 1, files[std::size_t(s.rank)], s.local);
  }
}

}  // namespace

double combine_restart(const std::string& dir, int step, const std::string& file) {
  const RefusalsName name("combine_hotstart");
  const Run run = read_run(dir);
  std::vector<RankFile> files;
  for (std::size_t r = 0; r < run.ranks.size(); ++r)
    files.push_back(read_rank(run.ranks[r], dir, step, int(r)));

  // Time, step, stack and bed layers of every process as those of rank 0.
  const RankFile& f0 = files[0];
  const double time = f0.f8(16);
  const int it = f0.i4(24), stack = f0.i4(28);
  // Rank 0 is compared with itself too, and the negated equality refuses a NaN time.
  for (const RankFile& f : files)
    if (!(f.f8(16) == time) || f.i4(24) != it || f.i4(28) != stack ||
        f.counts.nbed != f0.counts.nbed)
      refuse(f.path + ": time, step, stack or nbed differ from " + f0.path);

  // The largest side number seen stands as the side count; sources then refuses the run if a lower
  // number has no holder.
  int ns_global = 0;
  for (const LocalToGlobal& g : run.ranks)
    for (int s : g.islg) ns_global = std::max(ns_global, s);
  const LocalToGlobal& g0 = run.ranks[0];
  const int nvrt = g0.nvrt, nt = f0.counts.ntracers, nbed = f0.counts.nbed;
  const int nsed = f0.counts.nsed;
  // Sediment columns follow those of the modules before it. With itr_sed 5 and ntrs 1 1 0 0 3 the
  // sum gives first_class 3.
  int first_class = 1;
  for (int m = 0; m < orvane_glbl::itr_sed - 1; ++m) first_class += g0.ntrs[m];

  const auto elements = sources(files, g0.ne_global, &LocalToGlobal::ielg, "element");
  const auto sides = sources(files, ns_global, &LocalToGlobal::islg, "side");
  const auto nodes = sources(files, g0.np_global, &LocalToGlobal::iplg, "node");

  // Copies of sides and nodes on other processes, against the source copy.
  Difference diff;
  for (std::size_t r = 0; r < files.size(); ++r) {
    each_copy(files, r, run.ranks[r].islg, sides,
              [&](const RankFile& f, int i, const RankFile& o, int j) {
                const std::int64_t a = f.side(i), b = o.side(j);
                // Flags are compared as numbers, so 0 in one copy and 1 in the other count as a
                // difference of 1.
                diff.take(f.i4(a), o.i4(b));
                diff.values(f, a + 4, o, b + 4, 2 * nvrt);
              });
    each_copy(files, r, run.ranks[r].iplg, nodes,
              [&](const RankFile& f, int i, const RankFile& o, int j) {
                const std::int64_t a = f.node(i), b = o.node(j);
                diff.values(f, a, o, b, 1);
                diff.take(f.i4(a + 8), o.i4(b + 8));
                diff.values(f, a + 12, o, b + 12, nvrt * (2 * nt + 7));
                diff.values(f, f.at.depths + 16 * std::int64_t(i - 1), o,
                            o.at.depths + 16 * std::int64_t(j - 1), 2);
              });
  }

  HotstartWriter w(file, {g0.ne_global, ns_global, g0.np_global, nvrt, nt, nbed});
  w.header(time, it, stack);
  // Scratch of one entity, made once.
  const std::size_t nv = std::size_t(nvrt), ntv = std::size_t(nt) * nv;
  std::vector<double> a(nv), b(nv), tr(ntv), tr0(ntv);
  std::vector<std::vector<double>> lv(7, std::vector<double>(nv));
  for (int ie = 1; ie <= g0.ne_global; ++ie) {
    const RankFile& f = files[elements[ie].rank];
    const std::int64_t at = f.element(elements[ie].local);
    for (int k = 0; k < nvrt; ++k) {
      // After the 4-byte flag a level holds 1 + nt doubles. With nt 2 that is 24 bytes, so level k
      // = 1 starts at byte 28 and its tracers at 36.
      const std::int64_t lvl = at + 4 + 8 * std::int64_t(k) * (nt + 1);
      a[k] = f.f8(lvl);
      for (int j = 0; j < nt; ++j) tr[std::size_t(k) * nt + j] = f.f8(lvl + 8 + 8 * j);
    }
    w.element(ie, f.i4(at), a, tr);
  }
  for (int is = 1; is <= ns_global; ++is) {
    const RankFile& f = files[sides[is].rank];
    const std::int64_t at = f.side(sides[is].local);
    for (int k = 0; k < nvrt; ++k) a[k] = f.f8(at + 4 + 16 * k), b[k] = f.f8(at + 12 + 16 * k);
    w.side(is, f.i4(at), a, b);
  }
  for (int ip = 1; ip <= g0.np_global; ++ip) {
    const RankFile& f = files[nodes[ip].rank];
    const std::int64_t at = f.node(nodes[ip].local);
    for (int k = 0; k < nvrt; ++k) {
      // v walks through one level in stored order: nt values for tr, nt for tr0, then seven single
      // values. With nt 2 a level takes 11 doubles, so k = 1 starts at byte 12 + 88 = 100. The
      // order of lv must match the names given to w.node below.
      std::int64_t v = at + 12 + 8 * std::int64_t(k) * (2 * nt + 7);
      for (int j = 0; j < nt; ++j, v += 8) tr[std::size_t(k) * nt + j] = f.f8(v);
      for (int j = 0; j < nt; ++j, v += 8) tr0[std::size_t(k) * nt + j] = f.f8(v);
      for (int m = 0; m < 7; ++m, v += 8) lv[m][k] = f.f8(v);
    }
    w.node(ip, {.eta2 = f.f8(at),
                .idry = f.i4(at + 8),
                .tr_nd = tr,
                .tr_nd0 = tr0,
                .q2 = lv[0],
                .xl = lv[1],
                .dfv = lv[2],
                .dfh = lv[3],
                .dfq1 = lv[4],
                .dfq2 = lv[5],
                .qnon = lv[6]});
  }
  // A second pass over the nodes, because the depth records come as a group after the last node
  // record.
  for (int ip = 1; ip <= g0.np_global; ++ip) {
    const RankFile& f = files[nodes[ip].rank];
    const std::int64_t at = f.at.depths + 16 * std::int64_t(nodes[ip].local - 1);
    w.depth_roughness(ip, f.f8(at), f.f8(at + 8));
  }
  std::vector<double> frac(std::size_t(nbed) * nsed), bed(std::size_t(nbed) * 3);
  for (int ie = 1; ie <= g0.ne_global; ++ie) {
    const RankFile& f = files[elements[ie].rank];
    const std::int64_t e = elements[ie].local - 1, ne = f.counts.ne;
    // The stored arrays run over layers fastest, then the process's own elements, then properties
    // or classes, so the stride uses the source rank's ne. With nbed 2, ne 10, e 3, m 1 and l 1
    // the index is (10 + 3) * 2 + 1 = 27. The scratch drops the element index.
    for (int l = 0; l < nbed; ++l) {
      for (int m = 0; m < 3; ++m)
        bed[std::size_t(m) * nbed + l] = f.f8(f.at.bed + 8 * ((m * ne + e) * nbed + l));
      for (int c = 0; c < nsed; ++c)
        frac[std::size_t(c) * nbed + l] = f.f8(f.at.frac + 8 * ((c * ne + e) * nbed + l));
    }
    w.bed_classes(ie, first_class, frac, bed);
  }
  w.close();
  return diff.largest;
}

int combine_hotstart(int argc, const char* const* argv) {
  const RefusalsName name("combine_hotstart");
  if (argc != 4) refuse("usage: combine_hotstart <outputs dir> <step> <file>");
  int step = 0;
  std::size_t used = 0;
  try {
    // used is the first character stoi did not take, so 12x stops at x and is refused. Text with
    // no number, or one too large for int, throws and leaves used at 0.
    step = std::stoi(argv[2], &used);
  } catch (const std::exception&) {
    used = 0;
  }
  if (used == 0 || argv[2][used] != '\0' || step < 0)
    refuse("the step must be a whole number: " + std::string(argv[2]));
  const double d = combine_restart(argv[1], step, argv[3]);
  orvane::write_line(orvane::unit::stdout_unit, "combine_hotstart: " + std::string(argv[3]) +
                                                    ": largest difference between copies " +
                                                    orvane::fmt_es(d, 15, 8));
  return 0;
}

}  // namespace orvane_tools
