// Check-ins and the attendance lists on the real server: the punch is now in
// the business zone's offset to the second, paired in the server's work day;
// a user that does not exist is refused with nothing stored; the lists
// answer their rows, totals and nulls.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <regex>
#include <set>
#include <string>

#include "tests/attendance/attendance_server.h"

namespace quelmar::testing {
namespace {

using nlohmann::json;
using ::testing::ElementsAre;

// The work day the pairing gives an RFC 3339 time: its date in the
// server's (and this test's pinned) local zone.
std::string LocalDay(const std::string& rfc3339) {
  // A text that does not parse fails the test here, yet the helper still returns an empty string,
  // so the caller's comparison runs and reports too.
  auto t = ParseRfc3339(rfc3339);
  EXPECT_TRUE(t.ok()) << rfc3339;
  // The date is taken after moving the instant into the local zone, not cut from the text: with
  // the zone pinned to UTC, 2025-03-15T02:00:00+05:00 is 21:00 on the 14th and gives 2025-03-14.
  return t.ok() ? FormatDate(Zone::Local().At(t->utc)) : "";
}

// A server whose local zone (UTC) is not the business zone (+05:00), so the
// two cannot be confused.
class CheckInHttp : public ::testing::Test {
 protected:
  // This also pins the test process to UTC, which LocalDay relies on. The default zone,
  // Asia/Karachi, shares the business zone's offset and would hide a mix-up of the two.
  CheckInHttp() : server_("UTC") {}
  void SetUp() override {
    // Start comes first because it makes the HTTP client that each request goes through.
    server_.Start();
    server_.AddUser(2, "ann");
  }
  // Takes the caller's bearer because the server helper's own Post sends the admin's, which could
  // not show what a user without grants may do.
  HttpResponse CheckIn(const std::string& body, const std::string& bearer) {
    return server_.client().Post("/attendance/check-in", body, server_.As(bearer));
  }

  AttendanceServer server_;
};

TEST_F(CheckInHttp, APunchIsNowInTheBusinessZoneToTheSecondAndPairedInTheServersWorkDay) {
  // A user without any grant checks in and sees the open sessions.
  const std::string clerk = server_.Bearer(3, "clerk");
  // The 500-character note is accepted, but the session row checked below still holds NULL in its
  // notes.
  HttpResponse r = CheckIn(R"({"user_id":2,"notes":")" + std::string(500, 'n') + "\"}", clerk);
  ASSERT_EQ(r.status, 200) << r.body;
  json answer = json::parse(r.body);
  EXPECT_EQ(answer["action"], "Attendance event created successfully");
  EXPECT_EQ(answer["user_id"], 2);
  const std::string entry = answer["entry_time"];
  // The pattern must match the whole text, so fractional seconds or a "Z" in place of the offset
  // fail.
  EXPECT_TRUE(std::regex_match(entry, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\+05:00)"))) << entry;
  // Between 00:00 and 05:00 in the business zone this differs from the date written in entry_time,
  // because the server's day is the UTC one.
  EXPECT_EQ(answer["work_date"], LocalDay(entry));
  // Reading an absent key of a mutable json object adds it as null, so the size alone would not
  // reveal one; the value checks above do that, and this check rules out extra keys.
  EXPECT_EQ(answer.size(), 4u) << r.body;

  auto stored = ParseRfc3339(entry);
  ASSERT_TRUE(stored.ok());
  // The request names no source; the route fills in "manual/ui".
  EXPECT_THAT(server_.Query("SELECT user_id, event_time, source FROM attendance_events"),
              ElementsAre("2|" + FormatStoredTime(*stored) + "|manual/ui"));
  EXPECT_THAT(server_.Query("SELECT work_date, status, notes FROM attendance_sessions"),
              ElementsAre(LocalDay(entry) + "|active|NULL"));
  EXPECT_THAT(server_.Query("SELECT user_id, work_date, total_sessions FROM attendance_daily_summary"),
              ElementsAre("2|" + LocalDay(entry) + "|1"));

  HttpResponse active = server_.client().Get("/attendance/active-sessions", server_.As(clerk));
  ASSERT_EQ(active.status, 200) << active.body;
  json sessions = json::parse(active.body);
  EXPECT_EQ(sessions["total"], 1);
  ASSERT_EQ(sessions["sessions"].size(), 1u);
  EXPECT_EQ(sessions["sessions"][0]["username"], "ann");
  EXPECT_EQ(sessions["sessions"][0]["entry_time"], entry);
  // The list gives the work day as a midnight UTC timestamp, while the check-in answer gives the
  // bare date.
  EXPECT_EQ(sessions["sessions"][0]["work_date"], LocalDay(entry) + "T00:00:00Z");

  // The lists need ("user", "read").
  HttpResponse events = server_.client().Get("/attendance/events", server_.As(clerk));
  EXPECT_EQ(events.status, 401);
  EXPECT_EQ(events.body,
            ListError("you are not allowed to access this resource, please check permissions", 401));
}

TEST_F(CheckInHttp, AnUnknownUserIsRefusedAndNothingIsStored) {
  // The bearer belongs to a real user, so the 400 is about user 77 and not about the caller.
  HttpResponse r = CheckIn(R"({"user_id":77})", server_.Bearer(3, "clerk"));
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.body, ListError("user with ID 77 not found"));
  // Counts cannot be negative, so the sum is 0 just when all three tables are empty.
  EXPECT_EQ(server_.One("SELECT (SELECT COUNT(*) FROM attendance_events) + (SELECT COUNT(*) FROM "
                        "attendance_sessions) + (SELECT COUNT(*) FROM attendance_daily_summary)"),
            "0");
}

TEST_F(CheckInHttp, CheckInsOfOneSecondStoreOneEvent) {
  const std::string admin = "Bearer " + TokenFor(1, "admin");
  std::set<std::string> seconds;
  for (int i = 0; i < 3; ++i) {
    HttpResponse r = CheckIn(R"({"user_id":2})", admin);
    ASSERT_EQ(r.status, 200) << r.body;
    // The set drops equal times: answers at 10:00:00, 10:00:00 and 10:00:01 leave two entries, and
    // two events must be stored.
    seconds.insert(json::parse(r.body)["entry_time"].get<std::string>());
  }
  // However the seconds fell, one event per second.
  EXPECT_EQ(server_.One("SELECT COUNT(*) FROM attendance_events"), std::to_string(seconds.size()));
}

TEST_F(CheckInHttp, ListsAnswerRowsTotalsAndNull) {
  // These run before any row is inserted. An empty list is null rather than [], and the exact
  // comparison includes the closing newline.
  EXPECT_EQ(server_.Get("/attendance/events").body, "{\"events\":null,\"total\":0}\n");
  EXPECT_EQ(server_.Get("/attendance/active-sessions").body, "{\"sessions\":null,\"total\":0}\n");
  EXPECT_EQ(server_.Get("/attendance/daily-summary").body, "{\"summaries\":null,\"meta\":{\"total\":0}}\n");
  EXPECT_EQ(server_.Get("/attendance/monthly-summary").body, "{\"summaries\":null,\"meta\":{\"total\":0}}\n");

  server_.AddUser(4, "bob");
  // Written straight to the table, so no pairing runs and the summaries below have to be inserted
  // by hand.
  server_.Exec(
      "INSERT INTO attendance_events (user_id, event_time, source) VALUES "
      "(2, '2025-03-14 09:00:00+05:00', 'device_sync'), (2, '2025-03-14 17:00:00+05:00', 'device_sync'), "
      "(4, '2025-03-15 09:00:00+05:00', 'manual/ui')");
  server_.Exec(
      "INSERT INTO attendance_daily_summary (user_id, username, full_name, work_date, total_daily_pay) VALUES "
      "(2, 'ann', 'ann', '2025-03-14', 800), (2, 'ann', 'ann', '2025-03-15', -800), "
      "(4, 'bob', 'bob', '2025-03-14', 0), (4, 'bob', 'bob', '2025-04-01', 100)");

  // The pay values 800, -800, 0 and 100 tell the deduction filter's answers apart: TRUE keeps the
  // one negative row, 0 keeps the two positive ones and drops the zero, and "yes" filters nothing.
  struct Case {
    std::string target;
    std::string key;
    size_t rows;
    // Matches before paging: three March summaries with a limit of 2 leave one row on page 2 but a
    // total of 3.
    int64_t total;
  } cases[] = {
      {"/attendance/events", "events", 3, 3},
      {"/attendance/events?filter[user_id]=2&page[limit]=1", "events", 1, 2},
      {"/attendance/events?filter[source]=%20device_sync%20", "events", 2, 2},
      {"/attendance/events?filter[search]=BOB", "events", 1, 1},
      {"/attendance/events?filter[start_date]=2025-03-15&filter[end_date]=2025-03-31", "events", 1, 1},
      {"/attendance/daily-summary", "summaries", 4, 4},
      {"/attendance/daily-summary?filter[only_deductions]=TRUE", "summaries", 1, 1},
      {"/attendance/daily-summary?filter[only_deductions]=0", "summaries", 2, 2},
      {"/attendance/daily-summary?filter[only_deductions]=yes", "summaries", 4, 4},
      {"/attendance/daily-summary?filter[end_date]=2025-03&page[limit]=2&page[number]=2", "summaries", 1, 3},
      {"/attendance/monthly-summary", "summaries", 3, 3},
      {"/attendance/monthly-summary?filter[user_id]=4&filter[start_date]=2025-04-20", "summaries", 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    HttpResponse r = server_.Get(c.target);
    ASSERT_EQ(r.status, 200) << r.body;
    json body = json::parse(r.body);
    EXPECT_EQ(body[c.key].size(), c.rows) << r.body;
    // Events carry their total at the top level, both summary lists under "meta".
    EXPECT_EQ(c.key == "events" ? body["total"] : body["meta"]["total"], c.total) << r.body;
  }
  json events = json::parse(server_.Get("/attendance/events?filter[user_id]=4").body);
  EXPECT_EQ(events["events"][0]["username"], "bob");
  EXPECT_EQ(events["events"][0]["event_time"], "2025-03-15T09:00:00+05:00");
}

}  // namespace
}  // namespace quelmar::testing
