// CF forcing readers: wind and air pressure from NetCDF files written to the CF conventions
// (Wind.nc, Bulk.nc or their numbered series), on a grid of their own (interpolated to the
// model nodes) or with one value per global node (read by rank 0 and scattered). Built into
// orvane_nc only; nothing calls them yet.
#pragma once

#include <mpi.h>

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "Core/orvane_array.h"

namespace cf_variables {

// One forcing variable.
struct cf_forcing_record {
  std::string var_code;      // field code ("WIND10", "Pair", ...), 100 chars
  double scale_factor = 1;   // a stored value v reads add_offset + scale_factor * v [-]
  double add_offset = 0;     // [units of the field]
  int ncomp = 1;             // components: 2 for "WIND10" and "SurfCurr" [-]
  bool is_direct = false;    // one value per global node, not on a grid of its own [-]
  bool multiple_in = false;  // every process reads for itself (never set) [-]
  // merged time axis
  int nbtime = 0;                    // records of all files [-]
  orvane::Array1<int> list_ifile;    // file of each record [-] (nbtime)
  orvane::Array1<int> list_itime;    // record in that file [-] (nbtime)
  orvane::Array1<double> list_time;  // time of each record [modified Julian day] (nbtime)
  // files
  int nbfile = 0;                         // files of the set [-]
  orvane::Array1<std::string> list_file;  // their names (nbfile)
  // source grid and bilinear coefficients of each node
  int ndx = 0, ndy = 0;               // source grid points along its last and first dims [-]
  orvane::Array1<double> cf_a, cf_b;  // x2 - x, x - x1 [rad] (npa)
  orvane::Array1<double> cf_c, cf_f;  // y2 - y, y - y1 [rad] (npa)
  orvane::Array1<double> cf_J;        // 1 / ((x2 - x1)(y2 - y1)) [rad-2] (npa)
  orvane::Array2<int> cf11, cf12;     // (i, j) of the lower-left, upper-left corner [-] (npa, 2)
  orvane::Array2<int> cf21, cf22;     // (i, j) of the lower-right, upper-right corner [-] (npa, 2)
  orvane::Array1<double> field;       // one record on the source grid, scratch (ndx * ndy)
  orvane::Array2<double> global_field;  // one per-node record on rank 0, scratch (np_global, ncomp)
  // the two records held
  int itime1_held = 0, itime2_held = 0;  // their indices on the merged axis, 0 none [-]
  orvane::Array2<double> raw_var1;       // earlier record at the nodes (npa, ncomp)
  orvane::Array2<double> raw_var2;       // later record at the nodes (npa, ncomp)
};

inline int istat = 0;  // status of the last NetCDF call or allocation; 5014 allocation [-]

// ---------------------------------------------------------------- wind and pressure
inline cf_forcing_record var_wind;      // 10 m wind from Wind.nc, 2 components
inline cf_forcing_record var_pres;      // air pressure from Bulk.nc
inline orvane::Array1<double> outvar1;  // pressure as read [hPa] (npa)
inline orvane::Array2<double> outvar2;  // wind components as read (npa, 2)
inline double estartsim = 0;            // model start [modified Julian day]
inline bool multiple_in = false;        // every process reads for itself: never set [-]
inline bool allvar_set_up = false;      // init_netcdf_cf_allvar has run [-]

// ---------------------------------------------------------------- per-node distribution
inline orvane::Array1<int> listnp;    // np of every rank [-] (0:nproc-1)
inline orvane::Array1<int> listnpa;   // npa of every rank [-] (0:nproc-1)
inline orvane::Array1<int> listiplg;  // iplg of every rank in rank order [-] (sum of listnpa)
inline std::vector<MPI_Datatype> oned_send_type;  // rank 0: nodes of rank r (nproc - 1)
inline std::vector<MPI_Request> oned_send_rqst;   // rank 0: one send per other rank
inline std::vector<MPI_Status> oned_send_stat;    // their statuses
inline bool scatter_set_up = false;  // collect_all_iplg and setup_oned_scatter_array ran [-]

constexpr int cf_alloc_failure = 5014;  // istat of a failed allocation
constexpr int cf_interp_switch = 5;     // fields on a grid of their own

// ---------------------------------------------------------------- names, failures, files
std::string get_netcdf_varname(std::string_view code);
// A nonzero status: the report line to the run log and standard output, then the stop.
void generic_netcdf_error(std::string_view routine, int position, int status);
void test_file_exist_die(std::string_view prefix, const std::string& file);
// The file, or its numbered series <name>0001.nc, <name>0002.nc, ...
void read_file_array(orvane::Array1<std::string>& list, int& nbfile, const std::string& name);
// Time axis of one file [modified Julian day].
void read_list_time(orvane::Array1<double>& times, const std::string& file, std::string_view code);
// The axes of every file of rec.list_file, one after the other.
void read_list_series_time(cf_forcing_record& rec, std::string_view code);
void read_offset_scale_factor(const std::string& file, double& scale_factor, double& add_offset,
                              std::string_view code);
// The first pair of the axis bracketing t and the weights of its two records.
void get_frc_rec(const cf_forcing_record& rec, double t, int& i1, int& i2, double& w1, double& w2);

// ---------------------------------------------------------------- grid and per-node fields
// ndx, ndy and the bilinear tables of the npa nodes (xlon, ylat) from the file's grid.
void get_interpolation_array(cf_forcing_record& rec, const std::string& file,
                             std::string_view code);
// Record irec (1-based) of the file at the npa nodes, (npa, ncomp).
void read_interp_netcdf_cf(cf_forcing_record& rec, int irec, const std::string& file,
                           orvane::Array2<double>& values);
void read_direct_netcdf_cf(cf_forcing_record& rec, int irec, const std::string& file,
                           orvane::Array2<double>& values);
// listnp, listnpa and listiplg on every process (collective).
void collect_all_iplg();
// The datatypes of rank 0's sends (collective call, work on rank 0).
void setup_oned_scatter_array();
// The global field (np_global, read on rank 0) to the npa nodes of every process.
void scatter_oned_array(std::span<const double> global, std::span<double> out);

// ---------------------------------------------------------------- set-up and entry points
// Model start as six values (truncated); interpolation switch 5 or per node.
void init_netcdf_cf_allvar(int interp_switch, double year, double month, double day, double hour,
                           double minute, double second);
// Time in seconds since the model start; u, v, pressure [Pa] at the npa nodes.
void read_netcdf_cf_allvar(double time, orvane::Array1<double>& u, orvane::Array1<double>& v,
                           orvane::Array1<double>& pressure);
void init_netcdf_cf(cf_forcing_record& rec, bool multiple_in, const std::string& fileset,
                    std::string_view code, int interp_switch);
void read_netcdf_cf(cf_forcing_record& rec, int index, orvane::Array2<double>& values);
// The variable at time t [modified Julian day]: npa values per component, one after another.
void read_var_netcdf_cf_spectime(cf_forcing_record& rec, double t, std::span<double> values);

// Everything back to the state before the first set-up, datatypes freed (tests).
void cf_reset();

}  // namespace cf_variables
