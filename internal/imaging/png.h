// Writing PNG files.
#pragma once

#include <string>

#include "internal/core/status.h"
#include "internal/imaging/image.h"

namespace quelmar::imaging {

inline const ErrorKind kEncodeFailed{"png: encoding failed"};

// The picture as a PNG file, 8 bits a channel, in the smallest layout that
// loses nothing: grey when every pixel has equal red, green and blue, colour
// otherwise; with an alpha channel only when some pixel is not opaque.
Result<std::string> EncodePng(const Image& image);

}  // namespace quelmar::imaging
