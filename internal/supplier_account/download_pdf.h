// The supplier statement as an A4 PDF.
//
// Page one opens with the title, the supplier (name, code and phone) and
// the period, then a row of summary boxes; the table's header repeats on
// every page, a row goes to the next page when its foot would pass 280 mm,
// and the totals row closes the table. A single supplier's statement ends
// with a note on what the balance means. Every page carries the footer
// "Generated <local time>          Page n of N".
//
// Text in Arabic script is shaped into its contextual letter forms and put
// right to left (shape), and a cell holding it is right-aligned. Texts too
// wide for their cell are cut with "..." (fitText).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "internal/core/status.h"
#include "internal/core/timefmt.h"
#include "internal/pdf/document.h"
#include "internal/supplier_account/download.h"

namespace quelmar::supplier_account {

// The PDF file of the statement. Errors: "error loading PDF font: ...",
// "error generating PDF: ..." (the document's own error), "error writing
// PDF: ...". `renderer` draws the pages (cairo's unless given); `local_clock`
// times the footer (the machine's local time unless given).
[[nodiscard]] Result<std::string> generateLedgerPDF(const ledger& l);
[[nodiscard]] Result<std::string> generateLedgerPDF(const ledger& l, std::unique_ptr<pdf::Renderer> renderer,
                                                    const Clock& local_clock);

// `text` fitted to a cell `width` mm wide in the document's current font
// (1 mm padding each side): line breaks become blanks; a text too wide
// loses characters from its end until it fits with "..." after it ("..."
// alone when none fit). The result is shaped (see shape).
[[nodiscard]] std::string fitText(pdf::Document& doc, std::string_view text, double width);
// Text holding Arabic script in its contextual forms and in reverse order,
// so that a left-to-right page shows it right to left; other text as it is.
[[nodiscard]] std::string shape(std::string_view text);
// Whether any character lies in U+0600-06FF, U+0750-077F, U+08A0-08FF,
// U+FB50-FDFF or U+FE70-FEFF.
[[nodiscard]] bool containsArabic(std::string_view text);
// "R" for text holding Arabic script, else "L".
[[nodiscard]] std::string_view alignFor(std::string_view text);
// The column's alignment, except that a left-aligned column puts Arabic
// text on the right.
[[nodiscard]] std::string_view alignCell(std::string_view column_align, std::string_view text);
// "All transactions", "Up to <end>", "From <start>", "<start> to <end>",
// days as "02-01-2006".
[[nodiscard]] std::string periodLabel(const std::optional<ZonedTime>& start, const std::optional<ZonedTime>& end);
// Two decimals with "," between thousands, "-" before a value below zero
// (-0.004 prints -0.00).
[[nodiscard]] std::string formatMoney(double amount);

}  // namespace quelmar::supplier_account
