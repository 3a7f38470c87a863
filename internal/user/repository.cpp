#include "internal/user/repository.h"

#include <fmt/format.h>

#include <array>
#include <string_view>

namespace quelmar::user {
namespace {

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
  if (!found) return Status::Of(db::kNoRows);
  return *found;
}

// Sort columns and directions come only from these lists.
std::string_view SortColumn(std::string_view requested) {
  static constexpr std::array<std::string_view, 3> kColumns = {"id", "username", "full_name"};
  for (auto column : kColumns) {
    if (column == requested) return column;
  }
  return "id";
}

std::string_view SortDirection(std::string_view requested) {
  if (requested == "asc") return "asc";
  return "desc";
}

}  // namespace

UserReaderRepository::UserReaderRepository(db::Database& db, const Clock* today)
    : db_(db), today_(today != nullptr ? *today : SystemLocalClock()) {}

Result<UserPage> UserReaderRepository::FindBy(const UserFilter& filter, int64_t limit, int64_t offset) const {
  const std::string today = FormatDate(today_.Now());

  std::string where;
  db::Params params{today};
  auto add = [&](std::string_view condition) {
    where += where.empty() ? " WHERE " : " AND ";
    where += condition;
  };
  if (filter.ID > 0) {
    add("users.id = ?");
    params.emplace_back(filter.ID);
  }
  if (!filter.UserName.empty()) {
    add("users.username = ?");
    params.emplace_back(filter.UserName);
  }
  if (!filter.FullName.empty()) {
    add("users.full_name = ?");
    params.emplace_back(filter.FullName);
  }
  if (!filter.Search.empty()) {
    add("(users.username LIKE ? OR users.full_name LIKE ?)");
    std::string pattern = "%" + filter.Search + "%";
    params.emplace_back(pattern);
    params.emplace_back(pattern);
  }
  if (filter.HasActiveSession.has_value()) {
    add(*filter.HasActiveSession ? "active_sessions.user_id IS NOT NULL" : "active_sessions.user_id IS NULL");
  }
  // The sessions are taken once per user: two open sessions dated today
  // must not list a user twice nor count it twice.
  const std::string from =
      "FROM users LEFT JOIN (SELECT DISTINCT user_id FROM active_attendance_sessions WHERE work_date = ?) "
      "active_sessions ON users.id = active_sessions.user_id" +
      where;

  auto conn = db_.Acquire();
  if (!conn.ok()) return conn.status();

  UserPage page;
  // A failing count is not an answer of its own: the total then reads 0.
  auto total = (*conn)->QueryInt("SELECT COUNT(*) " + from, params);
  if (total.ok()) page.Total = *total;

  const std::string sql = fmt::format(
      "SELECT users.id, users.username, users.password, users.full_name, "
      "CASE WHEN active_sessions.user_id IS NOT NULL THEN 1 ELSE 0 END as has_active_session {} "
      "ORDER BY users.{} {} LIMIT ? OFFSET ?",
      from, SortColumn(filter.OrderBy.empty() ? "id" : filter.OrderBy),
      SortDirection(filter.OrderDirection.empty() ? "desc" : filter.OrderDirection));
  params.emplace_back(limit);
  params.emplace_back(offset);
  QUELMAR_RETURN_IF_ERROR((*conn)->Query(sql, params, [&](const db::Row& row) {
    page.Users.push_back(User{row.Int(0), row.Text(1), row.Text(2), row.Text(3), row.Int(4) == 1});
    return Status::OK();
  }));
  return page;
}

Result<UserSettings> UserReaderRepository::GetUserSettings(int64_t user_id) const {
  auto conn = db_.Acquire();
  if (!conn.ok()) return conn.status();
  auto found = QuerySettings(**conn, "user_id = ?", {user_id});
  if (!found.ok() && found.status().Is(db::kNoRows)) {
    UserSettings defaults;
    defaults.UserID = user_id;
    return defaults;
  }
  return found;
}

Result<bool> UserReaderRepository::HasActiveSession(int64_t user_id, const std::string& work_date) const {
  auto conn = db_.Acquire();
  if (!conn.ok()) return conn.status();
  auto count = (*conn)->QueryInt(
      "SELECT COUNT(*) FROM active_attendance_sessions WHERE user_id = ? AND work_date = ?", {user_id, work_date});
  if (!count.ok()) return count.status();
  return *count > 0;
}

Result<User> UserWriterRepository::Create(db::Conn& tx, const User& user) const {
  auto id = tx.Insert("INSERT INTO users (username, password, full_name) VALUES (?, ?, ?)",
                      {user.Username, user.Password, user.FullName});
  if (!id.ok()) return id.status();
  User created = user;
  created.ID = *id;
  return created;
}

Result<User> UserWriterRepository::FindByID(db::Conn& conn, int64_t id) const {
  std::optional<User> found;
  QUELMAR_RETURN_IF_ERROR(conn.Query("SELECT id, username, password, full_name FROM users WHERE id = ? LIMIT 1",
                                     {id}, [&](const db::Row& row) {
                                       found = User{row.Int(0), row.Text(1), row.Text(2), row.Text(3), false};
                                       return Status::OK();
                                     }));
  if (!found) return Status::Of(db::kNoRows);
  return *found;
}

Result<User> UserWriterRepository::FindByID(int64_t id) const {
  auto conn = db_.Acquire();
  if (!conn.ok()) return conn.status();
  return FindByID(**conn, id);
}

Result<User> UserWriterRepository::Update(db::Conn& tx, const User& user) const {
  auto changed = tx.Exec("UPDATE users SET username = ?, password = ?, full_name = ? WHERE id = ?",
                         {user.Username, user.Password, user.FullName, user.ID});
  if (!changed.ok()) return changed.status();
  return user;
}

Result<UserSettings> UserWriterRepository::UpsertUserSettings(db::Conn& tx, const UserSettings& s) const {
  UserSettings stored = s;
  if (s.ID == 0) {
    auto id = tx.Insert(
        "INSERT INTO user_settings (user_id, hourly_rate, overtime_rate, allow_overtime, max_daily_hours, "
        "max_daily_over_time_hours, attendance_machine_user_id, monthly_salary, weekly_off_days, "
        "double_salary_deduction_days) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
        {s.UserID, s.HourlyRate, s.OvertimeRate, s.AllowOvertime, s.MaxDailyHours, s.MaxDailyOverTimeHours,
         s.AttendanceMachineUserID, s.MonthlySalary, s.WeeklyOffDays, s.DoubleSalaryDeductionDays});
    if (!id.ok()) return id.status();
    stored.ID = *id;
    return stored;
  }
  auto changed = tx.Exec(
      "UPDATE user_settings SET user_id = ?, hourly_rate = ?, overtime_rate = ?, allow_overtime = ?, "
      "max_daily_hours = ?, max_daily_over_time_hours = ?, attendance_machine_user_id = ?, monthly_salary = ?, "
      "weekly_off_days = ?, double_salary_deduction_days = ? WHERE id = ?",
      {s.UserID, s.HourlyRate, s.OvertimeRate, s.AllowOvertime, s.MaxDailyHours, s.MaxDailyOverTimeHours,
       s.AttendanceMachineUserID, s.MonthlySalary, s.WeeklyOffDays, s.DoubleSalaryDeductionDays, s.ID});
  if (!changed.ok()) return changed.status();
  return stored;
}

Result<UserSettings> UserWriterRepository::GetUserSettings(db::Conn& conn, int64_t user_id) const {
  return QuerySettings(conn, "user_id = ?", {user_id});
}

Result<UserSettings> UserSettingsRepository::FindByAttendanceMachineUserID(int64_t machine_user_id) const {
  auto conn = db_.Acquire();
  if (!conn.ok()) return conn.status();
  auto found = QuerySettings(**conn, "attendance_machine_user_id = ?", {machine_user_id});
  if (!found.ok() && !found.status().Is(db::kNoRows)) {
    return found.status().Wrap(fmt::format("failed to find user settings by machine user ID {}", machine_user_id));
  }
  return found;
}

Result<UserSettings> UserSettingsRepository::FindByUserID(int64_t user_id) const {
  auto conn = db_.Acquire();
  if (!conn.ok()) return conn.status();
  auto found = QuerySettings(**conn, "user_id = ?", {user_id});
  if (!found.ok()) return found.status().Wrap(fmt::format("failed to find user settings by user ID {}", user_id));
  return found;
}

Status UserSettingsRepository::Create(const UserSettings& s) const {
  UserSettings fresh = s;
  fresh.ID = 0;  // always a new row
  auto conn = db_.Acquire();
  if (!conn.ok()) return conn.status().Wrap("failed to create user settings");
  return UserWriterRepository(db_).UpsertUserSettings(**conn, fresh).status().Wrap("failed to create user settings");
}

Status UserSettingsRepository::Update(const UserSettings& s) const {
  std::string sets;
  db::Params params;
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
  if (!s.WeeklyOffDays.empty()) set("weekly_off_days", s.WeeklyOffDays);
  if (!s.DoubleSalaryDeductionDays.empty()) set("double_salary_deduction_days", s.DoubleSalaryDeductionDays);
  if (sets.empty()) return Status::OK();
  params.emplace_back(s.ID);
  auto conn = db_.Acquire();
  if (!conn.ok()) return conn.status().Wrap("failed to update user settings");
  return (*conn)->Exec("UPDATE user_settings SET " + sets + " WHERE id = ?", params)
      .status()
      .Wrap("failed to update user settings");
}

Status UserSettingsRepository::Delete(int64_t id) const {
  auto conn = db_.Acquire();
  if (!conn.ok()) return conn.status().Wrap("failed to delete user settings");
  return (*conn)->Exec("DELETE FROM user_settings WHERE id = ?", {id}).status().Wrap("failed to delete user settings");
}

}  // namespace quelmar::user
