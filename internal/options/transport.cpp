#include "internal/options/transport.h"

#include <charconv>
#include <optional>

#include <fmt/format.h>

#include "internal/core/text.h"
#include "internal/httpkit/errors.h"
#include "internal/httpkit/pagination.h"

namespace quelmar::options {

const std::string_view kGetOptionsSchema = R"json({
  "$schema": "http://json-schema.org/draft-06/schema#",
  "title": "get Options request",
  "type": "object",
  "properties": {
    "filter[name]": {"type": "string", "minLength": 1},
    "filter[id]": {"type": "string"},
    "page[number]": {"type": "string", "pattern": ".+"},
    "page[limit]": {"type": "string", "pattern": ".+"}
  },
  "additionalProperties": false
})json";

namespace {

}  // namespace

GetOptionsRequestDecoder::GetOptionsRequestDecoder()
    : validator_(std::make_shared<httpkit::JsonSchemaValidator>(std::string(kGetOptionsSchema))) {}

Result<GetOptionsRequest> GetOptionsRequestDecoder::operator()(const httpkit::Request& request) const {
  auto values = request.QueryValues();
  QUELMAR_RETURN_IF_ERROR(validator_->ValidateQuery(values));
  auto first = [&](const char* key) {
    auto it = values.lower_bound(key);  // the first value sent
    return it == values.end() || it->first != key ? std::string() : it->second;
  };
  GetOptionsRequest out;
  std::string id = first("filter[id]");
  out.Name = first("filter[name]");
  auto page = httpkit::NewPagination(values);
  if (!page.ok()) return page.status();
  out.Pagination = *page;
  if (!id.empty()) {
    auto parsed = ParseInt64(id);
    if (!parsed) return httpkit::NewClientError(fmt::format("id {} is not valid", id));
    out.ID = *parsed;
  }
  return out;
}

}  // namespace quelmar::options
