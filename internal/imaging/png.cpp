/*
 * Scans the picture for the fewest channels that keep it exact, repacks the pixels when fewer than
 * four are enough, and lets stb write the PNG through a callback into a string.
 */
#include "internal/imaging/png.h"

#include <stb/stb_image_write.h>

#include <climits>
#include <vector>

namespace quelmar::imaging {
namespace {

void Append(void* context, void* data, int size) {
  static_cast<std::string*>(context)->append(static_cast<const char*>(data), static_cast<std::size_t>(size));
}

}  // namespace

Result<std::string> EncodePng(const Image& image) {
  // The exact size match keeps the loops below, which step four bytes at a time, inside the
  // buffer.
  if (image.width <= 0 || image.height <= 0 ||
      image.rgba.size() != static_cast<std::size_t>(image.width) * image.height * 4 ||
      image.rgba.size() > static_cast<std::size_t>(INT_MAX)) {
    return Status::Coded(kEncodeFailed, 0, "png: bad image size");
  }

  bool grey = true;
  bool opaque = true;
  for (std::size_t i = 0; i < image.rgba.size(); i += 4) {
    const std::uint8_t* p = &image.rgba[i];
    grey = grey && p[0] == p[1] && p[1] == p[2];
    opaque = opaque && p[3] == 255;
  }
  // Grey gives 1, grey with alpha 2, colour 3 and colour with alpha 4, the channel layouts stb
  // expects.
  const int channels = (grey ? 1 : 3) + (opaque ? 0 : 1);

  std::vector<std::uint8_t> packed;
  const std::uint8_t* data = image.rgba.data();
  if (channels != 4) {
    packed.reserve(image.rgba.size() / 4 * channels);
    for (std::size_t i = 0; i < image.rgba.size(); i += 4) {
      const std::uint8_t* p = &image.rgba[i];
      if (grey) {
        packed.push_back(p[0]);
      } else {
        packed.insert(packed.end(), p, p + 3);
      }
      if (!opaque) packed.push_back(p[3]);
    }
    data = packed.data();
  }

  std::string out;
  if (stbi_write_png_to_func(Append, &out, image.width, image.height, channels, data, image.width * channels) == 0) {
    return Status::Of(kEncodeFailed);
  }
  return out;
}

}  // namespace quelmar::imaging
