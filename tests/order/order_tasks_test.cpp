// The follow-up tasks of a sale run by their handlers on a real database:
// the credit booked once with its 0.1 threshold, the cost snapshot with its
// purchase rules and its failures, and the totals that fail instead of
// answering zeros.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "internal/cost/service.h"
#include "internal/order/listener/listener.h"
#include "internal/order/repository.h"
#include "tests/warehouse/stock_fixture.h"

namespace quelmar::testing {
namespace {

using Lines = std::vector<std::string>;

taskqueue::Task TaskWith(const std::string& payload) {
  taskqueue::Task task;
  task.payload = payload;
  return task;
}

class OrderTasksTest : public ::testing::Test {
 protected:
  OrderTasksTest() : reader_(db_.db()), credit_(db_.db(), reader_), cost_(db_.db()), listener_(cost_) {}

  // An order with its total and payments: {amount, user id} each.
  void Order(int64_t id, int64_t customer, double total, std::vector<std::pair<double, int64_t>> payments) {
    db_.Exec("INSERT INTO sales_orders (id, order_total, paid_by_customer, customer_id, status, payment_status, date,"
             " user_id) VALUES (?, ?, 0, ?, 'done', 'credit', '2025-03-14 10:00:00+00:00', 1)",
             {id, total, customer});
    for (const auto& [amount, user] : payments) {
      db_.Exec("INSERT INTO sales_order_payments (order_id, amount, payment_method_name, user_id) VALUES (?, ?, 'cash', ?)",
               {id, amount, user});
    }
  }
  // Runs a script of statements without parameters.
  void ExecAll(const std::string& script) {
    auto conn = db_.db().Acquire();
    ASSERT_TRUE(conn.ok());
    Status st = (*conn)->ExecScript(script);
    ASSERT_TRUE(st.ok()) << st.message();
  }
  Status Credit(int64_t order) {
    return credit_.CreateCustomerAccountRecord(TaskWith("{\"order_id\":" + std::to_string(order) + "}"));
  }
  // "customer|amount|type|order" of the ledger rows of `order` (all when 0),
  // amounts in their shortest exact form.
  std::vector<std::string> Ledger(int64_t order = 0) {
    auto conn = db_.db().Acquire();
    std::vector<std::string> rows;
    Status st = (*conn)->Query(
        "SELECT customer_id, amount, type, order_id FROM customer_accounts WHERE ? = 0 OR order_id = ? ORDER BY id",
        {order, order}, [&](const db::Row& row) {
          rows.push_back(fmt::format("{}|{}|{}|{}", row.Int(0), row.Double(1), row.Text(2), row.Int(3)));
          return Status::OK();
        });
    EXPECT_TRUE(st.ok()) << st.message();
    return rows;
  }

  StockDatabase db_;
  order::SalesOrderReaderService reader_;
  order::listener::CreateCustomerCredit credit_;
  cost::CostStorageService cost_;
  order::listener::CostStorageListener listener_;
};

TEST_F(OrderTasksTest, CreditIsTheRemainderAtSaleAboveTheThreshold) {
  db_.Exec("INSERT INTO customers (id, name, phone) VALUES (5, 'Ali', '1')");
  struct Case {
    double total;
    std::vector<std::pair<double, int64_t>> payments;
    int64_t customer;
    const char* booked;  // nullptr: nothing
  } cases[] = {
      {100, {{99.9, 1}}, 5, nullptr},                          // rounds to 0.1: not above it
      {100, {{99.8, 1}}, 5, "5|0.20000000000000284|credit"},  // the unrounded difference
      {100, {{100, 1}}, 5, nullptr},
      {100, {{120, 1}}, 5, nullptr},
      {100, {{60, 1}}, 1, "1|40|credit"},  // the walk-in customer like any other
      // A payment added later (user 0) does not lower the credit of the sale.
      {50, {{10, 1}, {40, 0}}, 5, "5|40|credit"},
      {0.1004, {}, 5, nullptr},
      {0.1005, {}, 5, "5|0.1005|credit"},
  };
  int64_t id = 0;
  for (const auto& c : cases) {
    ++id;
    SCOPED_TRACE(id);
    Order(id, c.customer, c.total, c.payments);
    ASSERT_TRUE(Credit(id).ok());
    EXPECT_EQ(Ledger(id), c.booked ? Lines{fmt::format("{}|{}", c.booked, id)} : Lines{});
  }
}

TEST_F(OrderTasksTest, CreditRunTwiceBooksOnceAndAMissingOrderIsNoFailure) {
  Order(1, 1, 100, {{30, 1}});
  ASSERT_TRUE(Credit(1).ok());
  ASSERT_TRUE(Credit(1).ok());
  EXPECT_EQ(Ledger(), (Lines{"1|70|credit|1"}));
  EXPECT_TRUE(Credit(77).ok());
  EXPECT_EQ(Ledger().size(), 1u);
  Status bad = credit_.CreateCustomerAccountRecord(TaskWith("{\"order_id\":\"x\"}"));
  EXPECT_FALSE(bad.ok());
  EXPECT_EQ(bad.message().rfind("failed to unmarshal order payload: ", 0), 0u) << bad.message();
}

TEST_F(OrderTasksTest, CostIsThatOfTheLatestLivePurchase) {
  ExecAll(
      "INSERT INTO purchases (id, supplier_id, date) VALUES (1, 1, '2025-01-01'), (2, 1, '2025-01-01'),"
      " (3, 1, '2025-01-01'), (4, 1, '2025-02-01');"
      "UPDATE purchases SET deleted_at = '2025-02-02 00:00:00' WHERE id = 4;"
      // Product 7: two purchases on one day, the higher id wins.
      "INSERT INTO purchase_items (purchase_id, product_id, qty, unit_cost_price) VALUES (2, 7, 1, 6), (1, 7, 1, 5);"
      // Product 8: the latest purchase is deleted.
      "INSERT INTO purchase_items (purchase_id, product_id, qty, unit_cost_price) VALUES (3, 8, 1, 4), (4, 8, 1, 9);"
      "INSERT INTO sales_order_items (id, order_id, product_id, qty, unit_price, cost_price_at_sale) VALUES"
      " (1, 1, 7, 2, 10, 0), (2, 1, 8, 1, 10, 0), (3, 1, 9, 1, 10, 0), (4, 2, 7, 1, 10, NULL);"
      "INSERT INTO sales_return_items (id, order_id, return_id, order_item_id, product_id, qty) VALUES"
      " (1, 1, 3, 1, 7, 1), (2, 1, 4, 2, 8, 1);");
  ASSERT_TRUE(listener_.ProcessCostStorage(TaskWith(R"({"order_id":1,"type":"sale"})")).ok());
  EXPECT_EQ(db_.Query("SELECT id, cost_price_at_sale FROM sales_order_items ORDER BY id"),
            (Lines{"1|6", "2|4", "3|0", "4|NULL"}));
  ASSERT_TRUE(listener_.ProcessCostStorage(TaskWith(R"({"return_id":3,"type":"return"})")).ok());
  EXPECT_EQ(db_.Query("SELECT id, cost_price_at_return FROM sales_return_items ORDER BY id"), (Lines{"1|6", "2|NULL"}));
  ASSERT_TRUE(cost_.BackfillCostPrices().ok());
  EXPECT_EQ(db_.Query("SELECT cost_price_at_sale FROM sales_order_items WHERE id = 4"), (Lines{"6"}));
  EXPECT_EQ(db_.Query("SELECT cost_price_at_return FROM sales_return_items WHERE id = 2"), (Lines{"4"}));

  struct Bad {
    const char* payload;
    const char* error;
  } bad[] = {
      {R"({"order_id":1,"type":"transfer"})", "invalid cost storage type: transfer"},
      {R"({"type":"sale"})", "order_id is required for sale cost storage"},
      {R"({"type":"return"})", "return_id is required for return cost storage"},
  };
  for (const auto& b : bad) {
    EXPECT_EQ(listener_.ProcessCostStorage(TaskWith(b.payload)).message(), b.error);
  }

  // A purchase table that cannot be read fails the task and stamps nothing.
  db_.Exec("ALTER TABLE purchases RENAME TO purchases_gone");
  Status failed = listener_.ProcessCostStorage(TaskWith(R"({"order_id":1,"type":"sale"})"));
  EXPECT_FALSE(failed.ok());
  EXPECT_EQ(failed.message().rfind("failed to store cost price for sale order 1: ", 0), 0u) << failed.message();
  EXPECT_FALSE(cost_.getCurrentCostPrice(7).ok());
  EXPECT_EQ(db_.Query("SELECT cost_price_at_sale FROM sales_order_items WHERE id = 1"), (Lines{"6"}));
}

// Bound to a caller's transaction, the cost reader sees what that
// transaction wrote (a purchase asks for the cost of its products before it
// commits), and its writes join it.
TEST_F(OrderTasksTest, CostReadsAndWritesOnTheCallersTransaction) {
  ExecAll(
      "INSERT INTO purchases (id, supplier_id, date) VALUES (1, 1, '2025-01-01');"
      "INSERT INTO purchase_items (purchase_id, product_id, qty, unit_cost_price) VALUES (1, 7, 1, 5);"
      "INSERT INTO sales_order_items (id, order_id, product_id, qty, unit_price, cost_price_at_sale) VALUES"
      " (1, 1, 7, 2, 10, 0);");
  Status rolled_back = db_.db().WithTransaction(db::TxMode::kWrite, [&](db::Conn& tx) -> Status {
    QUELMAR_RETURN_IF_ERROR(tx.Exec("INSERT INTO purchases (id, supplier_id, date) VALUES (2, 1, '2025-02-01')").status());
    QUELMAR_RETURN_IF_ERROR(
        tx.Exec("INSERT INTO purchase_items (purchase_id, product_id, qty, unit_cost_price) VALUES (2, 7, 1, 8)").status());
    const cost::CostStorageService bound = cost_.WithTx(tx);
    auto seen = bound.getCurrentCostPrice(7);
    EXPECT_TRUE(seen.ok());
    EXPECT_EQ(seen.ok() ? *seen : -1, 8);
    EXPECT_TRUE(bound.StoreCostPriceAtSale(1).ok());
    return Status::Error("the purchase is abandoned");
  });
  EXPECT_FALSE(rolled_back.ok());
  // Nothing of the abandoned transaction stays, the stamp included.
  EXPECT_EQ(*cost_.getCurrentCostPrice(7), 5);
  EXPECT_EQ(db_.Query("SELECT cost_price_at_sale FROM sales_order_items WHERE id = 1"), (Lines{"0"}));
}

TEST_F(OrderTasksTest, TotalsFollowTheDateRuleAndFailInsteadOfAnsweringZeros) {
  ExecAll(
      "INSERT INTO sales_orders (id, order_total, discount, paid_by_customer, customer_id, date, user_id,"
      " salesperson_id) VALUES"
      " (1, 10, 1, 10, 1, '2025-03-01 00:00:00+00:00', 1, 1),"
      " (2, 20, 2, 5, 1, '2025-03-31 18:30:00+00:00', 1, 2),"
      " (3, 40, 0, 40, 1, '2025-03-31 23:59:59.5+00:00', 2, 2),"
      " (4, 80, 0, 0, 1, '2025-04-01 00:00:00+00:00', 1, 1);"
      "INSERT INTO sales_order_payments (order_id, amount, payment_method_name, user_id, salesperson_id, created_at)"
      " VALUES (1, 10, 'cash', 1, 1, '2025-03-01 00:00:00+00:00'), (2, 5, 'card', 1, 2, '2025-03-31 18:30:00+00:00'),"
      " (3, 40, 'cash', 2, 2, '2025-03-31 23:59:59.5+00:00');"
      "INSERT INTO sales_returns (order_id, total_amount) VALUES (2, 3), (4, 7);");
  order::SalesOrderReaderRepository repo(db_.db());
  auto at = [](const char* text) { return ParseRfc3339(text).value(); };
  struct Case {
    const char* from;
    const char* to;
    int64_t user;
    const char* totals;  // sales|orders|paid|discount|returns|methods
  } cases[] = {
      // An end at midnight with a start: the whole day, up to its last
      // fraction of a second.
      {"2025-03-01T00:00:00Z", "2025-03-31T00:00:00Z", 0, "70|3|55|3|3|card:5 cash:50 "},
      // Midnight in +05:00 ends the day at 19:00 UTC.
      {"2025-03-01T05:00:00+05:00", "2025-03-31T00:00:00+05:00", 0, "30|2|15|3|3|card:5 cash:10 "},
      {"2025-03-01T00:00:00Z", "2025-03-31T00:00:00Z", 1, "30|2|15|3|3|card:5 cash:10 "},
      // An end given alone stays at its midnight.
      {nullptr, "2025-03-31T00:00:00Z", 0, "10|1|10|1|0|cash:10 "},
      {"2025-04-01T00:00:00Z", nullptr, 0, "80|1|0|0|7|"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.from ? c.from : "-") + " " + (c.to ? c.to : "-"));
    order::SalesOrderFilter f;
    if (c.from) f.DateFrom = at(c.from);
    if (c.to) f.DateTo = at(c.to);
    f.UserID = c.user;
    auto s = repo.FindTotalBy(f);
    ASSERT_TRUE(s.ok()) << s.status().message();
    std::string methods;
    for (const auto& m : s->PaymentMethodsSummary) methods += fmt::format("{}:{} ", m.PaymentMethodName, m.TotalAmount);
    EXPECT_EQ(fmt::format("{}|{}|{}|{}|{}|{}", s->TotalSales, s->TotalOrders, s->TotalPaidByCustomer, s->TotalDiscount,
                          s->ReturnAmountForTheseOrders, methods),
              c.totals);
  }
  db_.Exec("ALTER TABLE sales_returns RENAME TO sales_returns_gone");
  auto failed = repo.FindTotalBy({});
  ASSERT_FALSE(failed.ok());
}

}  // namespace
}  // namespace quelmar::testing
