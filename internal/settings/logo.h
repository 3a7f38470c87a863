// The logo pipeline: an uploaded picture becomes a small grey PNG for
// receipt printers, stored at one fixed path under the static folder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "internal/core/status.h"
#include "internal/core/timefmt.h"

namespace quelmar::settings {

inline constexpr int64_t kMaxLogoUploadBytes = 2097152;  // 2 MiB
// The body cap of the logo route: the file's limit and room for the
// multipart envelope, so that the route, not the listener, answers a file
// just over its limit.
inline constexpr size_t kLogoUploadBodyBytes = size_t(kMaxLogoUploadBytes) + 64 * 1024;
inline constexpr int kLogoBoxWidth = 576;
inline constexpr int kLogoBoxHeight = 96;
// A small file may declare huge dimensions; refuse those before decoding.
inline constexpr int64_t kMaxLogoPixels = 40'000'000;
// Shrinking costs memory in proportion to the longer side, whatever the
// pixel count: a 16,000,000 x 2 strip (a few KB of PNG) takes some 700 MB to
// fit. No JPEG can be wider or higher than this, and no logo needs to be.
inline constexpr int kMaxLogoSide = 65535;
inline constexpr const char* kLogoFile = "./static/uploads/company-logo.png";
inline constexpr const char* kLogoAddress = "/static/uploads/company-logo.png";

// "empty file" / "file exceeds maximum size of 2 MB".
Status ValidateLogoUploadSize(int64_t size);

// Checks the file name's extension, decodes the picture (its format told by
// its own bytes), fits it into the box with Lanczos-3, greys it keeping
// alpha, and encodes it as PNG.
Result<std::string> RenderLogo(std::string_view content, std::string_view filename);

// Writes the PNG to the logo file (through a temporary file in the same
// folder, renamed over the old one only when complete) and returns the
// address to store: "/static/uploads/company-logo.png?v=<unix nanoseconds>".
Result<std::string> StoreLogo(std::string_view png, const ZonedTime& now);

}  // namespace quelmar::settings
