// Grid geometry (plane and ellipsoid) and the local open and land boundary tables.
#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "Core/orvane_alloc.h"
#include "Core/orvane_log.h"
#include "Core/orvane_msgp.h"
#include "Core/orvane_read.h"
#include "Core/orvane_units.h"
#include "Hydro/grid_subs.h"
#include "Hydro/grid_subs_internal.h"
#include "Hydro/io_subs.h"

namespace orvane {

using namespace orvane_glbl;
using orvane_msgp::myrank;
using orvane_msgp::nproc;
using orvane_msgp::parallel_abort;

// Builds the metric and boundary tables of the horizontal grid for the nodes, elements and sides
// held by a process. The stages depend on each other in order: node coordinates and depths are
// read first, elements then get centres, axes, corner coordinates and areas, sides get lengths and
// axes, and boundary segments are cut into local pieces. Results pass through shared grid arrays,
// so side_geometry needs eframe from element_geometry when ics is not 1, and boundary_tables needs
// isdel and isidenode from side_geometry. Bad geometry or input stops the run through
// parallel_abort.
double signa(double x1, double x2, double x3, double y1, double y2, double y3) {
  // The sign carries the orientation: counterclockwise corners (0,0), (1,0), (0,1) give 0.5, the
  // reverse order gives -0.5, and collinear points give 0.
  return ((x1 - x3) * (y2 - y3) - (x2 - x3) * (y1 - y3)) / 2;
}

void compute_ll(double x, double y, double z, double& lon, double& lat) {
  const double r = std::sqrt(x * x + y * y + z * z);
  // Besides the zero vector this catches a radius rounded below |z|, which would put the asin
  // argument outside -1..1.
  if (r == 0 || r < std::abs(z)) {
    errmsg = free_format("COMPUTE_LL: rad=0:", x, y, z, r);
    parallel_abort(errmsg);
  }
  lon = std::atan2(y, x);
  // This is the angle of the position vector itself. Where rearth_eq and rearth_pole differ, it is
  // not the phi from which read_node_coordinates built the point.
  lat = std::asin(z / r);
}

void cross_product(double x1, double y1, double z1, double x2, double y2, double z2, double& x3,
                   double& y3, double& z3) {
  // The outputs are references written one after another, so they must not alias the inputs.
  // (1,0,0) with (0,1,0) gives (0,0,1).
  x3 = y1 * z2 - y2 * z1;
  y3 = x2 * z1 - x1 * z2;
  z3 = x1 * y2 - x2 * y1;
}

namespace grid_detail {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kDegToRad = 0.017453292519943295;

double dot3(const double* a, const double* b) {
  return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

}  // namespace

void read_node_coordinates() {
  for (const auto& [a, text] : {std::pair{&xnd, "AQUIRE_HGRID: x allocation failure"},
                                {&ynd, "AQUIRE_HGRID: y allocation failure"},
                                {&znd, "AQUIRE_HGRID: z allocation failure"},
                                {&dp, "AQUIRE_HGRID: dp allocation failure"},
                                {&xlon, "AQUIRE_HGRID: xlon allocation failure"},
                                {&ylat, "AQUIRE_HGRID: ylat allocation failure"}})
    alloc_or_stop(text, *a, npa);
  FreeReader rd;
  open_hgrid(rd);
  skip_lines(rd, 2);
  std::vector<char> seen;
  table_or_stop("AQUIRE_HGRID: node_seen allocation failure",
                [&] { seen.assign(std::size_t(np_global) + 1, 0); });
  for (int l = 1; l <= np_global; ++l) {
    int i = 0;
    double x = 0, y = 0, d = 0;
    read_or_stop(rd, hgrid_input_error, i, x, y, d);
    // The range check must come first, because i indexes both seen and ipgl below.
    if (i < 1 || i > np_global) {
      errmsg = free_format("AQUIRE_HGRID: check hgrid.gr3: node number out of range:", i);
      parallel_abort(errmsg);
    }
    // With np_global lines, all numbers in range and none repeated, every node is listed exactly
    // once, so no held node can be left without coordinates.
    if (seen[i]) {
      errmsg = free_format("AQUIRE_HGRID: check hgrid.gr3: node listed twice:", i);
      parallel_abort(errmsg);
    }
    seen[i] = 1;
    const llist_type& h = ipgl.head(i);
    // Each process reads the whole node list but stores only the nodes whose head entry carries
    // its own rank.
    if (h.rank != myrank) continue;
    const int ip = h.id;
    dp(ip) = d;
    if (ics == 1) {
      xnd(ip) = x;
      ynd(ip) = y;
    } else {
      lreadll = true;
      const double lam = x * kDegToRad, phi = y * kDegToRad;
      xlon(ip) = lam;
      ylat(ip) = phi;
      // Longitude 90 and latitude 0 give a point at about (0, rearth_eq, 0); at latitude 90 only z
      // remains, equal to rearth_pole.
      xnd(ip) = rearth_eq * std::cos(phi) * std::cos(lam);
      ynd(ip) = rearth_eq * std::cos(phi) * std::sin(lam);
      znd(ip) = rearth_pole * std::sin(phi);
    }
  }
  rd.close();
}

void element_geometry() {
  for (const auto& [a, text] : {std::pair{&xctr, "AQUIRE_HGRID: xctr allocation failure"},
                                {&yctr, "AQUIRE_HGRID: yctr allocation failure"},
                                {&zctr, "AQUIRE_HGRID: zctr allocation failure"},
                                {&area, "AQUIRE_HGRID: area _cv allocation failure"},
                                {&radiel, "AQUIRE_HGRID: radiel allocation failure"},
                                {&dpe, "AQUIRE_HGRID: dpe allocation failure"}})
    alloc_or_stop(text, *a, nea);
  alloc_or_stop("AQUIRE_HGRID: eframe allocation failure", eframe, 3, 3, nea);
  alloc_or_stop("AQUIRE_HGRID: xel allocation failure", xel, 4, nea);
  alloc_or_stop("AQUIRE_HGRID: yel allocation failure", yel, 4, nea);

  // Bad elements are logged and the loop goes on, so one run reports them all before the stop
  // after the loop.
  bool bad = false;
  double max_dot = -1e10;
  for (int ie = 1; ie <= nea; ++ie) {
    const int n = i34(ie);
    dpe(ie) = 1e10;
    for (int j = 1; j <= n; ++j) {
      const int p = elnode(j, ie);
      // The centre is the mean of the corners, summed in place, which relies on the new arrays
      // starting at zero.
      xctr(ie) += xnd(p) / n;
      yctr(ie) += ynd(p) / n;
      if (ics != 1) zctr(ie) += znd(p) / n;
      dpe(ie) = std::min(dpe(ie), dp(p));
    }
    if (ics == 1) {
      for (int j = 1; j <= n; ++j) {
        // In the plane the local corner coordinates are the global ones, not offsets from the
        // centre as in the other branch.
        xel(j, ie) = xnd(elnode(j, ie));
        yel(j, ie) = ynd(elnode(j, ie));
      }
    } else {
      if (myrank == 0) write_line(unit::stdout_unit, " Calling Lat-Lon Coordinate calculation.");
      double lonc = 0, latc = 0;
      compute_ll(xctr(ie), yctr(ie), zctr(ie), lonc, latc);
      // ex points east and ny north at the centre, both of unit length. At longitude and latitude
      // 0 they are (0,1,0) and (0,0,1), and their cross product vz is (1,0,0), pointing outward.
      double ex[3] = {-std::sin(lonc), std::cos(lonc), 0};
      double ny[3] = {-std::sin(latc) * std::cos(lonc), -std::sin(latc) * std::sin(lonc),
                      std::cos(latc)};
      double vz[3];
      cross_product(ex[0], ex[1], ex[2], ny[0], ny[1], ny[2], vz[0], vz[1], vz[2]);
      const double c[3] = {xctr(ie), yctr(ie), zctr(ie)};
      // The outward axis must have a positive component along the centre's position vector.
      const double out = dot3(c, vz);
      if (out <= 0) {
        FreeLine l;
        l.text("AQUIRE_HGRID: orientation wrong:").num(ielg(ie)).num(out);
        for (int j = 1; j <= n; ++j) {
          const int p = elnode(j, ie);
          l.num(xlon(p)).num(ylat(p)).num(xnd(p)).num(ynd(p)).num(znd(p));
        }
        errmsg = l.str();
        parallel_abort(errmsg);
      }
      const double d1 = dot3(ex, vz), d2 = dot3(ex, ny), d3 = dot3(vz, ny);
      const double dmax = std::max({std::abs(d1), std::abs(d2), std::abs(d3)});
      if (dmax > sp(1e-7)) {
        errmsg = free_format("AQUIRE_HGRID: axes wrong", ielg(ie), d1, d2, d3);
        parallel_abort(errmsg);
      }
      max_dot = std::max(max_dot, dmax);
      // The first index of eframe is the Cartesian component, the second the axis: 1 east, 2
      // north, 3 outward.
      for (int m = 0; m < 3; ++m) {
        eframe(m + 1, 1, ie) = ex[m];
        eframe(m + 1, 2, ie) = ny[m];
        eframe(m + 1, 3, ie) = vz[m];
      }
      for (int j = 1; j <= n; ++j) {
        const int p = elnode(j, ie);
        // Corners are taken relative to the centre and projected on the east and north axes; the
        // offset along vz is dropped, so areas are those of the flattened element.
        const double r[3] = {xnd(p) - c[0], ynd(p) - c[1], znd(p) - c[2]};
        xel(j, ie) = dot3(r, ex);
        yel(j, ie) = dot3(r, ny);
      }
    }

    auto sg = [&](int a, int b, int cc) {
      return signa(xel(a, ie), xel(b, ie), xel(cc, ie), yel(a, ie), yel(b, ie), yel(cc, ie));
    };
    area(ie) = sg(1, 2, 3);
    if (area(ie) <= 0) {
      write_line(unit::nonfatal, "AQUIRE_HGRID: negative area at" + fmt_i(ielg(ie), 8));
      bad = true;
      // A triangle needs no further test, while a quad goes on so that its concavity is reported
      // too.
      if (n == 3) continue;
    }
    if (n == 4) {
      // The quad's area is triangle 123 plus 134. All four corner triangles must be positive for a
      // convex quad: with corners (0,0), (2,0), (0.5,0.5), (0,2), triangles 123 and 134 are both
      // 0.5, but 234 is -1 and reveals the dent.
      const double a134 = sg(1, 3, 4), a124 = sg(1, 2, 4), a234 = sg(2, 3, 4);
      area(ie) += a134;
      if (std::min({a134, a124, a234}) <= 0) {
        write_line(unit::nonfatal, free_format("AQUIRE_HGRID: concave quad at ", ielg(ie)));
        bad = true;
      }
    }
    // Radius of the circle with the element's area. The flag stays set after the first bad
    // element, so sqrt never sees a negative area.
    if (!bad) radiel(ie) = std::sqrt(area(ie) / kPi);
  }
  if (bad) parallel_abort("Negative elem. areas; check nonfatal_*");
  if (ics != 1) {
    const double m = orvane_msgp::reduce_max(max_dot, "MPI_Reduce");
    mirror_line(free_format("Max. dot product of 3 axes=", single(m)));
  }
}

void side_geometry() {
  alloc_or_stop("AQUIRE_HGRID: is allocation failure", isdel, 2, nsa);
  alloc_or_stop("AQUIRE_HGRID: isidenode allocation failure", isidenode, 2, nsa);
  alloc_or_stop("AQUIRE_HGRID: xcj allocation failure", xcj, nsa);
  alloc_or_stop("AQUIRE_HGRID: ycj allocation failure", ycj, nsa);
  alloc_or_stop("AQUIRE_HGRID: zcj allocation failure", zcj, nsa);
  alloc_or_stop("AQUIRE_HGRID: dps allocation failure", dps, nsa);
  alloc_or_stop("AQUIRE_HGRID: distj allocation failure", distj, nsa);
  AllocGroup("AQUIRE_HGRID: EL side length allocation failure")(dltxc, nsa)(dltyc, nsa);

  // Element pair and direction of every side: the smaller global element first.
  for (int ie = 1; ie <= nea; ++ie) {
    const int n = i34(ie);
    for (int j = 1; j <= n; ++j) {
      const int isd = elside(j, ie);
      // The side runs from a to b as seen from element ie; its neighbour may meet the same side in
      // the opposite direction.
      const int a = elnode(nxq(1, j, n), ie), b = elnode(nxq(2, j, n), ie);
      const int je = ic3(j, ie);
      // A positive ic3 is a local element, a negative one is minus the global number of an element
      // not held here, and 0 means no neighbour.
      const int jeg = je > 0 ? ielg(je) : -je;
      // Comparing global numbers makes the choice independent of local numbering and of which
      // element is visited last. Element 7 with neighbour -3 stores -3 first and reverses the
      // nodes; a boundary side keeps its sole element first and 0 second.
      if (je != 0 && ielg(ie) >= jeg) {
        isdel(1, isd) = je;
        isdel(2, isd) = ie;
        isidenode(1, isd) = b;
        isidenode(2, isd) = a;
      } else {
        isdel(1, isd) = ie;
        isdel(2, isd) = je;
        isidenode(1, isd) = a;
        isidenode(2, isd) = b;
      }
      xcj(isd) = (xnd(a) + xnd(b)) / 2;
      ycj(isd) = (ynd(a) + ynd(b)) / 2;
      if (ics != 1) zcj(isd) = (znd(a) + znd(b)) / 2;
      dps(isd) = (dp(a) + dp(b)) / 2;
      const double dx = xnd(b) - xnd(a), dy = ynd(b) - ynd(a), dz = znd(b) - znd(a);
      distj(isd) = std::sqrt(dx * dx + dy * dy + dz * dz);
      dltxc(isd) = std::abs(dx);
      dltyc(isd) = std::abs(dy);
      // Later steps divide by the side length, so coincident end nodes stop the run here.
      if (distj(isd) == 0) {
        errmsg = free_format("AQUIRE_HGRID: Zero side", isd);
        parallel_abort(errmsg);
      }
    }
  }

  alloc_or_stop("AQUIRE_HGRID: ssign allocation failure", ssign, 4, nea);
  for (int ie = 1; ie <= nea; ++ie)
    for (int j = 1; j <= i34(ie); ++j) {
      // The first entry may be a negative global number, so both forms are turned into global
      // numbers before comparing.
      const int e1 = isdel(1, elside(j, ie));
      const int g1 = e1 > 0 ? ielg(e1) : -e1;
      if (g1 == 0) {
        errmsg = free_format("First element empty:", ie, ielg(ie), j);
        parallel_abort(errmsg);
      }
      // The element listed first gets +1 and the other -1, matching the side direction that
      // isidenode took from the first element.
      ssign(j, ie) = g1 == ielg(ie) ? 1.0 : -1.0;
    }

  alloc_or_stop("AQUIRE_HGRID: sframe allocation failure", sframe, 3, 3, nsa);
  double max_ts = -1e10, max_zz = -1e10;
  for (int s = 1; s <= nsa; ++s) {
    const int p1 = isidenode(1, s), p2 = isidenode(2, s);
    if (ics == 1) {
      // The first axis is normal to the side, to the right when going from p1 to p2, and the
      // second runs along it. From (0,0) to (1,0) the angle is -90 degrees, giving (0,-1) and
      // (1,0).
      const double th = std::atan2(xnd(p1) - xnd(p2), ynd(p2) - ynd(p1));
      sframe(1, 1, s) = std::cos(th);
      sframe(2, 1, s) = std::sin(th);
      sframe(1, 2, s) = -std::sin(th);
      sframe(2, 2, s) = std::cos(th);
      continue;
    }
    auto fail = [&](const char* what) {
      errmsg = free_format(what, iplg(p1), iplg(p2));
      parallel_abort(errmsg);
    };
    double t[3] = {xnd(p2) - xnd(p1), ynd(p2) - ynd(p1), znd(p2) - znd(p1)};
    double lt = std::sqrt(dot3(t, t));
    if (lt == 0) fail("AQUIRE_HGRID: 0 ys-vector");
    for (double& v : t) v /= lt;
    // The vertical axis of a side is the direction from the origin to its midpoint.
    double z[3] = {xcj(s), ycj(s), zcj(s)};
    const double lz = std::sqrt(dot3(z, z));
    if (lz == 0) fail("AQUIRE_HGRID: 0 zs-vector");
    for (double& v : z) v /= lz;
    double nrm[3];
    // Along-side cross vertical gives the same right-hand normal as in the plane. It is normalised
    // again because t and z need not be exactly perpendicular.
    cross_product(t[0], t[1], t[2], z[0], z[1], z[2], nrm[0], nrm[1], nrm[2]);
    const double ln = std::sqrt(dot3(nrm, nrm));
    if (ln == 0) fail("AQUIRE_HGRID: 0 xs-vector");
    for (double& v : nrm) v /= ln;
    for (int m = 0; m < 3; ++m) {
      sframe(m + 1, 1, s) = nrm[m];
      sframe(m + 1, 2, s) = t[m];
      sframe(m + 1, 3, s) = z[m];
    }
    // This misalignment is only measured and reported, not corrected and not a reason to stop.
    max_ts = std::max(max_ts, std::abs(dot3(t, z)));
    // Beyond ns the first element may be a negative global number, which cannot index eframe.
    if (s <= ns) {
      const int e1 = isdel(1, s);
      const double ez[3] = {eframe(1, 3, e1), eframe(2, 3, e1), eframe(3, 3, e1)};
      max_zz = std::max(max_zz, std::abs(dot3(z, ez) - 1));
    }
  }
  if (ics != 1) {
    const double m1 = orvane_msgp::reduce_max(max_zz, "MPI_Reduce");
    const double m2 = orvane_msgp::reduce_max(max_ts, "MPI_Reduce");
    mirror_line(free_format("Max. deviation between ze and zs axes=", single(m1)));
    mirror_line(free_format("Max. dot prod. between ys and zs axes=", single(m2)));
  }
}

namespace {

// Local index of a global node in this process's augmented domain, 0 outside.
inline int local_node(int g) {
  return local_of(ipgl, g);
}

// The pieces of the global segments inside the domain: maximal runs of consecutive segment
// nodes held here. new_piece(k, i) at the first node of a run (node i of segment k), then
// node(p, i) at every node of it (local index p).
template <class NewPiece, class Node>
void walk_pieces(int nseg, const Array1<int>& count, const Array2<int>& nodes, NewPiece new_piece,
                 Node node) {
  for (int k = 1; k <= nseg; ++k) {
    // Reset for every segment, so a piece never spans two segments.
    bool prev_in = false;
    for (int i = 1; i <= count(k); ++i) {
      const int p = local_node(nodes(k, i));
      if (p == 0) {
        // A node outside the domain ends the run. If nodes 5, 6, 8 of the segment 5, 6, 7, 8 are
        // held, the pieces are 5, 6 and 8.
        prev_in = false;
        continue;
      }
      if (!prev_in) new_piece(k, i);
      node(p, i);
      prev_in = true;
    }
  }
}

}  // namespace

// Cuts the global open and land segments into local pieces, then flags boundary nodes and sides.
// Each kind is walked twice with walk_pieces, first to size the arrays and then to fill them, so
// both walks must see the same segments and the same local numbering.
void boundary_tables() {
  // Open pieces: counted, then filled.
  nope = neta = mnond = 0;
  std::vector<int> npieces;
  table_or_stop("AQUIRE_HGRID: iopegl allocation failure",
                [&] { npieces.assign(std::size_t(nope_global) + 1, 0); });
  int run = 0;
  walk_pieces(
      nope_global, nond_global, iond_global,
      [&](int k, int) {
        ++nope, ++npieces[std::size_t(k)];
        run = 0;
      },
      [&](int, int) {
        // Counts entries, not distinct nodes: a node on two segments is counted twice.
        ++neta;
        mnond = std::max(mnond, ++run);
      });
  mnopep = 0;
  for (int k = 1; k <= nope_global; ++k) mnopep = std::max(mnopep, npieces[std::size_t(k)]);
  alloc_or_stop("AQUIRE_HGRID: iopegl allocation failure", iopegl, Ext(0, mnopep), nope_global);
  alloc_or_stop("AQUIRE_HGRID: iopelg allocation failure", iopelg, nope);
  alloc_or_stop("AQUIRE_HGRID: nond allocation failure", nond, nope);
  alloc_or_stop("AQUIRE_HGRID: iond allocation failure", iond, nope, mnond);
  const int npieces_total = nope;
  // nope is reused as the number of the current piece and ends the second walk at its counted
  // value again.
  nope = 0;
  // The guards tell a segment's first node from later ones by the text.
  auto later = [](int i) { return std::string(i == 1 ? "" : " (2)"); };
  walk_pieces(
      nope_global, nond_global, iond_global,
      [&](int k, int i) {
        ++nope;
        if (nope > npieces_total) parallel_abort("AQUIRE_HGRID: nope>jj" + later(i));
        iopelg(nope) = k;
        // Row 0 of iopegl holds the number of pieces of segment k, and the rows after it their
        // local piece numbers; iopelg is the reverse map.
        if (++iopegl(0, k) > mnopep) parallel_abort("AQUIRE_HGRID: iopegl(0,k)>mnopep" + later(i));
        iopegl(iopegl(0, k), k) = nope;
      },
      [&](int p, int i) {
        // nond doubles as the fill position, so it has to start at zero.
        if (++nond(nope) > mnond) {
          errmsg = free_format("AQUIRE_HGRID: nond(nope)>mnond" + later(i), nond(nope), mnond);
          parallel_abort(errmsg);
        }
        iond(nope, nond(nope)) = p;
      });

  // Land pieces, the same way.
  nland = nvel = mnlnd = 0;
  walk_pieces(
      nland_global, nlnd_global, ilnd_global,
      [&](int, int) {
        ++nland;
        run = 0;
      },
      [&](int, int) {
        ++nvel;
        mnlnd = std::max(mnlnd, ++run);
      });
  alloc_or_stop("AQUIRE_HGRID: nlnd allocation failure", nlnd, nland);
  alloc_or_stop("AQUIRE_HGRID: ilnd allocation failure", ilnd, nland, mnlnd);
  int piece = 0;
  walk_pieces(
      nland_global, nlnd_global, ilnd_global, [&](int, int) { ++piece; },
      [&](int p, int) { ilnd(piece, ++nlnd(piece)) = p; });

  // Open segments and positions of each node.
  alloc_or_stop("AQUIRE_HGRID: isbnd allocation failure", isbnd, Ext(-2, 2), npa);
  for (int k = 1; k <= nope_global; ++k)
    for (int i = 1; i <= nond_global(k); ++i) {
      const int p = local_node(iond_global(k, i));
      if (p == 0) continue;
      // Slots 1 and 2 hold the open segments of a node, slots -1 and -2 its position in each. A
      // corner shared by two segments fills both pairs; a third segment stops the run.
      if (isbnd(1, p) == 0) {
        isbnd(1, p) = k;
        isbnd(-1, p) = i;
      } else if (isbnd(2, p) == 0) {
        isbnd(2, p) = k;
        isbnd(-2, p) = i;
      } else {
        errmsg = free_format("agquire_hgrid: node on more than 2 open bnds:", iplg(p));
        parallel_abort(errmsg);
      }
    }
  for (int k = 1; k <= nland_global; ++k)
    for (int i = 1; i <= nlnd_global(k); ++i) {
      const int p = local_node(ilnd_global(k, i));
      // Runs after the open segments, so a node on both kinds keeps its open segment and -1 marks
      // land only.
      if (p != 0 && isbnd(1, p) == 0) isbnd(1, p) = -1;
    }

  // Side flags.
  alloc_or_stop("AQUIRE_HGRID: isbs allocation failure", isbs, nsa);
  for (int k = 1; k <= nope_global; ++k)
    for (int i = 1; i < nond_global(k); ++i) {
      const int p = local_node(iond_global(k, i)), q = local_node(iond_global(k, i + 1));
      // A side can only be held here if both its end nodes are.
      if (p == 0 || q == 0) continue;
      bool found = false;
      // The side is searched among the elements around p. If none of them has it, no flag is set.
      for (int m = 1; m <= nne(p) && !found; ++m) {
        const int ie = indel(m, p);
        if (ie <= 0) continue;
        for (int j = 1; j <= i34(ie); ++j) {
          const int s = elside(j, ie);
          const int a = isidenode(1, s), b = isidenode(2, s);
          if (!((a == p && b == q) || (a == q && b == p))) continue;
          // A side on an open boundary has no second element; any other value means the segment
          // crosses the interior of the grid.
          if (isdel(2, s) != 0) {
            auto glob = [](int e) { return e > 0 ? ielg(e) : -e; };
            errmsg = free_format("aquire_hgrid: impossible (1)", iplg(p), iplg(q), isdel(1, s),
                                 isdel(2, s), glob(isdel(1, s)), glob(isdel(2, s)), ielg(ie),
                                 iplg(a), iplg(b));
            parallel_abort(errmsg);
          }
          isbs(s) = k;
          found = true;
          break;
        }
      }
    }
  // Boundary sides left without an open segment become land, -1; sides with a second element stay
  // 0. This has to follow the open pass.
  for (int s = 1; s <= nsa; ++s)
    if (isdel(2, s) == 0 && isbs(s) == 0) isbs(s) = -1;

  // Reports.
  mirror_line("\n**********Global Boundary Sizes**********");
  mirror_line("    nope    neta   nland    nvel");
  mirror_line(fmt_i(nope_global, 8) + fmt_i(neta_global, 8) + fmt_i(nland_global, 8) +
              fmt_i(nvel_global, 8));
  const int counts[4] = {nope, neta, nland, nvel};
  // Gathers from every rank, so all processes must reach this call.
  report_rank_table(counts, "AQUIRE_HGRID: isbuf allocation failure",
                    "AQUIRE_HGRID: gather subdomain bnd size",
                    "\n**********Augmented Subdomain Boundary Sizes**********",
                    "    rank    nope    neta   nland    nvel", 8);
  mirror_line("");
  orvane_msgp::parallel_barrier();
  if (nproc == 1 && ipre != 0) write_obe();
}

}  // namespace grid_detail
}  // namespace orvane
