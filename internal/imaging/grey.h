// Turning a picture grey.
#pragma once

#include "internal/imaging/image.h"

namespace quelmar::imaging {

// Sets red, green and blue of every pixel to its luma by the ITU-R BT.601
// weights, 0.299 R + 0.587 G + 0.114 B, rounded to the nearest integer.
// Alpha is left as it is.
void ToGrey(Image& image);

}  // namespace quelmar::imaging
