// A PDF document laid out as cells on pages, the way a printed form is.
//
// Positions and sizes are in the document's unit (millimetres, or points)
// from the top left corner of the page, y growing downwards; font sizes are
// in points. The document keeps a current position (x, y): a cell is drawn
// there and moves it. Pages never break by themselves: the caller looks at
// GetY() against the page and adds the next page itself.
//
// Text is UTF-8 drawn left to right, one glyph per code point, in fonts
// registered from TrueType bytes (embedded as subsets of the glyphs drawn).
// Text in a right-to-left script must arrive already shaped and in the
// order it is to be drawn (see internal/pdf/shaper.h).
//
// Errors: the first failing call (an unknown font, a wrong code, a call out
// of order) is kept; from then on every call does nothing, TextWidth
// measures 0, and Write answers that error. Drawing calls therefore report
// nothing themselves: look at status() or at what Write returns.
//
// One document belongs to one thread; documents on different threads are
// independent.
//
//   pdf::Document doc(pdf::Orientation::kPortrait, pdf::Unit::kMillimetre, pdf::PageSize::kA4);
//   QUELMAR_RETURN_IF_ERROR(doc.AddFont("DejaVu", "", pdf::DejaVuSansCondensed()));
//   doc.SetMargins(12, 12, 12);
//   doc.SetTotalPagesAlias("{nb}");
//   doc.SetFooter([&] { ... doc.Cell(0, 8, "Page 1 of {nb}", "", pdf::Move::kRight, "C", false); });
//   doc.AddPage();
//   doc.SetFont("DejaVu", "", 9);
//   doc.Cell(40, 7, "Text", "LR", pdf::Move::kRight, "L", true);
//   Result<std::string> bytes = doc.Write();
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "internal/core/status.h"
#include "internal/pdf/renderer.h"

namespace quelmar::pdf {

enum class Orientation { kPortrait, kLandscape };
enum class Unit { kMillimetre, kPoint };
enum class PageSize { kA4 };  // 210 x 297 mm

// Where the position goes after a cell.
enum class Move {
  kRight = 0,     // to the cell's right edge, same y
  kNextLine = 1,  // to the left margin of the line below the cell
  kBelow = 2,     // below the cell, same x
};

class Document {
 public:
  // Nothing is drawn until the first AddPage. Margins start at 10 mm
  // (left, top, right) and 20 mm (bottom).
  Document(Orientation orientation, Unit unit, PageSize size,
           std::unique_ptr<Renderer> renderer = NewCairoRenderer());
  Document(const Document&) = delete;
  Document& operator=(const Document&) = delete;
  ~Document();

  // Registers a TrueType font, given the bytes of its file, for
  // SetFont(family, style). The family is matched without regard to case;
  // the style is "" (regular), "B", "I" or "BI". A font that cannot be
  // loaded is this call's error and the document's (see above).
  Status AddFont(std::string_view family, std::string_view style, std::string_view ttf);

  void SetMargins(double left, double top, double right);
  // Pages never break by themselves; this keeps the bottom margin, the room
  // at the foot of each page that the caller leaves to the footer.
  void DisableAutoPageBreak(double bottom_margin);
  double BottomMargin() const { return bottom_margin_; }

  // Text drawn with `alias` in it shows the total number of pages there
  // instead. Such text is laid out (aligned in its cell) when the document
  // is written, once that number is known. An empty alias turns this off.
  void SetTotalPagesAlias(std::string_view alias);

  // Called as each page is closed: when the next page is added and when the
  // document is written. It draws on the page being closed (at its end, the
  // page number is still that page's) and must not add a page. Font and
  // colours it sets do not carry over to the next page.
  void SetFooter(std::function<void()> footer);

  // Closes the current page (running the footer) and starts the next at the
  // top left margin corner. The font and the draw, fill and text colours in
  // force before it stay in force.
  void AddPage();

  double GetX() const { return x_; }
  double GetY() const { return y_; }
  void SetX(double x) { x_ = x; }
  void SetY(double y) { y_ = y; }  // x stays
  void SetXY(double x, double y) { x_ = x, y_ = y; }
  double PageWidth() const { return page_width_; }
  double PageHeight() const { return page_height_; }
  double LeftMargin() const { return left_margin_; }
  int PageNo() const { return page_; }  // from 1; 0 before the first page
  double LastCellHeight() const { return last_cell_height_; }

  // A registered font; the size is in points.
  void SetFont(std::string_view family, std::string_view style, double size);
  // Colours, each component from 0 to 255: text, fills, and lines and borders.
  void SetTextColour(int r, int g, int b);
  void SetFillColour(int r, int g, int b);
  void SetDrawColour(int r, int g, int b);

  // A rectangle; `style` "F" fills it, "D" outlines it, "FD" (or "DF") both.
  void Rect(double x, double y, double w, double h, std::string_view style);

  // A cell of `w` x `h` at the current position. `w` 0 reaches the right
  // margin. `border`: "" (or "0") none, "1" all four sides, or any of the
  // letters "L", "T", "R", "B" for those sides. `align` "L" (or ""), "C" or
  // "R" places the text within the cell, inset 1 mm from the left or right
  // side, its baseline at h / 2 + 0.3 x the font size below the top. `fill`
  // fills the cell first. Then the position moves as `move` says, and
  // LastCellHeight() becomes `h`.
  void Cell(double w, double h, std::string_view text, std::string_view border, Move move,
            std::string_view align, bool fill);

  // `text` broken into lines that fit `w` less the two 1 mm insets (at
  // blanks where it can, inside a word too long for a line, and at each
  // line feed), each line a cell `line_height` high, one below the other.
  // `border` as for Cell: "L" and "R" go on every line, "T" on the first,
  // "B" on the last. Afterwards x is the left margin and y is below the
  // last line.
  void MultiCell(double w, double line_height, std::string_view text, std::string_view border,
                 std::string_view align, bool fill);
  // How many lines MultiCell would break `text` into in the current font,
  // so a caller can see beforehand whether they fit the page (0 in the
  // error state).
  int MultiCellLines(double w, std::string_view text);

  // How wide `text` is in the current font, in the document's unit.
  double TextWidth(std::string_view text);
  double TextWidth(std::u32string_view text);

  // The first error; OK while there is none.
  const Status& status() const { return error_; }

  // The PDF file. Closes the last page (running the footer; a document
  // without pages gets one empty page first) and then nothing more can be
  // drawn. Answers the document's error when it has one.
  Result<std::string> Write();

 private:
  struct FontRef {
    std::shared_ptr<const Font> font;
    double size = 0;  // points
  };
  // Text whose layout waits for the page count.
  struct LateText {
    int page = 0;  // from 0
    FontRef font;
    Rgb colour;
    double x = 0, y = 0, w = 0, h = 0;
    char align = 'L';
    std::u32string text;
  };
  struct Borders {
    bool left = false, top = false, right = false, bottom = false;
  };

  bool Fail(Status status);
  bool CanDraw(std::string_view operation);
  // False, and the document's error, when `text` is to be drawn or measured
  // and no font has been set.
  bool HasFontFor(std::string_view operation, std::string_view text);
  // A width of 0 reaches the right margin.
  double Reach(double w) const;
  bool ParseBorder(std::string_view border, Borders& out);
  bool ParseAlign(std::string_view align, char& out);
  bool ParseColour(int r, int g, int b, Rgb& out);
  void ClosePage();
  void CellText(const FontRef& font, Rgb colour, double x, double y, double w, double h, char align,
                std::u32string_view text);
  double Width(const FontRef& font, std::u32string_view text) const;
  // `text` broken as MultiCell breaks it within `w`.
  std::vector<std::u32string> WrapLines(double w, std::string_view text) const;

  std::unique_ptr<Renderer> renderer_;
  double k_ = 1;  // points per unit
  double page_width_ = 0, page_height_ = 0;
  double left_margin_ = 0, top_margin_ = 0, right_margin_ = 0, bottom_margin_ = 0;
  double padding_ = 0;     // 1 mm
  double line_width_ = 0;  // 0.2 mm
  double x_ = 0, y_ = 0;
  double last_cell_height_ = 0;
  int page_ = 0;
  bool in_footer_ = false;
  bool written_ = false;
  std::map<std::string, std::shared_ptr<const Font>, std::less<>> fonts_;  // "family/style"
  FontRef font_;                                                          // none: font_.font null
  Rgb text_colour_, fill_colour_, draw_colour_;
  std::u32string alias_;
  std::function<void()> footer_;
  std::vector<LateText> late_;
  Status error_;
};

}  // namespace quelmar::pdf
