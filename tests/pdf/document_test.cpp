// The document's layout, read from its position and from what it hands its
// renderer: a renderer that records every call, and a font whose every
// glyph is half an em wide, at a size that makes each glyph 1 mm wide.
#include "internal/pdf/document.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "internal/core/utf8.h"
#include "tests/support/recording_renderer.h"

namespace quelmar::pdf {
namespace {

// Checks the layout of Document through two results: the position it leaves behind and the ordered
// list of Op records its renderer collects. The Op helpers build the expected records, and Fixture
// joins a Document to the list with fonts loaded and a font set. Tests that draw add a page first,
// since drawing without one is an error, and Write comes last because it ends the document.
// Expected values are worked out by hand in millimetres from the margins, the cell sizes and the
// fixed glyph width. Failures are read from the document's status, which keeps the first error.
constexpr double kPt = 72.0 / 25.4;  // points per millimetre
// About 5.67 points, which makes the em 2 mm and half an em 1 mm. Text widths in the expectations
// are therefore plain glyph counts.
constexpr double kSize = 2 * kPt;    // a font size at which each fake glyph is 1 mm wide
constexpr double kLine = 0.2;        // line width, mm

using testing::Op;
using testing::RecordingRenderer;

// Op counts pages from 0, while Document::PageNo() counts from 1, so the record for the first page
// has page 0.
Op PageOp(int page) { return Op{"page", 0, 0, 210, 297, Rgb{}, "", 0, page, false}; }
Op FillOp(double x, double y, double w, double h, Rgb colour, int page = 0) {
  return Op{"fill", x, y, w, h, colour, "", 0, page, false};
}
// Outlines carry the line width, which fills do not. The page is fixed at 0, so this helper
// describes rectangles on the first page.
Op RectOp(double x, double y, double w, double h, Rgb colour) {
  return Op{"rect", x, y, w, h, colour, "", kLine, 0, false};
}
// The slots that hold width and height for a rectangle hold the end point of a line.
Op LineOp(double x1, double y1, double x2, double y2, Rgb colour, int page = 0) {
  return Op{"line", x1, y1, x2, y2, colour, "", kLine, page, false};
}
// x is the left edge of the text whatever its alignment, and the second value is the baseline, not
// the top of the cell. `late` marks text that is laid out at writing time, once the page count is
// known.
Op TextOp(double x, double baseline, Rgb colour, std::string text, double size, int page = 0, bool late = false) {
  return Op{"text", x, baseline, 0, 0, colour, std::move(text), size, page, late};
}

class HalfEmFont : public Font {
 public:
  // The advance is in ems and ignores the character, so a width depends on the number of code
  // points and not on bytes.
  double Advance(char32_t) const override { return 0.5; }
};

// Every font loads as HalfEmFont, but the bytes "not a font".
Result<std::shared_ptr<const Font>> HalfEmFonts(std::string_view ttf) {
  // Gives the tests a way to make loading fail. AddFont puts the family and style before this
  // message, as in "font G B: unreadable".
  if (ttf == "not a font") return Status::Error("unreadable");
  return std::shared_ptr<const Font>(std::make_shared<HalfEmFont>());
}

// A document with margins of 12 mm and the fake font "F" (also "F" "I") set.
struct Fixture {
  std::vector<Op> ops;
  RecordingRenderer* renderer = nullptr;
  // Must stay declared after ops and renderer. Its initialiser calls Renderer(), which takes the
  // address of ops and sets renderer; if renderer came later, its nullptr initialiser would wipe
  // that pointer.
  Document doc;

  Fixture() : doc(Orientation::kPortrait, Unit::kMillimetre, PageSize::kA4, Renderer()) {
    EXPECT_TRUE(doc.AddFont("F", "", "font").ok());
    // Registered as "f" but selected as "F" "I" by the tests, so family names must match without
    // regard to case.
    EXPECT_TRUE(doc.AddFont("f", "I", "font").ok());
    doc.SetMargins(12, 12, 12);
    doc.SetFont("F", "", kSize);
  }
  // The document owns the renderer, and the raw pointer kept here lets a test change it
  // afterwards, as long as doc lives. The return type needs its pdf:: because this method hides
  // the class name.
  std::unique_ptr<pdf::Renderer> Renderer() {
    auto r = std::make_unique<RecordingRenderer>(&ops, HalfEmFonts);
    renderer = r.get();
    return r;
  }
  // What was drawn since the first page began, pages left out.
  std::vector<Op> Drawn() const {
    std::vector<Op> out;
    for (const Op& op : ops) {
      if (op.kind != "page") out.push_back(op);
    }
    return out;
  }
};

TEST(Document, PageIsA4InMillimetresAndStartsAtTheMargins) {
  Fixture f;
  EXPECT_EQ(f.doc.PageNo(), 0);
  f.doc.AddPage();
  EXPECT_EQ(f.doc.PageNo(), 1);
  EXPECT_DOUBLE_EQ(f.doc.PageWidth(), 210);
  EXPECT_DOUBLE_EQ(f.doc.PageHeight(), 297);
  EXPECT_DOUBLE_EQ(f.doc.LeftMargin(), 12);
  EXPECT_DOUBLE_EQ(f.doc.GetX(), 12);
  EXPECT_DOUBLE_EQ(f.doc.GetY(), 12);
  ASSERT_EQ(f.ops.size(), 1u);
  EXPECT_EQ(f.ops[0], PageOp(0));

  std::vector<Op> ops;
  Document landscape(Orientation::kLandscape, Unit::kPoint, PageSize::kA4,
                     std::make_unique<RecordingRenderer>(&ops, HalfEmFonts));
  // Landscape swaps the sides of A4 and the unit turns them into points: 297 mm becomes about
  // 841.89 wide and 210 mm about 595.28 high.
  landscape.AddPage();
  EXPECT_NEAR(landscape.PageWidth(), 297 * kPt, 1e-9);
  EXPECT_NEAR(landscape.PageHeight(), 210 * kPt, 1e-9);
}

TEST(Document, PositionAfterEachKindOfCell) {
  struct Case {
    const char* name;
    std::function<void(Document&)> draw;
    double x, y, last_height;
  };
  // Positions start at (12, 12). A multi-line cell keeps 1 mm free on each side, so a width of 20
  // holds 18 glyphs: "aaaa bbbb cccc dddd" has 19 and breaks after "cccc", giving two lines of 4
  // mm and y = 20. Width 0 means the 186 mm between the margins, with room for 184 glyphs, so 185
  // take two lines.
  const Case cases[] = {
      {"cell moving right", [](Document& d) { d.Cell(30, 7, "ab", "", Move::kRight, "L", false); }, 42, 12, 7},
      {"cell moving to the next line", [](Document& d) { d.Cell(30, 7, "", "1", Move::kNextLine, "", true); },
       12, 19, 7},
      {"cell moving below",
       [](Document& d) {
         // Starts away from the margin, so that moving below (x stays 50) can be told from moving
         // to the next line (x back to 12).
         d.SetX(50);
         d.Cell(30, 7, "ab", "LR", Move::kBelow, "R", false);
       },
       50, 19, 7},
      {"width 0 reaches the right margin",
       [](Document& d) {
         // From x = 20 the cell is 178 wide and ends at 210 - 12 = 198.
         d.SetXY(20, 30);
         d.Cell(0, 5, "", "", Move::kRight, "", false);
       },
       198, 30, 5},
      {"a rule of height 0", [](Document& d) { d.Cell(186, 0, "", "T", Move::kNextLine, "", false); }, 12, 12, 0},
      {"SetY keeps x",
       [](Document& d) {
         d.SetX(40);
         d.SetY(100);
       },
       40, 100, 0},
      {"cells in a row, then the next line",
       [](Document& d) {
         // Seven cells of 26 end at 194, still inside the right margin at 198. Moving right leaves
         // y alone, so the row is closed by adding the height of the last cell: 12 + 8 = 20.
         for (int i = 0; i < 7; ++i) d.Cell(26, 8, "x", "1", Move::kRight, "L", true);
         d.SetXY(d.LeftMargin(), d.GetY() + d.LastCellHeight());
       },
       12, 20, 8},
      {"multi-line cell of one line", [](Document& d) { d.MultiCell(50, 4, "abc", "", "L", false); }, 12, 16, 4},
      {"multi-line cell of nothing still takes a line", [](Document& d) { d.MultiCell(50, 4, "", "", "L", false); },
       12, 16, 4},
      {"multi-line cell wrapping at a blank",
       [](Document& d) { d.MultiCell(20, 4, "aaaa bbbb cccc dddd eeee", "", "L", false); }, 12, 20, 4},
      {"multi-line cell at line feeds, carriage returns dropped",
       [](Document& d) { d.MultiCell(50, 4, "a\r\nb\n\nc", "", "L", false); }, 12, 28, 4},
      {"multi-line cell cutting a long word",
       [](Document& d) {
         // A width of 7 leaves room for 5 glyphs, so the 12 letters are cut into 5, 5 and 2: three
         // lines of 5 mm end at y = 27. x goes back to the left margin, not to the 30 it started
         // from.
         d.SetX(30);
         d.MultiCell(7, 5, "abcdefghijkl", "", "L", false);
       },
       12, 27, 5},
      {"multi-line cell of width 0",
       [](Document& d) { d.MultiCell(0, 4, std::string(186 - 2, 'a') + "b", "", "L", false); }, 12, 20, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    f.doc.AddPage();
    c.draw(f.doc);
    // Checked before the position, because a document in error ignores later calls and the numbers
    // below would then mislead.
    EXPECT_TRUE(f.doc.status().ok()) << f.doc.status().message();
    EXPECT_NEAR(f.doc.GetX(), c.x, 1e-9);
    EXPECT_NEAR(f.doc.GetY(), c.y, 1e-9);
    EXPECT_NEAR(f.doc.LastCellHeight(), c.last_height, 1e-9);
  }
}

TEST(Document, MultiCellLinesCountsTheLinesMultiCellDraws) {
  struct Case {
    double w;
    const char* text;
    int lines;
  };
  const Case cases[] = {
      {50, "abc", 1}, {50, "", 1}, {20, "aaaa bbbb cccc dddd eeee", 2}, {50, "a\r\nb\n\nc", 4}, {7, "abcdefghijkl", 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Fixture f;
    f.doc.AddPage();
    // Counting comes before drawing on the same document. If it moved the position, y would end
    // below 12 + 4 times the number of lines.
    EXPECT_EQ(f.doc.MultiCellLines(c.w, c.text), c.lines);
    f.doc.MultiCell(c.w, 4, c.text, "", "L", false);
    EXPECT_NEAR(f.doc.GetY(), 12 + 4 * c.lines, 1e-9);
  }
}

TEST(Document, CellDrawsFillThenBordersThenTextInsetOneMillimetre) {
  // Three different colours, so that a fill, border or text drawn in the wrong one shows up.
  const Rgb fill{246, 248, 250}, draw{228, 231, 234}, text{45, 45, 45};
  // A cell 30 x 8 at (12, 12) holding "abcd" (4 mm wide); the baseline lies
  // at 12 + 8 / 2 + 0.3 x 2 mm.
  const double base = 16.6;
  struct Case {
    const char* border;
    const char* align;
    bool fill;
    std::vector<Op> ops;
  };
  // The text is 4 mm wide in a cell from 12 to 42: left puts it at 12 + 1 = 13, centre at 12 + (30
  // - 4) / 2 = 25 and right at 42 - 1 - 4 = 37. Border "1" is one rectangle while letters give one
  // line for each side, "0" equals no border, and an empty alignment means left.
  const Case cases[] = {
      {"", "L", false, {TextOp(13, base, text, "abcd", kSize)}},
      {"0", "", false, {TextOp(13, base, text, "abcd", kSize)}},
      {"", "C", false, {TextOp(25, base, text, "abcd", kSize)}},
      {"", "R", false, {TextOp(37, base, text, "abcd", kSize)}},
      {"1", "L", true,
       {FillOp(12, 12, 30, 8, fill),
        RectOp(12, 12, 30, 8, draw),
        TextOp(13, base, text, "abcd", kSize)}},
      {"LR", "R", true,
       {FillOp(12, 12, 30, 8, fill),
        LineOp(12, 12, 12, 20, draw),
        LineOp(42, 12, 42, 20, draw),
        TextOp(37, base, text, "abcd", kSize)}},
      {"TB", "L", false,
       {LineOp(12, 12, 42, 12, draw),
        LineOp(12, 20, 42, 20, draw),
        TextOp(13, base, text, "abcd", kSize)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("border \"") + c.border + "\" align \"" + c.align + "\"");
    Fixture f;
    f.doc.AddPage();
    f.doc.SetFillColour(fill.r, fill.g, fill.b);
    f.doc.SetDrawColour(draw.r, draw.g, draw.b);
    f.doc.SetTextColour(text.r, text.g, text.b);
    f.doc.Cell(30, 8, "abcd", c.border, Move::kRight, c.align, c.fill);
    EXPECT_TRUE(f.doc.status().ok()) << f.doc.status().message();
    // The comparison includes the order. A fill drawn after the border or the text would cover
    // them.
    EXPECT_EQ(f.Drawn(), c.ops);
  }
}

TEST(Document, MultiCellBreaksLinesAndPutsBordersOnTheOuterEdges) {
  Fixture f;
  f.doc.AddPage();
  f.doc.SetXY(20, 30);
  // Room for 18 glyphs a line: the first line ends at the blank before the
  // glyph that overflows; "c" ends the text on a line of its own.
  f.doc.MultiCell(20, 4, "aaaa bbbb cccc dddd eeee\nc", "1", "R", false);
  const Rgb black{};
  // Each line of text is a cell 4 mm high: the left and right borders are on all three, the top on
  // the first and the bottom on the last. The first baseline is 30 + 2 + 0.6 = 32.6, and the 14
  // glyphs of the first line start at 40 - 1 - 14 = 25.
  const std::vector<Op> expected = {
      LineOp(20, 30, 20, 34, black),
      LineOp(20, 30, 40, 30, black),
      LineOp(40, 30, 40, 34, black),
      TextOp(40 - 1 - 14, 32.6, black, "aaaa bbbb cccc", kSize),
      LineOp(20, 34, 20, 38, black),
      LineOp(40, 34, 40, 38, black),
      TextOp(40 - 1 - 9, 36.6, black, "dddd eeee", kSize),
      LineOp(20, 38, 20, 42, black),
      LineOp(40, 38, 40, 42, black),
      LineOp(20, 42, 40, 42, black),
      TextOp(40 - 1 - 1, 40.6, black, "c", kSize),
  };
  EXPECT_EQ(f.Drawn(), expected);
  // The position returns to the left margin, although the cell began at x = 20.
  EXPECT_DOUBLE_EQ(f.doc.GetX(), 12);
  EXPECT_DOUBLE_EQ(f.doc.GetY(), 42);
}

TEST(Document, TextWidthIsTheSumOfTheGlyphAdvancesInTheCurrentFont) {
  Fixture f;
  // Measuring needs a font but no page, so this test never adds one.
  EXPECT_NEAR(f.doc.TextWidth(""), 0, 1e-12);
  EXPECT_NEAR(f.doc.TextWidth("abcd"), 4, 1e-12);
  EXPECT_NEAR(f.doc.TextWidth("\xd9\x85\xd8\xad"), 2, 1e-12);  // two Arabic letters, two glyphs
  EXPECT_NEAR(f.doc.TextWidth(U"abc"), 3, 1e-12);
  // Doubling the size doubles each glyph to 2 mm, so the same four letters now measure 8.
  f.doc.SetFont("F", "I", kSize * 2);
  EXPECT_NEAR(f.doc.TextWidth("abcd"), 8, 1e-12);
}

// The footer draws "Page n of {nb}" centred at the foot of each page; the
// body sets its own font and colours, which must hold again after a break.
TEST(Document, FooterClosesEachPageAndTheAliasShowsThePageCount) {
  Fixture f;
  const Rgb grey{140, 140, 140}, body{45, 45, 45}, fill{246, 248, 250}, lines{228, 231, 234};
  int footers = 0;
  f.doc.SetTotalPagesAlias("{nb}");
  // The footer changes the position, font and all three colours on purpose. The document has to
  // put them back, or the second page's body would be drawn with the footer's settings.
  f.doc.SetFooter([&] {
    ++footers;
    f.doc.SetXY(f.doc.LeftMargin(), f.doc.PageHeight() - 12);
    f.doc.SetFont("F", "I", kSize / 2);
    f.doc.SetTextColour(grey.r, grey.g, grey.b);
    f.doc.SetFillColour(0, 0, 0);
    f.doc.SetDrawColour(0, 0, 0);
    f.doc.Cell(0, 8, "Page " + std::to_string(f.doc.PageNo()) + " of {nb}", "", Move::kRight, "C", false);
  });
  f.doc.AddPage();
  f.doc.SetTextColour(body.r, body.g, body.b);
  f.doc.SetFillColour(fill.r, fill.g, fill.b);
  f.doc.SetDrawColour(lines.r, lines.g, lines.b);
  f.doc.Cell(10, 7, "one", "", Move::kNextLine, "L", false);
  f.doc.AddPage();
  // A footer runs when its page is closed. The second AddPage closed the first page, and the new
  // page has not had its footer yet.
  EXPECT_EQ(footers, 1);
  EXPECT_DOUBLE_EQ(f.doc.GetY(), 12);
  // Uses a fill, a border and text together, so that each of the three body colours is seen again
  // after the break.
  f.doc.Cell(10, 7, "two", "L", Move::kNextLine, "L", true);
  // The footer's font is half the size and would measure 1 here.
  EXPECT_EQ(f.doc.TextWidth("ab"), 2);  // the body's font again

  auto bytes = f.doc.Write();
  ASSERT_TRUE(bytes.ok()) << bytes.status().message();
  // Write closes the last page, which runs its footer.
  EXPECT_EQ(footers, 2);
  // Each footer text is laid out once the count is known: "Page 1 of 2" is
  // 11 glyphs of 0.5 mm, centred in the 186 mm between the margins.
  const double footer_x = 12 + (186 - 5.5) / 2, footer_base = 285 + 4 + 0.3;
  // The footer texts come after everything else, since the alias has no value before the last page
  // is closed, yet each still carries the index of its own page. Their x is 12 + 180.5 / 2 =
  // 102.25 and their baseline 285 + 4 + 0.3 = 289.3.
  const std::vector<Op> expected = {
      PageOp(0),
      TextOp(13, 12 + 3.5 + 0.6, body, "one", kSize, 0),
      PageOp(1),
      FillOp(12, 12, 10, 7, fill, 1),
      LineOp(12, 12, 12, 19, lines, 1),
      TextOp(13, 12 + 3.5 + 0.6, body, "two", kSize, 1),
      TextOp(footer_x, footer_base, grey, "Page 1 of 2", kSize / 2, 0, true),
      TextOp(footer_x, footer_base, grey, "Page 2 of 2", kSize / 2, 1, true),
  };
  EXPECT_EQ(f.ops, expected);
}

TEST(Document, AWriteWithoutPagesGivesOneEmptyPageWithItsFooter) {
  Fixture f;
  int footers = 0;
  f.doc.SetFooter([&] { ++footers; });
  auto bytes = f.doc.Write();
  ASSERT_TRUE(bytes.ok()) << bytes.status().message();
  EXPECT_EQ(*bytes, "%PDF");
  EXPECT_EQ(footers, 1);
  // Write added the page itself, so the count moves from 0 to 1.
  EXPECT_EQ(f.doc.PageNo(), 1);
}

// The first error is kept; every later call does nothing, measuring gives 0
// and writing answers that error.
TEST(Document, FirstErrorSticks) {
  struct Case {
    const char* name;
    std::function<void(Document&)> fail;
    std::string message;
  };
  // Both ways an error can surface are covered: calls without a result leave it in the document's
  // status, and AddFont also returns it. IgnoreError drops that returned copy, because the test
  // reads the kept one.
  const Case cases[] = {
      {"unknown family", [](Document& d) { d.SetFont("Nope", "", 9); }, "set font: undefined font: Nope"},
      {"unregistered style", [](Document& d) { d.SetFont("F", "B", 9); }, "set font: undefined font: F B"},
      {"font size of 0", [](Document& d) { d.SetFont("F", "", 0); }, "set font: the size must be above 0"},
      {"unknown style code", [](Document& d) { d.AddFont("G", "U", "font").IgnoreError(); },
       "font G U: unknown style \"U\""},
      {"unreadable font", [](Document& d) { d.AddFont("G", "B", "not a font").IgnoreError(); },
       "font G B: unreadable"},
      {"unknown border", [](Document& d) { d.Cell(10, 5, "a", "X", Move::kRight, "L", false); },
       "cell: unknown border \"X\""},
      {"unknown alignment", [](Document& d) { d.Cell(10, 5, "a", "", Move::kRight, "J", false); },
       "cell: unknown alignment \"J\""},
      {"unknown multi-line border", [](Document& d) { d.MultiCell(10, 5, "a", "LX", "L", false); },
       "cell: unknown border \"LX\""},
      {"colour out of range", [](Document& d) { d.SetFillColour(0, 256, 0); },
       "colour component 256 outside 0 to 255"},
      {"negative colour", [](Document& d) { d.SetTextColour(-1, 0, 0); }, "colour component -1 outside 0 to 255"},
      {"unknown rectangle style", [](Document& d) { d.Rect(1, 1, 5, 5, "Q"); },
       "rectangle: unknown style \"Q\""},
      {"a footer that adds a page",
       [](Document& d) {
         // Setting the footer fails nothing yet. The AddPage after it closes the open page and
         // runs the footer, whose own AddPage arrives in the middle of that and is refused.
         d.SetFooter([&d] { d.AddPage(); });
         d.AddPage();
       },
       "add page: the footer cannot add a page"},
      {"the first of two errors",
       [](Document& d) {
         // Both calls are wrong, and the message must be that of the colour, which came first.
         d.SetDrawColour(300, 0, 0);
         d.SetFont("Nope", "", 9);
       },
       "colour component 300 outside 0 to 255"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    // With a page open and a font set, the error can come from nothing but the case's own call.
    f.doc.AddPage();
    c.fail(f.doc);
    ASSERT_FALSE(f.doc.status().ok());
    EXPECT_EQ(f.doc.status().message(), c.message);
    // Taken after the failure, so that whatever the failing call drew is not counted. The calls
    // below are valid in themselves and must add nothing.
    const size_t drawn = f.ops.size();
    f.doc.SetFont("F", "", kSize);
    f.doc.Cell(10, 5, "later", "1", Move::kRight, "L", true);
    f.doc.MultiCell(10, 5, "later", "1", "L", true);
    f.doc.Rect(1, 1, 5, 5, "FD");
    f.doc.AddPage();
    EXPECT_EQ(f.ops.size(), drawn);
    EXPECT_EQ(f.doc.TextWidth("later"), 0);
    // The arguments are good, so the answer can only be the error kept from before.
    EXPECT_EQ(f.doc.AddFont("H", "", "font").message(), c.message);
    auto bytes = f.doc.Write();
    ASSERT_FALSE(bytes.ok());
    EXPECT_EQ(bytes.status().message(), c.message);
  }
}

TEST(Document, CallsOutOfOrderAreErrors) {
  struct Case {
    const char* name;
    std::function<void(Document&)> misuse;
    std::string message;
  };
  const Case cases[] = {
      {"a cell before the first page", [](Document& d) { d.Cell(10, 5, "", "", Move::kRight, "", false); },
       "cell: no page has been added"},
      {"a rectangle before the first page", [](Document& d) { d.Rect(1, 1, 5, 5, "F"); },
       "rectangle: no page has been added"},
      {"text before any font",
       [](Document& d) {
         // Fixture sets a font, so this test builds its own document, where "F" is loaded but
         // never selected.
         d.AddPage();
         d.Cell(10, 5, "a", "", Move::kRight, "", false);
       },
       "cell: no font has been set"},
      {"measuring before any font", [](Document& d) { (void)d.TextWidth("a"); }, "text width: no font has been set"},
      {"drawing after writing",
       [](Document& d) {
         // This first Write succeeds with one empty page. The error comes from the AddPage that
         // follows it.
         d.Write().status().IgnoreError();
         d.AddPage();
       },
       "add page: the document has already been written"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Op> ops;
    Document doc(Orientation::kPortrait, Unit::kMillimetre, PageSize::kA4, std::make_unique<RecordingRenderer>(&ops, HalfEmFonts));
    ASSERT_TRUE(doc.AddFont("F", "", "font").ok());
    c.misuse(doc);
    EXPECT_EQ(doc.status().message(), c.message);
    // Holds for the document that was already written too: once a later call has failed, a second
    // Write answers with the error.
    EXPECT_FALSE(doc.Write().ok());
  }
}

TEST(Document, ARendererFailureIsTheWriteError) {
  Fixture f;
  f.doc.AddPage();
  // Set once the page exists, so the failure appears at Write and not earlier. The message must
  // arrive without a prefix and then stay as the document's status, like any other first error.
  f.renderer->fail_write_ = Status::Error("cairo: out of memory");
  auto bytes = f.doc.Write();
  ASSERT_FALSE(bytes.ok());
  EXPECT_EQ(bytes.status().message(), "cairo: out of memory");
  EXPECT_EQ(f.doc.status().message(), "cairo: out of memory");
}

}  // namespace
}  // namespace quelmar::pdf
