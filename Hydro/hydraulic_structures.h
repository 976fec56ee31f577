// Hydraulic structures: the structure records read from hydraulics.in, their time series
// <name>.th, and the flow through one structure from its two reference elevations.
#pragma once

#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Core/orvane_array.h"
#include "Core/orvane_read.h"

namespace hydraulic_structures {

// Value of a parameter that a structure type never sets, so that it never limits the flow.
constexpr double no_limit = std::numeric_limits<double>::max();
constexpr std::size_t name_length = 32;   // characters of a structure name
constexpr int series_handle_base = 3000;  // handle of structure i's open time series: base + i

// One structure across a line of grid sides.
struct structure_record {
  double sill_elev = no_limit;    // elevation of sill, crest or invert [m]
  double open_width = no_limit;   // width of the opening; a culvert's radius [m]
  double open_height = no_limit;  // height of the gate opening [m]
  double flow_coef = no_limit;    // discharge coefficient [-]
  double rel_coef = no_limit;     // second coefficient of a radial_relheight gate [-]
  double pos_factor = 1;          // opening factor for flow from up to down [-]
  double neg_factor = 1;          // opening factor for reverse flow [-]
  double fixed_flow = 0;          // prescribed flow of a transfer [m3 s-1]
  double next_record_time = 0;    // model time at which the series is read again [s]
  std::string name = std::string(name_length, ' ');  // name, blank-filled to 32 characters
  bool touches_rank = false;  // a pair node lies in this process's augmented domain
  int series_unit = -1;       // -1 no series, 0 series not opened here, else its handle
  orvane::Array2<std::int64_t>
      node_pairs;          // global up (1, p) and down (2, p) nodes (2, pair_count)
  int kind_code = 0;       // 1 transfer .. 7 weir_culvert, 0 none [-]
  int unit_count = 1;      // identical units side by side [-]
  int ref_node_up = 0;     // global node of the upstream elevation [-]
  int ref_node_down = 0;   // global node of the downstream elevation [-]
  int pair_count = 0;      // number of node pairs [-]
  bool is_blocked = true;  // installed: faces closed, structure flow imposed
  std::unique_ptr<structure_record> culvert_part;  // culvert of a weir_culvert
};

inline int nhtblocks = 0;       // number of structures (<= 0: none) [-]
inline double block_nudge = 0;  // velocity relaxation at blocked faces, in [0, 1) [-]
inline orvane::Array1<structure_record> structures;  // structure records (nhtblocks)

// A text file read one line at a time that can step back one line, for the time series.
// Blank lines are not lines of the series.
struct series_file {
  orvane::FreeReader rd;
  std::vector<std::pair<std::size_t, int>> lines;  // start and line number of each line
  std::size_t next = 0;                            // index of the line the next read returns
  bool end_met = false;                            // a read found the end of the file
};
inline std::map<int, series_file> series_files;  // open time series by handle

// Reads the structure file `fname`: nhtblocks, block_nudge and every record.
void load_structures(const std::string& fname);
// Fixed test set-up of n structures, record i of kind i.
void init_hydraulic_structures(int n);
// Releases the records (the time-series files stay open).
void finalize_hydraulic_structures();

// Positions the series `handle` so that its next read returns the line applying at `time`;
// `next_time` receives the time of the line after it (no_limit at the end of the file).
void irreg_time_history_advance(int handle, double time, double& next_time);
// Opens and positions the series of every structure this process reads, at the start time.
void init_struct_time_series(double time);
// Brings every structure this process reads to the line applying at `time`.
void read_struct_ts(double time);

// Flow through structure i from eta_up to eta_down [m3 s-1], signed by the head.
void calc_struc_flow(int i, double eta_up, double eta_down, double& q);

}  // namespace hydraulic_structures
