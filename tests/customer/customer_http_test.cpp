// The customer routes over a real listener: balances from the ledger, the
// list's filters and sorting, the query and body checks, partial updates,
// customers without e-mail, and the CSV download byte for byte.
#include <gtest/gtest.h>

#include <string>

#include "tests/customer/sales_server.h"

namespace quelmar::testing {
namespace {

// GoogleTest builds a new fixture for each test, so each has its own server, which starts with the
// seeded customer 1. The expected ids rely on this: the first customer a test creates gets id 2.
// Requests go through the HTTP client, while Exec and Query reach the database directly to prepare
// rows or to see what was stored.
class CustomerHttpTest : public ::testing::Test {
 protected:
  SalesServer server_;
  const HttpClient& c() { return server_.client(); }
  httpkit::Headers admin() { return server_.Admin(); }

  int64_t Create(const std::string& body) {
    auto r = c().Post("/customer", body, admin());
    EXPECT_EQ(r.status, 201) << body << " " << r.body;
    // The answer looks like {"id":2}: substr(6) skips the six characters before the number and
    // stoll stops at the brace. After a failed request the result is 0, with the failure already
    // recorded.
    return r.status == 201 ? std::stoll(r.body.substr(6)) : 0;
  }
  // Gives the ids in the order of the list, then the total, as in "4 3 total=6". The total counts
  // the matches on all pages, not just those shown.
  std::string Ids(const std::string& query) {
    auto r = c().Get("/customer" + query, admin());
    EXPECT_EQ(r.status, 200) << query << " " << r.body;
    return IdsOf(r.body);
  }
  // Writes a ledger row directly. The type decides the sign: credit raises the balance and
  // received lowers it.
  void Book(int64_t customer, const char* amount, const char* type) {
    server_.Exec("INSERT INTO customer_accounts (customer_id, amount, type, order_id, date) VALUES (" +
                 std::to_string(customer) + ", " + amount + ", '" + type + "', 1, '2024-05-01 10:00:00+00:00')");
  }
};

TEST_F(CustomerHttpTest, ListWithBalances) {
  auto seeded = c().Get("/customer", admin());
  EXPECT_EQ(seeded.status, 200);
  EXPECT_EQ(seeded.body,
            "{\"customers\":[{\"id\":1,\"name\":\"Walk In Customer\",\"email\":\"walk-in-customer@quelmar.invalid\","
            "\"phone\":\"999999\",\"address\":\"no-address\",\"balance\":0}],\"meta\":{\"total\":1}}\n");

  const int64_t credit = Create(R"({"name":"Credit","phone":"100","email":"credit@example.com"})");
  const int64_t received = Create(R"({"name":"Received","phone":"101"})");
  const int64_t equal = Create(R"({"name":"Equal","phone":"102"})");
  const int64_t mixed = Create(R"({"name":"Mixed","phone":"103"})");
  const int64_t none = Create(R"({"name":"None","phone":"104"})");
  // The balances follow as credit less received: 12.5 for Credit, -20 for Received, 100 - 100 = 0
  // for Equal and 100 + 30 - 50 = 80 for Mixed. None gets no row and still lists as 0.
  Book(credit, "12.5", "credit");
  Book(received, "20", "received");
  Book(equal, "100", "credit");
  Book(equal, "100", "received");
  Book(mixed, "100", "credit");
  Book(mixed, "30", "credit");
  Book(mixed, "50", "received");

  auto r = c().Get("/customer?filter[id]=" + std::to_string(received), admin());
  EXPECT_EQ(r.body,
            "{\"customers\":[{\"id\":3,\"name\":\"Received\",\"email\":\"\",\"phone\":\"101\",\"address\":\"\","
            "\"balance\":-20}],\"meta\":{\"total\":1}}\n");
  // Collects the balances as they are printed, in list order. The key with its quotes and colon is
  // 10 characters long, and the value runs up to the closing brace because balance is the last
  // member of a customer.
  auto balances = [&](const std::string& query) {
    auto list = c().Get("/customer" + query, admin());
    std::string out;
    for (size_t at = list.body.find("\"balance\":"); at != std::string::npos;
         at = list.body.find("\"balance\":", at + 1)) {
      out += list.body.substr(at + 10, list.body.find('}', at) - at - 10) + " ";
    }
    return out;
  };
  // Newest first by default: none, mixed, equal, received, credit, walk-in.
  EXPECT_EQ(balances(""), "0 80 0 -20 12.5 0 ");
  (void)none;

  // By balance: customers without ledger rows come last descending and
  // first ascending; ties (equal's 0 among them) by id in the same direction.
  EXPECT_EQ(Ids("?sort[order_by]=balance&sort[direction]=desc"), "5 2 4 3 6 1 total=6");
  EXPECT_EQ(Ids("?sort[order_by]=balance&sort[direction]=asc"), "1 6 3 4 2 5 total=6");
  // The full order is 5 2, 4 3, 6 1 in pages of two, so page 2 holds 4 and 3 while the total stays
  // at 6.
  EXPECT_EQ(Ids("?sort[order_by]=balance&sort[direction]=desc&page[limit]=2&page[number]=2"), "4 3 total=6");
  // A sort key outside the list, or a direction alone, lists newest first.
  EXPECT_EQ(Ids("?sort[order_by]=password"), "6 5 4 3 2 1 total=6");
  EXPECT_EQ(Ids("?sort[direction]=asc"), "6 5 4 3 2 1 total=6");
  EXPECT_EQ(Ids("?sort[order_by]=name&sort[direction]=asc"), "2 4 5 6 3 1 total=6");
  EXPECT_EQ(Ids("?filter[name]=zzz"), "total=0");
  // A list without matches is null in the JSON, not an empty array; clients see this difference.
  EXPECT_EQ(c().Get("/customer?filter[name]=zzz", admin()).body, "{\"customers\":null,\"meta\":{\"total\":0}}\n");
}

TEST_F(CustomerHttpTest, FiltersAndSearch) {
  // Ids 2..13; 5 is "Ali", 12 has a phone with a blank.
  for (int i = 2; i <= 13; ++i) {
    std::string name = i == 5 ? "Ali" : "C" + std::string(1, char('a' + i));
    // The other phones are 7 followed by eleven times the id, such as 7110 for 10 and 7121 for 11.
    // Changing the pattern changes which rows the digit searches below find.
    std::string phone = i == 12 ? "030 12" : i == 7 ? "0345" : "7" + std::to_string(i * 11);
    // The returned id is not kept: the table below counts on i being the id, so no customer may be
    // created before this loop.
    Create("{\"name\":\"" + name + "\",\"phone\":\"" + phone + "\",\"email\":\"m" + std::to_string(i) +
           "@example.com\"}");
  }
  // A numeric phone or search text loses its blanks and is read as a number, so leading zeros go
  // as well; its digits are then looked for in the stored text, which keeps its blanks. Names
  // match in either case of letters, and a negative id filters nothing, which leaves all 13
  // customers.
  struct Case {
    const char* query;
    const char* ids;
  } cases[] = {
      {"?filter[phone]=0%2045", "7 total=1"},         // "0 45" is 45
      {"?filter[phone]=030%2012", "total=0"},         // 3012, which "030 12" does not contain
      {"?filter[phone]=3%200", "12 total=1"},          // "3 0" is 30, found in "030 12"
      {"?filter[search]=12", "12 11 total=2"},        // id 12, and the phone 7121 of 11
      {"?filter[search]=00", "12 10 7 total=3"},       // 0: the e-mail m10@..., the phones 7110, 030 12, 0345
{"?filter[search]=%20%20", "12 10 7 total=3"},   // blanks only are 0 too
      {"?filter[search]=ali&filter[id]=5", "5 total=1"},
      {"?filter[search]=ali&filter[id]=6", "total=0"},
      {"?filter[id]=-3&page[limit]=2", "13 12 total=13"},
      {"?filter[email]=m1", "13 12 11 10 total=4"},
      {"?filter[name]=AL", "5 1 total=2"},  // Ali, Walk In Customer
  };
  for (const auto& k : cases) EXPECT_EQ(Ids(k.query), k.ids) << k.query;
}

TEST_F(CustomerHttpTest, RefusedRequests) {
  // This customer holds phone 1, which the POST with the same phone runs into, and has the id that
  // the DELETE names.
  ASSERT_EQ(Create(R"({"name":"A","phone":"1"})"), 2);
  struct Case {
    const char* method;
    const char* target;
    const char* body;
    int status;
    // Looked for anywhere in the body, so it may be a fragment. An empty one matches any body,
    // which leaves the status as the check.
    const char* answer;
  } cases[] = {
      {"GET", "/customer?filter[id]=abc", "", 400, "{\"message\":[\"id abc is not valid\"],\"status_code\":400}"},
      {"GET", "/customer?filter[name]=", "", 400, "String length must be greater than or equal to 1, filter[name]"},
      {"GET", "/customer?filter[foo]=1", "", 400, "Additional property filter[foo] is not allowed, (root)"},
      {"GET", "/customer?sort[direction]=up", "", 400, "sort[direction]"},
      {"GET", "/customer?page[limit]=x", "", 400, "[\"limit x is not valid\"]"},
      {"GET", "/customer/download?filter[id]=abc", "", 400, "[\"id abc is not valid\"]"},
      {"POST", "/customer", R"({"name":"B"})", 400, "phone is required, (root)"},
      {"POST", "/customer", R"({"name":"B","phone":"2","email":"not-an-address"})", 400, "email"},
      {"POST", "/customer", R"({"name":"B","phone":"2","age":3})", 400, "Additional property age is not allowed"},
      {"POST", "/customer", R"({"name":"B","phone":"1"})", 500, "something went wrong while processing request"},
      {"PUT", "/customer/999", R"({"name":"X"})", 400,
       "{\"message\":[\"customer not found with id 999, customer Not Found\"],\"status_code\":400}"},
      {"PUT", "/customer/0", R"({"name":"X"})", 400, "[\"customer not found with id 0, customer Not Found\"]"},
      {"PUT", "/customer/abc", R"({"name":"X"})", 400, "[\"id abc is not valid\"]"},
      {"PUT", "/customer/abc", R"({"name":5})", 400, "Invalid type. Expected: string, given: integer"},
      {"DELETE", "/customer/2", "", 405, ""},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(std::string(k.method) + " " + k.target + " " + k.body);
    // With both a bad id and a bad body, the PUT to abc answers about the body, which shows that
    // the body is checked first.
    auto r = c().Send(k.method, k.target, k.body, admin());
    EXPECT_EQ(r.status, k.status);
    EXPECT_NE(r.body.find(k.answer), std::string::npos) << r.body;
  }
  // After all the refusals the table still holds the two rows from before, so none of the requests
  // left anything behind.
  EXPECT_EQ(server_.Query("SELECT id, name FROM customers"), (std::vector<std::string>{"1|Walk In Customer", "2|A"}));
  // Decoding comes before the guard; the guard then refuses.
  EXPECT_EQ(c().Get("/customer?filter[id]=abc").status, 400);
  EXPECT_EQ(c().Get("/customer").status, 401);
  // A bearer token made for a clerk gets the same 401 as a request with none.
  EXPECT_EQ(c().Post("/customer", R"({"name":"B","phone":"3"})", {{"Authorization", server_.s().BearerFor(5, "clerk")}})
                .status,
            401);
}

TEST_F(CustomerHttpTest, CustomersWithoutEmailAndUpdates) {
  // Neither stores an e-mail, so the unique key refuses neither.
  const int64_t a = Create(R"({"name":"A","phone":"11"})");
  const int64_t b = Create(R"({"name":"B","phone":"12"})");
  // A unique key admits several NULLs but only one empty string, so a missing e-mail has to be
  // stored as NULL for the second customer to get in.
  EXPECT_EQ(server_.Query("SELECT id FROM customers WHERE email IS NULL ORDER BY id"),
            (std::vector<std::string>{std::to_string(a), std::to_string(b)}));
  // The same e-mail twice is refused.
  Create(R"({"name":"C","phone":"13","email":"c@example.com"})");
  EXPECT_EQ(c().Post("/customer", R"({"name":"D","phone":"14","email":"c@example.com"})", admin()).status, 500);

  // Marks both times with known values: any update must replace 'old', while created_at has to
  // keep its instant.
  server_.Exec("UPDATE customers SET updated_at = 'old', created_at = '2020-01-02 03:04:05' WHERE id = " + std::to_string(a));
  auto r = c().Put("/customer/" + std::to_string(a), R"({"name":"X"})", admin());
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "{\"id\":" + std::to_string(a) + "}\n");
  auto row = server_.Query("SELECT name, email IS NULL, phone, address, created_at, updated_at != 'old' FROM customers"
                           " WHERE id = ?",
                           {a});
  // Only the name was sent, so the e-mail is still NULL and the phone still 11; the final 1 says
  // that updated_at was rewritten.
  EXPECT_EQ(row, (std::vector<std::string>{"X|1|11||2020-01-02 03:04:05+00:00|1"}));
  // A body without any member is a valid update and leaves the fields as they were.
  EXPECT_EQ(c().Put("/customer/" + std::to_string(a), "{}", admin()).status, 200);
  EXPECT_EQ(c().Put("/customer/" + std::to_string(a), R"({"email":"a@example.com","address":"Main St"})", admin()).status,
            200);
  EXPECT_EQ(server_.Query("SELECT name, email, phone, address FROM customers WHERE id = ?", {a}),
            (std::vector<std::string>{"X|a@example.com|11|Main St"}));
  // The phone of another customer is refused, and nothing changes.
  EXPECT_EQ(c().Put("/customer/" + std::to_string(a), R"({"phone":"12","name":"Y"})", admin()).status, 500);
  // The name sent along with the refused phone is not stored either: the update takes effect as a
  // whole or not at all.
  EXPECT_EQ(server_.Query("SELECT name, phone FROM customers WHERE id = ?", {a}), (std::vector<std::string>{"X|11"}));
}

TEST_F(CustomerHttpTest, DownloadIsTheWholeListAsCsv) {
  auto header_only = c().Get("/customer/download?filter[name]=zzz", admin());
  EXPECT_EQ(header_only.status, 200);
  EXPECT_EQ(header_only.Header("Content-Type"), "text/csv");
  EXPECT_EQ(header_only.Header("Content-Disposition"), "attachment; filename=customers_report.csv");
  // Without matches the download is still a good file with its header line, where the list would
  // answer null.
  EXPECT_EQ(header_only.body, "ID,Name,Email,Phone,Address,Balance\n");

  const int64_t comma = Create(R"({"name":"Smith, John","phone":"0300 1","address":"Says \"hi\""})");
  const int64_t owed = Create(R"({"name":" Lead","phone":"2","email":"l@example.com","address":"a\nb"})");
  Book(comma, "20", "received");
  Book(owed, "12.5", "credit");
  // This makes the balance 12.5004, which the file shows as 12.500, since it prints three
  // decimals.
  Book(owed, "0.0004", "credit");
  // The sort order applies to the download but the page limit does not: all three customers come
  // back despite a limit of 1.
  auto r = c().Get("/customer/download?page[limit]=1&sort[order_by]=id&sort[direction]=asc", admin());
  EXPECT_EQ(r.status, 200);
  // Quotes appear around the name with a comma, the address with quotes, the name with a leading
  // blank and the address with a line feed. The missing e-mail is an empty cell.
  EXPECT_EQ(r.body,
            "ID,Name,Email,Phone,Address,Balance\n"
            "1,Walk In Customer,walk-in-customer@quelmar.invalid,999999,no-address,0.000\n"
            "2,\"Smith, John\",,0300 1,\"Says \"\"hi\"\"\",-20.000\n"
            "3,\" Lead\",l@example.com,2,\"a\nb\",12.500\n");
}

}  // namespace
}  // namespace quelmar::testing
