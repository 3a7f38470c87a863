#include "internal/imaging/resize.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

namespace quelmar::imaging {

Size FitSize(int width, int height, int box_width, int box_height) {
  if (width <= box_width && height <= box_height) return {width, height};
  const double aspect = static_cast<double>(width) / static_cast<double>(height);
  const double box_aspect = static_cast<double>(box_width) / static_cast<double>(box_height);
  Size size;
  if (aspect > box_aspect) {
    size = {box_width, static_cast<int>(static_cast<double>(box_width) / aspect)};
  } else {
    size = {static_cast<int>(static_cast<double>(box_height) * aspect), box_height};
  }
  size.width = std::max(size.width, 1);
  size.height = std::max(size.height, 1);
  return size;
}

namespace {

constexpr double kSupport = 3.0;

double Lanczos3(double x) {
  x = std::abs(x);
  if (x < 1e-12) return 1.0;
  if (x >= kSupport) return 0.0;
  const double px = std::numbers::pi * x;
  return kSupport * std::sin(px) * std::sin(px / kSupport) / (px * px);
}

// The source samples that make up one destination sample.
struct Taps {
  int first = 0;
  std::vector<float> weights;  // for first, first + 1, ...
};

// Sample centres are aligned (the centre of destination sample v sits at
// (v + 0.5) * scale in source coordinates). When shrinking, the filter is
// widened by the scale so that every source sample contributes. Taps outside
// the picture are left out and the rest renormalised to a sum of 1.
std::vector<Taps> ComputeTaps(int src_size, int dst_size) {
  const double scale = static_cast<double>(src_size) / dst_size;
  const double stretch = std::max(scale, 1.0);
  const double radius = kSupport * stretch;
  std::vector<Taps> all(dst_size);
  for (int v = 0; v < dst_size; ++v) {
    const double centre = (v + 0.5) * scale - 0.5;
    const int begin = std::max(0, static_cast<int>(std::ceil(centre - radius)));
    const int end = std::min(src_size - 1, static_cast<int>(std::floor(centre + radius)));
    std::vector<double> weights;
    double sum = 0;
    for (int u = begin; u <= end; ++u) {
      const double w = Lanczos3((u - centre) / stretch);
      weights.push_back(w);
      sum += w;
    }
    Taps& taps = all[v];
    if (sum == 0 || weights.empty()) {  // cannot happen for sane sizes; take the nearest sample
      taps.first = std::clamp(static_cast<int>(std::lround(centre)), 0, src_size - 1);
      taps.weights = {1.0f};
      continue;
    }
    taps.first = begin;
    taps.weights.reserve(weights.size());
    for (double w : weights) taps.weights.push_back(static_cast<float>(w / sum));
  }
  return all;
}

std::uint8_t ToByte(double v) { return static_cast<std::uint8_t>(std::lround(std::clamp(v, 0.0, 255.0))); }

}  // namespace

Image ResizeLanczos3(const Image& src, int width, int height) {
  const std::vector<Taps> across = ComputeTaps(src.width, width);
  const std::vector<Taps> down = ComputeTaps(src.height, height);

  // Rows first: every source row becomes a row of the new width, in
  // alpha-weighted (premultiplied) floating point.
  std::vector<float> rows(static_cast<std::size_t>(width) * src.height * 4);
  std::vector<float> line(static_cast<std::size_t>(src.width) * 4);
  for (int y = 0; y < src.height; ++y) {
    for (int x = 0; x < src.width; ++x) {
      const std::uint8_t* p = src.Pixel(x, y);
      const float a = p[3];
      float* q = &line[static_cast<std::size_t>(x) * 4];
      q[0] = p[0] * a / 255.0f;
      q[1] = p[1] * a / 255.0f;
      q[2] = p[2] * a / 255.0f;
      q[3] = a;
    }
    float* out_row = &rows[static_cast<std::size_t>(y) * width * 4];
    for (int x = 0; x < width; ++x) {
      const Taps& taps = across[x];
      double acc[4] = {0, 0, 0, 0};
      const float* s = &line[static_cast<std::size_t>(taps.first) * 4];
      for (float w : taps.weights) {
        for (int c = 0; c < 4; ++c) acc[c] += w * s[c];
        s += 4;
      }
      for (int c = 0; c < 4; ++c) out_row[x * 4 + c] = static_cast<float>(acc[c]);
    }
  }

  // Then columns, and back to straight alpha in bytes.
  Image dst(width, height);
  const std::size_t row_stride = static_cast<std::size_t>(width) * 4;
  for (int y = 0; y < height; ++y) {
    const Taps& taps = down[y];
    for (int x = 0; x < width; ++x) {
      double acc[4] = {0, 0, 0, 0};
      const float* s = &rows[static_cast<std::size_t>(taps.first) * row_stride + static_cast<std::size_t>(x) * 4];
      for (float w : taps.weights) {
        for (int c = 0; c < 4; ++c) acc[c] += w * s[c];
        s += row_stride;
      }
      std::uint8_t* d = dst.Pixel(x, y);
      const double a = acc[3];
      d[3] = ToByte(a);
      if (a > 0) {
        for (int c = 0; c < 3; ++c) d[c] = ToByte(acc[c] * 255.0 / a);
      } else {
        d[0] = d[1] = d[2] = 0;
      }
    }
  }
  return dst;
}

Image FitInBox(const Image& src, int box_width, int box_height) {
  const Size size = FitSize(src.width, src.height, box_width, box_height);
  if (size.width == src.width && size.height == src.height) return src;
  return ResizeLanczos3(src, size.width, size.height);
}

}  // namespace quelmar::imaging
