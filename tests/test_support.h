// Shared helpers of the test suites.
#pragma once

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace orvane_test {

// Thrown by the abort hook the test main installs: the lines parallel_abort wrote.
struct Aborted : std::runtime_error {
  explicit Aborted(const std::string& l) : std::runtime_error(l), lines(l) {}
  std::string lines;
};

// Runs f; returns the abort text (after ": ABORT: ", trailing blanks removed) or "" when
// f returned normally, or "<no text>" when the abort had no text line.
std::string abort_text(const std::function<void()>& f);

// A fresh working directory shared by all ranks (with an `outputs` folder); the previous
// directory is restored and the new one removed at the end. Units left open are closed.
class TempDir {
 public:
  // private_dir: every rank gets a directory of its own (for tests of per-process files).
  explicit TempDir(bool private_dir = false);
  ~TempDir();
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  std::string old_;
  bool private_ = false;
};

// Saves the run parameters, sizes and module tables that tests set, and restores them when
// it goes out of scope. The test main keeps one around every test, so a test may change any
// of them freely; new run parameters join the one list in test_support.cpp.
class RunParamSaver {
 public:
  RunParamSaver();
  ~RunParamSaver();
  RunParamSaver(const RunParamSaver&) = delete;
  RunParamSaver& operator=(const RunParamSaver&) = delete;

 private:
  template <class T>
  void keep(T& v);
  std::vector<std::function<void()>> undo_;
};

// Whole file as text; "" when missing.
std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& text);
// Rank 0 writes the file between two meetings of all ranks (inputs read by every process).
void write_shared(const std::string& path, const std::string& text);
// Rank 0 removes the file between two meetings of all ranks.
void remove_shared(const std::string& path);
std::vector<std::string> read_lines(const std::string& path);

}  // namespace orvane_test
