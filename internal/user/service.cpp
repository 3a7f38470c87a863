/*
 * Creates and updates users so that the user row, the grants and the pay settings commit together,
 * and converts pay settings between request form, table row, JSON and log text. Both operations
 * hash the password first, then run their checks ahead of the first write inside one write
 * transaction, so a refusal leaves nothing to undo. The body of the transaction fills the answer,
 * which is returned only when the whole transaction succeeds. Day lists are vectors in the form
 * and JSON text in the row; ToRow and FromRow cross between the two through serializeWeeklyOffDays
 * and ParseDayList.
 */
#include "internal/user/service.h"

#include <fmt/format.h>

#include <algorithm>

#include <nlohmann/json.hpp>

#include "internal/auth/password.h"

namespace quelmar::user {
namespace {

// Formats through the JSON number writer; a value which that writer refuses comes out as the text
// NaN.
std::string Number(double value) {
  std::string out;
  if (!httpkit::AppendJsonDouble(out, value)) return "NaN";
  return out;
}

// The branch is chosen at compile time. Floating-point values go through Number because
// std::to_string would print 12.5 as 12.500000. An absent value prints as <nil>, which keeps it
// apart from a present 0.
template <typename T>
std::string Optional(const std::optional<T>& value) {
  if (!value) return "<nil>";
  if constexpr (std::is_floating_point_v<T>) return Number(*value);
  else return std::to_string(*value);
}

// Items are joined by single spaces without quotes, so {"a b"} and {"a", "b"} both print as [a b].
// The text suits logs and cannot be parsed back.
std::string DescribeList(const std::vector<std::string>& items) {
  std::string out = "[";
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ' ';
    out += items[i];
  }
  return out + "]";
}

// Adds every requested pair under `user`, resources in key order and
// actions in list order; the first failure stops.
Status AddGrants(auth::PermissionManager& permissions, db::Conn& tx, const std::string& user,
                 const PermissionMap& requested) {
  for (const auto& [resource, actions] : requested) {
    for (const auto& action : actions) {
      auto added = permissions.AddPermission(tx, user, resource, action);
      if (!added.ok()) return added.status().Wrap("failed to add permission");
    }
  }
  return Status::OK();
}

// Refuses the first requested pair that `acting` does not hold; the
// administrator holds every pair. Read inside the writing transaction, so
// the acting user's grants cannot change between this check and the write.
Status CheckGrantsHeld(auth::PermissionManager& permissions, std::string_view acting,
                       const PermissionMap& requested) {
  if (acting == auth::kAdminUser) return Status::OK();
  auto held = permissions.GetImplicitPermissionsForUser(acting);
  if (!held.ok()) return held.status().Wrap("failed to read the permissions of the acting user");
  for (const auto& [resource, actions] : requested) {
    // Looked up once per resource. When the acting user holds nothing on it, the first action
    // listed is refused. A resource with an empty action list passes, and AddGrants then writes
    // nothing for it.
    auto it = held->find(resource);
    for (const auto& action : actions) {
      if (it != held->end() && std::find(it->second.begin(), it->second.end(), action) != it->second.end()) continue;
      // With order:[read] held and order:[read create] requested, read passes and the message ends
      // in "order:create".
      return Status::Coded(kErrGrantNotHeld, 0, fmt::format("{}: {}:{}", kErrGrantNotHeld.text, resource, action));
    }
  }
  return Status::OK();
}

// Only the administrator changes the administrator's row; that row keeps
// the name "admin", and no other row takes it (the permission check lets
// that name through everything).
Status CheckAdminRow(std::string_view acting, const std::string& stored_name, const std::string& new_name) {
  const bool is_admin_row = stored_name == auth::kAdminUser;
  if (is_admin_row && acting != auth::kAdminUser) return Status::Of(kErrOnlyAdminChangesAdmin);
  // The inequality covers both directions: renaming "admin" to "bob" gives true against false, and
  // renaming "bob" to "admin" gives false against true. Keeping "admin" as "admin" passes.
  if (is_admin_row != (new_name == auth::kAdminUser)) return Status::Of(kErrAdminNameReserved);
  return Status::OK();
}

}  // namespace

// Leaves the row's own ID at its default; UpdateUser fills it in from the stored settings before
// it writes.
UserSettings UserSettingsForm::ToRow(int64_t user_id) const {
  UserSettings row;
  row.UserID = user_id;
  row.HourlyRate = HourlyRate;
  row.OvertimeRate = OvertimeRate;
  row.AllowOvertime = AllowOvertime;
  row.MaxDailyHours = MaxDailyHours;
  row.MaxDailyOverTimeHours = MaxDailyOverTimeHours;
  row.AttendanceMachineUserID = AttendanceMachineUserID;
  row.MonthlySalary = MonthlySalary;
  row.WeeklyOffDays = serializeWeeklyOffDays(WeeklyOffDays);
  row.DoubleSalaryDeductionDays = serializeWeeklyOffDays(DoubleSalaryDeductionDays);
  return row;
}

UserSettingsForm UserSettingsForm::FromRow(const UserSettings& row) {
  UserSettingsForm form;
  form.HourlyRate = row.HourlyRate;
  form.OvertimeRate = row.OvertimeRate;
  form.AllowOvertime = row.AllowOvertime;
  form.MaxDailyHours = row.MaxDailyHours;
  form.MaxDailyOverTimeHours = row.MaxDailyOverTimeHours;
  form.AttendanceMachineUserID = row.AttendanceMachineUserID;
  form.MonthlySalary = row.MonthlySalary;
  form.WeeklyOffDays = ParseDayList(row.WeeklyOffDays);
  form.DoubleSalaryDeductionDays = ParseDayList(row.DoubleSalaryDeductionDays);
  return form;
}

void UserSettingsForm::ToJson(httpkit::JsonWriter& w) const {
  w.BeginObject();
  w.Member("hourly_rate", HourlyRate);
  // Tests presence, not value: an overtime rate of 0 that was given is still written, while one
  // never given leaves the key out.
  if (OvertimeRate) w.Member("overtime_rate", *OvertimeRate);
  w.Member("allow_overtime", AllowOvertime);
  w.Member("max_daily_hours", MaxDailyHours);
  w.Member("max_daily_over_time_hours", MaxDailyOverTimeHours);
  if (AttendanceMachineUserID) w.Member("attendance_machine_user_id", *AttendanceMachineUserID);
  if (MonthlySalary) w.Member("monthly_salary", *MonthlySalary);
  w.Member("weekly_off_days", WeeklyOffDays);
  w.Member("double_salary_deduction_days", DoubleSalaryDeductionDays);
  w.EndObject();
}

void UserAnswer::ToJson(httpkit::JsonWriter& w) const {
  w.BeginObject();
  w.Member("id", ID).Member("username", Username).Member("full_name", FullName);
  w.Member("permissions", Permissions);
  if (UserSettings) w.Member("user_settings", *UserSettings);
  w.Member("has_active_session", HasActiveSession);
  w.EndObject();
}

void UserResponse::ToJson(httpkit::JsonWriter& w) const {
  w.BeginObject();
  w.Member("users", httpkit::NullWhenEmpty(Users));
  w.Key("meta").BeginObject().Member("total", Total).EndObject();
  w.EndObject();
}

Result<UserAnswer> UserService::CreateUser(std::string_view acting, const SaveUserParams& params) const {
  // Refused for every acting user, the administrator included, and before the cost of hashing.
  if (params.Username == auth::kAdminUser) return Status::Of(kErrAdminNameReserved);
  // bcrypt is slow on purpose: hash before taking any lock.
  auto hash = auth::HashPassword(params.Password);
  if (!hash.ok()) return hash.status().Wrap("failed to hash password");

  UserAnswer answer;
  Status st = db_.WithTransaction(db::TxMode::kWrite, [&](db::Conn& tx) -> Status {
    QUELMAR_RETURN_IF_ERROR(CheckGrantsHeld(permissions_, acting, params.Permissions));
    const UserWriterRepository writer = writer_.WithTx(tx);
    // The id is passed as 0 because the row has none yet; the one to use from here on is in
    // `created`.
    auto created = writer.Create(User{0, params.Username, *hash, params.FullName, false});
    if (!created.ok()) return created.status().Wrap("failed to create user");
    QUELMAR_RETURN_IF_ERROR(AddGrants(permissions_, tx, params.Username, params.Permissions));

    // A settings row is written even when the request has none. It then holds the defaults of
    // UserSettings plus the user id, without which it would not belong to the new user.
    UserSettings settings;
    settings.UserID = created->ID;
    if (params.UserSettings) settings = params.UserSettings->ToRow(created->ID);
    auto stored = writer.UpsertUserSettings(settings);
    if (!stored.ok()) return stored.status().Wrap("failed to create user settings");

    answer.ID = created->ID;
    answer.Username = created->Username;
    answer.FullName = created->FullName;
    answer.Permissions = params.Permissions;
    // Built from the row the upsert returned rather than from the request, so the answer also
    // shows the defaults when no settings were given.
    answer.UserSettings = UserSettingsForm::FromRow(*stored);
    return Status::OK();
  });
  if (!st.ok()) return st;
  return answer;
}

Result<UserAnswer> UserService::UpdateUser(std::string_view acting, int64_t id, const SaveUserParams& params) const {
  // Hashed before any lock; a refusal is reported in its turn below, after
  // the user lookup, and then nothing is written.
  std::optional<Result<std::string>> hash;
  // An empty password means that the stored one stays: `hash` remains absent and the row keeps its
  // old hash.
  if (!params.Password.empty()) hash.emplace(auth::HashPassword(params.Password));

  UserAnswer answer;
  Status st = db_.WithTransaction(db::TxMode::kWrite, [&](db::Conn& tx) -> Status {
    const UserWriterRepository writer = writer_.WithTx(tx);
    auto stored = writer.FindByID(id);
    if (!stored.ok()) return stored.status().Wrap("failed to find user");
    // Kept apart because the row's name may change below, while the existing grants are still
    // filed under this one.
    const std::string old_name = stored->Username;

    // Starting from the full stored row lets every field the request does not replace survive the
    // update.
    User row = *stored;
    // Must come before CheckAdminRow, which judges the resulting name. An administrator update
    // without a username is then seen as "admin" staying "admin" and passes.
    if (!params.Username.empty()) row.Username = params.Username;
    QUELMAR_RETURN_IF_ERROR(CheckAdminRow(acting, old_name, row.Username));
    // Covers the whole requested map, not only the pairs new to this user, because the update adds
    // all of them again.
    QUELMAR_RETURN_IF_ERROR(CheckGrantsHeld(permissions_, acting, params.Permissions));

    row.FullName = params.FullName;
    if (hash) {
      if (!hash->ok()) return hash->status().Wrap("failed to hash password");
      row.Password = hash->value();
    }
    auto updated = writer.Update(row);
    if (!updated.ok()) return updated.status().Wrap("failed to update user");

    if (params.UserSettings) {
      UserSettings settings = params.UserSettings->ToRow(id);
      auto existing = writer.GetUserSettings(id);
      // ToRow does not set ID, so the id of the settings row already stored is carried over;
      // without such a row the default stays.
      if (existing.ok()) settings.ID = existing->ID;
      auto written = writer.UpsertUserSettings(settings);
      if (!written.ok()) return written.status().Wrap("failed to update user settings");
    }

    // Grants follow the name: clear the old name's and the new name's, then
    // add the requested ones under the current name.
    auto removed = permissions_.RemoveFilteredPolicy(tx, auth::kFieldUser, {old_name});
    if (!removed.ok()) return removed.status().Wrap("failed to remove existing permissions");
    // On a rename, grants already filed under the new name would otherwise pass to this user on
    // top of the requested ones.
    if (row.Username != old_name) {
      removed = permissions_.RemoveFilteredPolicy(tx, auth::kFieldUser, {row.Username});
      if (!removed.ok()) return removed.status().Wrap("failed to remove existing permissions");
    }
    // Has to follow both removals, which would otherwise delete the grants just added.
    QUELMAR_RETURN_IF_ERROR(AddGrants(permissions_, tx, row.Username, params.Permissions));

    // UserSettings is not set here, so unlike the answer of a creation this one has no
    // user_settings key, even when the settings were changed.
    answer.ID = row.ID;
    answer.Username = row.Username;
    answer.FullName = row.FullName;
    answer.Permissions = params.Permissions;
    return Status::OK();
  });
  if (!st.ok()) return st;
  return answer;
}

Status UserService::AddUserPermission(const std::string& user, const std::string& resource,
                                      const std::string& action) const {
  return permissions_.AddPermission(user, resource, action).status();
}

std::string serializeWeeklyOffDays(const std::vector<std::string>& days) {
  if (days.empty()) return "[]";
  httpkit::JsonWriter w;
  w.Value(days);
  // A list the writer cannot encode is stored as "[]", so the column still holds a JSON array that
  // ParseDayList can read.
  if (!w.status().ok()) return "[]";
  return w.Take();
}

std::vector<std::string> ParseDayList(const std::string& text) {
  if (text.empty()) return {};
  // With exceptions off, malformed text yields a discarded value, which is not an array. Broken
  // text and valid JSON of another kind, such as {"a":1}, therefore leave through the same return
  // below.
  auto parsed = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!parsed.is_array()) return {};
  std::vector<std::string> days;
  for (const auto& item : parsed) {
    // One item of another type empties the whole list: ["Friday",6] gives no days rather than only
    // Friday.
    if (!item.is_string()) return {};
    days.push_back(item.get<std::string>());
  }
  return days;
}

std::string DescribePermissions(const PermissionMap& permissions) {
  std::string out = "map[";
  bool first = true;
  // The map iterates in key order, so resources print in a stable order, while actions keep the
  // order of their list.
  for (const auto& [resource, actions] : permissions) {
    if (!first) out += ' ';
    first = false;
    out += resource + ":" + DescribeList(actions);
  }
  return out + "]";
}

std::string DescribeSettings(const std::optional<UserSettingsForm>& s) {
  if (!s) return "<nil>";
  // Doubled braces are how fmt writes a literal brace. The arguments must stay in the order of the
  // labels, since the placeholders are matched by position.
  return fmt::format(
      "&{{HourlyRate:{} OvertimeRate:{} AllowOvertime:{} MaxDailyHours:{} MaxDailyOverTimeHours:{} "
      "AttendanceMachineUserID:{} MonthlySalary:{} WeeklyOffDays:{} DoubleSalaryDeductionDays:{}}}",
      Number(s->HourlyRate), Optional(s->OvertimeRate), s->AllowOvertime, Number(s->MaxDailyHours),
      Number(s->MaxDailyOverTimeHours), Optional(s->AttendanceMachineUserID), Optional(s->MonthlySalary),
      DescribeList(s->WeeklyOffDays), DescribeList(s->DoubleSalaryDeductionDays));
}

}  // namespace quelmar::user
