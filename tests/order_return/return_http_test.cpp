// The sales-return routes over a real listener: a return with its lines,
// ledger entry and tasks in one transaction; the refusals and their texts;
// the credit reduction; concurrent returns of one order and one customer;
// the list with its filters and answers; the totals; the stock moved back by
// the real workers.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <iostream>
#include <thread>

#include <fmt/format.h>

#include "tests/order_return/return_server.h"

namespace quelmar::testing {
namespace {

using Lines = std::vector<std::string>;

// The success answers end in a newline and this one does not; the comparisons are on the whole
// body, so that difference counts.
constexpr char kServerError[] = "{\"message\":\"something went wrong while processing request\",\"status_code\":500}";

// The text goes into the JSON as it is, with no escaping, so a text holding a quote or a backslash
// would not give a valid body. Here the message is a list of one text, while in kServerError it is
// a plain string.
std::string Refused(const std::string& text) { return "{\"message\":[\"" + text + "\"],\"status_code\":400}"; }

// Googletest builds a new fixture object, and with it a new server_, for each test. The tests rely
// on this: they expect the first return to get id 1 and the return and task tables to start empty.
class ReturnHttpTest : public ::testing::Test {
 protected:
  // The discount belongs to the whole line, not to the unit: 2 Cables at 100 less 20 are 180, so
  // 90 each, and with 5 Plugs at 10 the order total is 230. Order 2 adds up as 50 + 2 * 30 + 2 *
  // 50 = 210. The refusal tests use these prices and quantities as their limits, so a change here
  // moves the expected texts too.
  void SetUp() override {
    // Order 1 (customer 4) sold 2 Cables at 100 less 20 (sold at 90) and 5
    // Plugs at 10; order 2 (customer 5) sold Cables on two lines (1 and 2)
    // and 2 Lamps.
    server_.Exec(
        "INSERT INTO products (id, name) VALUES (7, 'Cable'), (8, 'Plug'), (9, 'Lamp');"
        "INSERT INTO customers (id, name, phone, email) VALUES (4, 'Ayesha', '4', '4'), (5, 'Bilal', '5', '5'),"
        " (6, 'Chand', '6', '6'), (7, 'Dawood', '7', '7');"
        "INSERT INTO sales_orders (id, order_total, paid_by_customer, customer_id, status, payment_status, date)"
        " VALUES (1, 230, 230, 4, 'done', 'paid', '2025-03-01 10:00:00+00:00'),"
        " (2, 210, 210, 5, 'done', 'paid', '2025-03-01 11:00:00+00:00');"
        "INSERT INTO sales_order_items (id, order_id, product_id, qty, unit_price, item_discount) VALUES"
        " (11, 1, 7, 2, 100, 20), (12, 1, 8, 5, 10, 0),"
        " (21, 2, 7, 1, 50, 0), (22, 2, 9, 2, 30, 0), (23, 2, 7, 2, 50, 0);");
  }
  void TearDown() override {
    // The server is a member and still alive in TearDown, so its log can be read here. It is
    // printed for a failed test only.
    if (HasFailure()) {
      for (const auto& line : server_.s().LogLines()) std::cerr << line << "\n";
    }
  }
  // The admin headers decide who the return is booked under: the creation test finds user_id 1 in
  // the stored row.
  HttpResponse Post(const std::string& body) { return server_.client().Post("/sales-return", body, admin()); }
  // The query is appended as it stands, so the caller brings the question mark and the percent
  // escapes, such as %2B for the plus sign of a time offset.
  HttpResponse Get(const std::string& query) { return server_.client().Get("/sales-return" + query, admin()); }
  httpkit::Headers admin() { return server_.Admin(); }
  // The argument is pasted after FROM, so a caller can add a condition to the table name, as in
  // "customer_accounts WHERE type = 'received'".
  int64_t Count(const std::string& table) { return std::stoll(server_.Query("SELECT COUNT(*) FROM " + table)[0]); }
  // A paid order of one line (product 7, `qty` at 10) for a customer.
  void Order(int64_t id, int64_t customer, double qty) {
    // The item id is the order id with a 0 appended: order 3 gets item 30. That keeps clear of the
    // ids 11 to 23 from SetUp for the orders 3 and 4 made here. The total and the paid amount are
    // both qty * 10, so the order leaves no credit open.
    server_.Exec(fmt::format(
        "INSERT INTO sales_orders (id, order_total, paid_by_customer, customer_id, status, payment_status, date)"
        " VALUES ({0}, {2} * 10, {2} * 10, {1}, 'done', 'paid', '2025-03-02 10:00:00+00:00');"
        "INSERT INTO sales_order_items (id, order_id, product_id, qty, unit_price, item_discount)"
        " VALUES ({0}0, {0}, 7, {2}, 10, 0);",
        id, customer, qty));
  }
  // A 'credit' row raises what the customer owes and a 'received' row lowers it: credit 10 and
  // received 20 give a balance of -10. The default order 0 ties the row to no order.
  void Ledger(int64_t customer, const char* type, double amount, int64_t order = 0) {
    server_.Exec(fmt::format(
        "INSERT INTO customer_accounts (customer_id, amount, type, order_id, date) VALUES ({}, {}, '{}', {}, "
        "'2025-03-01 00:00:00+00:00')",
        customer, amount, type, order));
  }

  ReturnServer server_;
};

TEST_F(ReturnHttpTest, CreationStoresMergedLinesAndBothTasks) {
  // Cable comes twice with qty 1, around a Plug line of qty 2, so merging has to work on lines
  // that are not neighbours. The amounts are 2 * 90 + 2 * 10 = 200, less the deduction of 5 gives
  // 195. The unknown key "extra" must not cause a refusal.
  auto r = Post(
      R"({"order_id":1,"reason":"broken","deduction_amount":5,"items":[{"product_id":7,"qty":1,"price":90},)"
      R"({"product_id":8,"qty":2,"price":10,"option_id":3},{"product_id":7,"qty":1,"price":90}],"extra":true})");
  EXPECT_EQ(r.status, 201);
  EXPECT_EQ(r.body, "{\"id\":1}\n");
  // The last two columns compare inside SQL because the time of the request is not known here:
  // both dates must be the same text and must end in the UTC offset.
  EXPECT_EQ(server_.Query("SELECT order_id, user_id, customer_id, total_qty, items_amount, deduction_amount, reason,"
                          " total_amount, return_date = created_at, return_date LIKE '%+00:00' FROM sales_returns"),
            (Lines{"1|1|4|4.0|200|5|broken|195|1|1"}));
  // Two lines of one product are one line.
  EXPECT_EQ(server_.Query("SELECT order_id, return_id, order_item_id, product_id, qty, unit_price, option_id,"
                          " option_name, option_value_id, option_value, cost_price_at_return IS NULL"
                          " FROM sales_return_items ORDER BY id"),
            (Lines{"1|1|11|7|2.0|90|0||0||1", "1|1|12|8|2.0|10|0||0||1"}));
  // The payload is compared as text, so the order of its keys matters as well as their values.
  // Both tasks stay pending because this test starts no workers.
  EXPECT_EQ(server_.Query("SELECT task_type, reference_type, reference_id, status, priority, max_retries, payload"
                          " FROM tasks ORDER BY id"),
            (Lines{"stock_movement|sales_return|1|pending|1|3|{\"movement_type\":\"return\",\"return_id\":1}",
                   "cost_storage|sales_return|1|pending|1|3|{\"return_id\":1,\"type\":\"return\"}"}));
  EXPECT_EQ(Count("customer_accounts"), 0);  // no reduction asked
}

TEST_F(ReturnHttpTest, RefusalsWriteNothing) {
  // An earlier return took 1 of the 2 Cables of order 1.
  server_.Exec(
      "INSERT INTO sales_returns (id, order_id, customer_id) VALUES (1, 1, 4);"
      "INSERT INTO sales_return_items (order_id, return_id, order_item_id, product_id, qty) VALUES (1, 1, 11, 7, 1);");
  // With 100 owed, a ledger entry written by a refused request would show up as a second row in
  // the count below.
  Ledger(4, "credit", 100);
  // The quantity in a refusal is what was returned before plus what is asked now: 1 + 2 = 3, and 1
  // + 0.5 + 0.75 = 2.25 for two lines of one product. The signs are checked per line before
  // merging, since -1 and 2 would merge into an acceptable 1. The deduction is held against the
  // returned items, 2 * 10 = 20, not against the order total.
  struct Case {
    const char* body;
    int status;
    std::string answer;  // empty: only the status is compared (the schema validator's list)
  } cases[] = {
      {R"({"order_id":1,"items":[{"product_id":7,"qty":2,"price":90}]})", 400,
       Refused("Cable return qty 3.00 exceeds allowed qty 2.00")},
      {R"({"order_id":1,"items":[{"product_id":7,"qty":0.5,"price":90},{"product_id":7,"qty":0.75,"price":90}]})",
       400, Refused("Cable return qty 2.25 exceeds allowed qty 2.00")},
      {R"({"order_id":0,"items":[{"product_id":7,"qty":1,"price":90}]})", 400, Refused("unable to find order")},
      {R"({"order_id":99,"items":[{"product_id":7,"qty":1,"price":90}]})", 400, Refused("unable to find order")},
      {R"({"order_id":1,"items":[{"product_id":9,"qty":1,"price":1}]})", 400,
       Refused("product id 9 does not exist in order")},
      {R"({"order_id":1,"items":[{"product_id":7,"qty":1,"price":95}]})", 400,
       Refused("return price 95.00 should not exceed original order item price 90.00")},
      {R"({"order_id":1,"items":[{"product_id":7,"qty":1,"price":90.01}]})", 400,
       Refused("return price 90.01 should not exceed original order item price 90.00")},
      {R"({"order_id":1,"items":[{"product_id":8,"qty":0,"price":10}]})", 400,
       Refused("return qty 0.00 of product id 8 should be above 0")},
      {R"({"order_id":1,"items":[{"product_id":8,"qty":-1,"price":10},{"product_id":8,"qty":2,"price":10}]})", 400,
       Refused("return qty -1.00 of product id 8 should be above 0")},
      {R"({"order_id":1,"items":[{"product_id":8,"qty":1,"price":-1}]})", 400,
       Refused("return price -1.00 of product id 8 should not be negative")},
      {R"({"order_id":1,"deduction_amount":20.5,"items":[{"product_id":8,"qty":2,"price":10}]})", 400,
       Refused("deduction amount 20.50 should be between 0 and the items amount 20.00")},
      {R"({"order_id":1,"deduction_amount":-1,"items":[{"product_id":8,"qty":2,"price":10}]})", 400,
       Refused("deduction amount -1.00 should be between 0 and the items amount 20.00")},
      {R"({"order_id":1,"credit_reduction_amount":-1,"items":[{"product_id":8,"qty":1,"price":10}]})", 400, ""},
      {R"({"order_id":1,"items":[]})", 400, ""},
      {R"({"order_id":1,"items":[{"product_id":8,"qty":1}]})", 400, ""},
      {R"({"items":[{"product_id":8,"qty":1,"price":10}]})", 400, ""},
      {R"({"order_id":1.5,"items":[{"product_id":8,"qty":1,"price":10}]})", 500, kServerError},
  };
  for (const auto& c : cases) {
    // Adds the request body to the failure messages, which would otherwise not tell which case of
    // the loop failed.
    SCOPED_TRACE(c.body);
    auto r = Post(c.body);
    EXPECT_EQ(r.status, c.status) << r.body;
    if (!c.answer.empty()) {
      EXPECT_EQ(r.body, c.answer);
    }
  }
  // The rows left are the ones inserted at the start: one return, one line, no task and one
  // credit.
  EXPECT_EQ(Count("sales_returns"), 1);
  EXPECT_EQ(Count("sales_return_items"), 1);
  EXPECT_EQ(Count("tasks"), 0);
  EXPECT_EQ(Count("customer_accounts"), 1);

  // What is left passes: the last Cable at exactly its sold unit price.
  EXPECT_EQ(Post(R"({"order_id":1,"items":[{"product_id":7,"qty":1,"price":90}]})").status, 201);
  // A product sold on two lines is tested against both together.
  EXPECT_EQ(Post(R"({"order_id":2,"items":[{"product_id":7,"qty":3,"price":50}]})").status, 201);
  EXPECT_EQ(Post(R"({"order_id":2,"items":[{"product_id":7,"qty":1,"price":50}]})").body,
            Refused("Cable return qty 4.00 exceeds allowed qty 3.00"));
}

// The amount booked is the smaller of the reduction asked and the balance rounded to three
// decimals, and nothing is booked when that is not above zero. With 50 asked and 30.0004 owed, 30
// is booked.
TEST_F(ReturnHttpTest, CreditReductionAtRoundingEdgesAndSigns) {
  // Orders 3 and 4 go to customers 6 and 7, so the four orders have four different customers and
  // one case does not change the balance another starts from. Order 4 comes twice, the second time
  // with no reduction asked.
  Order(3, 6, 10);
  Order(4, 7, 10);
  Ledger(4, "credit", 30.0004);
  Ledger(5, "credit", 10);
  Ledger(5, "received", 20);  // balance -10
  Ledger(7, "credit", 30.0005);
  struct Case {
    int64_t order;
    double reduction;
    const char* received;  // the entry booked for the order, or "" for none
  } cases[] = {
      {1, 50, "4|30|1"},      // 30.0004 rounds to 30
      {2, 50, ""},            // balance -10: nothing
      {3, 50, ""},            // no ledger rows: nothing
      {4, 50, "7|30.001|4"},  // 30.0005 rounds up
      {4, 0, ""},             // no reduction asked
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.order);
    // Earlier cases and the setup leave 'received' rows behind, so a case is judged by the change
    // in the count and not by the count itself.
    int64_t before = Count("customer_accounts WHERE type = 'received'");
    // Half a unit at price 1 stays far below the limits for quantity and price, so these returns
    // are accepted and only the reduction varies. The doubled braces are how fmt writes a literal
    // brace.
    auto r = Post(fmt::format(R"({{"order_id":{},"credit_reduction_amount":{},"items":[{{"product_id":7,"qty":0.5,)"
                              R"("price":1}}]}})",
                              c.order, c.reduction));
    ASSERT_EQ(r.status, 201) << r.body;
    // Tests the first character: an empty string starts with its terminating zero, which means no
    // entry is expected.
    if (*c.received) {
      // Stops the test if no row was added, because the queries below read the newest row and
      // would look at an older one.
      ASSERT_EQ(Count("customer_accounts WHERE type = 'received'"), before + 1);
      EXPECT_EQ(server_.Query("SELECT customer_id, amount, order_id FROM customer_accounts ORDER BY id DESC LIMIT 1"),
                (Lines{c.received}));
      EXPECT_EQ(server_.Query("SELECT date = created_at, date LIKE '%+00:00' FROM customer_accounts"
                              " ORDER BY id DESC LIMIT 1"),
                (Lines{"1|1"}));
    } else {
      EXPECT_EQ(Count("customer_accounts WHERE type = 'received'"), before);
    }
  }
  // 30.0004 owed less 30 booked leaves 0.0004, so the part lost in rounding stays on the balance.
  // The query rounds to six places to drop binary floating point noise.
  EXPECT_EQ(server_.Query("SELECT round(balance, 6) FROM customer_balances WHERE customer_id = 4"), (Lines{"0.0004"}));
}

// A sale's credit is booked by its task after the sale commits. A return
// that comes first lowers the credit as the task will book it, so both
// orders of events end at the same balance.
TEST_F(ReturnHttpTest, ReturnBeforeTheSaleCreditIsBooked) {
  server_.Exec(
      "INSERT INTO sales_orders (id, order_total, paid_by_customer, customer_id, status, payment_status, date)"
      " VALUES (5, 100, 40, 6, 'done', 'credit', '2025-03-02 10:00:00+00:00'),"
      " (6, 50, 49.9, 6, 'done', 'credit', '2025-03-02 10:00:00+00:00');"
      "INSERT INTO sales_order_items (id, order_id, product_id, qty, unit_price, item_discount)"
      " VALUES (50, 5, 7, 10, 10, 0), (60, 6, 7, 5, 10, 0);"
      // Paid at the counter (the payments carry the cashier): 40 and 49.9.
      "INSERT INTO sales_order_payments (order_id, amount, payment_method_name, user_id) VALUES"
      " (5, 40, 'cash', 1), (6, 49.9, 'cash', 1);"
      "INSERT INTO tasks (task_type, reference_type, reference_id, status, priority) VALUES"
      " ('customer_account', 'sale_order', 5, 'pending', 1), ('customer_account', 'sale_order', 6, 'pending', 1);");
  // Order 6's remainder (0.1) is not above the threshold: its task books
  // nothing. Order 5's task will book 60.
  auto first = Post(R"({"order_id":6,"credit_reduction_amount":45,"items":[{"product_id":7,"qty":1,"price":1}]})");
  ASSERT_EQ(first.status, 201) << first.body;
  // The ledger holds no credit yet, but the 60 still to come from order 5 covers the 45, so it is
  // booked in full and under the order being returned.
  EXPECT_EQ(server_.Query("SELECT amount, order_id FROM customer_accounts"), (Lines{"45|6"}));
  auto second = Post(R"({"order_id":5,"credit_reduction_amount":40,"items":[{"product_id":7,"qty":1,"price":1}]})");
  ASSERT_EQ(second.status, 201) << second.body;
  // Of the coming 60, 45 is already used up, so the 40 asked is cut to 15.
  EXPECT_EQ(server_.Query("SELECT amount, order_id FROM customer_accounts ORDER BY id"), (Lines{"45|6", "15|5"}));

  // The task books its credit (while still "processing"): a later return
  // counts the booked row once.
  Ledger(6, "credit", 60, 5);
  // Only the sale's own task has reference_id 5; the tasks of the two returns made so far refer to
  // returns 1 and 2.
  server_.Exec("UPDATE tasks SET status = 'processing' WHERE reference_id = 5");
  auto third = Post(R"({"order_id":5,"credit_reduction_amount":100,"items":[{"product_id":7,"qty":1,"price":1}]})");
  ASSERT_EQ(third.status, 201) << third.body;
  // Counting the booked row and the unfinished task together would give 120 - 60 = 60 still owed,
  // and a third entry. Counted once it is 60 - 60 = 0, and nothing is booked.
  EXPECT_EQ(Count("customer_accounts WHERE type = 'received'"), 2);
  // 60 booked less 45 and 15 received.
  EXPECT_EQ(server_.Query("SELECT balance FROM customer_balances WHERE customer_id = 6"), (Lines{"0"}));
}

// The return, its lines, the ledger entry and the tasks must stand or fall together. The failure
// is placed at a late step so that there is earlier work to undo.
TEST_F(ReturnHttpTest, AFailedEnqueueLeavesNoReturn) {
  Ledger(4, "credit", 100);
  // The trigger lets the stock_movement task in, which the creation test shows is queued first,
  // and aborts the cost_storage one. A task count of 0 therefore proves that the first task was
  // rolled back too.
  server_.Exec(
      "CREATE TRIGGER refuse_cost BEFORE INSERT ON tasks WHEN NEW.task_type = 'cost_storage'"
      " BEGIN SELECT RAISE(ABORT, 'tasks refused'); END");
  auto r = Post(R"({"order_id":1,"credit_reduction_amount":5,"items":[{"product_id":8,"qty":1,"price":10}]})");
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.body, kServerError);
  EXPECT_EQ(Count("sales_returns"), 0);
  EXPECT_EQ(Count("sales_return_items"), 0);
  EXPECT_EQ(Count("tasks"), 0);
  // The row left is the credit of 100 from above; the reduction of 5 is gone with the return.
  EXPECT_EQ(Count("customer_accounts"), 1);
}

// Concurrent returns of one order cannot return more than it sold, and
// concurrent reductions of one customer cannot lower more than it owes.
TEST_F(ReturnHttpTest, ConcurrentReturnsNeverPassTogether) {
  // The order has 10 units for 16 clients taking one each, and the 100 owed is less than ten
  // reductions of 30, so both limits are reached within the same run.
  Order(3, 6, 10);
  Ledger(6, "credit", 100);
  constexpr int kClients = 16;
  std::atomic<int> created{0}, refused{0}, other{0};
  std::vector<std::thread> clients;
  for (int i = 0; i < kClients; ++i) {
    // The lambda captures by reference, which holds because the threads are joined before the
    // counters go out of scope. The threads only count outcomes in atomics; the expectations run
    // later on the main thread.
    clients.emplace_back([&] {
      auto r = Post(R"({"order_id":3,"credit_reduction_amount":30,"items":[{"product_id":7,"qty":1,"price":10}]})");
      if (r.status == 201) {
        ++created;
      } else if (r.body == Refused("Cable return qty 11.00 exceeds allowed qty 10.00")) {
        ++refused;
      } else {
        ++other;
      }
    });
  }
  for (auto& t : clients) t.join();
  EXPECT_EQ(created, 10);
  EXPECT_EQ(refused, kClients - 10);
  EXPECT_EQ(other, 0);
  // The sum is taken from the stored rows, so it would also catch a return that was written but
  // answered with a refusal.
  EXPECT_EQ(server_.Query("SELECT SUM(qty) FROM sales_return_items"), (Lines{"10.0"}));
  // 30 + 30 + 30 + 10, then nothing is owed.
  EXPECT_EQ(server_.Query("SELECT COUNT(*), SUM(amount) FROM customer_accounts WHERE type = 'received'"),
            (Lines{"4|100"}));
  EXPECT_EQ(server_.Query("SELECT balance FROM customer_balances WHERE customer_id = 6"), (Lines{"0"}));
}

TEST_F(ReturnHttpTest, ListFiltersSearchSortAndAnswers) {
  // An empty result is written as null, not as an empty list.
  EXPECT_EQ(Get("").body, "{\"sale_returns\":null,\"meta\":{\"total\":0}}\n");
  Ledger(4, "credit", 12.5);
  // The rows are made so that 12 turns up as an id, as an order id and inside a reason. Return 2
  // lies late on May 31 and return 3 exactly at the following midnight, to test the date bounds.
  // Cable is marked deleted, yet its name must still appear in the answer.
  server_.Exec(
      "INSERT INTO sales_returns (id, order_id, user_id, return_date, customer_id, total_qty, items_amount,"
      " deduction_amount, reason, total_amount, created_at, updated_at) VALUES"
      " (1, 1, 1, '2025-05-30 10:00:00+00:00', 4, 1, 90, 0, 'torn', 90, '2025-05-30 10:00:00+00:00',"
      "  '2025-05-30 10:00:00.5+00:00'),"
      " (2, 2, 2, '2025-05-31 23:30:00+00:00', 5, 2, 60, 5, 'case 12', 55, NULL, NULL),"
      " (3, 12, 1, '2025-06-01 00:00:00+00:00', 4, 1, 10, 0, 'late', 10, NULL, NULL),"
      " (12, 1, 1, '2025-05-01 00:00:00+00:00', 4, 1, 5, 0, 'box', 5, NULL, NULL);"
      "INSERT INTO sales_return_items (id, order_id, return_id, order_item_id, product_id, qty, unit_price,"
      " created_at, updated_at) VALUES (1, 1, 1, 11, 7, 1, 90, '2025-05-30 10:00:00+00:00',"
      " '2025-05-30 10:00:00+00:00'), (2, 2, 2, 22, 9, 2, 30, NULL, NULL);"
      "UPDATE products SET deleted_at = '2025-01-01 00:00:00' WHERE id = 7;");

  auto one = Get("?filter[id]=1");
  ASSERT_EQ(one.status, 200);
  // Stored offsets of +00:00 come out as Z, and half a second is kept as .5. The balance of 12.5
  // is the customer's ledger credit.
  EXPECT_EQ(one.body,
            "{\"sale_returns\":[{\"id\":1,\"order_id\":1,\"return_date\":\"2025-05-30T10:00:00Z\",\"total_qty\":1,"
            "\"items_amount\":90,\"deduction_amount\":0,\"reason\":\"torn\",\"total_amount\":90,"
            "\"created_at\":\"2025-05-30T10:00:00Z\",\"updated_at\":\"2025-05-30T10:00:00.5Z\","
            "\"return_items\":[{\"return_id\":1,\"order_item_id\":11,\"product_id\":7,\"name\":\"Cable\",\"qty\":1,"
            "\"unit_price\":90,\"created_at\":\"2025-05-30T10:00:00Z\",\"updated_at\":\"2025-05-30T10:00:00Z\"}],"
            "\"customer\":{\"id\":4,\"name\":\"Ayesha\",\"balance\":12.5}}],\"meta\":{\"total\":1}}\n");

  // Without a sort the newest id comes first; a sort without a direction is ascending. With a
  // start given, an end at midnight covers that whole day in its own offset: May 31 00:00 at
  // +05:00 reaches to 19:00 UTC on May 31, which leaves out return 2 at 23:30 UTC. An end of June
  // 1 at +05:00 takes in returns 2 and 3.
  struct Case {
    const char* query;
    const char* ids;  // the ids in answer order
  } cases[] = {
      {"", "12 3 2 1"},
      {"?sort[order_by]=total_amount", "12 3 2 1"},
      {"?sort[order_by]=total_amount&sort[direction]=desc", "1 2 3 12"},
      {"?sort[order_by]=reason&sort[direction]=asc", "12 2 3 1"},
      {"?filter[order_id]=1", "12 1"},
      {"?filter[customer_id]=4&filter[search]=12", "12 3"},  // id 12; order id 12
      {"?filter[search]=12", "12 3 2"},                        // and the reason of 2
      {"?filter[search]=%20%20", "12 3 2 1"},                  // blanks only: no search
      {"?filter[date_from]=2025-05-30T00:00:00Z&filter[date_to]=2025-05-31T00:00:00Z", "2 1"},
      {"?filter[date_to]=2025-05-31T00:00:00Z", "12 1"},
      // The bounds in another offset mean the same instants.
      {"?filter[date_from]=2025-05-31T05:00:00%2B05:00&filter[date_to]=2025-05-31T00:00:00%2B05:00", ""},
      {"?filter[date_from]=2025-05-31T05:00:00%2B05:00&filter[date_to]=2025-06-01T00:00:00%2B05:00", "3 2"},
      {"?page[limit]=2&page[number]=2", "2 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    auto r = Get(c.query);
    ASSERT_EQ(r.status, 200) << r.body;
    std::string ids;
    // The customer object also opens with an id, so an id counts only when the 12 characters of
    // ,"order_id": follow it. From {"id":12,"order_id":1 the loop takes 12, and it passes over
    // {"id":4,"name". Moving on by 6 skips the key just found, so the search advances on every
    // turn.
    for (size_t at = 0; (at = r.body.find("{\"id\":", at)) != std::string::npos;) {
      at += 6;
      std::string id = r.body.substr(at, r.body.find(',', at) - at);
      if (r.body.compare(at + id.size(), 12, ",\"order_id\":") == 0) ids += (ids.empty() ? "" : " ") + id;
    }
    EXPECT_EQ(ids, c.ids) << r.body;
  }

  // The first five entries need only the name of the offending parameter in the answer; the others
  // pin the full text, which repeats the value as it was sent.
  struct Bad {
    const char* query;
    const char* answer;  // contained in the 400 answer
  } bad[] = {
      {"?foo=1", "foo"},
      {"?filter[search]=", "filter[search]"},
      {"?sort[order_by]=name", "sort[order_by]"},
      {"?sort[direction]=up", "sort[direction]"},
      {"?page[limit]=", "page[limit]"},
      {"?filter[id]=x", "[\"id x is not valid\"]"},
      {"?filter[order_id]=1.5", "[\"orderID 1.5 is not valid\"]"},
      {"?filter[customer_id]=c", "[\"customerID c is not valid\"]"},
      {"?filter[date_from]=2025-05-01", "[\"dateFrom 2025-05-01 is not valid\"]"},
      {"?filter[date_to]=tomorrow", "[\"dateTo tomorrow is not valid\"]"},
  };
  for (const auto& b : bad) {
    SCOPED_TRACE(b.query);
    auto r = Get(b.query);
    EXPECT_EQ(r.status, 400);
    EXPECT_NE(r.body.find(b.answer), std::string::npos) << r.body;
  }
}

TEST_F(ReturnHttpTest, TotalsByUserAndDatesAndTheirErrors) {
  server_.Exec(
      "INSERT INTO sales_returns (id, order_id, user_id, return_date, customer_id, total_qty, total_amount) VALUES"
      " (1, 1, 1, '2025-05-30 10:00:00+00:00', 4, 1, 90), (2, 2, 2, '2025-05-31 23:30:00+00:00', 5, 2, 55),"
      " (3, 2, 1, '2025-05-31 23:59:59.5+00:00', 5, 0.5, 10), (4, 2, 1, '2025-06-01 00:00:00+00:00', 5, 1, 1);");
  // The totals are asked of the reader directly, without a request over HTTP.
  const auto& reader = server_.returns().Reader();
  // Midnight at the start of the given day in May 2025, with an offset of 0.
  auto day = [](int d) {
    return ZonedTime::FromLocal(std::chrono::local_days(std::chrono::year(2025) / 5 / d), 0);
  };
  // User 0 means no restriction on the user, and an empty optional leaves that side of the range
  // open.
  auto filter = [](int64_t user, std::optional<ZonedTime> from, std::optional<ZonedTime> to) {
    order_return::SalesReturnFilter f;
    f.UserID = user;
    f.DateFrom = from;
    f.DateTo = to;
    return f;
  };
  // For user 1 from May 30 to 31, the return at 23:59:59.5 counts and the one at midnight on June
  // 1 does not: 90 + 10 = 100. Without a start the same end stops at 00:00 on May 31, which leaves
  // 90.
  struct Case {
    order_return::SalesReturnFilter filter;
    int64_t returns;
    double qty, amount;
  } cases[] = {
      {filter(0, {}, {}), 4, 4.5, 156},
      {filter(1, {}, {}), 3, 2.5, 101},
      {filter(3, {}, {}), 0, 0, 0},  // a user without returns
      // An end at midnight with a start is the whole day, up to its last instant.
      {filter(1, day(30), day(31)), 2, 1.5, 100},
      // Alone it stays at its midnight.
      {filter(1, {}, day(31)), 1, 1, 90},
      {filter(0, day(31), {}), 3, 3.5, 66},
  };
  for (const auto& c : cases) {
    auto total = reader.FindTotalBy(c.filter);
    // Has to stop the test on an error, since the lines below read the value inside the result.
    ASSERT_TRUE(total.ok()) << total.status().message();
    EXPECT_EQ(total->TotalReturns, c.returns);
    EXPECT_DOUBLE_EQ(total->TotalQty, c.qty);
    EXPECT_DOUBLE_EQ(total->TotalAmount, c.amount);
  }
  // Takes the table away so that the query fails. This has to come last, as no total can be read
  // afterwards.
  server_.Exec("ALTER TABLE sales_returns RENAME TO sales_returns_gone");
  auto failed = reader.FindTotalBy(filter(1, {}, {}));
  EXPECT_FALSE(failed.ok());  // an error, not zeros
}

TEST_F(ReturnHttpTest, ReturnedGoodsGoBackWhereTheSaleTookThem) {
  // The sale of the Cables is recorded as taken from warehouse 2, while the Plugs have no sale
  // movement at all. The two products therefore take different ways back: to the warehouse of the
  // sale, and to the default one.
  server_.Exec(
      "INSERT INTO warehouses (id, name, location, priority) VALUES (1, 'Main', 'Shop', 1), (2, 'Store', 'Yard', 2);"
      "INSERT INTO warehouse_inventories (warehouse_id, product_id, quantity) VALUES (2, 7, 0), (1, 8, 0);"
      "INSERT INTO warehouse_stock_movements (warehouse_id, product_id, quantity, movement_type, reference_id,"
      " created_at) VALUES (2, 7, -2, 'sale', 1, '2025-03-01 10:00:00');");
  // Started after the rows are in place, so the workers find the warehouses and the sale movement
  // when they handle the task.
  server_.StartWorkers(std::chrono::milliseconds(50));
  auto r = Post(R"({"order_id":1,"items":[{"product_id":7,"qty":1,"price":90},{"product_id":8,"qty":3,"price":10}]})");
  ASSERT_EQ(r.status, 201) << r.body;
  // A time limit keeps a stuck task from hanging the test; when it runs out, the checks below fail
  // on the quantities.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Reading the first row needs the task to exist, which holds because it is stored in the same
  // transaction as the return. Only the stock task is waited for; the cost task may still be open.
  while (server_.Query("SELECT status FROM tasks WHERE task_type = 'stock_movement'")[0] != "completed" &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(server_.Query("SELECT warehouse_id, product_id, quantity FROM warehouse_inventories ORDER BY 1, 2"),
            (Lines{"1|8|3", "2|7|1"}));
  // A return is booked as a positive quantity, where the sale's was -2. The item number in the
  // notes is the product id, not the id of the order line, which would be 11 or 12.
  EXPECT_EQ(server_.Query("SELECT warehouse_id, product_id, quantity, notes FROM warehouse_stock_movements"
                          " WHERE movement_type = 'return' ORDER BY product_id"),
            (Lines{"2|7|1|Sales return for return #1, item 7 (original sale from warehouse 2)",
                   "1|8|3|Sales return for return #1, item 8 (default warehouse)"}));
}

}  // namespace
}  // namespace quelmar::testing
