#include "test_support.h"

#include <mpi.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "Core/orvane_format.h"
#include "Core/orvane_msgp.h"
#include "Core/orvane_units.h"

namespace orvane_test {

std::string abort_text(const std::function<void()>& f) {
  try {
    f();
  } catch (const Aborted& a) {
    const std::string first = a.lines.substr(0, a.lines.find('\n'));
    const std::size_t p = first.find(": ABORT: ");
    if (p == std::string::npos) return "<no text>";
    return std::string(orvane::trim_right(first.substr(p + 9)));
  }
  return "";
}

TempDir::TempDir(bool private_dir) : private_(private_dir) {
  using namespace orvane_msgp;
  old_ = std::filesystem::current_path().string();
  char buf[4096] = {};
  if (private_) {
    std::snprintf(buf, sizeof buf, "%s/tmp_r%d_XXXXXX", old_.c_str(), myrank);
    if (!mkdtemp(buf)) std::abort();
    path_ = buf;
    std::filesystem::create_directory(path_ + "/outputs");
    std::filesystem::current_path(path_);
    return;
  }
  if (myrank == 0) {
    std::string tmpl = old_ + "/tmp_XXXXXX";
    std::snprintf(buf, sizeof buf, "%s", tmpl.c_str());
    if (!mkdtemp(buf)) std::abort();
  }
  MPI_Bcast(buf, sizeof buf, MPI_CHAR, 0, comm);
  path_ = buf;
  if (myrank == 0) std::filesystem::create_directory(path_ + "/outputs");
  MPI_Barrier(comm);
  std::filesystem::current_path(path_);
}

TempDir::~TempDir() {
  orvane::close_units(1, 2000);
  std::filesystem::current_path(old_);
  if (private_) {
    std::filesystem::remove_all(path_);
    return;
  }
  MPI_Barrier(orvane_msgp::comm);
  if (orvane_msgp::myrank == 0) std::filesystem::remove_all(path_);
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void write_file(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

void write_shared(const std::string& path, const std::string& text) {
  // Nobody may still be reading an earlier version of the file.
  MPI_Barrier(orvane_msgp::comm);
  if (orvane_msgp::myrank == 0) write_file(path, text);
  MPI_Barrier(orvane_msgp::comm);
}

std::vector<std::string> read_lines(const std::string& path) {
  std::vector<std::string> r;
  std::ifstream in(path);
  std::string l;
  while (std::getline(in, l)) r.push_back(l);
  return r;
}

}  // namespace orvane_test
