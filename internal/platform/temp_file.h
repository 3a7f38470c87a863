// Files of the process's own for data too large to hold in memory: a request
// body spooled as it arrives, a download written before it is sent.
//
// The one place that knows how the operating system makes them. A file is
// created exclusively in the temporary folder, readable by this user only,
// and removed from the folder at once, so nobody else can open it and it
// disappears with its last holder, even after a crash. (A Windows build
// opens it with delete-on-close behind the same interface.)
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <streambuf>
#include <string>
#include <string_view>

#include "internal/core/status.h"

namespace quelmar::platform {

class TempFile {
 public:
  [[nodiscard]] static Result<std::shared_ptr<TempFile>> Create();
  ~TempFile();
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  // Adds `data` at the end. One writer at a time, before any reader.
  [[nodiscard]] Status Append(std::string_view data);
  // Up to `size` bytes from `offset` into `out`; fewer only at the end. Safe
  // from several threads at once.
  [[nodiscard]] Result<size_t> ReadAt(uint64_t offset, char* out, size_t size) const;
  uint64_t size() const { return size_; }

 private:
  explicit TempFile(int fd) : fd_(fd) {}
  int fd_ = -1;
  uint64_t size_ = 0;
};

// Reads bytes [offset, offset + length) of a file as a stream, a piece at a
// time (an uploaded file inside a spooled request body).
class TempFileStreambuf : public std::streambuf {
 public:
  TempFileStreambuf(std::shared_ptr<const TempFile> file, uint64_t offset, uint64_t length)
      : file_(std::move(file)), next_(offset), end_(offset + length) {}

  // True once a read of the file failed (the stream then ends early).
  bool failed() const { return failed_; }

 protected:
  int_type underflow() override;

 private:
  static constexpr size_t kPiece = 64 * 1024;
  std::shared_ptr<const TempFile> file_;
  uint64_t next_;
  uint64_t end_;
  bool failed_ = false;
  std::unique_ptr<char[]> buffer_ = std::make_unique<char[]>(kPiece);
};

}  // namespace quelmar::platform
