// The state dump written by state_probe (outputs/state_<rank>.txt, one per process) and its
// comparison between two runs (state_compare). Lines of a dump:
//   stage N step S through T nproc P rank R
//   V name v...                     run-wide values, equal on every process
//   R name v...                     per-process values (several lines per name allowed)
//   A name lb:ub ...                bounds of a state array on this process, - if not allocated
//   E|N|S global r|g name=v,v ...   one line per local element, node, side (resident or ghost)
// V, R, A sorted by name, then E, N, S. Reals with 17 significant digits, texts quoted
// (trailing blanks cut, NUL as \0), logicals T/F, several values in storage order.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "Core/orvane_array.h"
#include "Core/orvane_format.h"
#include "Core/orvane_glbl.h"
#include "Core/orvane_msgp.h"
#include "Core/orvane_read.h"

namespace state_dump {

// ---------------------------------------------------------------- writing
inline std::string real(double v) {
  char b[48];
  std::snprintf(b, sizeof b, "%.16e", v);
  return b;
}

inline std::string text(std::string_view s) {
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  std::string r = "\"";
  for (char c : s) {
    if (c == '\0')
      r += "\\0";
    else if (c == '"' || c == '\\')
      r += {'\\', c};
    else
      r += c;
  }
  return r + '"';
}

template <class T>
std::string value(const T& v) {
  if constexpr (std::is_same_v<T, bool>)
    return v ? "T" : "F";
  else if constexpr (std::is_integral_v<T>)
    return std::to_string(v);
  else if constexpr (std::is_floating_point_v<T>)
    return real(double(v));
  else
    return text(v);
}

// Values joined by `sep` (blanks on V and R lines, commas in an entity field).
template <class It>
std::string join(It first, It last, char sep) {
  std::string r;
  for (It it = first; it != last; ++it) {
    if (it != first) r += sep;
    r += value(*it);
  }
  return r;
}

template <class T, int N>
std::string bounds(const orvane::Array<T, N>& a) {
  if (!a.allocated()) return "-";
  std::string r;
  for (int d = 1; d <= N; ++d) {
    if (d > 1) r += ' ';
    r += std::to_string(a.lbound(d)) + ":" + std::to_string(a.ubound(d));
  }
  return r;
}

// One entity line: "K global r|g name=v,v ..." with the fields given (already joined).
inline std::string entity_line(char kind, std::int64_t global, bool resident,
                               const std::vector<std::pair<std::string, std::string>>& fields) {
  std::string r = std::string(1, kind) + ' ' + std::to_string(global) + (resident ? " r" : " g");
  for (const auto& [name, vals] : fields) r += ' ' + name + '=' + vals;
  return r;
}

// ---------------------------------------------------------------- reading
struct Where {
  std::string file;
  int line = 0;
  std::string str() const { return line > 0 ? file + ":" + std::to_string(line) : file; }
};
using Values = std::vector<std::string>;  // tokens as written
struct Copy {
  Values vals;
  Where at;
};
struct Header {
  Values key;  // stage, step, through: compared
  Where at;
};
using EntityKey = std::pair<char, std::int64_t>;  // kind, global number

// Everything of one run that is compared: per file its header and V lines, per entity the
// copies of each field.
struct Run {
  std::string dir;
  std::vector<Header> headers;
  std::vector<std::map<std::string, Copy>> vlines;
  std::map<EntityKey, std::map<std::string, std::vector<Copy>>> entities;
  std::map<EntityKey, Where> first_at;
};

[[noreturn]] inline void bad_dump(const Where& at, std::string_view what) {
  orvane_glbl::errmsg = "state_compare: " + at.str() + ": " + std::string(what);
  orvane_msgp::parallel_abort(orvane_glbl::errmsg);
}

// Splits at `sep` (or blanks when sep is ' ') outside quotes; false on an open quote.
inline bool split(std::string_view s, char sep, Values& out) {
  out.clear();
  std::string cur;
  bool quoted = false, any = false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (quoted) {
      cur += c;
      if (c == '\\' && i + 1 < s.size()) {
        cur += s[++i];
      } else if (c == '"') {
        quoted = false;
      }
    } else if (c == sep || (sep == ' ' && c == '\t')) {
      if (any || sep != ' ') out.push_back(cur);
      cur.clear();
      any = false;
    } else {
      cur += c;
      any = true;
      quoted = c == '"';
    }
  }
  if (any || (sep != ' ' && !s.empty())) out.push_back(cur);
  return !quoted;
}

enum class Kind { text, integer, logical, real, bad };
inline Kind kind_of(const std::string& t) {
  if (t.size() >= 2 && t.front() == '"' && t.back() == '"') return Kind::text;
  if (t == "T" || t == "F") return Kind::logical;
  std::int64_t i = 0;
  if (orvane::parse_int64(t, i)) return Kind::integer;
  double d = 0;
  if (orvane::parse_real(t, d)) return Kind::real;
  return Kind::bad;
}

inline void check_values(const Values& v, const Where& at) {
  for (const auto& t : v)
    if (kind_of(t) == Kind::bad) bad_dump(at, "not a value: " + t);
}

// The part of a dump's file name after the rank: "" for state_<rank>.txt, "_<step>" for the
// per-step dumps state_<rank>_<step>.txt; false when the name is no dump's.
inline bool dump_suffix(const std::string& n, std::string& suffix) {
  if (n.rfind("state_", 0) != 0 || n.size() <= 10 || n.substr(n.size() - 4) != ".txt") return false;
  const std::string mid = n.substr(6, n.size() - 10);
  const std::size_t u = mid.find('_');
  suffix = u == std::string::npos ? "" : mid.substr(u);
  return true;
}

// The suffixes of the dumps in DIR/outputs, each once.
inline std::set<std::string> dump_suffixes(const std::string& dir) {
  namespace fs = std::filesystem;
  std::set<std::string> out;
  std::error_code ec;
  std::string sfx;
  for (const auto& e : fs::directory_iterator(fs::path(dir) / "outputs", ec))
    if (dump_suffix(e.path().filename().string(), sfx)) out.insert(sfx);
  return out;
}

// The dump of DIR/outputs whose files carry `suffix` (dump_suffix), one file per process.
inline Run read_run(const std::string& dir, const std::string& suffix = "") {
  namespace fs = std::filesystem;
  Run run;
  run.dir = dir;
  std::vector<std::string> files;
  std::error_code ec;
  std::string sfx;
  for (const auto& e : fs::directory_iterator(fs::path(dir) / "outputs", ec)) {
    if (dump_suffix(e.path().filename().string(), sfx) && sfx == suffix)
      files.push_back(e.path().string());
  }
  std::sort(files.begin(), files.end());
  if (files.empty()) bad_dump({dir, 0}, "no outputs/state_*.txt");
  for (const auto& f : files) {
    orvane::FreeReader rd;
    if (!rd.open(f)) bad_dump({f, 0}, "cannot read");
    std::string line;
    Values tok;
    auto& vl = run.vlines.emplace_back();
    while (!rd.at_end()) {
      if (!rd.read_line(line)) bad_dump({f, rd.line_no()}, rd.error());
      const Where at{f, rd.line_no()};
      if (!split(line, ' ', tok)) bad_dump(at, "open quote");
      if (at.line == 1) {
        const char* keys[] = {"stage", "step", "through", "nproc", "rank"};
        bool ok = tok.size() == 10;
        for (int k = 0; ok && k < 5; ++k)
          ok = tok[2 * k] == keys[k] && kind_of(tok[2 * k + 1]) == Kind::integer;
        if (!ok) bad_dump(at, "not a dump header");
        run.headers.push_back({{tok[1], tok[3], tok[5]}, at});
        continue;
      }
      if (tok.size() < 2 || tok[0].size() != 1) bad_dump(at, "not a dump line");
      const char k = tok[0][0];
      if (k == 'R' || k == 'A') continue;
      if (k == 'V') {
        Copy c{Values(tok.begin() + 2, tok.end()), at};
        check_values(c.vals, at);
        if (!vl.emplace(tok[1], c).second) bad_dump(at, "V " + tok[1] + " twice");
        continue;
      }
      std::int64_t g = 0;
      if ((k != 'E' && k != 'N' && k != 'S') || tok.size() < 3 || !orvane::parse_int64(tok[1], g) ||
          (tok[2] != "r" && tok[2] != "g"))
        bad_dump(at, "not a dump line");
      const EntityKey key{k, g};
      run.first_at.emplace(key, at);
      auto& fields = run.entities[key];
      for (std::size_t i = 3; i < tok.size(); ++i) {
        const std::size_t eq = tok[i].find('=');
        if (eq == std::string::npos || eq == 0) bad_dump(at, "not a field: " + tok[i]);
        Copy c{{}, at};
        if (!split(std::string_view(tok[i]).substr(eq + 1), ',', c.vals))
          bad_dump(at, "open quote");
        check_values(c.vals, at);
        fields[tok[i].substr(0, eq)].push_back(std::move(c));
      }
    }
    // The comparison pairs each file's header with its V lines.
    if (run.headers.size() != run.vlines.size()) bad_dump({f, 0}, "empty dump");
  }
  return run;
}

// ---------------------------------------------------------------- comparing
// Reals agree when |a - b| <= tol * M, M the largest magnitude of that name over both runs
// (tol 0: equal values); integers, logicals and texts exactly.
class Comparer {
 public:
  Comparer(const Run& a, const Run& b, double tol) : a_(a), b_(b), tol_(tol) {
    scale(a);
    scale(b);
  }

  // "" when the runs agree, else the first difference.
  std::string first_difference() const {
    std::string d;
    for (const Run* r : {&a_, &b_})
      if (!(d = within(*r)).empty()) return d;
    if (!(d = same_values("header", a_.headers[0].at, a_.headers[0].key, b_.headers[0].at,
                          b_.headers[0].key, ""))
             .empty())
      return d;
    if (!(d = same_vlines(a_.vlines[0], b_.vlines[0], b_.dir)).empty()) return d;
    if (!(d = same_vlines(b_.vlines[0], a_.vlines[0], a_.dir)).empty()) return d;
    if (!(d = same_entities(a_, b_)).empty()) return d;
    return same_entities(b_, a_);
  }

 private:
  static std::string key_of(char kind, const std::string& name) {
    return std::string(1, kind) + ' ' + name;
  }
  static std::string entity_name(const EntityKey& k) {
    return std::string(1, k.first) + ' ' + std::to_string(k.second);
  }
  static std::string joined(const Values& v) {
    std::string r;
    for (const auto& t : v) r += (r.empty() ? "" : " ") + t;
    return r;
  }

  void scale(const Run& r) {
    auto take = [&](const std::string& key, const Values& v) {
      double& m = big_[key];
      for (const auto& t : v) {
        double x = 0;
        const Kind k = kind_of(t);
        if ((k == Kind::integer || k == Kind::real) && orvane::parse_real(t, x) && std::isfinite(x))
          m = std::max(m, std::fabs(x));
      }
    };
    for (const auto& vl : r.vlines)
      for (const auto& [name, c] : vl) take(key_of('V', name), c.vals);
    for (const auto& [ek, fields] : r.entities)
      for (const auto& [name, copies] : fields)
        for (const auto& c : copies) take(key_of(ek.first, name), c.vals);
  }

  bool agree(const std::string& x, const std::string& y, double m) const {
    if (x == y) return true;
    const Kind kx = kind_of(x), ky = kind_of(y);
    if (kx == Kind::text || ky == Kind::text || kx == Kind::logical || ky == Kind::logical)
      return false;
    double u = 0, v = 0;
    if (kx == Kind::integer && ky == Kind::integer) {
      std::int64_t i = 0, j = 0;
      return orvane::parse_int64(x, i) && orvane::parse_int64(y, j) && i == j;
    }
    if (!orvane::parse_real(x, u) || !orvane::parse_real(y, v)) return false;
    return std::fabs(u - v) <= tol_ * m;
  }

  // `key` names the scale (kind and name); "" for the header, compared exactly.
  std::string same_values(const std::string& label, const Where& wa, const Values& va,
                          const Where& wb, const Values& vb, const std::string& key) const {
    bool ok = va.size() == vb.size();
    const auto it = big_.find(key);
    const double m = it == big_.end() ? 0.0 : it->second;
    for (std::size_t i = 0; ok && i < va.size(); ++i) ok = agree(va[i], vb[i], m);
    if (ok) return "";
    return wa.str() + ": " + label + ": " + joined(va) + " | " + wb.str() + ": " + joined(vb);
  }

  static std::string missing(const Where& at, const std::string& label, const std::string& in) {
    return at.str() + ": " + label + ": missing in " + in;
  }

  // Every V line of `x` in `y`, with agreeing values.
  std::string same_vlines(const std::map<std::string, Copy>& x,
                          const std::map<std::string, Copy>& y, const std::string& y_name) const {
    for (const auto& [name, c] : x) {
      const auto it = y.find(name);
      if (it == y.end()) return missing(c.at, "V " + name, y_name);
      std::string d =
          same_values("V " + name, c.at, c.vals, it->second.at, it->second.vals, key_of('V', name));
      if (!d.empty()) return d;
    }
    return "";
  }

  // Headers and V lines equal on every process, copies of an entity's field agreeing.
  std::string within(const Run& r) const {
    std::string d;
    const auto& h0 = r.headers[0];
    for (std::size_t f = 1; f < r.headers.size(); ++f) {
      if (!(d = same_values("header", r.headers[f].at, r.headers[f].key, h0.at, h0.key, ""))
               .empty())
        return d;
      if (!(d = same_vlines(r.vlines[f], r.vlines[0], h0.at.file)).empty()) return d;
      if (!(d = same_vlines(r.vlines[0], r.vlines[f], r.headers[f].at.file)).empty()) return d;
    }
    for (const auto& [ek, fields] : r.entities)
      for (const auto& [name, copies] : fields)
        for (std::size_t c = 1; c < copies.size(); ++c)
          if (!(d = same_values(entity_name(ek) + " " + name, copies[c].at, copies[c].vals,
                                copies[0].at, copies[0].vals, key_of(ek.first, name)))
                   .empty())
            return d;
    return "";
  }

  // Every entity of `x` in `y` with the same fields, agreeing.
  std::string same_entities(const Run& x, const Run& y) const {
    for (const auto& [ek, fields] : x.entities) {
      const auto it = y.entities.find(ek);
      if (it == y.entities.end()) return missing(x.first_at.at(ek), entity_name(ek), y.dir);
      for (const auto& [name, copies] : fields) {
        const auto jt = it->second.find(name);
        const std::string label = entity_name(ek) + " " + name;
        if (jt == it->second.end()) return missing(copies[0].at, label, y.dir);
        std::string d = same_values(label, copies[0].at, copies[0].vals, jt->second[0].at,
                                    jt->second[0].vals, key_of(ek.first, name));
        if (!d.empty()) return d;
      }
    }
    return "";
  }

  const Run& a_;
  const Run& b_;
  double tol_;
  std::map<std::string, double> big_;
};

// "" when the runs in dir_a and dir_b agree, else the first difference: the end dumps and
// the per-step dumps of each step (their own dumps), which both runs must hold alike.
inline std::string compare_runs(const std::string& dir_a, const std::string& dir_b, double tol) {
  const auto sa = dump_suffixes(dir_a), sb = dump_suffixes(dir_b);
  if (sa.empty()) read_run(dir_a);  // stops naming what is missing
  if (sb.empty()) read_run(dir_b);
  if (sa != sb) {
    std::string list[2];
    for (int r = 0; r < 2; ++r)
      for (const auto& x : r == 0 ? sa : sb) list[r] += " state_*" + x + ".txt";
    return "dump files differ:" + list[0] + " in " + dir_a + ";" + list[1] + " in " + dir_b;
  }
  for (const auto& x : sa) {
    const std::string d = Comparer(read_run(dir_a, x), read_run(dir_b, x), tol).first_difference();
    if (!d.empty()) return x.empty() ? d : "state_*" + x + ".txt: " + d;
  }
  return "";
}

}  // namespace state_dump
