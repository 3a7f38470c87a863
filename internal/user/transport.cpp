#include "internal/user/transport.h"

#include <fmt/format.h>

#include <charconv>
#include <nlohmann/json.hpp>

#include "internal/core/text.h"
#include "internal/httpkit/errors.h"
#include "internal/httpkit/json_input.h"
#include "internal/httpkit/pagination.h"

namespace quelmar::user {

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

using nlohmann::json;

std::string TrimText(std::string_view text) { return std::string(TrimSpace(text)); }

const char* TypeName(const json& value) {
  switch (value.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return "boolean";
    case json::value_t::string: return "string";
    case json::value_t::array: return "array";
    case json::value_t::object: return "object";
    default: return "number";
  }
}

Status Mismatch(std::string_view field, std::string_view expected, const json& given) {
  return Status::Error(fmt::format("cannot decode {}: expected {}, given {}", field, expected, TypeName(given)));
}

// Decoding of one body into records. A member that is absent or null
// leaves its field as it is; any other value of the wrong type is an error.
class BodyReader {
 public:
  explicit BodyReader(const json& object) : object_(object) {}

  const json* Find(std::string_view key) const {
    auto it = object_.find(key);
    if (it == object_.end() || it->is_null()) return nullptr;
    return &*it;
  }

  Status Text(std::string_view key, std::string& out) const {
    const json* v = Find(key);
    if (v == nullptr) return Status::OK();
    if (!v->is_string()) return Mismatch(key, "string", *v);
    out = v->get<std::string>();
    return Status::OK();
  }

  Status Number(std::string_view key, double& out) const {
    const json* v = Find(key);
    if (v == nullptr) return Status::OK();
    if (!v->is_number()) return Mismatch(key, "number", *v);
    out = v->get<double>();
    return Status::OK();
  }

  Status Number(std::string_view key, std::optional<double>& out) const {
    if (Find(key) == nullptr) return Status::OK();
    double value = 0;
    QUELMAR_RETURN_IF_ERROR(Number(key, value));
    out = value;
    return Status::OK();
  }

  Status Integer(std::string_view key, std::optional<int64_t>& out) const {
    const json* v = Find(key);
    if (v == nullptr) return Status::OK();
    if (v->is_number_unsigned()) {
      if (v->get<uint64_t>() > uint64_t(INT64_MAX)) return Mismatch(key, "64-bit integer", *v);
      out = static_cast<int64_t>(v->get<uint64_t>());
      return Status::OK();
    }
    if (!v->is_number_integer()) return Mismatch(key, "integer", *v);
    out = v->get<int64_t>();
    return Status::OK();
  }

  Status Bool(std::string_view key, bool& out) const {
    const json* v = Find(key);
    if (v == nullptr) return Status::OK();
    if (!v->is_boolean()) return Mismatch(key, "boolean", *v);
    out = v->get<bool>();
    return Status::OK();
  }

  Status Texts(std::string_view key, std::vector<std::string>& out) const {
    const json* v = Find(key);
    if (v == nullptr) return Status::OK();
    if (!v->is_array()) return Mismatch(key, "array of strings", *v);
    out.clear();
    for (size_t i = 0; i < v->size(); ++i) {
      const json& item = (*v)[i];
      if (!item.is_string()) return Mismatch(fmt::format("{}.{}", key, i), "string", item);
      out.push_back(item.get<std::string>());
    }
    return Status::OK();
  }

  Status Permissions(PermissionMap& out) const {
    const json* v = Find("permissions");
    if (v == nullptr) return Status::OK();
    if (!v->is_object()) return Mismatch("permissions", "object", *v);
    for (const auto& [resource, actions] : v->items()) {
      std::vector<std::string> list;
      QUELMAR_RETURN_IF_ERROR(BodyReader(*v).Texts(resource, list).Wrap("permissions"));
      out[resource] = std::move(list);
    }
    return Status::OK();
  }

  Status Settings(std::optional<UserSettingsForm>& out) const {
    const json* v = Find("user_settings");
    if (v == nullptr) return Status::OK();
    if (!v->is_object()) return Mismatch("user_settings", "object", *v);
    BodyReader s(*v);
    UserSettingsForm form;
    Status st = s.Number("hourly_rate", form.HourlyRate);
    if (st.ok()) st = s.Number("overtime_rate", form.OvertimeRate);
    if (st.ok()) st = s.Bool("allow_overtime", form.AllowOvertime);
    if (st.ok()) st = s.Number("max_daily_hours", form.MaxDailyHours);
    if (st.ok()) st = s.Number("max_daily_over_time_hours", form.MaxDailyOverTimeHours);
    if (st.ok()) st = s.Integer("attendance_machine_user_id", form.AttendanceMachineUserID);
    if (st.ok()) st = s.Number("monthly_salary", form.MonthlySalary);
    if (st.ok()) st = s.Texts("weekly_off_days", form.WeeklyOffDays);
    if (st.ok()) st = s.Texts("double_salary_deduction_days", form.DoubleSalaryDeductionDays);
    QUELMAR_RETURN_IF_ERROR(st.Wrap("user_settings"));
    out = std::move(form);
    return Status::OK();
  }

 private:
  const json& object_;
};

// The body as JSON; the schema has already said it is an object.
Result<json> ParseBody(std::string_view body) {
  auto read = httpkit::ParseJsonInput(body);
  if (!read.ok()) return read.status();  // nested too deeply or too costly to read
  json parsed = std::move(*read);
  if (parsed.is_discarded()) return Status::Error("body is not JSON");
  if (!parsed.is_object()) return Mismatch("(root)", "object", parsed);
  return parsed;
}

template <typename T>
Status DecodeSaveBody(std::string_view body, T& out) {
  auto parsed = ParseBody(body);
  if (!parsed.ok()) return parsed.status();
  BodyReader r(*parsed);
  QUELMAR_RETURN_IF_ERROR(r.Text("username", out.Username));
  QUELMAR_RETURN_IF_ERROR(r.Text("full_name", out.FullName));
  QUELMAR_RETURN_IF_ERROR(r.Text("password", out.Password));
  QUELMAR_RETURN_IF_ERROR(r.Permissions(out.Permissions));
  return r.Settings(out.UserSettings);
}

std::shared_ptr<const httpkit::validator> Validator(std::string_view schema) {
  return std::make_shared<httpkit::JsonSchemaValidator>(std::string(schema));
}

}  // namespace

Result<GetUserRequest> GetUserRequestDecoder(const httpkit::Request& request) {
  auto page = httpkit::NewPagination(request);
  if (!page.ok()) return page.status();
  GetUserRequest out;
  out.Pagination = *page;

  auto first = [&](std::string_view key) { return request.QueryValue(key).value_or(""); };
  const std::string id = first("filter[id]");
  if (!id.empty()) {
    auto parsed = ParseInt64(id);
    if (!parsed) return httpkit::NewClientError(fmt::format("id {} is not valid", id));
    out.ID = *parsed;
  }
  out.Username = TrimText(first("filter[username]"));
  out.FullName = TrimText(first("filter[full_name]"));
  out.Search = TrimText(first("filter[search]"));
  const std::string active = AsciiLower(TrimText(first("filter[has_active_session]")));
  if (active == "true" || active == "1") out.HasActiveSession = true;
  if (active == "false" || active == "0") out.HasActiveSession = false;
  return out;
}

LoginRequestDecoder::LoginRequestDecoder() : validator_(Validator(kLoginSchema)) {}

Result<UserLoginRequest> LoginRequestDecoder::operator()(const httpkit::Request& request) const {
  QUELMAR_RETURN_IF_ERROR(validator_->Validate(request.body));
  UserLoginRequest out;
  auto parsed = ParseBody(request.body);
  Status st = parsed.status();
  if (st.ok()) st = BodyReader(*parsed).Text("username", out.UserName);
  if (st.ok()) st = BodyReader(*parsed).Text("password", out.Password);
  if (!st.ok()) return httpkit::NewClientError(fmt::format("failed to decode request: {}", st.message()));
  return out;
}

CreateUserRequestDecoder::CreateUserRequestDecoder() : validator_(Validator(kCreateUserSchema)) {}

Result<CreateUserRequest> CreateUserRequestDecoder::operator()(const httpkit::Request& request) const {
  QUELMAR_RETURN_IF_ERROR(validator_->Validate(request.body));
  CreateUserRequest out;
  Status st = DecodeSaveBody(request.body, out);
  if (!st.ok()) return httpkit::NewClientError(fmt::format("failed to decode request: {}", st.message()));
  return out;
}

updateUserRequestDecoder::updateUserRequestDecoder() : validator_(Validator(kUpdateUserSchema)) {}

Result<UpdateUserRequest> updateUserRequestDecoder::operator()(const httpkit::Request& request) const {
  QUELMAR_RETURN_IF_ERROR(validator_->Validate(request.body));
  UpdateUserRequest out;
  Status st = DecodeSaveBody(request.body, out);
  if (!st.ok()) {
    // The request printed without its headers (the token) or its body (the
    // password).
    return Status::Server(fmt::format("unable to decode request &{{Method:{} URL:{}}} error: {}", request.method,
                                      request.url, st.message()));
  }
  const std::string raw_id = request.PathParam("id");
  auto id = ParseInt64(raw_id);
  if (!id) return httpkit::NewClientError(fmt::format("id {} is not valid", raw_id));
  out.ID = *id;
  return out;
}

}  // namespace quelmar::user
