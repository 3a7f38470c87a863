// The holiday register on the real server: one holiday per day, stored as
// the day's midnight UTC and answered YYYY-MM-DD; the id of a change comes
// from the body; every failure of the service answers 500; the list's keys.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "tests/attendance/attendance_server.h"

namespace quelmar::testing {
namespace {

using nlohmann::json;
using ::testing::ElementsAre;

// The refusals tested here share this one body, so a duplicate day, an impossible date and a
// missing id can't be told apart by the answer. The tests tell them apart by the rows that remain.
const std::string kServerError = R"({"message":"something went wrong while processing request","status_code":500})";

// Each test starts its own server, and the ids written into the cases count from 1 in the order of
// the successful creations. Run drives changes as a table of requests, List reads back names and
// total.
class HolidaysHttp : public ::testing::Test {
 protected:
  void SetUp() override { server_.Start(); }

  struct Case {
    std::string method, target, body;
    int status;
    std::string answer;  // without the line break of a success
  };
  // Sends the cases one after another against the same server, so each sees the changes of those
  // before it. Inserting, removing or moving a case can shift the ids that later ones name.
  void Run(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.method + " " + c.target + " " + c.body);
      HttpResponse r = server_.client().Send(c.method, c.target, c.body, server_.Admin());
      EXPECT_EQ(r.status, c.status);
      // Only successes end in a line break; adding it here keeps it out of the expected texts.
      EXPECT_EQ(r.body, c.status < 300 ? c.answer + "\n" : c.answer);
    }
  }
  // The names of a list's holidays, in order, and its total.
  std::pair<std::vector<std::string>, int64_t> List(const std::string& query) {
    HttpResponse r = server_.Get("/attendance/holidays" + query);
    EXPECT_EQ(r.status, 200) << r.body;
    json body = json::parse(r.body);
    std::vector<std::string> names;
    // An answer of null gives no iterations and so an empty list of names. As body isn't const, a
    // missing "holidays" key would be added as null and look the same.
    for (auto& h : body["holidays"]) names.push_back(h["name"]);
    // The total is converted to a number here; if it were missing, the JSON library would throw
    // and the test would fail.
    return {names, body["total"]};
  }

  AttendanceServer server_;
};

// The refused creations use up no id, so the holiday of 1 May gets 2. A missing name is stored as
// empty text, and 30 February is refused. Holiday 2 can be saved again on its own day, but not
// moved to the day of holiday 3.
TEST_F(HolidaysHttp, CreateChangeAndDelete) {
  Run({
      {"POST", "/attendance/holidays", R"({"date":"2025-03-23","name":"Pakistan Day"})", 201,
       R"({"id":1,"date":"2025-03-23","name":"Pakistan Day"})"},
      {"POST", "/attendance/holidays", R"({"date":"2025-03-23","name":"again"})", 500, kServerError},
      {"POST", "/attendance/holidays", R"({"date":"2025-02-30","name":"x"})", 500, kServerError},
      {"POST", "/attendance/holidays", R"({"date":"2025-05-01"})", 201, R"({"id":2,"date":"2025-05-01","name":""})"},
      {"POST", "/attendance/holidays", R"({"date":"2025-08-14","name":"Independence"})", 201,
       R"({"id":3,"date":"2025-08-14","name":"Independence"})"},
      // The path's id is not read; the body's is.
      {"PUT", "/attendance/holidays/999", R"({"id":2,"date":"2025-04-01","name":"April"})", 200,
       R"({"id":2,"date":"2025-04-01","name":"April"})"},
      {"PUT", "/attendance/holidays/2", R"({"date":"2025-04-01","name":"no id"})", 500, kServerError},
      {"PUT", "/attendance/holidays/2", R"({"id":2,"date":"2025-08-14","name":"onto 3"})", 500, kServerError},
      {"PUT", "/attendance/holidays/2", R"({"id":2,"date":"2025-04-01","name":"Fools"})", 200,
       R"({"id":2,"date":"2025-04-01","name":"Fools"})"},
      {"GET", "/attendance/holidays/2", "", 200, R"({"id":2,"date":"2025-04-01","name":"Fools"})"},
      {"GET", "/attendance/holidays/7", "", 500, kServerError},
      {"DELETE", "/attendance/holidays/7", "", 500, kServerError},
      {"DELETE", "/attendance/holidays/3", "", 200, R"({"message":"Holiday deleted successfully"})"},
      {"GET", "/attendance/holidays/3", "", 500, kServerError},
  });
  // Two rows remain. Holiday 2 has the values of its last accepted change, not those of the
  // refused move, and the deleted holiday 3 is gone from the table.
  EXPECT_THAT(server_.Query("SELECT id, date, name FROM holidays ORDER BY id"),
              ElementsAre("1|2025-03-23 00:00:00+00:00|Pakistan Day", "2|2025-04-01 00:00:00+00:00|Fools"));
}

// The list takes flat keys such as limit and offset. Bracketed ones like page[limit] have no
// effect, and neither do values that can't be used: month 13, year abc, id x, a negative offset,
// or a limit of 0 or less.
TEST_F(HolidaysHttp, ListKeys) {
  EXPECT_EQ(server_.Get("/attendance/holidays").body, "{\"holidays\":null,\"total\":0}\n");
  // Inserted out of date order on purpose of the checks below: ids run 1 Pakistan Day, 2 Quaid
  // Day, 3 Labour Day, 4 Christmas, 5 Eid, while by date the order is 2, 1, 5, 3, 4. Sorting by
  // id, date and name thus gives three different results.
  const char* holidays[][2] = {{"2025-03-23", "Pakistan Day"}, {"2024-12-25", "Quaid Day"},
                               {"2025-05-01", "Labour Day"},   {"2025-12-25", "Christmas"},
                               {"2025-03-31", "Eid"}};
  // The body is glued together without escaping, so names in the table must not hold quotes or
  // backslashes. A failed insert ends the test, because the ids used below would be shifted.
  for (auto& h : holidays) {
    ASSERT_EQ(server_.Post("/attendance/holidays", std::string(R"({"date":")") + h[0] + R"(","name":")" + h[1] + "\"}")
                  .status,
              201);
  }
  using Names = std::vector<std::string>;
  // The total counts the matches before limit and offset cut the page: limit 2 with offset 1 gives
  // two names and a total of 5. Filters combine: "day" fits three names and PAK leaves one, and
  // December fits two years until the year is given. The key created_at falls back to date order,
  // and the direction "sideways" ascends.
  struct Case {
    std::string query;
    Names names;
    int64_t total;
  } cases[] = {
      {"", {"Quaid Day", "Pakistan Day", "Eid", "Labour Day", "Christmas"}, 5},
      {"?month=13&year=abc&id=x", {"Quaid Day", "Pakistan Day", "Eid", "Labour Day", "Christmas"}, 5},
      {"?month=3", {"Pakistan Day", "Eid"}, 2},
      {"?month=12&year=2025", {"Christmas"}, 1},
      {"?year=2024", {"Quaid Day"}, 1},
      {"?date=2025-03-23", {"Pakistan Day"}, 1},
      {"?id=3", {"Labour Day"}, 1},
      {"?name=day&search=PAK", {"Pakistan Day"}, 1},
      {"?order_by=name&order_dir=desc", {"Quaid Day", "Pakistan Day", "Labour Day", "Eid", "Christmas"}, 5},
      {"?order_by=created_at&order_dir=sideways", {"Quaid Day", "Pakistan Day", "Eid", "Labour Day", "Christmas"}, 5},
      {"?order_by=id", {"Pakistan Day", "Quaid Day", "Labour Day", "Christmas", "Eid"}, 5},
      {"?limit=2&offset=1", {"Pakistan Day", "Eid"}, 5},
      {"?limit=0&offset=-1", {"Quaid Day", "Pakistan Day", "Eid", "Labour Day", "Christmas"}, 5},
      {"?limit=-5", {"Quaid Day", "Pakistan Day", "Eid", "Labour Day", "Christmas"}, 5},
      {"?page[limit]=1", {"Quaid Day", "Pakistan Day", "Eid", "Labour Day", "Christmas"}, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    auto [names, total] = List(c.query);
    EXPECT_EQ(names, c.names);
    EXPECT_EQ(total, c.total);
  }
  // The oldest date leads, although this holiday was the second one created. The comparison covers
  // the whole object, so an extra key in a list entry would fail here.
  json first = json::parse(server_.Get("/attendance/holidays?limit=1").body)["holidays"][0];
  EXPECT_EQ(first, json::parse(R"({"id":2,"date":"2024-12-25","name":"Quaid Day"})"));
}

}  // namespace
}  // namespace quelmar::testing
