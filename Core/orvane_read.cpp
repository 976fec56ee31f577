/*
 * Loads a text file whole into memory and turns it into typed values, refusing malformed input.
 * Lines come out of the buffer through next_line, next_item cuts them into items, and the item
 * overloads convert these with the parse functions. Buffer position, line number and the unread
 * rest of the line are shared by all reads, so each read statement has to begin by dropping what
 * the previous one left. A failure sets err_ and returns false; the functions at the end stop the
 * run with such a text.
 */
#include "Core/orvane_read.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>

#include "Core/orvane_format.h"
#include "Core/orvane_glbl.h"
#include "Core/orvane_msgp.h"

namespace orvane {

bool parse_int64(std::string_view s, std::int64_t& v) {
  // std::from_chars does not accept a leading plus sign, so it is dropped here.
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  if (s.empty()) return false;
  auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  // The whole item must be consumed: "3.5" stops at the point and is refused, not read as 3.
  return r.ec == std::errc() && r.ptr == s.data() + s.size();
}

bool parse_int(std::string_view s, int& v) {
  std::int64_t w = 0;
  if (!parse_int64(s, w)) return false;
  // The detour through 64 bits lets 3000000000 parse first and fail here, with v still untouched.
  if (w < std::numeric_limits<int>::min() || w > std::numeric_limits<int>::max()) return false;
  v = int(w);
  return true;
}

bool parse_real(std::string_view s, double& v) {
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  // The length limit keeps the copy below within buf.
  if (s.empty() || s.size() > 128) return false;
  // d/D exponents become e; everything else is left to from_chars, which refuses junk.
  char buf[130];
  std::size_t n = 0;
  for (char c : s) buf[n++] = (c == 'd' || c == 'D') ? 'e' : c;
  auto r = std::from_chars(buf, buf + n, v);
  // NaN and infinities in any spelling, and values beyond the range of a double, are refused:
  // no input value may make the model state non-finite.
  return r.ec == std::errc() && r.ptr == buf + n && std::isfinite(v);
}

bool FreeReader::open(const std::string& path) {
  close();
  path_ = path;
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) {
    err_ = path + ": cannot open";
    return false;
  }
  char chunk[1 << 16];
  std::size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) buf_.append(chunk, n);
  std::fclose(f);
  lines_ = int(std::count(buf_.begin(), buf_.end(), '\n'));
  // "a\nb" holds one newline but two lines; "a\nb\n" also gives two.
  if (!buf_.empty() && buf_.back() != '\n') ++lines_;
  open_ = true;
  return true;
}

void FreeReader::close() {
  buf_.clear();
  buf_.shrink_to_fit();
  pos_ = 0;
  line_no_ = 0;
  lines_ = 0;
  open_ = false;
  in_read_ = false;
  // rest_ is a view into buf_, so it must not outlive the cleared text.
  rest_ = {};
}

// Both arguments must come from the same moment (tell and tell_line), or later messages name the
// wrong line.
void FreeReader::seek(std::size_t pos, int line_no) {
  pos_ = pos;
  line_no_ = line_no;
  in_read_ = false;
  rest_ = {};
}

// The line returned is a view into buf_, valid until the next open or close. A final newline does
// not produce an extra empty line.
bool FreeReader::next_line(std::string_view& line) {
  if (pos_ >= buf_.size()) return false;
  const std::size_t e = buf_.find('\n', pos_);
  const std::size_t end = e == std::string::npos ? buf_.size() : e;
  line = std::string_view(buf_).substr(pos_, end - pos_);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  pos_ = e == std::string::npos ? buf_.size() : e + 1;
  ++line_no_;
  return true;
}

bool FreeReader::read_line(std::string& line) {
  in_read_ = false;
  std::string_view l;
  if (!next_line(l)) {
    err_ = path_ + ": end of file after line " + std::to_string(line_no_);
    return false;
  }
  line.assign(l);
  return true;
}

void FreeReader::begin_read() {
  in_read_ = false;
  rest_ = {};
}

// Blank lines, and a comma at the end of a line, lead on to the next line. Two commas in a row
// give an empty item, which the numeric overloads refuse and the string overload accepts.
bool FreeReader::next_item(std::string_view& it) {
  for (;;) {
    if (!in_read_) {
      std::string_view l;
      if (!next_line(l)) {
        err_ = path_ + ": end of file after line " + std::to_string(line_no_);
        return false;
      }
      in_read_ = true;
      rest_ = l;
    }
    switch (split_item(rest_, it)) {
      case ItemSplit::item:
        return true;
      case ItemSplit::open_quote:
        return fail("unterminated quoted item", rest_);
      case ItemSplit::line_end:
        in_read_ = false;  // the read goes on on the next line
        break;
    }
  }
}

// Returns false in every case, so that callers can write "parse || fail".
bool FreeReader::fail(std::string_view what, std::string_view it) {
  err_ = path_ + " line " + std::to_string(line_no_) + ": " + std::string(what) + " '" +
         std::string(it) + "'";
  return false;
}

bool FreeReader::item(int& v) {
  std::string_view it;
  if (!next_item(it)) return false;
  return parse_int(it, v) || fail("bad integer", it);
}

bool FreeReader::item(std::int64_t& v) {
  std::string_view it;
  if (!next_item(it)) return false;
  return parse_int64(it, v) || fail("bad integer", it);
}

bool FreeReader::item(double& v) {
  std::string_view it;
  if (!next_item(it)) return false;
  return parse_real(it, v) || fail("bad number", it);
}

bool FreeReader::item(float& v) {
  std::string_view it;
  if (!next_item(it)) return false;
  double d = 0;
  // 1e39 is finite as a double but not as a float, hence the second test.
  if (!parse_real(it, d) || !std::isfinite(float(d))) return fail("bad number", it);
  v = float(d);
  return true;
}

bool FreeReader::item(std::string& v) {
  std::string_view it;
  if (!next_item(it)) return false;
  v.assign(it);
  return true;
}

}  // namespace orvane

// ---------------------------------------------------------------- read-or-stop
namespace orvane {

void read_failure(const FreeReader& rd, std::string_view prefix) {
  orvane_glbl::errmsg = free_format(prefix, rd.error());
  orvane_msgp::parallel_abort(orvane_glbl::errmsg);
}

namespace {

// Stops the run with a text about the line last read: errmsg = prefix, file, line and text.
[[noreturn]] void stop_at_line(const FreeReader& rd, std::string_view prefix,
                               const std::string& text) {
  orvane_glbl::errmsg =
      free_format(prefix, rd.path() + " line " + std::to_string(rd.line_no()) + ": " + text);
  orvane_msgp::parallel_abort(orvane_glbl::errmsg);
}

}  // namespace

void check_lines_after(const FreeReader& rd, std::string_view prefix, std::string_view what,
                       std::int64_t count, std::int64_t need) {
  const std::int64_t left = std::int64_t(rd.line_total()) - rd.line_no();
  if (need <= left) return;
  stop_at_line(rd, prefix,
               std::string(what) + " " + std::to_string(count) + " needs " + std::to_string(need) +
                   " more lines, the file holds " + std::to_string(left));
}

void entity_number_failure(const FreeReader& rd, std::string_view prefix, std::string_view kind,
                           int expected, int found) {
  stop_at_line(rd, prefix,
               std::string(kind) + " " + std::to_string(found) + " where " + std::string(kind) +
                   " " + std::to_string(expected) + " is expected");
}

}  // namespace orvane
