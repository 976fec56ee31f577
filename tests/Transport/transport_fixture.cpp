/*
 * Prepares a channel for the transport tests and offers helpers to drive and measure it. build()
 * must come first: it writes the grid, splits it over the processes, allocates the model state and
 * fills in evenly spaced levels, side normals and run parameters. The scratch arrays are separate
 * and live as long as a ScratchArrays object. Mass and gathered tracers are reduced over the
 * processes, so those helpers are collective.
 */
#include "transport_fixture.h"

#include <mpi.h>

#include <cmath>
#include <cstdint>
#include <span>

#include "Core/orvane_glbl.h"
#include "Core/orvane_msgp.h"
#include "Core/orvane_state.h"
#include "Hydro/transport_TVD.h"

namespace transport_test {

using namespace orvane_glbl;

// Repeatable pseudo-random value in [-1, 1]: the remainder runs from 0 to 2000000, so 0 gives -1,
// 1000000 gives 0 and 2000000 gives 1. Keyed by global numbers, it does not depend on the
// partition.
double hash_value(int a, int b, int c, int d) {
  std::uint64_t h = 1469598103934665603ull;
  for (int v : {a, b, c, d}) {
    h ^= std::uint64_t(std::uint32_t(v));
    h *= 1099511628211ull;
    h ^= h >> 29;
  }
  return double(h % 2000001ull) / 1000000.0 - 1.0;
}

void build(const Setup& s) {
  release_model_state();
  orvane::release_transport_scratch();
  orvane_test::write_channel(s.ch);
  ntracers = s.ntracers;
  // The range 1 to 0 is empty, so loops over an absent module's tracers do nothing. With five
  // tracers, the sediment module below gets three, numbers 3 to 5.
  for (int sl = 1; sl <= natrm; ++sl) ntrs[sl] = 0, irange_tr[1][sl] = 1, irange_tr[2][sl] = 0;
  ntrs[itr_tem] = 1, irange_tr[1][itr_tem] = irange_tr[2][itr_tem] = 1;
  ntrs[itr_sal] = 1, irange_tr[1][itr_sal] = irange_tr[2][itr_sal] = 2;
  if (ntracers > 2)
    ntrs[itr_sed] = ntracers - 2, irange_tr[1][itr_sed] = 3, irange_tr[2][itr_sed] = ntracers;

  const int neg = orvane_test::hgrid_element_count();
  if (s.owner)
    orvane_test::setup_exchange(s.owner);
  else
    orvane_test::setup_exchange(
        [neg](int ie) { return orvane_test::block_owner(ie, neg, orvane_msgp::nproc); });

  alloc_model_state();

  const int nt = ntracers;
  const double H = s.ch.depth0;

  for (int i = 1; i <= nea; ++i) {
    kbe(i) = 1;
    itvd_e(i) = 1;
    // Even spacing from -H to 0: with H = 10 and five levels, level 2 lies at -7.5. At least two
    // levels are needed, or the division is by zero.
    for (int k = 1; k <= nvrt; ++k) ze(k, i) = -H + H * (k - 1) / (nvrt - 1);
  }
  for (int j = 1; j <= nsa; ++j) {
    kbs(j) = 1;
    for (int k = 1; k <= nvrt; ++k) zs(k, j) = -H + H * (k - 1) / (nvrt - 1);
    snx(j) = sframe(1, 1, j), sny(j) = sframe(2, 1, j);
  }
  for (int j = 1; j <= ns; ++j) {
    const int a = isdel(1, j), b = isdel(2, j);
    // A boundary side has no second element, so it gets a placeholder distance of 1.
    delj(j) = b == 0 ? 1.0 : std::hypot(xctr(a) - xctr(b), yctr(a) - yctr(b));
  }
  for (int i = 1; i <= nea; ++i)
    for (int m = 1; m <= nt; ++m)
      for (int k = 1; k <= nvrt; ++k) flux_adv_vface(k, m, i) = 0;
  dt = 100;
  h_tvd = 1;
  itr_met = 3;
  eps1_tvd_imp = 1e-4, eps2_tvd_imp = 1e-14;
  ihdif = 0, ihconsv = 0, isconsv = 0;
}

ScratchArrays::ScratchArrays() {
  orvane::alloc_transport_scratch(false);
}

ScratchArrays::~ScratchArrays() {
  orvane::release_transport_scratch();
}

void set_side_normal_velocity(int j, int k, double u_n) {
  su2(k, j) = u_n * snx(j);
  sv2(k, j) = u_n * sny(j);
}

double total_mass(int m) {
  double s = 0;
  // Resident elements only: ghosts would be counted again by the process that owns them.
  for (int i = 1; i <= ne; ++i)
    for (int k = kbe(i) + 1; k <= nvrt; ++k)
      s += (ze(k, i) - ze(k - 1, i)) * area(i) * tr_el(m, k, i);
  return orvane_msgp::allreduce_sum(s, "total_mass: MPI_Allreduce");
}

std::vector<double> gather_tracers() {
  const int blk = ntracers * nvrt;
  std::vector<double> all(std::size_t(ne_global) * blk, 0.0);
  for (int i = 1; i <= ne; ++i)
    for (int k = 1; k <= nvrt; ++k)
      for (int m = 1; m <= ntracers; ++m)
        all[std::size_t(ielg(i) - 1) * blk + (k - 1) * ntracers + (m - 1)] = tr_el(m, k, i);
  orvane_msgp::allreduce_sum(std::span<double>(all), "gather_tracers: MPI_Allreduce");
  return all;
}

void on_rank0_alone(const std::function<void()>& f) {
  const MPI_Comm world = orvane_msgp::comm;
  const int n = orvane_msgp::nproc;
  MPI_Comm self = MPI_COMM_NULL;
  // Collective over the old communicator, so every process must call this function. Those passing
  // MPI_UNDEFINED get MPI_COMM_NULL and have nothing to free.
  orvane_msgp::mpi_check(
      MPI_Comm_split(world, orvane_msgp::myrank == 0 ? 0 : MPI_UNDEFINED, 0, &self),
      "on_rank0_alone: MPI_Comm_split");
  if (orvane_msgp::myrank == 0) {
    orvane_msgp::comm = self;
    orvane_msgp::nproc = 1;
    try {
      f();
    } catch (...) {
      // Globals are restored before rethrowing, so later code does not use the freed communicator.
      orvane_msgp::comm = world, orvane_msgp::nproc = n;
      // Already leaving with a failure: a second one would hide the first.
      orvane_msgp::mpi_unchecked(MPI_Comm_free(&self));
      throw;
    }
    orvane_msgp::comm = world, orvane_msgp::nproc = n;
    orvane_msgp::mpi_check(MPI_Comm_free(&self), "on_rank0_alone: MPI_Comm_free");
  }
  orvane_msgp::parallel_barrier();
}

}  // namespace transport_test
