// The expense routes over a real listener and a database made by the real
// migrations: creation in its category, corrections, deletion, the list's
// filters, search, bounds and sums, the CSV file, and a lookup whose table
// cannot be read answering 500 rather than "not found".
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "tests/expense/expense_server.h"

namespace quelmar::testing {
namespace {

// "3 1 total=2 sum=12.5": the ids of a list answer's rows, then its meta.
std::string Rows(const std::string& body) {
  // Requires user_id right after the id, so the nested user and category objects, which also start
  // with an id, are not taken for rows.
  static const std::regex kRow(R"(\{"id":(\d+),"user_id")");
  // The answer has the sum before the total, so the groups are read in reverse order below.
  static const std::regex kMeta(R"re("meta":\{"amount_sum":([^,]+),"total":(\d+)\})re");
  std::string out;
  // Each id is followed by a blank, so rows 4 and 2 give "4 2 total=2 sum=62.5" and an empty list
  // starts directly with "total=".
  for (std::sregex_iterator it(body.begin(), body.end(), kRow), end; it != end; ++it) out += (*it)[1].str() + " ";
  std::smatch meta;
  // Returning the body makes a failed comparison show what the server sent instead.
  if (!std::regex_search(body, meta, kMeta)) return out + "no meta: " + body;
  return out + "total=" + meta[2].str() + " sum=" + meta[1].str();
}

// Drives one server per test over HTTP and checks the result both in the answer and in the table
// itself. The server's clock stands at 2025-03-14 10:00 UTC until a test moves it, which is why
// exact stamps can be expected.
class ExpenseHttpTest : public ::testing::Test {
 protected:
  ExpenseServer server_;
  const HttpClient& c() { return server_.client(); }
  httpkit::Headers admin() { return server_.Admin(); }
  // For queries that must succeed: a refusal is recorded with its query, and the compact form of
  // the body is returned for comparison.
  std::string List(const std::string& query) {
    auto r = c().Get("/expense" + query, admin());
    EXPECT_EQ(r.status, 200) << query << " " << r.body;
    return Rows(r.body);
  }
  std::string Stored(int64_t id) {
    // Reads the table directly, past the routes, so deleted rows are visible too. The last field
    // turns deleted_at into 0 or 1 because the tests need just whether it is set. A missing row
    // gives an empty string.
    auto rows = server_.Query(
        "SELECT user_id, category_id, amount, type, note, date, created_at, updated_at, deleted_at IS NOT NULL"
        " FROM expenses WHERE id = ?",
        {id});
    return rows.empty() ? "" : rows.front();
  }
  // Counts deleted rows as well, so it tells whether a request wrote anything.
  std::string Count() { return server_.Query("SELECT COUNT(*) FROM expenses").front(); }
};

TEST_F(ExpenseHttpTest, CreateFilesTheExpenseUnderAnActiveCategory) {
  // Category 4 now exists but is switched off. It must be refused with the same message as 99,
  // which is not there.
  server_.Exec("UPDATE expense_categories SET active = 0 WHERE id = 4");
  // Accepted bodies show the rules for stored values: type is copied from the category's name,
  // 10:00 at +05:00 becomes 05:00 UTC, half a second is kept, 2.0 passes as an integer, and the
  // unknown property x is ignored. The first accepted body leaves out category, note and date to
  // show the defaults.
  struct Case {
    const char* body;
    int status;
    const char* answer;  // the whole answer for 201, a part of it otherwise
    const char* stored;  // the new row, for 201
  } cases[] = {
      // No category: category 1, whose name is the type; no date: now, in UTC.
      {R"({"amount":12.5})", 201, "{\"id\":1}\n",
       "1|1|12.5|Rent||2025-03-14 10:00:00+00:00|2025-03-14 10:00:00+00:00|2025-03-14 10:00:00+00:00|0"},
      {R"({"amount":1500,"category_id":3,"note":"March wages","date":"2024-03-05T10:00:00+05:00","x":1})", 201,
       "{\"id\":2}\n",
       "1|3|1500|Salaries|March wages|2024-03-05 05:00:00+00:00|2025-03-14 10:00:00+00:00|2025-03-14 10:00:00+00:00|0"},
      {R"({"amount":0.25,"category_id":2.0,"date":"2024-03-05T23:59:59.5Z"})", 201, "{\"id\":3}\n",
       "1|2|0.25|Utilities||2024-03-05 23:59:59.5+00:00|2025-03-14 10:00:00+00:00|2025-03-14 10:00:00+00:00|0"},
      {R"({"amount":5,"category_id":4})", 400,
       "{\"message\":[\"category with id 4 not found, invalid expense category\"],\"status_code\":400}", ""},
      {R"({"amount":5,"category_id":99})", 400, "[\"category with id 99 not found, invalid expense category\"]", ""},
      {R"({"amount":0})", 400, "Must be greater than 0, amount", ""},
      {R"({"amount":-3})", 400, "Must be greater than 0, amount", ""},
      {R"({"note":"x"})", 400, "amount is required, (root)", ""},
      {R"({"amount":"5"})", 400, "Invalid type. Expected: number, given: string, amount", ""},
      {R"({"amount":1e13})", 400, "[\"amount 1e+13 is out of range\"]", ""},
      {R"({"amount":5,"category_id":0})", 400, "Must be greater than or equal to 1, category_id", ""},
      {R"({"amount":5,"date":"2024-03-05"})", 400,
       "[\"date 2024-03-05 is not valid, expected RFC3339 format\"]", ""},
      {R"({"amount":5,"date":5})", 400, "Invalid type. Expected: string, given: integer, date", ""},
      {"not json", 400, "not valid json content", ""},
  };
  for (const auto& k : cases) {
    auto r = c().Post("/expense", k.body, admin());
    EXPECT_EQ(r.status, k.status) << k.body << " " << r.body;
    if (k.status == 201) {
      EXPECT_EQ(r.body, k.answer);
      // The prefix {"id": is 6 characters long, so the number starts at index 6 and stoll stops at
      // the closing brace.
      EXPECT_EQ(Stored(std::stoll(r.body.substr(6))), k.stored) << k.body;
    } else {
      EXPECT_NE(r.body.find(k.answer), std::string::npos) << k.body << " " << r.body;
    }
  }
  // The three accepted bodies alone; a refused one must not leave a row.
  EXPECT_EQ(Count(), "3");

  // A note of 1000 characters passes, 1001 do not.
  EXPECT_EQ(c().Post("/expense", R"({"amount":1,"note":")" + std::string(1000, 'n') + "\"}", admin()).status, 201);
  // One character over the limit; together with the request above it pins the limit from both
  // sides.
  auto long_note = c().Post("/expense", R"({"amount":1,"note":")" + std::string(1001, 'n') + "\"}", admin());
  EXPECT_NE(long_note.body.find("String length must be less than or equal to 1000, note"), std::string::npos);

  // Without category 1, an expense given no category is refused.
  server_.Exec("UPDATE expense_categories SET active = 0 WHERE id = 1");
  // The default goes through the same lookup as a category named in the body, so no other active
  // category is picked in its place.
  auto r = c().Post("/expense", R"({"amount":7})", admin());
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.body, "{\"message\":[\"category with id 1 not found, invalid expense category\"],\"status_code\":400}");
  // The three rows from the table of cases plus the note of 1000 characters.
  EXPECT_EQ(Count(), "4");

  // The body is checked before the token, and the token before anything is written.
  EXPECT_EQ(c().Post("/expense", R"({"amount":0})").status, 400);
  // This body is valid, so the missing token is what stops it. The request before it had no token
  // either but got 400, because its amount was looked at first.
  EXPECT_EQ(c().Post("/expense", R"({"amount":3,"category_id":2})").status, 401);
  EXPECT_EQ(Count(), "4");
  // The acting user books the expense.
  auto clerk = c().Post("/expense", R"({"amount":3,"category_id":2})",
                        {{"Authorization", server_.s().BearerFor(5, "clerk")}});
  EXPECT_EQ(clerk.status, 401);  // holds no grant
  // The grant goes straight into the rule table and must count for the very next request, without
  // a restart.
  server_.Exec("INSERT INTO casbin_rule (ptype, v0, v1, v2, v3, v4, v5) VALUES ('p', 'clerk', 'expense', 'create', '', '', '')");
  clerk = c().Post("/expense", R"({"amount":3,"category_id":2})", {{"Authorization", server_.s().BearerFor(5, "clerk")}});
  EXPECT_EQ(clerk.status, 201) << clerk.body;
  // The id is 5 because the refused requests used none up. The text is cut before the stamps,
  // leaving user 5, category 2, amount 3 and the start of the type.
  EXPECT_EQ(Stored(5).substr(0, 14), "5|2|3|Utilitie");
}

TEST_F(ExpenseHttpTest, UpdateChangesOnlyWhatIsGiven) {
  // Row 1 is the one the cases change. Row 2 is deleted below so that updates to a deleted expense
  // can be tried.
  ASSERT_EQ(c().Post("/expense", R"({"amount":100,"category_id":2,"note":"power","date":"2024-03-05T10:00:00Z"})",
                     admin()).status, 201);
  ASSERT_EQ(c().Post("/expense", R"({"amount":9})", admin()).status, 201);
  ASSERT_EQ(c().Delete("/expense/2", "", admin()).status, 200);
  // Moving the clock from 10:00 to 11:00 makes updated_at differ from created_at, so a stamp
  // written to the wrong column shows.
  server_.clock().Set(ZonedTime{server_.clock().Now().utc + std::chrono::hours(1), 0});
  const std::string created = "2025-03-14 10:00:00+00:00|";
  const std::string updated = "2025-03-14 11:00:00+00:00|0";
  // The cases build on each other: a stored row starts from what the previous accepted case left,
  // so their order must not change. An empty body still renews updated_at, and an empty note
  // counts as not given, so "power" stays. 01:00 on the 6th at +05:00 is stored as 20:00 on the
  // 5th. A new category also rewrites type. Unlike creation, an update refuses properties it does
  // not know.
  struct Case {
    const char* target;
    const char* body;
    int status;
    const char* answer;
    // Left empty where the row is not compared after that case; the check after the loop covers
    // those.
    std::string stored;  // row 1 afterwards
  } cases[] = {
      {"/expense/1", "{}", 200, "{\"id\":1}\n",
       "1|2|100|Utilities|power|2024-03-05 10:00:00+00:00|" + created + updated},
      {"/expense/1", R"({"amount":250.5,"note":""})", 200, "{\"id\":1}\n",
       "1|2|250.5|Utilities|power|2024-03-05 10:00:00+00:00|" + created + updated},
      {"/expense/1", R"({"note":"power, March","date":"2024-03-06T01:00:00+05:00"})", 200, "{\"id\":1}\n",
       "1|2|250.5|Utilities|power, March|2024-03-05 20:00:00+00:00|" + created + updated},
      {"/expense/1", R"({"category_id":5})", 200, "{\"id\":1}\n",
       "1|5|250.5|Maintenance|power, March|2024-03-05 20:00:00+00:00|" + created + updated},
      // Refusals leave the row as it is.
      {"/expense/1", R"({"category_id":99})", 400, "[\"category with id 99 not found, invalid expense category\"]",
       "1|5|250.5|Maintenance|power, March|2024-03-05 20:00:00+00:00|" + created + updated},
      {"/expense/1", R"({"amount":0})", 400, "Must be greater than 0, amount", ""},
      {"/expense/1", R"({"amount":1,"user_id":3})", 400, "Additional property user_id is not allowed", ""},
      {"/expense/1", R"({"date":"5 March"})", 400, "[\"date 5 March is not valid, expected RFC3339 format\"]", ""},
      {"/expense/abc", R"({"amount":1})", 400, "[\"id abc is not valid\"]", ""},
      {"/expense/abc", R"({"amount":-1})", 400, "Must be greater than 0, amount", ""},
      {"/expense/7", R"({"amount":1})", 400,
       "{\"message\":[\"expense not found with id 7, expense not found\"],\"status_code\":400}", ""},
      {"/expense/2", R"({"amount":1})", 400, "[\"expense not found with id 2, expense not found\"]", ""},
      // An id that narrows nothing names no expense (the newest is not changed).
      {"/expense/0", R"({"amount":1})", 400, "[\"expense not found with id 0, expense not found\"]", ""},
      {"/expense/-1", R"({"amount":1})", 400, "[\"expense not found with id -1, expense not found\"]", ""},
  };
  for (const auto& k : cases) {
    auto r = c().Put(k.target, k.body, admin());
    EXPECT_EQ(r.status, k.status) << k.target << " " << k.body << " " << r.body;
    // A partial match, so one field serves both complete answers and fragments of longer messages.
    EXPECT_NE(r.body.find(k.answer), std::string::npos) << k.target << " " << k.body << " " << r.body;
    if (!k.stored.empty()) EXPECT_EQ(Stored(1), k.stored) << k.body;
  }
  // The row is still as the category change left it, so none of the refusals after that wrote to
  // it.
  EXPECT_EQ(Stored(1), "1|5|250.5|Maintenance|power, March|2024-03-05 20:00:00+00:00|" + created + updated);
  // Neither the update aimed at row 2 nor those with ids 0 and -1 reached it.
  EXPECT_EQ(Stored(2).substr(0, 6), "1|1|9|");
  EXPECT_EQ(Stored(2).back(), '1');  // still deleted

  // A later rename of the category shows in `category`, not in `type`.
  server_.Exec("UPDATE expense_categories SET name = 'Repairs', active = 0 WHERE id = 5");
  // type was copied into the expense when it was filed, while category is read from the category
  // table for each answer, and that works for an inactive category too.
  auto list = c().Get("/expense?filter[id]=1", admin());
  EXPECT_NE(list.body.find("\"type\":\"Maintenance\""), std::string::npos) << list.body;
  EXPECT_NE(list.body.find("\"category\":{\"id\":5,\"name\":\"Repairs\"}"), std::string::npos) << list.body;
  EXPECT_EQ(c().Get("/expense/1", admin()).status, 405);
  // This is 405 and not the 400 that /expense/abc gets, so the word download is not taken for an
  // id.
  EXPECT_EQ(c().Put("/expense/download", "{}", admin()).status, 405);
}

TEST_F(ExpenseHttpTest, DeleteHidesTheExpenseOnce) {
  ASSERT_EQ(c().Post("/expense", R"({"amount":10})", admin()).status, 201);
  ASSERT_EQ(c().Post("/expense", R"({"amount":20})", admin()).status, 201);
  // The order matters: the first delete of expense 1 succeeds and the second no longer finds it.
  // Id 0 must match nothing instead of falling through to another row. Unlike an update, a delete
  // answers 404 for an unknown id.
  struct Case {
    const char* target;
    int status;
    const char* answer;
  } cases[] = {
      {"/expense/abc", 400, "{\"message\":[\"invalid expense id: abc\"],\"status_code\":400}"},
      {"/expense/1", 200, "{\"id\":1}\n"},
      {"/expense/1", 404, "{\"message\":[\"expense not found with id 1, expense not found\"],\"status_code\":404}"},
      {"/expense/7", 404, "{\"message\":[\"expense not found with id 7, expense not found\"],\"status_code\":404}"},
      {"/expense/0", 404, "{\"message\":[\"expense not found with id 0, expense not found\"],\"status_code\":404}"},
  };
  for (const auto& k : cases) {
    auto r = c().Delete(k.target, "", admin());
    EXPECT_EQ(r.status, k.status) << k.target;
    EXPECT_EQ(r.body, k.answer) << k.target;
  }
  // Deleting sets deleted_at and keeps the row, and expense 2 is untouched by the requests for ids
  // 0 and 7.
  EXPECT_EQ(server_.Query("SELECT id, deleted_at IS NOT NULL FROM expenses ORDER BY id"),
            (std::vector<std::string>{"1|1", "2|0"}));
  // Hidden rows leave the total and the sum as well: 10 + 20 becomes 20.
  EXPECT_EQ(List(""), "2 total=1 sum=20");
  // Asking for the hidden expense by its id does not bring it back.
  EXPECT_EQ(List("?filter[id]=1"), "total=0 sum=0");
}

class ExpenseListTest : public ExpenseHttpTest {
 protected:
  // The rows sit on edges the cases need. Row 2 is at the first instant of 5 March, row 3 in its
  // last half second and row 4 at the first instant of the 6th. Row 4 carries stamps with an
  // offset, rows 2 and 6 stamps without one. Row 5 is deleted, so the visible sum is 1500 + 50 +
  // 250.75 + 12.5 + 7 = 1820.25.
  void SetUp() override {
    // Users 1 (admin) and 2; expenses over three days of March 2024, one
    // deleted, one of a removed user in no category.
    server_.Exec(R"sql(
INSERT INTO users (id, username, password, full_name) VALUES (2, 'sara', '', 'Sara Khan');
INSERT INTO expenses (id, user_id, category_id, amount, type, note, date, created_at, updated_at, deleted_at) VALUES
 (1, 1, 1, 1500, 'Rent', 'March rent', '2024-03-04 09:00:00+00:00', '2024-03-04 09:00:00+00:00', '2024-03-04 09:00:00+00:00', NULL),
 (2, 2, 2, 50, 'Utilities', 'water', '2024-03-05 00:00:00+00:00', '2024-03-05 08:00:00', '2024-03-05 08:00:00', NULL),
 (3, 2, 3, 250.75, 'Salaries', 'helper, half', '2024-03-05 23:59:59.5+00:00', '2024-03-05 23:59:59.5+00:00', '2024-03-06 10:00:00+00:00', NULL),
 (4, 1, 2, 12.5, 'Utilities', 'gas 50', '2024-03-06 00:00:00+00:00', '2024-03-06 05:00:00+05:00', '2024-03-06 05:00:00+05:00', NULL),
 (5, 2, 2, 999, 'Utilities', 'deleted', '2024-03-05 12:00:00+00:00', '2024-03-05 12:00:00+00:00', '2024-03-05 12:00:00+00:00', '2024-03-07 00:00:00'),
 (6, 9, NULL, 7, 'Old', '', '2024-03-05 19:00:00+00:00', '2024-03-05 19:00:00', '2024-03-05 19:00:00', NULL);
)sql");
  }
};

TEST_F(ExpenseListTest, FiltersSearchSortAndSums) {
  // total and sum cover the whole filtered list, not the page, so page 3 with a limit of 2 shows
  // one row but still total=5. Without order_by the newest id comes first, and a direction given
  // alone changes nothing. Sorting by amount is ascending unless told otherwise.
  struct Case {
    // %2B stands for the plus sign, which would be decoded as a blank in a query string.
    const char* query;
    // Search 50 finds rows 1 and 3 through the amounts 1500 and 250.75, row 2 through 50 and row 4
    // through its note, so the sum is 1820.25 - 7 = 1813.25. Other filters narrow the search
    // further: adding user 2 leaves rows 3 and 2.
    const char* rows;
  } cases[] = {
      {"", "6 4 3 2 1 total=5 sum=1820.25"},
      {"?page[limit]=2", "6 4 total=5 sum=1820.25"},
      {"?page[limit]=2&page[number]=3", "1 total=5 sum=1820.25"},
      {"?sort[order_by]=amount", "6 4 2 3 1 total=5 sum=1820.25"},
      {"?sort[order_by]=amount&sort[direction]=desc", "1 3 2 4 6 total=5 sum=1820.25"},
      {"?sort[direction]=asc", "6 4 3 2 1 total=5 sum=1820.25"},
      {"?sort[order_by]=date&sort[direction]=asc", "1 2 6 3 4 total=5 sum=1820.25"},
      {"?filter[user_id]=2", "3 2 total=2 sum=300.75"},
      {"?filter[category_id]=2", "4 2 total=2 sum=62.5"},
      {"?filter[type]=util&filter[note]=A", "4 2 total=2 sum=62.5"},
      {"?filter[amount]=abc", "6 4 3 2 1 total=5 sum=1820.25"},
      // The search: the id equals it, or type, note or amount contains it.
      {"?filter[search]=50", "4 3 2 1 total=4 sum=1813.25"},
      {"?filter[search]=50&filter[user_id]=2", "3 2 total=2 sum=300.75"},
      {"?filter[search]=3", "3 total=1 sum=250.75"},
      {"?filter[search]=half&filter[category_id]=2", "total=0 sum=0"},
      {"?filter[search]=deleted", "total=0 sum=0"},
      // Both bounds at midnight UTC: the whole day, its last half second included.
      {"?filter[date_from]=2024-03-05T00:00:00Z&filter[date_to]=2024-03-05T00:00:00Z", "6 3 2 total=3 sum=307.75"},
      // An end alone stays at its midnight.
      {"?filter[date_to]=2024-03-05T00:00:00Z", "2 1 total=2 sum=1550"},
      {"?filter[date_from]=2024-03-05T23:59:59.5Z", "4 3 total=2 sum=263.25"},
      // +05:00 is taken to UTC first (19:00 on the 4th), so the end is not moved.
      {"?filter[date_from]=2024-03-04T00:00:00Z&filter[date_to]=2024-03-05T00:00:00%2B05:00", "1 total=1 sum=1500"},
      {"?filter[date_from]=2024-03-05T05:00:00%2B05:00&filter[date_to]=2024-03-06T00:00:00Z", "6 4 3 2 total=4 sum=320.25"},
  };
  // In the date cases, an end at midnight UTC is stretched over its whole day only when the start
  // is at midnight UTC too. For 5 March to 5 March that gives 50 + 250.75 + 7 = 307.75, and row 4,
  // at the next midnight, stays out. 05:00 at +05:00 is midnight UTC, so the last case qualifies
  // as well and takes in the 6th.
  for (const auto& k : cases) EXPECT_EQ(List(k.query), k.rows) << k.query;

  // Compared in full, because clients depend on the field names, the nesting and the closing
  // newline.
  auto r = c().Get("/expense?filter[id]=3", admin());
  EXPECT_EQ(r.body,
            "{\"expenses\":[{\"id\":3,\"user_id\":2,\"category_id\":3,\"amount\":250.75,\"type\":\"Salaries\","
            "\"note\":\"helper, half\",\"date\":\"2024-03-05T23:59:59.5Z\",\"created_at\":\"2024-03-05T23:59:59.5Z\","
            "\"updated_at\":\"2024-03-06T10:00:00Z\",\"user\":{\"id\":2,\"username\":\"sara\",\"full_name\":\"Sara Khan\"},"
            "\"category\":{\"id\":3,\"name\":\"Salaries\"}}],\"meta\":{\"amount_sum\":250.75,\"total\":1}}\n");
  // Stamps in UTC; no user or category row: zero values.
  r = c().Get("/expense?filter[search]=6", admin());
  EXPECT_NE(r.body.find("{\"id\":6,\"user_id\":9,\"category_id\":0,\"amount\":7,\"type\":\"Old\",\"note\":\"\","
                        "\"date\":\"2024-03-05T19:00:00Z\",\"created_at\":\"2024-03-05T19:00:00Z\","
                        "\"updated_at\":\"2024-03-05T19:00:00Z\",\"user\":{\"id\":0,\"username\":\"\",\"full_name\":\"\"},"
                        "\"category\":{\"id\":0,\"name\":\"\"}}"),
            std::string::npos)
      << r.body;
  // Stored as 05:00 at +05:00, so it reads midnight UTC in the answer.
  r = c().Get("/expense?filter[id]=4", admin());
  EXPECT_NE(r.body.find("\"created_at\":\"2024-03-06T00:00:00Z\""), std::string::npos) << r.body;
  // A list with no rows is null, not an empty array, while the sum is still the number 0.
  EXPECT_EQ(c().Get("/expense?filter[note]=nothing", admin()).body,
            "{\"expenses\":null,\"meta\":{\"amount_sum\":0,\"total\":0}}\n");

  // Numbers and dates that cannot be read are named together with the value given. Unknown
  // filters, empty values and sort words outside the allowed set are refused as well, so a
  // misspelt filter cannot silently return the full list.
  struct Refused {
    const char* query;
    const char* message;
  } refused[] = {
      {"?filter[user_id]=abc", "{\"message\":[\"user_id abc is not valid\"],\"status_code\":400}"},
      {"?filter[id]=1.5", "[\"id 1.5 is not valid\"]"},
      {"?filter[category_id]=x", "[\"category_id x is not valid\"]"},
      {"?filter[date_from]=2024-03-05", "[\"dateFrom 2024-03-05 is not valid\"]"},
      {"?filter[date_to]=tomorrow", "[\"dateTo tomorrow is not valid\"]"},
      {"?page[limit]=x", "[\"limit x is not valid\"]"},
      {"?sort[order_by]=user_id", "sort[order_by] must be one of the following"},
      {"?sort[direction]=down", "sort[direction] must be one of the following"},
      {"?filter[colour]=red", "Additional property filter[colour] is not allowed"},
      {"?filter[id]=", "String length must be greater than or equal to 1, filter[id]"},
  };
  for (const auto& k : refused) {
    auto bad = c().Get(std::string("/expense") + k.query, admin());
    EXPECT_EQ(bad.status, 400) << k.query;
    EXPECT_NE(bad.body.find(k.message), std::string::npos) << k.query << " " << bad.body;
  }
}

TEST_F(ExpenseListTest, DownloadIsTheWholeListAsCsv) {
  // Prepares the awkward values for the file: a leading blank, quotes with a line break, a date
  // with an offset, a renamed category, and texts starting with = and @.
  server_.Exec(R"sql(
UPDATE expenses SET note = ' leading blank' WHERE id = 1;
UPDATE expenses SET note = 'say "hi"' || char(10) || 'twice' WHERE id = 2;
UPDATE expenses SET date = '2024-03-06 05:00:00+05:00' WHERE id = 4;
UPDATE expense_categories SET name = 'Power' WHERE id = 2;
UPDATE expenses SET note = '=1+2', type = '@Old' WHERE id = 6;
)sql");
  auto r = c().Get("/expense/download", admin());
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.Header("Content-Type"), "text/csv");
  EXPECT_EQ(r.Header("Content-Disposition"), "attachment; filename=expenses_report.csv");
  // Amounts have three decimals and fractions of a second are dropped. Commas, quotes, line breaks
  // and a leading blank cause a field to be quoted, with inner quotes doubled. In row 4 the date
  // keeps its stored clock time of 05:00, while the two stamps are turned to UTC and read 00:00.
  // Category shows the new name Power next to the stored type Utilities, and a missing user or
  // category leaves its fields empty.
  EXPECT_EQ(r.body,
            "ID,User ID,Username,Full Name,Amount,Category,Type,Note,Date,Created At,Updated At\n"
            // Typed texts that a spreadsheet would run are written as text.
            "6,9,,,7.000,,'@Old,'=1+2,2024-03-05 19:00:00,2024-03-05 19:00:00,2024-03-05 19:00:00\n"
            "4,1,admin,Admin User,12.500,Power,Utilities,gas 50,2024-03-06 05:00:00,2024-03-06 00:00:00,"
            "2024-03-06 00:00:00\n"
            "3,2,sara,Sara Khan,250.750,Salaries,Salaries,\"helper, half\",2024-03-05 23:59:59,2024-03-05 23:59:59,"
            "2024-03-06 10:00:00\n"
            "2,2,sara,Sara Khan,50.000,Power,Utilities,\"say \"\"hi\"\"\ntwice\",2024-03-05 00:00:00,"
            "2024-03-05 08:00:00,2024-03-05 08:00:00\n"
            "1,1,admin,Admin User,1500.000,Rent,Rent,\" leading blank\",2024-03-04 09:00:00,2024-03-04 09:00:00,"
            "2024-03-04 09:00:00\n");

  // The download reads its query differently from the list. Paging, unknown parameters and a sort
  // by user_id do not cause a refusal or change the rows. A readable amount filter narrows
  // nothing, since neither row of user 2 is 12.5, yet an unreadable one is refused here. When two
  // filters are bad, category_id is reported before amount and amount before the date.
  struct Case {
    const char* query;
    int status;
    const char* first_ids;  // the ids of the records, or the message
  } cases[] = {
      {"?sort[order_by]=user_id&sort[direction]=asc", 200, "6 4 3 2 1"},
      {"?sort[order_by]=amount&page[limit]=1&other=1", 200, "6 4 2 3 1"},
      {"?filter[user_id]=2&filter[amount]=12.5", 200, "3 2"},
      {"?filter[amount]=abc", 400, "{\"message\":[\"amount abc is not valid\"],\"status_code\":400}"},
      {"?filter[category_id]=x&filter[amount]=abc", 400, "[\"category_id x is not valid\"]"},
      {"?filter[amount]=abc&filter[date_from]=x", 400, "[\"amount abc is not valid\"]"},
  };
  for (const auto& k : cases) {
    auto d = c().Get(std::string("/expense/download") + k.query, admin());
    EXPECT_EQ(d.status, k.status) << k.query;
    if (k.status != 200) {
      EXPECT_NE(d.body.find(k.first_ids), std::string::npos) << k.query << " " << d.body;
      continue;
    }
    std::string ids;
    // Starts at the newline that ends the header and moves from newline to newline. The file ends
    // in a newline, so at + 1 finally equals the size and the loop stops.
    for (size_t at = d.body.find('\n'); at + 1 < d.body.size(); at = d.body.find('\n', at + 1)) {
      // A line break inside a quoted note also starts a line. The second line of row 2's note
      // begins with "twice", so the digit test skips it.
      if (std::isdigit(static_cast<unsigned char>(d.body[at + 1])) && d.body.find(',', at) > at + 1) {
        ids += (ids.empty() ? "" : " ") + d.body.substr(at + 1, d.body.find(',', at) - at - 1);
      }
    }
    EXPECT_EQ(ids, k.first_ids) << k.query;
  }
  // Without matching rows the file still has its header line.
  EXPECT_EQ(c().Get("/expense/download?filter[note]=nothing", admin()).body,
            "ID,User ID,Username,Full Name,Amount,Category,Type,Note,Date,Created At,Updated At\n");
  EXPECT_EQ(c().Get("/expense/download").status, 401);
}

// A lookup whose table cannot be read is a failure of the server, not a
// missing category or expense.
TEST_F(ExpenseHttpTest, UnreadableTablesAnswerServerErrors) {
  // Filed while both tables are readable, so the updates and the delete below aim at an expense
  // that exists.
  ASSERT_EQ(c().Post("/expense", R"({"amount":10})", admin()).status, 201);
  // The answer must stay this general; the table name and the SQLite message do not belong in it.
  const std::string server_error =
      "{\"message\":\"something went wrong while processing request\",\"status_code\":500}";
  // Renaming makes any query on the table fail while its rows stay intact for later. An empty
  // category table would not do, since that is the ordinary "not found" with status 400.
  server_.Exec("ALTER TABLE expense_categories RENAME TO expense_categories_away");
  // Covers the places that look a category up: the default one, one named on creation and one
  // named in an update.
  struct Case {
    const char* method;
    const char* target;
    const char* body;
  } categories[] = {
      {"POST", "/expense", R"({"amount":5})"},
      {"POST", "/expense", R"({"amount":5,"category_id":3})"},
      {"PUT", "/expense/1", R"({"category_id":3})"},
  };
  for (const auto& k : categories) {
    auto r = c().Send(k.method, k.target, k.body, admin());
    EXPECT_EQ(r.status, 500) << k.method << " " << k.target << " " << k.body << " " << r.body;
    EXPECT_EQ(r.body, server_error);
  }
  // The categories come back before the expenses go away, so a failure in the second round can
  // come only from the expenses table.
  server_.Exec("ALTER TABLE expense_categories_away RENAME TO expense_categories;"
               " ALTER TABLE expenses RENAME TO expenses_away");
  Case expenses[] = {
      {"PUT", "/expense/1", R"({"amount":5})"},
      {"DELETE", "/expense/1", ""},
      {"GET", "/expense", ""},
      {"GET", "/expense/download", ""},
  };
  // Writing, deleting, listing and downloading all have to report the failure; an empty list or
  // file would look like a real answer.
  for (const auto& k : expenses) {
    auto r = c().Send(k.method, k.target, k.body, admin());
    EXPECT_EQ(r.status, 500) << k.method << " " << k.target << " " << r.body;
  }
  server_.Exec("ALTER TABLE expenses_away RENAME TO expenses");
  // The failed update to 5 and the failed delete left the expense as it was filed, with amount 10.
  EXPECT_EQ(Stored(1).substr(0, 11), "1|1|10|Rent");
}

}  // namespace
}  // namespace quelmar::testing
