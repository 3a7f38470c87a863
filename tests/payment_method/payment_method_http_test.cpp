// The payment-method routes over a real listener: the seed rows, the list's
// keys, the 409 of a taken name (compared exactly), the `active` default on
// a creation and on an update, and the body checks.
#include <gtest/gtest.h>

#include <string>

#include "tests/customer/sales_server.h"

namespace quelmar::testing {
namespace {

// Drives the payment-method routes through an HTTP client against a running server and checks both
// the answer and the stored row. Requests go in through c(), mostly with the headers from admin(),
// while server_ also gives SQL access for preparing rows and reading them back. Names reads the
// list route and Row reads the table, so a wrong answer can be told from a wrong write. GoogleTest
// builds a new fixture for each test, so each test starts from a new SalesServer. Within a test
// the order matters, because later expectations count on ids and rows left by earlier requests.
class PaymentMethodHttpTest : public ::testing::Test {
 protected:
  SalesServer server_;
  const HttpClient& c() { return server_.client(); }
  httpkit::Headers admin() { return server_.Admin(); }
  // Scans the raw JSON for each "name" key instead of parsing it, so the result keeps the order of
  // the list. The 8 is the length of the searched text, which puts the cut at the first character
  // of the value. A null list gives "".
  std::string Names(const std::string& query) {
    auto r = c().Get("/payment-methods" + query, admin());
    EXPECT_EQ(r.status, 200) << query << " " << r.body;
    std::string out;
    for (size_t at = r.body.find("\"name\":\""); at != std::string::npos; at = r.body.find("\"name\":\"", at + 1)) {
      out += r.body.substr(at + 8, r.body.find('"', at + 8) - at - 8) + ";";
    }
    return out;
  }
  // Reads the table past the routes and gives the columns joined by '|', such as "upi|1|0|0" for
  // name, active, priority and is_cash. A missing row gives "", which cannot match an expected
  // row.
  std::string Row(const std::string& name) {
    auto rows = server_.Query("SELECT name, active, priority, is_cash FROM payment_methods WHERE name = ?", {name});
    return rows.empty() ? "" : rows.front();
  }
};

TEST_F(PaymentMethodHttpTest, ListTheSeedRows) {
  // The text 'never' is no time, and the list must answer it as the zero time instead of failing.
  // The valid created_at beside it comes back in RFC 3339 form.
  server_.Exec("UPDATE payment_methods SET created_at = '2025-01-31 09:15:00', updated_at = 'never' WHERE id = 1");
  auto r = c().Get("/payment-methods?filter[id]=1", admin());
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body,
            "{\"payment_methods\":[{\"id\":1,\"name\":\"cash\",\"active\":true,\"priority\":0,\"is_cash\":false,"
            "\"created_at\":\"2025-01-31T09:15:00Z\",\"updated_at\":\"0001-01-01T00:00:00Z\"}],\"meta\":{\"total\":1}}\n");
  // With no match the list is null, not an empty array, and the status line of the answer is not
  // checked here.
  EXPECT_EQ(c().Get("/payment-methods?filter[name]=zzz", admin()).body,
            "{\"payment_methods\":null,\"meta\":{\"total\":0}}\n");

  // Makes cheque (id 3) inactive and moves cash (id 1) behind the rest, so the default order
  // becomes ids 2, 3, 4 at priority 0, then 1 at priority 2.
  server_.Exec("UPDATE payment_methods SET active = 0 WHERE id = 3; UPDATE payment_methods SET priority = 2 WHERE id = 1");
  // Edge cases of the query: "DESC" in capitals sorts ascending while " desc " is trimmed and
  // sorts descending, and an unknown sort key falls back to the default order. The name filter
  // ignores case and matches part of a name: CA finds card and cash, and the search for "sh"
  // leaves cash.
  struct Case {
    const char* query;
    const char* names;
  } cases[] = {
      {"", "card;cheque;bank transfer;cash;"},  // by priority, then id
      {"?sort[order_by]=name&sort[direction]=DESC", "bank transfer;card;cash;cheque;"},
      {"?sort[order_by]=name&sort[direction]=%20desc%20", "cheque;cash;card;bank transfer;"},
      {"?sort[order_by]=rank&sort[direction]=desc", "card;cheque;bank transfer;cash;"},
      {"?filter[active]=0", "cheque;"},
      {"?filter[active]=True&filter[priority]=2", "cash;"},
      {"?filter[is_cash]=f&page[limit]=1&page[number]=2", "cheque;"},
      {"?filter[id]=-2", ""},
      {"?filter[name]=CA&filter[search]=%20sh%20", "cash;"},
      {"?filter[search]=ch", "cheque;"},
      {"?foo=1", "card;cheque;bank transfer;cash;"},
  };
  for (const auto& k : cases) EXPECT_EQ(Names(k.query), k.names) << k.query;
}

TEST_F(PaymentMethodHttpTest, CreateAndTheTakenName) {
  auto taken = c().Post("/payment-methods", R"({"name":"card"})", admin());
  EXPECT_EQ(taken.status, 409);
  EXPECT_EQ(taken.body,
            "{\"message\":[\"payment method already exists: payment method with name 'card' already exists\"],"
            "\"status_code\":409}");
  // Names are compared exactly: another case is another method.
  auto upper = c().Post("/payment-methods", R"({"name":"Card"})", admin());
  EXPECT_EQ(upper.status, 201);
  // The four seed rows hold ids 1 to 4, so 5 also shows that the refused creation used up no id.
  EXPECT_EQ(upper.body, "{\"id\":5}\n");
  // Sharing a word with the existing "card" is no clash, since the whole name is compared.
  EXPECT_EQ(c().Post("/payment-methods", R"({"name":"credit card"})", admin()).status, 201);

  // `active` is true unless sent; priority 0 and the cash flag off.
  EXPECT_EQ(c().Post("/payment-methods", R"({"name":"upi"})", admin()).status, 201);
  EXPECT_EQ(Row("upi"), "upi|1|0|0");
  EXPECT_EQ(c().Post("/payment-methods", R"({"name":"upi2","active":false,"is_cash":true})", admin()).status, 201);
  EXPECT_EQ(Row("upi2"), "upi2|0|0|1");
  // A priority sent as a string is read as decimal, so "007" is stored as 7, and the unknown key
  // "extra" is ignored.
  EXPECT_EQ(c().Post("/payment-methods", R"({"name":"seven","priority":"007","extra":1})", admin()).status, 201);
  EXPECT_EQ(Row("seven"), "seven|1|7|0");
  // A created method carries real stamps.
  auto stamps = c().Get("/payment-methods?filter[name]=seven", admin());
  // The zero time would appear here if either stamp were left unset or unreadable.
  EXPECT_EQ(stamps.body.find("0001-01-01"), std::string::npos) << stamps.body;

  // Each answer is a fragment to be found in the body. The 20-digit priority exceeds the 64-bit
  // range in both forms but fails at different steps: the quoted one when its text is converted,
  // the bare one while the request is decoded.
  struct Case {
    const char* body;
    const char* answer;
  } cases[] = {
      {R"({"name":"x","priority":-1})", "\"status_code\":400"},
      {R"({"name":"x","priority":"-1"})", "\"status_code\":400"},
      {R"({"name":"x","priority":2.5})", "\"status_code\":400"},
      {R"({"name":""})", "String length must be greater than or equal to 1, name"},
      {R"({"active":true})", "name is required, (root)"},
      {R"({"name":"x","active":"yes"})", "Invalid type. Expected: boolean, given: string, active"},
      {R"({"name":"x","priority":"99999999999999999999"})",
       "[\"invalid priority value: \\\"99999999999999999999\\\" does not fit a 64-bit integer\"]"},
      {R"({"name":"x","priority":99999999999999999999})", "[\"failed to decode request: cannot decode priority"},
      {"not json", "not valid json content"},
  };
  for (const auto& k : cases) {
    auto r = c().Post("/payment-methods", k.body, admin());
    EXPECT_EQ(r.status, 400) << k.body;
    EXPECT_NE(r.body.find(k.answer), std::string::npos) << k.body << " " << r.body;
  }
  // Four seed rows plus Card, credit card, upi, upi2 and seven make 9, so none of the refused
  // bodies left a row.
  EXPECT_EQ(server_.Query("SELECT COUNT(*) FROM payment_methods"), (std::vector<std::string>{"9"}));
  // Decoding comes before the guard.
  EXPECT_EQ(c().Post("/payment-methods", R"({"name":""})").status, 400);
  // A valid body without the admin headers gets past decoding and is stopped by the guard.
  EXPECT_EQ(c().Post("/payment-methods", R"({"name":"y"})").status, 401);
}

TEST_F(PaymentMethodHttpTest, UpdateReplacesEveryValue) {
  // Gives row 2 values that differ from the defaults, so that the update below visibly resets
  // them, and fixed old stamps that would show a rewrite.
  server_.Exec("UPDATE payment_methods SET priority = 3, is_cash = 1, created_at = '2025-01-31 09:15:00',"
               " updated_at = '2025-02-01 10:00:00' WHERE id = 2");
  auto before = c().Get("/payment-methods?filter[id]=2", admin()).body;
  // Only the name: active false, priority 0, cash flag off; stamps kept.
  auto r = c().Put("/payment-methods/2", R"({"name":"card"})", admin());
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "{\"id\":2}\n");
  // An omitted `active` becomes false here, the opposite of a creation, where it becomes true.
  EXPECT_EQ(Row("card"), "card|0|0|0");
  auto after = c().Get("/payment-methods?filter[id]=2", admin()).body;
  // Compares the answers from created_at to their end, which covers both stamps and leaves out the
  // fields that were meant to change.
  EXPECT_EQ(after.substr(after.find("\"created_at\"")), before.substr(before.find("\"created_at\"")));
  EXPECT_EQ(server_.Query("SELECT created_at, updated_at FROM payment_methods WHERE id = 2"),
            (std::vector<std::string>{"2025-01-31 09:15:00|2025-02-01 10:00:00"}));

  // The body's id gives way to the path's.
  EXPECT_EQ(c().Put("/payment-methods/2", R"({"id":3,"name":"car","active":true,"priority":"4"})", admin()).status, 200);
  EXPECT_EQ(Row("car"), "car|1|4|0");
  // Row 3, named by the body's id, keeps its values, so the update went to row 2 alone.
  EXPECT_EQ(Row("cheque"), "cheque|1|0|0");

  // The two requests to "abc" show the order of the checks: with an empty name the body's error is
  // answered, and the path's error appears once the body is valid. An id without a row answers
  // 400, not 404.
  struct Case {
    const char* target;
    const char* body;
    int status;
    const char* answer;
  } cases[] = {
      {"/payment-methods/2", R"({"name":"cash"})", 409,
       "[\"payment method already exists: payment method with name 'cash' already exists\"]"},
      {"/payment-methods/99", R"({"name":"x"})", 400,
       "[\"payment method not found: failed to find payment method by id: record not found\"]"},
      {"/payment-methods/abc", R"({"name":"x"})", 400,
       "[\"invalid id in path: \\\"abc\\\" is not a decimal 64-bit integer\"]"},
      {"/payment-methods/abc", R"({"name":""})", 400, "String length must be greater than or equal to 1"},
      {"/payment-methods/2", R"({"name":"x","id":"2"})", 400, "Invalid type. Expected: integer, given: string, id"},
      {"/payment-methods/2", R"({"active":true})", 400, "name is required"},
  };
  for (const auto& k : cases) {
    auto put = c().Put(k.target, k.body, admin());
    EXPECT_EQ(put.status, k.status) << k.target << " " << k.body;
    EXPECT_NE(put.body.find(k.answer), std::string::npos) << k.target << " " << put.body;
  }
  // The refused updates, among them the one to the taken name "cash", must leave row 2 as it was.
  EXPECT_EQ(Row("car"), "car|1|4|0");
  EXPECT_EQ(c().Delete("/payment-methods/2", "", admin()).status, 405);
}

}  // namespace
}  // namespace quelmar::testing
