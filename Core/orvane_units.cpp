/*
 * Maps unit numbers to open stdio streams through one process-wide table. A unit enters it through
 * open_unit, or through unit_stream, which creates a default file on first use; the write
 * functions go through unit_stream, so writing to an unopened unit creates that file. Closing
 * removes the entry, and the number can then be opened again. Standard output has no entry and is
 * flushed, never closed.
 */
#include "Core/orvane_units.h"

#include <sys/stat.h>
#include <unistd.h>

#include <map>

namespace orvane {
namespace {

struct OpenUnit {
  std::FILE* f = nullptr;
  std::string path;
};

std::map<int, OpenUnit>& registry() {
  static std::map<int, OpenUnit> r;
  return r;
}

bool file_exists(const std::string& p) {
  struct stat sb;
  return ::stat(p.c_str(), &sb) == 0;
}

}  // namespace

bool open_unit(int u, const std::string& path, FileStatus st, bool binary) {
  auto& r = registry();
  // A second open is refused because overwriting the entry would lose the only pointer to its
  // stream.
  if (u == unit::stdout_unit || r.count(u)) return false;
  const char* mode = nullptr;
  switch (st) {
    case FileStatus::replace:
      mode = binary ? "wb" : "w";
      break;
    case FileStatus::old:
      if (!file_exists(path)) return false;
      mode = binary ? "r+b" : "r";
      break;
    case FileStatus::new_file:
      if (file_exists(path)) return false;
      mode = binary ? "wb" : "w";
      break;
    case FileStatus::append:
      mode = binary ? "ab" : "a";
      break;
    case FileStatus::unknown:
      // An existing file keeps its contents under r+, whereas w+ would empty it.
      mode = file_exists(path) ? (binary ? "r+b" : "r+") : (binary ? "w+b" : "w+");
      break;
  }
  std::FILE* f = std::fopen(path.c_str(), mode);
  // A file without write permission fails r+b but can still be read; cut_unit then returns false
  // for it.
  if (!f && st == FileStatus::old && binary) f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  r[u] = OpenUnit{f, path};
  return true;
}

bool unit_is_open(int u) {
  return u == unit::stdout_unit || registry().count(u) > 0;
}

std::FILE* unit_stream(int u) {
  if (u == unit::stdout_unit) return stdout;
  auto& r = registry();
  auto it = r.find(u);
  if (it != r.end()) return it->second.f;
  const std::string p = "fort." + std::to_string(u);
  // Mode w empties a fort.<n> left in the working directory, e.g. fort.29 for unit 29.
  std::FILE* f = std::fopen(p.c_str(), "w");
  if (!f) return nullptr;
  r[u] = OpenUnit{f, p};
  return f;
}

std::string unit_path(int u) {
  auto& r = registry();
  auto it = r.find(u);
  return it == r.end() ? std::string() : it->second.path;
}

void write_text(int u, std::string_view text) {
  std::FILE* f = unit_stream(u);
  if (f) std::fwrite(text.data(), 1, text.size(), f);
}

void write_line(int u, std::string_view text) {
  std::FILE* f = unit_stream(u);
  if (!f) return;
  std::fwrite(text.data(), 1, text.size(), f);
  std::fputc('\n', f);
}

void close_unit(int u) {
  if (u == unit::stdout_unit) {
    std::fflush(stdout);
    return;
  }
  auto& r = registry();
  auto it = r.find(u);
  if (it == r.end()) return;
  std::fclose(it->second.f);
  r.erase(it);
}

bool cut_unit(int u) {
  auto it = registry().find(u);
  if (it == registry().end()) return false;
  std::FILE* f = it->second.f;
  // With the stream at byte 100 of a 250-byte file, 100 bytes remain and the next write starts
  // there.
  const off_t at = ftello(f);
  // The seek also turns the stream from reading to writing.
  return at >= 0 && std::fflush(f) == 0 && ::ftruncate(fileno(f), at) == 0 &&
         fseeko(f, at, SEEK_SET) == 0;
}

void close_units(int lo, int hi) {
  auto& r = registry();
  for (auto it = r.begin(); it != r.end();) {
    if (it->first >= lo && it->first <= hi) {
      std::fclose(it->second.f);
      // erase returns the following entry, since the erased iterator is no longer valid.
      it = r.erase(it);
    } else {
      ++it;
    }
  }
  if (unit::stdout_unit >= lo && unit::stdout_unit <= hi) std::fflush(stdout);
}

void flush_units() {
  for (auto& [u, o] : registry()) std::fflush(o.f);
  std::fflush(stdout);
}

}  // namespace orvane
