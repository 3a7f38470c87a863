// The typeface the system's PDF files are drawn in: DejaVu Sans Condensed,
// version 2.37 as Debian's fonts-dejavu-extra ships it, carried in the
// executable. Its Book and Bold faces cover Latin and Arabic script (with
// the Arabic presentation forms); the Oblique face has no Arabic glyphs.
#pragma once

#include <string_view>

namespace quelmar::pdf {

// The bytes of each TrueType file (static, never empty in a built
// executable: the build stops when a file is missing).
std::string_view DejaVuSansCondensed();         // Book
std::string_view DejaVuSansCondensedBold();
std::string_view DejaVuSansCondensedOblique();

}  // namespace quelmar::pdf
