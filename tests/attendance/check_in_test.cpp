// Check-ins: a punch stored once in the business zone's offset, the user's
// work day paired into sessions again and its summary rewritten, all in one
// transaction; and the day-wide pairing that the rebuild uses.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "internal/attendance/business_zone.h"
#include "internal/attendance/errors.h"
#include "tests/attendance/attendance_fixture.h"

namespace quelmar::attendance {
namespace {

using quelmar::testing::AttendanceDb;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Goes through the project's own JSON writer, so the tests can compare the exact text, with field
// order and time format included.
std::string Json(const CreateEventResponse& r) {
  httpkit::JsonWriter w;
  w.Value(r);
  return w.Take();
}

TEST(CheckIn, EachPunchOpensOrClosesTheDaysSessionAndSummarises) {
  AttendanceDb t;
  const int64_t user = t.AddUser("ann");
  auto first = t.Punch(user, "2025-03-14 09:00+05:00");
  ASSERT_TRUE(first.ok()) << first.status().message();
  // The first user added has id 2. The created_at is the punch's own moment in UTC: 09:00 at
  // +05:00 is 04:00Z.
  EXPECT_EQ(Json(*first),
            R"({"id":1,"user_id":2,"event_time":"2025-03-14T09:00:00+05:00","source":"manual/ui",)"
            R"("created_at":"2025-03-14T04:00:00Z","message":"Attendance event created successfully"})");
  EXPECT_THAT(t.Query("SELECT id, user_id, event_time, source, created_at FROM attendance_events"),
              ElementsAre("1|2|2025-03-14 09:00:00+05:00|manual/ui|2025-03-14 04:00:00+00:00"));
  EXPECT_THAT(t.Query("SELECT id, work_date, entry_time, exit_time, status FROM attendance_sessions"),
              ElementsAre("1|2025-03-14|2025-03-14 09:00:00+05:00|NULL|active"));
  // An open session counts in total_sessions but not in completed_sessions.
  EXPECT_THAT(t.Query("SELECT user_id, username, work_date, total_sessions, completed_sessions FROM "
                      "attendance_daily_summary"),
              ElementsAre("2|ann|2025-03-14|1|0"));

  // The second punch fills the exit of the open session; the row keeps id 1 instead of being
  // replaced.
  t.MustPunch(user, "2025-03-14 12:00+05:00");
  EXPECT_THAT(t.Query("SELECT id, entry_time, exit_time, status FROM attendance_sessions"),
              ElementsAre("1|2025-03-14 09:00:00+05:00|2025-03-14 12:00:00+05:00|completed"));
  t.MustPunch(user, "2025-03-14 13:00+05:00");
  // "id = 1" yields 1 or 0, so the test pins the first row's id and leaves the second row's number
  // open.
  EXPECT_THAT(t.Query("SELECT id = 1, entry_time, exit_time, status FROM attendance_sessions ORDER BY id"),
              ElementsAre("1|2025-03-14 09:00:00+05:00|2025-03-14 12:00:00+05:00|completed",
                          "0|2025-03-14 13:00:00+05:00|NULL|active"));
  EXPECT_THAT(t.Query("SELECT total_sessions, completed_sessions FROM attendance_daily_summary"),
              ElementsAre("2|1"));
}

// Punches of one user in the order they arrive -> the sessions and the
// summaries ("work day|sessions|completed") they leave.
struct PairingCase {
  const char* name;
  // In order of arrival, which need not be order of time; two cases send an earlier punch last.
  std::vector<const char*> punches;
  // Each is "work day|entry|exit|status", with NULL as the exit of an open session.
  std::vector<const char*> sessions;
  std::vector<const char*> summaries;
};

// The day's events are taken in order of time and paired first with second, third with fourth; an
// odd last one stays open. Punches at 10:00 and 12:00 make one closed session, and a late 08:00
// turns them into 08:00-10:00 and an open 12:00, so the summary reads two sessions, one completed.
TEST(CheckIn, PairingOfADay) {
  const std::vector<PairingCase> cases = {
      {"four punches",
       {"2025-03-14 08:00+05:00", "2025-03-14 12:00+05:00", "2025-03-14 13:00+05:00", "2025-03-14 17:00+05:00"},
       {"2025-03-14|2025-03-14 08:00:00+05:00|2025-03-14 12:00:00+05:00|completed",
        "2025-03-14|2025-03-14 13:00:00+05:00|2025-03-14 17:00:00+05:00|completed"},
       {"2025-03-14|2|2"}},
      {"five punches",
       {"2025-03-14 08:00+05:00", "2025-03-14 12:00+05:00", "2025-03-14 13:00+05:00", "2025-03-14 17:00+05:00",
        "2025-03-14 18:00+05:00"},
       {"2025-03-14|2025-03-14 08:00:00+05:00|2025-03-14 12:00:00+05:00|completed",
        "2025-03-14|2025-03-14 13:00:00+05:00|2025-03-14 17:00:00+05:00|completed",
        "2025-03-14|2025-03-14 18:00:00+05:00|NULL|active"},
       {"2025-03-14|3|2"}},
      {"midnight parts the days",
       {"2025-03-14 23:50+05:00", "2025-03-15 00:10+05:00"},
       {"2025-03-14|2025-03-14 23:50:00+05:00|NULL|active", "2025-03-15|2025-03-15 00:10:00+05:00|NULL|active"},
       {"2025-03-14|1|0", "2025-03-15|1|0"}},
      {"a punch before the open entry",
       {"2025-03-14 12:00+05:00", "2025-03-14 08:00+05:00"},
       {"2025-03-14|2025-03-14 08:00:00+05:00|2025-03-14 12:00:00+05:00|completed"},
       {"2025-03-14|1|1"}},
      {"a punch before a closed session",
       {"2025-03-14 10:00+05:00", "2025-03-14 12:00+05:00", "2025-03-14 08:00+05:00"},
       {"2025-03-14|2025-03-14 08:00:00+05:00|2025-03-14 10:00:00+05:00|completed",
        "2025-03-14|2025-03-14 12:00:00+05:00|NULL|active"},
       {"2025-03-14|2|1"}},
      {"one moment in two offsets",
       {"2025-03-14 09:00+05:00", "2025-03-14 04:00:00Z", "2025-03-14 06:00:00+02:00"},
       {"2025-03-14|2025-03-14 09:00:00+05:00|NULL|active"},
       {"2025-03-14|1|0"}},
      {"a punch given in another offset is stored in the business zone's",
       {"2025-03-14 04:00:00Z", "2025-03-14 08:30:00+00:00"},
       {"2025-03-14|2025-03-14 09:00:00+05:00|2025-03-14 13:30:00+05:00|completed"},
       {"2025-03-14|1|1"}},
  };
  // The cases share one database; a new user for each keeps their events, sessions and summaries
  // apart.
  AttendanceDb t;
  int n = 0;
  for (const PairingCase& c : cases) {
    SCOPED_TRACE(c.name);
    const int64_t user = t.AddUser("worker" + std::to_string(++n));
    // Each punch pairs the day again, but the expectations below describe just the state after the
    // last one.
    for (const char* p : c.punches) t.MustPunch(user, p);
    EXPECT_THAT(t.Sessions(user), ElementsAreArray(c.sessions));
    // The midnight case leaves two summary rows, so the order by work day matters to the
    // comparison.
    EXPECT_THAT(t.Query("SELECT work_date, total_sessions, completed_sessions FROM attendance_daily_summary "
                        "WHERE user_id = ? ORDER BY work_date",
                        {user}),
                ElementsAreArray(c.summaries));
  }
}

TEST(CheckIn, AKeptSessionKeepsItsRowAndALeftOverOneGoes) {
  AttendanceDb t;
  const int64_t user = t.AddUser("ann");
  t.MustPunch(user, "2025-03-14 08:00+05:00");
  t.MustPunch(user, "2025-03-14 12:00+05:00");
  t.MustPunch(user, "2025-03-14 13:00+05:00");
  // The note marks the 08:00-12:00 row; if pairing reused that row for another entry, the note
  // would show up again below.
  t.Exec("UPDATE attendance_sessions SET notes = 'kept' WHERE id = 1");
  const std::vector<std::string> before = t.Query("SELECT id FROM attendance_sessions ORDER BY id");
  // Guards before[1], which the next query uses as the highest id so far.
  ASSERT_EQ(before.size(), 2u);
  // 07:00 shifts every pair: 07-08 (new), 12-13 (new); 08:00 opens none.
  t.MustPunch(user, "2025-03-14 07:00+05:00");
  // Rows follow their entry time. The entries 08:00 and 13:00 no longer exist, so their rows go,
  // and 07:00 and 12:00 get rows with ids above the old ones and no note.
  EXPECT_THAT(t.Query("SELECT id > ?, entry_time, exit_time, status, notes FROM attendance_sessions ORDER BY id",
                      {std::stoll(before[1])}),
              ElementsAre("1|2025-03-14 07:00:00+05:00|2025-03-14 08:00:00+05:00|completed|NULL",
                          "1|2025-03-14 12:00:00+05:00|2025-03-14 13:00:00+05:00|completed|NULL"));
  // 14:00 closes nothing earlier: both sessions keep their rows.
  const std::vector<std::string> kept = t.Query("SELECT id FROM attendance_sessions ORDER BY id");
  t.MustPunch(user, "2025-03-14 14:00+05:00");
  auto after = t.Query("SELECT id FROM attendance_sessions ORDER BY id");
  // Stops the test before the iterator range below could run past the end of a shorter list.
  ASSERT_EQ(after.size(), 3u);
  // The new punch opens a third session, so the first two ids must be the very same as before it.
  EXPECT_EQ(std::vector<std::string>(after.begin(), after.begin() + 2), kept);
  EXPECT_THAT(t.Sessions(user),
              ElementsAre("2025-03-14|2025-03-14 07:00:00+05:00|2025-03-14 08:00:00+05:00|completed",
                          "2025-03-14|2025-03-14 12:00:00+05:00|2025-03-14 13:00:00+05:00|completed",
                          "2025-03-14|2025-03-14 14:00:00+05:00|NULL|active"));
  EXPECT_THAT(t.Query("SELECT total_sessions, completed_sessions FROM attendance_daily_summary"),
              ElementsAre("3|2"));
}

TEST(CheckIn, EventsPairByInstantWhateverTheirStoredOffset) {
  AttendanceDb t;
  // The user's punches go through the business zone, so an event in a foreign offset can be set up
  // just by writing the table directly.
  const int64_t user = t.AddUser("ann");
  // An older punch stored in another offset: 04:00 at +05:00. Its text
  // sorts before 03:00 at +05:00, its instant after it.
  t.Exec("INSERT INTO attendance_events (user_id, event_time, source) VALUES (?, '2025-03-14 18:00:00-05:00', 'x')",
         {user});
  // The insert above pairs nothing; this punch triggers the pairing of the 15th. It is 22:00Z and
  // the stored event is 23:00Z, so the punch becomes the entry although it arrived second.
  t.MustPunch(user, "2025-03-15 03:00+05:00");
  // The exit keeps the event's stored text, offset included, and is not rewritten to +05:00.
  EXPECT_THAT(t.Sessions(user),
              ElementsAre("2025-03-15|2025-03-15 03:00:00+05:00|2025-03-14 18:00:00-05:00|completed"));
}

TEST(CheckIn, ARepeatedPunchIsStoredOnceAndPairedAgain) {
  AttendanceDb t;
  const int64_t user = t.AddUser("ann");
  t.MustPunch(user, "2025-03-14 09:00+05:00");
  // With sessions and summary removed, their return below can come from nothing but the repeated
  // punch.
  t.Exec("DELETE FROM attendance_sessions");
  t.Exec("DELETE FROM attendance_daily_summary");
  // 04:00Z is the same instant as 09:00 at +05:00, so it counts as a repeat although the text
  // differs.
  auto again = t.Punch(user, "2025-03-14 04:00:00Z");
  ASSERT_TRUE(again.ok()) << again.status().message();
  // A repeat succeeds with the usual message; id 0 and the year 1 created_at show that no row was
  // inserted.
  EXPECT_EQ(Json(*again),
            R"({"id":0,"user_id":2,"event_time":"2025-03-14T09:00:00+05:00","source":"manual/ui",)"
            R"("created_at":"0001-01-01T00:00:00Z","message":"Attendance event created successfully"})");
  EXPECT_THAT(t.Query("SELECT COUNT(*) FROM attendance_events"), ElementsAre("1"));
  EXPECT_THAT(t.Sessions(user), ElementsAre("2025-03-14|2025-03-14 09:00:00+05:00|NULL|active"));
  EXPECT_THAT(t.Query("SELECT total_sessions FROM attendance_daily_summary"), ElementsAre("1"));
}

TEST(CheckIn, AnUnknownUserStoresNothing) {
  AttendanceDb t;
  // One service pairs sessions and the other stores events alone; both must check the user before
  // writing.
  for (AttendanceEventService* service : {t.events.get(), t.sync_events.get()}) {
    auto r = service->CreateEvent({999, AttendanceDb::At("2025-03-14 09:00+05:00"), "device_sync"});
    ASSERT_FALSE(r.ok());
    // Code can match the error's kind, while the message carries the id that the check-in route
    // shows.
    EXPECT_TRUE(r.status().Is(ErrUserNotFound));
    EXPECT_EQ(r.status().message(), "user with ID 999 not found");
  }
  // A table name cannot be bound as a parameter, so it is joined into the SQL from these literals.
  for (const char* table : {"attendance_events", "attendance_sessions", "attendance_daily_summary"}) {
    EXPECT_THAT(t.Query(std::string("SELECT COUNT(*) FROM ") + table), ElementsAre("0")) << table;
  }
}

TEST(CheckIn, AFailedSummaryLeavesNoEventNorSession) {
  AttendanceDb t;
  const int64_t user = t.AddUser("ann");
  t.Exec("DROP VIEW attendance_monthly_summary");
  // Without this table the last step of a punch fails. By then the event is stored and paired, so
  // there is something to roll back.
  t.Exec("DROP TABLE attendance_daily_summary");
  auto r = t.Punch(user, "2025-03-14 09:00+05:00");
  ASSERT_FALSE(r.ok());
  // Each layer puts its own text in front of the inner error. The check stops at the last colon,
  // since what follows is the database's own message.
  EXPECT_THAT(r.status().message(),
              StartsWith("failed to build attendance session for req attendance.CreateEventRequest{UserID:2, "
                         "EventTime:2025-03-14T09:00:00+05:00, Source:\"manual/ui\"} : fail to calculate daily "
                         "session for user: req, attendance.BuildSession{UserID:2, Notes:<nil>, "
                         "Time:2025-03-14T09:00:00+05:00, Source:\"manual/ui\"} failed to upsert summary: "));
  // The event and its session share the summary's transaction, so its failure must undo them both.
  EXPECT_THAT(t.Query("SELECT COUNT(*) FROM attendance_events"), ElementsAre("0"));
  EXPECT_THAT(t.Query("SELECT COUNT(*) FROM attendance_sessions"), ElementsAre("0"));
}

TEST(CheckIn, WithoutBuilderOnlyTheEventIsStored) {
  AttendanceDb t;
  const int64_t user = t.AddUser("ann");
  // This service has no session builder, so a valid punch leaves sessions and summaries untouched.
  // The empty source is deliberate: it is stored as "system".
  auto r = t.sync_events->CreateEvent({user, AttendanceDb::At("2025-03-14 09:00+05:00"), ""});
  ASSERT_TRUE(r.ok()) << r.status().message();
  EXPECT_EQ(r->ID, 1);
  EXPECT_EQ(r->Source, "system");
  EXPECT_THAT(t.Query("SELECT event_time, source FROM attendance_events"),
              ElementsAre("2025-03-14 09:00:00+05:00|system"));
  EXPECT_THAT(t.Query("SELECT COUNT(*) FROM attendance_sessions"), ElementsAre("0"));
  EXPECT_THAT(t.Query("SELECT COUNT(*) FROM attendance_daily_summary"), ElementsAre("0"));
}

TEST(CheckIn, EightThreadsPunchingOneMomentStoreOneEvent) {
  AttendanceDb t;
  const int64_t user = t.AddUser("ann");
  // Atomic because all eight threads update them without a lock.
  std::atomic<int> failed{0}, created{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] {
      auto r = t.Punch(user, "2025-03-14 09:00+05:00");
      if (!r.ok()) {
        ++failed;
        // A fatal assertion would return from the lambda alone, so the failure is recorded and
        // also counted for the check after the join.
        ADD_FAILURE() << r.status().message();
      } else if (r->ID != 0) {
        ++created;
      }
    });
  }
  // Joining first makes the counts final and keeps the threads from using t after it is gone.
  for (auto& th : threads) th.join();
  EXPECT_EQ(failed.load(), 0);
  // One thread creates the event and the other seven get the answer of a repeat.
  EXPECT_EQ(created.load(), 1);
  EXPECT_THAT(t.Query("SELECT COUNT(*) FROM attendance_events"), ElementsAre("1"));
  EXPECT_THAT(t.Sessions(user), ElementsAre("2025-03-14|2025-03-14 09:00:00+05:00|NULL|active"));
  EXPECT_THAT(t.Query("SELECT total_sessions FROM attendance_daily_summary"), ElementsAre("1"));
}

TEST(CheckIn, AServerWestOfUtcPairsAndSummarisesItsOwnDay) {
  AttendanceDb t("America/New_York");  // -04:00 in March after the 9th
  // Two hours at a rate of 100 give the 200 of pay expected below; the daily limit of 8 hours is
  // not reached.
  user::UserSettings s;
  s.HourlyRate = 100;
  s.MaxDailyHours = 8;
  const int64_t user = t.AddUser("ann", &s);
  // 18:00 and 20:00 of the 14th in New York are the 15th in the business zone.
  t.MustPunch(user, "2025-03-14 18:00:00-04:00");
  t.MustPunch(user, "2025-03-14 20:00:00-04:00");
  // 18:00 at -04:00 is 22:00Z, or 03:00 on the 15th at +05:00. The times are stored that way, yet
  // the work day stays the 14th, the server's own date.
  EXPECT_THAT(t.Sessions(user),
              ElementsAre("2025-03-14|2025-03-15 03:00:00+05:00|2025-03-15 05:00:00+05:00|completed"));
  EXPECT_THAT(t.Query("SELECT work_date, total_sessions, total_worked_hours, total_daily_pay FROM "
                      "attendance_daily_summary"),
              ElementsAre("2025-03-14|1|2|200"));
  // A moment written in the business offset still maps to the server's day: 03:00 on the 15th is
  // 18:00 on the 14th in New York.
  auto day = t.session_repo->WorkDayOf(AttendanceDb::At("2025-03-15 03:00:00+05:00"));
  ASSERT_TRUE(day.ok());
  EXPECT_EQ(*day, "2025-03-14");
}

// The stored offset follows the settings row's zone at each punch.
TEST(CheckIn, TheBusinessZoneOfTheSettingsRow) {
  struct Case {
    const char* setting;  // nullptr: no settings row
    // The zone name reported back. An empty setting or no row gives the default, while an unknown
    // name is returned as it was set.
    const char* name;
    const char* stored;
  } cases[] = {
      {"Asia/Karachi", "Asia/Karachi", "2025-03-14 09:00:00+05:00"},
      {"", "Asia/Karachi", "2025-03-14 09:00:00+05:00"},
      {"Europe/Berlin", "Europe/Berlin", "2025-03-14 05:00:00+01:00"},
      {"America/New_York", "America/New_York", "2025-03-14 00:00:00-04:00"},
      {"Mars/Base", "Mars/Base", "2025-03-14 04:00:00+00:00"},  // unknown: the machine's zone (UTC here)
      {nullptr, "Asia/Karachi", "2025-03-14 09:00:00+05:00"},
  };
  // UTC as the machine's zone makes the fallback visible: the unknown name stores +00:00, which no
  // other case here does.
  AttendanceDb t("UTC");
  const int64_t user = t.AddUser("ann");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setting ? c.setting : "no row");
    // Each case punches the same instant. If the former event stayed, the punch would be a repeat
    // and the old offset would remain in the table.
    t.Exec("DELETE FROM attendance_events");
    if (c.setting) {
      // Creates the row when there is none and leaves an existing one alone, so the update below
      // has a row to change.
      t.Exec("INSERT OR IGNORE INTO settings (id, business_name) VALUES (1, 'shop')");
      t.Exec("UPDATE settings SET timezone = ?", {c.setting});
    } else {
      t.Exec("DELETE FROM settings");
    }
    BusinessTimezone zone = TimezoneFromSettings(settings::SettingsReaderRepository(t.db()));
    EXPECT_EQ(zone.Name, c.name);
    // An empty or unknown name and an absent row are not errors; just the failed read at the end
    // of the test sets one.
    EXPECT_TRUE(zone.Error.ok());
    t.MustPunch(user, "2025-03-14 04:00:00Z");
    EXPECT_THAT(t.Query("SELECT event_time FROM attendance_events"), ElementsAre(c.stored));
  }
  // An unreadable row: the default, with the reason.
  t.Exec("ALTER TABLE settings RENAME TO settings_gone");
  BusinessTimezone zone = TimezoneFromSettings(settings::SettingsReaderRepository(t.db()));
  EXPECT_EQ(zone.Name, "Asia/Karachi");
  EXPECT_THAT(zone.Error.message(), StartsWith("failed to get timezone from settings: "));
}

TEST(DayWidePairing, DeleteAndRebuildAWorkDayForEveryUser) {
  AttendanceDb t;
  const int64_t ann = t.AddUser("ann");
  const int64_t bob = t.AddUser("bob");
  for (const char* when : {"2025-03-14 08:00+05:00", "2025-03-14 12:00+05:00", "2025-03-15 08:00+05:00"}) {
    // The events are stored without pairing, so the sessions found later come from the rebuild
    // alone.
    ASSERT_TRUE(t.sync_events->CreateEvent({ann, AttendanceDb::At(when), "device_sync"}).ok());
  }
  ASSERT_TRUE(t.sync_events->CreateEvent({bob, AttendanceDb::At("2025-03-14 09:00+05:00"), "device_sync"}).ok());
  // Local midnight of the day, as the rebuild passes it.
  const ZonedTime day = AttendanceDb::At("2025-03-14 00:00:00+05:00");
  // Rebuilds the 14th for all users at once. Ann's event on the 15th lies outside the day and gets
  // no session.
  ASSERT_TRUE(t.session_repo->RebuildSessionsByWorkDate(day).ok());
  EXPECT_THAT(t.Query("SELECT user_id, work_date, entry_time, exit_time, status FROM attendance_sessions "
                      "ORDER BY user_id"),
              ElementsAre("2|2025-03-14|2025-03-14 08:00:00+05:00|2025-03-14 12:00:00+05:00|completed",
                          "3|2025-03-14|2025-03-14 09:00:00+05:00|NULL|active"));
  for (int64_t user : {ann, bob}) ASSERT_TRUE(t.calculator->UpdateDailySummary(user, "2025-03-14").ok());
  // No session exists for the 15th, yet this writes a summary row for it, which the delete below
  // must leave in place.
  ASSERT_TRUE(t.calculator->UpdateDailySummary(ann, "2025-03-15").ok());

  // Sessions and summaries are deleted by separate calls; neither removes the other's rows.
  ASSERT_TRUE(t.session_repo->DeleteSessionsByWorkDate(day).ok());
  ASSERT_TRUE(t.summary_repo->DeleteDailySummaryByWorkDate(day).ok());
  EXPECT_THAT(t.Query("SELECT COUNT(*) FROM attendance_sessions"), ElementsAre("0"));
  // Both users' rows for the 14th are gone and ann's for the 15th remains, so the delete is bound
  // to the day and not to the user.
  EXPECT_THAT(t.Query("SELECT user_id, work_date FROM attendance_daily_summary"), ElementsAre("2|2025-03-15"));

  // Failures name the day in the moment's own zone.
  t.Exec("DROP INDEX uniq_attendance_entry");
  Status st = t.session_repo->RebuildSessionsByWorkDate(day);
  // Midnight at +05:00 is 19:00Z on the 13th, so a day taken in UTC would show up here as
  // 2025-03-13.
  EXPECT_THAT(st.message(), StartsWith("failed to rebuild sessions for work date 2025-03-14: "));
}

}  // namespace
}  // namespace quelmar::attendance
