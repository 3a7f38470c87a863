#include "internal/warehouse/transport.h"

#include <fmt/format.h>

#include <charconv>
#include <cstdint>
#include <nlohmann/json.hpp>

#include "internal/core/text.h"
#include "internal/httpkit/errors.h"
#include "internal/httpkit/json_input.h"
#include "internal/httpkit/pagination.h"

namespace quelmar::warehouse {

const char kGetWarehouseQuerySchema[] = R"({
  "$schema": "http://json-schema.org/draft-06/schema#",
  "title": "get warehouse request",
  "type": "object",
  "additionalProperties": false,
  "properties": {
    "filter[search]": {"type": "string"},
    "order_by": {"type": "string"},
    "order_by_dir": {"type": "string"},
    "page[number]": {"type": "string", "minLength": 1},
    "page[limit]": {"type": "string", "minLength": 1},
    "filter[name]": {"type": "string", "minLength": 1},
    "filter[id]": {"type": "string"},
    "filter[location]": {"type": "string"},
    "filter[priority]": {"type": "integer"}
  }
})";

const char kCreateWarehouseSchema[] = R"({
  "$schema": "http://json-schema.org/draft-07/schema#",
  "title": "create warehouse request",
  "type": "object",
  "additionalProperties": false,
  "required": ["name", "location", "priority"],
  "properties": {
    "name": {"type": "string", "minLength": 1},
    "location": {"type": "string", "minLength": 1},
    "priority": {"type": "integer", "minimum": 1},
    "is_active": {"type": "boolean"}
  }
})";

const char kUpdateWarehouseSchema[] = R"({
  "$schema": "http://json-schema.org/draft-07/schema#",
  "title": "update warehouse request",
  "type": "object",
  "additionalProperties": false,
  "properties": {
    "name": {"type": "string", "minLength": 1},
    "location": {"type": "string", "minLength": 1},
    "priority": {"type": "integer", "minimum": 1},
    "is_active": {"type": "boolean"}
  }
})";

bool ParseDecimalInt(std::string_view text, int64_t& out) {
  auto value = ParseInt64(text);
  if (value) out = *value;
  return value.has_value();
}

namespace {

std::string First(const std::map<std::string, std::string>& values, const char* key) {
  auto it = values.find(key);
  return it == values.end() ? std::string() : it->second;
}

// The four members of a create or update body, after validation.
Status DecodeBody(const httpkit::Request& request, std::string& name, std::string& location, int64_t& priority,
                  std::optional<bool>& is_active) {
  auto fail = [&](std::string_view why) {
    return Status::Server(fmt::format("unable to decode request {} {} error: {}", request.method, request.url, why));
  };
  auto read = httpkit::ParseJsonInput(request.body);
  if (!read.ok()) return read.status();  // nested too deeply or too costly to read
  nlohmann::json doc = std::move(*read);
  if (doc.is_discarded() || !doc.is_object()) return fail("not a JSON object");
  try {
    if (auto it = doc.find("name"); it != doc.end()) name = it->get<std::string>();
    if (auto it = doc.find("location"); it != doc.end()) location = it->get<std::string>();
    if (auto it = doc.find("priority"); it != doc.end()) {
      // The schema admits any integral number; only one that a 64-bit
      // integer holds is a priority (a cast would wrap it, or be undefined).
      bool fits = true;
      if (it->is_number_unsigned()) fits = it->get<uint64_t>() <= uint64_t(INT64_MAX);
      if (it->is_number_float()) {
        double d = it->get<double>();
        fits = d >= -9223372036854775808.0 && d < 9223372036854775808.0;
      }
      if (!fits) return fail(fmt::format("priority {} does not fit a 64-bit integer", it->dump()));
      priority = it->get<int64_t>();
    }
    if (auto it = doc.find("is_active"); it != doc.end() && !it->is_null()) is_active = it->get<bool>();
  } catch (const nlohmann::json::exception& e) {
    return fail(e.what());
  }
  return Status::OK();
}

}  // namespace

Result<GetWarehouseRequest> GetWarehouseRequestDecoder::operator()(const httpkit::Request& request) const {
  // The first value of every key, as texts.
  std::map<std::string, std::string> first;
  for (const auto& [key, value] : request.QueryValues()) first.emplace(key, value);
  QUELMAR_RETURN_IF_ERROR(v_.ValidateQuery(first));

  GetWarehouseRequest req;
  req.Search = First(first, "filter[search]");
  req.OrderBy = First(first, "order_by");
  req.OrderDirection = First(first, "order_by_dir");
  auto page = httpkit::NewPagination(request);
  if (!page.ok()) return page.status();
  req.Pagination = *page;

  if (!req.OrderDirection.empty() && req.OrderDirection != "asc" && req.OrderDirection != "desc") {
    return httpkit::NewClientError(
        fmt::format("order_by_dir '{}' is not valid, allowed values `asc` or `desc`", req.OrderDirection));
  }
  if (!req.OrderBy.empty() && req.OrderBy != "id" && req.OrderBy != "name" && req.OrderBy != "phone" &&
      req.OrderBy != "email") {
    return httpkit::NewClientError(
        fmt::format("order_by '{}' is not valid, allowed values `id`, `name`, `phone` or `email`", req.OrderBy));
  }

  // The filter keys the schema admits narrow the list as their names say.
  req.Name = First(first, "filter[name]");
  req.Location = First(first, "filter[location]");
  if (std::string id = First(first, "filter[id]"); !id.empty() && !ParseDecimalInt(id, req.ID)) {
    return httpkit::NewClientError(fmt::format("id {} is not valid", id));
  }
  return req;
}

Result<CreateWarehouseRequest> CreateWarehouseRequestDecoder::operator()(const httpkit::Request& request) const {
  QUELMAR_RETURN_IF_ERROR(v_.Validate(request.body));
  CreateWarehouseRequest req;
  QUELMAR_RETURN_IF_ERROR(DecodeBody(request, req.Name, req.Location, req.Priority, req.IsActive));
  return req;
}

Result<UpdateWarehouseRequest> UpdateWarehouseRequestDecoder::operator()(const httpkit::Request& request) const {
  QUELMAR_RETURN_IF_ERROR(v_.Validate(request.body));
  UpdateWarehouseRequest req;
  QUELMAR_RETURN_IF_ERROR(DecodeBody(request, req.Name, req.Location, req.Priority, req.IsActive));
  std::string id = request.PathParam("id");
  if (!ParseDecimalInt(id, req.ID)) return httpkit::NewClientError(fmt::format("id {} is not valid", id));
  return req;
}

}  // namespace quelmar::warehouse
