// Sediment state creation and bed set-up: mass matrix, control areas, layers, fractions,
// masses and surface properties.
#include "Sediment/sed_init.h"

#include <cmath>
#include <string>

#include "Core/orvane_alloc.h"
#include "Core/orvane_format.h"
#include "Core/orvane_log.h"
#include "Core/orvane_msgp.h"
#include "Core/orvane_read.h"
#include "Core/orvane_units.h"
#include "Hydro/grid_subs.h"
#include "Sediment/sed_misc_subs.h"

namespace orvane {

using namespace orvane_glbl;
using namespace sed_mod;
using orvane_msgp::myrank;
using orvane_msgp::parallel_abort;

namespace {

// Reads a node file (two header lines, then one line per global node: number, x, y, value)
// into val at the nodes of the augmented domain. Every line's value is passed to check,
// so that all processes stop alike on a bad one.
template <class Check>
void read_node_file(const std::string& fname, Array1<double>& val, Check check) {
  FreeReader rd;
  if (!rd.open(fname)) {
    errmsg = free_format("SED_INIT: cannot open ", fname);
    parallel_abort(errmsg);
  }
  constexpr const char* prefix = "SED_INIT: read error: ";
  std::string skip;
  read_line_or_stop(rd, prefix, skip);
  read_line_or_stop(rd, prefix, skip);
  // Each process reads the whole file and picks out its own nodes. The position of a line gives
  // the global node; the number inode is read only to step past it, so a file in another order
  // would be assigned wrongly.
  for (int ig = 1; ig <= np_global; ++ig) {
    int inode = 0;
    double x = 0, y = 0, v = 0;
    read_or_stop(rd, prefix, inode, x, y, v);
    // The check comes before the ownership test, so a bad value at any node stops each process,
    // not just the one that holds the node.
    check(v);
    const llist_type& h = ipgl.head(ig);
    if (h.rank == myrank) val(h.id) = v;
  }
}

// Position of local node n among the neighbours of resident node k, 0 when absent.
int neighbour_position(int k, int n) {
  // The result doubles as the row of mcoefd. Neighbours count from 1 because row 0 holds the
  // diagonal, which leaves 0 free to mean absent.
  for (int j = 1; j <= nnp(k); ++j)
    if (indnd(j, k) == n) return j;
  return 0;
}

}  // namespace

// Needs the grid sizes, nbed and ntr_l to be set, and must run before sed_init, which fills these
// arrays without allocating them.
void sed_alloc() {
  mirror_line(free_format("Entering sed_alloc"));
  alloc_or_stop("Sed: Zob allocation failure", zob, nea);
  alloc_or_stop("Sed: dave allocation failure", dave, nea);
  alloc_or_stop("Sed: FX_r allocation failure", fx_r, nea);
  alloc_or_stop("Sed: FY_r allocation failure", fy_r, nea);
  alloc_or_stop("Sed: bustr allocation failure", bustr, nea);
  alloc_or_stop("Sed: bvstr allocation failure", bvstr, nea);
  alloc_or_stop("Sed: bed_thick allocation failure", bed_thick, nea);
  alloc_or_stop("Sed: hs allocation failure", hs, nea);
  alloc_or_stop("Sed: tp allocation failure", tp, nea);
  alloc_or_stop("Sed: wlpeak allocation failure", wlpeak, nea);
  alloc_or_stop("Sed: uorb allocation failure", uorb, nea);
  alloc_or_stop("Sed: uorbp allocation failure", uorbp, nea);
  alloc_or_stop("Sed: tau_c allocation failure", tau_c, nea);
  alloc_or_stop("Sed: tau_w allocation failure", tau_w, nea);
  alloc_or_stop("Sed: tau_wc allocation failure", tau_wc, nea);
  // Row 0 of a column is the node's own coefficient and row j that of its neighbour indnd(j, k).
  // Only resident nodes have a column, as the solver's equations belong to them.
  alloc_or_stop("Sed: mcoefd allocation failure", mcoefd, Ext(0, mnei_p), Ext(np));
  alloc_or_stop("Sed: Hz allocation failure", hz, nvrt, nea);
  alloc_or_stop("Sed: bottom allocation failure", bottom, nea, mbotp);
  alloc_or_stop("Sed: bed allocation failure", bed, nbed, nea, mbedp);
  alloc_or_stop("Sed: bed_frac allocation failure", bed_frac, nbed, nea, ntr_l);
  // The third extent is the time level, addressed by nstp and nnew, so a step can read old masses
  // while it writes new ones.
  alloc_or_stop("Sed: bed_mass allocation failure", bed_mass, nbed, nea, 2, ntr_l);
  alloc_or_stop("sed_init: vc_area allocation failure", vc_area, npa);
  AllocGroup("sed_init: bed_d50n allocation failure")(bedthick_overall, npa)(bed_d50n, npa);
  alloc_or_stop("sed_init: bed_taun allocation failure", bed_taun, npa);
  alloc_or_stop("sed_init: bed_rough allocation failure", bed_rough, npa);
  alloc_or_stop("main: lbc_sed allocation failure", lbc_sed, npa);
  alloc_or_stop("main: bc_sed allocation failure", bc_sed, npa);
  alloc_or_stop("Sed: bedldu allocation failure", bedldu, npa, ntr_l);
  alloc_or_stop("Sed: bedldv allocation failure", bedldv, npa, ntr_l);
  alloc_or_stop("Sed: bed_fracn allocation failure", bed_fracn, npa, ntr_l);
  alloc_or_stop("Main: allocation failure", isand, ntr_l);
  // Arrays come zero-filled; only the sentinels need setting.
  bc_sed.fill(-9999.0);
  // With every flag false, no node has a prescribed bed change until a boundary condition is set;
  // bedchange_bedload passes both arrays to the solver.
  lbc_sed.fill(false);
  // A placeholder only: the class map at the start of sed_init replaces it.
  isand.fill(1);
  mirror_line(free_format("Leaving sed_alloc"));
}

void sed_release() {
  // These class parameters are not allocated in sed_alloc but are released here with the rest, so
  // they have to be set up again before the model state is rebuilt.
  release(sd50, srho, wsed, erate, tau_ce, morph_fac, isedtype);
  release(zob, dave, fx_r, fy_r, bustr, bvstr, bed_thick, hs, tp, wlpeak, uorb, uorbp, tau_c, tau_w,
          tau_wc, mcoefd, hz, bottom, bed, bed_frac, bed_mass, vc_area, bedthick_overall, bed_d50n,
          bed_taun, bed_rough, lbc_sed, bc_sed, bedldu, bedldv, bed_fracn, isand);
}

// Later steps use earlier ones: masses need layers and fractions, surface properties need
// fractions, and node means need surface properties. The class parameters must be known
// beforehand. When ihot is not 0, step 5 is skipped and bed and bed_frac are used as they stand,
// so they must already hold the restart state.
void sed_init() {
  mirror_line(free_format("Entering sed_init"));

  // 1. Class map.
  for (int i = 1; i <= ntr_l; ++i) isand(i) = irange_tr[1][itr_sed] + i - 1;

  // 2. Bed-load mass matrix: rows of the resident nodes.
  mcoefd.fill(0);
  // Each row integrates the linear shape functions over the part of every surrounding element that
  // belongs to node k, matching the control area whose outflow bedchange_bedload sums into bl_rhs.
  for (int k = 1; k <= np; ++k) {
    for (int m = 1; m <= nne(k); ++m) {
      const int ie = indel(m, k);
      const int p = iself(m, k);
      const auto add = [&](int pos, double v, const char* msg) {
        const int j = neighbour_position(k, elnode(pos, ie));
        // Without this stop, a position of 0 would add the neighbour's share to the diagonal
        // unnoticed.
        if (j == 0) parallel_abort(msg);
        mcoefd(j, k) += v;
      };
      if (i34(ie) == 3) {
        const double a = area(ie);
        // The node's part is two triangles of area a/6 each, with corners at the node, a side
        // centre and the centroid. Its shape function is 1, 1/2 and 1/3 there, mean 11/18, giving
        // 2 * a/6 * 11/18 = 11/54 a. With the two neighbour terms the row gains a/3: for a = 54,
        // 11 + 3.5 + 3.5 = 18.
        mcoefd(0, k) += 11.0 / 54.0 * a;
        add(nxq(1, p, 3), 7.0 / 108.0 * a, "SED_INIT: failed to find");
        add(nxq(2, p, 3), 7.0 / 108.0 * a, "SED_INIT: failed to find");
      } else {
        // The node's quarter of the quad: triangles (node, next side centre, centre) and
        // (node, centre, previous side centre).
        const int pn = nxq(1, p, 4), pp = nxq(3, p, 4);
        double x0, y0, xm1, ym1, xm2, ym2, xc, yc;
        // Both branches yield the same points in the same order, from global coordinates when ics
        // is 1 and from the element's own frame otherwise. The order matters, since signa gives a
        // signed area and a reversed triangle would trip the stop below.
        if (ics == 1) {
          x0 = xnd(k);
          y0 = ynd(k);
          const int s1 = elside(nxq(3, p, 4), ie), s2 = elside(nxq(2, p, 4), ie);
          xm1 = xcj(s1);
          ym1 = ycj(s1);
          xm2 = xcj(s2);
          ym2 = ycj(s2);
          xc = xctr(ie);
          yc = yctr(ie);
        } else {
          x0 = xel(p, ie);
          y0 = yel(p, ie);
          xm1 = (xel(p, ie) + xel(pn, ie)) / 2;
          ym1 = (yel(p, ie) + yel(pn, ie)) / 2;
          xm2 = (xel(p, ie) + xel(pp, ie)) / 2;
          ym2 = (yel(p, ie) + yel(pp, ie)) / 2;
          xc = yc = 0;
          for (int j = 1; j <= 4; ++j) {
            xc += xel(j, ie) / 4;
            yc += yel(j, ie) / 4;
          }
        }
        const double d = signa(x0, xm1, xc, y0, ym1, yc);
        const double e = signa(x0, xc, xm2, y0, yc, ym2);
        if (d <= 0 || e <= 0) parallel_abort("SED_INIT:area<=0");
        // The shape function of the node is 1 at the node, 1/2 at the side centres and 1/4 at the
        // centre, so its mean over either triangle is (1 + 1/2 + 1/4) / 3 = 7/12. The other
        // weights follow likewise, and all four entries add up to d + e, the area of the node's
        // part.
        mcoefd(0, k) += 7.0 / 12.0 * (d + e);
        add(pn, d / 4 + e / 12, "SED_INIT: faile to find2");
        add(nxq(2, p, 4), (d + e) / 12, "SED_INIT: faile to find2");
        add(pp, d / 12 + e / 4, "SED_INIT: faile to find2");
      }
    }
  }

  // 3. Control areas: a third of every triangle, a quad as triangles (1,2,3) and (1,3,4).
  vc_area.fill(0);
  for (int ie = 1; ie <= nea; ++ie) {
    if (i34(ie) == 3) {
      for (int j = 1; j <= 3; ++j) vc_area(elnode(j, ie)) += area(ie) / 3;
    } else {
      const double d =
          signa(xel(1, ie), xel(2, ie), xel(3, ie), yel(1, ie), yel(2, ie), yel(3, ie));
      const double e =
          signa(xel(1, ie), xel(3, ie), xel(4, ie), yel(1, ie), yel(3, ie), yel(4, ie));
      if (d <= 0 || e <= 0) parallel_abort("SED_INIT:area2<=0");
      // Nodes 1 and 3 lie on the diagonal and share in both triangles. For d = 6 and e = 3 the
      // nodes get 3, 2, 3 and 1, together the quad's 9. sed_avalanching splits quads along the
      // same diagonal when it weights depths by these areas.
      vc_area(elnode(1, ie)) += d / 3 + e / 3;
      vc_area(elnode(2, ie)) += d / 3;
      vc_area(elnode(3, ie)) += d / 3 + e / 3;
      vc_area(elnode(4, ie)) += e / 3;
    }
  }
  // A ghost node may lack some of its elements on this process, so its partial sum is replaced by
  // the owner's full one.
  orvane_msgp::exchange_p2d(vc_area);

  // 4. Erodible bed thickness.
  read_node_file("bedthick.ic", bedthick_overall, [](double v) {
    if (v < 0) parallel_abort("Sed_init: bed_thick<0!");
  });

  // 5. Cold start: fractions and layers from the node files.
  if (ihot == 0) {
    Array1<double> frac_nd;
    alloc_or_stop("sed_init: bed_frac allocation failure", frac_nd, npa);
    for (int n = 1; n <= ntr_l; ++n) {
      // The array is reused for each class, so it is cleared before the next file is read.
      frac_nd.fill(0);
      read_node_file("bed_frac_" + std::to_string(n) + ".ic", frac_nd, [](double v) {
        if (v < 0 || v > 1) parallel_abort("Sed: bed_frac wrong!");
      });
      for (int ie = 1; ie <= nea; ++ie) {
        double s = 0;
        for (int j = 1; j <= i34(ie); ++j) s += frac_nd(elnode(j, ie));
        // All layers start with the same mixture, the plain mean of the element's node values.
        for (int k = 1; k <= nbed; ++k) bed_frac(k, ie, n) = s / i34(ie);
      }
    }
    // The test has to wait until all classes are loaded. A sum such as 0.995 is accepted and not
    // rescaled, which is why the means in step 7 divide their exponents by the sum.
    for (int k = 1; k <= nbed; ++k)
      for (int ie = 1; ie <= nea; ++ie) {
        double s = 0;
        for (int n = 1; n <= ntr_l; ++n) s += bed_frac(k, ie, n);
        if (!(s >= 0.99 && s <= 1.01)) {  // a sum that is not a number stops too
          errmsg = free_format("SED: sum of bed_frac/=1 at elem ", ielg(ie), s);
          parallel_abort(errmsg);
        }
      }
    for (int ie = 1; ie <= nea; ++ie) {
      double t = 0;
      for (int j = 1; j <= i34(ie); ++j) t += bedthick_overall(elnode(j, ie));
      t /= i34(ie);
      for (int k = 1; k <= nbed; ++k) {
        // The thickness is split evenly: a mean of 6 m over 3 layers gives 2 m each.
        bed(k, ie, ithck) = t / nbed;
        bed(k, ie, iaged) = 0;
        bed(k, ie, iporo) = porosity;
      }
    }
  }

  // 6. Masses, both time levels.
  for (int n = 1; n <= ntr_l; ++n)
    for (int ie = 1; ie <= nea; ++ie)
      for (int k = 1; k <= nbed; ++k) {
        // Dry mass per unit area: 0.1 m of bed at 2650 kg m-3, porosity 0.4 and fraction 0.5 holds
        // 0.1 * 2650 * 0.6 * 0.5 = 79.5 kg m-2.
        const double m =
            bed(k, ie, ithck) * srho(n) * (1.0 - bed(k, ie, iporo)) * bed_frac(k, ie, n);
        // Equal levels let the first step read either index.
        bed_mass(k, ie, 1, n) = m;
        bed_mass(k, ie, 2, n) = m;
      }

  // 7-9. Surface properties as fraction-weighted geometric means of the top layer.
  for (int ie = 1; ie <= nea; ++ie) {
    double s = 0;
    for (int n = 1; n <= ntr_l; ++n) s += bed_frac(1, ie, n);
    if (s < 0) parallel_abort("SED_INIT: cff5<0 (1)");
    // A zero sum would make 1 / s infinite. After a cold start the sum is already known to be near
    // 1, so the fallback to class 1 can only be reached with ihot not 0.
    if (s != 0) {
      double p1 = 1, p2 = 1, p3 = 1, p4 = 1;
      for (int n = 1; n <= ntr_l; ++n) {
        const double f = bed_frac(1, ie, n);
        p1 *= std::pow(sd50(n), f);
        p2 *= std::pow(srho(n), f);
        p3 *= std::pow(wsed(n), f);
        p4 *= std::pow(tau_ce(n), f);
      }
      // Two classes of 1e-4 m and 4e-4 m with fractions of 0.5 give 2e-4 m, not the arithmetic
      // 2.5e-4 m.
      bottom(ie, isd50) = std::pow(p1, 1.0 / s);
      bottom(ie, idens) = std::pow(p2, 1.0 / s);
      bottom(ie, iwsed) = std::pow(p3, 1.0 / s);
      bottom(ie, itauc) = std::pow(p4, 1.0 / s);
    } else {
      write_line(unit::nonfatal, free_format("SED_INIT: all eroded at elem. ", ielg(ie)));
      bottom(ie, isd50) = sd50(1);
      bottom(ie, idens) = srho(1);
      bottom(ie, iwsed) = wsed(1);
      bottom(ie, itauc) = tau_ce(1);
    }
    bottom(ie, iactv) = bed(1, ie, ithck);
    // Relies on the column indices from izrip to izrc4 being consecutive.
    for (int c = izrip; c <= izrc4; ++c) bottom(ie, c) = 0;
    bottom(ie, iznik) = bottom(ie, isd50) / 12.0;
    double r = 0;
    for (int j = 1; j <= i34(ie); ++j) r += rough_p(elnode(j, ie));
    r /= i34(ie);
    bottom(ie, izdef) = bottom(ie, izapp) = r;
    zob(ie) = r;
    // The log law in sed_current_stress takes zob as its roughness length, which has to be
    // positive.
    if (zob(ie) <= 0) {
      errmsg = free_format("SED_INIT: Zob <=0 at elem, rank:", zob(ie), ie, myrank);
      parallel_abort(errmsg);
    }
    double t = 0;
    for (int k = 1; k <= nbed; ++k) t += bed(k, ie, ithck);
    bed_thick(ie) = t;
  }

  // 10. Node means of the surface grain size and fractions.
  bed_d50n.fill(0);
  bed_taun.fill(0);
  bed_fracn.fill(0);
  Array1<double> cnt;
  alloc_or_stop("sed_init: bdfc allocation failure", cnt, npa);
  for (int ie = 1; ie <= nea; ++ie)
    for (int j = 1; j <= i34(ie); ++j) {
      const int nd = elnode(j, ie);
      bed_d50n(nd) += bottom(ie, isd50);
      for (int n = 1; n <= ntr_l; ++n) bed_fracn(nd, n) += bed_frac(1, ie, n);
      cnt(nd) += 1;
    }
  // Only resident nodes are divided, as they see all their elements. Ghost nodes keep raw sums
  // until the exchanges below overwrite them.
  for (int i = 1; i <= np; ++i) {
    if (cnt(i) == 0) parallel_abort("SED_INIT: bdfc(i)==0");
    bed_d50n(i) /= cnt(i);
    for (int n = 1; n <= ntr_l; ++n) bed_fracn(i, n) /= cnt(i);
    bed_rough(i) = rough_p(i);
  }
  // The division is finished, so the counts in cnt are no longer needed and the array can be
  // handed to the exchange.
  for (int n = 1; n <= ntr_l; ++n) exchange_p2d_column(bed_fracn, n, cnt);
  orvane_msgp::exchange_p2d(bed_d50n);
  orvane_msgp::exchange_p2d(bed_rough);

  // 11. Dump of the bed set-up to the warning file.
  const int u = unit::nonfatal;
  // Writes one line per layer, element and class on each process, so 3 layers, 10000 elements and
  // 5 classes make 150000 lines.
  for (int k = 1; k <= nbed; ++k)
    for (int ie = 1; ie <= nea; ++ie)
      for (int n = 1; n <= ntr_l; ++n)
        write_line(u, free_format("Nbed:", k, " nea:", ie, " ntr_l:", n,
                                  " bed_frac.ic:", single(bed_frac(k, ie, n))));
  sed_write_layer_rows(u);
  for (int ie = 1; ie <= nea; ++ie)
    write_line(u, free_format("nea:", ie, " bottom(itauc):", single(bottom(ie, itauc)),
                              " bottom(isd50):", single(bottom(ie, isd50)),
                              " bottom(iwsed):", single(bottom(ie, iwsed)),
                              " bottom(idens):", single(bottom(ie, idens))));

  mirror_line(free_format("Leaving sed_init"));
}

}  // namespace orvane
