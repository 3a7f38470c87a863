// A sale as a new user meets it over HTTP: posted with a new customer's
// phone, completed by the real workers (stock out of the warehouses by
// priority, credit on the ledger, cost on every line), listed with its
// relations and summary, downloaded as CSV, and paid later.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tests/order/sales_server.h"

namespace quelmar::testing {
namespace {

using Lines = std::vector<std::string>;

class OrderFlowTest : public ::testing::Test {
 protected:
  // Main holds 2 Tea and Store 10, so a sale of 3 has to draw on both and shows the order of
  // priority. Tea has a purchase at 10.4, while Milk has none and so costs 0.
  void SetUp() override {
    server_.Exec(
        "INSERT INTO warehouses (id, name, location, priority) VALUES (1, 'Main', 'Shop', 1), (2, 'Store', 'Yard', 2);"
        "INSERT INTO products (id, name, base_price) VALUES (7, 'Tea', 12), (8, 'Milk', 5);"
        "INSERT INTO purchases (id, supplier_id, date) VALUES (1, 1, '2025-01-01');"
        "INSERT INTO purchase_items (purchase_id, product_id, qty, unit_cost_price) VALUES (1, 7, 20, 10.4);"
        "INSERT INTO warehouse_inventories (warehouse_id, product_id, quantity) VALUES (1, 7, 2), (2, 7, 10),"
        " (2, 8, 5);");
  }

  // The test framework builds a new fixture for each test, so ids start again at 1 and the
  // expected texts can name them.
  SalesServer server_;
};

// The figures follow from the sale posted below: 3 x 12 + 5 = 41 before the discount of 1 and 40
// after it, of which 20 is paid, leaving a balance of 20. Tea sells at (36 - 1) / 3 = 11.67 after
// rounding to cents. The cost is 3 x 10.4, printed as the unrounded double, hence the long tail of
// digits. The text is compared whole, so field order and the final newline count too.
constexpr char kListed[] =
    R"({"sale_orders":[{"id":1,"order_total":40,"total_with_discount":41,"discount":1,"paid_by_customer":20,)"
    R"("total_cost_price":31.200000000000003,"status":"done","payment_status":"credit",)"
    R"("order_date":"2025-03-14T10:00:00.5Z","customer":{"id":2,"name":"300 7654321","balance":20,)"
    R"("phone":"300 7654321"},"order_items":[{"product_id":7,"qty":3,"name":"Tea","price":12,"item_discount":1,)"
    R"("sold_unit_price":11.67,"cost_price_at_sale":10.4},{"product_id":8,"qty":1,"name":"Milk","price":5,)"
    R"("item_discount":0,"sold_unit_price":5,"cost_price_at_sale":0}],"payment_methods":[{"method":"cash",)"
    R"("amount":20,"description":"","created_at":"2025-03-14T10:00:00.5Z"}],"returns":[],)"
    R"("user":{"id":1,"username":"admin"},"sales_person":{"id":1,"username":"admin"},"stock_movements":[)"
    R"({"id":1,"warehouse_id":1,"warehouse_name":"Main","product_id":7,"product_name":"Tea","quantity":-2,)"
    R"("movement_type":"sale","reference_id":1,"notes":"Sale for order #1, item 7"},)"
    R"({"id":2,"warehouse_id":2,"warehouse_name":"Store","product_id":7,"product_name":"Tea","quantity":-1,)"
    R"("movement_type":"sale","reference_id":1,"notes":"Sale for order #1, item 7"},)"
    R"({"id":3,"warehouse_id":2,"warehouse_name":"Store","product_id":8,"product_name":"Milk","quantity":-1,)"
    R"("movement_type":"sale","reference_id":1,"notes":"Sale for order #1, item 8"}]}],"meta":{"total":1}})"
    "\n";

// Also the complete answer of a download that finds no orders, as the second test expects.
constexpr char kHeader[] =
    "Order ID,Cashier,Salesperson,Date,Customer,Grand Total,Discount,Amount after discount,Paid By Customer,"
    "Total Cost,Credit,Return Amount,Payment Method,Payment Status,Items,Return Details\n";

// The steps build on one order: sale, background work, listing, file, later payment, return.
// Moving one changes the balances and totals expected after it.
TEST_F(OrderFlowTest, ASaleIsCompletedInTheBackgroundListedDownloadedAndPaid) {
  server_.StartWorkers(std::chrono::milliseconds(50));
  auto created = server_.Post(
      R"({"customer_phone":"0300 7654321","items":[{"product_id":7,"qty":3,"price":12,"item_discount":1},)"
      R"({"product_id":8,"qty":1,"price":5,"item_discount":0}],"payments":[{"method":"cash","amount":20}]})");
  ASSERT_EQ(created.status, 201) << created.body;
  EXPECT_EQ(created.body, "{\"id\":1}\n");
  // The 201 only says that the order and its tasks are stored. Stock, ledger and line costs are
  // written by the workers, so every check below depends on this wait.
  ASSERT_TRUE(server_.WaitForTasks());
  // A retry count of 0 shows that each task succeeded at its first attempt, not after a hidden
  // failure.
  EXPECT_EQ(server_.Query("SELECT task_type, status, retry_count FROM tasks ORDER BY id"),
            (Lines{"customer_account|completed|0", "stock_movement|completed|0", "cost_storage|completed|0"}));

  // Stock left the warehouses by priority, each movement journaled.
  EXPECT_EQ(server_.Query("SELECT warehouse_id, product_id, quantity FROM warehouse_inventories ORDER BY product_id,"
                          " warehouse_id"),
            (Lines{"1|7|0", "2|7|9", "2|8|4"}));
  // Three movements for two lines: Tea takes 2 from Main, which empties it, and 1 from Store, and
  // Milk takes 1 from Store.
  EXPECT_EQ(server_.Query("SELECT COUNT(*) FROM warehouse_stock_movements WHERE reference_id = 1"), (Lines{"3"}));
  // The unpaid remainder is the new customer's credit; every line has its cost.
  EXPECT_EQ(server_.Query("SELECT id, name, email, phone FROM customers WHERE id = 2"),
            (Lines{"2|300 7654321|300 7654321|300 7654321"}));
  // The credit is 40 owed less 20 paid, booked to the customer that the sale itself created from
  // the phone number.
  EXPECT_EQ(server_.Query("SELECT customer_id, amount, type, order_id FROM customer_accounts"),
            (Lines{"2|20|credit|1"}));
  EXPECT_EQ(server_.Query("SELECT product_id, cost_price_at_sale FROM sales_order_items ORDER BY id"),
            (Lines{"7|10.4", "8|0"}));

  auto list = server_.Get("");
  ASSERT_EQ(list.status, 200);
  EXPECT_EQ(list.Header("Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(list.body, kListed);

  // A user filter brings the summary.
  auto mine = server_.Get("?filter[user_id]=1");
  // The figures cover the orders that match the filter, here the single sale, with its payments
  // grouped by method.
  EXPECT_NE(mine.body.find(R"("meta":{"total":1,"summary":{"total_sales":40,"total_orders":1,)"
                           R"("total_paid_by_customer":20,"total_discount":1,"return_amount_for_these_orders":0,)"
                           R"("payment_methods_summary":[{"total_amount":20,"payment_method_name":"cash"}]}}})"),
            std::string::npos)
      << mine.body;

  auto file = server_.client().Get("/sales-order/download", server_.Admin());
  ASSERT_EQ(file.status, 200);
  EXPECT_EQ(file.Header("Content-Type"), "text/csv");
  EXPECT_EQ(file.Header("Content-Disposition"), "attachment; filename=sales_orders.csv");
  // The file writes amounts with three decimals, so the cost is 31.200 here and not the long
  // double of the JSON. Grand Total is the amount before the discount. The last column is empty
  // while the order has no return.
  EXPECT_EQ(file.body, std::string(kHeader) +
                           "1,admin,admin,2025-03-14,300 7654321,41.000,1.000,40.000,20.000,31.200,20.000,0.000,"
                           "\"cash: 20.000, \",credit,\"Tea, Qty: 3.000, Unit Price: 11.670, Discount: 1.000, Unit "
                           "Cost: 10.400;Milk, Qty: 1.000, Unit Price: 5.000, Discount: 0.000, Unit Cost: 0.000;\",\n");

  // A payment added later books a receipt.
  auto paid = server_.Put("1", R"({"payments":[{"method":"card","amount":5.5,"description":"Friday"}]})");
  ASSERT_EQ(paid.status, 200) << paid.body;
  // The payment becomes a row of its own with type received, and the credit row keeps its 20. The
  // balance follows from both: 20 - 5.5 = 14.5.
  EXPECT_EQ(server_.Query("SELECT customer_id, amount, type, order_id FROM customer_accounts ORDER BY id"),
            (Lines{"2|20|credit|1", "2|5.5|received|1"}));

  // A return shows with the order, in the list and in the file.
  server_.Exec(
      "INSERT INTO sales_returns (id, order_id, return_date, customer_id, total_qty, items_amount, deduction_amount,"
      " reason, total_amount) VALUES (4, 1, '2025-03-15 09:00:00', 2, 1, 12, 1, 'broken, wet', 11);"
      "INSERT INTO sales_return_items (order_id, return_id, order_item_id, product_id, qty, unit_price, created_at,"
      " updated_at) VALUES (1, 4, 1, 7, 1, 12, '2025-03-15 09:00:00', '2025-03-15 09:00:00')");
  auto again = server_.Get("?filter[id]=1");
  // The balance is still 14.5 because the return was inserted straight into its tables, which adds
  // nothing to the customer's ledger.
  EXPECT_NE(again.body.find(R"("customer":{"id":2,"name":"300 7654321","balance":14.5,)"), std::string::npos)
      << again.body;
  EXPECT_NE(again.body.find(R"("returns":[{"order_id":1,"return_date":"2025-03-15T09:00:00Z","deduction_amount":1,)"
                            R"("items_total":12,"total_amount":11,"total_qty":1,"reason":"broken, wet",)"
                            R"("return_items":[{"return_id":4,"order_item_id":1,"product_id":7,"name":"Tea","qty":1,)"
                            R"("unit_price":12,"created_at":"2025-03-15T09:00:00Z","updated_at":"2025-03-15T09:00:00Z"}]}])"),
            std::string::npos)
      << again.body;
  file = server_.client().Get("/sales-order/download?filter[customer_id]=2", server_.Admin());
  // Paid is now 20 + 5.5 = 25.5 and credit 40 - 25.5 = 14.5. The return of 11 stands in its own
  // column and is not taken off the credit. The reason contains a comma, so its field has to be
  // quoted.
  EXPECT_EQ(file.body, std::string(kHeader) +
                           "1,admin,admin,2025-03-14,300 7654321,41.000,1.000,40.000,25.500,31.200,14.500,11.000,"
                           "\"cash: 20.000, card: 5.500, \",credit,\"Tea, Qty: 3.000, Unit Price: 11.670, Discount: "
                           "1.000, Unit Cost: 10.400;Milk, Qty: 1.000, Unit Price: 5.000, Discount: 0.000, Unit Cost: "
                           "0.000;\",\"Amount: 11.000, Qty: 1.000,  Reason: broken, wet; \"\n");
}

TEST_F(OrderFlowTest, ListQueriesAndTheirRefusals) {
  // No order exists yet, so the list is null rather than an empty array.
  EXPECT_EQ(server_.Get("").body, "{\"sale_orders\":null,\"meta\":{\"total\":0}}\n");
  auto empty = server_.client().Get("/sales-order/download?filter[date_from]=2030-01-01T00:00:00Z", server_.Admin());
  EXPECT_EQ(empty.body, kHeader);

  server_.Exec("INSERT INTO customers (id, name, phone) VALUES (5, 'Ali', '0300 111'), (6, 'Bano', '0301 222')");
  // These become orders 1, 2 and 3 with totals 12, 19 and 0. Tea is in the first two, and the
  // customers are Ali, Bano and Bano, which is what the filters below tell apart.
  const char* bodies[] = {
      R"({"customer_id":5,"items":[{"product_id":7,"qty":1,"price":12,"item_discount":0}],"payments":[]})",
      R"({"customer_id":6,"items":[{"product_id":8,"qty":1,"price":7,"item_discount":0},)"
      R"({"product_id":7,"qty":1,"price":12,"item_discount":0}],"payments":[{"method":"cash","amount":19}]})",
      R"({"customer_id":6,"items":[],"payments":[]})",
  };
  for (const char* body : bodies) ASSERT_EQ(server_.Post(body).status, 201);

  // Without a sort the newest order comes first. Sorting by total gives 0, 12, 19 ascending, so
  // 3,1,2, and runs descending if no direction is given. Page 2 with a limit of 1 skips order 3
  // and shows order 2, while the total still counts all matches.
  struct Case {
    const char* query;
    const char* ids;  // the orders listed, in order
    const char* total;
  } cases[] = {
      {"", "3,2,1", "\"total\":3"},
      {"?filter[search]=tea", "2,1", "\"total\":2"},  // one order with two matching lines is listed once
      {"?filter[search]=tea&filter[customer_id]=6", "2", "\"total\":1"},
      {"?filter[search]=0300", "1", "\"total\":1"},  // the phone's leading zero is cut
      {"?filter[search]=%200%20", "3,2,1", "\"total\":3"},  // every customer with a phone
      {"?sort[order_by]=order_total&sort[direction]=asc", "3,1,2", "\"total\":3"},
      {"?sort[order_by]=order_total", "2,1,3", "\"total\":3"},
      {"?sort[order_by]=name&sort[direction]=asc", "3,2,1", "\"total\":3"},
      {"?page[limit]=1&page[number]=2", "2", "\"total\":3"},
      {"?filter[id]=2", "2", "\"total\":1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    auto r = server_.Get(c.query);
    ASSERT_EQ(r.status, 200) << r.body;
    // Joins the ids in the order of the answer, such as "3,2,1", so one comparison checks both
    // which orders came and how they were sorted.
    std::string ids;
    const nlohmann::json answer = nlohmann::json::parse(r.body);
    for (const auto& o : answer["sale_orders"]) {
      ids += (ids.empty() ? "" : ",") + std::to_string(o["id"].get<int64_t>());
    }
    EXPECT_NE(r.body.find(c.total), std::string::npos) << r.body;
    EXPECT_EQ(ids, c.ids);
  }

  // Ids must be whole numbers, and a date filter needs a time as well: "2025-03-01" is refused,
  // while the full timestamp used for the download above is accepted. An unknown parameter is
  // refused, not ignored.
  struct Bad {
    const char* query;
    const char* answer;
  } bad[] = {
      {"?filter[id]=abc", "[\"id abc is not valid\"]"},
      {"?filter[customer_id]=x", "[\"customerID x is not valid\"]"},
      {"?filter[user_id]=1.5", "[\"userID 1.5 is not valid\"]"},
      {"?filter[salesperson_id]=s", "[\"salespersonID s is not valid\"]"},
      {"?filter[date_from]=2025-03-01", "[\"dateFrom 2025-03-01 is not valid\"]"},
      {"?filter[date_to]=2025-03-31", "[\"dateTo 2025-03-31 is not valid\"]"},
      {"?sort[direction]=up", "sort[direction]"},
      {"?page[limit]=", "page[limit]"},
      {"?foo=1", "Additional property foo is not allowed"},
  };
  for (const auto& b : bad) {
    SCOPED_TRACE(b.query);
    auto r = server_.Get(b.query);
    EXPECT_EQ(r.status, 400);
    EXPECT_NE(r.body.find(b.answer), std::string::npos) << r.body;
    // The download takes the same query string and must refuse it too, rather than send a file for
    // a filter it could not read. Only its status is compared, as the wording is checked on the
    // list.
    auto d = server_.client().Get(std::string("/sales-order/download") + b.query, server_.Admin());
    EXPECT_EQ(d.status, 400) << d.body;
  }
}

}  // namespace
}  // namespace quelmar::testing
