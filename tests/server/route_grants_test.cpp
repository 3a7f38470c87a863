// Every guarded route of the real server against every single grant: no
// token, a user holding exactly one pair (each pair of the catalogue, and
// ("settings", "update")), and the administrator. Only the route's own pair
// and the administrator get past the check.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <regex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "cmd/server/server.h"
#include "internal/database/database.h"
#include "tests/schema/migrations_fixture.h"
#include "tests/support/http_client.h"
#include "tests/support/server_process.h"
#include "tests/support/temp_dir.h"

namespace quelmar {
namespace {

using testing::HttpClient;
using testing::HttpResponse;
using testing::ServerProcess;

// Rows that leave out `multipart` get false. `target` is a concrete path such as "/user/2", not
// the mounted pattern.
struct Route {
  std::string method, target, body;
  std::string resource, action;  // the pair that guards it
  bool multipart = false;        // checked on the head, before the body
};

// Bodies that decode, so that every answer comes from the check (the
// wrapper runs after the decoder).
const Route kRoutes[] = {
    {"GET", "/permission", "", "user", "read"},
    {"GET", "/user", "", "user", "read"},
    {"POST", "/user", R"({"username":"made","full_name":"M","password":"pw","permissions":{}})", "user", "create"},
    {"PUT", "/user/2", R"({"full_name":"Target","permissions":{}})", "user", "update"},
    {"GET", "/settings", "", "settings", "read"},
    {"PUT", "/settings", "{}", "settings", "update"},
    {"POST", "/settings/logo-image", "--x--\r\n", "settings", "update", true},
    {"GET", "/product", "", "product", "read"},
    {"POST", "/product", R"({"name":"Pen","base_price":1})", "product", "create"},
    {"PUT", "/product/1", R"({"name":"Pen","base_price":1})", "product", "update"},
    {"GET", "/product/download", "", "product", "read"},
    {"POST", "/product/upload", "--x--\r\n", "product", "create", true},
    {"GET", "/options", "", "product", "read"},
    {"GET", "/warehouse", "", "product", "read"},
    {"POST", "/warehouse", R"({"name":"W","location":"L","priority":1})", "product", "create"},
    {"PUT", "/warehouse/1", R"({"name":"W"})", "product", "update"},
    {"GET", "/inventory-adjustment", "", "product", "read"},
    {"POST", "/inventory-adjustment", "{}", "product", "create"},
    {"GET", "/customer", "", "customer", "read"},
    {"POST", "/customer", R"({"name":"C","phone":"1"})", "customer", "create"},
    {"PUT", "/customer/1", R"({"name":"C","phone":"1"})", "customer", "update"},
    {"GET", "/customer/download", "", "customer", "read"},
    {"GET", "/customer/accounts", "", "customer_accounts", "read"},
    {"GET", "/sales-order", "", "order", "read"},
    {"POST", "/sales-order", R"({"items":[],"payments":[]})", "order", "create"},
    {"GET", "/sales-order/download", "", "order", "read"},
    {"PUT", "/sales-order/1", "{}", "order", "update"},
    {"GET", "/sales-return", "", "returns", "read"},
    {"POST", "/sales-return", R"({"order_id":1,"items":[{"product_id":1,"qty":1,"price":1}]})", "returns", "create"},
    {"GET", "/payment-methods", "", "order", "read"},
    {"POST", "/payment-methods", R"({"name":"M"})", "order", "create"},
    {"PUT", "/payment-methods/1", R"({"name":"M"})", "order", "update"},
    {"GET", "/supplier", "", "supplier", "read"},
    {"POST", "/supplier", R"({"name":"S","code":"S1","email":"s1@x.pk","phone":"1"})", "supplier", "create"},
    {"PUT", "/supplier/1", R"({"name":"Stock In Hand"})", "supplier", "update"},
    {"GET", "/supplier-account", "", "supplier", "read"},
    {"POST", "/supplier-account", R"({"supplier_id":1,"transaction_type":"opening_balance","amount":1})", "supplier",
     "create"},
    {"GET", "/purchase", "", "purchase", "read"},
    {"POST", "/purchase",
     R"({"type":"purchase","invoice_reference":"R","invoice_amount":0,"supplier":{"id":0},"user":{"id":1},"payments":[]})",
     "purchase", "create"},
    {"GET", "/expense", "", "expense", "read"},
    {"POST", "/expense", R"({"amount":5})", "expense", "create"},
    {"GET", "/expense/download", "", "expense", "read"},
    {"PUT", "/expense/1", R"({"amount":5})", "expense", "update"},
    {"DELETE", "/expense/1", "", "expense", "delete"},
    {"GET", "/expense-categories", "", "expense", "read"},
    {"POST", "/expense-categories", R"({"name":"Fuel"})", "expense", "create"},
    {"PUT", "/expense-categories/1", R"({"name":"Rent"})", "expense", "update"},
    {"GET", "/supplier-account/download", "", "supplier", "read"},
};

// Routes any caller may use: the login and the file trees.
const std::set<std::pair<std::string, std::string>> kOpenRoutes = {{"POST", "/user/login"}};
// Compared exactly with the mount's prefix, so the trailing slash matters.
const std::set<std::string> kFileMounts = {"/static/", "/docs/"};

// A mounted pattern ("/user/{id}") as a regex over the matrix's targets.
std::regex PatternRegex(const std::string& pattern) {
  // Matches one parameter in braces, with no slash inside it.
  static const std::regex kParameter(R"(\{[^}/]+\})");
  // "/user/{id}" becomes "/user/[^/]+", which matches "/user/2" but not "/user/2/x". The rest of
  // the pattern goes in unescaped and is read as regex syntax; letters, slashes and hyphens stand
  // for themselves.
  return std::regex(std::regex_replace(pattern, kParameter, "[^/]+"));
}

// Failures are recorded with EXPECT because ASSERT needs a function that returns void. A caller
// must therefore check the result, as the size check in the grants test does.
std::vector<std::pair<std::string, std::string>> Catalogue(const std::string& db_path) {
  std::vector<std::pair<std::string, std::string>> pairs;
  sqlite3* db = nullptr;
  // Read-only mode never creates a file, so a wrong path is an error and not an empty catalogue.
  EXPECT_EQ(sqlite3_open_v2(db_path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  sqlite3_stmt* stmt = nullptr;
  EXPECT_EQ(sqlite3_prepare_v2(db, "SELECT resource, permission_type FROM permissions ORDER BY id", -1, &stmt, nullptr),
            SQLITE_OK);
  while (sqlite3_step(stmt) == SQLITE_ROW) {
    // The text SQLite returns is valid only until the next step or the finalize, so it is copied
    // into strings here.
    pairs.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)),
                       reinterpret_cast<const char*>(sqlite3_column_text(stmt, 1)));
  }
  sqlite3_finalize(stmt);
  sqlite3_close_v2(db);
  return pairs;
}

// A failed ASSERT leaves this function only; the calling test is marked as failed but runs on.
void Exec(const std::string& db_path, const std::string& sql) {
  sqlite3* db = nullptr;
  // Without the CREATE flag a missing database is an error, so a wrong path can't produce a new
  // empty file.
  ASSERT_EQ(sqlite3_open_v2(db_path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
  sqlite3_close_v2(db);
}

// A route left out of the matrix would go unchecked: every method of every
// mounted pattern has a row, and every row names a mounted route.
TEST(RouteGrants, TheMatrixCoversEveryMountedRoute) {
  // Declared first so that it is destroyed last, after the objects below that use the database
  // inside it.
  testing::TempDir dir;
  const std::string path = dir.File("shop.sqlite3");
  Status migrated = testing::MigrateUp(path);
  ASSERT_TRUE(migrated.ok()) << migrated.message();
  auto db = db::Database::Open(path);
  ASSERT_TRUE(db.ok()) << db.status().message();
  // The table is built inside the test process from a freshly migrated database; no server is
  // started and nothing listens on a port.
  auto table = cmd::ServerRouteTable(std::move(*db));
  ASSERT_TRUE(table.ok()) << table.status().message();

  // Indexes of the rows in kRoutes that some mounted route has claimed. The last loop uses them
  // for the opposite direction.
  std::set<size_t> matched;
  for (const auto& route : table->routes) {
    const std::regex pattern = PatternRegex(route.pattern);
    for (const std::string& method : route.methods) {
      // Open routes are compared by their literal pattern and need no row, since there is no pair
      // to check.
      if (kOpenRoutes.count({method, route.pattern})) continue;
      bool found = false;
      // The search goes on after a hit, because several rows may match one pattern and each of
      // them has to be marked. regex_match needs the whole target to fit, so "/product" does not
      // cover "/product/1".
      for (size_t i = 0; i < std::size(kRoutes); ++i) {
        if (kRoutes[i].method == method && std::regex_match(kRoutes[i].target, pattern)) {
          matched.insert(i);
          found = true;
        }
      }
      EXPECT_TRUE(found) << method << " " << route.pattern << " is mounted but has no row in kRoutes";
    }
    // With no methods named, the loop above would run zero times and the route would pass without
    // being looked at.
    EXPECT_FALSE(route.methods.empty()) << route.pattern << " serves every method; name them";
  }
  for (const auto& mount : table->mounts) {
    // A mount that exposes no router can't have its routes listed, so it is accepted only when it
    // is one of the known file trees.
    EXPECT_TRUE(mount.router || kFileMounts.count(mount.prefix)) << mount.prefix << " hides its routes";
  }
  // Catches a row whose route was removed or whose target or method is mistyped.
  for (size_t i = 0; i < std::size(kRoutes); ++i) {
    EXPECT_TRUE(matched.count(i)) << kRoutes[i].method << " " << kRoutes[i].target << " is not a mounted route";
  }
}

// The database is filled before the server starts, so the grants are complete from its first
// request on. After that each route gets 41 requests: one without a token, one for each of the 39
// holders, and one from the administrator.
TEST(RouteGrants, OnlyTheRoutesOwnPairAndTheAdministratorPass) {
  ServerProcess server;
  auto pairs = Catalogue(server.db_path());
  // Stops the test if the catalogue changes size, so a new permission is taken in on purpose. It
  // also keeps an empty catalogue from turning the loops below into checks of nothing.
  ASSERT_EQ(pairs.size(), 38u);
  pairs.emplace_back("settings", "update");  // granted explicitly, outside the catalogue
  // User 2 is the target of PUT /user/2; users 10 on hold one pair each.
  Exec(server.db_path(), "INSERT INTO users (id, username, password, full_name) VALUES (2, 'target', '', 'T')");
  // Runs parallel to `pairs`: tokens[i] belongs to the user who holds pairs[i] and no other pair.
  std::vector<std::string> tokens;
  for (size_t i = 0; i < pairs.size(); ++i) {
    // The pair (product, read) gives "holder-product-read". The name is unique to the pair and
    // appears both in the rule and in the token, which is what ties the grant to the user.
    const std::string name = "holder-" + pairs[i].first + "-" + pairs[i].second;
    // A Casbin policy line: v0 is the subject, v1 the resource and v2 the action.
    Exec(server.db_path(), "INSERT INTO casbin_rule (ptype, v0, v1, v2, v3, v4, v5) VALUES ('p', '" + name + "', '" +
                               pairs[i].first + "', '" + pairs[i].second + "', '', '', '')");
    // The ids run from 10 to 48 for the 39 pairs, clear of the administrator (1) and the target
    // user (2).
    tokens.push_back(server.UserToken(int64_t(10 + i), name));
  }
  server.Start();
  HttpClient client(server.port());

  // Both refusals have status 401, so the body is what tells a missing token from a missing grant.
  const std::string invalid = R"({"message":"invalid token","status_code":401})";
  const std::string denied =
      R"({"message":"you are not allowed to access this resource, please check permissions","status_code":401})";
  // An empty token sends no Authorization header at all. The boundary x fits the "--x--" bodies in
  // kRoutes, which are forms without parts.
  auto send = [&](const Route& route, const std::string& token) {
    httpkit::Headers headers;
    if (!token.empty()) headers.emplace("Authorization", "Bearer " + token);
    if (route.multipart) headers.emplace("Content-Type", "multipart/form-data; boundary=x");
    return client.Send(route.method, route.target, route.body, headers);
  };
  // Requests that pass the check really run, and what they change stays for the rows that follow.
  // POST /user, for one, sends the same username for the holder and again for the administrator.
  for (const Route& route : kRoutes) {
    SCOPED_TRACE(route.method + " " + route.target);
    HttpResponse none = send(route, "");
    EXPECT_EQ(none.status, 401);
    EXPECT_EQ(none.body, invalid);
    for (size_t i = 0; i < pairs.size(); ++i) {
      SCOPED_TRACE(pairs[i].first + ":" + pairs[i].second);
      HttpResponse r = send(route, tokens[i]);
      // Both halves must match; holding another action on the same resource is refused like
      // holding nothing.
      if (pairs[i].first == route.resource && pairs[i].second == route.action) {
        // Anything but 401 shows that the check let the request through. The handler may still
        // refuse it, for a missing record or a duplicate, so no particular status is expected.
        EXPECT_NE(r.status, 401) << r.body;
        EXPECT_NE(r.status, 0) << r.body;
      } else {
        EXPECT_EQ(r.status, 401);
        EXPECT_EQ(r.body, denied);
      }
    }
    // No policy line is added for the administrator in this test, yet every route must let this
    // token pass.
    HttpResponse admin = send(route, testing::TokenFor(1, "admin"));
    EXPECT_NE(admin.status, 401) << admin.body;
    EXPECT_NE(admin.status, 0) << admin.body;
  }
}

}  // namespace
}  // namespace quelmar
