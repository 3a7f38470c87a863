// GET /supplier-account/download over a real listener: the CSV files byte
// for byte against small golden files, the file names, the key refusals,
// and whole PDF files read back with poppler-utils (text, pages, fonts).
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "tests/supplier/purchasing_server.h"
#include "tests/support/pdf_tools.h"

namespace quelmar::testing {
namespace {

// Binary mode keeps line ends as they are on disk, which a byte for byte comparison needs. A
// missing file fails here under its name and then yields an empty string.
std::string Golden(const std::string& name) {
  std::ifstream in(std::string(QUELMAR_TEST_DATA_DIR) + "/supplier_account/" + name, std::ios::binary);
  EXPECT_TRUE(in.good()) << name;
  std::stringstream out;
  out << in.rdbuf();
  return out.str();
}

// Statements count from the number of pages poppler reads.
int Pages(const std::string& pdf) {
  // The count comes first because info["Pages"] on a missing key would insert an empty string, on
  // which std::stoi throws. The -1 matches no expected page count.
  auto info = PdfInfo(pdf);
  return info.count("Pages") ? std::stoi(info["Pages"]) : -1;
}

// Each test starts its own server and seeds it before the first request. Requests go through the
// HTTP client and rows are inserted directly with SQL, so the ledger can hold ids, times and
// descriptions picked for the edge cases.
class SupplierStatementHttpTest : public ::testing::Test {
 protected:
  SupplierStatementHttpTest() {
    // Acme (3) owes 1000 - 250 before February; in February a return, a
    // purchase and a payment on the 5th (ids 9 and 12: 9 prints first), an
    // adjustment of 0 whose description starts with "=" (cells are written
    // as they are). Supplier 4's name has blanks around it, 5's is Arabic, 6
    // has none.
    server_.Exec(
        "INSERT INTO suppliers (id, name, code, email, phone, address) VALUES"
        " (3, 'Acme', 'AC', 'a@x.pk', '0300', ''), (4, ' Al-Noor Traders  Ltd. ', 'AN', 'b@x.pk', '4', ''),"
        " (5, '\u0634\u0631\u0643\u0629 \u0627\u0644\u0646\u0648\u0631', NULL, 'c@x.pk', '5', ''),"
        " (6, '', NULL, 'd@x.pk', '6', '');"
        "INSERT INTO purchases (id, supplier_id, type, invoice_reference, invoice_amount, date) VALUES"
        " (9, 3, 'purchase', 'INV-9', 1500, '2025-01-15 09:00:00+00:00');"
        "INSERT INTO supplier_accounts (id, supplier_id, transaction_type, reference_type, reference_id, amount,"
        " payment_method, description, date) VALUES"
        " (1, 3, 'purchase', 'purchase', 9, 1000, '', 'Backfilled purchase INV-9', '2025-01-15 09:00:00+00:00'),"
        " (2, 3, 'payment', 'purchase', 9, -250, 'cash', '', '2025-01-20 10:00:00+00:00'),"
        " (12, 3, 'payment', 'credit_note', 5, -100, 'bank', 'Paid, \"in full\"', '2025-02-05 08:00:00+00:00'),"
        " (9, 3, 'purchase', 'purchase', 9, 500, '', 'second delivery', '2025-02-05 18:30:00+00:00'),"
        " (15, 3, 'return', NULL, NULL, -40, '', ' damaged', '2025-02-04 12:00:00+00:00'),"
        " (11, 3, 'adjustment_increase', '', NULL, 0, '', '=1+1 recount', '2025-02-06 09:00:00+00:00'),"
        " (20, 4, 'opening_balance', '', NULL, 75.5, '', 'line one\nline two', '2025-02-02 09:00:00+00:00'),"
        " (21, 5, 'payment', '', NULL, -10, '', '\u062f\u0641\u0639\u0629', '2025-02-03 09:00:00+00:00'),"
        " (22, 6, 'purchase', '', NULL, 3, '', '', '2025-02-03 09:00:00+00:00');"
        "INSERT INTO supplier_accounts (id, supplier_id, transaction_type, amount, date, deleted_at) VALUES"
        " (30, 3, 'payment', -999, '2025-02-05 00:00:00+00:00', '2025-02-06 00:00:00+00:00');");
  }
  // The query brings its own "?", so an empty string asks for the plain path with no keys.
  HttpResponse Get(const std::string& query) { return c().Get("/supplier-account/download" + query, server_.Admin()); }
  // A CSV download: its file name, then its body.
  std::string Csv(const std::string& query, std::string* file = nullptr) {
    // The file name is handed back as the whole Content-Disposition header, so callers compare it
    // with its "attachment; filename=" prefix.
    auto r = Get(query);
    EXPECT_EQ(r.status, 200) << query << " " << r.body;
    EXPECT_EQ(r.Header("Content-Type"), "text/csv") << query;
    if (file) *file = r.Header("Content-Disposition");
    return r.body;
  }
  // `count` rows for `supplier`, a day apart from `first_day`.
  void Seed(int supplier, int count, const std::string& first_day) {
    // Counts i from 0 to count - 1, so row i falls i days after first_day with the amount 10 + i.
    // The starting row does not depend on count: a count of 0 would still insert one. datetime()
    // returns no offset, so "+00:00" is appended to match the stored form of the other dates.
    server_.Exec("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i + 1 < " +
                 std::to_string(count) +
                 ") INSERT INTO supplier_accounts (supplier_id, transaction_type, reference_type, amount,"
                 " payment_method, description, date)"
                 " SELECT " +
                 std::to_string(supplier) +
                 ", 'purchase', '', 10 + i, '', 'delivery ' || i,"
                 " datetime('" +
                 first_day + "', '+' || i || ' days') || '+00:00' FROM n;");
  }
  const HttpClient& c() { return server_.client(); }
  PurchasingServer server_;
};

// Supplier 7 is not in the seed and the 2030 period has no rows; both still answer 200 with a
// file. With no name to use, supplier 7's file is named by its id.
TEST_F(SupplierStatementHttpTest, CsvFiles) {
  struct Case {
    const char* query;
    const char* golden;
    const char* file;
  } cases[] = {
      // Every live row of every supplier, by day then id.
      {"", "all_suppliers.csv", "supplier_ledger.csv"},
      {"?filter[supplier_id]=3&filter[date_from]=2025-02-01", "acme_from_february.csv", "supplier_ledger_acme.csv"},
      // Narrowed by type, the statement still opens with every type's
      // balance before the period.
      {"?filter[supplier_id]=3&filter[date_from]=2025-02-01&filter[transaction_type]=payment,%20,return",
       "acme_payments_and_returns.csv", "supplier_ledger_acme.csv"},
      {"?filter[supplier_id]=7", "supplier_ledger_supplier_7.csv", "supplier_ledger_supplier_7.csv"},
      {"?filter[date_from]=2030-01-01", "all_suppliers_empty.csv", "supplier_ledger.csv"},
  };
  for (const auto& k : cases) {
    std::string file;
    // Csv fills file as it runs, so the name is compared in a statement of its own afterwards.
    EXPECT_EQ(Csv(k.query, &file), Golden(k.golden)) << k.query;
    EXPECT_EQ(file, std::string("attachment; filename=") + k.file) << k.query;
  }
}

// Supplier 4's name shows the steps: outer blanks go, letters become lower case, and the hyphen
// and each inner blank turn into an underscore, so two blanks give two. The closing full stop
// leaves nothing behind. A name with no usable letters, like supplier 5's, becomes plain
// "supplier", while an empty one becomes "supplier_6".
TEST_F(SupplierStatementHttpTest, FileNamesAndFormats) {
  struct Case {
    const char* query;
    const char* type;
    const char* file;
  } cases[] = {
      {"?filter[supplier_id]=4&format=pdf", "application/pdf", "supplier_ledger_al_noor_traders__ltd.pdf"},
      {"?filter[supplier_id]=5&format=pdf", "application/pdf", "supplier_ledger_supplier.pdf"},
      {"?filter[supplier_id]=6&format=csv", "text/csv", "supplier_ledger_supplier_6.csv"},
      {"?filter[supplier_id]=3&sort[order_by]=amount&sort[direction]=desc&page[number]=x&page[limit]=2", "text/csv",
       "supplier_ledger_acme.csv"},  // sort and page keys are admitted, not read
  };
  for (const auto& k : cases) {
    auto r = Get(k.query);
    EXPECT_EQ(r.status, 200) << k.query << " " << r.body;
    EXPECT_EQ(r.Header("Content-Type"), k.type) << k.query;
    EXPECT_EQ(r.Header("Content-Disposition"), std::string("attachment; filename=") + k.file) << k.query;
  }
}

// One refusal is reported per request, and its order is fixed, not taken from the query:
// supplier_id is named before reference_id although it comes second in the URL, and reference_id
// before date_to.
TEST_F(SupplierStatementHttpTest, KeysRefusedInOrder) {
  // Where the message holds a bracket followed by a quote, as in (root)", a plain raw string would
  // end too early; the x delimiter prevents that.
  struct Case {
    const char* query;
    const char* message;  // the whole message list
  } cases[] = {
      {"?format=PDF", R"x(["format must be one of the following: \"csv\", \"pdf\", format"])x"},
      {"?format=", R"x(["format must be one of the following: \"csv\", \"pdf\", format"])x"},
      {"?page[size]=10", R"x(["Additional property page[size] is not allowed, (root)"])x"},
      {"?filter[id]=abc", R"(["filter[id] 'abc' is not valid"])"},
      {"?filter[reference_id]=x&filter[supplier_id]=y", R"(["filter[supplier_id] 'y' is not valid"])"},
      {"?filter[date_from]=2025-3-5", R"(["filter[date_from] '2025-3-5' is not valid, expected YYYY-MM-DD"])"},
      {"?filter[date_to]=x&filter[reference_id]=y", R"(["filter[reference_id] 'y' is not valid"])"},
  };
  for (const auto& k : cases) {
    auto r = Get(k.query);
    EXPECT_EQ(r.status, 400) << k.query;
    // Compares the whole body, so an extra message or a changed key order fails too.
    EXPECT_EQ(r.body, std::string(R"({"message":)") + k.message + R"(,"status_code":400})") << k.query;
  }
  // Keys the statement does not use are still checked: the direction is case-sensitive, and an
  // empty sort key or limit is refused. Leaving the key out is different and passes.
  for (const char* query : {"?sort[direction]=ASC", "?sort[order_by]=", "?page[limit]="}) {
    EXPECT_EQ(Get(query).status, 400) << query;
  }
  // Checked before the guard, which then refuses a user without the grant.
  EXPECT_EQ(c().Get("/supplier-account/download?format=xls").status, 400);
  // A valid query this time, so the refusal comes from the guard. The request before it has no
  // token at all and still gets 400, which shows that the format is checked first.
  EXPECT_EQ(c().Get("/supplier-account/download", {{"Authorization", server_.s().BearerFor(5, "clerk")}}).status, 401);
  EXPECT_EQ(c().Post("/supplier-account/download", "{}", server_.Admin()).status, 405);
}

TEST_F(SupplierStatementHttpTest, PdfFiles) {
  // An all-suppliers statement without rows.
  auto empty = Get("?filter[date_from]=2030-01-01&format=pdf");
  // An ASSERT, since an error body handed to the PDF tools would only bury the real failure.
  ASSERT_EQ(empty.status, 200) << empty.body;
  EXPECT_TRUE(empty.body.starts_with("%PDF-"));
  EXPECT_EQ(Pages(empty.body), 1);
  const std::string text = PdfToText(empty.body);
  for (const char* part : {"Supplier Account Ledger", "Period: From 01-01-2030", "TOTAL DEBIT (PAID / RETURNS)",
                           "TOTAL CREDIT (PURCHASES)", "NET MOVEMENT", "Date", "Supplier", "Reference", "Description",
                           "Debit", "Credit", "Totals", "0.00", "Page 1 of 1"}) {
    EXPECT_NE(text.find(part), std::string::npos) << part << " in\n" << text;
  }
  // The note about what is owed belongs to a single supplier's statement; with all suppliers
  // together there is no one balance to explain.
  EXPECT_EQ(text.find("Balance is what you owe"), std::string::npos) << text;

  // Acme's account: name, code and phone, period, boxes, rows, note.
  auto acme = Get("?filter[supplier_id]=3&filter[date_from]=2025-02-01&filter[date_to]=2025-02-28&format=pdf");
  ASSERT_EQ(acme.status, 200) << acme.body;
  const std::string statement = PdfToText(acme.body);
  // The opening balance is 1000 - 250 = 750. The return of 40 brings it to 710, purchase 9 to
  // 1,210 and payment 12 to 1,110; the adjustment adds 0. Debits are 40 + 100 = 140 and credits
  // 500. The 1,210.00 appears only if row 9 prints before row 12, although its time of day is
  // later: within a day the id decides. The long adjustment label is cut to "Adjustment
  // (Incre...".
  for (const char* part : {"Supplier Account Ledger",
                           "Acme",
                           "Code: AC",
                           "Phone: 0300",
                           "Period: 01-02-2025 to 28-02-2025",
                           "OPENING BALANCE",
                           "DEBIT (PAID / RETURNS)",
                           "CREDIT (PURCHASES)",
                           "CLOSING BALANCE",
                           "Balance",
                           "Opening Balance",
                           "750.00",
                           "INV-9",
                           "Adjustment (Incre...",
                           "1,210.00",
                           "Totals",
                           "140.00",
                           "500.00",
                           "1,110.00",
                           "Balance is what you owe the supplier (positive).",
                           "Page 1 of 1"}) {
    EXPECT_NE(statement.find(part), std::string::npos) << part << " in\n" << statement;
  }
  // This loop would pass on an empty font list; the three name checks after it are what make sure
  // there are fonts.
  for (const PdfFont& font : PdfFonts(acme.body)) {
    EXPECT_TRUE(font.embedded && font.subset) << font.name;
    EXPECT_NE(font.name.find("DejaVuSansCondensed"), std::string::npos) << font.name;
  }
  std::string names;
  // An embedded subset's name starts with a tag and a "+", which is cut off here. Without a "+",
  // find gives npos, and npos + 1 wraps to 0, so the name is kept whole.
  for (const PdfFont& font : PdfFonts(acme.body)) names += font.name.substr(font.name.find('+') + 1) + " ";
  // The trailing blank ends the name: without it, the Bold or Oblique entry would satisfy the
  // search for the regular face.
  EXPECT_NE(names.find("DejaVuSansCondensed "), std::string::npos) << names;
  EXPECT_NE(names.find("DejaVuSansCondensed-Bold "), std::string::npos) << names;
  EXPECT_NE(names.find("DejaVuSansCondensed-Oblique "), std::string::npos) << names;
}

// The cases sit on both sides of a page break. With one supplier, 27 rows and the note fit on a
// page and 28 do not. With all suppliers, 30 rows fit and the 31st starts a second page.
TEST_F(SupplierStatementHttpTest, PdfPageCounts) {
  // Suppliers 27 to 29 (each with a code line) and a month of rows for
  // supplier 31, read whole or without its last day.
  server_.Exec(
      "INSERT INTO suppliers (id, name, code, email, phone, address) VALUES"
      " (27, 'S27', 'C27', 'e27@x.pk', '27', ''), (28, 'S28', 'C28', 'e28@x.pk', '28', ''),"
      " (29, 'S29', 'C29', 'e29@x.pk', '29', ''), (31, 'S31', NULL, 'e31@x.pk', '31', '');");
  // For these suppliers the id doubles as the number of rows. Their dates in 2024 keep them out of
  // the all-suppliers cases, which read January 2026 only.
  Seed(27, 27, "2024-01-01");
  Seed(28, 28, "2024-01-01");
  Seed(29, 29, "2024-01-01");
  // One row a day fills January, so ending the period on the 30th instead of the 31st drops
  // exactly one row.
  Seed(31, 31, "2026-01-01");
  struct Case {
    const char* query;
    int pages;
  } cases[] = {
      {"?filter[supplier_id]=27&format=pdf", 1},
      {"?filter[supplier_id]=28&format=pdf", 2},  // the note goes to a page of its own
      {"?filter[supplier_id]=29&format=pdf", 2},
      {"?filter[date_from]=2026-01-01&filter[date_to]=2026-01-30&format=pdf", 1},
      {"?filter[date_from]=2026-01-01&filter[date_to]=2026-01-31&format=pdf", 2},
  };
  for (const auto& k : cases) {
    auto r = Get(k.query);
    ASSERT_EQ(r.status, 200) << k.query << " " << r.body;
    EXPECT_EQ(Pages(r.body), k.pages) << k.query;
    const std::string text = PdfToText(r.body);
    // The printed footer must agree with the page count the PDF tool reads. Looking for the last
    // page's footer, such as "Page 2 of 2", checks both the numbering and the printed total.
    EXPECT_NE(text.find("Page " + std::to_string(k.pages) + " of " + std::to_string(k.pages)), std::string::npos)
        << k.query;
  }
}

}  // namespace
}  // namespace quelmar::testing
