// Corruptions of a valid input text, line by line, for the tables of the reader fuzz tests.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "grid_fixture.h"
#include "test_support.h"

namespace fuzz {

// One corruption; lines are 1-based.
struct Edit {
  enum Kind {
    none,     // the text as it is
    erase,    // line `line` removed
    repeat,   // line `line` written twice
    insert,   // `text` inserted as line `line`
    replace,  // line `line` becomes `text`
    item,     // blank-separated item `pos` of line `line` becomes `text`
    cut,      // only the first `line` lines are kept
  };
  Edit(Kind k = none, int l = 0, std::string t = "", int p = 0)
      : kind(k), line(l), text(std::move(t)), pos(p) {}
  Kind kind;
  int line;
  std::string text;
  int pos;  // item number of an `item` edit
};

// One row of a fuzz table: a corruption of the valid file and the whole abort text it must
// stop with ("" when the file still reads as the valid one).
struct Case {
  const char* what;
  Edit edit;
  std::string want;
};

inline std::vector<std::string> split_lines(const std::string& t) {
  std::vector<std::string> out;
  std::size_t b = 0;
  while (b < t.size()) {
    const std::size_t e = t.find('\n', b);
    const std::size_t end = e == std::string::npos ? t.size() : e;
    out.push_back(t.substr(b, end - b));
    b = end + 1;
  }
  return out;
}

inline std::string apply(const std::string& text, const Edit& e) {
  std::vector<std::string> l = split_lines(text);
  const auto at = l.begin() + (e.line - 1);
  switch (e.kind) {
    case Edit::none:
      break;
    case Edit::erase:
      l.erase(at);
      break;
    case Edit::repeat:
      l.insert(at, *at);
      break;
    case Edit::insert:
      l.insert(at, e.text);
      break;
    case Edit::replace:
      *at = e.text;
      break;
    case Edit::item: {
      std::string& s = *at;
      std::size_t b = 0;
      for (int k = 1;; ++k) {
        b = s.find_first_not_of(' ', b);
        const std::size_t end = std::min(s.find(' ', b), s.size());
        if (k == e.pos) {
          s.replace(b, end - b, e.text);
          break;
        }
        b = end;
      }
      break;
    }
    case Edit::cut:
      l.resize(std::size_t(e.line));
      break;
  }
  std::string out;
  for (const std::string& s : l) out += s + "\n";
  return out;
}

// Every case in turn: its corruption of `valid` becomes `path` (read by every rank), `read`
// runs and must stop with the case's text; after a read that went through, `valid_read`
// looks at what it left.
template <class Read, class ValidRead>
void run_cases(std::span<const Case> cases, const std::string& path, const std::string& valid,
               Read read, ValidRead valid_read) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    orvane_test::write_shared(path, apply(valid, c.edit));
    EXPECT_EQ(orvane_test::abort_text(read), c.want);
    if (c.want.empty()) valid_read();
  }
}

}  // namespace fuzz
