// Binary files, little-endian, in three forms: stream (no markers), sequential records (a
// 4-byte length before and after each record, both checked on read) and direct access (fixed
// record length L, record r at byte (r - 1) * L). Failures return false with a message
// naming the file in error(); the caller stops through the fatal path.
#pragma once

#include <bit>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace orvane {

static_assert(std::endian::native == std::endian::little,
              "binary files are written in the host's byte order, which must be little-endian");

enum class BinaryForm { stream, sequential, direct };

class BinaryFile {
 public:
  BinaryFile() = default;
  BinaryFile(const BinaryFile&) = delete;
  BinaryFile& operator=(const BinaryFile&) = delete;
  ~BinaryFile() { close(); }

  // mode "r" reads an existing file, "w" replaces, "a" appends (stream and sequential),
  // "rw" updates an existing direct-access file or creates it.
  [[nodiscard]] bool open(const std::string& path, BinaryForm form, const char* mode,
                          std::int64_t record_length = 0);
  void close();
  bool is_open() const { return f_ != nullptr; }
  const std::string& error() const { return err_; }
  const std::string& path() const { return path_; }

  // Stream form: raw bytes.
  [[nodiscard]] bool write(const void* p, std::size_t n);
  [[nodiscard]] bool read(void* p, std::size_t n);

  // Sequential form: one record from several pieces, or read a record into pieces whose
  // sizes must add up to the record's length.
  struct Piece {
    const void* p;
    std::size_t n;
  };
  struct InPiece {
    void* p;
    std::size_t n;
  };
  [[nodiscard]] bool write_record(std::initializer_list<Piece> pieces);
  [[nodiscard]] bool read_record(std::initializer_list<InPiece> pieces);
  [[nodiscard]] bool read_record(std::vector<char>& bytes);

  // Direct access: record r (from 1), n bytes at most one record long.
  [[nodiscard]] bool write_direct(std::int64_t r, const void* p, std::size_t n);
  [[nodiscard]] bool read_direct(std::int64_t r, void* p, std::size_t n);

  bool flush();

 private:
  bool fail(const std::string& what);
  std::FILE* f_ = nullptr;
  std::string path_;
  std::string err_;
  BinaryForm form_ = BinaryForm::stream;
  std::int64_t reclen_ = 0;
  std::vector<char> buf_;  // stdio buffer of a sequential read, alive while the file is open
};

}  // namespace orvane
