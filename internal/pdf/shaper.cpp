#include "internal/pdf/shaper.h"

#include <fribidi.h>

#include <vector>

#include "internal/core/utf8.h"

namespace quelmar::pdf {
namespace {

class FribidiShaper final : public Shaper {
 public:
  std::u32string Shape(std::u32string_view text) const override {
    const auto len = FriBidiStrIndex(text.size());
    std::vector<FriBidiChar> str(text.begin(), text.end());
    std::vector<FriBidiCharType> types(text.size());
    std::vector<FriBidiArabicProp> props(text.size());
    // The whole text as one right-to-left run: letters join across it
    // wherever their joining types allow, and only there.
    std::vector<FriBidiLevel> levels(text.size(), 1);
    fribidi_get_bidi_types(str.data(), len, types.data());
    fribidi_get_joining_types(str.data(), len, props.data());
    fribidi_join_arabic(types.data(), len, levels.data(), props.data());
    // Presentation forms only: the ligature flag would merge lam and alef
    // into one code point and pad with U+FEFF, and then the text would no
    // longer hold one code point for each it came with.
    fribidi_shape_arabic(FRIBIDI_FLAG_SHAPE_ARAB_PRES, levels.data(), len, props.data(), str.data());
    return std::u32string(str.begin(), str.end());
  }
};

}  // namespace

std::string Shaper::ShapeUtf8(std::string_view text) const { return EncodeUtf8(Shape(DecodeUtf8(text))); }

std::unique_ptr<Shaper> NewArabicShaper() { return std::make_unique<FribidiShaper>(); }

}  // namespace quelmar::pdf
