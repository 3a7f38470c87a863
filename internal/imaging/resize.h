// Fitting a picture into a box with a Lanczos-3 filter.
#pragma once

#include "internal/imaging/image.h"

namespace quelmar::imaging {

struct Size {
  int width = 0;
  int height = 0;
  friend bool operator==(const Size&, const Size&) = default;
};

// The size of a `width` x `height` picture fitted into the box: unchanged when
// it already fits; otherwise the side that meets the box takes the box's
// length and the other keeps the aspect (width / height), cut to a whole
// number and at least 1.
Size FitSize(int width, int height, int box_width, int box_height);

// Resamples `src` to `width` x `height` (each at least 1) with the Lanczos
// filter of support 3, separably, rows first. Colour is weighted by alpha
// while filtering, so fully transparent pixels lend no colour to their
// neighbours and soft edges keep their colour.
Image ResizeLanczos3(const Image& src, int width, int height);

// `src` itself when it fits the box, else resampled to FitSize.
Image FitInBox(const Image& src, int box_width, int box_height);

}  // namespace quelmar::imaging
