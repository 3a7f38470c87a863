// A decoded picture: 8-bit red, green, blue and alpha per pixel, the colour
// not multiplied by alpha ("straight"), rows from top to bottom.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace quelmar::imaging {

struct Image {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba;  // width * height * 4 bytes

  Image() = default;
  Image(int w, int h) : width(w), height(h), rgba(static_cast<std::size_t>(w) * h * 4, 0) {}

  std::uint8_t* Pixel(int x, int y) { return &rgba[(static_cast<std::size_t>(y) * width + x) * 4]; }
  const std::uint8_t* Pixel(int x, int y) const {
    return &rgba[(static_cast<std::size_t>(y) * width + x) * 4];
  }
};

}  // namespace quelmar::imaging
