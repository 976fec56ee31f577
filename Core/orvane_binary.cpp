/*
 * Reads and writes binary files through one stdio stream in three layouts. Opening fixes the path
 * and record length that later calls rely on; the record and direct-access calls add markers or a
 * seek around the plain read and write. Each failure passes through one helper that stores a
 * message and returns false, so callers can test every step and fetch the reason afterwards.
 */
#include "Core/orvane_binary.h"

#include <cstring>
#include <limits>

namespace orvane {

namespace {
constexpr std::size_t kSequentialBuffer = std::size_t(1) << 20;  // stdio buffer of reads [B]
}  // namespace

bool BinaryFile::fail(const std::string& what) {
  err_ = path_ + ": " + what;
  return false;
}

bool BinaryFile::open(const std::string& path, BinaryForm form, const char* mode,
                      std::int64_t record_length) {
  // Closing first lets one object serve several files in turn, and frees buf_ from the old stream
  // before it is resized.
  close();
  path_ = path;
  form_ = form;
  reclen_ = record_length;
  if (form == BinaryForm::direct && record_length <= 0) return fail("no record length");
  const std::string m = mode;
  if (m == "r")
    f_ = std::fopen(path.c_str(), "rb");
  else if (m == "w")
    f_ = std::fopen(path.c_str(), "wb");
  else if (m == "a")
    f_ = std::fopen(path.c_str(), "ab");
  else if (m == "rw") {
    // The order matters: r+b keeps existing records but fails on a missing file, while w+b creates
    // one and would empty an existing file.
    f_ = std::fopen(path.c_str(), "r+b");
    if (!f_) f_ = std::fopen(path.c_str(), "w+b");
  }
  if (!f_) return fail("cannot open");
  // Records are read one by one: a large buffer spares a system call every few kilobytes.
  if (form == BinaryForm::sequential && m == "r") {
    buf_.resize(kSequentialBuffer);
    // setvbuf has to come before the first read, and the stream uses buf_ until it is closed.
    if (std::setvbuf(f_, buf_.data(), _IOFBF, buf_.size()) != 0) {
      close();  // a refused open leaves no stream behind
      return fail("cannot buffer");
    }
  }
  return true;
}

void BinaryFile::close() {
  if (f_) std::fclose(f_);
  f_ = nullptr;
}

bool BinaryFile::flush() {
  return f_ && std::fflush(f_) == 0;
}

bool BinaryFile::write(const void* p, std::size_t n) {
  if (!f_) return fail("not open");
  if (std::fwrite(p, 1, n, f_) != n) return fail("write failed");
  return true;
}

bool BinaryFile::read(void* p, std::size_t n) {
  if (!f_) return fail("not open");
  if (std::fread(p, 1, n, f_) != n) return fail("short read");
  return true;
}

bool BinaryFile::write_record(std::initializer_list<Piece> pieces) {
  std::size_t total = 0;
  for (auto& pc : pieces) total += pc.n;
  // The marker is a signed 32-bit count. Testing before the first write leaves the file untouched
  // when the record is too long.
  if (total > std::size_t(std::numeric_limits<std::int32_t>::max())) return fail("record too long");
  const std::int32_t len = std::int32_t(total);
  // Pieces of 4 and 8 bytes give a marker of 12, the 12 bytes and the marker again, 20 bytes in
  // all.
  if (!write(&len, 4)) return false;
  for (auto& pc : pieces)
    if (!write(pc.p, pc.n)) return false;
  return write(&len, 4);
}

bool BinaryFile::read_record(std::initializer_list<InPiece> pieces) {
  std::int32_t len = 0, len2 = 0;
  if (!read(&len, 4)) return false;
  std::size_t total = 0;
  for (auto& pc : pieces) total += pc.n;
  // On a mismatch the payload stays unread and the position is just past the first marker, so the
  // next read would not start at a record.
  if (len < 0 || std::size_t(len) != total)
    return fail("record length " + std::to_string(len) + " where " + std::to_string(total) +
                " bytes are expected");
  for (auto& pc : pieces)
    if (!read(pc.p, pc.n)) return false;
  if (!read(&len2, 4)) return false;
  if (len2 != len) return fail("record markers do not match");
  return true;
}

bool BinaryFile::read_record(std::vector<char>& bytes) {
  std::int32_t len = 0, len2 = 0;
  if (!read(&len, 4)) return false;
  if (len < 0) return fail("negative record length");
  bytes.resize(std::size_t(len));
  // An empty record leaves bytes empty and goes straight to the closing marker.
  if (len > 0 && !read(bytes.data(), bytes.size())) return false;
  if (!read(&len2, 4)) return false;
  if (len2 != len) return fail("record markers do not match");
  return true;
}

bool BinaryFile::write_direct(std::int64_t r, const void* p, std::size_t n) {
  if (!f_) return fail("not open");
  if (r < 1 || std::int64_t(n) > reclen_) return fail("bad direct-access record");
  // Records count from 1: with a length of 100, record 3 starts at byte 200. A shorter n touches
  // only the start of the record.
  if (fseeko(f_, off_t((r - 1) * reclen_), SEEK_SET) != 0) return fail("seek failed");
  return write(p, n);
}

bool BinaryFile::read_direct(std::int64_t r, void* p, std::size_t n) {
  if (!f_) return fail("not open");
  if (r < 1 || std::int64_t(n) > reclen_) return fail("bad direct-access record");
  if (fseeko(f_, off_t((r - 1) * reclen_), SEEK_SET) != 0) return fail("seek failed");
  return read(p, n);
}

}  // namespace orvane
