#include "internal/imaging/decode.h"

#include <stb/stb_image.h>
#include <webp/decode.h>

#include <climits>
#include <cstring>
#include <fmt/format.h>
#include <memory>
#include <optional>
#include <string>

namespace quelmar::imaging {
namespace {

std::optional<Format> Sniff(std::string_view data) {
  if (data.starts_with(std::string_view("\x89PNG\r\n\x1a\n", 8))) return Format::kPng;
  if (data.starts_with("\xFF\xD8")) return Format::kJpeg;
  if (data.size() >= 12 && data.starts_with("RIFF") && data.substr(8, 4) == "WEBP") return Format::kWebp;
  return std::nullopt;
}

const stbi_uc* Bytes(std::string_view data) { return reinterpret_cast<const stbi_uc*>(data.data()); }

Status Invalid(Format format, std::string_view reason) {
  return Status::Coded(kInvalidImage, 0, fmt::format("invalid {} data: {}", FormatName(format), reason));
}

// The decoder's own reason for its last failure on this thread.
std::string StbReason() {
  const char* reason = stbi_failure_reason();
  return reason != nullptr ? reason : "unknown failure";
}

}  // namespace

const char* FormatName(Format format) {
  switch (format) {
    case Format::kPng:
      return "PNG";
    case Format::kJpeg:
      return "JPEG";
    case Format::kWebp:
      return "WebP";
  }
  return "?";
}

Result<ImageInfo> Probe(std::string_view data) {
  const std::optional<Format> format = Sniff(data);
  if (!format) return Status::Of(kUnknownFormat);
  if (data.size() > static_cast<std::size_t>(INT_MAX)) {
    return Status::Coded(kImageTooLarge, 0, "image data too large");
  }
  ImageInfo info;
  info.format = *format;
  if (*format == Format::kWebp) {
    if (WebPGetInfo(reinterpret_cast<const uint8_t*>(data.data()), data.size(), &info.width, &info.height) == 0) {
      return Invalid(*format, "bad header");
    }
  } else {
    int channels = 0;
    if (stbi_info_from_memory(Bytes(data), static_cast<int>(data.size()), &info.width, &info.height, &channels) == 0) {
      const std::string reason = StbReason();
      if (reason == "too large") return Status::Coded(kImageTooLarge, 0, "image too large to decode");
      return Invalid(*format, reason);
    }
  }
  if (info.width <= 0 || info.height <= 0) return Invalid(*format, "no pixels");
  return info;
}

Result<Image> Decode(std::string_view data, std::int64_t max_pixels) {
  Result<ImageInfo> probed = Probe(data);
  if (!probed.ok()) return probed.status();
  const ImageInfo info = *probed;
  const std::int64_t pixels = static_cast<std::int64_t>(info.width) * info.height;
  if (pixels > max_pixels) {
    return Status::Coded(kImageTooLarge, 0,
                         fmt::format("image of {}x{} pixels exceeds the limit of {} pixels", info.width, info.height,
                                     max_pixels));
  }

  int width = 0;
  int height = 0;
  Image image;
  if (info.format == Format::kWebp) {
    std::unique_ptr<uint8_t, void (*)(void*)> pixels_out(
        WebPDecodeRGBA(reinterpret_cast<const uint8_t*>(data.data()), data.size(), &width, &height), WebPFree);
    if (!pixels_out) return Invalid(info.format, "cannot decode");
    image = Image(width, height);
    std::memcpy(image.rgba.data(), pixels_out.get(), image.rgba.size());
  } else {
    int channels = 0;
    std::unique_ptr<stbi_uc, void (*)(void*)> pixels_out(
        stbi_load_from_memory(Bytes(data), static_cast<int>(data.size()), &width, &height, &channels, 4),
        stbi_image_free);
    if (!pixels_out) return Invalid(info.format, StbReason());
    image = Image(width, height);
    std::memcpy(image.rgba.data(), pixels_out.get(), image.rgba.size());
  }
  // The decoder must agree with the header the limit was checked against.
  if (width != info.width || height != info.height) return Invalid(info.format, "size differs from header");
  return image;
}

}  // namespace quelmar::imaging
