/*
 * Greys a picture in place, pixel by pixel.
 */
#include "internal/imaging/grey.h"

#include <cmath>

namespace quelmar::imaging {

void ToGrey(Image& image) {
  for (std::size_t i = 0; i + 3 < image.rgba.size(); i += 4) {
    std::uint8_t* p = &image.rgba[i];
    // The weights sum to 1, so white stays 255 and the cast cannot overflow.
    const double luma = 0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2];
    const auto grey = static_cast<std::uint8_t>(std::lround(luma));
    p[0] = p[1] = p[2] = grey;
  }
}

}  // namespace quelmar::imaging
