/*
 * Runs the SQL for users and their settings through three repositories: one for lists and lookups,
 * one for writing a user with its settings, one for single settings rows. Each method hands a
 * callback to the base class's Read or Write and works on the connection the callback receives.
 * Most results are collected in a local variable outside the callback. A callback that returns the
 * query's error makes the whole call fail; one that stores the error and returns OK lets the
 * method decide afterwards, which is how a missing row becomes defaults or a wrapped message.
 */
#include "internal/user/repository.h"

#include <fmt/format.h>

#include <string_view>

namespace quelmar::user {
namespace {

// ReadSettings reads these columns by position, so the order here and the indexes there must
// change together. Inserting a column in the middle would shift every later index.
constexpr char kSettingsColumns[] =
    "id, user_id, hourly_rate, overtime_rate, allow_overtime, max_daily_hours, max_daily_over_time_hours, "
    "attendance_machine_user_id, monthly_salary, weekly_off_days, double_salary_deduction_days";

UserSettings ReadSettings(const db::Row& row) {
  UserSettings s;
  s.ID = row.Int(0);
  s.UserID = row.Int(1);
  s.HourlyRate = row.Double(2);
  s.OvertimeRate = row.OptDouble(3);
  s.AllowOvertime = row.Bool(4);
  s.MaxDailyHours = row.Double(5);
  s.MaxDailyOverTimeHours = row.Double(6);
  s.AttendanceMachineUserID = row.OptInt(7);
  s.MonthlySalary = row.OptDouble(8);
  s.WeeklyOffDays = row.Text(9);
  s.DoubleSalaryDeductionDays = row.Text(10);
  return s;
}

// The one row a query names, or kNoRows.
Result<UserSettings> QuerySettings(db::Conn& conn, std::string_view where, const db::Params& params) {
  std::optional<UserSettings> found;
  Status st = conn.Query(fmt::format("SELECT {} FROM user_settings WHERE {} LIMIT 1", kSettingsColumns, where),
                         params, [&](const db::Row& row) {
                           found = ReadSettings(row);
                           return Status::OK();
                         });
  if (!st.ok()) return st;
  // An empty result is no error to the database, so it is turned into kNoRows here for callers to
  // tell apart from a failed query.
  if (!found) return Status::Of(db::kNoRows);
  return *found;
}

}  // namespace

// Maps the sort keys to table-qualified columns. The table is a local static, built on first use,
// so the returned reference stays valid.
const db::SortColumns& UserSortColumns() {
  static const db::SortColumns columns = {
      {"id", "users.id"}, {"username", "users.username"}, {"full_name", "users.full_name"}};
  return columns;
}

// today_ is never null after this, which is why FindBy uses it without a check.
UserReaderRepository::UserReaderRepository(db::Database& db, const Clock* today)
    : Repository(db), today_(today != nullptr ? today : &SystemLocalClock()) {}

// Builds one FROM and WHERE text and uses it for both the count and the page, so that the total
// and the rows describe the same set of users.
Result<UserPage> UserReaderRepository::FindBy(const UserFilter& filter, int64_t limit, int64_t offset) const {
  db::Where where;
  where.Equal("users.id", filter.ID).Equal("users.username", filter.UserName).Equal("users.full_name", filter.FullName);
  if (!filter.Search.empty()) {
    // The pattern is passed twice because the condition has two placeholders. Its parentheses keep
    // the OR from loosening the other conditions: without them a full-name match could get past
    // the id or session filter.
    const std::string like = "%" + filter.Search + "%";
    where.Add("(users.username LIKE ? OR users.full_name LIKE ?)", {like, like});
  }
  // The LEFT JOIN leaves active_sessions.user_id NULL for a user with no session today, so the
  // NULL test splits users into the two groups. An absent option adds no condition and lists both.
  if (filter.HasActiveSession.has_value()) {
    where.Add(*filter.HasActiveSession ? "active_sessions.user_id IS NOT NULL" : "active_sessions.user_id IS NULL");
  }
  // The sessions are taken once per user: two open sessions dated today
  // must not list a user twice nor count it twice.
  const std::string from =
      "FROM users LEFT JOIN (SELECT DISTINCT user_id FROM active_attendance_sessions WHERE work_date = ?) "
      "active_sessions ON users.id = active_sessions.user_id" +
      where.Sql();
  // The date must come first, since its "?" stands in the join, ahead of those in the WHERE
  // clause. A search for "ann" alone gives {today, "%ann%", "%ann%"}.
  db::Params params{FormatDate(today_->Now())};
  params.insert(params.end(), where.params().begin(), where.params().end());
  // Only the exact lowercase "asc" sorts upwards; an empty text or "ASC" sorts downwards.
  const bool ascending = filter.OrderDirection == "asc";

  UserPage page;
  const db::PageQuery q{.count = "SELECT COUNT(*) " + from,
                        .rows = "SELECT users.id, users.username, users.password, users.full_name, "
                                "CASE WHEN active_sessions.user_id IS NOT NULL THEN 1 ELSE 0 END as has_active_session " +
                                from +
                                UserSortColumns().OrderBy(filter.OrderBy, ascending, "users.id",
                                                          ascending ? "users.id ASC" : "users.id DESC"),
                        .params = params,
                        .limit = limit,
                        .offset = offset,
                        // A failing count is not an answer of its own: the total then reads 0.
                        .count_may_fail = true};
  QUELMAR_RETURN_IF_ERROR(ReadPage(q, page.Users, page.Total, [](const db::Row& row) {
    return User{row.Int(0), row.Text(1), row.Text(2), row.Text(3), row.Int(4) == 1};
  }));
  return page;
}

// Binds a copy of this repository to the connection Read supplies, so both queries run on that one
// connection instead of each asking for its own.
Result<UserListing> UserReaderRepository::FindWithSettings(const UserFilter& filter, int64_t limit,
                                                           int64_t offset) const {
  UserListing listing;
  QUELMAR_RETURN_IF_ERROR(Read([&](db::Conn& c) -> Status {
    const UserReaderRepository on_this = WithTx(c);
    auto page = on_this.FindBy(filter, limit, offset);
    if (!page.ok()) return page.status();
    listing.Page = std::move(*page);
    std::vector<int64_t> ids;
    ids.reserve(listing.Page.Users.size());
    for (const User& u : listing.Page.Users) ids.push_back(u.ID);
    // The result is stored unchecked on purpose: a failed settings read must not end the callback
    // with an error, or the page already read would be lost with it.
    listing.Settings = on_this.GetUserSettingsFor(ids);
    return Status::OK();
  }));
  return listing;
}

// The callback returns OK even when the query fails and leaves the error in `found`. Failing to
// run the read at all returns at once, kNoRows becomes the defaults, and any other query error is
// passed on.
Result<UserSettings> UserReaderRepository::GetUserSettings(int64_t user_id) const {
  Result<UserSettings> found = Status::Of(db::kNoRows);
  QUELMAR_RETURN_IF_ERROR(Read([&](db::Conn& c) {
    found = QuerySettings(c, "user_id = ?", {user_id});
    return Status::OK();
  }));
  if (!found.ok() && found.status().Is(db::kNoRows)) {
    UserSettings defaults;
    defaults.UserID = user_id;
    return defaults;
  }
  return found;
}

Result<std::map<int64_t, UserSettings>> UserReaderRepository::GetUserSettingsFor(
    const std::vector<int64_t>& user_ids) const {
  std::map<int64_t, UserSettings> found;
  QUELMAR_RETURN_IF_ERROR(Read([&](db::Conn& c) {
    // The first row of each user, as a lookup of one user reads it.
    return db::QueryByIds(c, fmt::format("SELECT {} FROM user_settings WHERE user_id IN ({{ids}}) ORDER BY id",
                                         kSettingsColumns),
                          user_ids, [&](const db::Row& row) {
                            UserSettings s = ReadSettings(row);
                            // emplace keeps the entry already there, and the rows come ordered by
                            // id, so the lowest id wins. If user 7 had rows 3 and 9, row 3 would
                            // be returned.
                            found.emplace(s.UserID, std::move(s));
                            return Status::OK();
                          });
  }));
  return found;
}

Result<bool> UserReaderRepository::HasActiveSession(int64_t user_id, const std::string& work_date) const {
  Result<int64_t> count = 0;
  QUELMAR_RETURN_IF_ERROR(Read([&](db::Conn& c) {
    count = c.QueryInt("SELECT COUNT(*) FROM active_attendance_sessions WHERE user_id = ? AND work_date = ?",
                       {user_id, work_date});
    // Passing the count's status on makes a failed query return early, so the dereference below is
    // reached only with a value.
    return count.status();
  }));
  return *count > 0;
}

Result<User> UserWriterRepository::Create(const User& user) const {
  // Works on a copy, so the caller's record keeps its old ID and only the returned one carries the
  // new id.
  User created = user;
  QUELMAR_RETURN_IF_ERROR(Write([&](db::Conn& tx) -> Status {
    auto id = tx.Insert("INSERT INTO users (username, password, full_name) VALUES (?, ?, ?)",
                        {user.Username, user.Password, user.FullName});
    if (!id.ok()) return id.status();
    created.ID = *id;
    return Status::OK();
  }));
  return created;
}

Result<User> UserWriterRepository::FindByID(int64_t id) const {
  std::optional<User> found;
  QUELMAR_RETURN_IF_ERROR(Read([&](db::Conn& c) {
    return c.Query("SELECT id, username, password, full_name FROM users WHERE id = ? LIMIT 1", {id},
                   [&](const db::Row& row) {
                     // The session flag is a fixed false because this query does not join the
                     // sessions; it does not say that the user has none.
                     found = User{row.Int(0), row.Text(1), row.Text(2), row.Text(3), false};
                     return Status::OK();
                   });
  }));
  if (!found) return Status::Of(db::kNoRows);
  return *found;
}

// Writes all three columns, so the caller must fill in the whole record, the password hash
// included; an empty field would overwrite the stored one. The returned record is the argument,
// not a fresh read.
Result<User> UserWriterRepository::Update(const User& user) const {
  QUELMAR_RETURN_IF_ERROR(Write([&](db::Conn& tx) {
    return tx.Exec("UPDATE users SET username = ?, password = ?, full_name = ? WHERE id = ?",
                   {user.Username, user.Password, user.FullName, user.ID})
        .status();
  }));
  return user;
}

// The row's own ID picks the branch, not the user id. Defaults from the reader have ID 0 and so
// are inserted, while a settings record read from the table carries its ID and updates that row.
Result<UserSettings> UserWriterRepository::UpsertUserSettings(const UserSettings& s) const {
  UserSettings stored = s;
  QUELMAR_RETURN_IF_ERROR(Write([&](db::Conn& tx) -> Status {
    if (s.ID == 0) {
      auto id = tx.Insert(
          "INSERT INTO user_settings (user_id, hourly_rate, overtime_rate, allow_overtime, max_daily_hours, "
          "max_daily_over_time_hours, attendance_machine_user_id, monthly_salary, weekly_off_days, "
          "double_salary_deduction_days) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
          {s.UserID, s.HourlyRate, s.OvertimeRate, s.AllowOvertime, s.MaxDailyHours, s.MaxDailyOverTimeHours,
           s.AttendanceMachineUserID, s.MonthlySalary, s.WeeklyOffDays, s.DoubleSalaryDeductionDays});
      if (!id.ok()) return id.status();
      stored.ID = *id;
      return Status::OK();
    }
    // Every column is written, so absent optionals replace stored values. The values follow the
    // order of the placeholders, with the row's ID last for the WHERE clause.
    return tx
        .Exec("UPDATE user_settings SET user_id = ?, hourly_rate = ?, overtime_rate = ?, allow_overtime = ?, "
              "max_daily_hours = ?, max_daily_over_time_hours = ?, attendance_machine_user_id = ?, monthly_salary = ?, "
              "weekly_off_days = ?, double_salary_deduction_days = ? WHERE id = ?",
              {s.UserID, s.HourlyRate, s.OvertimeRate, s.AllowOvertime, s.MaxDailyHours, s.MaxDailyOverTimeHours,
               s.AttendanceMachineUserID, s.MonthlySalary, s.WeeklyOffDays, s.DoubleSalaryDeductionDays, s.ID})
        .status();
  }));
  return stored;
}

// Unlike the reader's method of the same name, this one hands kNoRows to the caller, who can then
// tell a missing row from stored settings.
Result<UserSettings> UserWriterRepository::GetUserSettings(int64_t user_id) const {
  Result<UserSettings> found = Status::Of(db::kNoRows);
  QUELMAR_RETURN_IF_ERROR(Read([&](db::Conn& c) {
    found = QuerySettings(c, "user_id = ?", {user_id});
    return Status::OK();
  }));
  return found;
}

Result<UserSettings> UserSettingsRepository::FindByAttendanceMachineUserID(int64_t machine_user_id) const {
  Result<UserSettings> found = Status::Of(db::kNoRows);
  Status read = Read([&](db::Conn& c) {
    found = QuerySettings(c, "attendance_machine_user_id = ?", {machine_user_id});
    return Status::OK();
  });
  // A failure of Read itself is folded into `found`, so it gets the same wrapped message as a
  // failed query. kNoRows skips the wrapping.
  if (!read.ok()) found = read;
  if (!found.ok() && !found.status().Is(db::kNoRows)) {
    return found.status().Wrap(fmt::format("failed to find user settings by machine user ID {}", machine_user_id));
  }
  return found;
}

Result<UserSettings> UserSettingsRepository::FindByUserID(int64_t user_id) const {
  Result<UserSettings> found = Status::Of(db::kNoRows);
  Status read = Read([&](db::Conn& c) {
    found = QuerySettings(c, "user_id = ?", {user_id});
    return Status::OK();
  });
  if (!read.ok()) found = read;
  // Here kNoRows is wrapped as well, so a missing row carries the user id in its message.
  if (!found.ok()) return found.status().Wrap(fmt::format("failed to find user settings by user ID {}", user_id));
  return found;
}

Status UserSettingsRepository::Create(const UserSettings& s) const {
  UserSettings fresh = s;
  // A non-zero ID would send UpsertUserSettings down its update branch and overwrite an existing
  // row.
  fresh.ID = 0;  // always a new row
  // On this repository's connection: a bound copy stays inside its caller's transaction.
  return Write([&](db::Conn& c) { return UserWriterRepository(db()).WithTx(c).UpsertUserSettings(fresh).status(); })
      .Wrap("failed to create user settings");
}

// Builds the SET list from the fields that hold a value. An hourly rate of 12.5 and a user id of 7
// give "user_id = ?, hourly_rate = ?" with the values 7 and 12.5, followed by the row's ID.
Status UserSettingsRepository::Update(const UserSettings& s) const {
  std::string sets;
  db::Params params;
  // Adds the column text and its value in one step, so placeholders and parameters stay in the
  // same order. Column names go into the SQL as text and must be literals from this method.
  auto set = [&](std::string_view column, db::Value value) {
    if (!sets.empty()) sets += ", ";
    sets += column;
    sets += " = ?";
    params.push_back(std::move(value));
  };
  if (s.UserID != 0) set("user_id", s.UserID);
  if (s.HourlyRate != 0) set("hourly_rate", s.HourlyRate);
  if (s.OvertimeRate) set("overtime_rate", *s.OvertimeRate);
  if (s.AllowOvertime) set("allow_overtime", true);
  if (s.MaxDailyHours != 0) set("max_daily_hours", s.MaxDailyHours);
  if (s.MaxDailyOverTimeHours != 0) set("max_daily_over_time_hours", s.MaxDailyOverTimeHours);
  if (s.AttendanceMachineUserID) set("attendance_machine_user_id", *s.AttendanceMachineUserID);
  if (s.MonthlySalary) set("monthly_salary", *s.MonthlySalary);
  // The test is for empty text, and "[]" is not empty. A default-constructed UserSettings holds
  // "[]" in both lists and so writes them; a caller who wants to keep the stored days must clear
  // the text.
  if (!s.WeeklyOffDays.empty()) set("weekly_off_days", s.WeeklyOffDays);
  if (!s.DoubleSalaryDeductionDays.empty()) set("double_salary_deduction_days", s.DoubleSalaryDeductionDays);
  // With nothing to set, the statement would read "SET  WHERE" and be invalid SQL, so the call
  // ends here without touching the database.
  if (sets.empty()) return Status::OK();
  params.emplace_back(s.ID);
  return Write([&](db::Conn& c) { return c.Exec("UPDATE user_settings SET " + sets + " WHERE id = ?", params).status(); })
      .Wrap("failed to update user settings");
}

// Takes the id of the settings row, not the user id that FindByUserID takes.
Status UserSettingsRepository::Delete(int64_t id) const {
  return Write([&](db::Conn& c) { return c.Exec("DELETE FROM user_settings WHERE id = ?", {id}).status(); })
      .Wrap("failed to delete user settings");
}

}  // namespace quelmar::user
