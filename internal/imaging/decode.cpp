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

// True when the data ends before the picture does: a PNG without its whole
// IEND chunk, a JPEG without its end marker. Read from the structure alone
// (chunk lengths, segment lengths, entropy-coded data up to its next marker).
bool Truncated(Format format, std::string_view data) {
  auto byte = [&](size_t i) { return static_cast<unsigned char>(data[i]); };
  if (format == Format::kPng) {
    size_t pos = 8;
    while (pos + 8 <= data.size()) {
      uint64_t length = (uint64_t(byte(pos)) << 24) | (byte(pos + 1) << 16) | (byte(pos + 2) << 8) | byte(pos + 3);
      bool end = data.substr(pos + 4, 4) == "IEND";
      uint64_t next = pos + 12 + length;  // length, type, data, CRC
      if (next > data.size()) return true;
      if (end) return false;
      pos = next;
    }
    return true;
  }
  if (format == Format::kJpeg) {
    size_t pos = 2;  // after the start marker
    while (pos + 1 < data.size()) {
      if (byte(pos) != 0xFF) {
        ++pos;  // entropy-coded data: runs to the next marker
        continue;
      }
      unsigned char marker = byte(pos + 1);
      if (marker == 0xD9) return false;  // the end marker
      if (marker == 0x00 || marker == 0xFF || (marker >= 0xD0 && marker <= 0xD7) || marker == 0x01) {
        pos += marker == 0xFF ? 1 : 2;  // a stuffed byte, fill, or a marker without length
        continue;
      }
      if (pos + 3 >= data.size()) return true;
      size_t length = (size_t(byte(pos + 2)) << 8) | byte(pos + 3);
      pos += 2 + length;
    }
    return true;
  }
  // WebP: the RIFF header declares the size of what follows it.
  if (data.size() < 8) return true;
  uint64_t declared = byte(4) | (byte(5) << 8) | (byte(6) << 16) | (uint64_t(byte(7)) << 24);
  return data.size() < declared + 8;
}

// The reason for a failure to read `data`. The decoder tries other formats
// before (and sometimes fails without saying why), so its last reason may
// belong to another format ("bad png sig" for a JPEG); such a reason is
// not repeated.
std::string FailureReason(Format format, std::string_view data) {
  if (Truncated(format, data)) return "truncated file";
  const char* reason = stbi_failure_reason();
  std::string_view text = reason != nullptr ? reason : "";
  bool foreign = text.size() < 3 || text == "unknown image type" || text.starts_with("not ") ||
                 (format != Format::kPng && text.find("png") != std::string_view::npos) ||
                 text.find("PNG chunk not known") != std::string_view::npos;
  return foreign ? "cannot decode" : std::string(text);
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
      return Invalid(*format, Truncated(*format, data) ? "truncated file" : "bad header");
    }
  } else {
    int channels = 0;
    if (stbi_info_from_memory(Bytes(data), static_cast<int>(data.size()), &info.width, &info.height, &channels) == 0) {
      const char* stb_reason = stbi_failure_reason();
      if (stb_reason != nullptr && std::string_view(stb_reason) == "too large") {
        return Status::Coded(kImageTooLarge, 0, "image too large to decode");
      }
      return Invalid(*format, FailureReason(*format, data));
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
    if (!pixels_out) return Invalid(info.format, Truncated(info.format, data) ? "truncated file" : "cannot decode");
    image = Image(width, height);
    std::memcpy(image.rgba.data(), pixels_out.get(), image.rgba.size());
  } else {
    int channels = 0;
    std::unique_ptr<stbi_uc, void (*)(void*)> pixels_out(
        stbi_load_from_memory(Bytes(data), static_cast<int>(data.size()), &width, &height, &channels, 4),
        stbi_image_free);
    if (!pixels_out) return Invalid(info.format, FailureReason(info.format, data));
    image = Image(width, height);
    std::memcpy(image.rgba.data(), pixels_out.get(), image.rgba.size());
  }
  // The decoder must agree with the header the limit was checked against.
  if (width != info.width || height != info.height) return Invalid(info.format, "size differs from header");
  return image;
}

}  // namespace quelmar::imaging
