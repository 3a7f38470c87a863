/*
 * Turns uploaded picture bytes into the stored company logo. RenderLogo works purely in memory,
 * from extension check to finished PNG, and StoreLogo then puts that PNG on disk and returns the
 * address to record. Keeping them apart lets a caller do the slow picture work before taking a
 * lock and hold it just for the file write. Failures come back as statuses, and the file system
 * calls use the error_code overloads so that they report errors the same way.
 */
#include "internal/settings/logo.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include <fmt/format.h>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "internal/core/quote.h"
#include "internal/imaging/decode.h"
#include "internal/imaging/grey.h"
#include "internal/imaging/png.h"
#include "internal/imaging/resize.h"

namespace quelmar::settings {
namespace {

// From the last dot, unless a slash or backslash follows it; lower case.
std::string Extension(std::string_view filename) {
  // The dot is kept: "Logo.PNG" gives ".png", and "shop.v2/logo" gives "" because its last dot
  // belongs to a folder.
  size_t dot = filename.rfind('.');
  if (dot == std::string_view::npos) return "";
  std::string_view ext = filename.substr(dot);
  if (ext.find('/') != std::string_view::npos || ext.find('\\') != std::string_view::npos) return "";
  std::string out(ext);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return out;
}

}  // namespace

Status ValidateLogoUploadSize(int64_t size) {
  if (size <= 0) return Status::Client(400, "empty file");
  // The limit itself is allowed: 2,097,152 bytes pass and 2,097,153 do not.
  if (size > kMaxLogoUploadBytes) return Status::Client(400, "file exceeds maximum size of 2 MB");
  return Status::OK();
}

Result<std::string> RenderLogo(std::string_view content, std::string_view filename) {
  std::string ext = Extension(filename);
  if (ext != ".png" && ext != ".jpg" && ext != ".jpeg" && ext != ".webp") {
    return Status::Error(fmt::format("unsupported image type {}; use PNG, JPEG, or WebP", Quote(ext)));
  }
  // A failed probe is not reported here; Decode gets the same bytes next and supplies the error.
  // The two limits catch different pictures: 8000x6000 passes the side check, but its 48,000,000
  // pixels exceed the cap given to Decode.
  auto info = imaging::Probe(content);
  if (info.ok() && (info->width > kMaxLogoSide || info->height > kMaxLogoSide)) {
    return Status::Coded(imaging::kImageTooLarge, 0,
                         fmt::format("image of {}x{} pixels exceeds the limit of {} pixels per side", info->width,
                                     info->height, kMaxLogoSide))
        .Wrap("failed to decode image");
  }
  auto decoded = imaging::Decode(content, kMaxLogoPixels);
  if (!decoded.ok()) return decoded.status().Wrap("failed to decode image");
  // Fitting comes first, so greying has at most 576 x 96 = 55,296 pixels to visit.
  imaging::Image fitted = imaging::FitInBox(*decoded, kLogoBoxWidth, kLogoBoxHeight);
  imaging::ToGrey(fitted);
  auto png = imaging::EncodePng(fitted);
  if (!png.ok()) return png.status().Wrap("failed to encode logo PNG");
  return std::move(*png);
}

Result<std::string> StoreLogo(std::string_view png, const ZonedTime& now) {
  namespace fs = std::filesystem;
  const fs::path target(kLogoFile);
  std::error_code ec;
  // Returns false without an error when the folder already exists, which is how the mode change
  // below is kept to new folders.
  bool created = fs::create_directories(target.parent_path(), ec);
  if (ec) return Status::Error("failed to create upload directory: " + ec.message());
#ifndef _WIN32
  // A new folder gets 0755; one the operator made keeps its own mode.
  if (created) ::chmod(target.parent_path().c_str(), 0755);
#endif
  // A failed write must never leave a broken logo behind: write beside it,
  // then replace it in one rename.
  fs::path temp = target;
  // This extends the file name to company-logo.png.tmp in the same folder, so the rename stays
  // within one file system.
  temp += ".tmp";
  std::FILE* f = std::fopen(temp.string().c_str(), "wb");
  if (f == nullptr) return Status::Error(std::string("failed to create logo file: ") + std::strerror(errno));
  bool written = std::fwrite(png.data(), 1, png.size(), f) == png.size();
  // Buffered bytes may reach the disk only at fclose, so a full disk can show up here after a
  // complete fwrite. The file is closed even when the write fell short.
  bool closed = std::fclose(f) == 0;
  if (!written || !closed) {
    fs::remove(temp, ec);
    return Status::Error("failed to encode logo PNG: write failed");
  }
#ifndef _WIN32
  mode_t mask = ::umask(0);
  ::umask(mask);
  ::chmod(temp.c_str(), 0666 & ~mask);
#endif
  fs::rename(temp, target, ec);
  if (ec) {
    fs::remove(temp, ec);
    return Status::Error("failed to create logo file: " + ec.message());
  }
  // The path never changes, so the new number after ?v= is what makes browsers fetch the replaced
  // picture instead of a cached one.
  int64_t nanos = now.utc.time_since_epoch().count();
  return fmt::format("{}?v={}", kLogoAddress, nanos);
}

}  // namespace quelmar::settings
