/*
 * Creates and frees the shared model arrays in groups, each alloc function paired with a release
 * function that lists the same arrays. The extents are read from global sizes at the moment of the
 * call, so these must be set first, and changing one later does not resize anything.
 * alloc_model_state runs the groups needed for a grid; the parameter tables and iflux_e are
 * created by separate calls. An array added to an alloc function must also be added to a release,
 * or its storage stays behind when the state is released.
 */
#include "Core/orvane_state.h"

#include <algorithm>

#include "Core/orvane_alloc.h"
#include "Core/orvane_glbl.h"

namespace orvane_glbl {

using orvane::AllocGroup;
using orvane::Ext;
using orvane::release;
using orvane_msgp::nproc;

void alloc_msgp_requests() {
  const auto n = std::size_t(nproc);
  // Null requests make the entries harmless to wait on before a transfer is posted: MPI treats a
  // null request as already complete.
  orvane::assign_or_stop("main: rrqst allocation failure", rrqst, n, MPI_REQUEST_NULL);
  orvane::assign_or_stop("main: rstat allocation failure", rstat, n, MPI_Status{});
  orvane::assign_or_stop("main: srqst allocation failure", srqst, n, MPI_REQUEST_NULL);
  orvane::assign_or_stop("main: sstat allocation failure", sstat, n, MPI_Status{});
}

void release_msgp_requests() {
  // Swapping with an empty temporary gives the storage back, which clear() would not. It neither
  // completes nor cancels a transfer, so none may be pending here.
  for (auto* v : {&rrqst, &srqst}) std::vector<MPI_Request>().swap(*v);
  for (auto* v : {&rstat, &sstat}) std::vector<MPI_Status>().swap(*v);
}

void alloc_grid_geometry() {
  AllocGroup g("MAIN: grid geometry arrays allocation failure");
  g(kbe, nea)(idry_e, nea)(ie_kr, nea)(krvel, nea)(itvd_e, nea);
  // This array extends over nea2, unlike the nea arrays around it; tr_el is the other one of that
  // size.
  g(idry_e_2t, nea2);
  g(ze, nvrt, nea);
  g(dldxy, 4, 2, nea)(shape_c2, 4, 2, nea);
  g(dp00, npa)(hmod, npa);
  g(kfp, npa)(kbp, npa)(kbp00, npa)(idry, npa);
  // Sized np, not npa as its neighbours are, so a loop over npa must not index it.
  g(kbp_e, np);
  g(znl, nvrt, npa)(sigma_lcl, nvrt, npa);
  g(kbs, nsa)(idry_s, nsa);
  g(isidenei2, 4, ns);
  g(zs, nvrt, nsa);
  g(delj, ns);
  g(pframe, 3, 3, npa);
  g(snx, nsa)(sny, nsa);
}

void release_grid_geometry() {
  release(kbe, idry_e, ie_kr, krvel, itvd_e, idry_e_2t, ze, dldxy, shape_c2, dp00, hmod, kfp, kbp,
          kbp00, idry, kbp_e, znl, sigma_lcl, kbs, idry_s, isidenei2, zs, delj, pframe, snx, sny);
}

void alloc_dynamical() {
  AllocGroup g("MAIN: dynamical arrays allocation failure");
  g(eta1, npa)(eta2, npa)(xlmin2, npa)(bdef, npa)(bdef1, npa)(bdef2, npa)(albedo, npa);
  g(we, nvrt, nea);
  g(su2, nvrt, nsa)(sv2, nvrt, nsa);
  g(ufg, 4, nvrt, nea)(vfg, 4, nvrt, nea);
  g(prho, nvrt, npa)(q2, nvrt, npa)(xl, nvrt, npa)(uu2, nvrt, npa)(vv2, nvrt, npa);
  g(ww2, nvrt, npa)(dfh, nvrt, npa);
  g(bdy_frc, ntracers, nvrt, nea);
  g(flx_sf, ntracers, nea)(flx_bt, ntracers, nea);
  g(flux_adv_vface, nvrt, ntracers, nea);
  // One value per tracer, without a vertical or horizontal extent.
  g(wsett, ntracers);
}

void release_dynamical() {
  release(eta1, eta2, xlmin2, bdef, bdef1, bdef2, albedo, we, su2, sv2, ufg, vfg, prho, q2, xl, uu2,
          vv2, ww2, dfh, bdy_frc, flx_sf, flx_bt, flux_adv_vface, wsett);
}

void alloc_bnd_forcings() {
  // A grid without open boundaries still gets one entry of the type tables.
  const int nope1 = std::max(1, nope_global);
  // Only iettype, ifltype, itrtype and trth use nope1. With nope_global = 0 they get an extent of
  // 1 there, while trobc, vobc1, eth and the others sized by nope_global get 0 and have no entry
  // to read.
  AllocGroup g("MAIN: 1st bnd forcings allocation failure");
  g(iettype, nope1)(ifltype, nope1);
  g(itrtype, natrm, nope1);
  g(trobc, natrm, nope_global);
  g(vobc1, nope_global)(vobc2, nope_global)(qthcon, nope_global)(carea, nope_global);
  g(clen, nope_global);
  g(eth, mnond_global, nope_global);
  g(th_dt, ntracers, 5);
  g(th_time, ntracers, 2, 5);
  g(uth, nvrt, nsa)(vth, nvrt, nsa);
  g(ath, nope_global, ntracers, 2, 5);
  g(ath2, ntracers, nvrt, neta_global, 2, 5);
  g(uthnd, nvrt, mnond_global, nope_global)(vthnd, nvrt, mnond_global, nope_global);
  g(eta_mean, npa);
  g(trth, ntracers, nvrt, mnond_global, nope1);
}

void release_bnd_forcings() {
  release(iettype, ifltype, itrtype, trobc, vobc1, vobc2, qthcon, carea, clen, eth, th_dt, th_time,
          uth, vth, ath, ath2, uthnd, vthnd, eta_mean, trth);
}

void alloc_other_state() {
  AllocGroup g("MAIN: other allocation failure");
  g(sdbt, 4, nvrt, nsa);
  g(ptbt, 4, nvrt, npa);
  // webt is written by node too (non-hydrostatic stage): a strip of n triangles has n + 2 nodes.
  g(webt, nvrt, std::max(nea, npa))(rho_mean, nvrt, nea)(erho, nvrt, nea);
  // The braced list deduces a single pointer type, so an array with another element type or rank
  // cannot join it and needs its own line, as iadv and iwater_type have.
  for (auto* a : {&windx1,  &windy1,  &windx2,     &windy2,  &windx,      &windy,    &windfactor,
                  &pr1,     &airt1,   &shum1,      &pr2,     &airt2,      &shum2,    &pr,
                  &sflux,   &srad,    &tauxz,      &tauyz,   &fluxsu,     &fluxlu,   &hradu,
                  &hradd,   &cdp,     &rmanning,   &rough_p, &elev_nudge, &uv_nudge, &fluxprc,
                  &fluxevp, &elevmax, &dav_maxmag, &diffmax, &diffmin,    &etaic})
    g(*a, npa);
  g(tau, 2, npa)(dav, 2, npa)(dav_max, 2, npa);
  g(iadv, npa)(iwater_type, npa);
  g(chi, nsa)(cori, nsa)(cd, nsa)(shapiro, nsa);
  g(dfv, nvrt, npa)(hdif, nvrt, npa)(dfq1, nvrt, npa)(dfq2, nvrt, npa);
  g(d2uv, 2, nvrt, nsa)(bcc, 2, nvrt, nsa)(dr_dxy, 2, nvrt, nsa);
  // The last extent is np, so this table has no entries for nodes from np up to npa.
  g(sparsem, Ext(0, mnei_p), np);
  g(tr_nudge, natrm, npa);
  g(fun_lat, Ext(0, 2), npa);
  g(tr_el, ntracers, nvrt, nea2);
  g(tr_nd0, ntracers, nvrt, npa)(tr_nd, ntracers, nvrt, npa);
}

void release_other_state() {
  release(sdbt, ptbt, webt, rho_mean, erho, windx1, windy1, windx2, windy2, windx, windy,
          windfactor, pr1, airt1, shum1, pr2, airt2, shum2, pr, sflux, srad, tauxz, tauyz, fluxsu,
          fluxlu, hradu, hradd, cdp, rmanning, rough_p, elev_nudge, uv_nudge, fluxprc, fluxevp,
          elevmax, dav_maxmag, diffmax, diffmin, etaic, tau, dav, dav_max, iadv, iwater_type, chi,
          cori, cd, shapiro, dfv, hdif, dfq1, dfq2, d2uv, bcc, dr_dxy, sparsem, tr_nudge, fun_lat,
          tr_el, tr_nd0, tr_nd);
}

void alloc_nudge_tracers() {
  AllocGroup g("INIT: alloc failed (56)");
  g(trnd_nu1, ntracers, nvrt, npa)(trnd_nu2, ntracers, nvrt, npa)(trnd_nu, ntracers, nvrt, npa);
}

void release_nudge_tracers() {
  release(trnd_nu1, trnd_nu2, trnd_nu);
}

void alloc_nonhydro() {
  // qnon starts at 0: arrays are zero-filled on creation.
  orvane::alloc_or_stop("MAIN: Nonhydro allocation failure (1)", qnon, nvrt, npa);
  // ihydro exists only for nonhydro = 1; code that runs under other settings must not index it.
  // The release can still name it, because releasing an array never created does nothing.
  if (nonhydro == 1) orvane::alloc_or_stop("MAIN: Nonhydro allocation failure", ihydro, npa);
}

void release_nonhydro() {
  release(qnon, ihydro);
}

void alloc_flag_ic() {
  orvane::alloc_or_stop("INIT: flag_ic allocation failure", flag_ic, natrm);
  // Replaces the zeros of creation, so an entry not set afterwards reads as -100 and not as 0.
  flag_ic.fill(-100);
}

void alloc_indx_out() {
  orvane::alloc_or_stop("MAIN: indx_out failure", indx_out, 12, 2);
}

void alloc_output_ns() {
  // The unnamed group lives until the end of this statement, long enough for both calls chained on
  // it.
  AllocGroup("INIT: outfile_ns allocation failure")(outfile_ns, mnout_ns)(iof_ns, mnout_ns);
}

void release_param_tables() {
  // release_model_state does not free these tables, so they survive a change of grid until this is
  // called.
  release(flag_ic, indx_out, outfile_ns, iof_ns);
}

void alloc_flux_regions() {
  // Not part of alloc_model_state, yet freed by release_model_state: it has to be created again
  // after each release if it is still wanted.
  orvane::alloc_or_stop("MAIN: iflux_e alloc", iflux_e, nea);
}

// nproc, the grid sizes, ntracers and nonhydro must all hold their final values before this call.
void alloc_model_state() {
  alloc_msgp_requests();
  alloc_grid_geometry();
  alloc_dynamical();
  alloc_bnd_forcings();
  alloc_other_state();
  alloc_nudge_tracers();
  alloc_nonhydro();
}

void release_model_state() {
  // made by the stages that fill them: flux regions, Kriging tables, first wind records
  release(iflux_e, itier_nd, akrmat_nd, wind_work);
  release(isblock_sd, isblock_nd, isblock_el, dir_block, vnth_block);  // structure marks
  // structure flows and the tag-600 tables with their datatypes
  release(q_block, q_block_lcl, iq_block, iq_block_lcl, block_refnd2_eta, nhtrecv1, ihtrecv1_ndgb,
          ihtrecv1, nhtsend1, ihtsend1_ndgb, ihtsend1, send_bsize, recv_bsize);
  for (auto* types : {&htsend_type, &htrecv_type}) {
    // The loop takes references because MPI_Type_free sets the handle to null. Null handles are
    // skipped since freeing one is an MPI error. MPI must still be running at this point.
    for (MPI_Datatype& t : *types)
      if (t != MPI_DATATYPE_NULL) orvane_msgp::mpi_check(MPI_Type_free(&t), "MPI_Type_free");
    // Comes after the loop: dropping the vector first would lose the handles and leave the
    // datatypes allocated inside MPI.
    std::vector<MPI_Datatype>().swap(*types);
  }
  release_msgp_requests();
  release_grid_geometry();
  release_dynamical();
  release_bnd_forcings();
  release_other_state();
  release_nudge_tracers();
  release_nonhydro();
}

}  // namespace orvane_glbl
