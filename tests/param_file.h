// A complete param.in for tests and test set-ups: every key the model can ask for, with base
// values that pass every check, changed key by key.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvane_test {

class ParamFile {
 public:
  // Every key (conditional ones included) and a flag line for every row of both output
  // tables of `sed_class` sediment classes; outputs off but elev.61.
  explicit ParamFile(int sed_class = 1);
  // The lines of an existing file (comments kept), to change a shipped set-up.
  static ParamFile parse(const std::string& text);

  // Replaces the key's value (appended when absent).
  ParamFile& set(std::string_view key, std::string_view value);
  ParamFile& remove(std::string_view key);
  bool has(std::string_view key) const;
  std::vector<std::string> keys() const;
  std::string text() const;
  // Rank 0 writes param.in in the working directory between two meetings of all ranks.
  void write_shared(const std::string& path = "param.in") const;

 private:
  struct Empty {};
  explicit ParamFile(Empty) {}
  struct Line {
    std::string key;   // "" for a comment or blank line
    std::string text;  // the value, or the whole line of a comment
  };
  std::vector<Line> lines_;
};

}  // namespace orvane_test
