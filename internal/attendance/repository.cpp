/*
 * Stores attendance events, pairs them into sessions, and reads and writes the summaries built on
 * them. A rebuild ranks the events of one day within each user and makes each odd one an entry and
 * the even one after it the exit. The work day is a calendar day in the server's local zone and is
 * worked out by SQLite from a bound moment, so rebuilds and deletes agree on it. The rebuild for
 * one user removes outdated sessions itself; the one for the whole day does not, so
 * DeleteSessionsByWorkDate has to come first when old sessions may no longer fit.
 */
#include "internal/attendance/repository.h"

#include <fmt/format.h>

#include "internal/core/text.h"

namespace quelmar::attendance {
namespace {

// The work day of the bound moment, and the events of that day ranked by
// instant within each user. The per-user form also bounds the stored text
// to a few days around the work day (any two offsets differ by less than
// two days), so that the (user_id, event_time) index finds the day's
// events instead of scanning all of the user's history.
constexpr char kDayCte[] = "day AS (SELECT strftime('%Y-%m-%d', ?, 'localtime') AS d)";
// Ranks by julianday because stored texts with different offsets do not sort by instant:
// 09:30+02:00 is 07:30 UTC and comes before 08:00+00:00. The id settles equal instants, so the
// pairing comes out the same each time. SQLite keeps the order of a CROSS JOIN, so the single row
// of `day` is computed first.
constexpr char kRankedAllUsers[] =
    "ranked AS (SELECT e.user_id, e.event_time, "
    "ROW_NUMBER() OVER (PARTITION BY e.user_id ORDER BY julianday(e.event_time), e.id) AS rn "
    "FROM day CROSS JOIN attendance_events e WHERE strftime('%Y-%m-%d', e.event_time, 'localtime') = day.d)";
// Takes the user id as its parameter, after the moment of kDayCte. For 2025-03-23 the text bounds
// admit 2025-03-21 up to, but not including, 2025-03-26; they merely narrow the search, and the
// strftime condition decides the day.
constexpr char kRankedOneUser[] =
    "ranked AS (SELECT e.user_id, e.event_time, "
    "ROW_NUMBER() OVER (PARTITION BY e.user_id ORDER BY julianday(e.event_time), e.id) AS rn "
    "FROM day CROSS JOIN attendance_events e WHERE e.user_id = ? AND e.event_time >= date(day.d, '-2 days') "
    "AND e.event_time < date(day.d, '+3 days') AND strftime('%Y-%m-%d', e.event_time, 'localtime') = day.d)";

// Events 1 and 2 of a user's day form a session, 3 and 4 the next, ...
constexpr char kPairing[] =
    " INSERT INTO attendance_sessions (user_id, work_date, entry_time, exit_time, status) "
    "SELECT user_id, (SELECT d FROM day), MIN(CASE WHEN rn % 2 = 1 THEN event_time END), "
    "MAX(CASE WHEN rn % 2 = 0 THEN event_time END), "
    "CASE WHEN COUNT(*) % 2 = 0 THEN 'completed' ELSE 'active' END "
    "FROM ranked WHERE true GROUP BY user_id, (rn + 1) / 2 "
    "ON CONFLICT(user_id, work_date, entry_time) DO UPDATE SET exit_time = excluded.exit_time, "
    "status = excluded.status, updated_at = CURRENT_TIMESTAMP";

// Binds the moment, then the user id. Events at 08:00, 12:00 and 13:00 rank 1, 2, 3, and the
// integer division (rn + 1) / 2 puts them in groups 1, 1, 2: a completed session 08:00 to 12:00
// and an active one from 13:00 with a NULL exit. On a conflict the row keeps its id and notes, and
// takes the new exit and status. The "WHERE true" is needed by SQLite's parser, which could
// otherwise read ON CONFLICT after a SELECT as a join condition.
const std::string kPairOneUser = std::string("WITH ") + kDayCte + ", " + kRankedOneUser + kPairing;
// Binds the moment alone. Ranks are partitioned by user, so one user's events do not shift the
// pairs of another.
const std::string kPairAllUsers = std::string("WITH ") + kDayCte + ", " + kRankedAllUsers + kPairing;
// The user's sessions of the day that no pair opens any more.
const std::string kDropUnpaired = std::string("WITH ") + kDayCte + ", " + kRankedOneUser +
                                  " DELETE FROM attendance_sessions WHERE user_id = ? AND work_date = "
                                  "(SELECT d FROM day) AND entry_time NOT IN "
                                  "(SELECT event_time FROM ranked WHERE rn % 2 = 1)";

// ReadSession reads these by position; a change to the order or number of columns has to be made
// in both places.
constexpr char kSessionColumns[] =
    "id, user_id, work_date, entry_time, exit_time, status, notes, created_at, updated_at";

// A DATE column as its RFC 3339 midnight UTC.
std::string DateColumn(const db::Row& row, int i) {
  std::string text = row.Text(i);
  auto t = ParseStoredTime(text);
  // "2025-03-23" comes out as "2025-03-23T00:00:00Z". Text that does not parse is handed on as
  // stored instead of failing the row.
  return t.ok() ? FormatRfc3339(*t) : text;
}

AttendanceSession ReadSession(const db::Row& row) {
  AttendanceSession s;
  s.ID = row.Int(0);
  s.UserID = row.Int(1);
  s.WorkDate = DateColumn(row, 2);
  s.EntryTime = row.OptTime(3);
  s.ExitTime = row.OptTime(4);
  s.Status = row.Text(5);
  s.Notes = row.OptText(6);
  s.CreatedAt = row.OptTime(7);
  s.UpdatedAt = row.OptTime(8);
  return s;
}

// The LIMIT and OFFSET of a list; a limit of 0 or less is none.
std::string Page(int64_t limit, int64_t offset, db::Params& params) {
  // SQLite takes a limit of -1 as no limit, and a negative offset becomes 0. The two values join
  // `params` behind the ones already there, so this clause must be the last in the statement with
  // parameters, and the condition's parameters must be in place before the call.
  return db::LimitOffset(limit > 0 ? limit : -1, offset > 0 ? offset : 0, params);
}

// The condition on a day column for the end of a range: an end month
// covers its whole month.
void AddEnd(db::Where& where, std::string_view day_expr, std::string_view month_expr, const std::string& end) {
  if (end.empty()) return;
  // Seven characters are a month, YYYY-MM. Compared as text, "2025-03-31" is greater than
  // "2025-03", so a plain day comparison would lose the whole of March; comparing month with month
  // keeps it. A start needs no such care, because "2025-03-01" is already greater than "2025-03".
  if (end.size() == 7) {
    where.Add(fmt::format("{} <= ?", month_expr), {end});
  } else {
    where.Add(fmt::format("{} <= ?", day_expr), {end});
  }
}

// Shared by the count and the row query, so both see the same rows. The LEFT JOIN keeps summaries
// of users without settings.
constexpr char kDailyFrom[] =
    " FROM attendance_daily_summary ds LEFT JOIN user_settings us ON ds.user_id = us.user_id";

// Runs on the connection it is given, so the caller wraps it in its own Read. Two repositories
// offer the same listing and both come here, which keeps their filters and columns alike.
Result<DailySummaryWithSettingsPage> QueryDailySummaries(db::Conn& c, const DailySummaryFilter& f) {
  db::Where where;
  if (f.UserID) where.Add("ds.user_id = ?", {*f.UserID});
  if (!f.StartDate.empty()) where.Add("ds.work_date >= ?", {f.StartDate});
  AddEnd(where, "ds.work_date", "substr(ds.work_date, 1, 7)", f.EndDate);
  if (!f.Search.empty()) {
    const std::string like = "%" + f.Search + "%";
    where.Add("(CAST(ds.user_id AS TEXT) LIKE ? OR ds.username LIKE ? OR ds.full_name LIKE ? OR ds.work_date LIKE ?)",
              {like, like, like, like});
  }
  // Three states: unset keeps every day, true the days with negative pay, false those with
  // positive pay. A day whose pay is exactly 0 appears under neither true nor false.
  if (f.OnlyDeductions) where.Add(*f.OnlyDeductions ? "ds.total_daily_pay < 0" : "ds.total_daily_pay > 0");

  DailySummaryWithSettingsPage page;
  // Counted with the condition's parameters alone, before limit and offset exist, so Total covers
  // all matches and not just the page.
  auto total = c.QueryInt(std::string("SELECT COUNT(*)") + kDailyFrom + where.Sql(), where.params());
  if (!total.ok()) return total.status().Wrap("failed to count daily summaries");
  page.Total = *total;

  // A separate copy, because Page adds the limit and offset to it.
  db::Params params = where.params();
  // Users without settings get 0, false or '[]' through COALESCE. Overtime rate, machine user id
  // and monthly salary stay NULL and are read as optionals, so "not set" can be told from 0. The
  // id in the ordering keeps pages stable where several users share a day.
  const std::string sql =
      "SELECT ds.id, ds.user_id, ds.username, ds.full_name, ds.work_date, ds.total_sessions, "
      "ds.completed_sessions, ds.auto_logout_sessions, ds.total_worked_hours, ds.total_overtime_hours, "
      "ds.total_daily_pay, ds.created_at, ds.updated_at, COALESCE(us.hourly_rate, 0.0) AS us_hourly_rate, "
      "us.overtime_rate AS us_overtime_rate, COALESCE(us.allow_overtime, 0) AS us_allow_overtime, "
      "COALESCE(us.max_daily_hours, 0.0) AS us_max_daily_hours, "
      "COALESCE(us.max_daily_over_time_hours, 0.0) AS us_max_daily_over_time_hours, "
      "us.attendance_machine_user_id AS us_attendance_machine_user_id, us.monthly_salary AS us_monthly_salary, "
      "COALESCE(us.weekly_off_days, '[]') AS us_weekly_off_days" +
      std::string(kDailyFrom) + where.Sql() + " ORDER BY ds.work_date DESC, ds.id DESC" +
      Page(f.Limit, f.Offset, params);
  // The indexes 0 to 20 follow the SELECT above; a column added in the middle shifts the ones
  // after it.
  Status st = c.Query(sql, params, [&](const db::Row& row) {
    DailySummaryWithSettings s;
    s.ID = row.Int(0);
    s.UserID = row.Int(1);
    s.Username = row.Text(2);
    s.FullName = row.Text(3);
    s.WorkDate = DateColumn(row, 4);
    s.TotalSessions = row.Int(5);
    s.CompletedSessions = row.Int(6);
    s.AutoLogoutSessions = row.Int(7);
    s.TotalWorkedHours = row.Double(8);
    s.TotalOvertimeHours = row.Double(9);
    s.TotalDailyPay = row.Double(10);
    s.CreatedAt = row.OptTime(11);
    s.UpdatedAt = row.OptTime(12);
    s.HourlyRate = row.Double(13);
    s.OvertimeRate = row.OptDouble(14);
    s.AllowOvertime = row.Bool(15);
    s.MaxDailyHours = row.Double(16);
    s.MaxDailyOverTimeHours = row.Double(17);
    s.AttendanceMachineUserID = row.OptInt(18);
    s.MonthlySalary = row.OptDouble(19);
    s.WeeklyOffDays = row.Text(20);
    page.Summaries.push_back(std::move(s));
    return Status::OK();
  });
  if (!st.ok()) return st.Wrap("failed to get daily summary with settings");
  return page;
}

}  // namespace

const db::SortColumns& EventSortColumns() {
  // Sort keys a caller may name, each with the expression that goes into the SQL. The aliases ae
  // and u are those of FindAttendanceEvents, so a query using this must join under the same names.
  static const db::SortColumns columns = {{"source", "ae.source"},
                                          {"user_id", "ae.user_id"},
                                          {"username", "u.username"},
                                          {"full_name", "u.full_name"},
                                          {"event_time", "julianday(ae.event_time)"}};
  return columns;
}

// Brings a day back to the plain form in which work_date is compared: "2025-03-23T00:00:00Z", as
// DateColumn writes it, becomes "2025-03-23". The length is tested before character 10 is read.
// Text without a "T" there, or that does not parse, is returned unchanged.
std::string WorkDay(const std::string& work_date) {
  if (work_date.size() > 10 && (work_date[10] == 'T' || work_date[10] == 't')) {
    auto t = ParseRfc3339(work_date);
    if (t.ok()) return FormatDate(*t);
  }
  return work_date;
}

// ---------------------------------------------------------------------------
// Events

Status AttendanceEventRepository::CreateAttendanceEventIgnoreDuplicate(AttendanceEvent& event) const {
  // Stays empty when the user already has an event at that time, because DO NOTHING makes
  // RETURNING give no row. The call then succeeds and leaves the caller's event untouched, so an
  // id that was not filled in marks a duplicate.
  std::optional<AttendanceEvent> stored;
  Status st = Write([&](db::Conn& c) {
    const std::string created = c.NowStamp();
    return c.Query(
        "INSERT INTO attendance_events (user_id, event_time, source, created_at) VALUES (?, ?, ?, ?) "
        "ON CONFLICT(user_id, event_time) DO NOTHING RETURNING id, created_at",
        {event.UserID, FormatStoredTime(event.EventTime), event.Source, created}, [&](const db::Row& row) {
          // Collected in a copy and handed over after the write has succeeded, so a failed write
          // does not leave the caller with an id that was never kept.
          stored = event;
          stored->ID = row.Int(0);
          stored->CreatedAt = row.OptTime(1);
          return Status::OK();
        });
  });
  if (!st.ok()) return st.Wrap("failed to create attendance event");
  if (stored) event = *stored;
  return Status::OK();
}

Result<AttendanceEventPage> AttendanceEventRepository::FindAttendanceEvents(const AttendanceEventFilter& f) const {
  // The same local-day expression that the session pairing uses, so an event is listed under the
  // day its session belongs to.
  constexpr char kWorkDay[] = "strftime('%Y-%m-%d', ae.event_time, 'localtime')";
  db::Where where;
  where.Equal("ae.id", f.ID).Equal("ae.user_id", f.UserID);
  if (!f.StartDate.empty()) where.Add(fmt::format("{} >= ?", kWorkDay), {f.StartDate});
  AddEnd(where, kWorkDay, "strftime('%Y-%m', ae.event_time, 'localtime')", f.EndDate);
  where.Equal("ae.source", f.Source);
  if (!f.Search.empty()) {
    // Lowered here and by LOWER in the SQL. Both sides of the comparison must be folded, or a
    // search for "Anna" would be held against "anna".
    const std::string like = "%" + AsciiLower(f.Search) + "%";
    where.Add("(LOWER(ae.source) LIKE ? OR LOWER(u.username) LIKE ? OR LOWER(u.full_name) LIKE ?)",
              {like, like, like});
  }
  // Used by the count and by the row query. Events whose user row is missing still appear, thanks
  // to the LEFT JOIN.
  const std::string from = " FROM attendance_events ae LEFT JOIN users u ON ae.user_id = u.id" + where.Sql();
  const bool ascending = AsciiLower(f.OrderDirection) != "desc";
  db::Params params = where.params();
  const std::string sql =
      "SELECT ae.id AS ae_id, ae.user_id AS ae_user_id, ae.event_time AS ae_event_time, ae.source AS ae_source, "
      "ae.created_at AS ae_created_at, u.username AS u_username, u.full_name AS u_full_name" +
      from + EventSortColumns().OrderBy(f.OrderBy, ascending, "ae.id", "ae.id DESC") +
      Page(f.Limit, f.Offset, params);

  AttendanceEventPage page;
  QUELMAR_RETURN_IF_ERROR(Read([&](db::Conn& c) -> Status {
    // Takes the condition's own parameters, not `params`, which by now also holds the limit and
    // offset that this statement has no place for.
    auto total = c.QueryInt("SELECT COUNT(*)" + from, where.params());
    if (!total.ok()) return total.status().Wrap("failed to count attendance events");
    page.Total = *total;
    return c
        .Query(sql, params,
               [&](const db::Row& row) {
                 // Filled by position, so the order of the SELECT and the field order of the event
                 // struct must match.
                 page.Events.push_back({row.Int(0), row.Int(1), row.OptTime(2), row.Text(3), row.OptTime(4),
                                        row.Text(5), row.Text(6)});
                 return Status::OK();
               })
        .Wrap("failed to find attendance events");
  }));
  return page;
}

// ---------------------------------------------------------------------------
// Sessions

Status AttendanceSessionRepository::RebuildSessions(int64_t user_id, const ZonedTime& moment) const {
  const std::string at = FormatStoredTime(moment);
  return Write([&](db::Conn& c) -> Status {
           // Binds the moment, the user id for the ranking and the user id again for the DELETE.
           // Suppose 08:00 to 12:00 is stored and an event at 07:00 arrives late: the pairs become
           // 07:00 to 08:00 and 12:00 onwards. 08:00 is now an exit, so its old session is deleted
           // here; the pairing below could not remove it and it would overlap the new one.
           QUELMAR_RETURN_IF_ERROR(c.Exec(kDropUnpaired, {at, user_id, user_id}).status());
           return c.Exec(kPairOneUser, {at, user_id}).status();
         })
      .Wrap("failed to rebuild sessions");
}

Status AttendanceSessionRepository::RebuildSessionsByWorkDate(const ZonedTime& moment) const {
  // Inserts and updates but deletes nothing. A session whose entry is no longer an odd event of
  // the day survives this call unless the day was cleared before.
  return Write([&](db::Conn& c) { return c.Exec(kPairAllUsers, {FormatStoredTime(moment)}).status(); })
      .Wrap(fmt::format("failed to rebuild sessions for work date {}", FormatDate(moment)));
}

Status AttendanceSessionRepository::DeleteSessionsByWorkDate(const ZonedTime& moment) const {
  return Write([&](db::Conn& c) {
           // Clears the day for all users. A later rebuild brings back what the events give; notes
           // and exits set through UpdateSession are not in the events and do not return.
           return c
               .Exec("DELETE FROM attendance_sessions WHERE work_date = strftime('%Y-%m-%d', ?, 'localtime')",
                     {FormatStoredTime(moment)})
               .status();
         })
      .Wrap(fmt::format("failed to delete sessions for work date {}", FormatDate(moment)));
}

Result<std::string> AttendanceSessionRepository::WorkDayOf(const ZonedTime& moment) const {
  // A Result needs a value or an error from the start; this one is replaced when the query runs.
  Result<std::string> day = Status::Of(db::kNoRows);
  QUELMAR_RETURN_IF_ERROR(Read([&](db::Conn& c) {
    // Asked of SQLite instead of computed in C++, so the answer follows the same zone rules as the
    // stored work_date. With a server at +02:00, 2025-03-23 23:00 UTC belongs to 2025-03-24.
    day = c.QueryText("SELECT strftime('%Y-%m-%d', ?, 'localtime')", {FormatStoredTime(moment)});
    return day.status();
  }));
  return day;
}

Result<std::vector<ActiveAttendanceSession>> Repository::GetActiveSessions() const {
  std::vector<ActiveAttendanceSession> rows;
  Status st = Read([&](db::Conn& c) {
    // There is no ORDER BY, so callers must not rely on the order of the rows.
    return c.Query(
        "SELECT id, user_id, username, full_name, work_date, entry_time, status FROM active_attendance_sessions", {},
        [&](const db::Row& row) {
          rows.push_back({row.Int(0), row.Int(1), row.Text(2), row.Text(3), DateColumn(row, 4), row.OptTime(5),
                          row.Text(6)});
          return Status::OK();
        });
  });
  if (!st.ok()) return st.Wrap("failed to get active sessions");
  return rows;
}

Result<std::vector<AttendanceSession>> Repository::GetSessionsByUserAndDate(int64_t user_id,
                                                                            const std::string& day) const {
  std::vector<AttendanceSession> rows;
  QUELMAR_RETURN_IF_ERROR(Read([&](db::Conn& c) {
    // The day is compared as text and must be plain YYYY-MM-DD; a value in RFC 3339 form has to go
    // through WorkDay first. Sessions come back in order of their entry instant.
    return c.Query(fmt::format("SELECT {} FROM attendance_sessions WHERE user_id = ? AND work_date = ? "
                               "ORDER BY julianday(entry_time), id",
                               kSessionColumns),
                   {user_id, day}, [&](const db::Row& row) {
                     rows.push_back(ReadSession(row));
                     return Status::OK();
                   });
  }));
  return rows;
}

Result<std::vector<AttendanceSession>> Repository::GetActiveSessionsForAutoLogout() const {
  std::vector<AttendanceSession> rows;
  Status st = Read([&](db::Conn& c) {
    // Both conditions must hold: a session marked active that already has an exit is not offered
    // for logout.
    return c.Query(fmt::format("SELECT {} FROM attendance_sessions WHERE status = 'active' AND exit_time IS NULL "
                               "ORDER BY id",
                               kSessionColumns),
                   {}, [&](const db::Row& row) {
                     rows.push_back(ReadSession(row));
                     return Status::OK();
                   });
  });
  if (!st.ok()) return st.Wrap("failed to get active sessions for auto-logout");
  return rows;
}

Result<std::vector<UserDate>> Repository::GetAllUserDateCombinations() const {
  std::vector<UserDate> rows;
  QUELMAR_RETURN_IF_ERROR(Read([&](db::Conn& c) {
    // Days on which a user has nothing but active sessions are left out. The dates returned are in
    // DateColumn's RFC 3339 form, so they need WorkDay before they can serve as the day of
    // GetSessionsByUserAndDate.
    return c.Query(
        "SELECT DISTINCT user_id, work_date FROM attendance_sessions WHERE status IN ('completed', 'auto_logout') "
        "ORDER BY user_id, work_date",
        {}, [&](const db::Row& row) {
          rows.push_back({row.Int(0), DateColumn(row, 1)});
          return Status::OK();
        });
  }));
  return rows;
}

Status Repository::UpdateSession(const AttendanceSession& s) const {
  return Write([&](db::Conn& c) {
    // The session's own time wins when it is set; the connection's clock is the fallback.
    const std::string updated = FormatStoredTime(s.UpdatedAt.value_or(c.clock().Now()));
    // Unset notes mean "leave them", not "clear them", hence two statements. User, work day and
    // entry time are not written by either: they form the key on which a rebuild finds the session
    // again.
    if (s.Notes) {
      return c
          .Exec("UPDATE attendance_sessions SET exit_time = ?, status = ?, updated_at = ?, notes = ? WHERE id = ?",
                {db::TimeValue(s.ExitTime), s.Status, updated, *s.Notes, s.ID})
          .status();
    }
    return c
        .Exec("UPDATE attendance_sessions SET exit_time = ?, status = ?, updated_at = ? WHERE id = ?",
              {db::TimeValue(s.ExitTime), s.Status, updated, s.ID})
        .status();
  });
}

// ---------------------------------------------------------------------------
// Daily summaries

Status Repository::UpsertDailySummary(const DailySummary& s) const {
  return Write([&](db::Conn& c) {
    const std::string now = c.NowStamp();
    // One row per user and day; saving again replaces names, counts, hours and pay. created_at is
    // missing from the update list and so keeps the time of the first save. WorkDate is stored as
    // given and is part of the key, so it must be plain YYYY-MM-DD to match what
    // DeleteDailySummaryByWorkDate looks for.
    return c
        .Exec("INSERT INTO attendance_daily_summary (user_id, username, full_name, work_date, total_sessions, "
              "completed_sessions, auto_logout_sessions, total_worked_hours, total_overtime_hours, total_daily_pay, "
              "created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) "
              "ON CONFLICT(user_id, work_date) DO UPDATE SET username = excluded.username, "
              "full_name = excluded.full_name, total_sessions = excluded.total_sessions, "
              "completed_sessions = excluded.completed_sessions, auto_logout_sessions = excluded.auto_logout_sessions, "
              "total_worked_hours = excluded.total_worked_hours, total_overtime_hours = excluded.total_overtime_hours, "
              "total_daily_pay = excluded.total_daily_pay, updated_at = excluded.updated_at",
              {s.UserID, s.Username, s.FullName, s.WorkDate, s.TotalSessions, s.CompletedSessions,
               s.AutoLogoutSessions, s.TotalWorkedHours, s.TotalOvertimeHours, s.TotalDailyPay, now, now})
        .status();
  });
}

Result<DailySummaryWithSettingsPage> Repository::GetDailySummaryWithSettings(const DailySummaryFilter& filter) const {
  // Set inside the lambda and returned after Read, whose own result is just a status. The empty
  // page is a starting value and is not returned if the query fails.
  Result<DailySummaryWithSettingsPage> page = DailySummaryWithSettingsPage{};
  QUELMAR_RETURN_IF_ERROR(Read([&](db::Conn& c) {
    page = QueryDailySummaries(c, filter);
    return page.status();
  }));
  return page;
}

Result<MonthlySummaryPage> Repository::GetMonthlySummary(const MonthlySummaryFilter& f) const {
  db::Where where;
  if (f.UserID) where.Add("user_id = ?", {*f.UserID});
  // Summaries are per month, so both ends are cut to YYYY-MM. A range from 2025-03-15 to
  // 2025-04-10 therefore covers March and April in full.
  if (!f.StartDate.empty()) where.Add("month_year >= ?", {f.StartDate.substr(0, 7)});
  if (!f.EndDate.empty()) where.Add("month_year <= ?", {f.EndDate.substr(0, 7)});
  if (!f.Search.empty()) {
    // One pattern is bound for four columns, so a search for "2025-03" finds the month as well as
    // a name containing it.
    const std::string like = "%" + f.Search + "%";
    where.Add("(CAST(user_id AS TEXT) LIKE ? OR username LIKE ? OR full_name LIKE ? OR month_year LIKE ?)",
              {like, like, like, like});
  }
  db::Params params = where.params();
  const std::string sql =
      "SELECT user_id, username, full_name, month_year, total_sessions, completed_sessions, auto_logout_sessions, "
      "total_worked_hours, total_overtime_hours, total_earned, total_deductions, total_monthly_pay, per_hour_pay, "
      "working_days FROM attendance_monthly_summary" +
      where.Sql() + " ORDER BY month_year DESC, user_id DESC" + Page(f.Limit, f.Offset, params);

  MonthlySummaryPage page;
  Status st = Read([&](db::Conn& c) -> Status {
    // Uses the condition without the page's limit and offset, so Total is the number of matching
    // months over all pages.
    auto total = c.QueryInt("SELECT COUNT(*) FROM attendance_monthly_summary" + where.Sql(), where.params());
    if (!total.ok()) return total.status();
    page.Total = *total;
    return c.Query(sql, params, [&](const db::Row& row) {
      // The fields are set by position, so the 14 columns of the SELECT and the members of the
      // summary struct must stay in step.
      page.Summaries.push_back({row.Int(0), row.Text(1), row.Text(2), row.Text(3), row.Int(4), row.Int(5),
                                row.Int(6), row.Double(7), row.Double(8), row.Double(9), row.Double(10),
                                row.Double(11), row.Double(12), row.Int(13)});
      return Status::OK();
    });
  });
  if (!st.ok()) return st.Wrap("failed to get monthly summary");
  return page;
}

Status AttendanceDailySummaryRepository::DeleteDailySummaryByWorkDate(const ZonedTime& moment) const {
  return Write([&](db::Conn& c) {
           // Removes the day for all users, with the work day worked out from the moment as in
           // DeleteSessionsByWorkDate, so both clear the same day when given the same moment.
           return c
               .Exec("DELETE FROM attendance_daily_summary WHERE work_date = strftime('%Y-%m-%d', ?, 'localtime')",
                     {FormatStoredTime(moment)})
               .status();
         })
      .Wrap(fmt::format("failed to delete daily summary for work date {}", FormatDate(moment)));
}

Result<DailySummaryWithSettingsPage> AttendanceDailySummaryRepository::GetDailySummaryWithSettings(
    const DailySummaryFilter& filter) const {
  Result<DailySummaryWithSettingsPage> page = DailySummaryWithSettingsPage{};
  QUELMAR_RETURN_IF_ERROR(Read([&](db::Conn& c) {
    // The same query as Repository's method of this name, so the two give equal pages for equal
    // filters on the same data.
    page = QueryDailySummaries(c, filter);
    return page.status();
  }));
  return page;
}

}  // namespace quelmar::attendance
