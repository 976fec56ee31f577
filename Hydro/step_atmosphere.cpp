// Stage 4: tidal potential, atmospheric forcing by nws and the surface stress. Reads ramp,
// rampwind, time_stamp, the tidal constituents, the two atmospheric records with their times
// and wind.th or sflux.th; leaves etp, the records advanced, windx, windy, pr (nws 4, 2, 3),
// sflux (heat budget) and tau.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <numbers>
#include <span>

#include "Core/orvane_format.h"
#include "Core/orvane_glbl.h"
#include "Core/orvane_log.h"
#include "Core/orvane_sp.h"
#include "Core/orvane_units.h"
#include "Hydro/history_files.h"
#include "Hydro/orvane_step.h"
#include "Hydro/step_forcing.h"
#include "Hydro/stop_run.h"

namespace orvane {

namespace {

using namespace orvane_glbl;

constexpr double kTwoPi = 2 * std::numbers::pi;
// bulk formula: Cd = 0.001 (a + b W), clamped to [lo, hi]; tau = w Cd rho_air W
constexpr double kCdScale = 0.001;
constexpr double kCdA = sp(0.61);
constexpr double kCdB = sp(0.063);
constexpr double kCdLo = sp(0.000988);
constexpr double kCdHi = sp(0.00376);
constexpr double kRhoAir = sp(0.001293);  // air density over water density [-]
constexpr double kRhoWater = 1000;        // water density of the heat-budget stress [kg m-3]

void tidal_potential(double t) {
  for (int i = 1; i <= npa; ++i) etp(i) = 0;
  for (int j = 1; j <= ntip; ++j) {
    const int s = jspc(j);
    const double arg = reduced_phase(tfreq(j), t);
    for (int i = 1; i <= npa; ++i) {
      const double a = arg + s * xlon(i) + tear(j);
      etp(i) += ramp * tamp(j) * tnf(j) * fun_lat(s, i) * std::cos(a);
    }
  }
}

// The later record becomes the earlier one and the pair moves on by wtiminc.
void shift_pair(std::span<Array1<double>* const> later, std::span<Array1<double>* const> earlier) {
  wtime1 = wtime2;
  wtime2 = wtime2 + wtiminc;
  for (std::size_t k = 0; k < later.size(); ++k)
    std::copy(later[k]->begin(), later[k]->end(), earlier[k]->begin());
}

// windx, windy and, with `pressure`, pr between the two records at time t.
void interpolate_wind(double t, bool pressure) {
  const double r = (t - wtime1) / wtiminc;
  for (int i = 1; i <= npa; ++i) {
    windx(i) = windx1(i) + r * (windx2(i) - windx1(i));
    windy(i) = windy1(i) + r * (windy2(i) - windy1(i));
    if (pressure) pr(i) = pr1(i) + r * (pr2(i) - pr1(i));
  }
}

void atmospheric_fields(double t) {
  TextHistory& wind = history_files.wind;
  switch (nws) {
    case 0:
      for (auto* a : {&windx1, &windy1, &windy2, &windx2, &windx, &windy}) a->fill(0);
      return;
    case 1:
      if (t >= wtime2) {
        Array1<double>* const later[] = {&windx2, &windy2};
        Array1<double>* const earlier[] = {&windx1, &windy1};
        shift_pair(later, earlier);
        double tw = 0, wx = 0, wy = 0;
        wind.set_prefix("STEP: ");
        read_wind_uniform(wind, tw, wx, wy);
        windx2.fill(wx);
        windy2.fill(wy);
      }
      interpolate_wind(t, false);
      return;
    case 4:
      if (t >= wtime2) {
        Array1<double>* const later[] = {&windx2, &windy2, &pr2};
        Array1<double>* const earlier[] = {&windx1, &windy1, &pr1};
        shift_pair(later, earlier);
        double tw = 0;
        wind.set_prefix("STEP: ");
        read_wind_field(wind, tw, std::span<double>(atmo_rec.data(), std::size_t(atmo_rec.size())),
                        windx2, windy2, pr2);
      }
      interpolate_wind(t, true);
      return;
    case 2:
    case 3: {
      // No stage of the step refreshes the later record: say so once per process.
      if (ifort12[warn_atmos_kept] == 0) {
        ifort12[warn_atmos_kept] = 1;
        write_line(unit::nonfatal,
                   free_format("nws=2/3: atmospheric fields keep their initial values"));
      }
      if (t >= wtime2) {
        if (ihconsv != 0) {
          for (int i = 1; i <= npa; ++i) sflux(i) = -fluxsu(i) - fluxlu(i) - (hradu(i) - hradd(i));
          mirror_line(free_format("heat budge model completes..."));
        }
        Array1<double>* const later[] = {&windx2, &windy2, &pr2, &airt2, &shum2};
        Array1<double>* const earlier[] = {&windx1, &windy1, &pr1, &airt1, &shum1};
        shift_pair(later, earlier);
      }
      interpolate_wind(t, true);
      if (nws == 3) {
        double ts = 0;
        history_files.sflux.set_prefix("STEP: ");
        read_sflux_line(history_files.sflux, ts, fluxsu00, srad00);
      }
      return;
    }
    default:
      // Left as they are, the fields would stay 0 and the run would look fine.
      stop_with("STEP: no source of atmospheric fields for nws=", nws);
  }
}

void surface_stress() {
  tau.fill(0);
  if (nws == 0) return;
  const bool bulk = nws == 1 || nws > 3 || ihconsv == 0 || iwind_form == -1;
  for (int i = 1; i <= npa; ++i) {
    if (bulk) {
      const double w = std::sqrt(windx(i) * windx(i) + windy(i) * windy(i));
      const double cd = bulk_drag(w);
      tau(1, i) = windx(i) * cd * kRhoAir * w * rampwind;
      tau(2, i) = windy(i) * cd * kRhoAir * w * rampwind;
    } else if (idry(i) != 1) {
      const double f2 = windfactor(i) * windfactor(i);
      tau(1, i) = -(tauxz(i) / kRhoWater) * rampwind * f2;
      tau(2, i) = -(tauyz(i) / kRhoWater) * rampwind * f2;
    }
  }
}

}  // namespace

double bulk_drag(double w) {
  const double cd = kCdScale * (kCdA + kCdB * w);
  if (!(cd >= kCdLo)) return kCdLo;
  return cd > kCdHi ? kCdHi : cd;
}

double reduced_phase(double omega, double t) {
  const double turns = std::trunc(omega * t / kTwoPi);
  return omega * t - kTwoPi * turns;
}

void step_atmosphere(int) {
  const double t = time_stamp;
  tidal_potential(t);
  atmospheric_fields(t);
  if (nws > 0)
    for (int i = 1; i <= npa; ++i) {
      windx(i) = windx(i) * windfactor(i);
      windy(i) = windy(i) * windfactor(i);
    }
  surface_stress();
  mirror_line(free_format("done adjusting wind stress ..."));
}

}  // namespace orvane
