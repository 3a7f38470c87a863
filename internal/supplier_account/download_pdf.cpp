/*
 * Draws a finished ledger as an A4 portrait PDF. generateLedgerPDF prepares the document, its
 * fonts and its footer, then StatementPdf draws from top to bottom: heading, summary boxes, table,
 * totals and note. The parts share the document's position, font and colours, so each sets what it
 * needs and begins where the one before stopped. Automatic page breaks are off, which leaves it to
 * the drawing code to check the room before a row or the note. Free texts pass through helpers
 * that shape Arabic and shorten what is too wide.
 */
#include "internal/supplier_account/download_pdf.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "internal/core/text.h"
#include "internal/core/utf8.h"
#include "internal/pdf/fonts.h"
#include "internal/pdf/shaper.h"

namespace quelmar::supplier_account {

namespace {

using pdf::Document;
using pdf::Move;

// The name under which the fonts are registered; every SetFont call depends on the same one.
constexpr char kFamily[] = "DejaVu";
constexpr double kLeft = 12;         // mm; also the top and right margins
// Both column sets of ledger::columns() add up to this, so the closing rule and the summary boxes
// end flush with the table.
constexpr double kTableWidth = 186;  // 210 less two margins
constexpr double kRowHeight = 7;
constexpr double kHeaderHeight = 8;     // table header and totals row
// An A4 page is 297 mm high, so the footer begins at 285, below this limit.
constexpr double kPageFoot = 280;       // no row may reach below this
constexpr double kFooterFromFoot = 12;  // the footer's top above the page's foot
constexpr double kBodySize = 8.5;

constexpr char kNote[] =
    "Balance is what you owe the supplier (positive). Credit increases the payable (purchases, opening balance, "
    "increases); debit reduces it (payments, returns, decreases).";

struct Colour {
  int r, g, b;
};
constexpr Colour kTitle{33, 47, 61};
constexpr Colour kSupplierName{52, 73, 94};
constexpr Colour kSecondary{110, 110, 110};
constexpr Colour kBoxFill{247, 249, 251};
constexpr Colour kBoxOutline{225, 229, 233};
constexpr Colour kBoxLabel{120, 120, 120};
constexpr Colour kOpeningValue{52, 73, 94};
constexpr Colour kDebitValue{39, 174, 96};
constexpr Colour kCreditValue{192, 57, 43};
constexpr Colour kBalanceValue{41, 128, 185};
constexpr Colour kDark{44, 62, 80};  // table header and totals: fill and lines
constexpr Colour kWhite{255, 255, 255};
constexpr Colour kRowLine{228, 231, 234};
constexpr Colour kOpeningFill{236, 240, 243};
constexpr Colour kOpeningText{80, 80, 80};
constexpr Colour kOddRowFill{246, 248, 250};
constexpr Colour kRowText{45, 45, 45};
constexpr Colour kNoteText{120, 120, 120};
constexpr Colour kFooterText{140, 140, 140};

// A colour stays in force until the next call, so whoever draws after a table header has to set
// its own again.
void UseText(Document& doc, Colour c) { doc.SetTextColour(c.r, c.g, c.b); }
void UseFill(Document& doc, Colour c) { doc.SetFillColour(c.r, c.g, c.b); }
void UseLines(Document& doc, Colour c) { doc.SetDrawColour(c.r, c.g, c.b); }

// Built on first use and kept for the life of the process; C++ lets only one thread run that
// initialization while others wait.
const pdf::Shaper& ArabicShaper() {
  static const std::unique_ptr<pdf::Shaper> shaper = pdf::NewArabicShaper();
  return *shaper;
}

// The Arabic blocks of Unicode, including both blocks of presentation forms, so letters already in
// a joined form count as Arabic too.
bool IsArabic(char32_t r) {
  return (r >= 0x0600 && r <= 0x06FF) || (r >= 0x0750 && r <= 0x077F) || (r >= 0x08A0 && r <= 0x08FF) ||
         (r >= 0xFB50 && r <= 0xFDFF) || (r >= 0xFE70 && r <= 0xFEFF);
}

bool HasArabic(std::u32string_view runes) { return std::any_of(runes.begin(), runes.end(), IsArabic); }

// shape() on runes.
std::u32string Shaped(std::u32string_view runes) {
  if (!HasArabic(runes)) return std::u32string(runes);
  std::u32string out = ArabicShaper().Shape(runes);
  // The document draws from left to right, so the text is turned round to put its first letter at
  // the right. Shaping a text twice would undo this.
  std::reverse(out.begin(), out.end());
  return out;
}

// Only a to z change; the bytes of a multi-byte UTF-8 character are all above that range and stay
// intact.
std::string AsciiUpper(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  }
  return out;
}

// The drawing of one statement on one document.
class StatementPdf {
 public:
  // Keeps references to the ledger and the document, so both must outlive the drawing.
  StatementPdf(const ledger& l, Document& doc) : l_(l), doc_(doc), columns_(l.columns()) {}

  void Render() {
    doc_.AddPage();
    drawDocHeader();
    drawSummary();
    drawTableHeader();
    drawRows();
    drawTotalsRow();
  }

 private:
  void drawDocHeader() {
    UseText(doc_, kTitle);
    doc_.SetFont(kFamily, "B", 18);
    doc_.Cell(0, 9, "Supplier Account Ledger", "", Move::kNextLine, "L", false);
    if (l_.SingleSupplier) {
      doc_.SetFont(kFamily, "B", 12);
      UseText(doc_, kSupplierName);
      std::string name(TrimSpace(l_.Supplier.Name));
      if (name.empty()) name = fmt::format("Supplier #{}", l_.Supplier.ID);
      // fitText does the shaping, so it gets the plain name; the alignment is also judged on the
      // plain name.
      doc_.Cell(0, 7, fitText(doc_, name, kTableWidth), "", Move::kNextLine, alignFor(name), false);
      std::vector<std::string> parts;
      if (!l_.Supplier.Code.empty()) parts.push_back("Code: " + l_.Supplier.Code);
      if (!l_.Supplier.Phone.empty()) parts.push_back("Phone: " + l_.Supplier.Phone);
      if (!parts.empty()) {
        doc_.SetFont(kFamily, "", 9);
        UseText(doc_, kSecondary);
        doc_.Cell(0, 5, shape(fmt::format("{}", fmt::join(parts, "     "))), "", Move::kNextLine, "L", false);
      }
    }
    doc_.SetFont(kFamily, "", 9);
    UseText(doc_, kSecondary);
    doc_.Cell(0, 5, "Period: " + periodLabel(l_.PeriodStart, l_.PeriodEnd), "", Move::kNextLine, "L", false);
    doc_.SetXY(doc_.LeftMargin(), doc_.GetY() + 2);
  }

  void drawSummary() {
    struct Box {
      const char* label;
      double value;
      Colour colour;
    };
    std::vector<Box> boxes;
    if (l_.SingleSupplier) {
      boxes = {{"Opening Balance", l_.OpeningBalance, kOpeningValue},
               {"Debit (Paid / Returns)", l_.TotalDebit, kDebitValue},
               {"Credit (Purchases)", l_.TotalCredit, kCreditValue},
               {"Closing Balance", l_.ClosingBalance, kBalanceValue}};
    } else {
      boxes = {{"Total Debit (Paid / Returns)", l_.TotalDebit, kDebitValue},
               {"Total Credit (Purchases)", l_.TotalCredit, kCreditValue},
               {"Net Movement", l_.TotalCredit - l_.TotalDebit, kBalanceValue}};
    }
    // Kept because each Cell moves the position, while all boxes start at the same height.
    const double y0 = doc_.GetY();
    const double n = double(boxes.size());
    // Gaps of 4 mm between the boxes: four boxes are (186 - 12) / 4 = 43.5 mm wide, three are (186
    // - 8) / 3, about 59.3 mm. The last one ends at 198 mm, the right margin.
    const double w = (kTableWidth - 4 * (n - 1)) / n;
    for (size_t i = 0; i < boxes.size(); ++i) {
      const double x = kLeft + double(i) * (w + 4);
      UseFill(doc_, kBoxFill);
      UseLines(doc_, kBoxOutline);
      doc_.Rect(x, y0, w, 16, "FD");
      doc_.SetXY(x + 3, y0 + 3);
      doc_.SetFont(kFamily, "", 7.5);
      UseText(doc_, kBoxLabel);
      doc_.Cell(w - 6, 4, AsciiUpper(boxes[i].label), "", Move::kBelow, "L", false);
      doc_.SetX(x + 3);
      doc_.SetFont(kFamily, "B", 12);
      UseText(doc_, boxes[i].colour);
      doc_.Cell(w - 6, 7, formatMoney(boxes[i].value), "", Move::kRight, "L", false);
    }
    // 16 mm of box and 5 mm of space before the table.
    doc_.SetXY(kLeft, y0 + 21);
  }

  void drawTableHeader() {
    doc_.SetX(kLeft);
    doc_.SetFont(kFamily, "B", kBodySize);
    UseFill(doc_, kDark);
    UseText(doc_, kWhite);
    UseLines(doc_, kDark);
    for (const pdfCol& c : columns_) doc_.Cell(c.width, kHeaderHeight, c.title, "1", Move::kRight, c.align, true);
    doc_.SetXY(doc_.LeftMargin(), doc_.GetY() + doc_.LastCellHeight());
  }

  // A new page, with the table header, for a row that would pass the foot.
  void ensureSpace() {
    // A row starting at 273 ends exactly at 280 and still fits; one starting any lower goes to the
    // next page.
    if (doc_.GetY() + kRowHeight <= kPageFoot) return;
    doc_.AddPage();
    drawTableHeader();
    // The table header leaves a bold font and dark lines behind. Text and fill colours are not
    // restored here, so callers set them after this call.
    doc_.SetFont(kFamily, "", kBodySize);
    UseLines(doc_, kRowLine);
  }

  void drawRows() {
    doc_.SetFont(kFamily, "", kBodySize);
    UseLines(doc_, kRowLine);
    if (l_.SingleSupplier) {
      // Comes before the row's own font and colours, which a new page's header would overwrite.
      ensureSpace();
      doc_.SetX(kLeft);
      UseFill(doc_, kOpeningFill);
      UseText(doc_, kOpeningText);
      doc_.SetFont(kFamily, "I", kBodySize);
      // Columns not named below still get an empty cell, so the fill and side borders run across
      // the whole row.
      for (const pdfCol& c : columns_) {
        std::string text;
        if (c.key == "date") {
          text = dateOrDash(l_.PeriodStart);
        } else if (c.key == "type") {
          text = "Opening Balance";
        } else if (c.key == "balance") {
          text = formatMoney(l_.OpeningBalance);
        }
        doc_.Cell(c.width, kRowHeight, fitText(doc_, text, c.width), "LR", Move::kRight, c.align, true);
      }
      doc_.SetXY(doc_.LeftMargin(), doc_.GetY() + kRowHeight);
      doc_.SetFont(kFamily, "", kBodySize);
    }
    for (size_t i = 0; i < l_.Rows.size(); ++i) {
      ensureSpace();
      // The second, fourth and later even lines are tinted. The index runs on over page breaks, so
      // the pattern does not restart.
      const bool odd = i % 2 == 1;
      if (odd) UseFill(doc_, kOddRowFill);
      // Set for each row after ensureSpace: the header of a new page leaves the text white, and
      // rows would vanish on the paper.
      UseText(doc_, kRowText);
      doc_.SetX(kLeft);
      for (const pdfCol& c : columns_) {
        const std::string value = cellValue(l_.Rows[i], c.key);
        // The alignment follows the whole value, so cutting a text cannot change its side.
        doc_.Cell(c.width, kRowHeight, fitText(doc_, value, c.width), "LR", Move::kRight, alignCell(c.align, value),
                  odd);
      }
      doc_.SetXY(doc_.LeftMargin(), doc_.GetY() + kRowHeight);
    }
    // The rule that closes the table.
    doc_.SetX(kLeft);
    // A cell of no height with only a top border draws just the line.
    doc_.Cell(kTableWidth, 0, "", "T", Move::kNextLine, "L", false);
  }

  std::string cellValue(const ledgerRow& row, std::string_view key) const {
    if (key == "date") return formatDay(row.Date);
    if (key == "type") return row.Type;
    // An amount of 0 leaves both the debit and the credit cell blank.
    if (key == "debit") return row.Amount < 0 ? formatMoney(row.Debit()) : std::string();
    if (key == "credit") return row.Amount > 0 ? formatMoney(row.Credit()) : std::string();
    if (key == "balance") return formatMoney(row.Balance);
    if (key == "supplier") return row.SupplierName;
    if (key == "reference") return row.Reference;
    if (key == "description") return row.Description;
    return {};
  }

  void drawTotalsRow() {
    ensureSpace();
    doc_.SetX(kLeft);
    doc_.SetFont(kFamily, "B", 9);
    UseFill(doc_, kDark);
    UseText(doc_, kWhite);
    UseLines(doc_, kDark);
    bool labelled = false;
    for (const pdfCol& c : columns_) {
      std::string text;
      if (c.key == "debit") {
        text = formatMoney(l_.TotalDebit);
      } else if (c.key == "credit") {
        text = formatMoney(l_.TotalCredit);
      } else if (c.key == "balance") {
        // Reached only for a single supplier, as the other column set has no balance.
        text = formatMoney(l_.ClosingBalance);
      } else if (!labelled) {
        // Goes into the first column that holds no sum, the date in both column sets; later text
        // columns stay blank.
        text = "Totals";
        labelled = true;
      }
      doc_.Cell(c.width, kHeaderHeight, text, "1", Move::kRight, c.align, true);
    }
    doc_.SetXY(doc_.LeftMargin(), doc_.GetY() + kHeaderHeight);
    // The note explains the balance, which only a single supplier's statement shows.
    if (l_.SingleSupplier) drawNote();
  }

  // Under the totals; on a page of its own (after the table header) when it
  // would run into the footer.
  void drawNote() {
    constexpr double kLineHeight = 4;
    doc_.SetFont(kFamily, "", 8);
    // Counting lines depends on the current font, so the note's font is set first.
    const double height = kLineHeight * doc_.MultiCellLines(kTableWidth, kNote);
    // If the note takes two lines, it needs 2 + 8 mm: starting from 275 it ends at 285 and stays,
    // from any lower it moves to a new page.
    if (doc_.GetY() + 2 + height > doc_.PageHeight() - kFooterFromFoot) {
      doc_.AddPage();
      drawTableHeader();
      // The table header has switched to its own bold font.
      doc_.SetFont(kFamily, "", 8);
    }
    doc_.SetY(doc_.GetY() + 2);
    UseText(doc_, kNoteText);
    doc_.SetX(kLeft);
    doc_.MultiCell(kTableWidth, kLineHeight, kNote, "", "L", false);
  }

  const ledger& l_;
  Document& doc_;
  const std::vector<pdfCol>& columns_;
};

// "02-01-2006 15:04" of a local time.
std::string FooterTime(const ZonedTime& now) {
  const std::string t = FormatStoredTime(now);  // "2006-01-02 15:04:05..."
  // Five characters from position 11 are "15:04"; the seconds and whatever follows them are
  // dropped.
  return t.substr(8, 2) + "-" + t.substr(5, 2) + "-" + t.substr(0, 4) + " " + t.substr(11, 5);
}

}  // namespace

bool containsArabic(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    if (IsArabic(DecodeRune(text, i))) return true;
  }
  return false;
}

std::string shape(std::string_view text) {
  if (!containsArabic(text)) return std::string(text);
  return EncodeUtf8(Shaped(DecodeUtf8(text)));
}

// One Arabic character anywhere in the text is enough to align it right.
std::string_view alignFor(std::string_view text) { return containsArabic(text) ? "R" : "L"; }

std::string_view alignCell(std::string_view column_align, std::string_view text) {
  // Only left-aligned columns follow their text; the amount columns stay right-aligned.
  return column_align == "L" ? alignFor(text) : column_align;
}

// Returns the text shaped and, if it is too wide, cut with "..." so that it fits a cell of the
// given width less 2 mm. Cuts are made on the unshaped characters and each prefix is shaped anew:
// shaped Arabic is reversed, so cutting its end would remove the beginning of the text.
std::string fitText(Document& doc, std::string_view text, double width) {
  std::u32string runes = DecodeUtf8(text);
  // Line breaks become blanks because a cell holds a single line.
  std::replace(runes.begin(), runes.end(), U'\n', U' ');
  std::replace(runes.begin(), runes.end(), U'\r', U' ');
  if (runes.empty()) return {};
  const double room = width - 2;
  std::u32string whole = Shaped(runes);
  if (doc.TextWidth(whole) <= room) return EncodeUtf8(whole);

  const std::u32string_view kEllipsis = U"...";
  // Whether the first k characters, shaped, fit with "..." after them.
  auto fits = [&](size_t k) {
    std::u32string cut = Shaped(std::u32string_view(runes).substr(0, k));
    cut += kEllipsis;
    return doc.TextWidth(cut) <= room;
  };
  // The whole text did not fit, so at least one character goes; it is not empty here, so this
  // cannot wrap below 0. Arabic is tried from this length downwards, because a letter's form, and
  // so its width, depends on whether another follows.
  size_t k = runes.size() - 1;
  if (!HasArabic(runes)) {
    // Without Arabic a prefix is drawn as it is, so its width grows with k:
    // start from the widest prefix that the summed widths allow.
    double used = doc.TextWidth(kEllipsis);
    // With 20 mm of room, "..." taking 3 and each character 2, eight characters reach 19 and a
    // ninth would reach 21, so fit stops at 8.
    size_t fit = 0;
    while (fit < k) {
      const double next = doc.TextWidth(std::u32string_view(runes).substr(fit, 1));
      if (used + next > room) break;
      used += next;
      ++fit;
    }
    while (fit < k && fits(fit + 1)) ++fit;  // sums rounded the other way
    k = fit;
  }
  while (k > 0 && !fits(k)) --k;
  // When not even one character fits, k is 0 and the result is "..." alone, even in a cell
  // narrower than that.
  std::u32string out = Shaped(std::u32string_view(runes).substr(0, k));
  out += kEllipsis;
  return EncodeUtf8(out);
}

std::string periodLabel(const std::optional<ZonedTime>& start, const std::optional<ZonedTime>& end) {
  if (!start && !end) return "All transactions";
  if (!start) return "Up to " + formatDay(end);
  if (!end) return "From " + formatDay(start);
  return formatDay(start) + " to " + formatDay(end);
}

std::string formatMoney(double amount) {
  // The sign is taken off first, so that position 0 is a digit and the grouping counts digits
  // only.
  const std::string digits = fmt::format("{:.2f}", std::fabs(amount));
  const size_t point = digits.find('.');
  std::string out;
  out.reserve(digits.size() + digits.size() / 3 + 1);
  if (amount < 0) out += '-';
  for (size_t i = 0; i < point; ++i) {
    // A comma goes where a multiple of three digits remains before the point: 1234567.5 gives
    // "1,234,567.50". The test on i keeps "123.00" from starting with one.
    if (i > 0 && (point - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  out.append(digits, point);
  return out;
}

Result<std::string> generateLedgerPDF(const ledger& l) {
  return generateLedgerPDF(l, pdf::NewCairoRenderer(), SystemLocalClock());
}

Result<std::string> generateLedgerPDF(const ledger& l, std::unique_ptr<pdf::Renderer> renderer,
                                      const Clock& local_clock) {
  Document doc(pdf::Orientation::kPortrait, pdf::Unit::kMillimetre, pdf::PageSize::kA4, std::move(renderer));
  const std::pair<const char*, std::string_view> fonts[] = {
      {"", pdf::DejaVuSansCondensed()},
      {"B", pdf::DejaVuSansCondensedBold()},
      {"I", pdf::DejaVuSansCondensedOblique()},
  };
  // All three styles are registered before anything is drawn, as the heading, the rows and the
  // footer select them by name.
  for (const auto& [style, ttf] : fonts) {
    Status added = doc.AddFont(kFamily, style, ttf);
    if (!added.ok()) return Status::Error(fmt::format("error loading PDF font: {}", added.message()));
  }
  doc.SetMargins(kLeft, kLeft, kLeft);
  // ensureSpace and drawNote start new pages themselves; an automatic break would begin one
  // without the table header.
  doc.DisableAutoPageBreak(15);
  // The number of pages is known only at the end, so the footer prints "{nb}" as a placeholder;
  // the doubled braces in its format string yield exactly this text.
  doc.SetTotalPagesAlias("{nb}");
  // Holds the document and the clock by reference, so both must live for as long as pages are
  // being finished.
  doc.SetFooter([&doc, &local_clock] {
    doc.SetXY(doc.LeftMargin(), doc.PageHeight() - kFooterFromFoot);
    doc.SetFont(kFamily, "I", 8);
    UseText(doc, kFooterText);
    doc.Cell(0, 8, fmt::format("Generated {}          Page {} of {{nb}}", FooterTime(local_clock.Now()), doc.PageNo()),
             "", Move::kRight, "C", false);
  });

  StatementPdf(l, doc).Render();

  // The drawing calls report nothing themselves; their failures are read from the document's
  // status once, before the bytes are written.
  if (!doc.status().ok()) return Status::Error(fmt::format("error generating PDF: {}", doc.status().message()));
  auto bytes = doc.Write();
  if (!bytes.ok()) return Status::Error(fmt::format("error writing PDF: {}", bytes.status().message()));
  return bytes;
}

}  // namespace quelmar::supplier_account
