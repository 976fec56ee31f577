// File units: the model's file numbers mapped to open files. Every routine writes a model
// file through its unit, so that the abort path can flush and close them all.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace orvane {

// Unit numbers of the model's files; one constant per file, used everywhere.
namespace unit {
constexpr int wetdry_log = 7;        // fort.7: wet/dry iteration counts of rank 0
constexpr int stdout_unit = 6;       // standard output
constexpr int fatal_errors = 11;     // fatal_errors.11 (rank 0)
constexpr int nonfatal = 12;         // outputs/nonfatal_<rank>: warnings of this process
constexpr int hgrid = 14;            // hgrid.gr3 while it is read
constexpr int mirror = 16;           // mirror.out: run log of rank 0
constexpr int rank_log = 17;         // mirror_<rank4>.out: run-log lines of another process
constexpr int vgrid = 19;            // vgrid.in while it is read
constexpr int qnon_log = 29;         // fort.29: non-hydrostatic solver log of rank 0
constexpr int cg_info = 33;          // CG_solver_info.dat: solver log of rank 0
constexpr int timer = 36;            // timer.out
constexpr int global_to_local = 32;  // outputs/global_to_local.prop
constexpr int param = 15;            // param.in while get_param reads it
constexpr int sediment_in = 26;      // sediment.in while it is read
constexpr int hydraulics_in = 31;    // hydraulics.in while it is read
constexpr int grid_dump = 10;        // sidecenters.bp / centers.bp
constexpr int total_tr = 25;         // total_TR.dat: tracer conservation of rank 0
constexpr int flux = 9;              // flux.dat: fluxes through the flux regions of rank 0
constexpr int total = 8;             // total.dat: volume, mass and energy of rank 0
constexpr int state_dump = 91;       // outputs/state_<rank>.txt written by state_probe
constexpr int local_to_global = 43;  // outputs/local_to_global_<rank>: grid description
// ichan: row i of the global output table writes its file through unit ichan_first + i - 1.
constexpr int ichan_first = 300;  // unit of row 1
constexpr int ichan_count = 200;  // one unit per row of the table (mnout)
constexpr int coriolis_out = 41;  // coriolis.out: Coriolis parameter of rank 0's sides

// ---------------------------------------------------------------- outputs and finalisation
// Custom outputs: one unit per call site of the step, kept open from the first step to the
// end of the run (replaced at each stack).
constexpr int custom_hvel = 281;  // outputs/<stack>_<rank>_hvel.67: side velocities
constexpr int custom_vert = 282;  // outputs/<stack>_<rank>_vert.69: element vertical velocity
constexpr int custom_temp = 283;  // outputs/<stack>_<rank>_temp.70: element temperature
constexpr int custom_salt = 284;  // outputs/<stack>_<rank>_salt.70: element salinity
constexpr int custom_z0st = 285;  // outputs/<stack>_<rank>_z0st.66
constexpr int custom_z0cr = 286;  // outputs/<stack>_<rank>_z0cr.66
constexpr int custom_z0sw = 287;  // outputs/<stack>_<rank>_z0sw.66
constexpr int custom_z0wr = 288;  // outputs/<stack>_<rank>_z0wr.66
constexpr int custom_bthk = 289;  // outputs/<stack>_<rank>_bthk.66: bed thickness
constexpr int custom_bage = 290;  // outputs/<stack>_<rank>_bage.66: bed age
constexpr int maxelev = 44;       // outputs/maxelev_<rank>: largest elevations, at the end
constexpr int maxdahv = 45;       // outputs/maxdahv_<rank>: largest depth-averaged speeds
constexpr int combined = 46;      // <outputs>/combined/<stack>_<suffix>.txt of combine_output

// ---------------------------------------------------------------- stations
// outputs/staout_<j> of station variable j, rank 0, open from initialisation to the end.
constexpr int staout_elev = 251;   // 1 elevation
constexpr int staout_pres = 252;   // 2 air pressure
constexpr int staout_windx = 253;  // 3 wind x
constexpr int staout_windy = 254;  // 4 wind y
constexpr int staout_temp = 255;   // 5 temperature
constexpr int staout_salt = 256;   // 6 salinity
constexpr int staout_u = 257;      // 7 velocity x
constexpr int staout_v = 258;      // 8 velocity y
constexpr int staout_w = 259;      // 9 velocity z
// The unit of variable j = 1..9 is staout[j - 1].
constexpr int staout[] = {staout_elev, staout_pres, staout_windx, staout_windy, staout_temp,
                          staout_salt, staout_u,    staout_v,     staout_w};

// Two files on one unit would share a stream, and the abort path flushes and closes only
// units 1..500.
constexpr int all[] = {wetdry_log,      stdout_unit,  fatal_errors, nonfatal,      hgrid,
                       mirror,          vgrid,        qnon_log,     cg_info,       timer,
                       global_to_local, param,        sediment_in,  hydraulics_in, grid_dump,
                       total_tr,        flux,         total,        state_dump,    rank_log,
                       local_to_global, coriolis_out, custom_hvel,  custom_vert,   custom_temp,
                       custom_salt,     custom_z0st,  custom_z0cr,  custom_z0sw,   custom_z0wr,
                       custom_bthk,     custom_bage,  maxelev,      maxdahv,       combined,
                       staout_elev,     staout_pres,  staout_windx, staout_windy,  staout_temp,
                       staout_salt,     staout_u,     staout_v,     staout_w};
constexpr bool distinct_and_closed_on_abort() {
  for (int a : all) {
    if (a < 1 || a > 500) return false;
    int same = 0;
    for (int b : all) same += a == b;
    if (same != 1) return false;
  }
  return true;
}
static_assert(distinct_and_closed_on_abort(), "file units must be distinct and lie in 1..500");
// The output channels too: closed on abort, and no other file shares one.
constexpr bool ichan_clear() {
  if (ichan_first < 1 || ichan_first + ichan_count - 1 > 500) return false;
  for (int a : all)
    if (a >= ichan_first && a < ichan_first + ichan_count) return false;
  return true;
}
static_assert(ichan_clear(), "output channels must lie in 1..500, clear of every other unit");
}  // namespace unit

enum class FileStatus { replace, old, new_file, append, unknown };

// Opens `path` under `u`. False when the unit is already open or the file cannot be opened
// as asked (old: must exist; new_file: must not exist). Binary units are written raw.
[[nodiscard]] bool open_unit(int u, const std::string& path, FileStatus st, bool binary = false);
bool unit_is_open(int u);
// The stream of an open unit; a unit nobody opened gets fort.<n> created in the working
// directory on first use, unit 6 is standard output.
std::FILE* unit_stream(int u);
std::string unit_path(int u);
// Writes one line (a newline is added).
void write_line(int u, std::string_view text);
// Writes text as it is (for records of several lines or without a newline).
void write_text(int u, std::string_view text);
void close_unit(int u);
// Ends the file of an open unit at its stream's current position (a read may have brought it
// there), which later writes follow; false when the unit is not open or the cut fails.
[[nodiscard]] bool cut_unit(int u);
void close_units(int lo, int hi);
void flush_units();

}  // namespace orvane
