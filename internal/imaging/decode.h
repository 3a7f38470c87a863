// Reading PNG, JPEG and WebP pictures.
//
// The format is told by the data's own signature, never by a file name or a
// declared content type. The size a picture declares is read first, so that
// a small file claiming huge dimensions is refused before any pixel memory
// is taken.
#pragma once

#include <cstdint>
#include <string_view>

#include "internal/core/status.h"
#include "internal/imaging/image.h"

namespace quelmar::imaging {

inline const ErrorKind kUnknownFormat{"image: unknown format"};
inline const ErrorKind kInvalidImage{"invalid image data"};
inline const ErrorKind kImageTooLarge{"image too large"};

// Uploads are refused above this many pixels (160 MB once decoded).
inline constexpr std::int64_t kDefaultMaxPixels = 40'000'000;

enum class Format { kPng, kJpeg, kWebp };

// "PNG", "JPEG", "WebP".
const char* FormatName(Format format);

struct ImageInfo {
  Format format = Format::kPng;
  int width = 0;
  int height = 0;
};

// The format and the declared size, from the headers only.
// Errors: kUnknownFormat, kInvalidImage, kImageTooLarge (a size the decoder
// could never hold).
Result<ImageInfo> Probe(std::string_view data);

// Probes, refuses a picture of more than `max_pixels` pixels with
// kImageTooLarge, then decodes. Orientation tags are not applied; 16-bit
// channels are reduced to 8 bits; pictures without alpha come back opaque.
Result<Image> Decode(std::string_view data, std::int64_t max_pixels = kDefaultMaxPixels);

}  // namespace quelmar::imaging
