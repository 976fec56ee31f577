#include "transport_fixture.h"

#include <mpi.h>

#include <cmath>
#include <cstdint>

#include "Core/orvane_glbl.h"
#include "Core/orvane_msgp.h"

namespace transport_test {

using namespace orvane_glbl;

namespace {

template <class A, class... D>
void fresh(A& a, D... d) {
  a.deallocate();
  if (!a.allocate(d...)) orvane_msgp::parallel_abort("transport fixture: allocation");
}

}  // namespace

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
  orvane_test::write_channel(s.ch);
  ntracers = s.ntracers;
  for (int sl = 1; sl <= natrm; ++sl) ntrs[sl] = 0, irange_tr[1][sl] = 1, irange_tr[2][sl] = 0;
  ntrs[itr_tem] = 1, irange_tr[1][itr_tem] = irange_tr[2][itr_tem] = 1;
  ntrs[itr_sal] = 1, irange_tr[1][itr_sal] = irange_tr[2][itr_sal] = 2;
  if (ntracers > 2) ntrs[itr_sed] = ntracers - 2, irange_tr[1][itr_sed] = 3, irange_tr[2][itr_sed] = ntracers;

  orvane_msgp::msgp_reset();
  const int neg = orvane_test::hgrid_element_count();
  if (s.owner)
    orvane_test::setup_grid(s.owner);
  else
    orvane_test::setup_grid(
        [neg](int ie) { return orvane_test::block_owner(ie, neg, orvane_msgp::nproc); });
  orvane_msgp::msgp_tables();
  orvane_msgp::msgp_init();

  const int nt = ntracers;
  const double H = s.ch.depth0;
  fresh(tr_el, nt, nvrt, nea2);
  fresh(flux_adv_vface, nvrt, nt, nea);
  fresh(bdy_frc, nt, nvrt, nea);
  fresh(flx_sf, nt, nea);
  fresh(flx_bt, nt, nea);
  fresh(idry_e, nea), fresh(idry_e_2t, nea2), fresh(idry_s, nsa);
  fresh(kbe, nea), fresh(kbs, nsa);
  fresh(ze, nvrt, nea), fresh(zs, nvrt, nsa);
  fresh(su2, nvrt, nsa), fresh(sv2, nvrt, nsa);
  fresh(eta2, npa);
  fresh(dfh, nvrt, npa), fresh(hdif, nvrt, npa);
  fresh(itvd_e, nea);
  fresh(wsett, nt);
  fresh(snx, nsa), fresh(sny, nsa), fresh(delj, ns);
  const int nope = nope_global > 0 ? nope_global : 1;
  fresh(itrtype, natrm, nope), fresh(trobc, natrm, nope);
  fresh(tr_nd0, nt, nvrt, npa);
  fresh(trth, nt, nvrt, mnond_global > 0 ? mnond_global : 1, nope);

  for (int i = 1; i <= nea; ++i) {
    kbe(i) = 1;
    itvd_e(i) = 1;
    for (int k = 1; k <= nvrt; ++k) ze(k, i) = -H + H * (k - 1) / (nvrt - 1);
  }
  for (int j = 1; j <= nsa; ++j) {
    kbs(j) = 1;
    for (int k = 1; k <= nvrt; ++k) zs(k, j) = -H + H * (k - 1) / (nvrt - 1);
    snx(j) = sframe(1, 1, j), sny(j) = sframe(2, 1, j);
  }
  for (int j = 1; j <= ns; ++j) {
    const int a = isdel(1, j), b = isdel(2, j);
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

void set_side_normal_velocity(int j, int k, double u_n) {
  su2(k, j) = u_n * snx(j);
  sv2(k, j) = u_n * sny(j);
}

double total_mass(int m) {
  double s = 0;
  for (int i = 1; i <= ne; ++i)
    for (int k = kbe(i) + 1; k <= nvrt; ++k)
      s += (ze(k, i) - ze(k - 1, i)) * area(i) * tr_el(m, k, i);
  double g = 0;
  MPI_Allreduce(&s, &g, 1, MPI_DOUBLE, MPI_SUM, orvane_msgp::comm);
  return g;
}

std::vector<double> gather_tracers() {
  const int blk = ntracers * nvrt;
  std::vector<double> mine(std::size_t(ne_global) * blk, 0.0), all(mine.size(), 0.0);
  for (int i = 1; i <= ne; ++i)
    for (int k = 1; k <= nvrt; ++k)
      for (int m = 1; m <= ntracers; ++m)
        mine[std::size_t(ielg(i) - 1) * blk + (k - 1) * ntracers + (m - 1)] = tr_el(m, k, i);
  MPI_Allreduce(mine.data(), all.data(), int(all.size()), MPI_DOUBLE, MPI_SUM, orvane_msgp::comm);
  return all;
}

void on_rank0_alone(const std::function<void()>& f) {
  const MPI_Comm world = orvane_msgp::comm;
  const int n = orvane_msgp::nproc;
  MPI_Comm self = MPI_COMM_NULL;
  MPI_Comm_split(world, orvane_msgp::myrank == 0 ? 0 : MPI_UNDEFINED, 0, &self);
  if (orvane_msgp::myrank == 0) {
    orvane_msgp::comm = self;
    orvane_msgp::nproc = 1;
    try {
      f();
    } catch (...) {
      orvane_msgp::comm = world, orvane_msgp::nproc = n;
      MPI_Comm_free(&self);
      throw;
    }
    orvane_msgp::comm = world, orvane_msgp::nproc = n;
    MPI_Comm_free(&self);
  }
  MPI_Barrier(world);
}

}  // namespace transport_test
