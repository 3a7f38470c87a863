/*
 * Builds a supplier statement from ledger rows and answers it as a named CSV or PDF file. The
 * endpoint fetches the rows matching the filter, buildLedger sorts them and folds their amounts
 * into running balances and totals, and the finished ledger is then only read by the code that
 * prints it. Sorting has to precede the fold, because each balance depends on the lines above it.
 * Whether the request names a supplier decides the opening balance, the columns and the file name.
 */
#include "internal/supplier_account/download.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <numeric>
#include <utility>

#include <fmt/format.h>

#include "internal/core/describe.h"
#include "internal/core/text.h"
#include "internal/core/utf8.h"
#include "internal/csv/csv.h"
#include "internal/httpkit/error_answers.h"
#include "internal/supplier_account/download_pdf.h"

namespace quelmar::supplier_account {

namespace {

// The calendar day of a row, counted in days, in the offset it was stored
// with; the zero time's day for a row without a date.
int64_t DayOf(const std::optional<ZonedTime>& t) {
  // The smallest int64 lies below every real day, so rows without a date sort to the front, by id
  // among themselves.
  if (!t) return std::numeric_limits<int64_t>::min();
  // floor rounds down even before 1970: one hour before the epoch is day -1, where a plain
  // division would give day 0.
  return int64_t(std::chrono::floor<std::chrono::days>(t->local()).time_since_epoch().count());
}

// Every failure of a statement is the server's.
const httpkit::ErrorAnswers kFetchAnswers{"failed to fetch data for download: {error}"};
const httpkit::ErrorAnswers kBuildAnswers{"failed to build supplier ledger: {error}"};
const httpkit::ErrorAnswers kCsvAnswers{"failed to generate CSV: {error}"};
const httpkit::ErrorAnswers kPdfAnswers{"failed to generate PDF: {error}"};

// No thousands separators, so 1234.5 becomes "1234.50"; the PDF groups digits with its own
// formatMoney.
std::string Money(double amount) { return fmt::format("{:.2f}", amount); }

Status writeSingleSupplierCSV(const ledger& l, csv::Writer& w) {
  QUELMAR_RETURN_IF_ERROR(
      w.Write({"Date", "Type", "Reference", "Description", "Payment Method", "Debit", "Credit", "Balance"})
          .Wrap("error writing CSV headers"));
  // The opening balance stands in the Balance column alone and is not part of the totals below.
  // With 100 carried in, debits of 30 and credits of 50, the last row shows 30, 50 and 120.
  QUELMAR_RETURN_IF_ERROR(
      w.Write({dateOrDash(l.PeriodStart), "Opening Balance", "", "", "", "", "", Money(l.OpeningBalance)})
          .Wrap("error writing CSV opening row"));
  for (const ledgerRow& r : l.Rows) {
    QUELMAR_RETURN_IF_ERROR(w.Write({formatDay(r.Date), r.Type, r.Reference, r.Description, r.PaymentMethod,
                                     debitOrBlank(r), creditOrBlank(r), Money(r.Balance)})
                                .Wrap("error writing CSV row"));
  }
  return w.Write({"", "Totals", "", "", "", Money(l.TotalDebit), Money(l.TotalCredit), Money(l.ClosingBalance)})
      .Wrap("error writing CSV totals row");
}

// The rows' Balance is left out: without a named supplier it runs from 0 across all suppliers and
// is nobody's account balance.
Status writeMultiSupplierCSV(const ledger& l, csv::Writer& w) {
  QUELMAR_RETURN_IF_ERROR(
      w.Write({"Date", "Supplier", "Code", "Type", "Reference", "Description", "Payment Method", "Debit", "Credit"})
          .Wrap("error writing CSV headers"));
  for (const ledgerRow& r : l.Rows) {
    QUELMAR_RETURN_IF_ERROR(w.Write({formatDay(r.Date), r.SupplierName, r.SupplierCode, r.Type, r.Reference,
                                     r.Description, r.PaymentMethod, debitOrBlank(r), creditOrBlank(r)})
                                .Wrap("error writing CSV row"));
  }
  return w.Write({"", "Totals", "", "", "", "", "", Money(l.TotalDebit), Money(l.TotalCredit)})
      .Wrap("error writing CSV totals row");
}

}  // namespace

std::string Describe(const DownloadSupplierAccountRequest& r) {
  quelmar::Describe d("endpoint.DownloadSupplierAccountRequest");
  DescribeFilterFields(d, r);
  return d.Field("Format", r.Format).Done();
}

std::string formatDay(const std::optional<ZonedTime>& t) {
  if (!t) return "01-01-0001";
  const std::string day = FormatDate(*t);  // "2006-01-02"
  // The cuts rely on fixed positions, hence on a four-digit year: day at 8, month at 5, year at 0.
  return day.substr(8, 2) + "-" + day.substr(5, 2) + "-" + day.substr(0, 4);
}

std::string dateOrDash(const std::optional<ZonedTime>& t) { return t ? formatDay(t) : "-"; }

// The test is on the unrounded amount, so a debit of 0.004 prints "0.00" and not a blank.
std::string debitOrBlank(const ledgerRow& row) { return row.Debit() == 0 ? std::string() : Money(row.Debit()); }
std::string creditOrBlank(const ledgerRow& row) { return row.Credit() == 0 ? std::string() : Money(row.Credit()); }

std::string labelFor(std::string_view transaction_type) {
  static constexpr std::pair<std::string_view, std::string_view> kLabels[] = {
      {kPurchase, "Purchase"},
      {kPayment, "Payment"},
      {kOpeningBalance, "Opening Balance"},
      {kReturn, "Return"},
      {kAdjustmentIncrease, "Adjustment (Increase)"},
      {kAdjustmentDecrease, "Adjustment (Decrease)"},
  };
  for (const auto& [type, label] : kLabels) {
    if (type == transaction_type) return std::string(label);
  }
  return std::string(transaction_type);
}

std::string referenceFor(const SupplierAccount& row) {
  // The store loads a purchase for any reference id; only a purchase
  // reference counts.
  if (row.ReferenceType == kPurchaseReference && row.Purchase && !row.Purchase->InvoiceReference.empty()) {
    return row.Purchase->InvoiceReference;
  }
  // A purchase without an invoice reference also ends up here: with reference id 42 it prints
  // "#42".
  if (!row.ReferenceId) return "-";
  return "#" + std::to_string(*row.ReferenceId);
}

// Runs of "_" are not merged: "A-B & Co." becomes "a_b__co", since the "&" goes but the blanks on
// both sides stay as "_".
std::string slug(std::string_view text) {
  std::string out;
  const std::string_view trimmed = TrimSpace(text);
  for (size_t i = 0; i < trimmed.size();) {
    // DecodeRune moves i past the character it reads, which is why the loop has no step of its
    // own.
    char32_t rune = DecodeRune(trimmed, i);
    // The two letters outside ASCII whose lower case is an ASCII letter.
    if (rune == U'\u0130') rune = U'i';  // capital I with dot above
    if (rune == U'\u212A') rune = U'k';  // Kelvin sign
    if (rune >= U'A' && rune <= U'Z') rune = rune - U'A' + U'a';
    if (rune == U' ' || rune == U'-' || rune == U'_') {
      out += '_';
    } else if ((rune >= U'a' && rune <= U'z') || (rune >= U'0' && rune <= U'9')) {
      out += char(rune);
    }
  }
  // Nothing but "_" or nothing at all is left, for example, of a name written wholly in Arabic
  // letters.
  const size_t first = out.find_first_not_of('_');
  if (first == std::string::npos) return "supplier";
  return out.substr(first, out.find_last_not_of('_') - first + 1);
}

std::string ledger::filename(std::string_view extension) const {
  if (!SingleSupplier) return fmt::format("supplier_ledger.{}", extension);
  std::string name(TrimSpace(Supplier.Name));
  // slug keeps this fallback as it is, so supplier 7 without a name gives
  // "supplier_ledger_supplier_7.csv".
  if (name.empty()) name = fmt::format("supplier_{}", Supplier.ID);
  return fmt::format("supplier_ledger_{}.{}", slug(name), extension);
}

// Each set of widths must add up to 186, the table width of the PDF, so widening one column means
// narrowing another. A key has to be one that the PDF's cellValue knows, or its cells stay blank.
// The tables are static, so the returned reference outlives the ledger.
const std::vector<pdfCol>& ledger::columns() const {
  static const std::vector<pdfCol> kSingle = {
      {"Date", 22, "L", "date"},           {"Type", 30, "L", "type"},
      {"Reference", 26, "L", "reference"}, {"Description", 36, "L", "description"},
      {"Debit", 24, "R", "debit"},         {"Credit", 24, "R", "credit"},
      {"Balance", 24, "R", "balance"},
  };
  static const std::vector<pdfCol> kAll = {
      {"Date", 22, "L", "date"},           {"Supplier", 40, "L", "supplier"},       {"Type", 28, "L", "type"},
      {"Reference", 26, "L", "reference"}, {"Description", 26, "L", "description"}, {"Debit", 22, "R", "debit"},
      {"Credit", 22, "R", "credit"},
  };
  return SingleSupplier ? kSingle : kAll;
}

void sortLedgerChronologically(std::vector<SupplierAccount>& rows) {
  std::vector<int64_t> days(rows.size());
  for (size_t i = 0; i < rows.size(); ++i) days[i] = DayOf(rows[i].Date);
  // Compares positions, not rows: days and rows are both read by original index, so this holds
  // only until the first row is moved.
  auto before = [&](size_t a, size_t b) { return days[a] != days[b] ? days[a] < days[b] : rows[a].ID < rows[b].ID; };
  std::vector<size_t> order(rows.size());
  std::iota(order.begin(), order.end(), size_t(0));
  // The list comes ordered by date and id, which is most often the order
  // wanted already.
  if (std::is_sorted(order.begin(), order.end(), before)) return;
  std::stable_sort(order.begin(), order.end(), before);
  // Each row moved once into its place, cycle by cycle: rows are large and
  // a statement may hold many.
  std::vector<bool> placed(rows.size());
  // order[i] is the old position of the row that belongs at i. With order {2, 0, 1}, row 0 is
  // held, row 2 moves to place 0, row 1 to place 2, and the held row fills place 1.
  for (size_t start = 0; start < rows.size(); ++start) {
    if (placed[start] || order[start] == start) continue;
    SupplierAccount held = std::move(rows[start]);
    size_t at = start;
    while (order[at] != start) {
      rows[at] = std::move(rows[order[at]]);
      placed[at] = true;
      at = order[at];
    }
    rows[at] = std::move(held);
    placed[at] = true;
  }
}

// Takes the rows by value because it sorts them and moves their texts into the statement lines.
Result<ledger> buildLedger(const supplierAccountDownloader& reader, std::vector<SupplierAccount> rows,
                           const DownloadSupplierAccountRequest& req) {
  ledger l;
  l.SingleSupplier = req.SupplierId > 0;
  l.PeriodStart = req.DateFrom;
  l.PeriodEnd = req.DateTo;
  sortLedgerChronologically(rows);
  if (l.SingleSupplier) {
    auto opening = reader.SupplierBalanceBefore(req.SupplierId, req.DateFrom);
    if (!opening.ok()) return opening.status();
    l.OpeningBalance = *opening;
  }
  double running = l.OpeningBalance;
  l.Rows.reserve(rows.size());
  for (SupplierAccount& row : rows) {
    // The first row that carries a supplier id supplies the heading. It is copied, since the line
    // below still reads the row's name and code.
    if (l.SingleSupplier && l.Supplier.ID == 0) l.Supplier = row.Supplier;
    // Amounts are signed: from an opening 100, rows of +50 and -30 give balances 150 and 120, with
    // credit 50 and debit 30.
    running += row.Amount;
    ledgerRow line{row.Date,
                   row.Supplier.Name,
                   row.Supplier.Code,
                   labelFor(row.TransactionType),
                   referenceFor(row),
                   std::move(row.Description),
                   std::move(row.PaymentMethod),
                   row.Amount,
                   running};
    l.TotalDebit += line.Debit();
    l.TotalCredit += line.Credit();
    l.Rows.push_back(std::move(line));
  }
  l.ClosingBalance = running;
  // No row named the supplier, so only the requested id is known; the heading and the file name
  // then fall back to it.
  if (l.SingleSupplier && l.Supplier.ID == 0) l.Supplier = {req.SupplierId, "", "", ""};
  return l;
}

Result<std::string> generateLedgerCSV(const ledger& l) {
  std::string out;
  // About the size of a line, so the file grows in few steps.
  out.reserve(256 + l.Rows.size() * 128);
  csv::Writer w(out);
  QUELMAR_RETURN_IF_ERROR(l.SingleSupplier ? writeSingleSupplierCSV(l, w) : writeMultiSupplierCSV(l, w));
  // Flushed before the text is returned, so that a failure here ends in an error and not in a
  // file.
  QUELMAR_RETURN_IF_ERROR(w.Flush().Wrap("error flushing CSV writer"));
  return out;
}

Result<DownloadResult> DownloadSupplierAccountEndpoint(const supplierAccountDownloader& reader,
                                                       httpkit::RequestContext&, DownloadSupplierAccountRequest& req) {
  FindSupplierAccountParams params;
  // Assigns the filter part only; the order and page are set below.
  static_cast<SupplierAccountFilter&>(params) = req;
  params.OrderBy = "date";
  params.OrderDirection = "asc";
  params.Limit = -1;  // every row
  params.Offset = 0;
  auto found = kFetchAnswers.Of(reader.FindSupplierAccount(params), req);
  if (!found.ok()) return found.status();
  // The rows are moved out of the fetched page, which must not be read after this.
  auto built = kBuildAnswers.Of(buildLedger(reader, std::move(found->Page.SupplierAccounts), req), req);
  if (!built.ok()) return built.status();
  // Any format other than "pdf" is answered as CSV.
  if (req.Format == "pdf") {
    auto file = kPdfAnswers.Of(generateLedgerPDF(*built), req);
    if (!file.ok()) return file.status();
    return DownloadResult{std::move(file).value(), "application/pdf", built->filename("pdf")};
  }
  auto file = kCsvAnswers.Of(generateLedgerCSV(*built), req);
  if (!file.ok()) return file.status();
  return DownloadResult{std::move(file).value(), "text/csv", built->filename("csv")};
}

}  // namespace quelmar::supplier_account
