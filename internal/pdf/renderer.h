// What a PDF document is drawn with.
//
// The document (internal/pdf/document.h) works out every position, width and
// colour; a renderer only loads fonts, puts rectangles, lines and runs of
// text on pages, and writes the file. The one implementation draws with
// cairo and FreeType (NewCairoRenderer); another platform puts its own
// behind the same calls.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "internal/core/status.h"

namespace quelmar::pdf {

// A colour, each component from 0 to 255.
struct Rgb {
  std::uint8_t r = 0;
  std::uint8_t g = 0;
  std::uint8_t b = 0;
  friend bool operator==(const Rgb&, const Rgb&) = default;
};

// A loaded font, as layout needs it. Immutable once loaded, so one font may
// serve many documents on many threads.
class Font {
 public:
  virtual ~Font() = default;
  // How far the pen moves after drawing `rune`, as a fraction of the font
  // size. A rune the font has no glyph for is drawn (and measured) as the
  // font's missing-glyph box.
  virtual double Advance(char32_t rune) const = 0;
};

// One document's drawing. Coordinates are points (1/72 inch) from the top
// left corner of the page, y growing downwards. Not safe for use by two
// threads at once.
class Renderer {
 public:
  virtual ~Renderer() = default;

  // A TrueType font from the bytes of its file (read, not kept).
  virtual Result<std::shared_ptr<const Font>> LoadFont(std::string_view ttf) = 0;

  // Starts a new page; what is drawn next goes onto it.
  virtual void BeginPage(double width, double height) = 0;

  virtual void FillRect(double x, double y, double w, double h, Rgb colour) = 0;
  virtual void StrokeRect(double x, double y, double w, double h, double line_width, Rgb colour) = 0;
  virtual void Line(double x1, double y1, double x2, double y2, double line_width, Rgb colour) = 0;
  // `text` in `font` (one this renderer loaded) at `size` points, starting at
  // x with its baseline at y; each rune advances as Font::Advance says.
  virtual void Text(const Font& font, double size, double x, double y, std::u32string_view text,
                    Rgb colour) = 0;

  // The whole file. Pages are written in order; once page i (from 0) holds
  // what was drawn on it, `finish_page(i)` may draw more on it (what could
  // not be drawn before the last page was known). Drawing fails as a whole
  // here: the first failure of any call is the error.
  virtual Result<std::string> Write(const std::function<void(int page)>& finish_page) = 0;
};

// Pages are recorded as they are drawn and replayed into the PDF when it is
// written; fonts are embedded as subsets of the glyphs drawn. A font's
// bytes are loaded once per process, whichever document registers them.
std::unique_ptr<Renderer> NewCairoRenderer();

}  // namespace quelmar::pdf
