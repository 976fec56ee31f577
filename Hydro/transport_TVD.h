// Tracer transport: the kernels shared by the two finite-volume schemes, and the explicit
// TVD scheme of itr_met 1 and 2.
//
// The kernels work on the resident prisms of this process and read the shared state of
// orvane_glbl; every failure ends the run through parallel_abort. The flux limiter is van
// Leer's in orvane_nc and Superbee in orvane_plain (ORVANE_FLUX_LIMITER_SUPERBEE).
#pragma once

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "Core/orvane_array.h"
#include "Core/orvane_glbl.h"

namespace orvane {

// Unset marker of face fluxes and ratios; anything below transport_unset_test counts as
// not set.
constexpr double transport_unset = -1e34;
constexpr double transport_unset_test = -1e33;
// An upwind ratio keeps its preset value when its denominator is not above this.
constexpr double transport_ratio_den_min = sp(1e-20);
// Outflow faces whose ratio is not above this carry no term in a limited flux.
constexpr double transport_out_ratio_min = sp(1e-5);
// The sub-steps of a call end when less than this remains of the step [s].
constexpr double transport_time_left_min = sp(1e-8);

// x when c, else +0.0, with no branch the compiler could put back (the bits of x masked):
// where c follows the signs of the flows, a branch is mispredicted about every other time.
inline double transport_keep(bool c, double x) {
  return std::bit_cast<double>(std::bit_cast<std::uint64_t>(x) & (std::uint64_t{0} - c));
}

// Superbee's limiter, and Superbee(r) / r for r != 0 with one division: the implicit
// scheme's vertical limiter in both programs, and flux_lim in orvane_plain.
inline double superbee(double r) {
  return std::max({0.0, std::min(2 * r, 1.0), std::min(r, 2.0)});
}
inline double superbee_over_r(double r) {
  const double inv = 1 / r;
  const double q = std::max(std::min(2.0, inv), std::min(1.0, 2 * inv));
  return r > 0 ? q : 0.0;
}

// The flux limiter psi(r); 0 for r <= 0. Inline: it sits in the innermost loops of both
// schemes.
inline double flux_lim(double r) {
#ifdef ORVANE_FLUX_LIMITER_SUPERBEE
  return superbee(r);
#else
  return (r + std::fabs(r)) / (1 + std::fabs(r));
#endif
}

// flux_lim(r) / (2 r) for r != 0, with one division and no branch.
inline double flux_lim_over_2r(double r) {
#ifdef ORVANE_FLUX_LIMITER_SUPERBEE
  const double inv = 1 / r;
  const double q = std::max(std::min(1.0, 0.5 * inv), std::min(0.5, inv));
#else
  const double q = 1 / (1 + std::fabs(r));
#endif
  return transport_keep(r > 0, q);
}

// Once the limited fluxes are formed, up_rat_hface is read only through flux_lim: every
// ratio is replaced by its limiter, one vectorisable pass instead of a division per prism
// and face. ElementFaces::ur and transport_hterms read the limiters.
void transport_hface_limiters();

// One level of an implicit vertical column solve: face f (the top of prism f) and row f.
// The invariants are formed once per column and tracer, the rest by every solve.
struct ColumnLevel {
  double C, C0;        // the tracer being iterated and its snapshot [tracer units]
  double wk;           // step over prism volume [s m-3]
  double af, a1, a2;   // |flux| of the face and of the upwind prism's inflows, or 0 [m3 s-1]
  double tq;           // time-ratio weight [m3 s-1]
  double g1, g2;       // 1 when the downwind prism's top / bottom face is outflow [-]
  double tb, hf;       // time bound [-], half |flux| [m3 s-1]
  double bu, bl;       // flux of the row's upper / lower neighbour term, or 0 [m3 s-1]
  int iu, id, i1, i2;  // upwind, downwind prism; prism above / below the upwind one, or itself
  int ip, jt, of;      // downwind prism; upwind prism passing the flow through, or 0; face
                       // whose time correction scales the row, or 0 [-]
  double ps, qs;       // space limiter and limiter over ratio [-]
  double rt, pt;       // time ratio and limiter [-]
  double fac, dl;      // face factor [-], time correction [m3 s-1]
  double sol, gam;     // solution and elimination factor of the row
};

struct TransportWork {
  Array1<int> iupwind;             // upwind flag of each element [-] (nea)
  Array1<double> o, r;             // outside and new values of a prism [tracer units] (ntracers)
  Array1<double> s;                // inflow sums of a prism [m3 s-1] (ntracers)
  Array1<double> lo, di, up, gam;  // diagonals of a column system, solver work [-] (nvrt)
  Array2<double> rhs, sol;         // column right-hand sides and solutions [tracer units]
                                   // (ntracers, nvrt)
  Array2<double> rhs_t;            // the same, row first [tracer units] (nvrt, ntracers)
  Array1<double> dim;              // reciprocal pivots of a column elimination [-] (nvrt)
  Array1<double> sol1;             // solution of one tracer [tracer units] (nvrt)
  Array1<double> vol;              // prism volumes of a column [m3] (nvrt)
  Array1<double> wk;               // step over prism volume of a column [s m-3] (nvrt)
  // psi(r) / (2 r) of each horizontal face ratio, 0 where an outflow sum leaves it out [-]
  // (ntracers, nvrt, nsa)
  Array3<double> lq;
  // The levels of the column solves of two tracers side by side (nvrt, 2)
  Array2<ColumnLevel> vlev;
};
inline TransportWork transport_work;

// Creates the scratch arrays of the transport (trel_tmp, flux_adv_hface, flux_mod_hface,
// up_rat_hface; with explicit_scheme also flux_mod_vface, up_rat_vface) and transport_work,
// sized by the grid; "Transport: fail to allocate" on failure. They are kept from call to
// call and made anew only when the sizes they were made for change; every call sets what it
// reads. The release frees them all.
void alloc_transport_scratch(bool explicit_scheme);
void release_transport_scratch();

// Snapshot of the resident and first-tier prisms: trel_tmp (ntracers, nvrt, nea) takes the
// leading block of tr_el (ntracers, nvrt, nea2).
void transport_snapshot();

// Upwind ratio of a face from its numerator and denominator; the preset value stays when
// the denominator is not above transport_ratio_den_min.
inline void transport_set_ratio(double& r, double num, double den) {
  if (std::fabs(den) > transport_ratio_den_min) r = num / den;
}

// Copies idry_e into idry_e_2t and refreshes the second ghost tier of idry_e_2t and tr_el.
void transport_refresh_2t();

// Local index of the second-tier element behind a neighbour entry e < 0 (minus its global
// number) of a ghost element; "TVD: element outside:" / "TVD: element wrong:" otherwise.
int transport_second_tier(int e);

// Volume fluxes through the horizontal faces of the resident sides, then their ghosts.
void transport_hface_fluxes();
// Limited horizontal fluxes of every tracer start as the unlimited ones.
void transport_unlimited_hfluxes();

// Sets every tracer and level of entity n (element or side) of a ratio array to v.
void transport_preset_ratios(Array3<double>& ratio, int n, double v);

// Upwind flag of elements 1..nel: 1 when marked upwind in tvd.prop or a node is shallower
// than h_tvd.
void transport_upwind_flags(int nel, orvane::Array1<int>& iupwind);

// s plus psi(r) / (2 r) of tracer m over the horizontal outflow faces of prism k of element
// e whose ratio exceeds thr in magnitude. Inline: it sits in the limited-flux loops of both
// schemes.
inline double transport_hface_outflow_sum(double s, int m, int k, int e, double thr) {
  using namespace orvane_glbl;
  for (int jj = 1; jj <= i34(e); ++jj) {
    const int isd = elside(jj, e);
    if (kbs(isd) < k && ssign(jj, e) * flux_adv_hface(k, isd) > 0) {
      const double r = up_rat_hface(m, k, isd);
      if (std::fabs(r) > thr) s += flux_lim_over_2r(r);
    }
  }
  return s;
}

// Smallest Courant-limited sub-step of the wet resident prisms, counting the horizontal
// inflow faces of flux_mod_hface and, with vertical, the vertical inflow faces of
// flux_mod_vface of elements whose flag is 0. `cand` comes in as the time still to cover;
// found is set when a prism lowered it, with its element, level and tracer.
void transport_dtb_candidate(bool vertical, const orvane::Array1<int>& iupwind, double& cand,
                             bool& found, int& ie, int& kk, int& mm);

// Reduces the candidate over all processes (minimum location), writes the dtb line on the
// rank holding the minimum when it found a prism, and returns the sub-step length (at most
// time_left).
double transport_dtb_reduce(int it, int isub, double cand, bool found, int ie, int kk, int mm,
                            double time_left);

// Length of sub-step isub, taken off time_left: from the Courant rule (vertical inflow faces
// counted as in transport_dtb_candidate) when renew is set, else the previous length dtb
// cut to what is left.
double transport_next_substep(bool renew, bool vertical, int it, int isub, double dtb,
                              double& time_left);

// Open-boundary inflow value of every tracer for side isd of element i at level k, from the
// snapshot trel_tmp; o is indexed by tracer 1..ntracers.
void transport_obc_values(int i, int k, int isd, Base1<double> o);

// The horizontal faces of a resident element that can carry advection (a wet neighbour or an
// open boundary), found once per element rather than once per prism.
struct ElementFaces {
  int n = 0;                     // faces listed [-]
  int isd[4] = {}, kbs[4] = {};  // side and its bottom level [-]
  double sign[4] = {};           // ssign of the element on the side [-]
  const double* fm[4] = {};      // flux_mod_hface(1, 1, isd)
  const double* fa[4] = {};      // flux_adv_hface(1, isd)
  const double* ur[4] = {};      // up_rat_hface(1, 1, isd), holding limiters
  const double* nb[4] = {};      // trel_tmp(1, 1, e) of the wet neighbour; nullptr: open boundary
};
void transport_element_faces(int i, ElementFaces& f);

// Calls f(std::integral_constant<int, NT>{}) with NT = nt for the tracer counts the
// horizontal kernels are specialised for (2 to 4), NT = 0 otherwise: with a count known at compile
// time the tracer loops unroll and their sums stay in registers.
template <class F>
inline void transport_with_ntracers(int nt, F&& f) {
  switch (nt) {
    case 2:
      f(std::integral_constant<int, 2>{});
      return;
    case 3:
      f(std::integral_constant<int, 3>{});
      return;
    case 4:
      f(std::integral_constant<int, 4>{});
      return;
    default:
      f(std::integral_constant<int, 0>{});
  }
}

// Horizontal advection terms of prism k of wet resident element i (faces f) with a = dtb / V:
// adds to the new values r and the inflow sums s (indexed by tracer 0..ntracers-1), with the
// TVD correction when tvd is true. NT: the tracer count, 0 for ntracers. Inline: it is called
// for every prism.
template <int NT = 0>
inline void transport_hterms(int i, int k, const ElementFaces& f, double a, bool tvd, double* r,
                             double* s) {
  using namespace orvane_glbl;
  const int nt = NT > 0 ? NT : ntracers;
  const std::size_t off = std::size_t(k - 1) * nt;
  const double* own = trel_tmp.ptr(1, 1, i) + off;
  for (int q = 0; q < f.n; ++q) {
    if (f.kbs[q] >= k) {
      // A face below the bed carries nothing; a boundary face still looks up its values.
      if (!f.nb[q]) transport_obc_values(i, k, f.isd[q], transport_work.o.base1());
      continue;
    }
    const double* fm = f.fm[q] + off;
    const bool inflow = f.sign[q] * fm[0] < 0;
    const double* o = f.nb[q] ? f.nb[q] + off : nullptr;
    if (!o) {
      if (!inflow) continue;
      transport_obc_values(i, k, f.isd[q], transport_work.o.base1());
      o = transport_work.o.data();
    }
    const double fa = std::fabs(f.fa[q][k - 1]) * a;
    if (inflow) {
      for (int m = 0; m < nt; ++m) {
        s[m] += std::fabs(fm[m]);
        r[m] += (o[m] - own[m]) * fa;
      }
    }
    if (tvd && f.nb[q]) {
      const double* ur = f.ur[q] + off;
      for (int m = 0; m < nt; ++m) r[m] += 0.5 * ur[m] * (own[m] - o[m]) * fa;
    }
  }
}

// "Courant # condition violated:" when 1 - s(m) a < 0 for some tracer.
void transport_courant_check(int i, int k, double a, Base1<const double> s);

// The faces of a resident element with a wet neighbour, as horizontal diffusion reads them,
// found once per element rather than once per prism.
struct DiffusionFaces {
  int n = 0;                 // faces listed [-]
  int kbs[4] = {};           // bottom level of the side [-]
  const double* ha[4] = {};  // hdif(1, node) of the side's end nodes
  const double* hb[4] = {};
  const double* zs[4] = {};            // zs(1, side)
  double delj[4] = {}, distj[4] = {};  // centre distance and length of the side [m]
  const double* nb[4] = {};            // trel_tmp(1, 1, neighbour)
};
void transport_diffusion_faces(int i, DiffusionFaces& f);

// Horizontal diffusion of prism k of element i (faces f) for tracers m0..m1, added to r
// (indexed by tracer); no-op when ihdif is 0. Keeps the largest diffusion number in difmax.
void transport_hdiff(int i, int k, const DiffusionFaces& f, double a, int m0, int m1,
                     Base1<double> r, double& difmax, const char* height_msg);

// transport_hdiff for every prism of the column of element i and every tracer, added to rows
// 1..nvrt-kbe(i) of rhs (nvrt, ntracers) with a[k] = dt / V of prism k; each prism takes its
// faces' terms in the order transport_hdiff adds them.
void transport_hdiff_column(int i, const DiffusionFaces& f, Base1<const double> a,
                            Array2<double>& rhs, double& difmax, const char* height_msg);

// Vertical diffusion rows of the column of element i for a step of length dts: rows
// 1..nvrt-kbe(i) of lo, di, up (diagonal starting at 1).
void transport_vdiff_rows(int i, double dts, Base1<double> lo, Base1<double> di, Base1<double> up);

// Solves a column system of n rows with nrhs right-hand sides stored tracer first
// (leading dimension ldr), rows 1..n of lo, di, up; sol receives the solutions.
void transport_solve_column(int n, int nrhs, int ldr, const double* lo, const double* di,
                            const double* up, const double* rhs, double* sol);

// Clamps temperature and salinity of the prisms of element i when ihconsv / isconsv.
void transport_clamp(int i);
// Copies the bottom prism kbe(i)+1 into the levels 1..kbe(i) below the bed.
void transport_fill_below_bed(int i);

// Writes the diffusion-number warning when difmax exceeds 0.5.
void transport_difnum_warning(const char* text, int it, double difmax);

// Explicit TVD (tvd_flag) or upwind transport of all tracers over one time step.
void do_transport_tvd(int it, bool tvd_flag, int ntr, double& difnum_max_call);

}  // namespace orvane
