/*
 * Turns each drawing call from points into millimetres and appends it as an Op to the caller's
 * vector. The drawing methods fill in page 0 and not late as placeholders; Add replaces both with
 * the renderer's own state, so the order of calls decides where an operation belongs. BeginPage
 * moves that state on by a page, and Write goes back over the pages with the late mark set.
 */
#include "tests/support/recording_renderer.h"

#include <cmath>

#include "internal/core/utf8.h"

namespace quelmar::testing {
namespace {

// A page 595.2756 points wide is recorded as 595.2756 / 2.834646 = 210 mm.
constexpr double kPt = 72.0 / 25.4;  // points per millimetre

// Dividing by kPt leaves rounding errors, so an exact comparison would fail on equal layouts.
bool Near(double a, double b) { return std::fabs(a - b) < 1e-9; }

}  // namespace

bool operator==(const Op& a, const Op& b) {
  return a.kind == b.kind && Near(a.x, b.x) && Near(a.y, b.y) && Near(a.w, b.w) && Near(a.h, b.h) &&
         a.colour == b.colour && a.text == b.text && Near(a.size, b.size) && a.page == b.page && a.late == b.late;
}

std::ostream& operator<<(std::ostream& out, const Op& op) {
  return out << op.kind << "(" << op.x << ", " << op.y << ", " << op.w << ", " << op.h << ") rgb " << int(op.colour.r)
             << "," << int(op.colour.g) << "," << int(op.colour.b) << " \"" << op.text << "\" size " << op.size
             << " page " << op.page << (op.late ? " late" : "");
}

FontLoader RealFonts() {
  // Cairo's renderer keeps every font it loads for the life of the process,
  // so one renderer may load them for every test.
  static pdf::Renderer* cairo = pdf::NewCairoRenderer().release();
  return [](std::string_view ttf) { return cairo->LoadFont(ttf); };
}

// page_ starts at -1, so the first page gets number 0. It must move before Add, which stamps the
// operation with it.
void RecordingRenderer::BeginPage(double width, double height) {
  ++page_;
  Add(Op{"page", 0, 0, width / kPt, height / kPt, pdf::Rgb{}, "", 0, 0, false});
}

void RecordingRenderer::FillRect(double x, double y, double w, double h, pdf::Rgb colour) {
  Add(Op{"fill", x / kPt, y / kPt, w / kPt, h / kPt, colour, "", 0, 0, false});
}

void RecordingRenderer::StrokeRect(double x, double y, double w, double h, double line_width, pdf::Rgb colour) {
  Add(Op{"rect", x / kPt, y / kPt, w / kPt, h / kPt, colour, "", line_width / kPt, 0, false});
}

void RecordingRenderer::Line(double x1, double y1, double x2, double y2, double line_width, pdf::Rgb colour) {
  Add(Op{"line", x1 / kPt, y1 / kPt, x2 / kPt, y2 / kPt, colour, "", line_width / kPt, 0, false});
}

// The size stays in points while the position becomes millimetres. Width and height are 0 because
// nothing is measured here, and the font is not recorded.
void RecordingRenderer::Text(const pdf::Font&, double size, double x, double y, std::u32string_view text,
                             pdf::Rgb colour) {
  Add(Op{"text", x / kPt, y / kPt, 0, 0, colour, EncodeUtf8(text), size, 0, false});
}

// Steps page_ through the pages again, so that what finish_page draws is recorded under its own
// page. With no page begun, page_ + 1 is 0 and the callback does not run. A set fail_write_ is
// returned after the late drawing, whose operations are therefore recorded in either case.
Result<std::string> RecordingRenderer::Write(const std::function<void(int page)>& finish_page) {
  late_ = true;
  const int pages = page_ + 1;
  for (int i = 0; i < pages; ++i) {
    page_ = i;
    finish_page(i);
  }
  if (!fail_write_.ok()) return fail_write_;
  return std::string("%PDF");
}

void RecordingRenderer::Add(Op op) {
  op.page = page_;
  op.late = late_;
  ops_->push_back(op);
}

}  // namespace quelmar::testing
