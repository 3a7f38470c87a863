// Taking a sale over the real listener: the cost floor, the totals and their
// rounding, the customer of the sale, and the one transaction that holds the
// order, its lines, its payments, its customer and its three tasks.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <thread>

#include "tests/order/sales_server.h"

namespace quelmar::testing {
namespace {

using Lines = std::vector<std::string>;

class OrderCreateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Products 7 (cost 10.40), 8 (cost 9.70), 9 (no purchase), 10 (deleted).
    server_.Exec(
        "INSERT INTO products (id, name, base_price) VALUES (7, 'Tea', 10.45), (8, 'Milk', 9.6), (9, 'Salt', 2),"
        " (10, 'Gone', 5);"
        "UPDATE products SET deleted_at = '2024-01-01 00:00:00' WHERE id = 10;"
        "INSERT INTO purchases (id, supplier_id, date) VALUES (1, 1, '2025-01-01');"
        "INSERT INTO purchase_items (purchase_id, product_id, qty, unit_cost_price) VALUES (1, 7, 5, 10.40),"
        " (1, 8, 5, 9.70);");
  }
  std::string Item(int product, double qty, double price, double discount) {
    return fmt::format(R"({{"product_id":{},"qty":{},"price":{},"item_discount":{}}})", product, qty, price, discount);
  }

  SalesServer server_;
};

TEST_F(OrderCreateTest, TheOrderItsLinesPaymentsAndTasksAreStoredTogether) {
  auto r = server_.Post(R"({"salesperson_id":4,"items":[)" + Item(7, 2, 11, 1) + "," + Item(9, 1, 3, 0) +
                        R"(],"payments":[{"method":"cash","amount":20},{"method":"card","amount":0}]})");
  ASSERT_EQ(r.status, 201) << r.body;
  EXPECT_EQ(r.body, "{\"id\":1}\n");
  EXPECT_EQ(server_.Query("SELECT order_total, total_with_discount, discount, paid_by_customer, customer_id, status,"
                          " payment_status, date, vat_value, user_id, salesperson_id, created_at FROM sales_orders"),
            (Lines{"24|25|1|20|1|done|credit|2025-03-14 10:00:00.5+00:00|0.0|1|4|2025-03-14 10:00:00.5+00:00"}));
  // The line stores the price it is charged, not the catalogue's.
  EXPECT_EQ(server_.Query("SELECT order_id, product_id, qty, unit_price, item_discount, cost_price_at_sale,"
                          " option_id, option_name, option_value_id, option_value FROM sales_order_items ORDER BY id"),
            (Lines{"1|7|2.0|11|1|0|0||0|", "1|9|1.0|3|0|0|0||0|"}));
  // A payment of 0 is not stored.
  EXPECT_EQ(server_.Query("SELECT order_id, amount, payment_method_name, description, payment_method_id, user_id,"
                          " salesperson_id FROM sales_order_payments"),
            (Lines{"1|20|cash||NULL|1|4"}));
  EXPECT_EQ(server_.Query("SELECT task_type, reference_type, reference_id, status, priority, max_retries, payload"
                          " FROM tasks ORDER BY id"),
            (Lines{"customer_account|sale_order|1|pending|1|5|{\"order_id\":1}",
                   "stock_movement|sale_order|1|pending|1|5|{\"movement_type\":\"sale\",\"order_id\":1}",
                   "cost_storage|sale_order|1|pending|1|5|{\"order_id\":1,\"type\":\"sale\"}"}));
}

TEST_F(OrderCreateTest, CostFloorComparesTheChargedPriceAtCents) {
  struct Case {
    std::string item;
    int status;
    const char* answer;  // for a refusal
  } cases[] = {
      // 10.45 charged against a cost of 10.40: passes (a whole-number
      // rounding of 10.45 refused it).
      {Item(7, 1, 10.45, 0), 201, nullptr},
      // 9.60 against 9.70: refused (rounded to 10 it passed).
      {Item(8, 1, 9.6, 0), 400, "cannot sell item Milk with price 9.60 under cost price"},
      // The request's price is what is charged: 12 x 2 - 5 = 19 over 2 = 9.50.
      {Item(8, 2, 12, 5), 400, "cannot sell item Milk with price 9.50 under cost price"},
      {Item(7, 2, 12, 3.2), 201, nullptr},   // 10.40 exactly: equality passes
      {Item(7, 3, 10.4, 0.02), 400, "cannot sell item Tea with price 10.39 under cost price"},  // 10.3933
      {Item(7, 1, 10.399, 0), 201, nullptr},   // 10.40 at cents
      {Item(7, 1, 10.394, 0), 400, "cannot sell item Tea with price 10.39 under cost price"},
      {Item(9, 1, 0, 0), 201, nullptr},  // no purchase: cost 0 lets any price pass
      {Item(10, 1, 5, 0), 400, "product not found with id 10"},
      {Item(70, 1, 5, 0), 400, "product not found with id 70"},
      // An id of 0 or less names no product (a lookup without an id would
      // answer the newest product and check the line against its cost).
      {Item(0, 1, 5, 0), 400, "product not found with id 0"},
      {Item(-7, 1, 5, 0), 400, "product not found with id -7"},
      // Several lines: the first faulty line in the request's order is named.
      {Item(8, 1, 9.6, 0) + "," + Item(70, 1, 5, 0), 400, "cannot sell item Milk with price 9.60 under cost price"},
      {Item(70, 1, 5, 0) + "," + Item(8, 1, 9.6, 0), 400, "product not found with id 70"},
      {Item(7, 1, 10.45, 0) + "," + Item(10, 1, 5, 0), 400, "product not found with id 10"},
      {Item(7, 1, 10.45, 0) + "," + Item(7, 2, 12, 3.2) + "," + Item(9, 1, 0, 0), 201, nullptr},  // Tea twice
  };
  int64_t orders = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.item);
    auto r = server_.Post(R"({"items":[)" + c.item + R"(],"payments":[]})");
    EXPECT_EQ(r.status, c.status) << r.body;
    if (c.status == 201) {
      ++orders;
    } else {
      EXPECT_EQ(r.body, fmt::format("{{\"message\":[\"{}\"],\"status_code\":400}}", c.answer));
    }
  }
  EXPECT_EQ(server_.Count("sales_orders"), orders);
  EXPECT_EQ(server_.Count("tasks"), 3 * orders);
}

TEST_F(OrderCreateTest, TotalsRoundToThreeDecimalsAndThePaymentStatusUsesTheUnroundedNet) {
  struct Case {
    std::string body;
    const char* stored;  // order_total|total_with_discount|discount|paid_by_customer|payment_status
  } cases[] = {
      {R"({"items":[)" + Item(9, 3, 33.3334668, 0.0004) + R"(],"payments":[{"method":"cash","amount":100}]})",
       "100|100|0|100|credit"},
      {R"({"items":[)" + Item(9, 1, 100, 0) + R"(],"payments":[{"method":"cash","amount":60},)"
       R"({"method":"card","amount":40.5},{"method":"x","amount":-5}]})",
       "100|100|0|100.5|paid"},
      {R"({"items":[],"payments":[]})", "0|0|0|0|paid"},
      {R"({"items":[)" + Item(9, 0.5, 1.2345, 0.00049) + "," + Item(9, 2, 0.1, 0) + R"(],"payments":[]})",
       "0.817|0.817|0|0|credit"},
  };
  int id = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    auto r = server_.Post(c.body);
    ASSERT_EQ(r.status, 201) << r.body;
    ++id;
    EXPECT_EQ(server_.Query("SELECT order_total, total_with_discount, discount, paid_by_customer, payment_status"
                            " FROM sales_orders WHERE id = ?",
                            {id}),
              (Lines{c.stored}));
  }
}

TEST_F(OrderCreateTest, RequestsTheSchemaRefusesWriteNothing) {
  struct Case {
    const char* body;
    const char* message;
  } cases[] = {
      {R"({"items":[{"product_id":9,"qty":1,"price":1,"item_discount":0,"option_id":3}],"payments":[]})",
       "\"Additional property option_id is not allowed, items.0\""},
      {R"({"items":[{"product_id":9,"qty":0,"price":1,"item_discount":0}],"payments":[]})",
       "items.0.qty"},
      {R"({"payments":[]})", "\"items is required, (root)\""},
      {R"({"items":[],"payments":[{"method":"cash"}]})", "\"amount is required, payments.0\""},
      {"{", "\"not valid json content\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    auto r = server_.Post(c.body);
    EXPECT_EQ(r.status, 400);
    EXPECT_NE(r.body.find(c.message), std::string::npos) << r.body;
  }
  EXPECT_EQ(server_.Count("sales_orders"), 0);
  EXPECT_EQ(server_.Count("tasks"), 0);
}

TEST_F(OrderCreateTest, ACustomerIsFoundByItsWholeCleanedPhoneNewestFirst) {
  server_.Exec(
      "INSERT INTO customers (id, name, email, phone) VALUES (20, 'Old', 'a@x.pk', '0300 1234567'),"
      " (21, 'New', 'b@x.pk', '3001234567 '), (22, 'Longer', 'c@x.pk', '93001234567'), (23, 'Dash', 'd@x.pk', '0333-1')");
  struct Case {
    std::string fields;
    int status;
    const char* customer;  // of the stored order, or the answer's message
  } cases[] = {
      // Two stored phones clean to the same number: the newest wins; one
      // that merely contains it does not count.
      {R"("customer_phone":"00300 123 4567")", 201, "21"},
      {R"("customer_phone":"3001234567","customer_id":22)", 201, "21"},  // the phone wins over the id
      {R"("customer_phone":"0333-1")", 201, "23"},
      {R"("customer_id":22)", 201, "22"},
      {R"("customer_id":null)", 201, "1"},
      {R"("customer_phone":"000")", 201, "1"},  // only zeros: no phone
      {R"("customer_id":999)", 400, "customer not found with id 999"},
      {R"("customer_id":-2)", 400, "customer not found with id -2"},
      // A new phone makes a customer named after it.
      {R"("customer_phone":"0345 765")", 201, "24"},
      {R"("customer_phone":"345765")", 201, "24"},
  };
  int64_t id = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fields);
    auto r = server_.Post("{" + c.fields + R"(,"items":[],"payments":[]})");
    ASSERT_EQ(r.status, c.status) << r.body;
    if (c.status == 201) {
      ++id;
      EXPECT_EQ(server_.Query("SELECT customer_id FROM sales_orders WHERE id = ?", {id}), (Lines{c.customer}));
    } else {
      EXPECT_EQ(r.body, fmt::format("{{\"message\":[\"{}\"],\"status_code\":400}}", c.customer));
    }
  }
  EXPECT_EQ(server_.Query("SELECT name, email, phone, address FROM customers WHERE id = 24"),
            (Lines{"345 765|345 765|345 765|"}));
  EXPECT_EQ(server_.Count("customers"), 6);
}

TEST_F(OrderCreateTest, TwoSalesForTheSameNewPhoneShareOneNewCustomer) {
  constexpr int kSales = 6;
  std::vector<std::thread> threads;
  std::vector<int> statuses(kSales);
  for (int i = 0; i < kSales; ++i) {
    threads.emplace_back([&, i] {
      statuses[i] = server_.Post(R"({"customer_phone":"0312 555","items":[],"payments":[]})").status;
    });
  }
  for (auto& t : threads) t.join();
  for (int status : statuses) EXPECT_EQ(status, 201);
  EXPECT_EQ(server_.Query("SELECT COUNT(*) FROM customers WHERE phone = '312 555'"), (Lines{"1"}));
  EXPECT_EQ(server_.Query("SELECT COUNT(DISTINCT customer_id), COUNT(*) FROM sales_orders"), (Lines{"1|6"}));
}

// Sales posted at the same moment share commits: each is answered with the
// order it wrote, with its own customer and total, and one refused inside
// the write leaves nothing while the others stay.
TEST_F(OrderCreateTest, SalesPostedTogetherAreEachAnsweredWithTheirOwnOrder) {
  server_.Exec(
      "CREATE TRIGGER refuse_thirteen BEFORE INSERT ON sales_orders WHEN NEW.order_total = 13"
      " BEGIN SELECT RAISE(ABORT, 'refused'); END");
  constexpr int kSales = 16;
  std::vector<HttpResponse> answers(kSales);
  std::vector<std::thread> threads;
  for (int i = 0; i < kSales; ++i) {
    threads.emplace_back([&, i] {
      answers[size_t(i)] = server_.Post(fmt::format(R"({{"customer_phone":"0300 {}","items":[{}],"payments":[]}})", i,
                                                    Item(9, 1, 3 + i, 0)));
    });
  }
  for (auto& t : threads) t.join();
  for (int i = 0; i < kSales; ++i) {
    SCOPED_TRACE(i);
    const HttpResponse& r = answers[size_t(i)];
    if (3 + i == 13) {
      EXPECT_EQ(r.status, 500) << r.body;
      continue;
    }
    ASSERT_EQ(r.status, 201) << r.body;
    const std::string id = r.body.substr(6, r.body.find('}') - 6);
    EXPECT_EQ(server_.Query("SELECT customers.phone, sales_orders.order_total FROM sales_orders JOIN customers"
                            " ON customers.id = sales_orders.customer_id WHERE sales_orders.id = ?",
                            {std::stoll(id)}),
              (Lines{fmt::format("300 {}|{}", i, 3 + i)}));
  }
  EXPECT_EQ(server_.Count("sales_orders"), kSales - 1);
  EXPECT_EQ(server_.Count("customers"), kSales);  // the walk-in customer and one per kept sale
  EXPECT_EQ(server_.Count("tasks"), 3 * (kSales - 1));
}

TEST_F(OrderCreateTest, AFailedEnqueueLeavesNoOrderAndNoNewCustomer) {
  // The last of the three tasks is refused: nothing of the sale stays.
  server_.Exec(
      "CREATE TRIGGER refuse_cost_tasks BEFORE INSERT ON tasks WHEN NEW.task_type = 'cost_storage'"
      " BEGIN SELECT RAISE(ABORT, 'tasks refused'); END");
  auto r = server_.Post(R"({"customer_phone":"0399 1","items":[)" + Item(9, 1, 3, 0) +
                        R"(],"payments":[{"method":"cash","amount":1}]})");
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.body, "{\"message\":\"something went wrong while processing request\",\"status_code\":500}");
  for (const char* table : {"sales_orders", "sales_order_items", "sales_order_payments", "tasks"}) {
    EXPECT_EQ(server_.Count(table), 0) << table;
  }
  EXPECT_EQ(server_.Count("customers"), 1);  // the walk-in customer only

  server_.Exec("DROP TRIGGER refuse_cost_tasks");
  EXPECT_EQ(server_.Post(R"({"customer_phone":"0399 1","items":[],"payments":[]})").status, 201);
  EXPECT_EQ(server_.Count("tasks"), 3);
}

TEST_F(OrderCreateTest, ASaleNeedsAnActingUser) {
  // A token of user 0 names nobody: the permission check refuses it before
  // the sale is looked at.
  auto r = server_.client().Post("/sales-order", R"({"items":[],"payments":[]})",
                                 {{"Authorization", server_.s().BearerFor(0, "admin")}});
  EXPECT_EQ(r.status, 401);
  EXPECT_EQ(r.body, R"({"message":"invalid token","status_code":401})");
  EXPECT_EQ(server_.Count("sales_orders"), 0);
}

}  // namespace
}  // namespace quelmar::testing
