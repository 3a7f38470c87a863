// Attendance: punches (`attendance_events`), the sessions they pair into
// (`attendance_sessions`), and each user's daily summary with pay
// (`attendance_daily_summary`, rolled up per month by a view).
//
// A work day is a calendar day of the server machine's own local zone, as
// the database computes it: strftime('%Y-%m-%d', t, 'localtime'). Punches
// of one user and work day are ordered by their instant, julianday() and
// then id, never by their text, so that events stored with different
// offsets still pair in the order they happened.
//
// Every repository here works on a pooled connection and a write
// transaction of its own, or bound with WithTx on the caller's transaction.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "internal/core/status.h"
#include "internal/core/timefmt.h"
#include "internal/database/database.h"
#include "internal/database/repository.h"
#include "internal/database/select.h"

namespace quelmar::attendance {

// One punch.
struct AttendanceEvent {
  int64_t ID = 0;
  int64_t UserID = 0;
  ZonedTime EventTime;
  std::string Source;
  std::optional<ZonedTime> CreatedAt;  // set when the row is inserted
};

// A row of the events list: the punch with its user's names ("" when the
// user row is missing or the full name is NULL).
struct AttendanceEventWithUser {
  int64_t ID = 0;
  int64_t UserID = 0;
  std::optional<ZonedTime> EventTime;
  std::string Source;
  std::optional<ZonedTime> CreatedAt;
  std::string Username;
  std::string FullName;
};

// Zero ids and empty texts filter nothing; a limit or offset of 0 or less
// is not applied. The dates are days "YYYY-MM-DD" or months "YYYY-MM" of
// the work day; an end month covers its whole month.
struct AttendanceEventFilter {
  int64_t ID = 0;
  int64_t UserID = 0;
  std::string StartDate;
  std::string EndDate;
  std::string Source;
  std::string Search;          // in source, user name and full name, any letter case
  std::string OrderBy;         // a key of EventSortColumns(); others: newest first
  std::string OrderDirection;  // "asc" or "desc" in any case; others: ascending
  int64_t Limit = 0;
  int64_t Offset = 0;
};

struct AttendanceEventPage {
  std::vector<AttendanceEventWithUser> Events;
  int64_t Total = 0;  // matching events before paging
};

// A DATE column (`work_date`) reads as that day's midnight UTC in RFC 3339
// form, "2025-03-01T00:00:00Z"; WorkDay() turns it back into "2025-03-01".
struct AttendanceSession {
  int64_t ID = 0;
  int64_t UserID = 0;
  std::string WorkDate;
  std::optional<ZonedTime> EntryTime;
  std::optional<ZonedTime> ExitTime;  // absent while the session is open
  std::string Status;                 // "active", "completed", "cancelled" or "auto_logout"
  std::optional<std::string> Notes;
  std::optional<ZonedTime> CreatedAt;
  std::optional<ZonedTime> UpdatedAt;
};

// A row of the view of open sessions (users that exist only).
struct ActiveAttendanceSession {
  int64_t ID = 0;
  int64_t UserID = 0;
  std::string Username;
  std::string FullName;
  std::string WorkDate;  // RFC 3339 midnight UTC
  std::optional<ZonedTime> EntryTime;
  std::string Status;
};

struct UserDate {
  int64_t UserID = 0;
  std::string WorkDate;  // RFC 3339 midnight UTC
};

// One user's day. Names are those of the user when the row was written.
struct DailySummary {
  int64_t ID = 0;
  int64_t UserID = 0;
  std::string Username;
  std::string FullName;
  std::string WorkDate;  // "YYYY-MM-DD" when written; RFC 3339 midnight UTC when read
  int64_t TotalSessions = 0;
  int64_t CompletedSessions = 0;
  int64_t AutoLogoutSessions = 0;
  double TotalWorkedHours = 0;
  double TotalOvertimeHours = 0;
  double TotalDailyPay = 0;  // negative for a deduction
  std::optional<ZonedTime> CreatedAt;
  std::optional<ZonedTime> UpdatedAt;
};

// A row of the daily list: the summary with its user's pay settings (the
// defaults when the user has no settings row).
struct DailySummaryWithSettings : DailySummary {
  double HourlyRate = 0;
  std::optional<double> OvertimeRate;
  bool AllowOvertime = false;
  double MaxDailyHours = 0;
  double MaxDailyOverTimeHours = 0;
  std::optional<int64_t> AttendanceMachineUserID;
  std::optional<double> MonthlySalary;
  std::string WeeklyOffDays = "[]";  // the stored JSON text
};

struct DailySummaryWithSettingsPage {
  std::vector<DailySummaryWithSettings> Summaries;
  int64_t Total = 0;
};

// The daily list's conditions. Dates are days or months; a start month
// starts on its 1st, an end month covers its whole month.
struct DailySummaryFilter {
  std::optional<int64_t> UserID;
  std::string StartDate;
  std::string EndDate;
  std::string Search;                   // in user id, names and day; ASCII letters in any case
  std::optional<bool> OnlyDeductions;   // true: pay below 0; false: pay above 0
  int64_t Limit = 0;                    // 0 or less: no limit
  int64_t Offset = 0;
};

// A row of the view attendance_monthly_summary.
struct MonthlySummary {
  int64_t UserID = 0;
  std::string Username;
  std::string FullName;
  std::string MonthYear;  // "YYYY-MM"
  int64_t TotalSessions = 0;
  int64_t CompletedSessions = 0;
  int64_t AutoLogoutSessions = 0;
  double TotalWorkedHours = 0;
  double TotalOvertimeHours = 0;
  double TotalEarned = 0;
  double TotalDeductions = 0;
  double TotalMonthlyPay = 0;
  double PerHourPay = 0;
  int64_t WorkingDays = 0;
};

struct MonthlySummaryPage {
  std::vector<MonthlySummary> Summaries;
  int64_t Total = 0;
};

// The monthly list's conditions: only the first 7 characters of each date
// count, so 2025-03 and 2025-03-15 both mean March 2025.
struct MonthlySummaryFilter {
  std::optional<int64_t> UserID;
  std::string StartDate;
  std::string EndDate;
  std::string Search;  // in user id, names and month; ASCII letters in any case
  int64_t Limit = 0;   // 0 or less: no limit
  int64_t Offset = 0;
};

// The sort keys of the events list and what each orders by.
const db::SortColumns& EventSortColumns();

// "2025-03-01" of a work_date read back as "2025-03-01T00:00:00Z" (a text
// in neither form is returned as it is).
std::string WorkDay(const std::string& work_date);

class AttendanceEventRepository : public db::Repository<AttendanceEventRepository> {
 public:
  using Repository::Repository;

  // Inserts the punch unless the user already has one with the same stored
  // time text (INSERT ... ON CONFLICT DO NOTHING, so two writers of one
  // punch never fail). A new punch gets its ID and CreatedAt (the data
  // layer's UTC clock); a duplicate leaves them 0 and absent. Errors:
  // "failed to create attendance event: ...".
  [[nodiscard]] Status CreateAttendanceEventIgnoreDuplicate(AttendanceEvent& event) const;
  // Errors: "failed to count attendance events: ...", "failed to find
  // attendance events: ...".
  [[nodiscard]] Result<AttendanceEventPage> FindAttendanceEvents(const AttendanceEventFilter& filter) const;
};

class AttendanceSessionRepository : public db::Repository<AttendanceSessionRepository> {
 public:
  using Repository::Repository;

  // Pairs the user's events of the work day of `moment` again: the 1st and
  // 2nd event form a session, the 3rd and 4th the next, and so on; a pair
  // is "completed", a lone last event an "active" session without exit. A
  // session whose entry still opens a pair keeps its row and id (exit,
  // status and updated_at rewritten); sessions no pair opens any more are
  // deleted, so no session overlaps another or survives its pair. Errors:
  // "failed to rebuild sessions: ...".
  [[nodiscard]] Status RebuildSessions(int64_t user_id, const ZonedTime& moment) const;
  // The same pairing for every user of the work day of `moment`, without
  // deleting (the day-wide rebuild deletes the day's sessions first).
  // Errors: "failed to rebuild sessions for work date <YYYY-MM-DD>: ...".
  [[nodiscard]] Status RebuildSessionsByWorkDate(const ZonedTime& moment) const;
  // Deletes every session of the work day of `moment`. Errors: "failed to
  // delete sessions for work date <YYYY-MM-DD>: ...".
  [[nodiscard]] Status DeleteSessionsByWorkDate(const ZonedTime& moment) const;
  // The work day of `moment`, "YYYY-MM-DD", as the pairing computes it.
  [[nodiscard]] Result<std::string> WorkDayOf(const ZonedTime& moment) const;
};

class Repository : public db::Repository<Repository> {
 public:
  using db::Repository<Repository>::Repository;

  // Every open session of an existing user. Errors: "failed to get active
  // sessions: ...".
  [[nodiscard]] Result<std::vector<ActiveAttendanceSession>> GetActiveSessions() const;
  // The user's sessions whose work_date is `day` ("YYYY-MM-DD"), by entry.
  [[nodiscard]] Result<std::vector<AttendanceSession>> GetSessionsByUserAndDate(int64_t user_id,
                                                                                 const std::string& day) const;
  // Every session "active" without exit. Errors: "failed to get active
  // sessions for auto-logout: ...".
  [[nodiscard]] Result<std::vector<AttendanceSession>> GetActiveSessionsForAutoLogout() const;
  // The distinct (user, work day) pairs of "completed" and "auto_logout"
  // sessions.
  [[nodiscard]] Result<std::vector<UserDate>> GetAllUserDateCombinations() const;
  // Writes exit (NULL when absent), status and updated_at of the row
  // session.ID, and its notes when the record has notes.
  [[nodiscard]] Status UpdateSession(const AttendanceSession& session) const;

  // Writes the summary of its user and WorkDate ("YYYY-MM-DD") in one
  // statement: a new row, or the existing one rewritten keeping its id and
  // created_at. Stamps come from the data layer's UTC clock.
  [[nodiscard]] Status UpsertDailySummary(const DailySummary& summary) const;
  // Errors: "failed to count daily summaries: ...", "failed to get daily
  // summary with settings: ...".
  [[nodiscard]] Result<DailySummaryWithSettingsPage> GetDailySummaryWithSettings(
      const DailySummaryFilter& filter) const;
  // Errors: "failed to get monthly summary: ...".
  [[nodiscard]] Result<MonthlySummaryPage> GetMonthlySummary(const MonthlySummaryFilter& filter) const;
};

class AttendanceDailySummaryRepository : public db::Repository<AttendanceDailySummaryRepository> {
 public:
  using Repository::Repository;

  // Deletes every summary of the work day of `moment`. Errors: "failed to
  // delete daily summary for work date <YYYY-MM-DD>: ...".
  [[nodiscard]] Status DeleteDailySummaryByWorkDate(const ZonedTime& moment) const;
  // As Repository::GetDailySummaryWithSettings.
  [[nodiscard]] Result<DailySummaryWithSettingsPage> GetDailySummaryWithSettings(
      const DailySummaryFilter& filter) const;
};

[[nodiscard]] inline AttendanceEventRepository NewAttendanceEventRepository(db::Database& db) {
  return AttendanceEventRepository(db);
}
[[nodiscard]] inline AttendanceSessionRepository NewAttendanceSessionRepository(db::Database& db) {
  return AttendanceSessionRepository(db);
}
[[nodiscard]] inline Repository NewRepository(db::Database& db) { return Repository(db); }
[[nodiscard]] inline AttendanceDailySummaryRepository NewAttendanceDailySummaryRepository(db::Database& db) {
  return AttendanceDailySummaryRepository(db);
}

}  // namespace quelmar::attendance
