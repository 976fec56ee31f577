// sflux forcing set-up: the control file sflux/sflux_inputs.txt, the sources of each kind of
// forcing (numbered NetCDF files with a merged time axis) and the weights that carry a
// source grid onto the model nodes. Built into orvane_nc only.
#pragma once

#include <string>
#include <string_view>

#include "Core/orvane_array.h"

namespace netcdf_io {

// ---------------------------------------------------------------- sflux_inputs.txt
inline int start_year = -9999;                  // year of the model start [-]
inline int start_month = -9999;                 // month of the model start [-]
inline int start_day = -9999;                   // day of the model start [-]
inline double start_hour = -9999.0;             // hour of the model start [h]
inline double utc_start = -9999.0;              // hours from start_hour to the files' time base [h]
inline std::string air_1_file = "sflux_air_1";  // prefix of air source 1 (50 chars)
inline std::string air_2_file = "sflux_air_2";  // prefix of air source 2 (50 chars)
inline std::string rad_1_file = "sflux_rad_1";  // prefix of radiation source 1 (50 chars)
inline std::string rad_2_file = "sflux_rad_2";  // prefix of radiation source 2 (50 chars)
inline std::string prc_1_file = "sflux_prc_1";  // prefix of precipitation source 1 (50 chars)
inline std::string prc_2_file = "sflux_prc_2";  // prefix of precipitation source 2 (50 chars)
inline double air_1_relative_weight = 1.0;      // blending weight of air source 1 [-]
inline double air_2_relative_weight = 99.0;     // blending weight of air source 2 [-]
inline double rad_1_relative_weight = 1.0;      // blending weight of radiation source 1 [-]
inline double rad_2_relative_weight = 99.0;     // blending weight of radiation source 2 [-]
inline double prc_1_relative_weight = 1.0;      // blending weight of precipitation source 1 [-]
inline double prc_2_relative_weight = 99.0;     // blending weight of precipitation source 2 [-]
inline double air_1_max_window_hours = 120.0;   // largest interpolated record gap, air 1 [h]
inline double air_2_max_window_hours = 120.0;   // the same, air 2 [h]
inline double rad_1_max_window_hours = 24.0;    // the same, radiation 1 [h]
inline double rad_2_max_window_hours = 24.0;    // the same, radiation 2 [h]
inline double prc_1_max_window_hours = 24.0;    // the same, precipitation 1 [h]
inline double prc_2_max_window_hours = 24.0;    // the same, precipitation 2 [h]
inline bool air_1_fail_if_missing = true;       // a missing air source 1 stops the run [-]
inline bool air_2_fail_if_missing = false;      // a missing air source 2 stops the run [-]
inline bool rad_1_fail_if_missing = true;       // the same, radiation 1 [-]
inline bool rad_2_fail_if_missing = false;      // the same, radiation 2 [-]
inline bool prc_1_fail_if_missing = true;       // the same, precipitation 1 [-]
inline bool prc_2_fail_if_missing = false;      // the same, precipitation 2 [-]
inline std::string uwind_name = "uwind";        // variable of the eastward wind (50 chars)
inline std::string vwind_name = "vwind";        // variable of the northward wind (50 chars)
inline std::string prmsl_name = "prmsl";        // variable of the sea-level pressure (50 chars)
inline std::string stmp_name = "stmp";          // variable of the air temperature (50 chars)
inline std::string spfh_name = "spfh";          // variable of the specific humidity (50 chars)
inline std::string dlwrf_name = "dlwrf";  // variable of the downward longwave radiation (50 chars)
inline std::string dswrf_name = "dswrf";  // variable of the downward shortwave radiation (50 chars)
inline std::string prate_name = "prate";  // variable of the precipitation rate (50 chars)

inline int start_jdate = 0;                // Julian day number of the start date [d]
inline double start_frac_jdate = -9999.0;  // Julian day of the model start [d]
inline bool first_sflux_inputs = true;     // get_sflux_inputs has not read the file yet [-]

constexpr std::size_t text_length = 50;  // length of the file prefixes and variable names
constexpr int max_files = 1000;          // files per source [-]
constexpr int max_times = 100000;        // merged times per source [-]
constexpr int max_file_times = 1000;     // time records per file [-]

// Every value of the control file back to its built-in default, and the first-call flag
// set again (the values before the first read; tests).
void sflux_inputs_defaults();

// ---------------------------------------------------------------- one source
struct sflux_dataset {
  std::string prefix;              // file prefix (50 chars)
  bool exist = false;              // file 1 of the source exists [-]
  int num_files = 0;               // files of the source [-]
  int nx = 0, ny = 0;              // source grid points along longitude and latitude [-]
  int num_nodes = 0;               // nx * ny [-]
  int num_elems = 0;               // 2 (nx - 1)(ny - 1) source triangles [-]
  orvane::Array2<double> lon;      // source longitudes (radians after set-up) [rad] (nx, ny)
  orvane::Array2<double> lat;      // source latitudes [rad] (nx, ny)
  orvane::Array2<double> weight;   // barycentric weights of each model node [-] (npa, 3)
  orvane::Array1<int> i_node;      // grid index i of each source point [-] (num_nodes)
  orvane::Array1<int> j_node;      // grid index j of each source point [-] (num_nodes)
  orvane::Array2<int> node_num;    // point number of each grid index pair [-] (nx, ny)
  orvane::Array2<int> elem_nodes;  // the three points of each triangle [-] (num_elems, 3)
  orvane::Array1<int> in_elem_for_out_node;  // source triangle of each model node [-] (npa)
  int num_times = 0;                         // length of the merged time axis [-]
  orvane::Array1<double> times;              // merged time axis [Julian day] (num_times or more)
  orvane::Array1<int> file_num;  // file holding each merged time [-] (num_times or more)
  orvane::Array1<int> time_num;  // record of that file [-] (num_times or more)
  orvane::Array1<int> base_jd;   // Julian day number of each file's base_date [d] (num_files)
  double max_window_hours = 0;   // largest interpolated record gap [h]
  double relative_weight = 0;    // blending weight [-]
  bool fail_if_missing = false;  // a missing source stops the run [-]
};

// ---------------------------------------------------------------- control file and dates
// Reads sflux/sflux_inputs.txt on the first call and sets start_jdate, start_frac_jdate.
void get_sflux_inputs();
// Julian day number of a calendar date.
int jd(int year, int month, int day);

// ---------------------------------------------------------------- files and time axes
// sflux/<prefix>.NNN.nc, the prefix without its trailing blanks.
std::string get_file_name(std::string_view prefix, int num);
// num in three digits with leading zeros; num >= 1000 stops the run.
std::string char_num(int num);
// A regular file that opens for reading.
bool sflux_file_exists(const std::string& file);
// Lengths of the last two declared dimensions of lat: nx the last, ny the one before.
void get_dims(const std::string& file, int& nx, int& ny);
// The time axis of one file (widened from single precision) and the Julian day number of its
// base_date; `count` records, at most max_count.
void get_file_times(const std::string& file, orvane::Array1<double>& times, int& base_jd,
                    int max_count, int& count);
// Counts the files of a source and merges their time axes.
void get_times_etc(sflux_dataset& info);
// Sets a source up completely: existence, time axis, source grid, triangles and weights of
// the npa model nodes (xlon, ylat).
void get_dataset_info(sflux_dataset& info);

// The equality and lateness test of the merged axis for one time against times(1..n).
void check_times(double time, const orvane::Array1<double>& times, int n, int& index, bool& found,
                 bool& later);

// ---------------------------------------------------------------- failures
void check_err(int status);
void check_allocation(int status, std::string_view routine, std::string_view what);
[[noreturn]] void halt_error(std::string_view text);

// ---------------------------------------------------------------- source grid and weights
// The second half of get_dataset_info: coordinates of file 1, point numbers, triangles and
// the weights of the npa model nodes.
void set_up_source_grid(sflux_dataset& info);
void read_coord(const std::string& file, std::string_view name, orvane::Array2<double>& var, int nx,
                int ny);
void fix_coords(orvane::Array2<double>& lon, orvane::Array2<double>& lat, int nx, int ny);
void list_elems(orvane::Array2<int>& elem_nodes, const orvane::Array2<int>& node_num, int nx,
                int ny, int num_elems);
void list_nodes(orvane::Array1<int>& i_node, orvane::Array1<int>& j_node,
                orvane::Array2<int>& node_num, int nx, int ny);
// Triangle of each of the npa nodes (xlon, ylat) and its barycentric weights; lon, lat in
// radians, lon_as_read the longitudes before fix_coords (for the flag test).
void get_weight(const orvane::Array2<double>& lon, const orvane::Array2<double>& lat,
                const orvane::Array2<double>& lon_as_read, const orvane::Array1<double>& xlon,
                const orvane::Array1<double>& ylat, const orvane::Array2<int>& elem_nodes, int nx,
                int ny, int num_elems, int npa, orvane::Array1<int>& in_elem_for_out_node,
                orvane::Array2<double>& weight);

}  // namespace netcdf_io
