/*
 * Serves three font files embedded in the executable, looked up by name.
 */
#include "internal/pdf/fonts.h"

#include "internal/embed/embed.h"

namespace quelmar::pdf {
namespace {

// A name that is not found gives an empty view, not an error.
std::string_view Font(std::string_view file) { return embed::GetFile("fonts", file).value_or(std::string_view()); }

}  // namespace

std::string_view DejaVuSansCondensed() { return Font("DejaVuSansCondensed.ttf"); }
std::string_view DejaVuSansCondensedBold() { return Font("DejaVuSansCondensed-Bold.ttf"); }
std::string_view DejaVuSansCondensedOblique() { return Font("DejaVuSansCondensed-Oblique.ttf"); }

}  // namespace quelmar::pdf
