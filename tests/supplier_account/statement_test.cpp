// Supplier statements without a server: the ledger built from rows (order,
// opening and running balances, supplier), the texts the files print
// (slugs, money, periods, labels, references), the fitting and shaping of
// PDF cell texts in the real fonts, the answer encoders, and the PDF's page
// flow read from the positions the layout hands its renderer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <tuple>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "internal/core/utf8.h"
#include "internal/httpkit/errors.h"
#include "internal/pdf/document.h"
#include "internal/pdf/fonts.h"
#include "internal/supplier_account/download.h"
#include "internal/supplier_account/download_pdf.h"
#include "internal/supplier_account/transport.h"
#include "tests/support/recording_renderer.h"

namespace quelmar::supplier_account {
namespace {

using testing::Op;

// Compares coordinates with a tolerance because the layout reaches them by adding and subtracting
// doubles: a bottom minus a top meant to be 7 need not be exactly 7.
bool Near(double a, double b) { return std::fabs(a - b) < 1e-9; }

// A text that does not parse is reported with EXPECT, since gtest's ASSERT macros cannot be used
// in a function that returns a value. The caller then goes on with a default ZonedTime, so later
// failures in the same test may only follow from this one.
ZonedTime At(const std::string& stored) {
  auto t = ParseStoredTime(stored);
  EXPECT_TRUE(t.ok()) << stored;
  return t.ok() ? *t : ZonedTime{};
}

// The opening balances a statement asks for; every question is kept.
class FakeReader final : public supplierAccountDownloader {
 public:
  // Gives the endpoint either the failure set in `find_fails` or an empty list, so a test can stop
  // it at the fetch or let it go on to the ledger.
  Result<SupplierAccountResponse> FindSupplierAccount(const FindSupplierAccountParams&) const override {
    if (!find_fails.ok()) return find_fails;
    return SupplierAccountResponse{};
  }
  Status find_fails;
  // The question is recorded before the failure is looked at, so a failing call is kept too.
  // Without a date it is noted as "-" and answered with 0, whatever `opening` holds; with one, as
  // "3 2025-02-01" and answered with `opening`.
  Result<double> SupplierBalanceBefore(int64_t supplier_id, const std::optional<ZonedTime>& before) const override {
    asked.push_back(fmt::format("{} {}", supplier_id, before ? FormatDate(*before) : "-"));
    if (!fail.ok()) return fail;
    return before ? opening : 0.0;
  }
  double opening = 0;
  Status fail;
  // Mutable because the interface's methods are const, yet the fake has to note each question.
  mutable std::vector<std::string> asked;
};

// Builds a row whose supplier name and code follow from the id: supplier 3 becomes "Supplier 3"
// with code "S3".
SupplierAccount Row(int64_t id, const std::string& date, const std::string& type, double amount, int64_t supplier = 3) {
  SupplierAccount r;
  r.ID = id;
  r.SupplierId = supplier;
  r.TransactionType = type;
  r.Amount = amount;
  r.Date = At(date);
  // Supplier 0 leaves the row without a supplier record, which the case about the first row that
  // has one depends on.
  if (supplier != 0)
    r.Supplier = {supplier, "Supplier " + std::to_string(supplier), "S" + std::to_string(supplier), ""};
  return r;
}

// "open | id:balance ... | debit credit close | supplier"
std::string Summary(const ledger& l) {
  // The name is written with {:?}, which quotes it, so an empty name shows as "" rather than
  // vanishing at the end of the line.
  std::string out = fmt::format("{:.2f} |", l.OpeningBalance);
  for (const ledgerRow& r : l.Rows) out += fmt::format(" {}:{:.2f}", formatDay(r.Date), r.Balance);
  return out + fmt::format(" | {:.2f} {:.2f} {:.2f} | {} {:?}", l.TotalDebit, l.TotalCredit, l.ClosingBalance,
                           l.Supplier.ID, l.Supplier.Name);
}

// Each case boils the whole ledger down to one line of text, so a wrong order, balance, total or
// supplier shows up in a single comparison, and the questions put to the reader are compared
// beside it.
TEST(SupplierStatement, BuildLedger) {
  struct Case {
    const char* name;
    std::vector<SupplierAccount> rows;
    int64_t supplier;
    const char* from;  // "" for none
    const char* want;
    const char* asked;  // the opening balance asked for, "" when not
  };
  // In the first case the 4th comes first with -40. On the 5th id 9 goes before id 12 although it
  // was stored later in the day, giving -40 + 500 = 460 and then 460 - 100 = 360. Debits add up
  // without their sign, 40 + 100 = 140, and credits are 500. In the second the opening 750 runs on
  // to 1250 and 1150, and the closing balance equals the last running one.
  const Case cases[] = {
      {"by day, then id; the time of day plays no part",
       {Row(12, "2025-02-05 08:00:00+00:00", "payment", -100), Row(9, "2025-02-05 18:00:00+00:00", "purchase", 500),
        Row(20, "2025-02-04 23:59:00+00:00", "return", -40)},
       0,
       "",
       "0.00 | 04-02-2025:-40.00 05-02-2025:460.00 05-02-2025:360.00 | 140.00 500.00 360.00 | 0 \"\"",
       ""},
      {"one supplier: the opening balance before the period starts the running balance",
       {Row(5, "2025-02-03 00:00:00+00:00", "purchase", 500), Row(6, "2025-02-04 00:00:00+00:00", "payment", -100)},
       3,
       "2025-02-01",
       "750.00 | 03-02-2025:1250.00 04-02-2025:1150.00 | 100.00 500.00 1150.00 | 3 \"Supplier 3\"",
       "3 2025-02-01"},
      {"one supplier without a period start opens at 0",
       {Row(5, "2025-02-03 00:00:00+00:00", "purchase", 500)},
       3,
       "",
       "0.00 | 03-02-2025:500.00 | 0.00 500.00 500.00 | 3 \"Supplier 3\"",
       "3 -"},
      {"an amount of 0 is neither debit nor credit and leaves the balance",
       {Row(5, "2025-02-03 00:00:00+00:00", "adjustment_increase", 0)},
       3,
       "2025-02-01",
       "750.00 | 03-02-2025:750.00 | 0.00 0.00 750.00 | 3 \"Supplier 3\"",
       "3 2025-02-01"},
      {"the supplier of the first row that has one",
       {Row(5, "2025-02-03 00:00:00+00:00", "purchase", 1, 0), Row(6, "2025-02-04 00:00:00+00:00", "purchase", 1)},
       3,
       "",
       "0.00 | 03-02-2025:1.00 04-02-2025:2.00 | 0.00 2.00 2.00 | 3 \"Supplier 3\"",
       "3 -"},
      {"no row names the supplier: the request's id, no name",
       {},
       7,
       "2025-02-01",
       "750.00 | | 0.00 0.00 750.00 | 7 \"\"",
       "7 2025-02-01"},
      {"all suppliers: no opening balance, no supplier",
       {Row(5, "2025-02-03 00:00:00+00:00", "purchase", 10, 3), Row(6, "2025-02-03 00:00:00+00:00", "purchase", 20, 4)},
       0,
       "2025-02-01",
       "0.00 | 03-02-2025:10.00 03-02-2025:30.00 | 0.00 30.00 30.00 | 0 \"\"",
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeReader reader;
    // Set to 750 in each case, so an expected opening of 0.00 shows that the ledger did not ask,
    // or asked without a date.
    reader.opening = 750;
    DownloadSupplierAccountRequest req;
    req.SupplierId = c.supplier;
    // Tests the first character: an empty string leaves DateFrom unset, which is how a case says
    // it has no period start.
    if (*c.from) req.DateFrom = At(std::string(c.from) + " 00:00:00+00:00");
    auto built = buildLedger(reader, c.rows, req);
    ASSERT_TRUE(built.ok()) << built.status().message();
    EXPECT_EQ(Summary(*built), c.want);
    EXPECT_EQ(built->SingleSupplier, c.supplier > 0);
    // Joined with commas, so a second question would show up as well; an empty string means the
    // reader was not asked.
    EXPECT_EQ(fmt::format("{}", fmt::join(reader.asked, ",")), c.asked);
  }

  // The opening balance is asked for even when there are no rows, and the reader's message comes
  // back from buildLedger without a prefix; the endpoint adds its own, as the next test shows.
  FakeReader failing;
  failing.fail = Status::Error("fail to compute supplier opening balance for id 3 before x boom");
  DownloadSupplierAccountRequest req;
  req.SupplierId = 3;
  auto built = buildLedger(failing, {}, req);
  EXPECT_EQ(built.status().message(), "fail to compute supplier opening balance for id 3 before x boom");
}

// The returned status keeps the detailed message, prefixed with the step that failed, while
// EncodeError turns it into a fixed body. Both halves are checked because the detail must stay
// available to the caller and yet be absent from the answer.
TEST(SupplierStatement, EndpointFailuresAnswerTheFixedServerError) {
  struct Case {
    const char* name;
    Status find, opening;
    const char* internal;
  };
  const Case cases[] = {
      {"the list", Status::Error("database is locked"), Status::OK(),
       "failed to fetch data for download: database is locked"},
      {"the opening balance", Status::OK(), Status::Error("fail to compute supplier opening balance for id 3 x"),
       "failed to build supplier ledger: fail to compute supplier opening balance for id 3 x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeReader reader;
    reader.find_fails = c.find;
    reader.fail = c.opening;
    DownloadSupplierAccountRequest req;
    // A single supplier is needed for the second case: with id 0 no opening balance is asked for,
    // so the reader's failure would not be reached.
    req.SupplierId = 3;
    req.Format = "pdf";
    httpkit::Request request;
    auto answer = DownloadSupplierAccountEndpoint(reader, request.context, req);
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.status().message(), c.internal);
    httpkit::Response response;
    httpkit::EncodeError(answer.status(), response);
    EXPECT_EQ(response.status, 500);
    EXPECT_EQ(response.body, R"({"message":"something went wrong while processing request","status_code":500})");
  }
}

TEST(SupplierStatement, DaysAreTakenInTheOffsetTheyWereStoredWith) {
  // Row 5 falls on 6 February in UTC but was written on the 5th at -05:00.
  std::vector<SupplierAccount> rows = {Row(2, "2025-02-06 01:00:00+00:00", "purchase", 1),
                                       Row(5, "2025-02-05 23:30:00-05:00", "purchase", 1),
                                       Row(1, "2025-02-06 23:00:00+00:00", "purchase", 1)};
  // 23:30 at -05:00 is 04:30 UTC on the 6th, so sorting by UTC day would give "1 2 5". By stored
  // day row 5 comes first, and rows 1 and 2, both on the 6th, follow by id although row 1 is the
  // later in time.
  sortLedgerChronologically(rows);
  std::string order;
  for (const auto& r : rows) order += std::to_string(r.ID) + " ";
  EXPECT_EQ(order, "5 1 2 ");
  EXPECT_EQ(formatDay(rows[0].Date), "05-02-2025");

  // Shuffled rows of a few days come out as a stable sort by day and id
  // puts them, each row whole.
  std::mt19937 rng(7);
  // 200 rows share five days, so each round has many ties on the day and leans heavily on the id.
  // The generator's fixed seed lets a failing round be repeated.
  for (int round = 0; round < 20; ++round) {
    std::vector<SupplierAccount> shuffled;
    for (int id = 1; id <= 200; ++id) {
      shuffled.push_back(
          Row(id, fmt::format("2025-02-0{} {:02}:00:00+00:00", 1 + rng() % 5, rng() % 24), "payment", -double(id)));
      // Description and amount are derived from the id, so the checks below notice a sort that
      // moves the keys but leaves other fields behind.
      shuffled.back().Description = "row " + std::to_string(id);
    }
    std::shuffle(shuffled.begin(), shuffled.end(), rng);
    std::vector<SupplierAccount> want = shuffled;
    // FormatDate gives year, month, day in fixed widths, so comparing the texts compares the days.
    // As the ids are unique, day and id leave no ties and there is exactly one right order.
    std::stable_sort(want.begin(), want.end(), [](const SupplierAccount& a, const SupplierAccount& b) {
      const std::string da = FormatDate(*a.Date), db = FormatDate(*b.Date);
      return da != db ? da < db : a.ID < b.ID;
    });
    sortLedgerChronologically(shuffled);
    // Fatal on a mismatch, because the loop below indexes both vectors by the size of one.
    ASSERT_EQ(shuffled.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
      EXPECT_EQ(shuffled[i].ID, want[i].ID);
      EXPECT_EQ(shuffled[i].Description, "row " + std::to_string(want[i].ID));
      EXPECT_EQ(shuffled[i].Amount, -double(want[i].ID));
    }
  }
}

TEST(SupplierStatement, Texts) {
  struct SlugCase {
    const char* in;
    const char* out;
  };
  // The expected slugs show the rules: letters become lower case, each blank or dash turns into
  // one underscore (two blanks stay two), other characters drop out, and underscores at the ends
  // are trimmed. "Café #1" loses the é and the #, leaving "caf_1". When nothing is left the slug
  // is "supplier".
  const SlugCase slugs[] = {
      {"  Al-Noor Traders  Ltd. ", "al_noor_traders__ltd"},
      {"\u0634\u0631\u0643\u0629 \u0627\u0644\u0646\u0648\u0631", "supplier"},
      {"__Acme__", "acme"},
      {"Caf\u00e9 #1", "caf_1"},
      {"ACME-42_x", "acme_42_x"},
      {"\u0130stanbul \u212Aitchen", "istanbul_kitchen"},  // lower-case forms that are ASCII
      {"", "supplier"},
      {"-_ _-", "supplier"},
  };
  for (const SlugCase& c : slugs) EXPECT_EQ(slug(c.in), c.out) << c.in;

  struct NameCase {
    bool single;
    int64_t id;
    const char* name;
    const char* ext;
    const char* file;
  };
  // A blank name and a name without usable letters end differently. "  " counts as no name and
  // falls back to the id, "supplier_7" in form, while an Arabic name does count but slugs to the
  // bare "supplier", without the id.
  const NameCase names[] = {
      {false, 0, "", "csv", "supplier_ledger.csv"},
      {true, 7, "", "csv", "supplier_ledger_supplier_7.csv"},
      {true, 3, "  ", "csv", "supplier_ledger_supplier_3.csv"},
      {true, 4, " Al-Noor Traders  Ltd. ", "pdf", "supplier_ledger_al_noor_traders__ltd.pdf"},
      {true, 5, "\u0634\u0631\u0643\u0629", "pdf", "supplier_ledger_supplier.pdf"},
  };
  for (const NameCase& c : names) {
    ledger l;
    l.SingleSupplier = c.single;
    l.Supplier = {c.id, c.name, "", ""};
    EXPECT_EQ(l.filename(c.ext), c.file);
  }

  struct MoneyCase {
    double in;
    const char* out;
  };
  // Digits must be grouped after rounding: 999.995 grows to four digits before the point and needs
  // a comma it did not have. A small negative amount keeps its sign, so -0.004 prints as "-0.00".
  const MoneyCase money[] = {
      {1234567.891, "1,234,567.89"}, {-1234.5, "-1,234.50"}, {-0.004, "-0.00"},      {0, "0.00"},
      {999.995, "1,000.00"},         {100, "100.00"},        {123456, "123,456.00"}, {1e12, "1,000,000,000,000.00"},
  };
  for (const MoneyCase& c : money) EXPECT_EQ(formatMoney(c.in), c.out) << c.in;

  const auto jan1 = At("2025-01-01 00:00:00+00:00"), jan31 = At("2025-01-31 00:00:00+00:00");
  EXPECT_EQ(periodLabel(std::nullopt, std::nullopt), "All transactions");
  EXPECT_EQ(periodLabel(std::nullopt, jan31), "Up to 31-01-2025");
  EXPECT_EQ(periodLabel(jan1, std::nullopt), "From 01-01-2025");
  EXPECT_EQ(periodLabel(jan1, jan31), "01-01-2025 to 31-01-2025");
  EXPECT_EQ(dateOrDash(std::nullopt), "-");
  EXPECT_EQ(dateOrDash(jan31), "31-01-2025");

  EXPECT_EQ(labelFor("adjustment_decrease"), "Adjustment (Decrease)");
  EXPECT_EQ(labelFor("opening_balance"), "Opening Balance");
  // A type without a label is printed as it stands, so an unknown transaction type still shows
  // something in the statement.
  EXPECT_EQ(labelFor("credit_note"), "credit_note");

  // The row is changed step by step, so each expectation builds on the fields set before it: no
  // reference gives "-", an id gives "#5", and an invoice text replaces that only when the type is
  // "purchase" and the text is not empty.
  SupplierAccount row;
  EXPECT_EQ(referenceFor(row), "-");
  row.ReferenceId = 5;
  row.ReferenceType = "credit_note";
  row.Purchase = SupplierAccount::PurchaseRef{5, "INV-5", 10, std::nullopt};
  EXPECT_EQ(referenceFor(row), "#5");  // a purchase counts only for a purchase reference
  row.ReferenceType = "purchase";
  EXPECT_EQ(referenceFor(row), "INV-5");
  row.Purchase->InvoiceReference = "";
  EXPECT_EQ(referenceFor(row), "#5");

  // The sign of the raw amount picks the column, not the rounded text: 0.004 is still a credit
  // although it prints as 0.00, and a debit is printed without its minus.
  ledgerRow line;
  line.Amount = -250;
  EXPECT_EQ(debitOrBlank(line) + "|" + creditOrBlank(line), "250.00|");
  line.Amount = 0.004;
  EXPECT_EQ(debitOrBlank(line) + "|" + creditOrBlank(line), "|0.00");
}

TEST(SupplierStatement, ShapeAndAlignment) {
  struct Case {
    std::u32string in;
    std::u32string shaped;
    bool arabic;
  };
  // Shaped text is in drawing order, so the last letter comes first: the two-letter case starts
  // with the final form and ends with the initial one. The long row holds characters just outside
  // the Arabic ranges, which must neither be reversed nor count as Arabic; the four rows after it
  // hold edges that do, and there the "x" changes places.
  const Case cases[] = {
      {U"Acme Traders", U"Acme Traders", false},
      {U"\u0628", U"\uFE8F", true},                                  // isolated
      {U"\u0628\u0628", U"\uFE90\uFE91", true},                      // final, initial: reversed
      {U"\u0628\u0628\u0628", U"\uFE90\uFE92\uFE91", true},          // medial between them
      {U"Ali \u0639\u0644\u064A", U"\uFEF2\uFEE0\uFECB ilA", true},  // a mixed text is reversed whole
      {U"\u05FF\u0700\u0780\u089F\u0900\uFB4F\uFE00\uFF00", U"\u05FF\u0700\u0780\u089F\u0900\uFB4F\uFE00\uFF00", false},
      {U"x\u0750", U"\u0750x", true},
      {U"x\u08FF", U"\u08FFx", true},
      {U"x\uFDFF", U"\uFDFFx", true},
      {U"x\uFEFF", U"\uFEFFx", true},
  };
  for (const Case& c : cases) {
    const std::string in = EncodeUtf8(c.in);
    SCOPED_TRACE(in);
    EXPECT_EQ(shape(in), EncodeUtf8(c.shaped));
    EXPECT_EQ(containsArabic(in), c.arabic);
    EXPECT_EQ(alignFor(in), c.arabic ? "R" : "L");
    // Arabic content moves a left-aligned cell to the right, while a column already on the right
    // stays there for either script.
    EXPECT_EQ(alignCell("L", in), c.arabic ? "R" : "L");
    EXPECT_EQ(alignCell("R", in), "R");
  }
}

// A document in the statement's regular and bold fonts, regular 8.5 set.
struct FontedDocument {
  pdf::Document doc{pdf::Orientation::kPortrait, pdf::Unit::kMillimetre, pdf::PageSize::kA4};
  // The fonts are added before SetFont selects one. Tests then measure texts with the same faces
  // the statement is drawn in, so expected positions need no hard-coded widths.
  FontedDocument() {
    EXPECT_TRUE(doc.AddFont("DejaVu", "", pdf::DejaVuSansCondensed()).ok());
    EXPECT_TRUE(doc.AddFont("DejaVu", "B", pdf::DejaVuSansCondensedBold()).ok());
    doc.SetFont("DejaVu", "", 8.5);
  }
};

TEST(SupplierStatement, FitTextCutsToTheColumnInTheRealFont) {
  FontedDocument f;
  pdf::Document& doc = f.doc;
  const std::string arabic =
      "\u0634\u0631\u0643\u0629 \u0627\u0644\u0646\u0648\u0631 \u0644\u0644\u062a\u062c\u0627\u0631\u0629 "
      "\u0648\u0627\u0644\u0645\u0642\u0627\u0648\u0644\u0627\u062a";
  struct Case {
    std::string in;
    double width;
    std::string out;
  };
  // A cell offers its width less 2 mm, so 36 leaves 34 for the text and the dots together. Each
  // line break or carriage return becomes one blank, even at the end. The Arabic text is cut in
  // writing order, losing its last three letters, and only then shaped; cutting the reversed text
  // would drop its beginning instead.
  const Case cases[] = {
      {"", 36, ""},
      {"Paid in cash", 36, "Paid in cash"},
      {"line one\nline two\r", 36, "line one line two "},
      {"Payment against invoice INV-2025-000123 for March", 36, "Payment against invoi..."},
      {"Payment against invoice INV-2025-000123 for March", 22, "Payment ag..."},
      {"Payment", 3.5, "..."},  // not even one character fits
      {"Payment", 2, "..."},
      // Shaped and reversed, "..." after it as after any text.
      {arabic, 36,
       shape("\u0634\u0631\u0643\u0629 \u0627\u0644\u0646\u0648\u0631 \u0644\u0644\u062a\u062c\u0627\u0631\u0629 "
             "\u0648\u0627\u0644\u0645\u0642\u0627\u0648") +
           "..."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in + " in " + std::to_string(c.width));
    const std::string got = fitText(doc, c.in, c.width);
    EXPECT_EQ(got, c.out);
    // A bare "..." is left out of the width check because it is returned even where it does not
    // fit: a width of 2 leaves no room at all.
    if (got.size() > 3 && got.ends_with("...")) {
      // What was cut fits the room, and one character more would not.
      EXPECT_LE(doc.TextWidth(got), c.width - 2);
    }
  }
  // Measuring must not have put the document into an error state.
  EXPECT_TRUE(doc.status().ok());

  // Each cut of a long Latin text is the longest prefix that fits.
  const std::string text = "The quick brown fox jumps over the lazy dog, 1234567890 times over";
  for (double width : {10.0, 22.0, 26.0, 30.0, 36.0, 40.0}) {
    const std::string got = fitText(doc, text, width);
    // Fatal, since the next line strips three bytes and would go wrong on a shorter string.
    ASSERT_TRUE(got.ends_with("...")) << width;
    const std::string kept = got.substr(0, got.size() - 3);
    EXPECT_TRUE(text.starts_with(kept)) << width;
    EXPECT_LE(doc.TextWidth(got), width - 2) << width;
    // The text is plain ASCII, so one byte more is one character more. Together with the check
    // above, this pins the cut from both sides.
    EXPECT_GT(doc.TextWidth(text.substr(0, kept.size() + 1) + "..."), width - 2) << width;
  }
}

// The statement drawn onto a recording renderer with the real fonts.
struct Drawn {
  std::vector<Op> ops;
  Result<std::string> result = std::string();

  // The recorder is handed over to the generator and writes through the pointer into `ops`, which
  // therefore outlives it and can be read once the document is finished.
  explicit Drawn(const ledger& l) {
    FixedClock clock(At("2025-03-14 09:05:00+05:00"));
    result = generateLedgerPDF(l, std::make_unique<testing::RecordingRenderer>(&ops, testing::RealFonts()), clock);
    EXPECT_TRUE(result.ok()) << result.status().message();
  }
  int Pages() const {
    return int(std::count_if(ops.begin(), ops.end(), [](const Op& op) { return op.kind == "page"; }));
  }
  // The tops of the cells whose left border is a line at x = 12 in the
  // row colour, on `page`: the table's rows.
  std::vector<double> RowTops(int page) const {
    std::vector<double> out;
    for (const Op& op : ops) {
      if (op.kind == "line" && op.page == page && Near(op.x, 12) && Near(op.w, 12) && Near(op.h - op.y, 7) &&
          op.colour == pdf::Rgb{228, 231, 234}) {
        out.push_back(op.y);
      }
    }
    return out;
  }
  // The tops of the dark outlined cells at x = 12 on `page`: the table
  // header and the totals row.
  std::vector<double> DarkTops(int page) const {
    std::vector<double> out;
    for (const Op& op : ops) {
      if (op.kind == "rect" && op.page == page && Near(op.x, 12) && op.colour == pdf::Rgb{44, 62, 80}) {
        out.push_back(op.y);
      }
    }
    return out;
  }
  // The result points into `ops` and is valid as long as this object lives; null means that no
  // operation carries exactly this text.
  const Op* FirstText(std::string_view text) const {
    for (const Op& op : ops) {
      if (op.kind == "text" && op.text == text) return &op;
    }
    return nullptr;
  }
};

// Fills the ledger by hand, without buildLedger, so a layout test depends on nothing but the row
// count. The totals and the period stay at their defaults. The default code matters: it adds the
// contact line, which pushes the table down by 5 mm.
ledger Statement(bool single, int rows, const std::string& code = "AC") {
  ledger l;
  l.SingleSupplier = single;
  l.Supplier = {3, "Acme", code, ""};
  for (int i = 0; i < rows; ++i) {
    ledgerRow r;
    r.Date = At("2025-02-03 00:00:00+00:00");
    r.Type = "Purchase";
    r.Amount = 10;
    r.Balance = 10.0 * (i + 1);
    l.Rows.push_back(r);
  }
  return l;
}

TEST(SupplierStatementPdf, PageFlow) {
  struct Case {
    const char* name;
    bool single;
    int rows;
    std::vector<std::vector<double>> row_tops;   // per page, first and last row top and the count
    std::vector<std::vector<double>> dark_tops;  // per page: table header and totals row tops
  };
  // With a code line, page one's header stands at 61, the opening row at 69
  // and the rows from 76 down to 272 (29); each later page repeats the
  // header at 12 and holds 37 rows from 20 to 272.
  const Case cases[] = {
      {"one supplier, 27 rows", true, 27, {{69, 258, 28}}, {{61, 265}}},
      {"one supplier, 28 rows: the totals fit, the note moves", true, 28, {{69, 265, 29}, {}}, {{61, 272}, {12}}},
      {"one supplier, 29 rows: the totals move", true, 29, {{69, 272, 30}, {}}, {{61}, {12, 20}}},
      {"one supplier, 29 + 37 + 5 rows", true, 71, {{69, 272, 30}, {20, 272, 37}, {20, 48, 5}}, {{61}, {12}, {12, 55}}},
      {"all suppliers, 30 rows", false, 30, {{57, 260, 30}}, {{49, 267}}},
      {"all suppliers, 31 rows", false, 31, {{57, 267, 31}, {}}, {{49}, {12, 20}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Drawn d(Statement(c.single, c.rows));
    // Fatal, because the loop uses the page number as an index into the expected lists.
    ASSERT_EQ(d.Pages(), int(c.row_tops.size()));
    for (int page = 0; page < d.Pages(); ++page) {
      SCOPED_TRACE("page " + std::to_string(page + 1));
      const std::vector<double> tops = d.RowTops(page);
      // An empty list stands for a page without table rows, where front() and back() must not be
      // called.
      if (c.row_tops[page].empty()) {
        EXPECT_TRUE(tops.empty());
      } else {
        ASSERT_EQ(tops.size(), size_t(c.row_tops[page][2]));
        EXPECT_NEAR(tops.front(), c.row_tops[page][0], 1e-9);
        EXPECT_NEAR(tops.back(), c.row_tops[page][1], 1e-9);
      }
      const std::vector<double> rows = d.DarkTops(page);
      ASSERT_EQ(rows.size(), c.dark_tops[page].size());
      for (size_t i = 0; i < rows.size(); ++i) EXPECT_NEAR(rows[i], c.dark_tops[page][i], 1e-9);
    }
  }
}

TEST(SupplierStatementPdf, NoteFollowsTheTotalsOrStartsAPage) {
  // With 27 rows the note's two lines end at 283, above the footer at 285;
  // with 28 they would run into it and go to the next page, under the
  // repeated table header.
  const std::string note_start = "Balance is what you owe the supplier (positive). Credit increases the payable";
  // The totals for 27 rows end at 272 and the note starts 3 mm lower, at 275. For 28 rows it would
  // start at 282 and end at 290, past the footer's 285, so it goes to page index 1 at 22, just
  // below the header that ends at 20.
  for (const auto& [rows, page, top] : std::vector<std::tuple<int, int, double>>{{27, 0, 275}, {28, 1, 22}}) {
    SCOPED_TRACE(rows);
    Drawn d(Statement(true, rows));
    const Op* note = nullptr;
    for (const Op& op : d.ops) {
      // Matched by its beginning only, because the note is broken into two lines and each is drawn
      // as a text of its own.
      if (op.kind == "text" && op.text.starts_with(note_start)) note = &op;
    }
    ASSERT_NE(note, nullptr);
    EXPECT_EQ(note->page, page);
    // Half the line height plus 0.3 of the font size in millimetres: 275 + 2 + 0.847 = 277.847 for
    // the first case.
    EXPECT_NEAR(note->y, top + 2 + 0.3 * 8 * 25.4 / 72, 1e-9);  // baseline of a 4 mm line in 8 pt
    EXPECT_EQ(note->colour, (pdf::Rgb{120, 120, 120}));
  }
  Drawn all(Statement(false, 3));
  for (const Op& op : all.ops) EXPECT_FALSE(op.text.starts_with("Balance is what")) << "no note for all suppliers";
}

TEST(SupplierStatementPdf, HeaderSummaryAndColours) {
  // 40 rows are enough to force a second page, which the colour and footer checks below need: 29
  // fit on the first, 11 go to the next.
  ledger l = Statement(true, 40);
  // With no name the header falls back to the id, and with neither code nor phone the contact line
  // disappears.
  l.Supplier = {7, "", "", ""};
  l.OpeningBalance = -1234.5;
  l.PeriodStart = At("2025-01-01 00:00:00+00:00");
  Drawn d(l);
  ASSERT_NE(d.FirstText("Supplier #7"), nullptr);
  // Without code and phone there is no such line: the period follows the name.
  for (const Op& op : d.ops) EXPECT_FALSE(op.text.starts_with("Code:")) << op;
  const Op* period = d.FirstText("Period: From 01-01-2025");
  ASSERT_NE(period, nullptr);
  // This is the same height at which the contact line is expected further down: the period moves
  // up into its place and leaves no gap.
  EXPECT_NEAR(period->y, 28 + 2.5 + 0.3 * 9 * 25.4 / 72, 1e-9);
  // With a code or a phone, their line stands under the name, five blanks
  // between the two parts, and the period under it.
  struct Contact {
    const char *code, *phone, *line;
  };
  for (const Contact& c : {Contact{"AC-7", "0300-1234567", "Code: AC-7     Phone: 0300-1234567"},
                           Contact{"AC-7", "", "Code: AC-7"}, Contact{"", "0300", "Phone: 0300"}}) {
    ledger with = Statement(true, 1);
    with.Supplier = {7, "Acme", c.code, c.phone};
    Drawn contact(with);
    const Op* line = contact.FirstText(c.line);
    ASSERT_NE(line, nullptr) << c.line;
    EXPECT_EQ(line->colour, (pdf::Rgb{110, 110, 110}));
    EXPECT_NEAR(line->y, 28 + 2.5 + 0.3 * 9 * 25.4 / 72, 1e-9);
    ASSERT_NE(contact.FirstText("Period: All transactions"), nullptr);
    EXPECT_NEAR(contact.FirstText("Period: All transactions")->y, line->y + 5, 1e-9);
  }
  // Four boxes of 43.5 mm, labels in capitals, the opening value coloured.
  for (const char* label : {"OPENING BALANCE", "DEBIT (PAID / RETURNS)", "CREDIT (PURCHASES)", "CLOSING BALANCE"}) {
    EXPECT_NE(d.FirstText(label), nullptr) << label;
  }
  // Takes the first match, as the same amount may be printed again in the table's opening row.
  const Op* opening = d.FirstText("-1,234.50");
  ASSERT_NE(opening, nullptr);
  EXPECT_EQ(opening->colour, (pdf::Rgb{52, 73, 94}));
  EXPECT_NEAR(opening->x, 12 + 3 + 1, 1e-9);
  // The fourth box starts at 12 + 3 * 47.5 = 154.5 and ends at 198, the right edge of the content;
  // the step of 47.5 is a box of 43.5 and a gap of 4.
  EXPECT_NE(std::find(d.ops.begin(), d.ops.end(), Op{"rect", 12 + 3 * 47.5, 35, 43.5, 16, {225, 229, 233}, "", 0.2, 0}),
            d.ops.end());
  // After a break the rows keep their colours: odd rows filled, row text
  // dark grey, row lines light (the header's dark lines do not carry over).
  bool odd_fill_on_page_two = false;
  for (const Op& op : d.ops) {
    if (op.page != 1) continue;
    // Tops at 20 or above are skipped, so the repeated header cannot pass for a filled row.
    if (op.kind == "fill" && op.y > 20 && op.colour == pdf::Rgb{246, 248, 250}) odd_fill_on_page_two = true;
    if (op.kind == "line") {
      EXPECT_EQ(op.colour, (pdf::Rgb{228, 231, 234})) << op;
    }
    if (op.kind == "text" && op.text == "03-02-2025") {
      EXPECT_EQ(op.colour, (pdf::Rgb{45, 45, 45})) << op;
    }
  }
  EXPECT_TRUE(odd_fill_on_page_two);
  // The footer on both pages, in the local time given, the page count
  // filled in when the document is written.
  for (int page : {0, 1}) {
    // The clock stands at 09:05 with offset +05:00, which is 04:05 in UTC, so a footer converted
    // to UTC would not match.
    const std::string footer = fmt::format("Generated 14-03-2025 09:05          Page {} of 2", page + 1);
    const Op* op = d.FirstText(footer);
    ASSERT_NE(op, nullptr) << footer;
    EXPECT_EQ(op->page, page);
    EXPECT_TRUE(op->late);
  }
}

TEST(SupplierStatementPdf, ArabicIsShapedAndPutOnTheRight) {
  ledger l = Statement(true, 2, "");
  const std::string name = "\u0634\u0631\u0643\u0629 \u0627\u0644\u0646\u0648\u0631";
  // The blanks around the name must be trimmed before shaping, since FirstText below looks for the
  // exact shaped name.
  l.Supplier = {5, " " + name + " ", "", "0300"};
  l.Rows[0].Description = "\u062f\u0641\u0639\u0629";
  l.Rows[1].Description = "cash";
  Drawn d(l);
  const Op* header = d.FirstText(shape(name));
  ASSERT_NE(header, nullptr);
  FontedDocument f;
  // The font has to be the one the header is drawn in, bold 12, or the measured width and with it
  // the expected x would be off; it is set back to regular 8.5 for the table cells.
  f.doc.SetFont("DejaVu", "B", 12);
  // Right-aligned text ends 1 mm inside its cell, so its start is the right edge 198 less 1 less
  // the text's own width.
  EXPECT_NEAR(header->x, 198 - 1 - f.doc.TextWidth(shape(name)), 1e-9);  // right-aligned
  ASSERT_NE(d.FirstText("Phone: 0300"), nullptr);
  // The description column runs from 90 to 126: Arabic on its right, Latin on its left.
  const Op* arabic = d.FirstText(shape("\u062f\u0641\u0639\u0629"));
  ASSERT_NE(arabic, nullptr);
  f.doc.SetFont("DejaVu", "", 8.5);
  EXPECT_NEAR(arabic->x, 126 - 1 - f.doc.TextWidth(shape("\u062f\u0641\u0639\u0629")), 1e-9);
  const Op* latin = d.FirstText("cash");
  ASSERT_NE(latin, nullptr);
  EXPECT_NEAR(latin->x, 90 + 1, 1e-9);
}

TEST(SupplierStatementPdf, WriterErrorsEndTheGeneration) {
  std::vector<Op> ops;
  auto renderer = std::make_unique<testing::RecordingRenderer>(&ops, testing::RealFonts());
  // Has to be set before the renderer is moved into the generator.
  renderer->fail_write_ = Status::Error("cairo: out of memory");
  FixedClock clock(At("2025-03-14 09:05:00+05:00"));
  auto written = generateLedgerPDF(Statement(false, 1), std::move(renderer), clock);
  EXPECT_EQ(written.status().message(), "error writing PDF: cairo: out of memory");

  // The loader refuses whatever font it is asked for, so generation ends with an error that names
  // the family, before any writing is tried.
  auto unreadable = generateLedgerPDF(
      Statement(false, 1),
      std::make_unique<testing::RecordingRenderer>(
          &ops, [](std::string_view) -> Result<std::shared_ptr<const pdf::Font>> { return Status::Error("bad font"); }),
      clock);
  EXPECT_EQ(unreadable.status().message(), "error loading PDF font: font DejaVu: bad font");
}

// Covers both answers of the download: a file, with its type, name and unchanged bytes, and an
// error as JSON.
TEST(SupplierStatement, Encoders) {
  httpkit::Response file;
  ASSERT_TRUE(encodeDownloadResponse(file, DownloadResult{"a,b\n", "text/csv", "supplier_ledger.csv"}).ok());
  EXPECT_EQ(file.status, 200);
  EXPECT_EQ(file.Header("Content-Type"), "text/csv");
  EXPECT_EQ(file.Header("Content-Disposition"), "attachment; filename=supplier_ledger.csv");
  EXPECT_EQ(file.body, "a,b\n");

  struct Case {
    const char* error;
    const char* body;
  };
  const Case cases[] = {
      {"boom", R"({"error":"boom"})"},
      {"say \"no\"\\ at\tonce\n", R"({"error":"say \"no\"\\ at\tonce\n"})"},
      {"a <b> & \x01", R"({"error":"a \u003cb\u003e \u0026 \u0001"})"},
  };
  for (const Case& c : cases) {
    httpkit::Response r;
    // Unlike httpkit::EncodeError above, this encoder puts the status message itself into the
    // body.
    encodeError(Status::Error(c.error), r);
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(r.Header("Content-Type"), "application/json");
    EXPECT_EQ(r.body, c.body);
  }
}

}  // namespace
}  // namespace quelmar::supplier_account
