/*
 * Holds the JSON Schemas of the login, creation and update bodies and builds the decoders that
 * turn user requests into records. A body decoder pairs a schema with a read function. Creation
 * and update share ReadSaveBody, so they differ in their schema and in how a body that does not
 * decode is answered. The list request has no body; its decoder maps query keys to fields.
 */
#include "internal/user/transport.h"

namespace quelmar::user {

// Sets no minimum lengths, so empty strings pass here and reach the login itself.
const std::string_view kLoginSchema = R"json({
  "$schema": "http://json-schema.org/draft-07/schema#",
  "title": "Generated schema for Root",
  "type": "object",
  "properties": {
    "username": {"type": "string"},
    "password": {"type": "string"}
  },
  "required": ["username", "password"]
})json";

// The top level does not forbid other keys, so user_settings passes unchecked and a wrong shape in
// it only shows when the body is decoded.
const std::string_view kCreateUserSchema = R"json({
  "$schema": "http://json-schema.org/draft-07/schema#",
  "type": "object",
  "properties": {
    "username": {"type": "string", "minLength": 1},
    "full_name": {"type": "string", "minLength": 1},
    "password": {"type": "string", "minLength": 2},
    "permissions": {
      "type": "object",
      "additionalProperties": {
        "type": "array",
        "items": {"type": "string", "enum": ["create", "read", "update", "delete"]}
      }
    }
  },
  "required": ["username", "full_name", "permissions", "password"]
})json";

// full_name and permissions are required because UpdateUser replaces both each time. A missing
// password keeps the stored one. A username is not listed but passes, and ReadSaveBody still reads
// it as a rename.
const std::string_view kUpdateUserSchema = R"json({
  "$schema": "http://json-schema.org/draft-07/schema#",
  "type": "object",
  "properties": {
    "full_name": {"type": "string", "minLength": 1},
    "password": {"type": "string", "minLength": 2},
    "permissions": {
      "type": "object",
      "additionalProperties": {"type": "array", "items": {"type": "string"}}
    }
  },
  "required": ["full_name", "permissions"]
})json";

namespace {

// The keys are the ones UserSettingsForm::ToJson writes; a key renamed on one side must be renamed
// on the other.
void ReadSettings(httpkit::JsonReader& r, UserSettingsForm& form) {
  r.Amount("hourly_rate", form.HourlyRate).Amount("overtime_rate", form.OvertimeRate);
  r.Read("allow_overtime", form.AllowOvertime).Amount("max_daily_hours", form.MaxDailyHours);
  r.Amount("max_daily_over_time_hours", form.MaxDailyOverTimeHours);
  r.Read("attendance_machine_user_id", form.AttendanceMachineUserID).Amount("monthly_salary", form.MonthlySalary);
  r.Read("weekly_off_days", form.WeeklyOffDays).Read("double_salary_deduction_days", form.DoubleSalaryDeductionDays);
}

void ReadSaveBody(httpkit::JsonReader& r, SaveUserParams& out) {
  r.Read("username", out.Username).Read("full_name", out.FullName).Read("password", out.Password);
  r.Read("permissions", out.Permissions);
  // Without this key the optional stays absent, which UpdateUser takes as leaving the stored
  // settings alone.
  r.Object("user_settings", out.UserSettings, ReadSettings);
}

}  // namespace

httpkit::ListQuery<GetUserRequest> GetUserRequestDecoder() {
  using R = GetUserRequest;
  return httpkit::ListQuery<R>()
      .Paging(&R::Pagination)
      .Int("filter[id]", &R::ID, "id")
      .Text("filter[username]", &R::UserName, httpkit::Trim::kSpaces)
      .Text("filter[full_name]", &R::FullName, httpkit::Trim::kSpaces)
      .Text("filter[search]", &R::Search, httpkit::Trim::kSpaces)
      .Bool("filter[has_active_session]", &R::HasActiveSession);
}

httpkit::JsonBodyDecoder<UserLoginRequest> LoginRequestDecoder() {
  return {kLoginSchema,
          [](httpkit::JsonReader& r, UserLoginRequest& out) {
            r.Read("username", out.UserName).Read("password", out.Password);
          },
          httpkit::Undecodable::kClientError};
}

httpkit::JsonBodyDecoder<CreateUserRequest> CreateUserRequestDecoder() {
  return {kCreateUserSchema, ReadSaveBody, httpkit::Undecodable::kClientError};
}

httpkit::BodyWithPathId<UpdateUserRequest> updateUserRequestDecoder() {
  // Gives no Undecodable value, so the decoder's default applies, unlike in the two decoders
  // above.
  return {{kUpdateUserSchema, ReadSaveBody}, &UpdateUserRequest::ID};
}

}  // namespace quelmar::user
