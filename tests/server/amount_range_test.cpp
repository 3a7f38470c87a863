// Amounts kept in range against the real server: every number of every body
// that holds one, and the totals computed from them, answer 400 naming the
// key and the value when out of range, write nothing, and leave every list
// answering.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <string>
#include <vector>

#include "tests/support/http_client.h"
#include "tests/support/server_process.h"

namespace quelmar {
namespace {

using testing::HttpClient;
using testing::HttpResponse;
using testing::ServerProcess;

// Runs one or more SQL statements straight against the database file. The open flags leave out
// SQLITE_OPEN_CREATE, so the file and its tables must exist before this is called. An ASSERT_
// failure returns only from Exec and the caller carries on, but one raised during SetUp keeps the
// test body from running.
void Exec(const std::string& db_path, const std::string& sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open_v2(db_path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
  // Waits up to 5000 ms for a lock held by another connection. The server may be running on the
  // same file, and without the wait a brief lock would fail the test at once.
  sqlite3_busy_timeout(db, 5000);
  ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
  sqlite3_close_v2(db);
}

// Every row of every table, as text: what "writes nothing" compares.
std::string Everything(const std::string& db_path) {
  sqlite3* db = nullptr;
  EXPECT_EQ(sqlite3_open_v2(db_path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  sqlite3_busy_timeout(db, 5000);
  // Runs a query and returns one string per row, with "|" after every column, so a row (1, Pen)
  // becomes "1|Pen|". It serves both the table list and the table contents below.
  auto rows = [&](const std::string& sql) {
    std::vector<std::string> out;
    sqlite3_stmt* stmt = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr), SQLITE_OK) << sql;
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      std::string row;
      for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
        // SQLite returns a null pointer for an SQL NULL, and appending that to a std::string is
        // undefined, hence the substitute text on the next line.
        const unsigned char* text = sqlite3_column_text(stmt, i);
        row += (text ? reinterpret_cast<const char*>(text) : "NULL") + std::string("|");
      }
      out.push_back(row);
    }
    sqlite3_finalize(stmt);
    return out;
  };
  std::string all;
  // Sorting by name fixes the order of the tables, so two snapshots differ only when their
  // contents do.
  for (const std::string& table : rows("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name")) {
    // Drops the "|" that rows() puts after the single column: "products|" becomes "products".
    const std::string name = table.substr(0, table.size() - 1);
    all += "== " + name + "\n";
    // The quotes let a table be named like an SQL keyword. ORDER BY rowid gives a repeatable row
    // order, and it needs every table to have a rowid: the query on a WITHOUT ROWID table would
    // fail to prepare.
    for (const std::string& row : rows("SELECT * FROM \"" + name + "\" ORDER BY rowid")) all += row + "\n";
  }
  sqlite3_close_v2(db);
  return all;
}

// Builds the whole expected body, which is compared character for character, so key order and
// spacing count. The message goes in unescaped and must hold no quote or backslash.
std::string Refusal(const std::string& message) {
  return R"({"message":[")" + message + R"("],"status_code":400})";
}

// Shared by CsvUpload, which writes it into the body, and Send, which announces it in the header.
// The two must agree or the upload can't be split into parts.
constexpr char kBoundary[] = "amount-boundary";

// Wraps the text as a multipart body with a single part named "file". The blank line ends the
// part's headers, and the CRLF before the closing boundary belongs to the delimiter, not to the
// CSV.
std::string CsvUpload(const std::string& csv) {
  return std::string("--") + kBoundary +
         "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"p.csv\"\r\nContent-Type: text/csv\r\n\r\n" +
         csv + "\r\n--" + kBoundary + "--\r\n";
}

// Gives each test its own server and seeded database. A test must point client_ at the server's
// port before it sends anything, because SetUp starts the server but leaves the client alone.
class AmountRangeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A product to sell (no cost price), a customer whose balance sits just
    // under the bound, and user 2 to update.
    Exec(server_.db_path(),
         "INSERT INTO products (id, name, base_price) VALUES (1, 'Pen', 1);"
         "INSERT INTO customers (id, name, phone) VALUES (5, 'Owes', '555');"
         "INSERT INTO customer_accounts (customer_id, amount, type, order_id, date)"
         " VALUES (5, 999999999999, 'credit', 0, '2025-01-01 00:00:00');"
         "INSERT INTO users (id, username, password, full_name) VALUES (2, 'target', '', 'T')");
    // Started after the inserts, so the seeded rows are in place before the server takes its first
    // request.
    server_.Start();
  }
  HttpResponse Send(const std::string& method, const std::string& target, const std::string& body,
                    const std::string& token, bool multipart = false) {
    httpkit::Headers headers{{"Authorization", "Bearer " + token}};
    // Only uploads get a Content-Type here; it has to carry the boundary used in the body.
    if (multipart) headers.emplace("Content-Type", std::string("multipart/form-data; boundary=") + kBoundary);
    return client_.Send(method, target, body, headers);
  }
  // Sends the request and expects the 400 holding `message`, with nothing written.
  void ExpectRefused(const std::string& method, const std::string& target, const std::string& body,
                     const std::string& token, const std::string& message, bool multipart = false) {
    // Many cases pass through the same checks, so the trace is what tells which request a failure
    // belongs to.
    SCOPED_TRACE(method + " " + target + " " + message);
    // Must be taken before the request is sent. The snapshot covers all tables, so a stray row
    // anywhere, not just in the table the request targets, fails the comparison.
    const std::string before = Everything(server_.db_path());
    HttpResponse r = Send(method, target, body, token, multipart);
    EXPECT_EQ(r.status, 400) << r.body;
    EXPECT_EQ(r.body, Refusal(message));
    EXPECT_EQ(Everything(server_.db_path()), before);
  }
  // Meant to run after the refused requests. It uses the admin token even in the cashier test,
  // since that role is granted nothing but creating orders.
  void ListsKeepAnswering() {
    for (const char* list : {"/product", "/sales-order", "/customer", "/customer/accounts", "/sales-return",
                             "/inventory-adjustment", "/user", "/settings"}) {
      HttpResponse r = Send("GET", list, "", admin_);
      EXPECT_EQ(r.status, 200) << list << " " << r.body;
    }
  }

  ServerProcess server_;
  // Port 0 is a placeholder: the real port is read from server_ once SetUp has started it.
  HttpClient client_{0};
  const std::string admin_ = testing::TokenFor(1, "admin");

};

TEST_F(AmountRangeTest, EveryNumberOfEveryBodyAndEveryTotalStaysInRange) {
  client_ = HttpClient(server_.port());
  // The last member defaults to false, so only the CSV upload rows need to spell it out.
  struct Case {
    const char* method;
    const char* target;
    std::string body;
    std::string message;
    bool multipart = false;
  };
  // A valid item without its braces, worth 1 x 1 = 1, so the cases built on it can fail only on
  // their payments.
  const std::string item = R"("product_id":1,"qty":1,"price":1,"item_discount":0)";
  // Cases for totals use numbers that pass one by one: a qty of 1e12 is accepted, but at price 2
  // the line total is 2e12. A discount of -1e12 on a 1e12 sale likewise gives an order total of
  // 2e12, and customer 5's 999999999999 plus an unpaid sale of 2 gives 1000000000001. SetUp
  // inserts no order 1 and no product 2, yet the cases naming them still expect the range message.
  // Upload messages use the column's name in lower case, not a JSON key.
  const std::vector<Case> cases = {
      // Products and their options.
      {"POST", "/product", R"({"name":"Ink","base_price":1e308})", "base_price 1e+308 is out of range"},
      {"POST", "/product", R"({"name":"Ink","base_price":1,"box_qty":-1e13})", "box_qty -1e+13 is out of range"},
      {"POST", "/product", R"({"name":"Ink","base_price":1,"options":[{"option_id":1,"option_value_id":1,"add_on_price":1e300}]})",
       "options.0.add_on_price 1e+300 is out of range"},
      {"PUT", "/product/1", R"({"name":"Pen","base_price":-1e308})", "base_price -1e+308 is out of range"},
      {"POST", "/product/upload", CsvUpload("ID,Name,Base Price,Cost Price,Quantity,SKU Code,Barcode,Allow Fractional "
                                            "Sale,Main Unit,Sub Unit,Sub Unit Quantity,Warehouse Quantities\n"
                                            ",Ink,1e308,,,,,,,,,\n"),
       "base price 1e+308 is out of range", true},
      {"POST", "/product/upload", CsvUpload("ID,Name,Base Price,Cost Price,Quantity,SKU Code,Barcode,Allow Fractional "
                                            "Sale,Main Unit,Sub Unit,Sub Unit Quantity,Warehouse Quantities\n"
                                            ",Ink,1,,,,,,,,2e12,\n"),
       "sub unit quantity 2e+12 is out of range", true},
      // Adjustments.
      {"POST", "/inventory-adjustment", R"({"warehouse":{"id":1},"items":[{"product_id":1,"qty":1e308}]})",
       "items.0.qty 1e+308 is out of range"},
      {"POST", "/inventory-adjustment", R"({"warehouse":{"id":1},"items":[{"product_id":1,"previous_qty":1e13}]})",
       "items.0.previous_qty 1e+13 is out of range"},
      {"POST", "/inventory-adjustment", R"({"warehouse":{"id":1},"items":[{"product_id":1,"new_qty":-1e13}]})",
       "items.0.new_qty -1e+13 is out of range"},
      // Sales: each number, then each total.
      {"POST", "/sales-order", R"({"items":[{"product_id":1,"qty":1e308,"price":1e308,"item_discount":0}],"payments":[]})",
       "items.0.qty 1e+308 is out of range"},
      {"POST", "/sales-order", R"({"items":[{"product_id":1,"qty":1,"price":1e308,"item_discount":0}],"payments":[]})",
       "items.0.price 1e+308 is out of range"},
      {"POST", "/sales-order", R"({"items":[{"product_id":1,"qty":1,"price":1,"item_discount":1e308}],"payments":[]})",
       "items.0.item_discount 1e+308 is out of range"},
      {"POST", "/sales-order", "{\"items\":[{" + item + "}],\"payments\":[{\"method\":\"cash\",\"amount\":1e308}]}",
       "payments.0.amount 1e+308 is out of range"},
      {"POST", "/sales-order", R"({"items":[{"product_id":1,"qty":1e12,"price":2,"item_discount":0}],"payments":[]})",
       "items.0.total 2e+12 is out of range"},
      {"POST", "/sales-order",
       R"({"items":[{"product_id":1,"qty":1e12,"price":1,"item_discount":0},{"product_id":1,"qty":1e12,"price":1,"item_discount":0}],"payments":[]})",
       "total_with_discount 2e+12 is out of range"},
      {"POST", "/sales-order",
       R"({"items":[{"product_id":1,"qty":1,"price":1,"item_discount":1e12},{"product_id":1,"qty":1,"price":1,"item_discount":1e12}],"payments":[]})",
       "discount 2e+12 is out of range"},
      {"POST", "/sales-order", R"({"items":[{"product_id":1,"qty":1e12,"price":1,"item_discount":-1e12}],"payments":[]})",
       "order_total 2e+12 is out of range"},
      {"POST", "/sales-order",
       "{\"items\":[{" + item + "}],\"payments\":[{\"method\":\"cash\",\"amount\":1e12},{\"method\":\"card\",\"amount\":1e12}]}",
       "paid_by_customer 2e+12 is out of range"},
      {"POST", "/sales-order", R"({"customer_id":5,"items":[{"product_id":1,"qty":2,"price":1,"item_discount":0}],"payments":[]})",
       "balance 1.000000000001e+12 is out of range"},
      // Added payments.
      {"PUT", "/sales-order/1", R"({"payments":[{"method":"cash","amount":1e308}]})",
       "payments.0.amount 1e+308 is out of range"},
      // Returns: each number, then each total.
      {"POST", "/sales-return", R"({"order_id":1,"items":[{"product_id":1,"qty":1e308,"price":1}]})",
       "items.0.qty 1e+308 is out of range"},
      {"POST", "/sales-return", R"({"order_id":1,"items":[{"product_id":1,"qty":1,"price":-1e308}]})",
       "items.0.price -1e+308 is out of range"},
      {"POST", "/sales-return", R"({"order_id":1,"deduction_amount":1e308,"items":[{"product_id":1,"qty":1,"price":1}]})",
       "deduction_amount 1e+308 is out of range"},
      {"POST", "/sales-return",
       R"({"order_id":1,"credit_reduction_amount":1e308,"items":[{"product_id":1,"qty":1,"price":1}]})",
       "credit_reduction_amount 1e+308 is out of range"},
      {"POST", "/sales-return", R"({"order_id":1,"items":[{"product_id":1,"qty":1e12,"price":3}]})",
       "items.0.total 3e+12 is out of range"},
      {"POST", "/sales-return",
       R"({"order_id":1,"items":[{"product_id":1,"qty":1e12,"price":0},{"product_id":1,"qty":1e12,"price":0}]})",
       "total_qty 2e+12 is out of range"},
      {"POST", "/sales-return",
       R"({"order_id":1,"items":[{"product_id":1,"qty":1,"price":1e12},{"product_id":2,"qty":1,"price":1e12}]})",
       "items_amount 2e+12 is out of range"},
      // Pay settings and the shop's opening balance.
      {"POST", "/user",
       R"({"username":"u","full_name":"U","password":"pw","permissions":{},"user_settings":{"hourly_rate":1e308}})",
       "user_settings.hourly_rate 1e+308 is out of range"},
      {"PUT", "/user/2", R"({"full_name":"T","permissions":{},"user_settings":{"monthly_salary":-1e308}})",
       "user_settings.monthly_salary -1e+308 is out of range"},
      {"PUT", "/settings", R"({"shop_opening_balance":1e308})", "shop_opening_balance 1e+308 is out of range"},
  };
  // All cases share one server and database. Since a refusal must leave the rows untouched, no
  // case depends on those before it.
  for (const Case& k : cases) ExpectRefused(k.method, k.target, k.body, admin_, k.message, k.multipart);
  ListsKeepAnswering();
}

// A cashier holding only ("order", "create") sends the sales that used to
// store infinite totals and stock: both are refused, nothing is written, and
// every list still answers.
TEST_F(AmountRangeTest, TheCashiersInfiniteSalesAreRefused) {
  // The role name in v0 is the one passed to UserToken below. The grant is in place before the
  // cashier's first request, because a sale turned down for lack of permission would not carry the
  // expected range message.
  Exec(server_.db_path(), "INSERT INTO casbin_rule (ptype, v0, v1, v2, v3, v4, v5)"
                          " VALUES ('p', 'cashier', 'order', 'create', '', '', '')");
  client_ = HttpClient(server_.port());
  const std::string cashier = server_.UserToken(7, "cashier");
  // In the first sale 1e308 x 1e308 overflows a double to infinity. In the second the zero price
  // keeps the totals at 0, but the two quantities for the same product add up to 2e308, which is
  // also infinite.
  const std::string sales[] = {
      R"({"items":[{"product_id":1,"qty":1e308,"price":1e308,"item_discount":0}],"payments":[]})",
      R"({"items":[{"product_id":1,"qty":1e308,"price":0,"item_discount":0},)"
      R"({"product_id":1,"qty":1e308,"price":0,"item_discount":0}],"payments":[]})",
  };
  for (const std::string& sale : sales) {
    // Both sales expect the same message, because the first item's qty is already out of range by
    // itself and is reported before any product or sum is.
    ExpectRefused("POST", "/sales-order", sale, cashier, "items.0.qty 1e+308 is out of range");
  }
  ListsKeepAnswering();
}

}  // namespace
}  // namespace quelmar
