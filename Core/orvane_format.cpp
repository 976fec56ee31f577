/*
 * Turns numbers and texts into output text in two ways: a free layout that FreeLine builds up item
 * by item, and fixed-width fields. The numeric field writers first build the full text, then hand
 * it to right, which pads it on the left or replaces it with asterisks. The two exponent forms
 * share scaled and exponent_field, so they round alike. FreeLine remembers between calls only its
 * text and whether the last item was a number.
 */
#include "Core/orvane_format.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace orvane {

// Only a text item clears the flag: a text after a number gets one blank, while two texts in a row
// join directly.
FreeLine& FreeLine::text(std::string_view t) {
  if (after_number_) s_ += ' ';
  s_ += t;
  after_number_ = false;
  return *this;
}

FreeLine& FreeLine::num(int v) {
  s_ += ' ';
  s_ += fmt_i(v, 11);
  after_number_ = true;
  return *this;
}

FreeLine& FreeLine::num(std::int64_t v) {
  s_ += ' ';
  s_ += fmt_i(v, 20);
  after_number_ = true;
  return *this;
}

FreeLine& FreeLine::num(double v) {
  s_ += ' ';
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  s_.append(buf, r.ptr);
  after_number_ = true;
  return *this;
}

std::string single_text(double v) {
  char buf[48];
  auto r = std::to_chars(buf, buf + sizeof buf, float(v));
  return std::string(buf, r.ptr);
}

FreeLine& FreeLine::num(Single v) {
  s_ += ' ';
  s_ += single_text(v.v);
  after_number_ = true;
  return *this;
}

FreeLine& FreeLine::logical(bool v) {
  s_ += ' ';
  s_ += v ? 'T' : 'F';
  after_number_ = true;
  return *this;
}

ErrMsg& ErrMsg::operator=(std::string_view t) {
  s_ = pad_to(t, kLength);
  return *this;
}

std::string pad_to(std::string_view s, std::size_t n) {
  std::string r(s.substr(0, std::min(s.size(), n)));
  r.resize(n, ' ');
  return r;
}

std::string_view trim_right(std::string_view s) {
  std::size_t e = s.size();
  while (e > 0 && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r')) --e;
  return s.substr(0, e);
}

std::string_view trim(std::string_view s) {
  std::size_t b = 0;
  while (b < s.size() && (s[b] == ' ' || s[b] == '\t')) ++b;
  return trim_right(s.substr(b));
}

namespace {

std::string stars(int w) {
  return std::string(w > 0 ? w : 0, '*');
}

std::string right(const std::string& s, int w) {
  // A text exactly w long still fits; 1234 in width 3 gives "***", never a cut number.
  if (int(s.size()) > w) return stars(w);
  return std::string(w - s.size(), ' ') + s;
}

std::string nonfinite(double v, int w) {
  std::string s = std::isnan(v) ? "NaN" : (v > 0 ? "Infinity" : "-Infinity");
  // The short form is tried only when the long one is too wide: -Infinity needs 9 characters, so
  // width 8 gives "-Inf" with four blanks before it.
  if (int(s.size()) > w && std::isinf(v)) s = v > 0 ? "Inf" : "-Inf";
  return right(s, w);
}

// Mantissa digits and decimal exponent of |v| as 0.d1d2...dn x 10^e (d1 nonzero unless v = 0).
void scaled(double v, int nd, std::string& digits, int& e) {
  // Zero is set apart because the + 1 at the end would otherwise give it exponent 1.
  if (v == 0) {
    digits.assign(nd, '0');
    e = 0;
    return;
  }
  char buf[512];
  // d.ddd...e+xx with nd digits in total, rounded once by the C library.
  std::snprintf(buf, sizeof buf, "%.*e", nd - 1, std::fabs(v));
  digits.clear();
  const char* p = buf;
  for (; *p && *p != 'e'; ++p)
    if (*p >= '0' && *p <= '9') digits += *p;
  // The C form has one digit before the point and this one has none, hence + 1. Reading the
  // exponent after rounding keeps carries right: 0.99996 with nd = 4 prints as 1.000e+00, giving
  // digits 1000 and e = 1.
  e = std::atoi(p + 1) + 1;
}

std::string exponent_field(int e) {
  char buf[16];
  // Three-digit exponents drop the letter, so the field stays four characters wide: 5 gives
  // "E+05", -120 gives "-120".
  if (std::abs(e) <= 99) {
    std::snprintf(buf, sizeof buf, "E%c%02d", e < 0 ? '-' : '+', std::abs(e));
  } else {
    std::snprintf(buf, sizeof buf, "%c%03d", e < 0 ? '-' : '+', std::abs(e));
  }
  return buf;
}

}  // namespace

std::string fmt_i(std::int64_t v, int w) {
  return right(std::to_string(v), w);
}

std::string fmt_i(std::int64_t v, int w, int m) {
  std::string d = std::to_string(v < 0 ? -v : v);
  if (int(d.size()) < m) d = std::string(m - d.size(), '0') + d;
  // With m = 0 a zero value has no digits, so the field comes out blank.
  if (m == 0 && v == 0) d.clear();
  return right(v < 0 ? "-" + d : d, w);
}

std::string fmt_f(double v, int w, int d) {
  if (!std::isfinite(v)) return nonfinite(v, w);
  char buf[512];
  std::snprintf(buf, sizeof buf, "%.*f", d, v);
  std::string s = buf;
  if (d == 0) s += '.';
  // A negative value that rounds to zero is written without its sign.
  if (s[0] == '-' && s.find_first_not_of("-0.") == std::string::npos) s.erase(0, 1);
  // The zero before the point is optional and goes only when space is short: 0.1234 with w = 5, d
  // = 4 becomes ".1234".
  if (int(s.size()) > w) {
    if (s.rfind("0.", 0) == 0)
      s.erase(0, 1);
    else if (s.rfind("-0.", 0) == 0)
      s.erase(1, 1);
  }
  return right(s, w);
}

std::string fmt_e(double v, int w, int d) {
  if (!std::isfinite(v)) return nonfinite(v, w);
  std::string digits;
  int e = 0;
  scaled(v, d, digits, e);
  if (v == 0) e = 0;
  const std::string tail = "." + digits + exponent_field(e);
  const std::string sign = std::signbit(v) && v != 0 ? "-" : "";
  std::string s = sign + "0" + tail;
  // Dropping the optional zero saves one character before right falls back to asterisks.
  if (int(s.size()) > w) s = sign + tail;
  return right(s, w);
}

std::string fmt_es(double v, int w, int d) {
  if (!std::isfinite(v)) return nonfinite(v, w);
  std::string digits;
  int e = 0;
  scaled(v, d + 1, digits, e);
  // scaled counts the exponent for 0.d1d2..., but here d1 stands before the point: 12345 with d =
  // 2 gives digits 123 and e = 5, written 1.23E+04.
  if (v != 0) e -= 1;
  const std::string sign = std::signbit(v) && v != 0 ? "-" : "";
  std::string s = sign + digits.substr(0, 1) + "." + digits.substr(1) + exponent_field(e);
  return right(s, w);
}

std::string fmt_a(std::string_view s, int w) {
  if (w < 0) return std::string(s);
  // Unlike the numeric fields, a text that is too long keeps its first w characters.
  if (int(s.size()) >= w) return std::string(s.substr(0, w));
  return std::string(w - s.size(), ' ') + std::string(s);
}

std::string rank4(int r) {
  return r >= 0 && r <= 9999 ? fmt_i(r, 4, 4) : std::to_string(r);
}

std::string fmt_x(int n) {
  return std::string(n > 0 ? n : 0, ' ');
}

}  // namespace orvane
