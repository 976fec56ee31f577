// Text formats: the free-format writer used for messages and logs, and one helper per
// fixed-format edit descriptor.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

namespace orvane {

// Free format: the line starts with one blank; text items follow each other with no
// separator; every number is preceded by one blank (an integer right-aligned in 11
// characters, a 64-bit integer in 20, a real in its shortest exact form); a text item that
// follows a number is preceded by one blank.
// A real written in single precision: its shortest form as a 32-bit float
// (free_format("dt:", single(dt)) gives " dt: 0.1" where the double would give more digits).
struct Single {
  float v;
};
inline Single single(double x) {
  return Single{float(x)};
}
// The text of a single-precision value, for writers outside the free layout.
std::string single_text(double v);

class FreeLine {
 public:
  FreeLine() : s_(" ") {}
  FreeLine& text(std::string_view t);
  FreeLine& num(int v);
  FreeLine& num(std::int64_t v);
  FreeLine& num(double v);
  FreeLine& num(Single v);
  FreeLine& logical(bool v);
  const std::string& str() const { return s_; }

 private:
  std::string s_;
  bool after_number_ = false;
};

namespace detail {
template <class T>
void free_item(FreeLine& l, const T& v) {
  using U = std::decay_t<T>;
  if constexpr (std::is_same_v<U, bool>) {
    l.logical(v);
  } else if constexpr (std::is_same_v<U, std::int64_t> || std::is_same_v<U, long long> ||
                       std::is_same_v<U, long>) {
    l.num(std::int64_t(v));
  } else if constexpr (std::is_integral_v<U> && !std::is_same_v<U, char>) {
    l.num(int(v));
  } else if constexpr (std::is_same_v<U, Single>) {
    l.num(v);
  } else if constexpr (std::is_floating_point_v<U>) {
    l.num(double(v));
  } else if constexpr (std::is_same_v<U, char>) {
    l.text(std::string_view(&v, 1));
  } else {
    l.text(std::string_view(v));
  }
}
}  // namespace detail

template <class... T>
std::string free_format(const T&... items) {
  FreeLine l;
  (detail::free_item(l, items), ...);
  return l.str();
}

// The shared fatal-message buffer: always exactly 2000 characters, blank-filled, a longer
// text cut there.
class ErrMsg {
 public:
  static constexpr std::size_t kLength = 2000;
  ErrMsg() : s_(kLength, ' ') {}
  ErrMsg& operator=(std::string_view t);
  operator std::string_view() const { return s_; }  // NOLINT: passed straight to the abort
  const std::string& str() const { return s_; }

 private:
  std::string s_;
};

// Edit descriptors. A value that does not fit its field fills it with asterisks.
std::string fmt_i(std::int64_t v, int w);           // Iw
std::string fmt_i(std::int64_t v, int w, int m);    // Iw.m (at least m digits)
std::string fmt_f(double v, int w, int d);          // Fw.d
std::string fmt_e(double v, int w, int d);          // Ew.d: 0.ddddE+ee
std::string fmt_es(double v, int w, int d);         // ESw.d: d.dddE+ee
std::string fmt_a(std::string_view s, int w = -1);  // A / Aw (right-aligned, cut from the right)
std::string fmt_x(int n);                           // nX
inline std::string fmt_slash() {
  return "\n";
}  // /

// The rank field of every per-process file name: four digits with leading zeros for ranks
// 0..9999, all digits above (a fixed field of four would give "****" to every such rank, and
// their files would replace each other).
std::string rank4(int r);

// A text blank-filled or cut to exactly n characters (fixed-length character variables).
std::string pad_to(std::string_view s, std::size_t n);
// A text without its trailing blanks.
std::string_view trim_right(std::string_view s);
std::string_view trim(std::string_view s);

}  // namespace orvane
