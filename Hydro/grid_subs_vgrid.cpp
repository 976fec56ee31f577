// Vertical grid: vgrid.in in both layouts and the S stretching function.
#include <cmath>
#include <string>
#include <string_view>
#include <vector>

#include "Core/orvane_alloc.h"
#include "Core/orvane_msgp.h"
#include "Core/orvane_read.h"
#include "Hydro/grid_subs.h"

namespace orvane {

using namespace orvane_glbl;
using orvane_msgp::parallel_abort;

namespace {

constexpr double kMinHs = 6;  // shallowest accepted transition depth [m]
constexpr double kMinHc = 5;  // smallest accepted h_c [m]

constexpr std::string_view kInputError = "AQUIRE_VGIRD: input error: ";

void skip_line(FreeReader& rd) {
  std::string line;
  read_line_or_stop(rd, kInputError, line);
}

}  // namespace

void aquire_vgrid() {
  FreeReader rd;
  if (!rd.open("vgrid.in")) parallel_abort("AQUIRE_VGIRD: open(19) failure");
  int iv = 0;
  read_or_stop(rd, kInputError, iv);

  // A second call starts from nothing.
  release(ztot, sigma, cs, dcs);

  if (iv == 2) {
    int nv = 0, k = 0;
    double hs = 0;
    read_or_stop(rd, kInputError, nv, k, hs);
    if (nv < 2) parallel_abort("nvrt<2");
    // kz beyond nvrt would put levels outside the arrays.
    if (k < 1 || k > nv) {
      errmsg = free_format("Wrong kz:", k);
      parallel_abort(errmsg);
    }
    if (hs < kMinHs) {
      errmsg = free_format("h_s needs to be larger:", hs);
      parallel_abort(errmsg);
    }
    ivcor = 2;
    nvrt = nv;
    kz = k;
    h_s = hs;
    AllocGroup("AQUIRE_VGIRD: ztot allocation failure")(ztot, nvrt)(sigma, nvrt)(cs, nvrt)(dcs,
                                                                                           nvrt);

    skip_line(rd);
    for (int j = 1; j <= kz - 1; ++j) {
      int idx = 0;
      read_or_stop(rd, kInputError, idx, ztot(j));
      if (ztot(j) >= -h_s) {
        errmsg = free_format("Illegal Z level:", j);
        parallel_abort(errmsg);
      }
      if (j >= 2 && ztot(j - 1) >= ztot(j)) {
        errmsg = free_format("z-level inverted:", j);
        parallel_abort(errmsg);
      }
    }
    skip_line(rd);
    ztot(kz) = -h_s;
    nsig = nvrt - kz + 1;

    skip_line(rd);
    read_or_stop(rd, kInputError, h_c, theta_b, theta_f);
    if (h_c < kMinHc || h_c >= h_s) {
      errmsg = free_format("h_c needs to be larger:", h_c);
      parallel_abort(errmsg);
    }
    if (theta_b < 0 || theta_b > 1) {
      errmsg = free_format("Wrong theta_b:", theta_b);
      parallel_abort(errmsg);
    }
    if (theta_f <= 0) {
      errmsg = free_format("Wrong theta_f:", theta_f);
      parallel_abort(errmsg);
    }
    s_con1 = std::sinh(theta_f);
    sigma(1) = -1;
    sigma(nsig) = 0;

    skip_line(rd);
    for (int kk = kz + 1; kk <= nvrt - 1; ++kk) {
      const int j = kk - kz + 1;
      int idx = 0;
      read_or_stop(rd, kInputError, idx, sigma(j));
      if (sigma(j - 1) >= sigma(j) || sigma(j) >= 0) {
        errmsg = free_format("Check sigma levels at:", kk, sigma(j), sigma(j - 1));
        parallel_abort(errmsg);
      }
    }
    skip_line(rd);
    rd.close();

    const double f = theta_f, b = theta_b;
    for (int j = 1; j <= nsig; ++j) {
      const double s = sigma(j);
      const double ch = std::cosh(f * (s + 0.5));
      cs(j) = (1 - b) * std::sinh(f * s) / std::sinh(f) +
              b * (std::tanh(f * (s + 0.5)) - std::tanh(f * 0.5)) / (2 * std::tanh(f * 0.5));
      dcs(j) = (1 - b) * f * std::cosh(f * s) / std::sinh(f) +
               b * f / (2 * std::tanh(f * 0.5) * ch * ch);
    }
  } else if (iv == 1) {
    int nv = 0;
    read_or_stop(rd, kInputError, nv);
    rd.close();
    if (nv < 2) parallel_abort("nvrt<2");
    ivcor = 1;
    nvrt = nv;
    AllocGroup("AQUIRE_VGIRD: ztot allocation failure (2)")(ztot, nvrt)(sigma, nvrt);
    kz = 1;
    h_s = h_c = theta_b = theta_f = 0;
  } else {
    parallel_abort("VGRID: Unknown ivcor");
  }
}

void read_vgrid_nodes(bool with_sigma, int& nvrt_out,
                      const std::function<void(int node, int kb, const double* sig)>& per_node) {
  FreeReader rd;
  if (!rd.open("vgrid.in")) parallel_abort("AQUIRE_VGIRD: open(19) failure");
  skip_line(rd);
  int nv = 0;
  read_or_stop(rd, kInputError, nv);
  nvrt_out = nv;
  std::vector<double> sig(std::size_t(nv > 0 ? nv : 0) + 1, 0.0);
  for (int i = 1; i <= np_global; ++i) {
    int inode = 0, kb = 0;
    read_or_stop(rd, kInputError, inode, kb);
    if (kb < 1 || kb > nv) {
      errmsg = free_format("Check vgrid.in: bottom level out of 1..nvrt at node", i, kb);
      parallel_abort(errmsg);
    }
    // The S values continue the same read, so a wrapped line is taken whole; they are read
    // even when not wanted, else a continuation line would be taken for the next node.
    for (int k = kb; k <= nv; ++k)
      if (!rd.item(sig[std::size_t(k)])) read_failure(rd, kInputError);
    per_node(i, kb, with_sigma ? sig.data() : nullptr);
  }
  rd.close();
}

}  // namespace orvane
