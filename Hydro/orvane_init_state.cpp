// Stages 3 to 6: the node index tables, the grid and its message tables, the model state
// created with its final shapes, and the first values, geometry checks and per-node levels.
// Reads hgrid.gr3 and vgrid.in (through the grid routines), fluxflag.prop when iflux is on,
// and vgrid.in again for per-node levels; leaves the grid, the exchanges and every state
// array of the run in place.
#include <algorithm>
#include <cmath>
#include <string>

#include "Core/orvane_alloc.h"
#include "Core/orvane_format.h"
#include "Core/orvane_glbl.h"
#include "Core/orvane_log.h"
#include "Core/orvane_msgp.h"
#include "Core/orvane_read.h"
#include "Core/orvane_sp.h"
#include "Core/orvane_state.h"
#include "Core/orvane_units.h"
#include "Hydro/grid_subs.h"
#include "Hydro/misc_subs.h"
#include "Hydro/orvane_init.h"
#include "Hydro/stop_run.h"

namespace orvane {

namespace {

using namespace orvane_glbl;
using orvane_msgp::myrank;

// ---------------------------------------------------------------- stage 6, step by step
void read_flux_regions() {
  // Zero is the value left when iflux is off; nothing is allocated or read then.
  max_flreg = 0;
  if (iflux == 0) return;
  alloc_flux_regions();
  FreeReader rd;
  if (!rd.open("fluxflag.prop")) stop_run("MAIN: fluxflag.prop: cannot open");
  // Starts at the lowest flag accepted, so the loop ends with the highest flag in the file. The
  // loop covers every global element, which gives each process the same max_flreg without a
  // reduction.
  max_flreg = -1;
  for (int i = 1; i <= ne_global; ++i) {
    int number = 0;
    double value = 0;
    // The i-th record belongs to global element i; the number in front is read but not compared
    // with i.
    read_or_stop(rd, "MAIN: ", number, value);
    // The flag is the number truncated toward zero; beyond the 32-bit range it has no value.
    if (!(value > -2147483649.0 && value < 2147483648.0))
      stop_with("MAIN: fluxflag.prop flag out of range: line", rd.line_no());
    // Truncation comes before the lower bound test: 2.9 becomes 2, -0.5 becomes 0 and -1.7 becomes
    // -1, which is still accepted.
    const int flag = int(std::trunc(value));
    if (flag < -1) stop_run("MAIN: fluxflag.prop has <-1");
    if (const int ie = local_of(iegl, i); ie > 0) iflux_e(ie) = flag;
    max_flreg = std::max(max_flreg, flag);
  }
  // At least one element must carry a flag of 1 or more; a file of only 0 and -1 stops the run.
  if (max_flreg < 1) stop_run("INIT: fluxflag.prop flag wrong");
}

void set_initial_values() {
  // Inclusive limits that the later checks of temp.ic, salt.ic and ts.ic compare with, so they
  // must be set before the initial state is read: 40 passes, 40.1 stops the run.
  tempmin = 0;
  tempmax = 40;
  saltmin = 0;
  saltmax = 42;
  pr1.fill(0);
  pr2.fill(0);
  pr.fill(prmsl_ref);
  for (auto* a : {&uth, &vth}) a->fill(-99);
  for (auto* a : {&uthnd, &vthnd}) a->fill(-99);
  eta_mean.fill(-99);
  fluxsu00 = srad00 = 0;
  elevmax.fill(sp(-1.0e34));
  dav_maxmag.fill(-1);
  dav_max.fill(0);
  tr_el.fill(0);
  timer_ns = 0;
  wsett.fill(0);
  for (auto* a : {&airt1, &shum1, &airt2, &shum2, &srad, &fluxsu, &fluxlu, &hradu, &hradd, &sflux,
                  &windx, &windy, &fluxevp, &fluxprc})
    a->fill(0);
  for (auto* a : {&q2, &xl, &dfq1, &dfq2}) a->fill(0);
  std::fill(std::begin(ifort12), std::end(ifort12), 0);
}

void log_side_lengths() {
  // Both start values lie outside the range of real lengths, so the first side replaces them and a
  // process without sides does not affect the reductions.
  double longest = -1, shortest = sp(1.0e25);
  for (int i = 1; i <= ns; ++i) {
    longest = std::max(longest, distj(i));
    shortest = std::min(shortest, distj(i));
  }
  shortest = orvane_msgp::reduce_min(shortest, "MPI_Reduce");
  longest = orvane_msgp::reduce_max(longest, "MPI_Reduce");
  mirror_line(free_format("Max. & min. sidelength= ", longest, shortest));
}

// Columns 1 to 3 of pframe are the east, north and outward unit vectors at the node. At lam = phi
// = 0 they are (0,1,0), (0,0,1) and (1,0,0). With ics 1 the frames stay zero.
void node_frames() {
  pframe.fill(0);
  if (ics == 1) return;
  double dev = -1;
  for (int i = 1; i <= npa; ++i) {
    const double lam = xlon(i), phi = ylat(i);
    const double e1[3] = {-std::sin(lam), std::cos(lam), 0};
    const double e2[3] = {-std::sin(phi) * std::cos(lam), -std::sin(phi) * std::sin(lam),
                          std::cos(phi)};
    double e3[3];
    cross_product(e1[0], e1[1], e1[2], e2[0], e2[1], e2[2], e3[0], e3[1], e3[2]);
    for (int k = 0; k < 3; ++k) {
      pframe(k + 1, 1, i) = e1[k];
      pframe(k + 1, 2, i) = e2[k];
      pframe(k + 1, 3, i) = e3[k];
    }
    const double r = std::sqrt(xnd(i) * xnd(i) + ynd(i) * ynd(i) + znd(i) * znd(i));
    if (r == 0) stop_run("MAIN: node radial wrong");
    // Cosine of the angle between e3 and the node's direction from the origin. Its largest
    // departure from 1 is only logged and does not stop the run.
    const double dot = (xnd(i) * e3[0] + ynd(i) * e3[1] + znd(i) * e3[2]) / r;
    dev = std::max(dev, std::abs(dot - 1));
  }
  dev = orvane_msgp::reduce_max(dev, "MPI_Reduce");
  mirror_line(free_format("Max. pframe dev. from radial= ", single(dev)));
}

// Needs node_frames first: unless ics is 1, the side's first axis is projected on the east and
// north axes of its first node, and the part along the third axis is dropped.
void side_normals() {
  for (int s = 1; s <= nsa; ++s) {
    if (ics == 1) {
      snx(s) = sframe(1, 1, s);
      sny(s) = sframe(2, 1, s);
      continue;
    }
    const int p = isidenode(1, s);
    double x = 0, y = 0;
    for (int k = 1; k <= 3; ++k) {
      x += sframe(k, 1, s) * pframe(k, 1, p);
      y += sframe(k, 1, s) * pframe(k, 2, p);
    }
    snx(s) = x;
    sny(s) = y;
  }
}

void depths_and_levels() {
  double dmax = sp(-1.0e25);
  for (int i = 1; i <= npa; ++i) dmax = std::max(dmax, dp(i));
  if (ivcor == 2)
    for (int i = 1; i <= npa; ++i) hmod(i) = std::min(dp(i), h_s);
  // Before a hot start replaces dp: the bed may not rise above the grid's own depth.
  std::copy(dp.begin(), dp.end(), dp00.begin());

  // ztot is negative downward: with dmax 50, ztot(1) must be below -50, and -50 itself stops the
  // run.
  if (ivcor == 2) {
    // This process's nodes only, as the levels of each process are built from them.
    if (ztot(1) >= -dmax) stop_with("1st z-level must be below max. depth:", dmax);
  } else if (ivcor == 1) {
    // The callback gets global node numbers and skips nodes this process does not hold. Entries of
    // sigma_lcl below kb are not written here.
    read_vgrid_nodes(true, nvrt, [](int node, int kb, const double* sig) {
      const int ip = local_of(ipgl, node);
      if (ip == 0) return;
      kbp(ip) = kb;
      for (int k = kb; k <= nvrt; ++k) sigma_lcl(k, ip) = sig[k];
    });
  }
}

// Gradients of the node weights, constant over a triangle and the area mean over a quad. For the
// triangle (0,0), (1,0), (0,1), h is 1 and node 1 gets (-1,-1), the slope of 1 - x - y.
void shape_derivatives() {
  for (int ie = 1; ie <= nea; ++ie) {
    const int n = i34(ie);
    const double h = 0.5 / area(ie);
    for (int j = 1; j <= n; ++j) {
      const int a = nxq(1, j, n), b = n == 3 ? nxq(2, j, 3) : nxq(3, j, 4);
      dldxy(j, 1, ie) = (yel(a, ie) - yel(b, ie)) * h;
      dldxy(j, 2, ie) = (xel(b, ie) - xel(a, ie)) * h;
    }
  }
}

// Straight-line distance between the centres of a side's two elements; zero stops the run.
void centre_distances() {
  for (int s = 1; s <= ns; ++s) {
    const int e1 = isdel(1, s), e2 = isdel(2, s);
    if (e2 == 0) continue;  // boundary side: delj stays 0
    const double dx = xctr(e2) - xctr(e1), dy = yctr(e2) - yctr(e1), dz = zctr(e2) - zctr(e1);
    delj(s) = std::sqrt(dx * dx + dy * dy + dz * dz);
    if (delj(s) == 0) stop_run("MAIN: Element distance =0");
  }
}

// Weights that carry values at a quad's four side midpoints to the midpoints of its two diagonals.
// Triangles keep -99.
void quad_coefficients() {
  shape_c2.fill(-99);
  int concave = 0;
  for (int ie = 1; ie <= nea; ++ie) {
    if (i34(ie) != 4) continue;
    double px[5], py[5];
    for (int j = 1; j <= 4; ++j) {
      const int a = nxq(1, j, 4), b = nxq(2, j, 4);
      px[j] = (xel(a, ie) + xel(b, ie)) / 2;
      py[j] = (yel(a, ie) + yel(b, ie)) / 2;
    }
    // One area for each choice of three midpoints; all are positive only when the midpoints form a
    // convex, counter-clockwise figure. A unit square gives 0.25 four times, and a1 + a2 = 0.5 is
    // the whole midpoint figure passed on below.
    const double a1 = signa(px[1], px[2], px[3], py[1], py[2], py[3]);
    const double a2 = signa(px[1], px[3], px[4], py[1], py[3], py[4]);
    const double a3 = signa(px[1], px[2], px[4], py[1], py[2], py[4]);
    const double a4 = signa(px[2], px[3], px[4], py[2], py[3], py[4]);
    if (std::min({a1, a2, a3, a4}) <= 0) {
      concave = 1;
      write_line(unit::nonfatal,
                 free_format("Concave quad formed by sides:", ielg(ie), a1, a2, a3, a4));
      continue;
    }
    // After one bad quad the run will stop, so weights are no longer computed, but the loop goes
    // on to list the other bad quads.
    if (concave != 0) continue;
    const double centres[2][2] = {{(xel(1, ie) + xel(3, ie)) / 2, (yel(1, ie) + yel(3, ie)) / 2},
                                  {(xel(2, ie) + xel(4, ie)) / 2, (yel(2, ie) + yel(4, ie)) / 2}};
    for (int c = 0; c < 2; ++c) {
      double xi = 0, eta = 0, w[4];
      int icase = 0;
      ibilinear(10 + c, ie, a1 + a2, px[1], px[2], px[3], px[4], py[1], py[2], py[3], py[4],
                centres[c][0], centres[c][1], xi, eta, w, icase);
      for (int k = 1; k <= 4; ++k) shape_c2(k, c + 1, ie) = w[k - 1];
    }
  }
  // Collective: processes that found nothing must get here too, and the sum makes them all stop
  // together.
  if (orvane_msgp::allreduce_sum(concave, "MPI_Allreduce") > 0)
    stop_run("Check nonfatal_* for quad issue (2)");
}

}  // namespace

// ---------------------------------------------------------------- the stages
void init_node_tables() {
  // The tests' main fills the tables once at start-up.
  if (!nxq.allocated()) init_index_tables();
}

// The element owners, from the hook if one is set and otherwise from the partitioner, must be
// settled before aquire_hgrid, and the message tables are built from the grid it leaves.
void init_grid_messaging() {
  aquire_vgrid();
  if (init_owner_hook)
    init_owner_hook();
  else
    partition_hgrid();
  aquire_hgrid(true);
  dump_hgrid();
  orvane_msgp::msgp_tables();
  orvane_msgp::msgp_init();
  orvane_msgp::parallel_barrier();
}

void init_model_state() {
  // Quads need a nonzero indvel and an inunfl other than 1. The test needs the grid already
  // acquired and comes before anything is allocated.
  if (lhas_quad && (indvel == 0 || inunfl == 1))
    stop_run("INIT: quad grid does not work for certain options");
  if (npa > nsa || nea > nsa) stop_run("npa>nsa.or.nea>nsa");
  alloc_model_state();
}

// Runs after init_model_state, since these steps fill its arrays. Several steps hold collective
// calls, so every process must go through them in the same order.
void init_geometry() {
  read_flux_regions();
  set_initial_values();
  log_side_lengths();
  node_frames();
  side_normals();
  depths_and_levels();
  shape_derivatives();
  centre_distances();
  quad_coefficients();
}

void init_state_reset() {
  release_model_state();
  // Otherwise the option check in init_model_state could still see the quads of the released grid.
  lhas_quad = false;
  orvane_msgp::msgp_reset();
}

}  // namespace orvane
