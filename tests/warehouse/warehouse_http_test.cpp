// The warehouse routes over a real listener: exact answers, the query and
// body checks, partial updates and the guard.
#include <gtest/gtest.h>

#include "tests/warehouse/stock_server.h"

namespace quelmar::testing {
namespace {

// Each test gets its own server and database, so the first warehouse posted has id 1, which the
// paths below rely on. The worker pool is never started here; these routes are tested without it.
class WarehouseHttpTest : public ::testing::Test {
 protected:
  StockServer server_;
  const HttpClient& c() { return server_.client(); }
  httpkit::Headers admin() { return server_.Admin(); }
};

TEST_F(WarehouseHttpTest, CreateListAndNullActivity) {
  auto empty = c().Get("/warehouse", admin());
  EXPECT_EQ(empty.status, 200);
  // An empty list is answered as null, not as [], and bodies end with a newline. The whole text is
  // compared, so either change would show.
  EXPECT_EQ(empty.body, "{\"warehouses\":null,\"meta\":{\"total\":0}}\n");

  auto created = c().Post("/warehouse", R"({"name":"Main","location":"Shop","priority":1})", admin());
  EXPECT_EQ(created.status, 201);
  EXPECT_EQ(created.body, "{\"id\":1}\n");
  // An activity that isn't given is stored as NULL, which is distinct from false, and the list
  // must return it as null.
  EXPECT_EQ(server_.Query("SELECT is_active FROM warehouses"), (std::vector<std::string>{"NULL"}));

  auto list = c().Get("/warehouse", admin());
  ASSERT_EQ(list.status, 200);
  // Only a part is compared, because the timestamps that follow in the answer differ from run to
  // run.
  EXPECT_NE(list.body.find("\"id\":1,\"name\":\"Main\",\"location\":\"Shop\",\"priority\":1,\"is_active\":null,"),
            std::string::npos)
      << list.body;
  EXPECT_NE(list.body.find("\"meta\":{\"total\":1}"), std::string::npos);
}

TEST_F(WarehouseHttpTest, SearchSortAndPaging) {
  for (const char* body : {R"({"name":"Mall","location":"North","priority":1})",
                           R"({"name":"Depot","location":"Karachi Main","priority":2,"is_active":true})",
                           R"({"name":"Shed","location":"South","priority":3})"}) {
    ASSERT_EQ(c().Post("/warehouse", body, admin()).status, 201);
  }
  // Turns a list answer into its ids in order plus the tail from "total" on. The marker is 6
  // characters long, so the id starts at at + 6 and runs to the next comma; this needs id to be
  // the first key of each warehouse and another key to follow it. An answer without "total" makes
  // substr throw.
  auto ids = [&](const std::string& query) {
    auto r = c().Get("/warehouse" + query, admin());
    EXPECT_EQ(r.status, 200) << r.body;
    std::string out;
    for (size_t at = r.body.find("{\"id\":"); at != std::string::npos; at = r.body.find("{\"id\":", at + 1)) {
      out += r.body.substr(at + 6, r.body.find(',', at) - at - 6) + " ";
    }
    return out + r.body.substr(r.body.find("\"total\""));
  };
  // The search ignores case and looks in name and location: "MA" finds Mall by name and Depot
  // through "Karachi Main". With no sort given, the higher id comes first.
  EXPECT_EQ(ids("?filter[search]=MA"), "2 1 \"total\":2}}\n");
  EXPECT_EQ(ids("?order_by=name&order_by_dir=asc"), "2 1 3 \"total\":3}}\n");
  EXPECT_EQ(ids("?order_by=phone"), "3 2 1 \"total\":3}}\n");
  // The second page of one, out of 3 2 1, is 2. The total still counts the 3 matches, not the rows
  // on the page.
  EXPECT_EQ(ids("?page[limit]=1&page[number]=2"), "2 \"total\":3}}\n");
}

TEST_F(WarehouseHttpTest, RefusedRequests) {
  ASSERT_EQ(c().Post("/warehouse", R"({"name":"A","location":"B","priority":1})", admin()).status, 201);
  // answer is searched for as a part of the body, so an empty one always matches and the DELETE
  // case checks its status alone. The two PUTs on "abc" fix the order of the checks: a bad body is
  // reported before a bad id. 18446744073709551615 would wrap to -1 as a signed 64-bit value, and
  // 9223372036854775808 is one above the largest.
  struct Case {
    const char* method;
    const char* target;
    const char* body;
    int status;
    const char* answer;  // a part of the answer body
  } cases[] = {
      {"POST", "/warehouse", R"({"name":"A","location":"B"})", 400, "[\"priority is required, (root)\"]"},
      {"POST", "/warehouse", R"({"name":"A","location":"B","priority":0})", 400, "Must be greater than or equal to 1"},
      {"POST", "/warehouse", R"({"name":"A","location":"B","priority":1,"code":"x"})", 400,
       "Additional property code is not allowed"},
      // Integers the schema admits but no 64-bit priority can hold: refused,
      // never stored as a wrapped (negative) priority that sales take from first.
      {"POST", "/warehouse", R"({"name":"A","location":"B","priority":1e300})", 500,
       "something went wrong while processing request"},
      {"POST", "/warehouse", R"({"name":"A","location":"B","priority":18446744073709551615})", 500,
       "something went wrong while processing request"},
      {"PUT", "/warehouse/1", R"({"priority":9223372036854775808})", 500,
       "something went wrong while processing request"},
      {"GET", "/warehouse?order_by=code", "", 400, "order_by 'code' is not valid"},
      {"GET", "/warehouse?order_by_dir=ASC", "", 400,
       "[\"order_by_dir 'ASC' is not valid, allowed values `asc` or `desc`\"]"},
      {"GET", "/warehouse?page[limit]=x", "", 400, "[\"limit x is not valid\"]"},
      {"PUT", "/warehouse/abc", R"({"name":"X"})", 400, "[\"id abc is not valid\"]"},
      {"PUT", "/warehouse/abc", R"({"name":""})", 400, "String length must be greater than or equal to 1"},
      {"PUT", "/warehouse/999", R"({"name":"X"})", 500, "something went wrong while processing request"},
      {"PUT", "/warehouse/0", R"({})", 500, "something went wrong while processing request"},
      {"DELETE", "/warehouse/1", "", 405, ""},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(std::string(k.method) + " " + k.target + " " + k.body);
    auto r = c().Send(k.method, k.target, k.body, admin());
    EXPECT_EQ(r.status, k.status);
    EXPECT_NE(r.body.find(k.answer), std::string::npos) << r.body;
  }
  // The requests all run against the one warehouse created at the top. That it is still A with
  // priority 1, and alone, shows that no refused request stored anything.
  EXPECT_EQ(server_.Query("SELECT name, priority FROM warehouses"), (std::vector<std::string>{"A|1"}));
}

TEST_F(WarehouseHttpTest, UpdateTakesOverOnlyWhatIsGiven) {
  ASSERT_EQ(c().Post("/warehouse", R"({"name":"A","location":"B","priority":4,"is_active":true})", admin()).status,
            201);
  auto r = c().Put("/warehouse/1", "{}", admin());
  EXPECT_EQ(r.status, 200);
  // The answer to an update is built from the request and the id in the path, not from the stored
  // row: fields that weren't given come back as empty values although the row still holds A, B and
  // 4.
  EXPECT_EQ(r.body,
            "{\"id\":1,\"name\":\"\",\"location\":\"\",\"priority\":0,\"is_active\":null,"
            "\"created_at\":\"0001-01-01T00:00:00Z\",\"updated_at\":\"0001-01-01T00:00:00Z\"}\n");
  // A given false must be stored, unlike an absent value. The update of the name after it leaves
  // the 0 in place, while location and priority still come from the creation.
  ASSERT_EQ(c().Put("/warehouse/1", R"({"is_active":false})", admin()).status, 200);
  ASSERT_EQ(c().Put("/warehouse/1", R"({"name":"X"})", admin()).status, 200);
  EXPECT_EQ(server_.Query("SELECT name, location, priority, is_active FROM warehouses"),
            (std::vector<std::string>{"X|B|4|0"}));
}

TEST_F(WarehouseHttpTest, GuardedByTokenAndPermission) {
  EXPECT_EQ(c().Get("/warehouse").status, 401);
  auto clerk = server_.s().BearerFor(5, "clerk");
  // The body is valid on purpose: an invalid one would be answered with 400 before the permission
  // is looked at. A clerk without the permission gets 401, the same status as a request with no
  // token.
  EXPECT_EQ(c().Post("/warehouse", R"({"name":"A","location":"B","priority":1})", {{"Authorization", clerk}}).status,
            401);
  // A bad request answers 400 before any token check.
  EXPECT_EQ(c().Post("/warehouse", R"({"name":"A"})").status, 400);
}

}  // namespace
}  // namespace quelmar::testing
