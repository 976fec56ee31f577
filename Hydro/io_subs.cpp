#include "Hydro/io_subs.h"

#include "Core/orvane_format.h"
#include "Core/orvane_glbl.h"
#include "Core/orvane_msgp.h"
#include "Core/orvane_read.h"

namespace orvane {

using orvane_glbl::errmsg;
using orvane_msgp::parallel_abort;

namespace {

constexpr std::size_t kParamLine = 90;  // only this much of a line counts

std::string_view first_item(std::string_view v) {
  std::size_t b = 0;
  while (b < v.size() && (v[b] == ' ' || v[b] == ',')) ++b;
  std::size_t e = b;
  while (e < v.size() && v[e] != ' ' && v[e] != ',') ++e;
  return v.substr(b, e - b);
}

}  // namespace

void get_param(std::string_view fname, std::string_view key, int itype, int& ivar,
               double& rvar, std::string& svar) {
  std::string_view k = key;
  while (!k.empty() && k.front() == ' ') k.remove_prefix(1);
  k = trim_right(k.substr(0, std::min(k.size(), kParamLine)));

  FreeReader rd;
  if (!rd.open(std::string(fname))) {
    errmsg = free_format("get_param: cannot open ", fname, " to read ", k);
    parallel_abort(errmsg);
  }
  std::string raw;
  while (rd.read_line(raw)) {
    std::string_view line(raw);
    line = line.substr(0, std::min(line.size(), kParamLine));
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    line = trim_right(line);
    if (line.empty() || line.front() == '!') continue;
    const std::size_t ep = line.find('=');
    const std::size_t cp = line.find('!');
    const std::size_t e = ep == std::string_view::npos ? 0 : ep + 1;  // 1-based, 0 absent
    const std::size_t c = cp == std::string_view::npos ? 0 : cp + 1;
    if (c != 0 && c <= e + 1) parallel_abort("READ_PARAM: comments before =");
    const std::string_view lkey = e > 1 ? trim_right(line.substr(0, e - 1)) : std::string_view();
    if (lkey.empty() || lkey != k) continue;

    std::string_view val = c != 0 ? line.substr(e, c - 1 - e) : line.substr(e);
    while (!val.empty() && val.front() == ' ') val.remove_prefix(1);
    val = trim_right(val);
    switch (itype) {
      case 0:
        svar = pad_to(val, 2);
        break;
      case 1: {
        const std::string_view it = first_item(val);
        if (!parse_int(it, ivar)) {
          errmsg = free_format("get_param: bad integer for ", k, " in ", fname, ": '", it, "'");
          parallel_abort(errmsg);
        }
        break;
      }
      case 2: {
        const std::string_view it = first_item(val);
        if (!parse_real(it, rvar)) {
          errmsg = free_format("get_param: bad number for ", k, " in ", fname, ": '", it, "'");
          parallel_abort(errmsg);
        }
        break;
      }
      default:
        errmsg = free_format("read_param: unknown type:", itype);
        parallel_abort(errmsg);
    }
    return;
  }
  errmsg = free_format("Failed to find parameter:", key);
  parallel_abort(errmsg);
}

}  // namespace orvane
