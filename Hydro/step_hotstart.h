// The layout of the per-process restart file that stage 19 writes every nhot_write steps,
// outputs/<it>_<rank4>_hotstart, shared by its writer and the restart combiner.
//
// Record 1 is 8 N bytes long: the header flags 0, 0, 1, 0 (i4), time (f8), it and ifile (i4);
// per element idry_e (i4) and per level we, tr_el(1..ntracers); per side idry_s (i4) and per
// level su2, sv2; per node eta2 (f8), idry (i4) and per level tr_nd(1..ntracers),
// tr_nd0(1..ntracers), q2, xl, dfv, dfh, dfq1, dfq2, qnon; zero bytes to its end (N counts
// every integer as 8 bytes). Then one 8-byte record per value, an integer in its first 4
// bytes: 3, nbed, dp and rough_p of each node, bed(1..nbed, e, m) for m = 1..3 and e = 1..ne,
// bed_frac(1..nbed, e, c) for c = 1..nsed and e = 1..ne.
#pragma once

#include <cstdint>

namespace orvane {

struct RestartCounts {
  int nvrt = 0, ntracers = 0;
  int ne = 0, ns = 0, np = 0;  // resident entities of the process
  int nbed = 0, nsed = 0;      // bed layers, sediment classes
};

// N, the 8-byte units of record 1.
constexpr std::int64_t restart_values(const RestartCounts& c) {
  const std::int64_t nvrt = c.nvrt, nt = c.ntracers;
  return (nvrt * (nt + 1) + 1) * c.ne + (2 * nvrt + 1) * c.ns + (nvrt * (2 * nt + 7) + 2) * c.np +
         7;
}

// Where the values lie in the file [bytes from its start]; entity i (from 1) of a block starts
// at first + (i - 1) * size, bed(l, e, m) at bed + 8 ((m - 1) ne + e - 1) nbed + 8 (l - 1),
// bed_frac(l, e, c) likewise from frac.
struct RestartOffsets {
  std::int64_t element_bytes, side_bytes, node_bytes;
  std::int64_t elements, sides, nodes;  // the first entity of each block
  std::int64_t data_end;                // the zero bytes of record 1 start here
  std::int64_t tail;                    // record N + 1
  std::int64_t depths;                  // dp, rough_p of node 1
  std::int64_t bed, frac;
};
constexpr std::int64_t restart_header_bytes = 32;  // flags, time, it, ifile
constexpr RestartOffsets restart_offsets(const RestartCounts& c) {
  RestartOffsets o{};
  const std::int64_t nvrt = c.nvrt, nt = c.ntracers;
  o.element_bytes = 4 + 8 * nvrt * (nt + 1);
  o.side_bytes = 4 + 16 * nvrt;
  o.node_bytes = 12 + 8 * nvrt * (2 * nt + 7);
  o.elements = restart_header_bytes;
  o.sides = o.elements + c.ne * o.element_bytes;
  o.nodes = o.sides + c.ns * o.side_bytes;
  o.data_end = o.nodes + c.np * o.node_bytes;
  o.tail = 8 * restart_values(c);
  o.depths = o.tail + 16;
  o.bed = o.depths + 16 * std::int64_t(c.np);
  o.frac = o.bed + 24 * std::int64_t(c.ne) * c.nbed;
  return o;
}

// The 8-byte records after record 1.
constexpr std::int64_t restart_tail_records(const RestartCounts& c) {
  return 2 + 2 * std::int64_t(c.np) + (3 + std::int64_t(c.nsed)) * c.ne * std::int64_t(c.nbed);
}

// Size of the whole file [bytes].
constexpr std::int64_t restart_file_bytes(const RestartCounts& c) {
  return 8 * (restart_values(c) + restart_tail_records(c));
}

constexpr std::int32_t restart_header[4] = {0, 0, 1, 0};  // the flags that open record 1
constexpr std::int32_t restart_bed_mark = 3;              // record N + 1

}  // namespace orvane
