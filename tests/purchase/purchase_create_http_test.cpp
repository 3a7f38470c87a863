// POST /purchase over a real listener: the purchase, its lines, its supplier
// ledger rows and its stock task written together or not at all; the
// payment ceiling and the refusals of payment data, products and
// warehouses; and the goods moved into stock by the real workers.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/purchase/purchase_server.h"

namespace quelmar::testing {
namespace {

using Lines = std::vector<std::string>;

// The table test and the failed-enqueue test compare this text with the whole answer, so a 500 has
// to keep the cause out of the body. It has no trailing newline, while the 201 body ends in one.
constexpr char kServerErrorBody[] = "{\"message\":\"something went wrong while processing request\",\"status_code\":500}";

// A body with the usual header; `items` and `payments` are JSON lists.
std::string Body(int64_t supplier, const std::string& invoice, const std::string& items,
                 const std::string& payments, const std::string& type = "purchase") {
  // The pieces are pasted in as text, without escaping: `items` and `payments` must already be
  // valid JSON, and `invoice` is a string so that a case can send a literal such as 1e13 or -5.
  // User 55 is not the token's user, which lets a test see which of the two is stored.
  return R"({"type":")" + type + R"(","invoice_reference":"INV-1","invoice_amount":)" + invoice +
         R"(,"shipping_cost":5,"supplier":{"id":)" + std::to_string(supplier) + R"(},"user":{"id":55},"items":)" +
         items + R"(,"payments":)" + payments + "}";
}

// The message goes in unescaped and is the only element of the list, so it must hold no quotes or
// backslashes.
std::string Refusal(const std::string& message) {
  return R"({"message":[")" + message + R"("],"status_code":400})";
}

// GoogleTest builds a new fixture object for each test, so every test has its own server and seed
// rows and can count on the ids it starts from. Cases inside one test share the server, and their
// rows add up.
class PurchaseCreateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Warehouse 3 and product 9 exist but are soft-deleted, so they tell a check for live rows
    // from a check for mere existence. Product 10 has two option rows, of which a purchase line
    // can carry just one. Supplier 3 starts with no ledger rows.
    server_.Exec(
        "INSERT INTO warehouses (id, name, location, priority) VALUES (1, 'Main', 'Shop', 1), (2, 'Yard', 'Back', 2),"
        " (3, 'Gone', 'x', 3);"
        "UPDATE warehouses SET deleted_at = '2024-01-01 00:00:00' WHERE id = 3;"
        "INSERT INTO suppliers (id, name, code, email, phone, address) VALUES (3, 'Acme', 'AC', 'a@x.pk', '3', '');"
        "INSERT INTO products (id, name) VALUES (7, 'Cable'), (8, 'Plug'), (9, 'Old'), (10, 'Shirt');"
        "UPDATE products SET deleted_at = '2024-01-01 00:00:00' WHERE id = 9;"
        "INSERT INTO options (id, name) VALUES (1, 'Size'), (2, 'Colour');"
        "INSERT INTO option_values (id, option_id, option_value) VALUES (1, 1, 'Large'), (2, 2, 'Red');"
        "INSERT INTO product_options (id, product_id, option_id, option_value_id) VALUES (1, 10, 1, 1), (2, 10, 2, 2);");
  }

  // Rows in every table a purchase writes.
  std::string Counts() {
    // The five counts come back as one string such as "1 1 0 2 1", so a single comparison shows
    // whether a refused request left a row behind in any of the tables. It sees added or removed
    // rows, not changed values.
    return server_.Query(
        "SELECT (SELECT COUNT(*) FROM purchases) || ' ' || (SELECT COUNT(*) FROM purchase_items) || ' ' ||"
        " (SELECT COUNT(*) FROM purchase_payments) || ' ' || (SELECT COUNT(*) FROM supplier_accounts) || ' ' ||"
        " (SELECT COUNT(*) FROM tasks)")[0];
  }
  Lines Ledger(int64_t id) {
    // Query gives one string per row with the columns joined by '|'. Ordering by id keeps the
    // order of writing: the invoice row, then the payments as sent. The date is selected last so
    // that a caller can cut it off.
    return server_.Query(
        "SELECT supplier_id, transaction_type, amount, payment_method, description, date FROM supplier_accounts"
        " WHERE reference_type = 'purchase' AND reference_id = ? ORDER BY id",
        {id});
  }
  Lines Items(int64_t id) {
    return server_.Query(
        "SELECT product_id, qty, unit_cost_price, option_id, option_name, option_value_id, option_value, warehouse_id"
        " FROM purchase_items WHERE purchase_id = ? ORDER BY id",
        {id});
  }
  // Takes what follows the first colon: from {"id":12} that is 12}, and stoll stops at the brace.
  // A refusal has no number there and stoll would throw, so call this for a 201 only.
  static int64_t IdOf(const HttpResponse& r) { return std::stoll(r.body.substr(r.body.find(':') + 1)); }

  PurchaseServer server_;
};

TEST_F(PurchaseCreateTest, CreationStoresPurchaseLinesLedgerRowsAndItsTask) {
  auto r = server_.Post(Body(3, "100", R"([{"product_id":7,"qty":4,"cost_price":12.5,"warehouse_id":2}])",
                             R"([{"method":"cash","amount":30,"description":"at the door"}])"));
  ASSERT_EQ(r.status, 201) << r.body;
  // The id is 1 because this is the first purchase in the test's own database.
  EXPECT_EQ(r.body, "{\"id\":1}\n");
  // The user is the token's (admin, 1), not the body's 55; the status is
  // "completed"; dates and stamps come from the clock, in UTC.
  EXPECT_EQ(server_.Query("SELECT supplier_id, user_id, type, invoice_reference, invoice_amount, shipping_cost, status,"
                          " date, vat, created_at, updated_at, deleted_at FROM purchases"),
            (Lines{"3|1|purchase|INV-1|100|5|completed|2025-03-14 10:00:00.5+00:00|0.0|2025-03-14 10:00:00.5+00:00|"
                   "2025-03-14 10:00:00.5+00:00|NULL"}));
  // Warehouse 2 was sent and is kept; a line without one would show 1 here. Product 7 has no
  // options, so the option ids are 0 and the texts empty.
  EXPECT_EQ(Items(1), (Lines{"7|4.0|12.5|0||0||2"}));
  EXPECT_EQ(server_.Query("SELECT created_at, updated_at, deleted_at FROM purchase_items"),
            (Lines{"2025-03-14 10:00:00.5+00:00|2025-03-14 10:00:00.5+00:00|NULL"}));
  // The signs make the ledger add up to what is owed: 100 for the invoice and -30 for the payment
  // leave 70. Method and description belong to the payment row and stay empty on the invoice row.
  EXPECT_EQ(Ledger(1), (Lines{"3|purchase|100|||2025-03-14 10:00:00.5+00:00",
                              "3|payment|-30|cash|at the door|2025-03-14 10:00:00.5+00:00"}));
  // Payments live in the supplier ledger alone; this table gets no row even when the body carries
  // a payment.
  EXPECT_EQ(server_.Query("SELECT COUNT(*) FROM purchase_payments"), (Lines{"0"}));
  // The task names the purchase by id and carries none of its lines. It stays pending because this
  // test starts no workers.
  EXPECT_EQ(server_.Query("SELECT task_type, reference_type, reference_id, status, priority, max_retries, payload "
                          "FROM tasks"),
            (Lines{"stock_movement|purchase_order|1|pending|1|5|"
                   "{\"movement_type\":\"purchase\",\"purchase_order_id\":1}"}));
}

TEST_F(PurchaseCreateTest, PaymentsLedgerRowsLinesAndRefusals) {
  const std::string line = R"([{"product_id":7,"qty":1,"cost_price":2}])";
  // The tolerance cases bracket the limit: 60 + 40.00005 passes an invoice of 100 and 60 + 40.001
  // does not, though the refusal prints both sums as 100.00. Signs are checked payment by payment,
  // not on the total: 110 and -20 come to 90, under the invoice, and are still refused.
  struct Case {
    const char* what;
    std::string body;
    int status;
    // Left empty, it means that the body is not compared; for a refusal the status and the
    // unchanged row counts are then the whole check.
    std::string answer;  // the whole answer of a refusal
    // Compared for a 201 only, as are the items, so refusals leave both at their defaults.
    Lines ledger = {};   // supplier|type|amount|method|description of the new purchase
    Lines items = {};    // product|qty|cost|option id|option name|value id|value|warehouse
  } cases[] = {
      {"payments within the tolerance", Body(3, "100", line, R"([{"amount":60},{"amount":40.00005}])"), 201, "",
       {"3|purchase|100||", "3|payment|-60||", "3|payment|-40.00005||"}, {"7|1.0|2|0||0||1"}},
      {"payments past the tolerance", Body(3, "100", line, R"([{"amount":60},{"amount":40.001}])"), 400,
       Refusal("payments 100.00 exceed the invoice amount 100.00, payment amount exceeds the total amount")},
      {"invoice 0 takes any payment and books no invoice row", Body(3, "0", line, R"([{"method":"bank","amount":50}])"),
       201, "", {"3|payment|-50|bank|"}, {"7|1.0|2|0||0||1"}},
      {"a zero payment writes no row", Body(3, "100", line, R"([{"amount":0},{"amount":30}])"), 201, "",
       {"3|purchase|100||", "3|payment|-30||"}, {"7|1.0|2|0||0||1"}},
      {"a negative payment", Body(3, "100", line, R"([{"amount":-20}])"), 400,
       Refusal("payment amount must not be negative, invalid payment data")},
      {"a negative payment that brings an overpayment under the invoice",
       Body(3, "100", line, R"([{"amount":110},{"amount":-20}])"), 400,
       Refusal("payment amount must not be negative, invalid payment data")},
      {"a negative invoice", Body(3, "-5", line, "[]"), 400,
       Refusal("invoice amount must not be negative, invalid payment data")},
      {"payments without a supplier", Body(0, "100", line, R"([{"amount":10}])"), 400,
       Refusal("payments cannot be recorded without a supplier, invalid payment data")},
      {"payments with a negative supplier id", Body(-4, "100", line, R"([{"amount":10}])"), 400,
       Refusal("payments cannot be recorded without a supplier, invalid payment data")},
      {"neither supplier nor payments", Body(0, "70", line, R"([{"amount":0}])"), 201, "", {}, {"7|1.0|2|0||0||1"}},
      {"negative quantity and cost are stored as 0", Body(3, "0", R"([{"product_id":7,"qty":-3,"cost_price":-1}])", "[]"),
       201, "", {}, {"7|0.0|0|0||0||1"}},
      {"warehouses: absent and 0 take warehouse 1, a live one is kept",
       Body(0, "0", R"([{"product_id":7,"qty":1},{"product_id":8,"qty":2,"warehouse_id":0},)"
                    R"({"product_id":7,"qty":3,"warehouse_id":2}])",
            "[]"),
       201, "", {}, {"7|1.0|0|0||0||1", "8|2.0|0|0||0||1", "7|3.0|0|0||0||2"}},
      {"a missing warehouse", Body(3, "100", R"([{"product_id":7,"qty":1},{"product_id":8,"qty":1,"warehouse_id":9}])",
                                   R"([{"amount":10}])"),
       400, Refusal("warehouse not found with id 9")},
      {"a soft-deleted warehouse", Body(3, "100", R"([{"product_id":7,"qty":1,"warehouse_id":3}])", "[]"), 400,
       Refusal("warehouse not found with id 3")},
      {"a negative warehouse id", Body(3, "100", R"([{"product_id":7,"qty":1,"warehouse_id":-2}])", "[]"), 400,
       Refusal("warehouse not found with id -2")},
      {"a soft-deleted product", Body(3, "100", R"([{"product_id":7,"qty":1},{"product_id":9,"qty":1}])",
                                      R"([{"amount":10}])"),
       400, Refusal("no product found with id 9, not found")},
      {"an unknown product", Body(3, "100", R"([{"product_id":999,"qty":1}])", "[]"), 400,
       Refusal("no product found with id 999, not found")},
      {"product id 0 names no product", Body(3, "100", R"([{"product_id":0,"qty":1}])", "[]"), 400,
       Refusal("no product found with id 0, not found")},
      {"two option rows: the first one's texts, ids kept at 0",
       Body(3, "100", R"([{"product_id":10,"qty":1,"cost_price":8}])", "[]"), 201, "", {"3|purchase|100||"},
       {"10|1.0|8|0|Size|0|Large|1"}},
      {"no items", R"({"type":"purchase","invoice_reference":"INV-1","invoice_amount":10,"supplier":{"id":3},)"
                   R"("user":{"id":1},"payments":[]})",
       201, "", {"3|purchase|10||"}, {}},
      {"an empty item list", Body(3, "10", "[]", "[]"), 201, "", {"3|purchase|10||"}, {}},
      {"a type the table refuses", Body(3, "100", line, R"([{"amount":10}])", "other"), 500, kServerErrorBody},
      {"an invoice out of range", Body(3, "1e13", line, "[]"), 400, Refusal("invoice_amount 1e+13 is out of range")},
      {"a cost out of range", Body(3, "1", R"([{"product_id":7,"qty":1,"cost_price":-1e13}])", "[]"), 400,
       Refusal("items.0.cost_price -1e+13 is out of range")},
      {"payments adding up out of range", Body(3, "0", line, R"([{"amount":9e11},{"amount":9e11}])"), 400,
       Refusal("payments 1.8e+12 is out of range")},
      {"an unknown key", R"({"vat":1,"type":"purchase","invoice_reference":"I","invoice_amount":1,)"
                         R"("supplier":{"id":3},"user":{"id":1},"payments":[]})",
       400, ""},
      {"an unknown key of a line", Body(3, "100", R"([{"product_id":7,"qty":1,"option_id":2}])", "[]"), 400, ""},
      {"an unknown key of the supplier", R"({"type":"purchase","invoice_reference":"I","invoice_amount":1,)"
                                         R"("supplier":{"id":3,"name":"x"},"user":{"id":1},"payments":[]})",
       400, ""},
      {"an unknown key of a payment", Body(3, "100", line, R"([{"amount":1,"note":"x"}])"), 400, ""},
      {"a fractional quantity", Body(3, "100", R"([{"product_id":7,"qty":1.5}])", "[]"), 400, ""},
      {"payments missing", R"({"type":"purchase","invoice_reference":"I","invoice_amount":1,"supplier":{"id":3},)"
                           R"("user":{"id":1}})",
       400, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Taken anew for each case, since the accepted cases before it have left their rows in the
    // same database.
    const std::string before = Counts();
    auto r = server_.Post(c.body);
    EXPECT_EQ(r.status, c.status) << r.body;
    if (!c.answer.empty()) {
      EXPECT_EQ(r.body, c.answer);
    }
    if (r.status != 201) {
      // Several refused bodies have a good first line or a valid payment ahead of the bad part, so
      // equal counts also show that nothing was written halfway.
      EXPECT_EQ(Counts(), before);
      // Without this, IdOf would be given a refusal and throw.
      continue;
    }
    const int64_t id = IdOf(r);
    Lines ledger;
    // Drops the date, the last column: "3|payment|-60|||2025-03-14 ..." becomes "3|payment|-60||",
    // the form used in the table.
    for (const auto& row : Ledger(id)) ledger.push_back(row.substr(0, row.rfind('|')));
    EXPECT_EQ(ledger, c.ledger);
    EXPECT_EQ(Items(id), c.items);
    // Each accepted purchase has exactly one stock task, even one with no items.
    EXPECT_EQ(server_.Query("SELECT COUNT(*) FROM tasks WHERE reference_type = 'purchase_order' AND reference_id = ?",
                            {id}),
              (Lines{"1"}));
  }
}

TEST_F(PurchaseCreateTest, TheSuppliersBalanceStaysInRange) {
  // The row is written straight to the table to bring the balance near its limit: 9e11 stored and
  // 5e11 invoiced make the 1.4e12 of the refusal.
  server_.Exec("INSERT INTO supplier_accounts (supplier_id, transaction_type, amount, date) VALUES"
               " (3, 'opening_balance', 900000000000, '2025-01-01')");
  const std::string before = Counts();
  // The invoice amount is acceptable by itself, as the last request of this test shows; only the
  // stored balance makes it too much.
  auto r = server_.Post(Body(3, "500000000000", "[]", "[]"));
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.body, Refusal("balance 1.4e+12 is out of range"));
  EXPECT_EQ(Counts(), before);
  // Paid at once, the same invoice leaves the balance where it was.
  EXPECT_EQ(server_.Post(Body(3, "500000000000", "[]", R"([{"amount":500000000000}])")).status, 201);
}

TEST_F(PurchaseCreateTest, InvoiceReferencesMayRepeat) {
  EXPECT_EQ(server_.Post(Body(3, "10", "[]", "[]")).status, 201);
  // The same body a second time is a new purchase with its own id, so the reference cannot serve
  // to detect a repeated request.
  EXPECT_EQ(server_.Post(Body(3, "10", "[]", "[]")).status, 201);
  EXPECT_EQ(server_.Query("SELECT id, invoice_reference FROM purchases ORDER BY id"), (Lines{"1|INV-1", "2|INV-1"}));
}

TEST_F(PurchaseCreateTest, AFailedEnqueueLeavesNothing) {
  // In SQLite, RAISE(ABORT) undoes only the failing statement and keeps the earlier changes of the
  // transaction. The zero counts below therefore depend on the server rolling back the whole
  // purchase itself.
  server_.Exec("CREATE TRIGGER refuse_tasks BEFORE INSERT ON tasks BEGIN SELECT RAISE(ABORT, 'tasks refused'); END");
  // A supplier, a line and a payment together make the request write purchase, line and ledger
  // rows, so there is something to roll back.
  auto r = server_.Post(Body(3, "100", R"([{"product_id":7,"qty":1,"cost_price":2}])", R"([{"amount":40}])"));
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.body, kServerErrorBody);
  EXPECT_EQ(Counts(), "0 0 0 0 0");
  bool logged = false;
  // The client gets the general error only, so the log is where the cause must appear. Just the
  // fixed start of the message is matched.
  for (const auto& line : server_.s().LogLines()) {
    logged = logged || line.find("failed to enqueue stock movement task: ") != std::string::npos;
  }
  EXPECT_TRUE(logged);
}

TEST_F(PurchaseCreateTest, ThePurchaseReachesStockThroughTheWorkers) {
  server_.StartWorkers(std::chrono::milliseconds(100));
  // One line names warehouse 2 and the other names none, so the goods must end up in two different
  // warehouses.
  auto r = server_.Post(Body(3, "100", R"([{"product_id":7,"qty":4,"cost_price":12.5,"warehouse_id":2},)"
                                       R"({"product_id":8,"qty":3}])",
                             R"([{"method":"cash","amount":30}])"));
  ASSERT_EQ(r.status, 201) << r.body;
  const int64_t id = IdOf(r);
  // The workers run beside the test, so it polls. The time limit lets a stuck task fail the check
  // after the loop instead of hanging the run.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (server_.Query("SELECT status FROM tasks")[0] != "completed" && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // A retry count of 0 shows that the first attempt succeeded, so the quantities below come from a
  // single run.
  EXPECT_EQ(server_.Query("SELECT status, retry_count FROM tasks"), (Lines{"completed|0"}));
  EXPECT_EQ(server_.Query("SELECT warehouse_id, product_id, quantity FROM warehouse_inventories ORDER BY warehouse_id"),
            (Lines{"1|8|3", "2|7|4"}));
  // Movements follow the order of the lines, while the inventory rows above are sorted by
  // warehouse. The item number in the notes is the product id: 7 and 8, not the line ids.
  EXPECT_EQ(server_.Query("SELECT warehouse_id, product_id, quantity, movement_type, reference_id, notes"
                          " FROM warehouse_stock_movements ORDER BY id"),
            (Lines{"2|7|4|purchase|1|Purchase for order #1, item 7", "1|8|3|purchase|1|Purchase for order #1, item 8"}));
  // Moving the goods adds nothing to the ledger: it still holds just the two rows written with the
  // purchase.
  EXPECT_EQ(Ledger(id), (Lines{"3|purchase|100|||2025-03-14 10:00:00.5+00:00",
                               "3|payment|-30|cash||2025-03-14 10:00:00.5+00:00"}));
}

TEST_F(PurchaseCreateTest, OlderLinesWithoutAWarehouseMoveIntoWarehouseOne) {
  // The rows go in by SQL because the endpoint would store warehouse 1 for such lines. NULL and 0
  // are both covered, and the task is added by hand since no request enqueues it.
  server_.Exec(
      "INSERT INTO purchases (id, supplier_id, type, invoice_amount, date) VALUES (40, 3, 'purchase', 0,"
      " '2024-01-01 00:00:00+00:00');"
      "INSERT INTO purchase_items (purchase_id, product_id, qty, warehouse_id) VALUES (40, 7, 2, NULL), (40, 8, 5, 0);"
      "INSERT INTO tasks (task_type, reference_type, reference_id, status, priority, payload, max_retries) VALUES"
      " ('stock_movement', 'purchase_order', 40, 'pending', 1,"
      " '{\"movement_type\":\"purchase\",\"purchase_order_id\":40}', 5);");
  server_.StartWorkers(std::chrono::milliseconds(100));
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (server_.Query("SELECT status FROM tasks")[0] != "completed" && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(server_.Query("SELECT status FROM tasks"), (Lines{"completed"}));
  // Both lines land in warehouse 1, with their own quantities of 2 and 5.
  EXPECT_EQ(server_.Query("SELECT warehouse_id, product_id, quantity FROM warehouse_inventories ORDER BY product_id"),
            (Lines{"1|7|2", "1|8|5"}));
  // The list shows the lines as stored.
  auto list = server_.Get("?filter[id]=40");
  // The worker picks warehouse 1 for the movement only and does not write it back to the purchase
  // line.
  EXPECT_NE(list.body.find("\"warehouse_id\":0,"), std::string::npos) << list.body;
}

}  // namespace
}  // namespace quelmar::testing
