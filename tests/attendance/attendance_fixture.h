// A fresh database made by the real migrations with the attendance services
// built over it as the server builds them, and the server's local zone
// pinned (TZ) so that work days are known. Punches are given as wall times
// with their offset: "2025-03-14 09:00+05:00".
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <memory>
#include <string>
#include <vector>

#include "internal/attendance/calculator.h"
#include "internal/attendance/repository.h"
#include "internal/attendance/service.h"
#include "internal/settings/repository.h"
#include "internal/user/repository.h"
#include "tests/schema/migrations_fixture.h"
#include "tests/support/temp_dir.h"

namespace quelmar::testing {

// Sets the machine's local zone of this process (as SQLite's 'localtime'
// and the C library see it).
inline void PinLocalZone(const std::string& zone) {
  setenv("TZ", zone.c_str(), 1);
  tzset();
}

class AttendanceDb {
 public:
  // The data layer's clock (creation and update stamps) is `stamps`.
  explicit AttendanceDb(const std::string& local_zone = "Asia/Karachi") {
    PinLocalZone(local_zone);
    Status migrated = MigrateUp(dir_.File("quelmar.db"));
    EXPECT_TRUE(migrated.ok()) << migrated.message();
    db::Options options;
    options.clock = &stamps;
    auto opened = db::Database::Open(dir_.File("quelmar.db"), options);
    EXPECT_TRUE(opened.ok()) << opened.status().message();
    db_ = std::move(*opened);
    repo = std::make_unique<attendance::Repository>(*db_);
    session_repo = std::make_unique<attendance::AttendanceSessionRepository>(*db_);
    summary_repo = std::make_unique<attendance::AttendanceDailySummaryRepository>(*db_);
    calculator = std::make_unique<attendance::DailySummaryCalculator>(
        *db_, *repo, user::UserReaderRepository(*db_), user::UserWriterRepository(*db_));
    sessions = std::make_unique<attendance::AttendanceSessionService>(*repo, calculator.get(), *session_repo);
    events = std::make_unique<attendance::AttendanceEventService>(
        attendance::NewAttendanceEventService(*db_, user::UserWriterRepository(*db_),
                                              settings::SettingsReaderRepository(*db_), *sessions));
    sync_events = std::make_unique<attendance::AttendanceEventService>(
        attendance::NewAttendanceEventServiceWithoutSessionBuilder(*db_, user::UserWriterRepository(*db_),
                                                                   settings::SettingsReaderRepository(*db_)));
  }

  db::Database& db() { return *db_; }

  // A user with a settings row (none when `settings` is null).
  int64_t AddUser(const std::string& name, const user::UserSettings* settings = nullptr,
                  const std::string& full_name = "") {
    auto made = user::UserWriterRepository(*db_).Create({0, name, "", full_name.empty() ? name : full_name});
    EXPECT_TRUE(made.ok()) << made.status().message();
    if (settings != nullptr) {
      user::UserSettings row = *settings;
      row.ID = 0;
      row.UserID = made->ID;
      auto stored = user::UserWriterRepository(*db_).UpsertUserSettings(row);
      EXPECT_TRUE(stored.ok()) << stored.status().message();
    }
    return made->ID;
  }

  static ZonedTime At(const std::string& text) {
    auto t = ParseStoredTime(text.size() == 22 ? text.substr(0, 16) + ":00" + text.substr(16) : text);
    EXPECT_TRUE(t.ok()) << text;
    return t.ok() ? *t : ZonedTime{};
  }

  // A check-in of `user` at `when` ("2025-03-14 09:00+05:00").
  Result<attendance::CreateEventResponse> Punch(int64_t user, const std::string& when,
                                                const std::string& source = "manual/ui") {
    return events->CreateEvent({user, At(when), source});
  }
  void MustPunch(int64_t user, const std::string& when) {
    auto r = Punch(user, when);
    ASSERT_TRUE(r.ok()) << when << ": " << r.status().message();
  }

  std::vector<std::string> Query(const std::string& sql, const db::Params& params = {}) {
    auto conn = db_->Acquire();
    EXPECT_TRUE(conn.ok());
    return Rows(**conn, sql, params);
  }
  void Exec(const std::string& sql, const db::Params& params = {}) {
    auto conn = db_->Acquire();
    ASSERT_TRUE(conn.ok());
    auto done = (*conn)->Exec(sql, params);
    ASSERT_TRUE(done.ok()) << done.status().message();
  }

  // "work_date|entry|exit|status" of the user's sessions, by entry.
  std::vector<std::string> Sessions(int64_t user) {
    return Query(
        "SELECT work_date, entry_time, exit_time, status FROM attendance_sessions WHERE user_id = ? "
        "ORDER BY julianday(entry_time)",
        {user});
  }

  FixedClock stamps{ZonedTime{std::chrono::sys_days(std::chrono::year(2025) / 3 / 14) + std::chrono::hours(4), 0}};

 private:
  TempDir dir_;
  std::unique_ptr<db::Database> db_;

 public:
  std::unique_ptr<attendance::Repository> repo;
  std::unique_ptr<attendance::AttendanceSessionRepository> session_repo;
  std::unique_ptr<attendance::AttendanceDailySummaryRepository> summary_repo;
  std::unique_ptr<attendance::DailySummaryCalculator> calculator;
  std::unique_ptr<attendance::AttendanceSessionService> sessions;
  std::unique_ptr<attendance::AttendanceEventService> events;
  std::unique_ptr<attendance::AttendanceEventService> sync_events;
};

}  // namespace quelmar::testing
