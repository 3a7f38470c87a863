// The reads behind the events, active-session, daily and monthly lists.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/attendance/attendance_fixture.h"

namespace quelmar::attendance {
namespace {

using quelmar::testing::AttendanceDb;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// Writes a row as its answer type and returns the text. View is named by the caller and Row is
// deduced, as in Json<EventAnswer>(row). Comparing text instead of parsed JSON also fixes the
// order of the keys and the form of the numbers.
template <typename View, typename Row>
std::string Json(const Row& row) {
  httpkit::JsonWriter w;
  w.Value(View{row});
  return w.Take();
}

// Both users are created without settings. Tests mix two ways of filling tables: punches and
// events through the services, and direct INSERTs where exact ids, offsets or figures are needed.
class ListsTest : public ::testing::Test {
 protected:
  // The order of these calls matters: the INSERT statements and expected answers below name the
  // users by the numbers 2 and 3.
  void SetUp() override {
    ann_ = t_.AddUser("ann", nullptr, "Ann Lee");  // 2
    bob_ = t_.AddUser("bob", nullptr, "Bob Stone");  // 3
  }
  // Stores one event through the service and returns its id, or 0 if it was refused. Callers
  // ignore the result and rely on ids being given in the order of the calls.
  int64_t Event(int64_t user, const std::string& when, const std::string& source) {
    auto r = t_.sync_events->CreateEvent({user, AttendanceDb::At(when), source});
    EXPECT_TRUE(r.ok()) << r.status().message();
    return r.ok() ? r->ID : 0;
  }

  AttendanceDb t_;
  int64_t ann_ = 0, bob_ = 0;
};

// The events sit at the edges of March in +05:00. Event 2, at 00:30 on 1 March, is still 28
// February in UTC, and event 4, at 00:00 on 1 April, is still 31 March there. The month filters
// must count 2 in and leave 4 out under an end of March, so their bounds follow +05:00 and not
// UTC.
TEST_F(ListsTest, Events) {
  Event(ann_, "2025-02-28 23:30+05:00", "manual/ui");  // 1
  Event(bob_, "2025-03-01 00:30+05:00", "device_sync");  // 2
  Event(ann_, "2025-03-31 23:59+05:00", "device_sync");  // 3
  Event(bob_, "2025-04-01 00:00+05:00", "manual/ui");    // 4
  Event(ann_, "2025-03-15 10:00+05:00", "manual/ui");    // 5
  // A punch stored in another offset, later than event 5 by its instant
  // though its text sorts before it;
  // and a punch of a user that no longer exists.
  t_.Exec("INSERT INTO attendance_events (id, user_id, event_time, source, created_at) VALUES "
          "(6, 2, '2025-03-15 06:00:00-04:00', 'machine', '2025-03-15 10:00:00+00:00'), "
          "(7, 99, '2025-03-20 09:00:00+05:00', 'machine', '2025-03-20 04:00:00+00:00')");

  // total is the number of matches before paging, so a page of two still reports 7. The default
  // order follows falling ids: by event time, event 4 would lead. Among equal sort values the ids
  // run in the sort's direction. Event 7 has no user and sorts as an empty name, so it is last
  // descending and first ascending. Event 6 is at 15:00 in +05:00 and thus follows event 5.
  struct Case {
    const char* name;
    AttendanceEventFilter filter;
    std::vector<int64_t> ids;
    int64_t total;
  } cases[] = {
      {"newest first", {}, {7, 6, 5, 4, 3, 2, 1}, 7},
      {"an end month covers its last day", {.EndDate = "2025-03"}, {7, 6, 5, 3, 2, 1}, 6},
      {"an end day", {.EndDate = "2025-03-15"}, {6, 5, 2, 1}, 4},
      {"a start month begins on its 1st", {.StartDate = "2025-03"}, {7, 6, 5, 4, 3, 2}, 6},
      {"start and end", {.StartDate = "2025-03-01", .EndDate = "2025-03-31"}, {7, 6, 5, 3, 2}, 5},
      {"by id", {.ID = 3}, {3}, 1},
      {"by user", {.UserID = bob_}, {4, 2}, 2},
      {"by source", {.Source = "device_sync"}, {3, 2}, 2},
      {"search any case in names", {.Search = "ANN"}, {6, 5, 3, 1}, 4},
      {"search in full names", {.Search = "stone"}, {4, 2}, 2},
      {"search in sources", {.Search = "Device"}, {3, 2}, 2},
      {"user name descending", {.OrderBy = "username", .OrderDirection = "DESC"}, {4, 2, 6, 5, 3, 1, 7}, 7},
      {"user name, any other direction ascends",
       {.OrderBy = "username", .OrderDirection = "down"},
       {7, 1, 3, 5, 6, 2, 4},
       7},
      {"event time by instant", {.OrderBy = "event_time", .OrderDirection = "asc"}, {1, 2, 5, 6, 7, 3, 4}, 7},
      {"source descending", {.OrderBy = "source", .OrderDirection = "desc"}, {5, 4, 1, 7, 6, 3, 2}, 7},
      {"user id ascending", {.OrderBy = "user_id", .OrderDirection = "asc"}, {1, 3, 5, 6, 2, 4, 7}, 7},
      {"full name descending", {.OrderBy = "full_name", .OrderDirection = "desc"}, {4, 2, 6, 5, 3, 1, 7}, 7},
      {"an unknown key keeps newest first", {.OrderBy = "created_at", .OrderDirection = "asc"}, {7, 6, 5, 4, 3, 2, 1},
       7},
      {"a page", {.Limit = 2, .Offset = 1}, {6, 5}, 7},
      {"an offset alone", {.Offset = 5}, {2, 1}, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto page = t_.events->FindAttendanceEvents(c.filter);
    ASSERT_TRUE(page.ok()) << page.status().message();
    std::vector<int64_t> ids;
    for (const auto& e : page->Events) ids.push_back(e.ID);
    // The matcher compares order as well as content, so each case also checks the sort.
    EXPECT_THAT(ids, ElementsAreArray(c.ids));
    EXPECT_EQ(page->Total, c.total);
  }

  // An event whose user is gone is still listed, with empty names, instead of being dropped. Its
  // event time keeps the stored +05:00 offset, while created_at is answered in UTC.
  auto missing = t_.events->FindAttendanceEvents({.ID = 7});
  ASSERT_TRUE(missing.ok());
  EXPECT_EQ(Json<EventAnswer>(missing->Events.at(0)),
            R"({"id":7,"user_id":99,"event_time":"2025-03-20T09:00:00+05:00","source":"machine",)"
            R"("created_at":"2025-03-20T04:00:00Z","username":"","full_name":""})");
}

// Two reads of open sessions are compared. The one behind the list drops sessions whose user no
// longer exists; the one for the automatic logout returns them. A user's first punch opens a
// session and the next one closes it, which is why bob is in neither.
TEST_F(ListsTest, ActiveSessionsAreThoseOfExistingUsers) {
  t_.MustPunch(ann_, "2025-03-01 09:00+05:00");
  t_.MustPunch(bob_, "2025-03-01 09:30+05:00");
  t_.MustPunch(bob_, "2025-03-01 12:00+05:00");  // completed: not active
  const int64_t gone = t_.AddUser("gone");
  t_.MustPunch(gone, "2025-03-01 10:00+05:00");
  // Removing the user directly leaves the session row behind, the state the two reads treat
  // differently.
  t_.Exec("DELETE FROM users WHERE id = ?", {gone});

  auto active = t_.sessions->GetActiveSessions();
  ASSERT_TRUE(active.ok()) << active.status().message();
  ASSERT_EQ(active->size(), 1u);
  // The day is answered as midnight UTC, while the entry time keeps its +05:00 offset.
  EXPECT_EQ(Json<ActiveSessionAnswer>(active->at(0)),
            R"({"id":1,"user_id":2,"username":"ann","full_name":"Ann Lee","work_date":"2025-03-01T00:00:00Z",)"
            R"("entry_time":"2025-03-01T09:00:00+05:00","status":"active"})");

  // Here the session of the deleted user comes back as well, after ann's.
  auto open = t_.repo->GetActiveSessionsForAutoLogout();
  ASSERT_TRUE(open.ok());
  std::vector<int64_t> users;
  for (const auto& s : *open) users.push_back(s.UserID);
  EXPECT_THAT(users, ElementsAre(ann_, gone));
  EXPECT_EQ(open->at(0).WorkDate, "2025-03-01T00:00:00Z");
  // A WorkDate read from the table is a full timestamp, and WorkDay reduces it to the plain day,
  // the form in which days are passed to the calculator in the pay tests.
  EXPECT_EQ(WorkDay(open->at(0).WorkDate), "2025-03-01");

  // Works on a copy of the row that was read, since UpdateSession takes a whole session and finds
  // its row by id.
  AttendanceSession closed = open->at(0);
  closed.ExitTime = AttendanceDb::At("2025-03-01 17:00+05:00");
  closed.Status = "auto_logout";
  // The update stamp comes from the caller: the row below holds exactly this value after both
  // saves.
  closed.UpdatedAt = AttendanceDb::At("2025-03-02 10:00:00+00:00");
  ASSERT_TRUE(t_.repo->UpdateSession(closed).ok());
  // The second save changes notes and status and sends the rest again, so exit time and stamp must
  // come through unchanged.
  closed.Notes = "closed by hand";
  closed.Status = "completed";
  ASSERT_TRUE(t_.repo->UpdateSession(closed).ok());
  EXPECT_THAT(t_.Query("SELECT exit_time, status, notes, updated_at FROM attendance_sessions WHERE id = ?",
                       {closed.ID}),
              ElementsAre("2025-03-01 17:00:00+05:00|completed|closed by hand|2025-03-02 10:00:00+00:00"));
  // By now the sessions of ann and bob are completed and the deleted user's is still open. Of
  // these three, two pairs of user and day come back, ann's first, with the day in its long form.
  auto combos = t_.repo->GetAllUserDateCombinations();
  ASSERT_TRUE(combos.ok());
  ASSERT_EQ(combos->size(), 2u);
  EXPECT_EQ(combos->at(0).UserID, ann_);
  EXPECT_EQ(combos->at(0).WorkDate, "2025-03-01T00:00:00Z");
}

// Only ann gets a settings row, so the list can be checked with settings and without. The summary
// rows are inserted by hand, which keeps this test free of the pay rules: their figures need not
// follow from any punches.
TEST_F(ListsTest, DailySummariesWithPaySettings) {
  user::UserSettings s;
  s.HourlyRate = 100;
  s.MaxDailyHours = 8;
  s.AttendanceMachineUserID = 41;
  s.WeeklyOffDays = R"(["Sunday"])";
  // The inner function copies s, sets the user on the copy and is called at once, so s itself
  // stays without a user.
  ASSERT_TRUE(user::UserWriterRepository(t_.db()).UpsertUserSettings([&] {
                auto row = s;
                row.UserID = ann_;
                return row;
              }())
                  .ok());
  // Days are out of step with ids, so sorting by day can be told from sorting by id. Pay is
  // positive in rows 1 and 5, negative in row 2 and zero in rows 3 and 4.
  t_.Exec(
      "INSERT INTO attendance_daily_summary (id, user_id, username, full_name, work_date, total_sessions, "
      "completed_sessions, total_worked_hours, total_daily_pay, created_at, updated_at) VALUES "
      "(1, 2, 'ann', 'Ann Lee', '2025-02-28', 1, 1, 8, 800, '2025-03-01 00:00:00+00:00', '2025-03-01 00:00:00+00:00'), "
      "(2, 2, 'ann', 'Ann Lee', '2025-03-07', 0, 0, 0, -800, '2025-03-08 00:00:00+00:00', '2025-03-08 00:00:00+00:00'), "
      "(3, 3, 'bob', 'Bob Stone', '2025-03-31', 0, 0, 0, 0, '2025-04-01 00:00:00+00:00', '2025-04-01 00:00:00+00:00'), "
      "(4, 3, 'bob', 'Bob Stone', '2025-04-01', 1, 0, 0, 0, '2025-04-02 00:00:00+00:00', '2025-04-02 00:00:00+00:00'), "
      "(5, 3, 'bob', 'Bob Stone', '2025-03-07', 1, 1, 4, 400, '2025-03-08 00:00:00+00:00', '2025-03-08 00:00:00+00:00')");

  // OnlyDeductions has three states. Unset returns everything, true returns pay below zero and
  // false returns pay above zero, so the zero rows 3 and 4 appear under neither. On the shared day
  // 2025-03-07 row 5 comes before row 2. Search looks at names, the day's text and the user id.
  struct Case {
    const char* name;
    DailySummaryFilter filter;
    std::vector<int64_t> ids;
    int64_t total;
  } cases[] = {
      {"all, newest day first", {}, {4, 3, 5, 2, 1}, 5},
      {"only deductions", {.OnlyDeductions = true}, {2}, 1},
      {"only earnings", {.OnlyDeductions = false}, {5, 1}, 2},
      {"an end month covers its last day", {.EndDate = "2025-03"}, {3, 5, 2, 1}, 4},
      {"a start month begins on its 1st", {.StartDate = "2025-03"}, {4, 3, 5, 2}, 4},
      {"one user", {.UserID = bob_}, {4, 3, 5}, 3},
      {"search in names, any ASCII case", {.Search = "STONE"}, {4, 3, 5}, 3},
      {"search in the day", {.Search = "03-07"}, {5, 2}, 2},
      {"search in the user id", {.Search = "2"}, {4, 3, 5, 2, 1}, 5},  // every day of 2025 holds a 2
      {"a page", {.Limit = 2, .Offset = 1}, {3, 5}, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The same list can be reached through the session service and the summary repository; both
    // must give the same rows and total for each filter.
    for (bool through_summary_repo : {false, true}) {
      auto page = through_summary_repo ? t_.summary_repo->GetDailySummaryWithSettings(c.filter)
                                       : t_.sessions->GetDailySummaryWithSettings(c.filter);
      ASSERT_TRUE(page.ok()) << page.status().message();
      std::vector<int64_t> ids;
      for (const auto& r : page->Summaries) ids.push_back(r.ID);
      EXPECT_THAT(ids, ElementsAreArray(c.ids));
      EXPECT_EQ(page->Total, c.total);
    }
  }

  // With the newest day first, back() is row 1 of ann and front() is row 4 of bob; the limit of 10
  // lies above the five rows, so nothing is cut.
  auto page = t_.sessions->GetDailySummaryWithSettings({.Limit = 10});
  ASSERT_TRUE(page.ok());
  // The off days are answered as a string that holds JSON, which explains the escaped quotes, and
  // not as a nested array. For bob below, the defaults are zeros, false and "[]", and the machine
  // user id has no key at all.
  EXPECT_EQ(Json<DailySummaryAnswer>(page->Summaries.back()),
            R"({"id":1,"user_id":2,"username":"ann","full_name":"Ann Lee","work_date":"2025-02-28T00:00:00Z",)"
            R"("total_sessions":1,"completed_sessions":1,"auto_logout_sessions":0,"total_worked_hours":8,)"
            R"("total_overtime_hours":0,"total_daily_pay":800,"created_at":"2025-03-01T00:00:00Z",)"
            R"("updated_at":"2025-03-01T00:00:00Z","hourly_rate":100,"allow_overtime":false,"max_daily_hours":8,)"
            R"("max_daily_over_time_hours":0,"attendance_machine_user_id":41,"weekly_off_days":"[\"Sunday\"]"})");
  // A user without a settings row: the defaults.
  EXPECT_EQ(Json<DailySummaryAnswer>(page->Summaries.front()),
            R"({"id":4,"user_id":3,"username":"bob","full_name":"Bob Stone","work_date":"2025-04-01T00:00:00Z",)"
            R"("total_sessions":1,"completed_sessions":0,"auto_logout_sessions":0,"total_worked_hours":0,)"
            R"("total_overtime_hours":0,"total_daily_pay":0,"created_at":"2025-04-02T00:00:00Z",)"
            R"("updated_at":"2025-04-02T00:00:00Z","hourly_rate":0,"allow_overtime":false,"max_daily_hours":0,)"
            R"("max_daily_over_time_hours":0,"weekly_off_days":"[]"})");
}

// Ann has one day in each of five months and bob one in February, so there are six groups of user
// and month. Groups come with the newest month first, and within February 2025 bob stands before
// ann.
TEST_F(ListsTest, MonthlySummaries) {
  t_.Exec(
      "INSERT INTO attendance_daily_summary (user_id, username, full_name, work_date, total_sessions, "
      "total_worked_hours, total_daily_pay) VALUES "
      "(2, 'ann', 'Ann Lee', '2024-12-31', 1, 8, 800), (2, 'ann', 'Ann Lee', '2025-01-02', 1, 8, 800), "
      "(2, 'ann', 'Ann Lee', '2025-02-03', 1, 8, 800), (2, 'ann', 'Ann Lee', '2025-03-31', 1, 8, 800), "
      "(2, 'ann', 'Ann Lee', '2025-04-01', 1, 8, 800), (3, 'bob', 'Bob Stone', '2025-02-03', 1, 4, 400)");
  // Turns a page into lines such as "ann 2025-03" and appends the total as a last line, so one
  // matcher checks rows, order and total together.
  auto months = [&](const MonthlySummaryFilter& f) {
    auto page = t_.sessions->GetMonthlySummary(f);
    EXPECT_TRUE(page.ok()) << page.status().message();
    std::vector<std::string> out;
    for (const auto& m : page->Summaries) out.push_back(m.Username + " " + m.MonthYear);
    out.push_back("total " + std::to_string(page->Total));
    return out;
  };
  // A range is widened to whole months. Ann's 2 January lies before the start of 20 January and
  // her 31 March after the end of 5 March, yet both months are listed. December 2024 and April
  // 2025 stay out.
  EXPECT_THAT(months({.StartDate = "2025-01-20", .EndDate = "2025-03-05"}),
              ElementsAre("ann 2025-03", "bob 2025-02", "ann 2025-02", "ann 2025-01", "total 4"));
  // The search also reads the month's text: "2025-0" fits January to April and leaves out 2024-12.
  EXPECT_THAT(months({.UserID = ann_, .Search = "2025-0"}),
              ElementsAre("ann 2025-04", "ann 2025-03", "ann 2025-02", "ann 2025-01", "total 4"));
  // User and search must both fit, and bob's rows don't contain "ann". An empty page still reports
  // its total, 0.
  EXPECT_THAT(months({.UserID = bob_, .Search = "ann"}), ElementsAre("total 0"));
  EXPECT_THAT(months({.Search = "BOB"}), ElementsAre("bob 2025-02", "total 1"));
  // Skipping ann's April leaves her March and bob's February as the page, while the total still
  // counts six groups.
  EXPECT_THAT(months({.Limit = 2, .Offset = 1}), ElementsAre("ann 2025-03", "bob 2025-02", "total 6"));

  // One day of 4 hours and 400 pay makes up the month, so pay per hour is 400 / 4 = 100.
  auto page = t_.sessions->GetMonthlySummary({.UserID = bob_});
  ASSERT_TRUE(page.ok());
  EXPECT_EQ(Json<MonthlySummaryAnswer>(page->Summaries.at(0)),
            R"({"user_id":3,"username":"bob","full_name":"Bob Stone","month_year":"2025-02","total_sessions":1,)"
            R"("completed_sessions":0,"auto_logout_sessions":0,"total_worked_hours":4,"total_overtime_hours":0,)"
            R"("total_earned":400,"total_deductions":0,"total_monthly_pay":400,"per_hour_pay":100,"working_days":1})");
}

}  // namespace
}  // namespace quelmar::attendance
