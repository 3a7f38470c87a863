// Supplier statements: the filtered ledger as one file, CSV or PDF.
//
// With a supplier named the statement is that supplier's account: the
// balance carried in from before the period, a running balance on every
// line, the closing balance. Without one it is a journal of every matching
// line of every supplier, with the debit and credit totals only.
//
// The statement (`ledger`) is built once per request from the ledger rows
// and drawn by generateLedgerCSV or generateLedgerPDF (download_pdf.h).
// Amounts stay doubles until they are printed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/core/status.h"
#include "internal/core/timefmt.h"
#include "internal/httpkit/context.h"
#include "internal/supplier_account/repository.h"
#include "internal/supplier_account/service.h"

namespace quelmar::supplier_account {

// GET /supplier-account/download: the ledger's filter and the file format
// ("csv" or "pdf"). The sort and page keys are admitted but not read.
struct DownloadSupplierAccountRequest : SupplierAccountFilter {
  std::string Format;
};

std::string Describe(const DownloadSupplierAccountRequest& r);

// The file answered.
struct DownloadResult {
  // Mutable so that the encoder, which sees the answer as const, hands the
  // bytes on instead of copying the file.
  mutable std::string Data;
  std::string ContentType;
  std::string Filename;
};

// One statement line. Debit is what lowers the payable (a negative amount,
// as a positive number), credit what raises it.
struct ledgerRow {
  std::optional<ZonedTime> Date;  // absent prints as the zero day 01-01-0001
  std::string SupplierName;
  std::string SupplierCode;
  std::string Type;  // the display label
  std::string Reference;
  std::string Description;
  std::string PaymentMethod;
  double Amount = 0;   // signed
  double Balance = 0;  // the running balance after this line

  double Debit() const { return Amount < 0 ? -Amount : 0; }
  double Credit() const { return Amount > 0 ? Amount : 0; }
};

// One column of the PDF table.
struct pdfCol {
  std::string_view title;
  double width = 0;        // mm
  std::string_view align;  // "L" or "R"
  std::string_view key;    // which value the cell shows
};

// A whole statement, owned by the request that builds it.
struct ledger {
  bool SingleSupplier = false;
  SupplierAccount::SupplierRef Supplier;
  std::optional<ZonedTime> PeriodStart, PeriodEnd;
  double OpeningBalance = 0;
  double ClosingBalance = 0;
  double TotalDebit = 0;
  double TotalCredit = 0;
  std::vector<ledgerRow> Rows;  // in statement order

  // "supplier_ledger_<slug of the name, or supplier_<id>>.<ext>" for one
  // supplier, "supplier_ledger.<ext>" otherwise.
  std::string filename(std::string_view extension) const;
  // The seven PDF columns (186 mm in all) of this kind of statement.
  const std::vector<pdfCol>& columns() const;
};

// Sorts stably by the calendar day of each row's date, in the offset the
// date was stored with, then by id; the time of day plays no part.
void sortLedgerChronologically(std::vector<SupplierAccount>& rows);

// The statement of `rows` (the ledger list's rows for the request's
// filter). For one supplier the opening balance is SupplierBalanceBefore
// the period start, whose error ends the building.
[[nodiscard]] Result<ledger> buildLedger(const supplierAccountDownloader& reader, std::vector<SupplierAccount> rows,
                                         const DownloadSupplierAccountRequest& req);

// "Purchase", "Payment", "Opening Balance", "Return", "Adjustment
// (Increase)", "Adjustment (Decrease)"; any other type as it is.
[[nodiscard]] std::string labelFor(std::string_view transaction_type);
// The purchase's invoice reference when the row refers to a purchase that
// has one; else "-" without a reference id; else "#<reference id>".
[[nodiscard]] std::string referenceFor(const SupplierAccount& row);
// Trimmed and lower-cased; blanks, "-" and "_" become "_", a-z and 0-9
// stay, everything else goes; "_" trimmed from both ends; "supplier" when
// nothing is left.
[[nodiscard]] std::string slug(std::string_view text);
// The debit or credit with two decimals, or "" when it is 0.
[[nodiscard]] std::string debitOrBlank(const ledgerRow& row);
[[nodiscard]] std::string creditOrBlank(const ledgerRow& row);
// "02-01-2006" (day-month-year) in the time's own offset, or "-" for no date.
[[nodiscard]] std::string dateOrDash(const std::optional<ZonedTime>& t);
// "02-01-2006"; the zero day 01-01-0001 for no date.
[[nodiscard]] std::string formatDay(const std::optional<ZonedTime>& t);

// The CSV file: eight columns with the opening and running balances for one
// supplier, nine with each line's supplier otherwise; the totals always.
// Cells are written as they are, quoted only where CSV needs it.
[[nodiscard]] Result<std::string> generateLedgerCSV(const ledger& l);

// Every matching ledger row, oldest day first, as the statement in the
// request's format. Failures are server errors: "failed to fetch data for
// download: ...", "failed to build supplier ledger: ...", "failed to
// generate CSV: ...", "failed to generate PDF: ...".
Result<DownloadResult> DownloadSupplierAccountEndpoint(const supplierAccountDownloader& reader,
                                                       httpkit::RequestContext&, DownloadSupplierAccountRequest& req);

}  // namespace quelmar::supplier_account
