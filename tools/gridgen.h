// Generator of small channel grids (hgrid.gr3 and vgrid.in texts) for the gridgen tool, the
// test fixture and the benchmarks. Header only: the tools link nothing but the model library.
#pragma once

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <functional>
#include <numeric>
#include <random>
#include <string>
#include <vector>

namespace orvane_gridgen {

enum class Cells { tri, quad, mixed };

struct Channel {
  int nx = 4, ny = 2;        // cells along and across the channel
  double dx = 1, dy = 1;     // cell size [m], or [degrees] with lonlat
  Cells cells = Cells::tri;  // triangles, quadrilaterals, or a checkerboard of both
  bool open_west = true;     // open boundary along the first column of nodes
  bool open_east = false;    // open boundary along the last column of nodes
  bool lonlat = false;       // coordinates are longitude/latitude in degrees
  double x0 = 0, y0 = 0;     // origin [m] or [degrees]
  double radius = 0;         // > 0: bend the channel around a circle of this radius
  double depth0 = 10;        // depth = depth0 + depth_x * x + depth_y * y [m]
  double depth_x = 0, depth_y = 0;
  std::function<double(double, double)> depth{};  // overrides the linear formula when set
  unsigned shuffle_seed = 0;  // nonzero: node and element lines in a shuffled order
  int nvrt = 5;               // vertical levels of vgrid.in
  int ivcor = 2;              // 2 one S-level set for all nodes, 1 per-node lines
};

// A channel of about `elements` triangles, twice as long as wide, open at both ends, its
// depth growing along it (the benchmarks' grid).
inline Channel triangle_channel(long elements) {
  Channel c;
  const double cells = std::max(2.0, elements / 2.0);
  c.ny = std::max(1, int(std::lround(std::sqrt(cells / 2))));
  c.nx = std::max(1, int(std::lround(cells / c.ny)));
  c.open_west = c.open_east = true;
  c.depth_x = 0.001;
  return c;
}

inline int node_id(const Channel& c, int i, int j) {
  return j * (c.nx + 1) + i + 1;
}

inline std::string num(double v) {
  char buf[40];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

// Appends the pieces separated by single blanks, then a newline.
template <class... T>
void add_line(std::string& s, const T&... pieces) {
  bool first = true;
  auto one = [&](const std::string& p) {
    if (!first) s += ' ';
    s += p;
    first = false;
  };
  (one(pieces), ...);
  s += '\n';
}

inline void node_xy(const Channel& c, int i, int j, double& x, double& y) {
  const double u = i * c.dx, v = j * c.dy;
  if (c.radius > 0) {
    // Along the channel is the angle, across it the radius shrinking inward, so the
    // counter-clockwise order of the cells is kept.
    const double r = c.radius - v, th = u / c.radius;
    x = c.x0 + r * std::cos(th);
    y = c.y0 + r * std::sin(th);
  } else {
    x = c.x0 + u;
    y = c.y0 + v;
  }
}

inline double node_depth(const Channel& c, double x, double y) {
  return c.depth ? c.depth(x, y) : c.depth0 + c.depth_x * x + c.depth_y * y;
}

// Number of elements the channel has.
inline std::int64_t element_count(const Channel& c) {
  std::int64_t n = 0;
  for (int j = 0; j < c.ny; ++j)
    for (int i = 0; i < c.nx; ++i) {
      const bool quad = c.cells == Cells::quad || (c.cells == Cells::mixed && (i + j) % 2 == 0);
      n += quad ? 1 : 2;
    }
  return n;
}

// Element lines, in element number order: node lists counter-clockwise.
inline std::vector<std::vector<int>> elements(const Channel& c) {
  std::vector<std::vector<int>> el;
  el.reserve(std::size_t(element_count(c)));
  for (int j = 0; j < c.ny; ++j)
    for (int i = 0; i < c.nx; ++i) {
      const int a = node_id(c, i, j), b = node_id(c, i + 1, j), d = node_id(c, i + 1, j + 1),
                e = node_id(c, i, j + 1);
      const bool quad = c.cells == Cells::quad || (c.cells == Cells::mixed && (i + j) % 2 == 0);
      if (quad) {
        el.push_back({a, b, d, e});
      } else {
        el.push_back({a, b, d});
        el.push_back({a, d, e});
      }
    }
  return el;
}

inline std::string hgrid_text(const Channel& c) {
  const int nn = (c.nx + 1) * (c.ny + 1);
  const auto el = elements(c);
  std::string s;
  s.reserve(std::size_t(nn) * 48 + el.size() * 32);
  add_line(s, std::string("channel"), std::to_string(c.nx), std::string("x"), std::to_string(c.ny));
  add_line(s, std::to_string(el.size()), std::to_string(nn));

  std::vector<int> norder(static_cast<std::size_t>(nn)), eorder(el.size());
  std::iota(norder.begin(), norder.end(), 1);
  std::iota(eorder.begin(), eorder.end(), 1);
  if (c.shuffle_seed != 0) {
    std::mt19937 g(c.shuffle_seed);
    std::shuffle(norder.begin(), norder.end(), g);
    std::shuffle(eorder.begin(), eorder.end(), g);
  }
  for (int id : norder) {
    const int i = (id - 1) % (c.nx + 1), j = (id - 1) / (c.nx + 1);
    double x, y;
    node_xy(c, i, j, x, y);
    add_line(s, std::to_string(id), num(x), num(y), num(node_depth(c, x, y)));
  }
  for (int e : eorder) {
    const auto& nd = el[std::size_t(e - 1)];
    s += std::to_string(e);
    s += ' ';
    s += std::to_string(nd.size());
    for (int n : nd) {
      s += ' ';
      s += std::to_string(n);
    }
    s += '\n';
  }

  // Boundaries: the open columns, and the rest of the outline (counter-clockwise) as land.
  std::vector<std::vector<int>> open, land;
  std::vector<int> west, east, south, north;
  for (int j = c.ny; j >= 0; --j) west.push_back(node_id(c, 0, j));
  for (int j = 0; j <= c.ny; ++j) east.push_back(node_id(c, c.nx, j));
  for (int i = 0; i <= c.nx; ++i) south.push_back(node_id(c, i, 0));
  for (int i = c.nx; i >= 0; --i) north.push_back(node_id(c, i, c.ny));
  if (c.open_west) open.push_back(west);
  if (c.open_east) open.push_back(east);
  // Walk the outline counter-clockwise: south, east, north, west; land runs between opens.
  std::vector<int> ring;
  std::vector<char> is_open;
  auto push_edge = [&](const std::vector<int>& e, bool op) {
    for (std::size_t k = 0; k + 1 < e.size(); ++k) {
      ring.push_back(e[k]);
      is_open.push_back(op);
    }
  };
  push_edge(south, false);
  push_edge(east, c.open_east);
  push_edge(north, false);
  push_edge(west, c.open_west);
  // Start the walk just after an open edge so that a land run is never split at the start.
  const std::size_t m = ring.size();
  std::size_t start = 0;
  for (std::size_t k = 0; k < m; ++k)
    if (is_open[k] && !is_open[(k + 1) % m]) start = (k + 1) % m;
  std::vector<int> cur;
  for (std::size_t t = 0; t < m; ++t) {
    const std::size_t k = (start + t) % m;
    if (!is_open[k]) {
      if (cur.empty()) cur.push_back(ring[k]);
      cur.push_back(ring[(k + 1) % m]);
    } else if (!cur.empty()) {
      land.push_back(cur);
      cur.clear();
    }
  }
  if (!cur.empty()) {
    // A closed outline without open edges ends where it started.
    if (open.empty()) cur.pop_back();
    land.push_back(cur);
  }

  auto total = [](const std::vector<std::vector<int>>& v) {
    std::size_t t = 0;
    for (const auto& x : v) t += x.size();
    return t;
  };
  s += std::to_string(open.size()) + " = Number of open boundaries\n";
  s += std::to_string(total(open)) + " = Total number of open boundary nodes\n";
  for (std::size_t k = 0; k < open.size(); ++k) {
    s += std::to_string(open[k].size()) + " = Number of nodes for open boundary " +
         std::to_string(k + 1) + "\n";
    for (int n : open[k]) s += std::to_string(n) + "\n";
  }
  s += std::to_string(land.size()) + " = Number of land boundaries\n";
  s += std::to_string(total(land)) + " = Total number of land boundary nodes\n";
  for (std::size_t k = 0; k < land.size(); ++k) {
    s += std::to_string(land[k].size()) + " 0 = Number of nodes for land boundary " +
         std::to_string(k + 1) + "\n";
    for (int n : land[k]) s += std::to_string(n) + "\n";
  }
  return s;
}

// vgrid.in: ivcor 2 with only S levels (kz = 1) and a transition depth below the deepest
// node; ivcor 1 with every node using all levels, evenly spaced.
inline std::string vgrid_text(const Channel& c) {
  const int n = std::max(c.nvrt, 2);
  std::string s;
  if (c.ivcor == 1) {
    s = "1\n";
    add_line(s, std::to_string(n));
    const int nn = (c.nx + 1) * (c.ny + 1);
    for (int id = 1; id <= nn; ++id) {
      s += std::to_string(id);
      s += " 1";
      for (int k = 1; k <= n; ++k) {
        s += ' ';
        s += num(-1.0 + double(k - 1) / (n - 1));
      }
      s += '\n';
    }
    return s;
  }
  double dmax = 0;
  for (int j = 0; j <= c.ny; ++j)
    for (int i = 0; i <= c.nx; ++i) {
      double x, y;
      node_xy(c, i, j, x, y);
      dmax = std::max(dmax, node_depth(c, x, y));
    }
  const double hs = std::max(10.0, std::ceil(dmax) + 10);
  s = "2\n";
  add_line(s, std::to_string(n), std::string("1"), num(hs));
  s += "Z levels\n";
  add_line(s, std::string("1"), num(-hs));
  s += "S levels\n5. 0.7 5.\n";
  for (int k = 1; k <= n; ++k) add_line(s, std::to_string(k), num(-1.0 + double(k - 1) / (n - 1)));
  return s;
}

}  // namespace orvane_gridgen
