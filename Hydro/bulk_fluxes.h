// Bulk air-sea fluxes: sensible and latent heat and the surface stress at every node from the
// air fields and the top level of the water, by Monin-Obukhov similarity iterated to a stable
// roughness and stability. Built into orvane_nc only, with the sflux readers.
#pragma once

#include "Core/orvane_array.h"

namespace netcdf_io {

// Fluxes of nodes 1..n, positive upward (from the water to the air): sen_flux, lat_flux
// [W m-2], tau_xz, tau_yz [N m-2]. Inputs: wind at 10 m [m s-1], pressure [Pa], air
// temperature [deg C] and specific humidity [kg kg-1] at 2 m; the water surface from tr_nd,
// uu2, vv2 at level nvrt. Dry nodes keep their previous outputs.
void turb_fluxes(int n, const orvane::Array1<double>& u_air, const orvane::Array1<double>& v_air,
                 const orvane::Array1<double>& p_air, const orvane::Array1<double>& t_air,
                 const orvane::Array1<double>& q_air, orvane::Array1<double>& sen_flux,
                 orvane::Array1<double>& lat_flux, orvane::Array1<double>& tau_xz,
                 orvane::Array1<double>& tau_yz);

// Unstable stability functions for momentum and heat (zeta = z / L <= 0).
double psi_m(double zeta);
double psi_h(double zeta);

// Saturation vapour pressure over flat water [Pa] at temperature t [K].
double esat_flat_r(double t);

}  // namespace netcdf_io
