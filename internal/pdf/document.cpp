/*
 * Turns cells, rectangles and wrapped text, placed in the document's unit, into renderer calls in
 * points by multiplying with k_. Cell is the centre: MultiCell breaks its text into lines and
 * hands each to Cell, which draws fill, borders and text and then moves the position. Text
 * containing the page-count alias is held in late_ instead and drawn from a callback while the
 * renderer writes, when the count is final. The first failure stays in error_, and drawing calls
 * return early once it is set. A font must be added before SetFont can select it, and a page added
 * before drawing.
 */
#include "internal/pdf/document.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "internal/core/text.h"
#include "internal/core/utf8.h"

namespace quelmar::pdf {
namespace {

constexpr double kPointsPerMillimetre = 72.0 / 25.4;

// "family style" for messages.
std::string FontName(std::string_view family, std::string_view style) {
  return std::string(family) + (style.empty() ? "" : " ") + std::string(style);
}

// The style must already have passed NormalStyle, or the same font would be filed under several
// keys: "DejaVu" with "ib" is normalised to "BI" first and becomes "dejavu/BI".
std::string FontKey(std::string_view family, std::string_view style) {
  return AsciiLower(family) + "/" + std::string(style);
}

// "", "B", "I", "BI" (in either order) as "", "B", "I", "BI"; nullopt otherwise.
std::optional<std::string> NormalStyle(std::string_view style) {
  // Each letter is accepted once, so "bi" and "IB" both give "BI", while "BB" falls through to
  // nullopt.
  bool bold = false, italic = false;
  for (char c : style) {
    if ((c == 'B' || c == 'b') && !bold) {
      bold = true;
    } else if ((c == 'I' || c == 'i') && !italic) {
      italic = true;
    } else {
      return std::nullopt;
    }
  }
  return std::string(bold ? "B" : "") + (italic ? "I" : "");
}

void ReplaceAll(std::u32string& text, std::u32string_view from, std::u32string_view to) {
  // The search resumes behind the inserted text, so a replacement that itself contains the pattern
  // is not replaced again.
  for (size_t at = text.find(from); at != std::u32string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

}  // namespace

Document::Document(Orientation orientation, Unit unit, PageSize size, std::unique_ptr<Renderer> renderer)
    : renderer_(std::move(renderer)) {
  // One unit is k_ points: about 2.835 in a millimetre document, 1 in a point document. Dividing
  // by k_ turns points into units.
  k_ = unit == Unit::kMillimetre ? kPointsPerMillimetre : 1.0;
  double width = 210 * kPointsPerMillimetre / k_, height = 297 * kPointsPerMillimetre / k_;
  (void)size;  // A4 is the only size
  if (orientation == Orientation::kLandscape) std::swap(width, height);
  page_width_ = width;
  page_height_ = height;
  // One millimetre in the document's unit: 1 in a millimetre document, about 2.835 in a point
  // document. The defaults below therefore have the same physical size in both.
  const double mm = kPointsPerMillimetre / k_;
  left_margin_ = top_margin_ = right_margin_ = 10 * mm;
  bottom_margin_ = 20 * mm;
  padding_ = 1 * mm;
  line_width_ = 0.2 * mm;
  x_ = left_margin_;
  y_ = top_margin_;
  // The recorded error makes AddFont and AddPage return before they would use the null renderer.
  if (renderer_ == nullptr) Fail(Status::Error("pdf: no renderer"));
}

Document::~Document() = default;

// Keeps the first error and drops later ones, which are often only its consequences. The result is
// false so that a check can fail and return in one statement.
bool Document::Fail(Status status) {
  if (error_.ok()) error_ = std::move(status);
  return false;
}

// True when a drawing call may go ahead; records why not otherwise.
bool Document::HasFontFor(std::string_view operation, std::string_view text) {
  // Empty text needs no font, so cells that only draw borders or a fill work before SetFont.
  if (text.empty() || font_.font != nullptr) return true;
  return Fail(Status::Error(std::string(operation) + ": no font has been set"));
}

// The remaining width is measured from the current x, so it has to be taken before the cell moves
// the position.
double Document::Reach(double w) const { return w == 0 ? page_width_ - right_margin_ - x_ : w; }

bool Document::CanDraw(std::string_view operation) {
  if (!error_.ok()) return false;
  if (written_) return Fail(Status::Error(std::string(operation) + ": the document has already been written"));
  if (page_ == 0) return Fail(Status::Error(std::string(operation) + ": no page has been added"));
  return true;
}

Status Document::AddFont(std::string_view family, std::string_view style, std::string_view ttf) {
  if (!error_.ok()) return error_;
  const std::string name = FontName(family, style);
  auto normal = NormalStyle(style);
  if (!normal) {
    Fail(Status::Error("font " + name + ": unknown style \"" + std::string(style) + "\""));
    return error_;
  }
  auto font = renderer_->LoadFont(ttf);
  if (!font.ok()) {
    Fail(font.status().Wrap("font " + name));
    return error_;
  }
  // Registering the same family and style again replaces the entry, but font_ holds its own
  // reference and keeps the earlier font until the next SetFont.
  fonts_[FontKey(family, *normal)] = std::move(font).value();
  return Status::OK();
}

void Document::SetMargins(double left, double top, double right) {
  left_margin_ = left;
  top_margin_ = top;
  right_margin_ = right;
}

// Only stores the value for BottomMargin() to report; Cell and MultiCell do not consult it.
void Document::DisableAutoPageBreak(double bottom_margin) { bottom_margin_ = bottom_margin; }

void Document::SetTotalPagesAlias(std::string_view alias) { alias_ = DecodeUtf8(alias); }

void Document::SetFooter(std::function<void()> footer) { footer_ = std::move(footer); }

// in_footer_ is set around the callback so that AddPage can refuse a call from inside it, which
// would otherwise close the same page again and recurse.
void Document::ClosePage() {
  if (page_ == 0 || !footer_) return;
  in_footer_ = true;
  footer_();
  in_footer_ = false;
}

void Document::AddPage() {
  if (!error_.ok()) return;
  if (written_) {
    Fail(Status::Error("add page: the document has already been written"));
    return;
  }
  if (in_footer_) {
    Fail(Status::Error("add page: the footer cannot add a page"));
    return;
  }
  // What the footer changes must not reach the next page.
  const FontRef font = font_;
  const Rgb text = text_colour_, fill = fill_colour_, draw = draw_colour_;
  // The footer runs before page_ is raised and before BeginPage, so its drawing, its PageNo() and
  // its late texts belong to the page being closed. On the first page there is nothing to close
  // and this does nothing.
  ClosePage();
  if (!error_.ok()) return;
  font_ = font;
  text_colour_ = text;
  fill_colour_ = fill;
  draw_colour_ = draw;
  ++page_;
  renderer_->BeginPage(page_width_ * k_, page_height_ * k_);
  x_ = left_margin_;
  y_ = top_margin_;
}

void Document::SetFont(std::string_view family, std::string_view style, double size) {
  if (!error_.ok()) return;
  auto normal = NormalStyle(style);
  auto it = normal ? fonts_.find(FontKey(family, *normal)) : fonts_.end();
  if (it == fonts_.end()) {
    Fail(Status::Error("set font: undefined font: " + FontName(family, style)));
    return;
  }
  // Written as a negation so that NaN is refused along with zero and negative sizes.
  if (!(size > 0)) {
    Fail(Status::Error("set font: the size must be above 0"));
    return;
  }
  font_ = FontRef{it->second, size};
}

bool Document::ParseColour(int r, int g, int b, Rgb& out) {
  if (!error_.ok()) return false;
  for (int c : {r, g, b}) {
    if (c < 0 || c > 255) return Fail(Status::Error("colour component " + std::to_string(c) + " outside 0 to 255"));
  }
  // Reached only when all three components are in range, so a refused colour leaves the previous
  // one in force.
  out = Rgb{std::uint8_t(r), std::uint8_t(g), std::uint8_t(b)};
  return true;
}

void Document::SetTextColour(int r, int g, int b) { ParseColour(r, g, b, text_colour_); }
void Document::SetFillColour(int r, int g, int b) { ParseColour(r, g, b, fill_colour_); }
void Document::SetDrawColour(int r, int g, int b) { ParseColour(r, g, b, draw_colour_); }

void Document::Rect(double x, double y, double w, double h, std::string_view style) {
  if (!CanDraw("rectangle")) return;
  bool fill = false, outline = false;
  if (style == "F") {
    fill = true;
  } else if (style == "D") {
    outline = true;
  } else if (style == "FD" || style == "DF") {
    fill = outline = true;
  } else {
    Fail(Status::Error("rectangle: unknown style \"" + std::string(style) + "\""));
    return;
  }
  // The fill goes first so that the outline, which straddles the edge, is not half covered by it.
  if (fill) renderer_->FillRect(x * k_, y * k_, w * k_, h * k_, fill_colour_);
  if (outline) renderer_->StrokeRect(x * k_, y * k_, w * k_, h * k_, line_width_ * k_, draw_colour_);
}

// "0" and "1" count only as the whole string: "L1" is an error, while a repeated letter such as
// "LL" does no harm.
bool Document::ParseBorder(std::string_view border, Borders& out) {
  out = Borders{};
  if (border.empty() || border == "0") return true;
  if (border == "1") {
    out = Borders{true, true, true, true};
    return true;
  }
  for (char c : border) {
    switch (c) {
      case 'L': out.left = true; break;
      case 'T': out.top = true; break;
      case 'R': out.right = true; break;
      case 'B': out.bottom = true; break;
      default: return Fail(Status::Error("cell: unknown border \"" + std::string(border) + "\""));
    }
  }
  return true;
}

bool Document::ParseAlign(std::string_view align, char& out) {
  if (align.empty() || align == "L" || align == "C" || align == "R") {
    out = align.empty() ? 'L' : align[0];
    return true;
  }
  return Fail(Status::Error("cell: unknown alignment \"" + std::string(align) + "\""));
}

// Advances are in ems, so their sum times the font size is in points. Ten runes of 0.5 em at 9
// points make 45 points, or 15.875 in a millimetre document.
double Document::Width(const FontRef& font, std::u32string_view text) const {
  double ems = 0;
  for (char32_t rune : text) ems += font.font->Advance(rune);
  return ems * font.size / k_;
}

double Document::TextWidth(std::string_view text) { return TextWidth(DecodeUtf8(text)); }

double Document::TextWidth(std::u32string_view text) {
  if (!error_.ok()) return 0;
  if (font_.font == nullptr) {
    Fail(Status::Error("text width: no font has been set"));
    return 0;
  }
  return Width(font_, text);
}

// Takes font, colour and box as arguments instead of reading the current state, because late text
// is placed after that state has moved on. In a 40 mm cell, text 10 mm wide starts at 1 mm for
// 'L', 15 mm for 'C' and 29 mm for 'R'.
void Document::CellText(const FontRef& font, Rgb colour, double x, double y, double w, double h, char align,
                        std::u32string_view text) {
  double dx = padding_;
  if (align == 'R') {
    dx = w - padding_ - Width(font, text);
  } else if (align == 'C') {
    dx = (w - Width(font, text)) / 2;
  }
  // A cell 7 mm high with a 9 point font has its baseline about 3.5 + 0.95 = 4.45 mm below the
  // top.
  const double baseline = y + h / 2 + 0.3 * font.size / k_;
  renderer_->Text(*font.font, font.size, (x + dx) * k_, baseline * k_, text, colour);
}

void Document::Cell(double w, double h, std::string_view text, std::string_view border, Move move,
                    std::string_view align, bool fill) {
  if (!CanDraw("cell")) return;
  Borders sides;
  char where = 'L';
  // Codes and font are checked before anything is drawn, so a refused cell leaves no fill or
  // border behind and does not move the position.
  if (!ParseBorder(border, sides) || !ParseAlign(align, where)) return;
  if (!HasFontFor("cell", text)) return;
  w = Reach(w);
  const double x = x_ * k_, y = y_ * k_, pw = w * k_, ph = h * k_, lw = line_width_ * k_;
  if (fill) renderer_->FillRect(x, y, pw, ph, fill_colour_);
  if (sides.left && sides.top && sides.right && sides.bottom) {
    renderer_->StrokeRect(x, y, pw, ph, lw, draw_colour_);
  } else {
    if (sides.left) renderer_->Line(x, y, x, y + ph, lw, draw_colour_);
    if (sides.top) renderer_->Line(x, y, x + pw, y, lw, draw_colour_);
    if (sides.right) renderer_->Line(x + pw, y, x + pw, y + ph, lw, draw_colour_);
    if (sides.bottom) renderer_->Line(x, y + ph, x + pw, y + ph, lw, draw_colour_);
  }
  if (!text.empty()) {
    std::u32string runes = DecodeUtf8(text);
    if (!alias_.empty() && runes.find(alias_) != std::u32string::npos) {
      // Keeps a copy of everything CellText needs, since position, font and colour change before
      // the text is drawn. The page is stored from 0, as the renderer counts. The text is drawn
      // after the page's recorded calls and so lies on top of them.
      late_.push_back(LateText{page_ - 1, font_, text_colour_, x_, y_, w, h, where, std::move(runes)});
    } else {
      CellText(font_, text_colour_, x_, y_, w, h, where, runes);
    }
  }
  last_cell_height_ = h;
  switch (move) {
    case Move::kRight: x_ += w; break;
    case Move::kNextLine: x_ = left_margin_, y_ += h; break;
    case Move::kBelow: y_ += h; break;
  }
}

std::vector<std::u32string> Document::WrapLines(double w, std::string_view text) const {
  const double room = w - 2 * padding_;

  // Each paragraph (between line feeds) filled greedily: a line ends at its
  // last blank before the text overflows, the blank itself dropped; a word
  // longer than a line is cut where it overflows, one rune at least a line.
  std::vector<std::u32string> lines;
  std::u32string all = DecodeUtf8(text);
  // Dropping carriage returns makes CR LF break like a plain line feed.
  std::erase(all, U'\r');
  size_t start = 0;
  while (true) {
    const size_t end = std::min(all.find(U'\n', start), all.size());
    std::u32string_view para(all.data() + start, end - start);
    // An empty paragraph still takes a line, so empty text gives one line and "a\n" gives two.
    if (para.empty()) lines.emplace_back();
    size_t from = 0;
    while (from < para.size()) {
      double width = 0;
      size_t blank = std::u32string_view::npos, i = from;
      for (; i < para.size(); ++i) {
        // Noted before the width test, so a blank that itself overflows ends the line and the word
        // before it stays whole. With room for five equal runes, "aaa bbb" overflows at index 5,
        // breaks at blank 3 and continues from 4.
        if (para[i] == U' ') blank = i;
        width += font_.font->Advance(para[i]) * font_.size / k_;
        if (width > room) break;
      }
      if (i == para.size()) {
        lines.emplace_back(para.substr(from));
        break;
      }
      if (blank != std::u32string_view::npos) {
        lines.emplace_back(para.substr(from, blank - from));
        from = blank + 1;
      } else {
        // When even the first rune is too wide, i equals from; taking one rune regardless keeps
        // the loop moving forward.
        const size_t cut = std::max(i, from + 1);
        lines.emplace_back(para.substr(from, cut - from));
        from = cut;
      }
    }
    if (end == all.size()) break;
    start = end + 1;
  }
  return lines;
}

int Document::MultiCellLines(double w, std::string_view text) {
  if (!error_.ok()) return 0;
  if (!HasFontFor("multi-line cell", text)) return 0;
  // Uses the same Reach and WrapLines as MultiCell, so with width 0 the count holds only for the
  // current x.
  return int(WrapLines(Reach(w), text).size());
}

void Document::MultiCell(double w, double line_height, std::string_view text, std::string_view border,
                         std::string_view align, bool fill) {
  if (!CanDraw("multi-line cell")) return;
  Borders sides;
  char where = 'L';
  if (!ParseBorder(border, sides) || !ParseAlign(align, where)) return;
  if (!HasFontFor("multi-line cell", text)) return;
  w = Reach(w);
  const std::vector<std::u32string> lines = WrapLines(w, text);
  for (size_t i = 0; i < lines.size(); ++i) {
    // Top and bottom borders go only on the outer lines. For "1" over three lines the cells get
    // "LTR", "LR" and "LRB"; a single line gets all four sides.
    std::string line_border;
    if (sides.left) line_border += 'L';
    if (sides.top && i == 0) line_border += 'T';
    if (sides.right) line_border += 'R';
    if (sides.bottom && i + 1 == lines.size()) line_border += 'B';
    Cell(w, line_height, EncodeUtf8(lines[i]), line_border, Move::kBelow, std::string(1, where), fill);
  }
  x_ = left_margin_;
}

Result<std::string> Document::Write() {
  if (!error_.ok()) return error_;
  if (written_) return Status::Error("write: the document has already been written");
  // A document without pages still gets one, and the ClosePage below then runs the footer on it.
  if (page_ == 0) AddPage();
  ClosePage();
  // Set only after the last footer has run, because CanDraw refuses drawing once it is true.
  written_ = true;
  if (!error_.ok()) return error_;

  const std::u32string total = DecodeUtf8(std::to_string(page_));
  size_t next = 0;  // late_ is in page order
  // Called by the renderer for each page in ascending order, which lets next walk late_ once
  // without searching. page_ is final here, so alignment in CellText uses the width of the real
  // number and not of the alias.
  auto late = [&](int page) {
    for (; next < late_.size() && late_[next].page == page; ++next) {
      LateText& text = late_[next];
      ReplaceAll(text.text, alias_, total);
      CellText(text.font, text.colour, text.x, text.y, text.w, text.h, text.align, text.text);
    }
  };
  // Errors the renderer kept to itself while pages were being recorded also come out here and
  // become the document's error.
  auto bytes = renderer_->Write(late);
  if (!bytes.ok()) {
    Fail(bytes.status());
    return error_;
  }
  return bytes;
}

}  // namespace quelmar::pdf
