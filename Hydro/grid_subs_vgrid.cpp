// Vertical grid: vgrid.in in both layouts and the S stretching function.
#include <cmath>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "Core/orvane_alloc.h"
#include "Core/orvane_msgp.h"
#include "Core/orvane_read.h"
#include "Hydro/grid_subs.h"
#include "Hydro/grid_subs_internal.h"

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

void check_bottom_level(int node, int kb, int nv) {
  if (kb >= 1 && kb <= nv) return;
  errmsg = free_format("Check vgrid.in: bottom level out of 1..nvrt at node", node, kb);
  parallel_abort(errmsg);
}

[[noreturn]] void wrong_theta_f() {
  errmsg = free_format("Wrong theta_f:", theta_f);
  parallel_abort(errmsg);
}

// The line of node 1, where the file holds node lines, must hold the values of levels
// kb .. nv: a corrupted nvrt of the per-node layout stops before it sizes the arrays.
void check_first_node_line(FreeReader& rd, int nv) {
  const std::size_t pos = rd.tell();
  const int no = rd.tell_line();
  std::string line;
  bool any = false;
  while (!any && rd.read_line(line)) any = !grid_detail::is_empty_line(line);
  rd.seek(pos, no);
  if (!any) return;
  int kb = 0;
  read_numbered_or_stop(rd, kInputError, "node", 1, kb);
  check_bottom_level(1, kb, nv);
  for (int k = kb; k <= nv; ++k) {
    double v = 0;
    if (rd.item(v)) continue;
    if (!rd.at_end()) read_failure(rd, kInputError);
    errmsg = free_format(kInputError, rd.path() + " line 2: nvrt " + std::to_string(nv) +
                                          " needs " + std::to_string(nv - kb + 1) +
                                          " values on the line of node 1, the file ends first");
    parallel_abort(errmsg);
  }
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
    nsig = nvrt - kz + 1;

    // The levels are gathered as their lines are read and the arrays created once the file
    // has shown them all: a corrupted nvrt or kz runs into the end of the file instead of
    // sizing memory, and the checks still meet the first bad value first.
    std::vector<double> z, s;  // Z levels 1 .. kz-1, S levels 2 .. nsig-1
    const auto keep = [](std::vector<double>& v, double x) {
      orvane::create_or_stop("AQUIRE_VGIRD: ztot allocation failure", [&] { v.push_back(x); });
    };
    skip_line(rd);
    for (int j = 1; j <= kz - 1; ++j) {
      int idx = 0;
      double zj = 0;
      read_or_stop(rd, kInputError, idx, zj);
      if (zj >= -h_s) {
        errmsg = free_format("Illegal Z level:", j);
        parallel_abort(errmsg);
      }
      if (j >= 2 && z.back() >= zj) {
        errmsg = free_format("z-level inverted:", j);
        parallel_abort(errmsg);
      }
      keep(z, zj);
    }
    skip_line(rd);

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
    if (theta_f <= 0) wrong_theta_f();
    // A large theta_f passes the check above but overflows the stretching.
    s_con1 = std::sinh(theta_f);
    if (!std::isfinite(s_con1)) wrong_theta_f();

    skip_line(rd);
    for (int kk = kz + 1; kk <= nvrt - 1; ++kk) {
      int idx = 0;
      double sj = 0;
      read_or_stop(rd, kInputError, idx, sj);
      const double below = s.empty() ? -1.0 : s.back();
      if (below >= sj || sj >= 0) {
        errmsg = free_format("Check sigma levels at:", kk, sj, below);
        parallel_abort(errmsg);
      }
      keep(s, sj);
    }
    skip_line(rd);
    rd.close();

    AllocGroup("AQUIRE_VGIRD: ztot allocation failure")(ztot, nvrt)(sigma, nvrt)(cs, nvrt)(dcs,
                                                                                           nvrt);
    for (int j = 1; j <= kz - 1; ++j) ztot(j) = z[std::size_t(j - 1)];
    ztot(kz) = -h_s;
    sigma(1) = -1;
    for (int j = 2; j <= nsig - 1; ++j) sigma(j) = s[std::size_t(j - 2)];
    sigma(nsig) = 0;

    const double f = theta_f, b = theta_b;
    for (int j = 1; j <= nsig; ++j) {
      const double s = sigma(j);
      const double ch = std::cosh(f * (s + 0.5));
      cs(j) = (1 - b) * std::sinh(f * s) / std::sinh(f) +
              b * (std::tanh(f * (s + 0.5)) - std::tanh(f * 0.5)) / (2 * std::tanh(f * 0.5));
      dcs(j) = (1 - b) * f * std::cosh(f * s) / std::sinh(f) +
               b * f / (2 * std::tanh(f * 0.5) * ch * ch);
      // A theta_f so small that tanh(theta_f / 2) underflows divides by zero.
      if (!std::isfinite(cs(j)) || !std::isfinite(dcs(j))) wrong_theta_f();
    }
  } else if (iv == 1) {
    int nv = 0;
    read_or_stop(rd, kInputError, nv);
    if (nv < 2) parallel_abort("nvrt<2");
    check_first_node_line(rd, nv);
    rd.close();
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
    int kb = 0;
    read_numbered_or_stop(rd, kInputError, "node", i, kb);
    check_bottom_level(i, kb, nv);
    // The S values continue the same read, so a wrapped line is taken whole; they are read
    // even when not wanted, else a continuation line would be taken for the next node.
    for (int k = kb; k <= nv; ++k)
      if (!rd.item(sig[std::size_t(k)])) read_failure(rd, kInputError);
    per_node(i, kb, with_sigma ? sig.data() : nullptr);
  }
  rd.close();
}

}  // namespace orvane
