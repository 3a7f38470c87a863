// An uploaded file as the upload endpoint reads it: a view of the request
// body while it is small, a temporary file once it is larger than the
// in-memory budget. The temporary file is removed when the last holder lets
// go of it, so it lives exactly as long as the request that carries it.
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string_view>

#include "internal/core/status.h"

namespace quelmar::product {

class UploadedFile {
 public:
  // Keeps `data` in memory when it holds at most `memory_budget` bytes (it
  // then points into the request body, which must outlive this object);
  // otherwise writes it to a new file in the platform's temporary folder.
  [[nodiscard]] static Result<std::shared_ptr<UploadedFile>> Hold(std::string_view data, size_t memory_budget);

  ~UploadedFile();
  UploadedFile(const UploadedFile&) = delete;
  UploadedFile& operator=(const UploadedFile&) = delete;

  bool on_disk() const { return !path_.empty(); }
  // The temporary file (when on_disk()).
  const std::filesystem::path& path() const { return path_; }
  // The bytes (when not on_disk()).
  std::string_view memory() const { return memory_; }

 private:
  UploadedFile() = default;

  std::string_view memory_;
  std::filesystem::path path_;
};

}  // namespace quelmar::product
