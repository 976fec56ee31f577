// Strict free-format reading of text input files.
//
// A read starts on a new line, takes the items it needs, continues on following lines while
// it needs more and ignores the rest of its last line. Items are separated by blanks or
// commas; a quoted item ('...' or "...") may hold blanks. Reals accept e, E, d or D
// exponents; NaN, infinities and reals beyond their type are refused; integers reject
// fractions and overflow. A failure leaves a message naming the
// file and line in error(); the caller stops through the fatal path with its own text.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "Core/orvane_array.h"

namespace orvane {

// Conversions of one item, shared by every reader.
bool parse_int(std::string_view item, int& v);
bool parse_int64(std::string_view item, std::int64_t& v);
bool parse_real(std::string_view item, double& v);

// The item splitting of every free-format read, on the unread rest of one line: blanks, then
// at most one comma with blanks around it, separate items; a quoted item may hold blanks.
// Inline: it is the inner loop of every per-node file.
enum class ItemSplit { item, line_end, open_quote };
inline ItemSplit split_item(std::string_view& rest, std::string_view& item) {
  auto skip_blanks = [&rest] {
    std::size_t b = 0;
    while (b < rest.size() && (rest[b] == ' ' || rest[b] == '\t' || rest[b] == '\r')) ++b;
    rest.remove_prefix(b);
  };
  skip_blanks();
  if (!rest.empty() && rest[0] == ',') {
    rest.remove_prefix(1);
    skip_blanks();
  }
  if (rest.empty()) return ItemSplit::line_end;
  if (rest[0] == '\'' || rest[0] == '"') {
    const std::size_t e = rest.find(rest[0], 1);
    if (e == std::string_view::npos) return ItemSplit::open_quote;
    item = rest.substr(1, e - 1);
    rest.remove_prefix(e + 1);
    return ItemSplit::item;
  }
  std::size_t e = 0;
  while (e < rest.size() && rest[e] != ' ' && rest[e] != '\t' && rest[e] != ',' && rest[e] != '\r')
    ++e;
  item = rest.substr(0, e);
  rest.remove_prefix(e);
  return ItemSplit::item;
}

class FreeReader {
 public:
  // Loads the whole file; false when it cannot be read.
  [[nodiscard]] bool open(const std::string& path);
  void close();
  bool is_open() const { return open_; }
  const std::string& path() const { return path_; }
  const std::string& error() const { return err_; }
  // 1-based number of the line last read from (0 before the first read).
  int line_no() const { return line_no_; }
  // Lines of the file (a last line without a newline counts).
  int line_total() const { return lines_; }
  bool at_end() const { return pos_ >= buf_.size(); }

  // One read statement with the given targets (int, int64, double, float, std::string,
  // spans of those, model arrays read whole).
  template <class... T>
  [[nodiscard]] bool read(T&... out) {
    begin_read();
    return (item(out) && ...);
  }

  // The next line as text, without its newline.
  [[nodiscard]] bool read_line(std::string& line);
  // Position of the next line, to come back to it (stepping back over a line read).
  std::size_t tell() const { return pos_; }
  int tell_line() const { return line_no_; }
  void seek(std::size_t pos, int line_no);
  void rewind() { seek(0, 0); }

  // Item-level access for readers that decide the count as they go.
  void begin_read();
  [[nodiscard]] bool next_item(std::string_view& it);

  bool item(int& v);
  bool item(std::int64_t& v);
  bool item(double& v);
  bool item(float& v);
  bool item(std::string& v);
  template <class T>
  bool item(std::span<T> v) {
    for (auto& x : v)
      if (!item(x)) return false;
    return true;
  }
  template <class T, int N>
  bool item(Array<T, N>& a) {
    for (auto& x : a)
      if (!item(x)) return false;
    return true;
  }

 private:
  bool fail(std::string_view what, std::string_view it);
  bool next_line(std::string_view& line);

  std::string path_;
  std::string buf_;
  std::size_t pos_ = 0;
  int line_no_ = 0;
  int lines_ = 0;
  bool open_ = false;
  bool in_read_ = false;
  std::string_view rest_;  // unread part of the current line of this read
  std::string err_;
};

// Stops the run after a failed read: errmsg becomes free_format(prefix, rd.error()), so the
// message names the caller's stage (the prefix) and the file and line (the reader's error).
[[noreturn]] void read_failure(const FreeReader& rd, std::string_view prefix);

// One read statement that stops the run through read_failure when it fails.
template <class... T>
void read_or_stop(FreeReader& rd, std::string_view prefix, T&... out) {
  if (!rd.read(out...)) read_failure(rd, prefix);
}

// The next line as text, or the stop of read_failure.
inline void read_line_or_stop(FreeReader& rd, std::string_view prefix, std::string& line) {
  if (!rd.read_line(line)) read_failure(rd, prefix);
}

// Stops the run unless the file holds `need` more lines after the line last read, from which
// the count `what` = `count` came: a corrupted count must not size memory before the lines it
// announces are known to exist.
void check_lines_after(const FreeReader& rd, std::string_view prefix, std::string_view what,
                       std::int64_t count, std::int64_t need);

// Stops the run for a line whose entity number is not its position in the file: errmsg
// becomes free_format(prefix, text), the text naming file, line, found and expected number.
[[noreturn]] void entity_number_failure(const FreeReader& rd, std::string_view prefix,
                                        std::string_view kind, int expected, int found);

// One read of a line of a file in entity order: the line begins with the number of its
// entity, which must be `expected`; the targets follow. Stored by position, a value of an
// inserted or lost line would otherwise land on every later entity.
template <class... T>
void read_numbered_or_stop(FreeReader& rd, std::string_view prefix, std::string_view kind,
                           int expected, T&... out) {
  rd.begin_read();
  int found = 0;
  if (!rd.item(found)) read_failure(rd, prefix);
  if (found != expected) entity_number_failure(rd, prefix, kind, expected, found);
  if (!(rd.item(out) && ...)) read_failure(rd, prefix);
}

}  // namespace orvane
