// Payments added to an order (PUT /sales-order/{id}): the refusals that
// write nothing, the receipt on the customer ledger, and the over-payment
// test that two concurrent payments cannot both pass.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <thread>

#include "tests/order/sales_server.h"

namespace quelmar::testing {
namespace {

using Lines = std::vector<std::string>;

// GoogleTest builds a new fixture for each test, so the first order of a test gets id 1, and some
// tests write that id literally. The worker pool is not started here, so the credit a sale leaves
// to its task is not booked, and the rows in customer_accounts come from the PUT requests alone.
class OrderPaymentsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_.Exec("INSERT INTO products (id, name, base_price) VALUES (9, 'Salt', 2);"
                 "INSERT INTO customers (id, name, email, phone) VALUES (5, 'Ali', 'ali@x.pk', '300 1')");
  }
  // An order of customer 5 with total `total` and one payment of `paid`.
  int64_t Sale(double total, double paid) {
    // One line of quantity 1 without discount makes its price the order total. Doubled braces are
    // fmt's escape for literal ones, and the two single pairs take total and paid.
    auto r = server_.Post(fmt::format(R"({{"customer_id":5,"items":[{{"product_id":9,"qty":1,"price":{},)"
                                      R"("item_discount":0}}],"payments":[{{"method":"cash","amount":{}}}]}})",
                                      total, paid));
    // An ASSERT needs a function returning void, so a failure here is recorded and the helper goes
    // on.
    EXPECT_EQ(r.status, 201) << r.body;
    // Skips the six characters {"id": and lets stoll stop at the closing brace.
    return std::stoll(r.body.substr(6));
  }
  std::string Payments(double amount) {
    return fmt::format(R"({{"payments":[{{"method":"card","amount":{},"description":"later"}}]}})", amount);
  }

  SalesServer server_;
};

TEST_F(OrderPaymentsTest, RefusedPaymentsWriteNothing) {
  int64_t id = Sale(100, 60);
  struct Case {
    // Text rather than a number, so that a path such as "abc" can be sent.
    std::string target;
    std::string body;
    // Written as it stands inside the JSON body: inner quotes keep their backslash, and an answer
    // with two messages closes and reopens the quotes between them.
    const char* answer;
  } cases[] = {
      {"1", Payments(0), "payment amount 0 must be greater than 0"},
      {"1", Payments(-5), "payment amount -5 must be greater than 0"},
      {"1", R"({"payments":[{"method":"card","amount":10},{"method":"cash","amount":-10}]})",
       "payment amount -10 must be greater than 0"},
      {"1", Payments(40.001),
       "new payment amount + existing paid amount 100.001 exceeds the total invoice amount 100.000, payment amount "
       "exceeds the total amount"},
      {"999", Payments(1), "order not found with id 999, order not found"},
      {"0", Payments(1), "order not found with id 0, order not found"},
      {"abc", Payments(1), "failed to parse order id: \\\"abc\\\" is not a base-10 64-bit integer"},
      {"1", R"({"payments":[{"method":"card"}]})",
       "Must validate \\\"then\\\" as \\\"if\\\" was valid, (root)\",\"amount is required, payments.0"},
      {"1", R"({"paid":1})", "Additional property paid is not allowed, (root)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target + " " + c.body);
    auto r = server_.Put(c.target, c.body);
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.body, fmt::format("{{\"message\":[\"{}\"],\"status_code\":400}}", c.answer));
  }
  // All cases hit the same order, so one partial write would show here. In the 10 and -10 case,
  // keeping the valid first payment would leave 70 paid and a second payment row.
  EXPECT_EQ(server_.Query("SELECT paid_by_customer, updated_at FROM sales_orders WHERE id = ?", {id}),
            (Lines{"60|2025-03-14 10:00:00.5+00:00"}));
  EXPECT_EQ(server_.Count("sales_order_payments"), 1);
  EXPECT_EQ(server_.Count("customer_accounts"), 0);
}

TEST_F(OrderPaymentsTest, AddedPaymentsBookOneReceiptAndRaiseThePaidAmount) {
  int64_t id = Sale(100, 60);
  // Moves to the next midnight so that what the PUT writes can be told from the rows of the sale.
  server_.clock().Set(ZonedTime::FromLocal(std::chrono::local_days(std::chrono::year(2025) / 3 / 15), 0));
  auto r = server_.Put(std::to_string(id), R"({"payments":[{"method":"card","amount":30,"description":"first"},)"
                                           R"({"method":"cash","amount":10}]})");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.body, "{\"id\":1}\n");
  // The status stays as the sale left it.
  EXPECT_EQ(server_.Query("SELECT paid_by_customer, payment_status, created_at, updated_at FROM sales_orders"),
            (Lines{"100|credit|2025-03-14 10:00:00.5+00:00|2025-03-15 00:00:00+00:00"}));
  // Added payments carry user 0 and salesperson 0, unlike the sale's own row.
  EXPECT_EQ(server_.Query("SELECT amount, payment_method_name, description, user_id, salesperson_id, created_at"
                          " FROM sales_order_payments ORDER BY id"),
            (Lines{"60|cash||1|1|2025-03-14 10:00:00.5+00:00", "30|card|first|0|0|2025-03-15 00:00:00+00:00",
                   "10|cash||0|0|2025-03-15 00:00:00+00:00"}));
  // The two payments of one request share a single ledger row, 30 + 10 = 40.
  EXPECT_EQ(server_.Query("SELECT customer_id, amount, type, order_id, date FROM customer_accounts"),
            (Lines{"5|40|received|1|2025-03-15 00:00:00+00:00"}));

  // Nothing is left to pay: a body without payments only stamps the order.
  server_.clock().Set(ZonedTime::FromLocal(std::chrono::local_days(std::chrono::year(2025) / 3 / 16), 0));
  // The order is already settled at 60 + 40 = 100, yet an empty body is accepted.
  EXPECT_EQ(server_.Put("1", "{}").status, 200);
  EXPECT_EQ(server_.Put("1", Payments(0.001)).status, 400);
  EXPECT_EQ(server_.Query("SELECT updated_at FROM sales_orders"), (Lines{"2025-03-16 00:00:00+00:00"}));
  EXPECT_EQ(server_.Count("customer_accounts"), 1);
}

TEST_F(OrderPaymentsTest, OverPaymentIsComparedAtThreeDecimals) {
  int64_t id = Sale(99.3, 0);
  // 33.1 + 66.2 is 99.30000000000001 in doubles: it settles 99.3.
  EXPECT_EQ(server_.Put(std::to_string(id), Payments(33.1)).status, 200);
  auto settled = server_.Put(std::to_string(id), Payments(66.2));
  EXPECT_EQ(settled.status, 200) << settled.body;
  // 99.3 + 0.001 gives 99.301, which still differs from 99.300 at three decimals and is refused.
  EXPECT_EQ(server_.Put(std::to_string(id), Payments(0.001)).status, 400);
  // Each accepted request booked its own receipt, and the refused one added none.
  EXPECT_EQ(server_.Query("SELECT COUNT(*), SUM(amount) FROM customer_accounts"), (Lines{"2|99.3"}));
}

TEST_F(OrderPaymentsTest, TwoConcurrentPaymentsCannotBothPass) {
  // Thread timing varies, so the race is repeated, each time on a new order.
  for (int round = 0; round < 5; ++round) {
    int64_t id = Sale(100, 0);
    int statuses[2] = {0, 0};
    // Each thread writes only its own element, and both are joined before the statuses are read.
    std::thread a([&] { statuses[0] = server_.Put(std::to_string(id), Payments(60)).status; });
    std::thread b([&] { statuses[1] = server_.Put(std::to_string(id), Payments(60)).status; });
    a.join();
    b.join();
    // Either payment fits alone, but 60 + 60 = 120 exceeds 100. One 200 and one 400 add up to 600
    // whichever thread wins.
    EXPECT_EQ(statuses[0] + statuses[1], 600) << statuses[0] << " " << statuses[1];
    // Filtered by id because the orders of earlier rounds stay in the database.
    EXPECT_EQ(server_.Query("SELECT paid_by_customer FROM sales_orders WHERE id = ?", {id}), (Lines{"60"}));
    EXPECT_EQ(server_.Query("SELECT COUNT(*) FROM customer_accounts WHERE order_id = ?", {id}), (Lines{"1"}));
  }
}

}  // namespace
}  // namespace quelmar::testing
