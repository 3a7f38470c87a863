// Contextual letter forms of Arabic-script text.
//
// A PDF page draws one glyph per code point from left to right; Arabic
// letters change shape with their neighbours, so before such text is drawn
// each letter is replaced by its presentation form (isolated, initial,
// medial or final). The order of the text is not changed: putting it right
// to left is the caller's part.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace quelmar::pdf {

class Shaper {
 public:
  virtual ~Shaper() = default;

  // `text` with each Arabic-script letter replaced by its contextual
  // presentation form, one code point for one, in logical order (no
  // ligatures); every other code point unchanged.
  virtual std::u32string Shape(std::u32string_view text) const = 0;

  // The same on UTF-8 (invalid bytes read as U+FFFD).
  std::string ShapeUtf8(std::string_view text) const;
};

// The shaper over fribidi's joining rules and presentation forms. Stateless:
// one shaper may serve any number of threads.
std::unique_ptr<Shaper> NewArabicShaper();

}  // namespace quelmar::pdf
