// The user store: login accounts in `users` and their pay and attendance
// settings in `user_settings`.
//
// The attendance subsystem reads users and pay settings through these
// repositories as well. Writes run on the connection they are given, which
// is the caller's transaction: a user, its grants and its settings commit
// together or not at all.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "internal/core/status.h"
#include "internal/core/timefmt.h"
#include "internal/database/database.h"
#include "internal/database/repository.h"
#include "internal/database/select.h"

namespace quelmar::user {

// A row of `users`. `Password` is the bcrypt hash, never the password; it
// never leaves this layer in an answer or a log line.
struct User {
  int64_t ID = 0;
  std::string Username;
  std::string Password;
  std::string FullName;           // NULL reads as ""
  bool HasActiveSession = false;  // filled by the list query only
};

// A row of `user_settings`. Default-constructed it is the default pay
// settings: every number 0, no overtime, no optional value, both day lists "[]".
struct UserSettings {
  int64_t ID = 0;
  int64_t UserID = 0;
  double HourlyRate = 0;
  std::optional<double> OvertimeRate;
  bool AllowOvertime = false;
  double MaxDailyHours = 0;
  double MaxDailyOverTimeHours = 0;
  std::optional<int64_t> AttendanceMachineUserID;
  std::optional<double> MonthlySalary;
  std::string WeeklyOffDays = "[]";              // JSON array of weekday names
  std::string DoubleSalaryDeductionDays = "[]";  // JSON array of weekday names
};

// Empty texts, an ID of 0 or less and an absent HasActiveSession filter
// nothing. OrderBy is a key of UserSortColumns() (else newest first); the
// direction asc or desc (else desc).
struct UserFilter {
  int64_t ID = 0;
  std::string UserName;
  std::string FullName;
  std::string Search;  // in name and full name; "%" and "_" act as wildcards
  std::optional<bool> HasActiveSession;
  std::string OrderBy;
  std::string OrderDirection;
};

struct UserPage {
  std::vector<User> Users;
  int64_t Total = 0;  // matching rows before paging
};

// A page of the user list with the settings rows of its users (users
// without a row are not in the map). A failing settings read is kept here
// instead of failing the list.
struct UserListing {
  UserPage Page;
  Result<std::map<int64_t, UserSettings>> Settings = std::map<int64_t, UserSettings>{};
};

// The sort keys of the user list (the route reads none: newest first).
const db::SortColumns& UserSortColumns();

class UserReaderRepository : public db::Repository<UserReaderRepository> {
 public:
  // `today` gives today's date for "has an active session today" (the
  // machine's local clock when null). Both must outlive the repository.
  explicit UserReaderRepository(db::Database& db, const Clock* today = nullptr);

  // The user list. A failing count leaves Total 0; a failing row query is
  // the error.
  [[nodiscard]] Result<UserPage> FindBy(const UserFilter& filter, int64_t limit, int64_t offset) const;
  // FindBy and GetUserSettingsFor of its users on one connection: a list
  // waits for the pool once.
  [[nodiscard]] Result<UserListing> FindWithSettings(const UserFilter& filter, int64_t limit, int64_t offset) const;
  // The user's settings row, or the defaults (ID 0, UserID set) when it has
  // none.
  [[nodiscard]] Result<UserSettings> GetUserSettings(int64_t user_id) const;
  // The settings rows of several users, by user id (users without a row
  // are not in the map).
  [[nodiscard]] Result<std::map<int64_t, UserSettings>> GetUserSettingsFor(const std::vector<int64_t>& user_ids) const;
  // Whether the user has an open session dated `work_date` ("YYYY-MM-DD").
  [[nodiscard]] Result<bool> HasActiveSession(int64_t user_id, const std::string& work_date) const;

 private:
  const Clock* today_;
};

[[nodiscard]] inline UserReaderRepository NewUserReaderRepository(db::Database& db, const Clock* today = nullptr) {
  return UserReaderRepository(db, today);
}

// The user row and its settings row, written all or nothing: callers bind it
// to their transaction (WithTx) so that a user, its grants and its settings
// commit together.
class UserWriterRepository : public db::Repository<UserWriterRepository> {
 public:
  using Repository::Repository;

  // Inserts name, hash and full name; the record comes back with its id.
  // Database errors (a taken name) come back unchanged.
  [[nodiscard]] Result<User> Create(const User& user) const;
  // The row with that id, or db::kNoRows.
  [[nodiscard]] Result<User> FindByID(int64_t id) const;
  // Writes name, hash and full name of the row `user.ID`.
  [[nodiscard]] Result<User> Update(const User& user) const;
  // ID 0 inserts a row; otherwise writes every column of row `settings.ID`.
  [[nodiscard]] Result<UserSettings> UpsertUserSettings(const UserSettings& settings) const;
  // The row of that user, or db::kNoRows.
  [[nodiscard]] Result<UserSettings> GetUserSettings(int64_t user_id) const;
};

[[nodiscard]] inline UserWriterRepository NewUserWriterRepository(db::Database& db) {
  return UserWriterRepository(db);
}

// Single-row operations on `user_settings` for the attendance subsystem.
class UserSettingsRepository : public db::Repository<UserSettingsRepository> {
 public:
  using Repository::Repository;

  // The first row with that clock number. A missing row is db::kNoRows
  // unwrapped; other failures read "failed to find user settings by machine
  // user ID <n>: ...".
  [[nodiscard]] Result<UserSettings> FindByAttendanceMachineUserID(int64_t machine_user_id) const;
  // "failed to find user settings by user ID <n>: ..." on any failure, a
  // missing row included.
  [[nodiscard]] Result<UserSettings> FindByUserID(int64_t user_id) const;
  [[nodiscard]] Status Create(const UserSettings& settings) const;
  // Writes only the non-zero fields (zero numbers, false, absent values and
  // empty texts are left as they are).
  [[nodiscard]] Status Update(const UserSettings& settings) const;
  [[nodiscard]] Status Delete(int64_t id) const;
};

[[nodiscard]] inline UserSettingsRepository NewUserSettingsRepository(db::Database& db) {
  return UserSettingsRepository(db);
}

}  // namespace quelmar::user
