// GET /summary against the real server, over sales, payments, returns,
// purchases, supplier payments and expenses seeded by SQL: the totals of a
// range, the user scope, the balance and the refusals.
#include <string>

#include <gtest/gtest.h>

#include "tests/support/http_client.h"
#include "tests/support/server_process.h"

namespace quelmar::testing {
namespace {

// Users 2 and 3 each sell on 5 March 2024 (UTC); user 2 also on 7 March.
constexpr char kDocuments[] = R"(
  INSERT INTO users (id, username, password, full_name) VALUES (2, 'seller', '', 'S'), (3, 'other', '', 'O');
  INSERT INTO sales_orders (id, user_id, order_total, discount, paid_by_customer, status, date) VALUES
    (1, 2, 1000, 10, 900, 'done', '2024-03-05 10:00:00+00:00'),
    (2, 3, 500, 0, 500, 'cancelled', '2024-03-05 12:00:00+00:00'),
    (3, 2, 700, 0, 0, 'done', '2024-03-07 10:00:00+00:00');
  INSERT INTO sales_order_payments (order_id, user_id, amount, payment_method_name, created_at) VALUES
    (1, 2, 600, 'Cash', '2024-03-05 10:00:00+00:00'),
    (1, 2, 300, 'Card', '2024-03-05 10:00:00+00:00'),
    (2, 3, 500, 'Cash', '2024-03-05 12:00:00+00:00');
  INSERT INTO sales_returns (id, order_id, user_id, return_date, total_qty, total_amount) VALUES
    (1, 1, 2, '2024-03-05 15:00:00+00:00', 2, 150),
    (2, 2, 3, '2024-03-05 16:00:00+00:00', 1, 50);
  INSERT INTO purchases (id, supplier_id, user_id, type, invoice_reference, invoice_amount, shipping_cost, status, date)
    VALUES (1, 1, 3, 'purchase', 'INV-1', 800, 20, 'done', '2024-03-05 11:00:00+00:00');
  INSERT INTO supplier_accounts (supplier_id, transaction_type, reference_type, reference_id, amount, payment_method, date)
    VALUES (1, 'payment', 'purchase', 1, -400, 'Cash', '2024-03-05 11:00:00+00:00');
  INSERT INTO expenses (user_id, amount, date) VALUES (2, 100, '2024-03-05 09:00:00+00:00');
  INSERT INTO expenses (user_id, amount, date) VALUES (3, 40, '2024-03-05 20:00:00+00:00');
  INSERT INTO expenses (user_id, amount, date, deleted_at) VALUES (2, 999, '2024-03-05 09:30:00+00:00', '2024-03-06');
)";

// The tests of this suite share one server and one set of seeded rows. That works because they
// send GET requests and one POST that is refused, so none of them changes what another adds up.
class SummaryRoute : public ::testing::Test {
 protected:
  // Runs once, before the first test. The rows go in before Start, so the tables must exist as
  // soon as the ServerProcess is built. ExecElsewhere returns an empty text on success; with any
  // other text ASSERT_EQ returns from here and the server is not started.
  static void SetUpTestSuite() {
    server_ = new ServerProcess();
    ASSERT_EQ(server_->ExecElsewhere(kDocuments), "");
    server_->Start();
  }
  // The suite owns the server through a raw pointer, so it is deleted here and the pointer
  // cleared.
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  // The query is appended as it stands: the caller writes the question mark and the percent codes,
  // such as %2B for the plus sign of an offset. An empty header list sends no token.
  static HttpResponse Get(const std::string& query, const httpkit::Headers& headers) {
    return HttpClient(server_->port()).Get("/summary" + query, headers);
  }
  static httpkit::Headers Admin() { return {{"Authorization", "Bearer " + TokenFor(1, "admin")}}; }
  static ServerProcess* server_;
};
ServerProcess* SummaryRoute::server_ = nullptr;

// The second closing brace closes the whole answer, so this piece has to come last. The seed has
// no customer advances, hence the zeros.
constexpr char kZeroAdvances[] = R"("customer_advance_summary":{"total_advance_received":0,"total_credit_given":0}})";

TEST_F(SummaryRoute, AddsUpTheTotalsOfTheRange) {
  // The ledger keeps the supplier payment as -400 and the answer gives it as 400. User 3 made the
  // purchase, yet the same piece is expected when the filter names user 2.
  const std::string all_purchases =
      R"("purchase_summary":{"purchase_invoice_total":800,"total_paid_to_suppliers":400,"total_shipping_cost":20,)"
      R"("payment_methods_summary":[{"total_amount":400,"payment_method_name":"Cash"}]},)";
  // Without purchases in the range the sums are 0, but the list of payment methods is null, not an
  // empty array.
  const std::string no_purchases =
      R"("purchase_summary":{"purchase_invoice_total":0,"total_paid_to_suppliers":0,"total_shipping_cost":0,)"
      R"("payment_methods_summary":null},)";
  // The cancelled order counts too: 1000 + 500 gives 1500 for 5 March, and its payment makes the
  // cash 600 + 500 = 1100. Expenses are 100 + 40 = 140, without the deleted 999. For user 2 the
  // balance is 1000 - 400 - 100 - 150 = 350. Equal bounds at midnight mean the whole day, while
  // the lone end in the fifth case is not widened.
  struct Case {
    const char* query;
    std::string answer;
  } cases[] = {
      // The whole of 5 March: balance 1500 - 400 - 140 - 200.
      {"?filter[date_from]=2024-03-05T00:00:00Z&filter[date_to]=2024-03-05T00:00:00Z",
       R"({"expense":140,"shop_account_balance":760,"sales_summary":{"total_sales":1500,"total_orders":2,)"
       R"("total_paid_by_customer":1400,"total_discount":10,"return_amount_for_these_orders":200,)"
       R"("payment_methods_summary":[{"total_amount":300,"payment_method_name":"Card"},)"
       R"({"total_amount":1100,"payment_method_name":"Cash"}]},)" +
           all_purchases + R"("return_summary":{"total_returns":2,"total_qty":3,"total_amount":200},)" +
           kZeroAdvances},
      // One user's expenses, sales and returns; the purchases of all users.
      {"?filter[date_from]=2024-03-05T00:00:00Z&filter[date_to]=2024-03-05T00:00:00Z&filter[user_id]=2",
       R"({"expense":100,"shop_account_balance":350,"sales_summary":{"total_sales":1000,"total_orders":1,)"
       R"("total_paid_by_customer":900,"total_discount":10,"return_amount_for_these_orders":150,)"
       R"("payment_methods_summary":[{"total_amount":300,"payment_method_name":"Card"},)"
       R"({"total_amount":600,"payment_method_name":"Cash"}]},)" +
           all_purchases + R"("return_summary":{"total_returns":1,"total_qty":2,"total_amount":150},)" +
           kZeroAdvances},
      // Bounds in +05:00: 5 March there ends at 19:00 UTC, so the expense
      // stored at 20:00 UTC (6 March there) is left out.
      {"?filter[date_from]=2024-03-05T00:00:00%2B05:00&filter[date_to]=2024-03-05T00:00:00%2B05:00",
       R"({"expense":100,"shop_account_balance":800,"sales_summary":{"total_sales":1500,"total_orders":2,)"
       R"("total_paid_by_customer":1400,"total_discount":10,"return_amount_for_these_orders":200,)"
       R"("payment_methods_summary":[{"total_amount":300,"payment_method_name":"Card"},)"
       R"({"total_amount":1100,"payment_method_name":"Cash"}]},)" +
           all_purchases + R"("return_summary":{"total_returns":2,"total_qty":3,"total_amount":200},)" +
           kZeroAdvances},
      // From an instant on.
      {"?filter[date_from]=2024-03-06T00:00:00Z",
       R"({"expense":0,"shop_account_balance":700,"sales_summary":{"total_sales":700,"total_orders":1,)"
       R"("total_paid_by_customer":0,"total_discount":0,"return_amount_for_these_orders":0,)"
       R"("payment_methods_summary":null},)" +
           no_purchases + R"("return_summary":{"total_returns":0,"total_qty":0,"total_amount":0},)" + kZeroAdvances},
      // A lone end at midnight stays at that midnight: nothing before it.
      {"?filter[date_to]=2024-03-05T00:00:00Z",
       R"({"expense":0,"shop_account_balance":0,"sales_summary":{"total_sales":0,"total_orders":0,)"
       R"("total_paid_by_customer":0,"total_discount":0,"return_amount_for_these_orders":0,)"
       R"("payment_methods_summary":null},)" +
           no_purchases + R"("return_summary":{"total_returns":0,"total_qty":0,"total_amount":0},)" + kZeroAdvances},
      // Expenses above the sales: a negative balance.
      {"?filter[date_from]=2024-03-05T19:30:00Z&filter[date_to]=2024-03-05T21:00:00Z",
       R"({"expense":40,"shop_account_balance":-40,"sales_summary":{"total_sales":0,"total_orders":0,)"
       R"("total_paid_by_customer":0,"total_discount":0,"return_amount_for_these_orders":0,)"
       R"("payment_methods_summary":null},)" +
           no_purchases + R"("return_summary":{"total_returns":0,"total_qty":0,"total_amount":0},)" + kZeroAdvances},
  };
  for (const auto& k : cases) {
    HttpResponse r = Get(k.query, Admin());
    EXPECT_EQ(r.status, 200) << k.query << " " << r.body;
    // The whole text is compared, so the order of the keys, the null lists and the closing line
    // feed count as well.
    EXPECT_EQ(r.body, k.answer + "\n") << k.query;
  }
}

// Unknown keys and a text such as yesterday fail the schema; a bare 2024-03-05 gets past the
// format check and fails when the value is read. A user filter alone is not enough without a date
// bound, and an id of twenty nines does not fit 64 bits. The last row is the exception: an empty
// user id means no filter, so the expense is 140 for both users, where user 2 alone would give
// 100.
TEST_F(SummaryRoute, RefusesWhatTheSchemaOrTheValuesDoNotAdmit) {
  struct Case {
    const char* query;
    int status;
    const char* part;  // of the answer
  } cases[] = {
      {"", 400, "\"status_code\":400"},
      {"?filter[user_id]=2", 400, "\"status_code\":400"},
      {"?filter[date_from]=2024-03-05T00:00:00Z&page[limit]=5", 400, "page[limit]"},
      {"?filter[date_from]=2024-03-05T00:00:00Z&x=1", 400, "Additional property x is not allowed"},
      {"?filter[date_from]=2024-03-05", 400, R"({"message":["dateFrom 2024-03-05 is not valid"],"status_code":400})"},
      {"?filter[date_to]=yesterday", 400, "Does not match format 'date-time', filter[date_to]"},
      {"?filter[date_from]=2024-03-05T00:00:00Z&filter[user_id]=abc", 400,
       R"({"message":["user_id abc is not valid"],"status_code":400})"},
      {"?filter[date_from]=2024-03-05T00:00:00Z&filter[user_id]=99999999999999999999", 400,
       "user_id 99999999999999999999 is not valid"},
      {"?filter[date_from]=2024-03-05T00:00:00Z&filter[user_id]=", 200, "\"expense\":140"},
  };
  for (const auto& k : cases) {
    HttpResponse r = Get(k.query, Admin());
    EXPECT_EQ(r.status, k.status) << k.query << " " << r.body;
    EXPECT_NE(r.body.find(k.part), std::string::npos) << k.query << " " << r.body;
  }
}

TEST_F(SummaryRoute, NeedsTheSummaryReadGrant) {
  const std::string query = "?filter[date_from]=2024-03-05T00:00:00Z";
  // A missing token and a token without the grant both give 401, so the body is checked for the
  // second.
  EXPECT_EQ(Get(query, {}).status, 401);
  HttpResponse clerk = Get(query, {{"Authorization", "Bearer " + server_->UserToken(8, "clerk")}});
  EXPECT_EQ(clerk.status, 401);
  EXPECT_EQ(clerk.body,
            R"({"message":"you are not allowed to access this resource, please check permissions","status_code":401})");
  // The query is decoded before the token is checked.
  EXPECT_EQ(Get("", {}).status, 400);
  EXPECT_EQ(HttpClient(server_->port()).Post("/summary" + query, "{}", Admin()).status, 405);
}

// A total whose table cannot be read ends the request as a server error,
// logged under the name of that total.
TEST(SummaryFailures, NameTheTotalThatFailed) {
  // This test takes its own server because it renames tables while the server runs, which would
  // break the shared one. No documents are seeded.
  ServerProcess server;
  server.Start();
  // The sales total reads the returns' amounts too: the returns' own total
  // is broken by a column only it reads.
  struct Case {
    // The next field must undo this statement exactly: three cases use the table name gone, so a
    // rename left in place would make the following one fail.
    const char* breaks;
    const char* mends;
    const char* message;
  } cases[] = {
      {"ALTER TABLE expenses RENAME TO gone", "ALTER TABLE gone RENAME TO expenses",
       "failed to fetch expense for request"},
      {"ALTER TABLE sales_orders RENAME TO gone", "ALTER TABLE gone RENAME TO sales_orders",
       "failed to fetch sales summary for request"},
      {"ALTER TABLE purchases RENAME TO gone", "ALTER TABLE gone RENAME TO purchases",
       "failed to fetch purchase summary for request"},
      {"ALTER TABLE sales_returns RENAME COLUMN total_qty TO gone",
       "ALTER TABLE sales_returns RENAME COLUMN gone TO total_qty", "failed to fetch sales return summary for request"},
  };
  const httpkit::Headers admin{{"Authorization", "Bearer " + TokenFor(1, "admin")}};
  for (const auto& k : cases) {
    ASSERT_EQ(server.ExecElsewhere(k.breaks), "") << k.breaks;
    HttpResponse r = HttpClient(server.port()).Get("/summary?filter[date_from]=2024-03-05T00:00:00Z", admin);
    EXPECT_EQ(r.status, 500) << k.breaks << " " << r.body;
    // Both streams are searched, so it does not matter which one the server logs to. None of the
    // four messages contains another, so a line from an earlier case cannot pass for the current
    // one.
    const std::string log = server.Stdout() + server.Stderr();
    EXPECT_NE(log.find(k.message), std::string::npos) << k.breaks << " " << log;
    ASSERT_EQ(server.ExecElsewhere(k.mends), "") << k.mends;
    // The same request works again after the repair, which shows that the 500 came from the break
    // and that the server lived through it.
    EXPECT_EQ(HttpClient(server.port()).Get("/summary?filter[date_from]=2024-03-05T00:00:00Z", admin).status, 200)
        << k.mends;
  }
}

}  // namespace
}  // namespace quelmar::testing
