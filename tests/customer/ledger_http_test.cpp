// GET /customer/accounts over a real listener: its own query keys, read
// without a schema, in their order, and the ledger's filters.
#include <gtest/gtest.h>

#include <string>

#include "tests/customer/sales_server.h"

namespace quelmar::testing {
namespace {

// Sends requests to the ledger's list route and checks the answers for filters, sorting, paging
// and faulty query keys. The constructor inserts four entries with plain SQL once the server is
// up, and the tests then only read them. Most list checks reduce the JSON to its ids and total,
// such as "2 1 total=2", so row order and count are compared together.
class LedgerHttpTest : public ::testing::Test {
 protected:
  // The ids do not follow the dates: entry 4 is the oldest and entry 2 the newest. An answer
  // sorted by date would therefore differ from one sorted by id.
  LedgerHttpTest() {
    // id customer type amount order date
    server_.Exec(
        "INSERT INTO customer_accounts (id, customer_id, amount, type, order_id, date) VALUES"
        " (1, 5, 100, 'credit', 10, '2024-05-01 10:00:00+00:00'),"
        " (2, 5, 40.5, 'received', 10, '2024-06-03 08:30:00.25+00:00'),"
        " (3, 6, 7, 'credit', 11, '2024-05-20 12:00:00+00:00'),"
        " (4, 5, 1, 'credit', 12, '2023-05-02 00:00:00+00:00')");
  }
  std::string Ids(const std::string& query) {
    // The query is appended as written, so callers must percent-encode it themselves; a plain "+"
    // in an offset would be read as a blank.
    auto r = c().Get("/customer/accounts" + query, server_.Admin());
    EXPECT_EQ(r.status, 200) << query << " " << r.body;
    return IdsOf(r.body);
  }
  const HttpClient& c() { return server_.client(); }
  SalesServer server_;
};

TEST_F(LedgerHttpTest, ListAndFilters) {
  auto r = c().Get("/customer/accounts?filter[id]=2", server_.Admin());
  EXPECT_EQ(r.status, 200);
  // Pins the whole body, including the fraction of the second, the UTC "Z" and the closing
  // newline.
  EXPECT_EQ(r.body,
            "{\"customer_accounts\":[{\"id\":2,\"customer_id\":5,\"amount\":40.5,\"type\":\"received\",\"order_id\":10,"
            "\"date\":\"2024-06-03T08:30:00.25Z\"}],\"meta\":{\"total\":1}}\n");
  // An empty result is written as null, not as an empty array.
  EXPECT_EQ(c().Get("/customer/accounts?filter[customer_id]=99", server_.Admin()).body,
            "{\"customer_accounts\":null,\"meta\":{\"total\":0}}\n");
  // The total counts all matches, not the page: three credits exist, and a limit of 2 shows 4 and
  // 3. The search reaches the date text as well as the type; "2024-05" fits entries 1 and 3, and
  // the customer filter leaves 1.
  struct Case {
    const char* query;
    const char* ids;
  } cases[] = {
      {"", "4 3 2 1 total=4"},
      {"?order_by=id&order_by_dir=asc", "1 2 3 4 total=4"},
      {"?order_by=name&order_by_dir=asc", "1 2 3 4 total=4"},  // every key sorts by id
      {"?order_by=email", "4 3 2 1 total=4"},
      {"?filter[customer_id]=5&filter[search]=2024-05", "1 total=1"},
      {"?filter[search]=rec", "2 total=1"},
      {"?filter[type]=credit&page[limit]=2", "4 3 total=3"},
      {"?filter[order_id]=10", "2 1 total=2"},
      {"?filter[id]=-3", "4 3 2 1 total=4"},  // passes and narrows nothing
      // The same instant in another offset finds the entry stored in UTC.
      {"?filter[date]=2024-05-20T17:00:00%2B05:00", "3 total=1"},
      {"?filter[date]=2024-05-20T12:00:01Z", "total=0"},
      {"?foo=bar", "4 3 2 1 total=4"},
  };
  for (const auto& k : cases) EXPECT_EQ(Ids(k.query), k.ids) << k.query;
}

TEST_F(LedgerHttpTest, QueryKeysCheckedInOrder) {
  // Where two keys are wrong, only one is reported, and their place in the query does not decide
  // which. An unreadable order_id comes before the page number, that before the id, then
  // order_by_dir, then order_by.
  struct Case {
    const char* query;
    const char* answer;  // the whole message list
  } cases[] = {
      {"?order_by=amount", "[\"order_by 'amount' is not valid, allowed values `id`, `name`, `email` or `phone`\"]"},
      {"?order_by=id&order_by_dir=up", "[\"order_by_dir 'up' is not valid, allowed values `asc` or `desc`\"]"},
      {"?order_by_dir=up&order_by=amount", "[\"order_by_dir 'up' is not valid, allowed values `asc` or `desc`\"]"},
      {"?filter[id]=x&order_by_dir=up", "[\"id x is not valid\"]"},
      {"?filter[customer_id]=1.5", "[\"customer_id 1.5 is not valid\"]"},
      {"?page[number]=x&filter[id]=x", "[\"number x is not valid\"]"},
      {"?filter[order_id]=abc&page[number]=x",
       "[\"fail to unmarshal req {\\\"filter[order_id]\\\":\\\"abc\\\",\\\"page[number]\\\":\\\"x\\\"} to struct "
       "endpoint.GetCustomerAccountRequest{ID:0, CustomerId:0, Type:\\\"\\\", Date:0001-01-01T00:00:00Z, OrderId:0, "
       "Search:\\\"\\\", OrderBy:\\\"\\\", OrderDirection:\\\"\\\", Pagination:httpkit.Pagination{PageNumber:1, Limit:1000, Offset:0}} "
       "err filter[order_id]: abc is not an integer\"]"},
      {"?filter[date]=2024-05-01", "is not an RFC 3339 date-time\"]"},
  };
  for (const auto& k : cases) {
    auto r = c().Get(std::string("/customer/accounts") + k.query, server_.Admin());
    EXPECT_EQ(r.status, 400) << k.query;
    // Searches within the body because the list is part of a larger answer. The brackets in the
    // expected text prove that it holds a single message; the date case pins only the end.
    EXPECT_NE(r.body.find(k.answer), std::string::npos) << k.query << " " << r.body;
  }
  // Checked before the guard, which then refuses a user without the grant.
  EXPECT_EQ(c().Get("/customer/accounts?order_by=amount").status, 400);
  // This query is valid, so the request gets as far as the guard; the faulty one above was
  // answered 400 without any credentials.
  EXPECT_EQ(c().Get("/customer/accounts", {{"Authorization", server_.s().BearerFor(5, "clerk")}}).status, 401);
  EXPECT_EQ(c().Post("/customer/accounts", "{}", server_.Admin()).status, 405);
}

}  // namespace
}  // namespace quelmar::testing
