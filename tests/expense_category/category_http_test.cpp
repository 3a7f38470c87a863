// The expense-category routes over a real listener and a database made by
// the real migrations: the seed rows in their order, the list's filters,
// the priority forms, names unique as exact text, updates that keep the
// stamps, and a lookup whose table cannot be read answering 500.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/expense/expense_server.h"

namespace quelmar::testing {
namespace {

// Fixture for the category routes. Googletest builds a new fixture for each TEST_F, so each test
// has its own server and database holding the eight seeded categories, and the first row a test
// adds gets id 9. Requests go through the HTTP client with admin headers, while Names condenses a
// list answer and Row reads the stored columns straight from the table, so the tests can check the
// answer and the data separately.
class CategoryHttpTest : public ::testing::Test {
 protected:
  ExpenseServer server_;
  const HttpClient& c() { return server_.client(); }
  httpkit::Headers admin() { return server_.Admin(); }
  // "Rent;Utilities;...;total=n"
  std::string Names(const std::string& query) {
    // The status check is not fatal, so a wrong status is reported with its query and body and the
    // loop in the caller goes on.
    auto r = c().Get("/expense-categories" + query, admin());
    EXPECT_EQ(r.status, 200) << query << " " << r.body;
    std::string out;
    // The marker "name":" is 8 characters long, so the name starts at at + 8 and runs to the next
    // quote. This holds only while names contain no escaped quote, as is the case for the names
    // listed here.
    for (size_t at = r.body.find("\"name\":\""); at != std::string::npos; at = r.body.find("\"name\":\"", at + 1)) {
      out += r.body.substr(at + 8, r.body.find('"', at + 8) - at - 8) + ";";
    }
    // The total is taken as the text between "total": and the next closing brace, so {"total":10}
    // gives 10.
    size_t total = r.body.find("\"total\":");
    return out + "total=" + r.body.substr(total + 8, r.body.find('}', total) - total - 8);
  }
  // Gives the row's columns joined by '|', for example "rent|1|0|" followed by both stamps, or an
  // empty string when no row has this id.
  std::string Row(int64_t id) {
    auto rows = server_.Query(
        "SELECT name, active, priority, created_at, updated_at FROM expense_categories WHERE id = ?", {id});
    return rows.empty() ? "" : rows.front();
  }
};

// The seeded names in priority order, with Rent at 1 and Office Supplies at 7. The trailing
// semicolon matches what Names builds, so "total=10" can be appended directly.
constexpr char kSeeded[] =
    "Rent;Utilities;Salaries;Transport;Maintenance;Marketing;Office Supplies;Miscellaneous;";

TEST_F(CategoryHttpTest, ListFiltersAndOrders) {
  // Sets up the awkward stamps: a word, NULL and an empty string, which the list must all answer
  // as 0001-01-01T00:00:00Z. Fuel and Tea become ids 9 and 10, and their priority 0 puts them
  // ahead of the seeds.
  server_.Exec(
      "UPDATE expense_categories SET created_at = '2026-03-07 10:20:30', updated_at = 'never' WHERE id = 1;"
      " UPDATE expense_categories SET created_at = NULL, updated_at = '' WHERE id = 2;"
      " UPDATE expense_categories SET active = 0 WHERE id IN (3, 5);"
      " INSERT INTO expense_categories (name, priority) VALUES ('Fuel', 0), ('Tea', 0);");
  EXPECT_EQ(c().Get("/expense-categories?filter[id]=1", admin()).body,
            "{\"categories\":[{\"id\":1,\"name\":\"Rent\",\"active\":true,\"priority\":1,"
            "\"created_at\":\"2026-03-07T10:20:30Z\",\"updated_at\":\"0001-01-01T00:00:00Z\"}],\"meta\":{\"total\":1}}\n");
  EXPECT_EQ(c().Get("/expense-categories?filter[id]=2", admin()).body,
            "{\"categories\":[{\"id\":2,\"name\":\"Utilities\",\"active\":true,\"priority\":2,"
            "\"created_at\":\"0001-01-01T00:00:00Z\",\"updated_at\":\"0001-01-01T00:00:00Z\"}],\"meta\":{\"total\":1}}\n");
  // With no match the list is null rather than an empty array, and the status is still the 200 of
  // a normal answer's shape.
  EXPECT_EQ(c().Get("/expense-categories?filter[name]=zzz", admin()).body, "{\"categories\":null,\"meta\":{\"total\":0}}\n");

  // An id filter of 0 acts as no filter, but a priority filter of 0 is a real one and finds Fuel
  // and Tea. The name filter " r " is trimmed before it is matched, and both text filters ignore
  // case. Sorting by active descending breaks ties by descending id: Tea 10, Fuel 9, Miscellaneous
  // 8. A direction without order_by changes nothing. Page 2 of size 3 skips Fuel, Tea and Rent,
  // while the total stays at 10.
  struct Case {
    const char* query;
    std::string names;
  } cases[] = {
      {"", std::string("Fuel;Tea;") + kSeeded + "total=10"},
      {"?filter[id]=0", std::string("Fuel;Tea;") + kSeeded + "total=10"},
      {"?filter[priority]=0", "Fuel;Tea;total=2"},
      {"?filter[priority]=7", "Office Supplies;total=1"},
      {"?filter[active]=false", "Salaries;Maintenance;total=2"},
      {"?filter[active]=true&filter[priority]=5", "total=0"},
      {"?filter[name]=%20r%20&filter[search]=en", "Rent;total=1"},
      {"?filter[search]=SU", "Office Supplies;total=1"},
      {"?filter[id]=-3", "total=0"},
      {"?sort[order_by]=name", "Fuel;Maintenance;Marketing;Miscellaneous;Office Supplies;Rent;Salaries;Tea;"
                               "Transport;Utilities;total=10"},
      {"?sort[order_by]=active&sort[direction]=desc&page[limit]=3", "Tea;Fuel;Miscellaneous;total=10"},
      {"?sort[direction]=desc", std::string("Fuel;Tea;") + kSeeded + "total=10"},
      {"?page[limit]=3&page[number]=2", "Utilities;Salaries;Transport;total=10"},
      {"?other=1", std::string("Fuel;Tea;") + kSeeded + "total=10"},
  };
  for (const auto& k : cases) EXPECT_EQ(Names(k.query), k.names) << k.query;

  // Values that cannot be read as a 64-bit integer are named in the message, while readable ones
  // that break a rule name the parameter. A priority of -1 is refused, although an id of -3 above
  // is accepted and simply finds nothing. The sort column must match a listed name exactly, so
  // extra text after "name" is refused.
  struct Refused {
    const char* query;
    const char* message;
  } refused[] = {
      {"?filter[id]=abc", "{\"message\":[\"id abc is not valid\"],\"status_code\":400}"},
      {"?filter[priority]=99999999999999999999", "[\"priority 99999999999999999999 is not valid\"]"},
      {"?filter[priority]=-1", "filter[priority]"},
      {"?filter[active]=yes", "filter[active] must be one of the following"},
      {"?sort[order_by]=rank", "sort[order_by] must be one of the following"},
      {"?sort[order_by]=name;DROP", "sort[order_by] must be one of the following"},
      {"?page[limit]=0", "page[limit]"},
  };
  for (const auto& k : refused) {
    auto r = c().Get(std::string("/expense-categories") + k.query, admin());
    EXPECT_EQ(r.status, 400) << k.query;
    EXPECT_NE(r.body.find(k.message), std::string::npos) << k.query << " " << r.body;
  }

  // Without a limit a page holds at most 1000 rows; the total counts them all.
  server_.Exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1005)"
               " INSERT INTO expense_categories (name, priority) SELECT 'bulk ' || i, 60 FROM n");
  // There are now 8 seeds, 2 rows from the start of the test and 1005 bulk rows, which makes the
  // total of 1015.
  auto all = c().Get("/expense-categories", admin());
  size_t rows = 0;
  // Each category object opens with {"id": and the meta object does not, so counting this text
  // counts the rows on the page.
  for (size_t at = all.body.find("{\"id\":"); at != std::string::npos; at = all.body.find("{\"id\":", at + 1)) ++rows;
  EXPECT_EQ(rows, 1000u);
  EXPECT_NE(all.body.find("\"meta\":{\"total\":1015}"), std::string::npos);
}

TEST_F(CategoryHttpTest, CreateKeepsNamesUniqueAsExactText) {
  // The cases run in order and build on each other: the second Tea conflicts only because the
  // first was stored. The refused requests between the created ones use up no id, so the new rows
  // are 9, 10 and 11. Spaces around " Fuel " are kept, and a priority may come as a number or as
  // text. The oversized priority fails differently by form: as text it is an invalid priority
  // value, as a bare number it already fails in decoding.
  struct Case {
    const char* body;
    int status;
    const char* answer;
    const char* stored;  // name|active|priority of the new row, for 201
  } cases[] = {
      {R"({"name":"Rent"})", 409,
       "{\"message\":[\"expense category already exists: expense category with name 'Rent' already exists\"],"
       "\"status_code\":409}",
       ""},
      {R"({"name":"rent"})", 201, "{\"id\":9}\n", "rent|1|0"},
      {R"({"name":" Fuel ","priority":"7","other":[1]})", 201, "{\"id\":10}\n", " Fuel |1|7"},
      {R"({"name":"Tea","active":false,"priority":3})", 201, "{\"id\":11}\n", "Tea|0|3"},
      {R"({"name":"Tea"})", 409, "[\"expense category already exists: expense category with name 'Tea' already exists\"]",
       ""},
      {R"({"name":"x","priority":-1})", 400, "\"status_code\":400", ""},
      {R"({"name":"x","priority":"-1"})", 400, "\"status_code\":400", ""},
      {R"({"name":"x","priority":2.5})", 400, "\"status_code\":400", ""},
      {R"({"name":"x","priority":"99999999999999999999"})", 400,
       "{\"message\":[\"invalid priority value: \\\"99999999999999999999\\\" does not fit a 64-bit integer\"],"
       "\"status_code\":400}",
       ""},
      {R"({"name":"x","priority":99999999999999999999})", 400,
       "[\"failed to decode request: cannot decode priority: expected 64-bit integer, given number\"]", ""},
      {R"({"name":""})", 400, "String length must be greater than or equal to 1, name", ""},
      {R"({"priority":1})", 400, "name is required, (root)", ""},
      {R"({"name":"x","active":"no"})", 400, "Invalid type. Expected: boolean, given: string, active", ""},
      {"[]", 400, "Invalid type. Expected: object, given: array", ""},
  };
  for (const auto& k : cases) {
    auto r = c().Post("/expense-categories", k.body, admin());
    EXPECT_EQ(r.status, k.status) << k.body << " " << r.body;
    if (k.status == 201) {
      EXPECT_EQ(r.body, k.answer);
      // The prefix {"id": is 6 characters long, and stoll stops at the closing brace, so {"id":10}
      // gives 10.
      auto row = Row(std::stoll(r.body.substr(6)));
      // The nested finds locate the third '|', which cuts the row to name, active and priority.
      // The stamps after it depend on when the test runs and are checked further down.
      EXPECT_EQ(row.substr(0, row.find('|', row.find('|', row.find('|') + 1) + 1)), k.stored) << k.body;
    } else {
      EXPECT_NE(r.body.find(k.answer), std::string::npos) << k.body << " " << r.body;
    }
  }
  // Eight seeds plus the three created rows: no refused request left a row behind.
  EXPECT_EQ(server_.Query("SELECT COUNT(*) FROM expense_categories").front(), "11");
  EXPECT_EQ(c().Post("/expense-categories", std::string(R"({"name":")") + std::string(256, 'n') + "\"}", admin()).status,
            400);
  // The database stamps a new category once, in UTC to the second; the list
  // answers both stamps as that instant.
  auto stamps = server_.Query("SELECT created_at = updated_at, length(created_at) FROM expense_categories WHERE id = 9");
  // The 1 says both stamps are equal, and 19 is the length of "YYYY-MM-DD HH:MM:SS", with no
  // fraction or offset.
  EXPECT_EQ(stamps.front(), "1|19");
  const std::string created = server_.Query("SELECT created_at FROM expense_categories WHERE id = 9").front();
  // Characters 0 to 9 are the date and the time starts at 11, so the space at 10 is replaced by T.
  const std::string rfc = created.substr(0, 10) + "T" + created.substr(11) + "Z";
  EXPECT_NE(c().Get("/expense-categories?filter[id]=9", admin())
                .body.find("\"created_at\":\"" + rfc + "\",\"updated_at\":\"" + rfc + "\""),
            std::string::npos);
  // Decoding comes before the guard.
  EXPECT_EQ(c().Post("/expense-categories", R"({"name":""})").status, 400);
  // Neither this request nor the one before it carries admin headers. The empty name is refused as
  // a bad body, and only a body that decodes gets as far as the 401.
  EXPECT_EQ(c().Post("/expense-categories", R"({"name":"y"})").status, 401);
}

TEST_F(CategoryHttpTest, UpdateKeepsTheStamps) {
  // Fixed past stamps make any rewrite of either column show up when the whole row is compared.
  server_.Exec("UPDATE expense_categories SET created_at = '2025-01-31 09:15:00', updated_at = '2025-02-01 10:00:00'"
               " WHERE id = 2");
  const std::string stamps = "|2025-01-31 09:15:00|2025-02-01 10:00:00";
  // Row 2 carries over from case to case, so order matters: "Power & Water" still has active 0 and
  // priority 12 from the request before it. A priority of 0 is stored as a value, not taken as
  // absent. An unknown id answers 400, not 404. For the path "abc", a valid body gets the path
  // error but an empty name gets the body error, so the body is checked first.
  struct Case {
    const char* target;
    const char* body;
    int status;
    const char* answer;
    std::string stored;  // row 2 afterwards
  } cases[] = {
      // Its own name and nothing else: nothing changes.
      {"/expense-categories/2", R"({"name":"Utilities"})", 200, "{\"id\":2}\n", "Utilities|1|2" + stamps},
      {"/expense-categories/2", R"({"name":"Power","active":false,"priority":"12"})", 200, "{\"id\":2}\n",
       "Power|0|12" + stamps},
      // Absent values stay; the body's integer id gives way to the path's.
      {"/expense-categories/2", R"({"name":"Power & Water","id":5})", 200, "{\"id\":2}\n", "Power & Water|0|12" + stamps},
      {"/expense-categories/2", R"({"name":"Power","active":true,"priority":0})", 200, "{\"id\":2}\n",
       "Power|1|0" + stamps},
      {"/expense-categories/2", R"({"name":"Rent"})", 409,
       "[\"expense category already exists: expense category with name 'Rent' already exists\"]", "Power|1|0" + stamps},
      {"/expense-categories/2", R"({"name":"rent"})", 200, "{\"id\":2}\n", "rent|1|0" + stamps},
      {"/expense-categories/999", R"({"name":"x"})", 400,
       "{\"message\":[\"expense category not found: failed to find expense category by id: record not found\"],"
       "\"status_code\":400}",
       "rent|1|0" + stamps},
      {"/expense-categories/2", R"({"name":"x","id":"2"})", 400,
       "[\"failed to decode request: cannot decode id: expected 64-bit integer, given string\"]", "rent|1|0" + stamps},
      {"/expense-categories/2", R"({"name":"x","id":2.5})", 400, "[\"failed to decode request: cannot decode id",
       "rent|1|0" + stamps},
      {"/expense-categories/abc", R"({"name":"x"})", 400,
       "[\"invalid id in path: \\\"abc\\\" is not a decimal 64-bit integer\"]", "rent|1|0" + stamps},
      {"/expense-categories/abc", R"({"name":""})", 400, "String length must be greater than or equal to 1", ""},
      {"/expense-categories/2", R"({"active":true})", 400, "name is required", ""},
      {"/expense-categories/2", R"({"name":"x","priority":"99999999999999999999"})", 400, "invalid priority value", ""},
  };
  for (const auto& k : cases) {
    auto put = c().Put(k.target, k.body, admin());
    EXPECT_EQ(put.status, k.status) << k.target << " " << k.body << " " << put.body;
    EXPECT_NE(put.body.find(k.answer), std::string::npos) << k.target << " " << put.body;
    // An empty stored text skips the row check for that case; the comparison after the loop covers
    // those requests, which must also leave the row alone.
    if (!k.stored.empty()) EXPECT_EQ(Row(2), k.stored) << k.body;
  }
  EXPECT_EQ(Row(2), "rent|1|0" + stamps);
  // A single category's path takes PUT, but DELETE and GET on it answer 405.
  EXPECT_EQ(c().Delete("/expense-categories/2", "", admin()).status, 405);
  EXPECT_EQ(c().Get("/expense-categories/2", admin()).status, 405);
}

// Expenses are filed only under active categories, by the name the
// category has when it is set.
TEST_F(CategoryHttpTest, ExpensesFollowTheCategories) {
  ASSERT_EQ(c().Post("/expense-categories", R"({"name":"Fuel","active":false})", admin()).status, 201);
  // Fuel is id 9, after the eight seeds. While inactive, it is refused with the same message as a
  // category that is not found.
  auto refused = c().Post("/expense", R"({"amount":40,"category_id":9})", admin());
  EXPECT_EQ(refused.body, "{\"message\":[\"category with id 9 not found, invalid expense category\"],\"status_code\":400}");
  ASSERT_EQ(c().Put("/expense-categories/9", R"({"name":"Fuel","active":true})", admin()).status, 200);
  // The fatal assertion matters here, because the next line calls front(), which needs a stored
  // expense.
  ASSERT_EQ(c().Post("/expense", R"({"amount":40,"category_id":9})", admin()).status, 201);
  EXPECT_EQ(server_.Query("SELECT category_id, type FROM expenses").front(), "9|Fuel");
}

TEST_F(CategoryHttpTest, AnUnreadableTableIsAServerError) {
  // Moving the table away makes every query on it fail while the server keeps running.
  server_.Exec("ALTER TABLE expense_categories RENAME TO expense_categories_away");
  const std::string server_error =
      "{\"message\":\"something went wrong while processing request\",\"status_code\":500}";
  // With the table in place, id 999 answers 400 as not found. Here it must answer 500, so a failed
  // lookup is not mistaken for a missing row. The same goes for the create below, whose name must
  // not pass as free.
  EXPECT_EQ(c().Put("/expense-categories/999", R"({"name":"x"})", admin()).body, server_error);
  EXPECT_EQ(c().Put("/expense-categories/1", R"({"name":"x"})", admin()).body, server_error);
  EXPECT_EQ(c().Post("/expense-categories", R"({"name":"x"})", admin()).body, server_error);
  EXPECT_EQ(c().Get("/expense-categories", admin()).body, server_error);
  // The table has to be back before Row can read it. "Rent|1|" is 7 characters, enough to show
  // that the failed update to "x" changed nothing.
  server_.Exec("ALTER TABLE expense_categories_away RENAME TO expense_categories");
  EXPECT_EQ(Row(1).substr(0, 7), "Rent|1|");
}

}  // namespace
}  // namespace quelmar::testing
