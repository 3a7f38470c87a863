// Rules of creating and updating users, and the answer forms of a user and
// its pay settings.
//
// A user is written whole or not at all: its `users` row, its grants in
// `casbin_rule` and its `user_settings` row go into one write transaction,
// which also orders creations and updates one after the other, so two
// writers never interleave their removal and re-adding of grants.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/auth/permission.h"
#include "internal/core/status.h"
#include "internal/database/database.h"
#include "internal/httpkit/json_writer.h"
#include "internal/user/repository.h"

namespace quelmar::user {

// Refusals of the rules that keep a user from raising its own access or
// taking over the administrator; the endpoints answer them to the client.
inline const ErrorKind kErrGrantNotHeld{"you cannot give permissions you do not hold"};
inline const ErrorKind kErrOnlyAdminChangesAdmin{"only the administrator can change the administrator"};
inline const ErrorKind kErrAdminNameReserved{"the name admin is reserved"};

// Resource -> actions.
using PermissionMap = std::map<std::string, std::vector<std::string>>;

// The pay settings as requests carry them and answers show them. In a
// request every key is optional: a missing number is 0, a missing bool
// false, a missing optional absent, a missing list empty.
struct UserSettingsForm {
  double HourlyRate = 0;
  std::optional<double> OvertimeRate;
  bool AllowOvertime = false;
  double MaxDailyHours = 0;
  double MaxDailyOverTimeHours = 0;
  std::optional<int64_t> AttendanceMachineUserID;
  std::optional<double> MonthlySalary;
  std::vector<std::string> WeeklyOffDays;
  std::vector<std::string> DoubleSalaryDeductionDays;

  // The row of `user_id` these settings make (day lists as JSON texts).
  UserSettings ToRow(int64_t user_id) const;
  // A stored row as an answer shows it (unreadable day lists are empty).
  static UserSettingsForm FromRow(const UserSettings& row);

  // Optional members are left out when absent.
  void ToJson(httpkit::JsonWriter& w) const;
};

// What a creation or an update carries.
struct SaveUserParams {
  std::string Username;
  std::string FullName;
  std::string Password;  // never printed
  PermissionMap Permissions;
  std::optional<UserSettingsForm> UserSettings;
};

// A user as answers show it; the password hash is never part of it.
struct UserAnswer {
  int64_t ID = 0;
  std::string Username;
  std::string FullName;
  std::optional<PermissionMap> Permissions;  // null when the lookup failed
  std::optional<UserSettingsForm> UserSettings;  // left out when absent
  bool HasActiveSession = false;

  void ToJson(httpkit::JsonWriter& w) const;
};

struct UserResponse {
  std::vector<UserAnswer> Users;  // null when empty
  int64_t Total = 0;

  void ToJson(httpkit::JsonWriter& w) const;
};

class UserService {
 public:
  // `db` and `permissions` must outlive the service.
  UserService(db::Database& db, auth::PermissionManager& permissions)
      : db_(db), writer_(db), permissions_(permissions) {}

  // `acting` is the name of the user making the change (the token's user).
  // Only the administrator may give pairs it does not hold itself; anyone
  // else may give only pairs it holds (kErrGrantNotHeld, naming the first
  // missing pair). The name "admin" belongs to the administrator's row
  // alone (kErrAdminNameReserved). A refusal writes nothing.

  // Hashes the password, then writes the user, its grants and its pay
  // settings (the given ones or the defaults) in one transaction. Errors:
  // the refusals above, "failed to hash password: ...", "failed to create
  // user: ...", "failed to add permission: ...", "failed to create user
  // settings: ...".
  [[nodiscard]] Result<UserAnswer> CreateUser(std::string_view acting, const SaveUserParams& params) const;

  // Replaces full name (always), name and password (when given), pay
  // settings (when given) and every grant, in one transaction. Only the
  // administrator changes the administrator's row
  // (kErrOnlyAdminChangesAdmin), and that row keeps its name. Errors: the
  // refusals above, "failed to find user: ...", "failed to hash password:
  // ...", "failed to update user: ...", "failed to update user settings:
  // ...", "failed to remove existing permissions: ...", "failed to add
  // permission: ...".
  [[nodiscard]] Result<UserAnswer> UpdateUser(std::string_view acting, int64_t id, const SaveUserParams& params) const;

  // One grant in a transaction of its own.
  [[nodiscard]] Status AddUserPermission(const std::string& user, const std::string& resource,
                                         const std::string& action) const;

 private:
  db::Database& db_;
  UserWriterRepository writer_;
  auth::PermissionManager& permissions_;
};

// ["Friday","Saturday"] for a non-empty list; "[]" for an empty one.
[[nodiscard]] std::string serializeWeeklyOffDays(const std::vector<std::string>& days);
// A stored day list: an empty text, "[]" or anything but a JSON array of
// strings is the empty list.
[[nodiscard]] std::vector<std::string> ParseDayList(const std::string& text);

// "map[order:[read] product:[create read]]", for internal log texts.
[[nodiscard]] std::string DescribePermissions(const PermissionMap& permissions);
// "&{HourlyRate:10 ...}" or "<nil>".
[[nodiscard]] std::string DescribeSettings(const std::optional<UserSettingsForm>& settings);

}  // namespace quelmar::user
