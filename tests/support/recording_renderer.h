// A PDF renderer that records what a document hands it, in millimetres, so
// that a test reads a layout from its positions instead of from a file.
// Fonts come from the given loader (a fake with fixed advances, or the real
// fonts through cairo's renderer); Write runs the late drawing of every page
// and answers "%PDF", or the error a test sets.
#pragma once

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "internal/core/status.h"
#include "internal/pdf/renderer.h"

namespace quelmar::testing {

// One renderer call, in millimetres.
struct Op {
  std::string kind;                   // "page", "fill", "rect", "line", "text"
  double x = 0, y = 0, w = 0, h = 0;  // a line: x, y to w, h; text: x and the baseline
  pdf::Rgb colour;
  std::string text;
  double size = 0;    // text: points; rect, line: line width in mm
  int page = 0;       // from 0
  bool late = false;  // drawn when the document was written
};

bool operator==(const Op& a, const Op& b);  // positions within 1e-9 mm
std::ostream& operator<<(std::ostream& out, const Op& op);

using FontLoader = std::function<Result<std::shared_ptr<const pdf::Font>>(std::string_view ttf)>;

// The real fonts, measured as cairo's renderer measures them.
FontLoader RealFonts();

class RecordingRenderer : public pdf::Renderer {
 public:
  RecordingRenderer(std::vector<Op>* ops, FontLoader fonts) : ops_(ops), fonts_(std::move(fonts)) {}

  Result<std::shared_ptr<const pdf::Font>> LoadFont(std::string_view ttf) override { return fonts_(ttf); }
  void BeginPage(double width, double height) override;
  void FillRect(double x, double y, double w, double h, pdf::Rgb colour) override;
  void StrokeRect(double x, double y, double w, double h, double line_width, pdf::Rgb colour) override;
  void Line(double x1, double y1, double x2, double y2, double line_width, pdf::Rgb colour) override;
  void Text(const pdf::Font&, double size, double x, double y, std::u32string_view text, pdf::Rgb colour) override;
  Result<std::string> Write(const std::function<void(int page)>& finish_page) override;

  Status fail_write_;  // what Write answers when set

 private:
  void Add(Op op);
  std::vector<Op>* ops_;
  FontLoader fonts_;
  int page_ = -1;
  bool late_ = false;
};

}  // namespace quelmar::testing
