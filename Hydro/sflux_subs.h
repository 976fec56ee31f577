// sflux forcing values: one variable of a source at a Julian time (bracketing records, time
// then space interpolation), the blend of a kind's two sources, and the getters of wind,
// radiation, precipitation and surface fluxes at the npa nodes. Built into orvane_nc only.
#pragma once

#include <string>
#include <string_view>

#include "Core/orvane_array.h"
#include "Hydro/netcdf_io.h"

// What the getters keep for the run: their sources, set up on first use, and the rotation
// angles of the wind.
namespace sflux_subs {
// One getter's pair of sources with, for each, the field position (j - 1) nx + i - 1 of the
// three corners of every node's triangle, found once after the set-up.
struct Getter {
  netcdf_io::sflux_dataset source_1, source_2;
  orvane::Array2<int> corners_1, corners_2;  // [-] (3, npa)
  bool first = true;                         // the sources are not set up yet [-]
};
inline Getter wind;                          // get_wind: the air sources
inline Getter rad;                           // get_rad: the radiation sources
inline Getter precip;                        // get_precip_flux: the precipitation sources
inline bool first_rotate = true;             // rotate_winds has not read its angles [-]
inline orvane::Array1<double> rotate_angle;  // clockwise turn of the wind [rad] (npa)
inline orvane::Array1<double> rotate_cos;    // cos(rotate_angle) [-] (npa)
inline orvane::Array1<double> rotate_sin;    // sin(rotate_angle) [-] (npa)
}  // namespace sflux_subs

namespace netcdf_io {

// ---------------------------------------------------------------- one source
// The variable `name` of a source at the nodes 1..npa at Julian time t. Without a suitable
// pair of records a source that must not be missing stops the run; otherwise got_bracket is
// false and values keep what they held.
void get_sflux_data(double t, const sflux_dataset& info, std::string_view name,
                    orvane::Array1<double>& values, bool& got_suitable_bracket, int npa);
// Both records, linear in time between time_1 and time_2 (the first record when they are
// equal).
void interp_time(const sflux_dataset& info, double t, std::string_view name, double time_1,
                 int file_1, int rec_1, double time_2, int file_2, int rec_2,
                 orvane::Array2<double>& field, int nx, int ny);
// Record `record` (1-based) of the variable (time, ny, nx) of one file.
void read_data(const std::string& file, std::string_view name, orvane::Array2<double>& field,
               int nx, int ny, int record);
// The source field at the nodes, through each node's triangle and weights.
void interp_grid(orvane::Array1<double>& values, const orvane::Array2<double>& field,
                 const orvane::Array2<double>& weight,
                 const orvane::Array1<int>& in_elem_for_out_node,
                 const orvane::Array2<int>& elem_nodes, int num_elems,
                 const orvane::Array1<int>& i_node, const orvane::Array1<int>& j_node,
                 int num_nodes, int npa, int nx);
// First i with times(i) <= t <= times(i + 1), else count - 1 and found false.
void get_bracket(double t, const orvane::Array1<double>& times, int& index, bool& found, int count);

// ---------------------------------------------------------------- two sources
// Source 1, blended with source 2 at the nodes inside source 2's grid by relative weights.
void combine_sflux_data(double t, const sflux_dataset& info_1, const sflux_dataset& info_2,
                        bool data_1_available, bool data_2_available, std::string_view name,
                        orvane::Array1<double>& values, int npa);

// ---------------------------------------------------------------- getters
// Time in model seconds; arrays of npa values.
void get_wind(double time, orvane::Array1<double>& u_air, orvane::Array1<double>& v_air,
              orvane::Array1<double>& p_air, orvane::Array1<double>& t_air,
              orvane::Array1<double>& q_air);
void get_rad(double time, orvane::Array1<double>& shortwave, orvane::Array1<double>& longwave_down);
void get_precip_flux(double time, orvane::Array1<double>& precip_rate);
// Radiation and bulk fluxes; with flux_switch 3 the factors of sflux.gr3 give uniform sensible
// heat and shortwave instead, and no latent heat or longwave.
void surf_fluxes(double time, const orvane::Array1<double>& u_air,
                 const orvane::Array1<double>& v_air, const orvane::Array1<double>& p_air,
                 const orvane::Array1<double>& t_air, const orvane::Array1<double>& q_air,
                 orvane::Array1<double>& shortwave, orvane::Array1<double>& sen_flux,
                 orvane::Array1<double>& lat_flux, orvane::Array1<double>& longwave_up,
                 orvane::Array1<double>& longwave_down, orvane::Array1<double>& tau_xz,
                 orvane::Array1<double>& tau_yz, int flux_switch, double flux_factor,
                 double shortwave_factor);
// Turns the first n wind vectors clockwise by the angles of windrot_geo2proj.gr3.
void rotate_winds(orvane::Array1<double>& u, orvane::Array1<double>& v, int n);

// The getters' sources, angles and first-call flags as before any call (tests).
void sflux_getters_reset();

}  // namespace netcdf_io
