#include "internal/product/csv_upload_file.h"

#include <cstdio>
#include <system_error>

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

#include <fmt/format.h>

#include "internal/product/service.h"

namespace quelmar::product {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// Creates `path` for writing only when it does not exist yet, readable by
// this user alone (the upload may hold a shop's whole catalogue).
std::FILE* CreatePrivate(const std::filesystem::path& path) {
#ifndef _WIN32
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
  if (fd < 0) return nullptr;
  std::FILE* f = ::fdopen(fd, "wb");
  if (f == nullptr) ::close(fd);
  return f;
#else
  return std::fopen(path.string().c_str(), "wbx");
#endif
}

// A new file of its own in the temporary folder: a random name, created
// exclusively, so that no existing file is ever reused.
Result<std::filesystem::path> WriteTemporary(std::string_view data) {
  std::error_code ec;
  std::filesystem::path dir = std::filesystem::temp_directory_path(ec);
  if (ec) return Status::Error(fmt::format("no temporary folder: {}", ec.message()));
  RandomSource random = SystemRandom();
  for (int attempt = 0; attempt < 5; ++attempt) {
    std::filesystem::path path = dir / ("quelmar-upload-" + randomString(kHex, 16, random) + ".csv");
    std::FILE* f = CreatePrivate(path);
    if (f == nullptr) continue;
    bool written = std::fwrite(data.data(), 1, data.size(), f) == data.size();
    bool closed = std::fclose(f) == 0;
    if (written && closed) return path;
    std::filesystem::remove(path, ec);
    return Status::Error(fmt::format("failed to write temporary file {}", path.string()));
  }
  return Status::Error(fmt::format("failed to create a temporary file in {}", dir.string()));
}

}  // namespace

Result<std::shared_ptr<UploadedFile>> UploadedFile::Hold(std::string_view data, size_t memory_budget) {
  std::shared_ptr<UploadedFile> file(new UploadedFile());
  if (data.size() <= memory_budget) {
    file->memory_ = data;
    return file;
  }
  auto path = WriteTemporary(data);
  if (!path.ok()) return path.status();
  file->path_ = std::move(*path);
  return file;
}

UploadedFile::~UploadedFile() {
  if (path_.empty()) return;
  std::error_code ec;
  std::filesystem::remove(path_, ec);
}

}  // namespace quelmar::product
