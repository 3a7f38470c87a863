// An uploaded file as the upload endpoint reads it: a view of a request body
// held in memory, or a range of a request body spooled to a temporary file
// (the upload route spools its bodies). It is read a row at a time, so a
// large file never sits in memory whole.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

#include "internal/core/status.h"
#include "internal/csv/csv.h"
#include "internal/platform/temp_file.h"

namespace quelmar::product {

class UploadedFile {
 public:
  // The bytes of a request body in memory, which must outlive this object.
  [[nodiscard]] static std::shared_ptr<UploadedFile> InMemory(std::string_view data);
  // Bytes [offset, offset + size) of a spooled request body.
  [[nodiscard]] static std::shared_ptr<UploadedFile> InFile(std::shared_ptr<const platform::TempFile> file,
                                                            uint64_t offset, uint64_t size);

  bool on_disk() const { return file_ != nullptr; }
  uint64_t size() const { return size_; }

  // Runs `read` with a CSV reader from the file's first byte (each call
  // reads the file anew). A failed read of the temporary file is an error
  // even when `read` succeeded on what came before it.
  [[nodiscard]] Status Read(const std::function<Status(csv::Reader&)>& read) const;

 private:
  UploadedFile() = default;

  std::string_view memory_;
  std::shared_ptr<const platform::TempFile> file_;
  uint64_t offset_ = 0;
  uint64_t size_ = 0;
};

}  // namespace quelmar::product
