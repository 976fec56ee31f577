// Stage 11: horizontal viscosity. Reads su2, sv2, the side levels and wet/dry states; leaves
// d2uv (zero with ihorcon 0), from a Laplacian of the side velocities (ihorcon 1) or that
// Laplacian applied twice (ihorcon 2), each over the sides of the side's two elements.

#include "Core/orvane_alloc.h"
#include "Core/orvane_format.h"
#include "Core/orvane_glbl.h"
#include "Core/orvane_log.h"
#include "Core/orvane_msgp.h"
#include "Hydro/hydraulic_structures.h"
#include "Hydro/misc_subs.h"
#include "Hydro/orvane_step.h"
#include "Hydro/stop_run.h"

namespace orvane {

using namespace orvane_glbl;

namespace {

// vinter's layout of a profile: values of one level at a stride of kProfileLd.
constexpr int kProfileLd = 100;

// The field a pass works on: component c (1, 2) at level k of side s.
struct Field {
  const Array2<double>* u = nullptr;  // su2 and sv2, or
  const Array2<double>* v = nullptr;
  const Array3<double>* uv = nullptr;  // swild98
  double at(int c, int k, int s) const {
    if (uv) return (*uv)(c, k, s);
    return c == 1 ? (*u)(k, s) : (*v)(k, s);
  }
};

// One Laplacian pass over the resident sides that are wet and not closed by a structure:
// at each level above the side's bottom, the sum over its wet elements of the values of the
// two sides sharing a node with it (interpolated to its height) minus count times its own
// value goes to store(component, level, side, value). profile: vinter's work area of four
// sides (kProfileLd, nvrt, 4).
template <class Store>
void laplacian(const Field& f, Array3<double>& profile, const char* lost_side, Store store) {
  const bool structures = ihydraulics != 0 && hydraulic_structures::nhtblocks >= 1;
  for (int j = 1; j <= ns; ++j) {
    if (idry_s(j) == 1) continue;
    if (structures && isblock_sd(1, j) != 0) continue;

    // The sides of the wet elements that share a node with j, in the order they are summed.
    int nbr[4] = {}, count = 0;
    for (int m = 1; m <= 2; ++m) {
      const int ie = isdel(m, j);
      if (ie < 1 || idry_e(ie) == 1) continue;
      const int l = lindex_s(j, ie);
      if (l == 0) stop_run(lost_side);
      const int n = i34(ie);
      nbr[count++] = elside(nxq(1, l, n), ie);
      nbr[count++] = elside(nxq(n - 1, l, n), ie);
    }
    for (int t = 0; t < count; ++t) {
      double* area = profile.ptr(1, 1, t + 1);
      for (int k = kbs(nbr[t]); k <= nvrt; ++k) {
        area[(k - 1) * kProfileLd] = f.at(1, k, nbr[t]);
        area[(k - 1) * kProfileLd + 1] = f.at(2, k, nbr[t]);
      }
    }

    for (int k = kbs(j) + 1; k <= nvrt; ++k) {
      double sum[2] = {0, 0};
      for (int t = 0; t < count; ++t) {
        const int s = nbr[t];
        double val[2];
        int below = 0;
        vinter(kProfileLd, nvrt, 2, zs(k, j), kbs(s), nvrt, k, zs.ptr(1, s),
               profile.ptr(1, 1, t + 1), val, below);
        sum[0] += val[0], sum[1] += val[1];
      }
      for (int c = 1; c <= 2; ++c) store(c, k, j, sum[c - 1] - count * f.at(c, k, j));
    }
  }
}

}  // namespace

void step_hvis(int) {
  d2uv.fill(0);

  if (ihorcon != 0) {
    Array3<double> swild98, profile;
    AllocGroup("MAIN: fail to allocate swild98 (3)")(swild98, 2, nvrt, nsa)(profile, kProfileLd,
                                                                            nvrt, 4);
    Field vel;
    vel.u = &su2, vel.v = &sv2;
    laplacian(vel, profile, "STEP: Cannot find a side", [&](int c, int k, int j, double x) {
      d2uv(c, k, j) = hvis_coef0 * x / dt;
      swild98(c, k, j) = x;
    });
    orvane_msgp::exchange_s3d_2(d2uv);
    orvane_msgp::exchange_s3d_2(swild98);

    // The Laplacian of the Laplacian, with the opposite sign.
    if (ihorcon == 2) {
      d2uv.fill(0);
      Field lap;
      lap.uv = &swild98;
      laplacian(lap, profile, "STEP: Cannot find a side(2)",
                [&](int c, int k, int j, double x) { d2uv(c, k, j) = -hvis_coef0 * x / dt; });
      orvane_msgp::exchange_s3d_2(d2uv);
    }
  }
  mirror_line(free_format("done horizontal viscosity... "));
}

}  // namespace orvane
