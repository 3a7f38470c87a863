// PUT and DELETE /purchase/{id} over a real listener: what a correction
// replaces and what it keeps, the payment ceiling, the ledger rows that
// follow the purchase's supplier and invoice, a deletion that takes the
// purchase, its lines and every ledger row of it in one commit, and the
// refusals of both.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/purchase/purchase_server.h"

namespace quelmar::testing {
namespace {

using Lines = std::vector<std::string>;

// The message goes in as it stands, so quotes in it must already be escaped, as in the \"abc\"
// cases below. Unlike the answers to a successful change, a refusal ends without a line break.
std::string Refusal(const std::string& message) {
  return R"({"message":[")" + message + R"("],"status_code":400})";
}

// Replaces every "{key}" of `text` by its value.
std::string Fill(std::string text, const std::vector<std::pair<std::string, std::string>>& values) {
  // The pairs are applied in turn, so a value that contained the mark of a later key would be
  // replaced as well. The ids passed in here are plain digits.
  for (const auto& [key, value] : values) {
    const std::string mark = "{" + key + "}";
    // The search goes on behind the inserted value; starting at the same place again would loop
    // forever on a value that contains its own mark.
    for (size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at + value.size())) {
      text.replace(at, mark.size(), value);
    }
  }
  return text;
}

// Fixture of the correction and deletion tests. Purchases are made through the route, so the lines
// and ledger rows are those the service writes, but the outcome is read with SQL, which also shows
// what the answers leave out, such as updated_at and deleted rows. The helpers return a row as
// text with its columns joined by "|", and a NULL as "NULL".
class PurchaseUpdateTest : public ::testing::Test {
 protected:
  // The tests create purchases with supplier 3 or none, move them to supplier 4, and give supplier
  // 5 to those made without one. Products 7 and 8 are the ones Create puts on its two lines.
  void SetUp() override {
    server_.Exec(
        "INSERT INTO warehouses (id, name, location, priority) VALUES (1, 'Main', 'Shop', 1);"
        "INSERT INTO suppliers (id, name, code, email, phone, address) VALUES"
        " (3, 'Acme', 'AC', 'a@x.pk', '3', ''), (4, 'Bolt', 'BO', 'b@x.pk', '4', ''),"
        " (5, 'Crane', 'CR', 'c@x.pk', '5', '');"
        "INSERT INTO products (id, name) VALUES (7, 'Cable'), (8, 'Plug');");
  }

  // A purchase of two lines (7: 4 at 10, 8: 2 at 5) made through the route,
  // dated by the clock as it stands; its id.
  int64_t Create(int64_t supplier, const std::string& invoice, const std::string& payments = "[]") {
    // Both the invoice and the payments are pasted into the JSON as text, so they must be valid
    // JSON themselves. Supplier 0 makes a purchase without a supplier. The invoice amount is free
    // of the lines, which come to 4 * 10 + 2 * 5 = 50, so a case can choose any ceiling for its
    // payments.
    auto r = server_.Post(R"({"type":"purchase","invoice_reference":"INV-1","invoice_amount":)" + invoice +
                          R"(,"shipping_cost":5,"supplier":{"id":)" + std::to_string(supplier) +
                          R"(},"user":{"id":1},"items":[{"product_id":7,"qty":4,"cost_price":10},)"
                          R"({"product_id":8,"qty":2,"cost_price":5}],"payments":)" +
                          payments + "}");
    EXPECT_EQ(r.status, 201) << r.body;
    // Reads the digits behind the first colon, so the id must be the first key of the answer.
    // std::stoll stops at the first character that is no digit; on a refusal, whose first value is
    // a list, it throws and ends the test.
    return std::stoll(r.body.substr(r.body.find(':') + 1));
  }
  // Deleted purchases are found too, as deleted_at is a column and not a condition. The purchase
  // must exist, since the first row is taken unchecked. With updated_at included, comparing two of
  // these texts also reveals a write that changed no other value.
  std::string Header(int64_t id) {
    return server_.Query("SELECT supplier_id, invoice_reference, invoice_amount, shipping_cost, updated_at,"
                         " deleted_at FROM purchases WHERE id = ?",
                         {id})[0];
  }
  // Sorted by id, so the line of product 7 comes first and that of product 8 second. The
  // updated_at column tells a line that was written from one that was left alone.
  Lines Items(int64_t id) {
    return server_.Query("SELECT product_id, qty, unit_cost_price, updated_at FROM purchase_items"
                         " WHERE purchase_id = ? ORDER BY id",
                         {id});
  }
  // supplier|type|amount|date of the live ledger rows of purchase `id`.
  Lines Ledger(int64_t id) {
    // Sorted by id, which is the order of writing: the invoice row, then the payments with
    // negative amounts. A manual entry on the purchase is included as well.
    return server_.Query(
        "SELECT supplier_id, transaction_type, amount, date FROM supplier_accounts"
        " WHERE reference_type = 'purchase' AND reference_id = ? AND deleted_at IS NULL ORDER BY id",
        {id});
  }
  // Sums the live rows of the supplier, whatever purchase they belong to. TOTAL gives 0.0 when
  // there are no rows, where SUM would give NULL, and its result is a float, hence texts such as
  // "47.0".
  std::string Balance(int64_t supplier) {
    return server_.Query("SELECT TOTAL(amount) FROM supplier_accounts WHERE supplier_id = ? AND deleted_at IS NULL",
                         {supplier})[0];
  }
  // In the same order as Items, so an index means the same line in both.
  std::vector<std::string> LineIds(int64_t id) {
    return server_.Query("SELECT id FROM purchase_items WHERE purchase_id = ? ORDER BY id", {id});
  }

  PurchaseServer server_;
};

// The clock's first value as the database stores it: in UTC, with the half second kept.
constexpr char kCreated[] = "2025-03-14 10:00:00.5+00:00";
// The moment of LaterTime in its stored form; the two must be changed together.
constexpr char kLater[] = "2025-03-20 08:00:00+00:00";

ZonedTime LaterTime() {
  return ZonedTime{std::chrono::sys_days(std::chrono::year(2025) / 3 / 20) + std::chrono::hours(8), 0};
}

// Each case makes its own purchase, so the cases share a database but no rows. A correction is
// accepted as long as live payments plus new ones do not pass the invoice as it will stand: 60 +
// 40 against 100 passes, 60 + 40.01 does not, and an invoice may sink to exactly the 60 paid.
// Amounts of 0 or less and empty texts keep the stored value. Creation is laxer: with invoice 0 it
// took a payment of 50, and the ceiling applies from the next correction on.
TEST_F(PurchaseUpdateTest, CorrectionsReplaceWhatIsSetAndKeepTheLedgerInStep) {
  const std::string c = kCreated, l = kLater;
  // The dates in the expected ledger rows matter: an invoice row bears the purchase's date even
  // when a correction writes it days later, while a new payment bears the time of the correction.
  // A purchase without a supplier or with invoice 0 has no invoice row until both are there.
  struct Case {
    const char* what;
    int64_t supplier;       // of the purchase as created
    const char* invoice;    // as created
    const char* payments;   // as created
    std::string body;       // of the PUT; {line} is the purchase's first line, {other} a line of another purchase
    int status;
    std::string refusal;    // the message of a 400
    std::string header;     // supplier|reference|invoice|shipping afterwards
    Lines ledger;           // supplier|type|amount|date afterwards
  } cases[] = {
      {"zero, negative and empty values keep what is stored", 3, "100", "[]",
       R"({"supplier":{"id":0},"invoice_reference":"","invoice_amount":0,"shipping_cost":-4})", 200, "",
       "3|INV-1|100|5", {"3|purchase|100|" + c}},
      {"a negative invoice keeps the stored one", 3, "100", "[]", R"({"invoice_amount":-50})", 200, "",
       "3|INV-1|100|5", {"3|purchase|100|" + c}},
      {"values above 0 replace; the invoice row follows", 3, "100", "[]",
       R"({"invoice_reference":"INV-2","invoice_amount":120,"shipping_cost":7})", 200, "", "3|INV-2|120|7",
       {"3|purchase|120|" + c}},
      {"a new payment up to the invoice, dated now", 3, "100", R"([{"method":"cash","amount":60}])",
       R"({"payments":[{"method":"bank","amount":40,"description":"rest"}]})", 200, "", "3|INV-1|100|5",
       {"3|purchase|100|" + c, "3|payment|-60|" + c, "3|payment|-40|" + l}},
      {"a new payment past the invoice", 3, "100", R"([{"method":"cash","amount":60}])",
       R"({"payments":[{"method":"bank","amount":40.01}]})", 400,
       "new payment amount + existing paid amount 100.010 exceeds the total invoice amount 100.000, payment amount "
       "exceeds the total amount",
       "3|INV-1|100|5", {"3|purchase|100|" + c, "3|payment|-60|" + c}},
      {"an invoice lowered under what is paid", 3, "100", R"([{"method":"cash","amount":60}])",
       R"({"invoice_amount":50})", 400,
       "new payment amount + existing paid amount 60.000 exceeds the total invoice amount 50.000, payment amount "
       "exceeds the total amount",
       "3|INV-1|100|5", {"3|purchase|100|" + c, "3|payment|-60|" + c}},
      {"an invoice lowered to what is paid", 3, "100", R"([{"method":"cash","amount":60}])",
       R"({"invoice_amount":60})", 200, "", "3|INV-1|60|5", {"3|purchase|60|" + c, "3|payment|-60|" + c}},
      {"invoice 0: a payment alone is refused", 3, "0", "[]", R"({"payments":[{"method":"cash","amount":10}]})", 400,
       "new payment amount + existing paid amount 10.000 exceeds the total invoice amount 0.000, payment amount "
       "exceeds the total amount",
       "3|INV-1|0|5", {}},
      {"invoice 0: a new invoice writes the missing invoice row", 3, "0", "[]",
       R"({"invoice_amount":50,"payments":[{"method":"cash","amount":10}]})", 200, "", "3|INV-1|50|5",
       {"3|purchase|50|" + c, "3|payment|-10|" + l}},
      {"invoice 0 paid at creation: an invoice under that payment is refused", 3, "0",
       R"([{"method":"cash","amount":50}])", R"({"invoice_amount":30})", 400,
       "new payment amount + existing paid amount 50.000 exceeds the total invoice amount 30.000, payment amount "
       "exceeds the total amount",
       "3|INV-1|0|5", {"3|payment|-50|" + c}},
      {"a negative payment", 3, "100", "[]", R"({"payments":[{"method":"cash","amount":-5}]})", 400,
       "payment amount must not be negative, invalid payment data", "3|INV-1|100|5", {"3|purchase|100|" + c}},
      {"a payment without a supplier", 0, "100", "[]", R"({"payments":[{"method":"cash","amount":5}]})", 400,
       "payments cannot be recorded without a supplier, invalid payment data", "0|INV-1|100|5", {}},
      {"a zero payment without a supplier writes nothing", 0, "100", "[]",
       R"({"payments":[{"method":"cash","amount":0}]})", 200, "", "0|INV-1|100|5", {}},
      {"a supplier for a purchase without one gets its invoice row, dated with the purchase", 0, "80", "[]",
       R"({"supplier":{"id":5},"payments":[{"method":"cash","amount":30}]})", 200, "", "5|INV-1|80|5",
       {"5|purchase|80|" + c, "5|payment|-30|" + l}},
      {"a supplier and an invoice for a purchase with neither", 0, "0", "[]",
       R"({"supplier":{"id":5},"invoice_amount":80})", 200, "", "5|INV-1|80|5", {"5|purchase|80|" + c}},
      {"a supplier change moves every row, the new invoice too", 3, "100", R"([{"method":"cash","amount":60}])",
       R"({"supplier":{"id":4,"name":"ignored"},"invoice_amount":90})", 200, "", "4|INV-1|90|5",
       {"4|purchase|90|" + c, "4|payment|-60|" + c}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    // The case before left the clock at the later time; without this reset the new purchase would
    // be dated 20 March and the expected creation dates would not match.
    server_.clock().Set(ZonedTime{std::chrono::sys_days(std::chrono::year(2025) / 3 / 14) + std::chrono::hours(10) +
                                      std::chrono::milliseconds(500),
                                  0});
    const int64_t id = Create(k.supplier, k.invoice, k.payments);
    const std::string header_before = Header(id);
    // Moved on after the creation, so that what the correction writes can be told from what was
    // there by its date.
    server_.clock().Set(LaterTime());
    auto r = server_.Put(std::to_string(id), k.body);
    // Ends the whole test, not just this case, since the checks below read the status as settled.
    ASSERT_EQ(r.status, k.status) << r.body;
    if (k.status == 200) {
      EXPECT_EQ(r.body, "{\"id\":" + std::to_string(id) + "}\n");
      // An accepted correction sets updated_at even when its values were all ignored, as in the
      // first case.
      EXPECT_EQ(Header(id), k.header + "|" + l + "|NULL");
    } else {
      EXPECT_EQ(r.body, Refusal(k.refusal));
      EXPECT_EQ(Header(id), header_before);  // nothing written
    }
    // Checked after refusals too: there the ledger must be what the creation left.
    EXPECT_EQ(Ledger(id), k.ledger);
  }
}

// Rows that the purchase routes did not write follow the supplier as well, because they refer to
// the purchase. Otherwise Acme would keep a balance of 7 for a purchase that is now Bolt's.
TEST_F(PurchaseUpdateTest, ASupplierChangeMovesManualEntriesOfThePurchaseToo) {
  const int64_t id = Create(3, "100", R"([{"method":"cash","amount":60}])");
  server_.Exec("INSERT INTO supplier_accounts (supplier_id, transaction_type, reference_type, reference_id, amount,"
               " date) VALUES (3, 'adjustment_increase', 'purchase', " +
               std::to_string(id) + ", 7, '2025-03-14');");
  // 100 - 60 + 7.
  ASSERT_EQ(Balance(3), "47.0");
  auto r = server_.Put(std::to_string(id), R"({"supplier":{"id":4}})");
  ASSERT_EQ(r.status, 200) << r.body;
  // Neither type nor deletion narrows this query, so a row of the purchase left at supplier 3
  // would show up as a second supplier.
  EXPECT_EQ(server_.Query("SELECT DISTINCT supplier_id FROM supplier_accounts WHERE reference_id = ?", {id}),
            (Lines{"4"}));
  // The rows were moved, not copied: the old supplier falls to 0.0 and the new one holds the same
  // 47.0.
  EXPECT_EQ(Balance(3), "0.0");
  EXPECT_EQ(Balance(4), "47.0");
}

// Of the lines sent, just the cost is taken, and just for ids that belong to this purchase. The
// body mixes in a product and quantity that differ from the stored ones, a line with id 0, a line
// of another purchase and an id that does not exist. The last three are passed over without an
// error, so the answer is still 200.
TEST_F(PurchaseUpdateTest, OnlyTheUnitCostOfTheNamedLinesChanges) {
  const int64_t other = Create(3, "100");
  const int64_t id = Create(3, "100");
  // Taken before the correction, to show afterwards that the cost of 99 did not reach the other
  // purchase.
  const Lines other_items = Items(other);
  const std::vector<std::string> lines = LineIds(id);
  server_.clock().Set(LaterTime());
  const std::string body = Fill(
      R"({"items":[{"id":{line},"product_id":8,"qty":9,"cost_price":12.5},{"id":0,"product_id":8,"qty":1,"cost_price":3},)"
      R"({"id":{other},"cost_price":99},{"id":123456,"cost_price":1}]})",
      {{"line", lines[0]}, {"other", LineIds(other)[1]}});
  auto r = server_.Put(std::to_string(id), body);
  ASSERT_EQ(r.status, 200) << r.body;
  // Product and quantity stay; no line is added; the second line is untouched.
  EXPECT_EQ(Items(id), (Lines{std::string("7|4.0|12.5|") + kLater, std::string("8|2.0|5|") + kCreated}));
  EXPECT_EQ(Items(other), other_items);
  // Two purchases of two lines; the line with id 0 did not become a fifth.
  EXPECT_EQ(server_.Query("SELECT COUNT(*) FROM purchase_items"), (Lines{"4"}));
  // A cost of 0 is a cost like any other.
  r = server_.Put(std::to_string(id), Fill(R"({"items":[{"id":{line},"cost_price":0}]})", {{"line", lines[0]}}));
  ASSERT_EQ(r.status, 200) << r.body;
  // Here 0 replaces the stored 12.5, unlike an invoice amount of 0, which keeps the stored one.
  EXPECT_EQ(Items(id)[0], std::string("7|4.0|0|") + kLater);
}

// A purchase that was deleted is refused in the same words as one that never existed. Bodies that
// break the schema are checked for the status alone, as are lines with a fractional id, which get
// past it and fail in decoding with 500.
TEST_F(PurchaseUpdateTest, RefusalsOfThePathAndTheBody) {
  const int64_t id = Create(3, "100");
  const int64_t gone = Create(3, "100");
  // The cases for a deleted purchase mean nothing unless this deletion worked, so the test stops
  // here if it did not.
  ASSERT_EQ(server_.Delete(std::to_string(gone)).status, 200);
  const std::string kept = Header(id);
  struct Case {
    const char* what;
    const char* method;
    std::string target;  // after /purchase/
    std::string body;
    int status;
    std::string answer;  // the whole answer; empty: any 400
  } cases[] = {
      {"PUT: letters for the id", "PUT", "abc", "{}", 400,
       Refusal(R"(failed to parse purchase id: \"abc\" is not a base-10 64-bit integer)")},
      {"DELETE: letters for the id", "DELETE", "abc", "", 400,
       Refusal(R"(failed to parse purchase id: \"abc\" is not a base-10 64-bit integer)")},
      {"PUT: no such purchase", "PUT", "999", "{}", 400,
       Refusal("purchase not found with id 999, purchase not found")},
      {"DELETE: no such purchase", "DELETE", "999", "", 400,
       Refusal("purchase not found with id 999, purchase not found")},
      {"PUT: a deleted purchase", "PUT", std::to_string(gone), R"({"invoice_amount":5})", 400,
       Refusal("purchase not found with id " + std::to_string(gone) + ", purchase not found")},
      {"DELETE: a deleted purchase", "DELETE", std::to_string(gone), "", 400,
       Refusal("purchase not found with id " + std::to_string(gone) + ", purchase not found")},
      {"PUT: id 0", "PUT", "0", "{}", 400, Refusal("purchase not found with id 0, purchase not found")},
      {"PUT: a key the schema does not know", "PUT", std::to_string(id), R"({"type":"adjustment"})", 400, ""},
      {"PUT: a negative cost", "PUT", std::to_string(id), R"({"items":[{"id":1,"cost_price":-1}]})", 400, ""},
      {"PUT: a negative quantity", "PUT", std::to_string(id), R"({"items":[{"id":1,"qty":-1,"cost_price":1}]})",
       400, ""},
      {"PUT: a line without its cost", "PUT", std::to_string(id), R"({"items":[{"id":1}]})", 400, ""},
      {"PUT: a payment without its method", "PUT", std::to_string(id), R"({"payments":[{"amount":1}]})", 400, ""},
      {"PUT: a supplier without its id", "PUT", std::to_string(id), R"({"supplier":{}})", 400, ""},
      {"PUT: a payment out of range", "PUT", std::to_string(id),
       R"({"invoice_amount":1e13,"payments":[{"method":"cash","amount":1}]})", 400,
       Refusal("invoice_amount 1e+13 is out of range")},
      {"PUT: a fractional line id does not decode", "PUT", std::to_string(id),
       R"({"items":[{"id":1.5,"cost_price":1}]})", 500, ""},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    // Sent through the client directly because the method changes from case to case.
    auto r = server_.client().Send(k.method, "/purchase/" + k.target, k.body, server_.Admin());
    EXPECT_EQ(r.status, k.status) << r.body;
    if (!k.answer.empty()) {
      EXPECT_EQ(r.body, k.answer);
    }
  }
  // Compared once after the loop: none of the refused bodies aimed at this purchase may have
  // changed its header, updated_at included.
  EXPECT_EQ(Header(id), kept);
}

// The route's schema refuses negative line values; other callers of the
// service get its own refusal, with nothing written.
TEST_F(PurchaseUpdateTest, TheServiceRefusesNegativeLineValuesOfOtherCallers) {
  // The service is built here on the server's database and clock and called without the route, so
  // the schema cannot step in first. In both cases the first line is valid and the second is not,
  // which makes the refusal come with a valid change in the same call. The quantity is checked
  // although a correction does not store it.
  const int64_t id = Create(3, "100");
  const std::vector<std::string> lines = LineIds(id);
  const supplier_account::SupplierAccountReader ledger_reader(server_.s().db());
  const supplier_account::SupplierAccountWriter ledger_writer(server_.s().db());
  const purchase::PurchaseUpdateService updater(server_.s().db(), ledger_reader, ledger_writer, &server_.clock());
  struct Case {
    const char* what;
    double qty, cost;
    std::string message;
  } cases[] = {
      {"a negative cost", 1, -1, "cost price cannot be negative for item with product id 8, invalid item data"},
      {"a negative quantity", -1, 1, "quantity cannot be negative for item with product id 8, invalid item data"},
  };
  // One snapshot serves both cases, as neither may leave a change behind.
  const Lines items = Items(id);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    purchase::SavePurchaseParams params;
    // A change to the header as well, so that the last check can tell whether it was undone.
    params.InvoiceReference = "CHANGED";
    params.OrderItems = {{.ID = std::stoll(lines[0]), .ProductId = 7, .CostPrice = 2},
                         {.ID = std::stoll(lines[1]), .ProductId = 8, .Qty = c.qty, .CostPrice = c.cost}};
    auto updated = updater.UpdatePurchase(id, params);
    ASSERT_FALSE(updated.ok());
    // Callers can tell the kind of error by its identity; the message puts the detail in front of
    // the error's own text.
    EXPECT_TRUE(updated.status().Is(purchase::ErrInvalidItemData));
    EXPECT_EQ(updated.status().message(), c.message);
    EXPECT_EQ(Items(id), items);  // the first line's new cost rolled back too
    // The eight characters are the supplier and the reference, "3|INV-1|"; "CHANGED" would show
    // here.
    EXPECT_EQ(Header(id).substr(0, 8), "3|INV-1|");
  }
}

// Of the invoice of 100, 60 is paid, so there is room for one payment of 40 but not for two. If
// checking the sum and writing the payment were not one step against other writers, both requests
// could read 60 and the purchase would end at 140. The race is run five times because the threads
// may meet differently each time. The reset finds the payments to undo by their amount, so the new
// payment must differ from the first 60.
TEST_F(PurchaseUpdateTest, TwoPaymentsRacingForTheSameRoomOnlyOnePasses) {
  const int64_t id = Create(3, "100", R"([{"method":"cash","amount":60}])");
  const std::string body = R"({"payments":[{"method":"cash","amount":40}]})";
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    // Each round starts again from 60 paid of 100.
    server_.Exec("UPDATE supplier_accounts SET deleted_at = '2025-03-15' WHERE transaction_type = 'payment'"
                 " AND amount = -40");
    // One slot for each thread, read after both have been joined, so the threads share no variable
    // they write.
    int statuses[2] = {0, 0};
    std::thread a([&] { statuses[0] = server_.Put(std::to_string(id), body).status; });
    std::thread b([&] { statuses[1] = server_.Put(std::to_string(id), body).status; });
    a.join();
    b.join();
    // 200 + 400: one accepted, one refused. Two accepted would give 400, two refused 800.
    EXPECT_EQ(statuses[0] + statuses[1], 600) << statuses[0] << " " << statuses[1];
    // The ledger must agree with the statuses: 60 + 40, with the sign turned.
    EXPECT_EQ(server_.Query("SELECT TOTAL(-amount) FROM supplier_accounts WHERE transaction_type = 'payment'"
                            " AND reference_id = ? AND deleted_at IS NULL",
                            {id}),
              (Lines{"100.0"}));
  }
}

// Deletion marks rows with deleted_at and removes none. The test first makes the ledger refuse the
// change and expects everything to stay, then lets the same deletion through and checks what went
// and what the other purchase of the same supplier keeps.
TEST_F(PurchaseUpdateTest, DeleteTakesThePurchaseAndEveryLedgerRowOfItInOneCommit) {
  const int64_t kept = Create(3, "70", R"([{"method":"cash","amount":20}])");
  const int64_t id = Create(3, "100", R"([{"method":"cash","amount":30},{"method":"bank","amount":20}])");
  // A manual entry on the purchase, a legacy payment row, and stock the
  // purchase brought in.
  server_.Exec("INSERT INTO supplier_accounts (supplier_id, transaction_type, reference_type, reference_id, amount,"
               " date) VALUES (3, 'adjustment_increase', 'purchase', " +
               std::to_string(id) +
               ", 7, '2025-03-14');"
               "INSERT INTO purchase_payments (purchase_id, amount, payment_method_name) VALUES (" +
               std::to_string(id) +
               ", 5, 'cash');"
               "INSERT INTO warehouse_inventories (warehouse_id, product_id, quantity) VALUES (1, 7, 4), (1, 8, 2);");
  ASSERT_EQ(Balance(3), "107.0");  // 70 - 20 + 100 - 30 - 20 + 7
  // Kept with deleted_at, so the later comparison notices stock that was reduced as well as stock
  // that was marked deleted.
  const Lines stock = server_.Query("SELECT product_id, quantity, deleted_at FROM warehouse_inventories ORDER BY id");

  // A ledger that refuses the change: the purchase and its lines stay too.
  server_.Exec("CREATE TRIGGER refuse_ledger BEFORE UPDATE ON supplier_accounts"
               " BEGIN SELECT RAISE(ABORT, 'ledger locked'); END;");
  auto r = server_.Delete(std::to_string(id));
  // Deleting a ledger row is an UPDATE of deleted_at, which the trigger aborts. The answer is 500,
  // as the fault is not in the request.
  EXPECT_EQ(r.status, 500) << r.body;
  // The counts cover both purchases, their four lines and the one old payment row. Whatever was
  // marked before the ledger failed must have been rolled back with it.
  EXPECT_EQ(server_.Query("SELECT COUNT(*) FROM purchases WHERE deleted_at IS NULL"), (Lines{"2"}));
  EXPECT_EQ(server_.Query("SELECT COUNT(*) FROM purchase_items WHERE deleted_at IS NULL"), (Lines{"4"}));
  EXPECT_EQ(server_.Query("SELECT COUNT(*) FROM purchase_payments WHERE deleted_at IS NULL"), (Lines{"1"}));
  EXPECT_EQ(Balance(3), "107.0");
  // Without this the second deletion would fail in the same way.
  server_.Exec("DROP TRIGGER refuse_ledger");

  r = server_.Delete(std::to_string(id));
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.body, "{\"id\":" + std::to_string(id) + "}\n");
  EXPECT_EQ(server_.Query("SELECT deleted_at IS NOT NULL FROM purchases WHERE id = ?", {id}), (Lines{"1"}));
  EXPECT_EQ(server_.Query("SELECT COUNT(*) FROM purchase_items WHERE purchase_id = ? AND deleted_at IS NULL", {id}),
            (Lines{"0"}));
  EXPECT_EQ(server_.Query("SELECT COUNT(*) FROM purchase_payments WHERE deleted_at IS NULL"), (Lines{"0"}));
  EXPECT_EQ(Ledger(id), Lines{});
  // The invoice row, two payments and the manual entry: they stay in the table, marked as deleted.
  EXPECT_EQ(server_.Query("SELECT COUNT(*) FROM supplier_accounts WHERE reference_id = ? AND deleted_at IS NOT NULL",
                          {id}),
            (Lines{"4"}));
  EXPECT_EQ(Balance(3), "50.0");  // what the other purchase leaves
  EXPECT_EQ(Header(kept).substr(0, 2), "3|");
  // The invoice of 70 and the payment of 20.
  EXPECT_EQ(Ledger(kept).size(), 2u);
  // The stock it brought in stays; no task is queued.
  EXPECT_EQ(server_.Query("SELECT product_id, quantity, deleted_at FROM warehouse_inventories ORDER BY id"), stock);
  // As many as the purchases made above. The workers were not started, so a task added by the
  // deletion would still be there to count.
  EXPECT_EQ(server_.Query("SELECT COUNT(*) FROM tasks"), (Lines{"2"}));
  // The list no longer shows it.
  EXPECT_EQ(server_.Get("?filter[id]=" + std::to_string(id)).body.find("\"total\":0") != std::string::npos, true);

  // A second deletion is refused like that of an unknown id, so a client that repeats the request
  // gets 400 and not another 200.
  r = server_.Delete(std::to_string(id));
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.body, Refusal("purchase not found with id " + std::to_string(id) + ", purchase not found"));
}

}  // namespace
}  // namespace quelmar::testing
