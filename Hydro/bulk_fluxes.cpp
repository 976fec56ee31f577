// Bulk air-sea fluxes. The constants keep the precision they are given in (single where sp()
// says so); the tests of the form !(x >= a) let a value that is not a number take the branch
// that keeps the iteration finite. Built without fast-math: those tests and the infinite
// Obukhov length of exactly neutral air rely on IEEE arithmetic.
#include "Hydro/bulk_fluxes.h"

#include <cmath>
#include <numbers>

#include "Core/orvane_format.h"
#include "Core/orvane_glbl.h"
#include "Core/orvane_msgp.h"
#include "Core/orvane_units.h"

namespace netcdf_io {

using orvane::sp;

namespace {

constexpr double kKappa = sp(0.4);       // von Karman constant [-]
constexpr double kG = sp(9.81);          // gravity [m s-2]
constexpr double kT0 = sp(273.15);       // deg C to K
constexpr double kLapse2m = sp(0.0196);  // 2 m times the dry adiabatic lapse rate [K]
constexpr double kVirtual = sp(0.608);   // virtual temperature factor [-]
constexpr double kEps = sp(0.622), kOneMinusEps = sp(0.378);  // saturation humidity [-]
constexpr double kSaltReduction = sp(0.000537);               // per salinity unit [-]
constexpr double kRdry = sp(287.0);                   // gas constant of dry air [J kg-1 K-1]
constexpr double kCp = sp(1004.0);                    // heat capacity of air [J kg-1 K-1]
constexpr double kLv = sp(2.501e6);                   // latent heat of vaporisation [J kg-1]
constexpr double kCharnock = sp(0.013);               // [-]
constexpr double kSmooth = 1.6060000147551763e-6;     // 0.11 nu, product of single values [m2 s-1]
constexpr double kNu = sp(1.46e-5);                   // kinematic viscosity of air [m2 s-1]
constexpr double kZ0tA = sp(2.67), kZ0tB = sp(2.57);  // temperature roughness [-]
constexpr double kZetaM = sp(-1.574), kZetaT = sp(-0.465);  // strongly unstable limits [-]
constexpr double kZetaMCbrt = 1.1632370991994783;           // |zeta_m|^(1/3)
constexpr double kZetaTCbrtInv = 1.290770460352911;         // |zeta_t|^(-1/3)
constexpr double kFreeM = sp(1.14), kFreeH = sp(0.8);       // free-convection coefficients [-]
constexpr double kThird = sp(1.0 / 3.0);           // exponent of the momentum free convection
constexpr double kLnNeutral = 12.666924380804671;  // ln(10 / z0) of the first guess
constexpr double kRib = 98.10000419616699;         // 10 m times g [m2 s-2]
constexpr double kKappaG = 3.9240002263188387;     // kappa g [m s-2]
constexpr double kRibCap = 0.19, kRibDiv = 0.905;  // cap of the Richardson number [-]
constexpr double kZi = sp(1000.0);                 // convective boundary layer height [m]
constexpr double kMinSpeed = 0.1;                  // smallest speed of the iteration [m s-1]
constexpr double kGust2 = 0.25;                    // first gustiness, (0.5 m s-1)^2
constexpr double kZeta2Cap = 2.5;                  // stability cap at 2 m [-]
constexpr int kPasses = 10;

constexpr double kAirWarn = 50.0, kAirStop = 100.0;    // air speed limits [m s-1]
constexpr double kWaterWarn = 5.0, kWaterStop = 20.0;  // water speed limits [m s-1]

void warn(std::string_view line) {
  orvane::write_line(orvane::unit::nonfatal, "");
  orvane::write_line(orvane::unit::nonfatal, line);
}

// The speed of the iteration under stable (or undefined) stratification.
double floored(double speed) {
  return !(speed >= kMinSpeed) ? kMinSpeed : speed;
}

}  // namespace

double psi_m(double zeta) {
  const double x = std::pow(1 - sp(16.0) * zeta, sp(0.25));
  return 2 * std::log((1 + x) / 2) + std::log((1 + x * x) / 2) - 2 * std::atan(x) +
         std::numbers::pi / 2;
}

double psi_h(double zeta) {
  const double x = std::pow(1 - sp(16.0) * zeta, sp(0.25));
  return 2 * std::log((1 + x * x) / 2);
}

double esat_flat_r(double t) {
  // The polynomial's value at its cold end; below it the fit turns back.
  constexpr double kColdEnd = 0.053448835409085405;
  constexpr double c[9] = {sp(611.5837),    sp(44.46069),      sp(1.4317715),
                           sp(0.026422432), sp(0.00029929107), sp(2.0315417e-6),
                           sp(7.026207e-9), sp(3.795343e-12),  sp(-3.215824e-14)};
  const double d = t - sp(273.16);
  if (d <= -85) return kColdEnd;
  double e = c[8];
  for (int k = 7; k >= 0; --k) e = c[k] + d * e;
  return e;
}

void turb_fluxes(int n, const orvane::Array1<double>& u_air, const orvane::Array1<double>& v_air,
                 const orvane::Array1<double>& p_air, const orvane::Array1<double>& t_air,
                 const orvane::Array1<double>& q_air, orvane::Array1<double>& sen_flux,
                 orvane::Array1<double>& lat_flux, orvane::Array1<double>& tau_xz,
                 orvane::Array1<double>& tau_yz) {
  using namespace orvane_glbl;
  const int lev = nvrt;
  for (int i = 1; i <= n; ++i) {
    if (idry(i) == 1) continue;

    // Water surface and air state.
    const double ts = kT0 + tr_nd(1, lev, i);
    const double salt = tr_nd(2, lev, i);
    const double uw = uu2(lev, i), vw = vv2(lev, i);
    const double ta = t_air(i) + kT0;
    const double theta = ta + kLapse2m;
    const double q = q_air(i), p = p_air(i);
    const double m = 1 + kVirtual * q / (1 - q);
    const double thv = m * theta;
    const double dth = theta - ts;
    const double e = esat_flat_r(ts) * (1 - kSaltReduction * salt);
    const double qs = kEps * e / (p - kOneMinusEps * e);
    const double dq = q - qs;
    const double dthv = m * dth + kVirtual * theta * dq;
    const double rho = p / (kRdry * ta * m);

    // Speeds out of any plausible range.
    const double wa = std::sqrt(u_air(i) * u_air(i) + v_air(i) * v_air(i));
    if (wa > kAirStop) {
      errmsg = orvane::free_format("speed_air exceeds ", kAirStop);
      orvane_msgp::parallel_abort(errmsg);
    } else if (wa > kAirWarn) {
      warn(orvane::free_format("speed_air exceeds ", kAirWarn));
    }
    const double ww = std::sqrt(uw * uw + vw * vw);
    if (ww > kWaterStop) {
      errmsg = orvane::free_format("speed_water exceeds ", kWaterStop, i, uw, vw);
      orvane_msgp::parallel_abort(errmsg);
    } else if (ww > kWaterWarn) {
      warn(orvane::free_format("speed_water exceeds ", kWaterWarn, i));
    }

    // Relative wind and the first speed; unstable air starts with 0.5 m/s of gustiness.
    const double du = u_air(i) - uw, dv = v_air(i) - vw;
    const double rel2 = du * du + dv * dv;
    const double rel = std::sqrt(rel2);
    const bool unstable = dthv < 0;
    double speed = unstable ? std::sqrt(rel2 + kGust2) : floored(rel);

    // Neutral start: friction velocity and roughness.
    double ustar = kKappa * speed / kLnNeutral;
    double z0 = 0, ln10 = kLnNeutral;
    for (int k = 0; k < 4; ++k) {
      z0 = kCharnock * ustar * ustar / kG + kSmooth / ustar;
      ln10 = std::log(10 / z0);
      ustar = kKappa * speed / ln10;
    }

    // Obukhov length from the bulk Richardson number.
    const double rib = kRib * dthv / (thv * speed * speed);
    double zeta = 0;
    if (rib < 0)
      zeta = rib * ln10;
    else if (rib >= 0 && rib <= kRibCap)
      zeta = rib * ln10 / (1 - 0.5 * rib);
    else
      zeta = rib * ln10 / kRibDiv;
    double obukhov = 10 / zeta;

    double tstar = 0, qstar = 0;
    for (int pass = 1; pass <= kPasses; ++pass) {
      z0 = kCharnock * ustar * ustar / kG + kSmooth / ustar;
      const double re = ustar * z0 / kNu;
      const double z0t = z0 / std::exp(kZ0tA * std::pow(re, 0.25) - kZ0tB);

      double zu = 10 / obukhov, zh = 2 / obukhov;
      bool capped = false;
      if (zh > kZeta2Cap) {
        zh = kZeta2Cap, zu = 12.5, obukhov = 0.8;
        capped = true;
      }

      double dm = 0;
      if (zu < kZetaM)
        dm = std::log(kZetaM * obukhov / z0) - psi_m(kZetaM) +
             kFreeM * (std::pow(-zu, kThird) - kZetaMCbrt) + psi_m(z0 / obukhov);
      else if (zu < 0)
        dm = std::log(10 / z0) - psi_m(zu) + psi_m(z0 / obukhov);
      else if (zu <= 1)
        dm = std::log(10 / z0) + 5 * zu - 5 * z0 / obukhov;
      else
        dm = std::log(obukhov / z0) + 5 + 5 * std::log(zu) + zu - 1 - 5 * z0 / obukhov;
      ustar = kKappa * speed / dm;

      double dh = 0;
      if (zh < kZetaT)
        dh = std::log(kZetaT * obukhov / z0t) - psi_h(kZetaT) +
             kFreeH * (kZetaTCbrtInv - std::pow(-zh, -1.0 / 3.0)) + psi_h(z0t / obukhov);
      else if (zh < 0)
        dh = std::log(2 / z0t) - psi_h(zh) + psi_h(z0t / obukhov);
      else if (zh < 1)
        dh = std::log(2 / z0t) + 5 * zh - 5 * z0t / obukhov;
      else
        dh = std::log(obukhov / z0t) + 5 + 5 * std::log(zh) + zh - 1 - 5 * z0t / obukhov;
      tstar = kKappa * dth / dh;
      qstar = kKappa * dq / dh;

      const double thvstar = m * tstar + kVirtual * theta * qstar;
      obukhov = ustar * ustar * thv / (kKappaG * thvstar);

      // New speed. Unstable air with an upward buoyancy scale of the wrong sign has no
      // convective velocity: it falls back to the stable form rather than a NaN.
      const double conv = unstable ? -kG * thvstar * ustar * kZi / thv : -1;
      if (conv >= 0) {
        const double wstar = std::pow(conv, 1.0 / 3.0);
        speed = std::sqrt(rel2 + wstar * wstar);
      } else {
        speed = floored(rel);
      }
      if (capped) break;
    }

    sen_flux(i) = -rho * kCp * ustar * tstar;
    lat_flux(i) = -rho * kLv * ustar * qstar;
    if (rel > 0) {
      tau_xz(i) = -rho * ustar * ustar * du / speed;
      tau_yz(i) = -rho * ustar * ustar * dv / speed;
    } else {
      tau_xz(i) = 0;
      tau_yz(i) = 0;
    }
  }
}

}  // namespace netcdf_io
