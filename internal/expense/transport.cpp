/*
 * Turns the requests of the expense routes into records and writes the CSV answer. The list,
 * download, create and update decoders get their keys or schema once, in the constructor; each
 * call then reads one request and stops at the first error. List and download share one set of
 * filter keys and get their bounds in UTC, while a body's date is read as text first and then
 * parsed with its offset kept.
 */
#include "internal/expense/transport.h"

#include <fmt/format.h>

#include "internal/httpkit/errors.h"

namespace quelmar::expense {

// Query values are text, so each key is a string here and FilterKeys reads the numbers and times.
// The sort names must follow the keys of ExpenseSortColumns(): a column added only there would be
// refused by this schema.
const char kGetExpenseQuerySchema[] = R"({
  "$schema": "http://json-schema.org/draft-06/schema#",
  "title": "get expense request",
  "type": "object",
  "additionalProperties": false,
  "properties": {
    "filter[id]": {"type": "string", "minLength": 1},
    "filter[user_id]": {"type": "string"},
    "filter[category_id]": {"type": "string"},
    "filter[amount]": {"type": "string"},
    "filter[type]": {"type": "string"},
    "filter[note]": {"type": "string"},
    "filter[date_from]": {"type": "string"},
    "filter[date_to]": {"type": "string"},
    "filter[search]": {"type": "string"},
    "sort[order_by]": {"type": "string",
      "enum": ["id", "amount", "type", "note", "date", "category_id", "created_at", "updated_at"]},
    "sort[direction]": {"type": "string", "enum": ["asc", "desc"]},
    "page[number]": {"type": "string", "minLength": 1},
    "page[limit]": {"type": "string", "minLength": 1}
  }
})";

// Only the amount is required. A category left out stays 0, which the service turns into category
// 1.
const char kCreateExpenseSchema[] = R"({
  "$schema": "http://json-schema.org/draft-07/schema#",
  "title": "create expense request",
  "type": "object",
  "required": ["amount"],
  "properties": {
    "amount": {"type": "number", "exclusiveMinimum": 0},
    "category_id": {"type": "integer", "minimum": 1},
    "note": {"type": "string", "maxLength": 1000},
    "date": {"type": "string"}
  }
})";

// Nothing is required, so a body may change a single value. Amount and category cannot be sent as
// 0, which leaves 0 free to mean "keep the stored value"; an id in the body is refused as an
// unknown member.
const char kUpdateExpenseSchema[] = R"({
  "$schema": "http://json-schema.org/draft-07/schema#",
  "title": "update expense request",
  "type": "object",
  "additionalProperties": false,
  "properties": {
    "category_id": {"type": "integer", "minimum": 1},
    "amount": {"type": "number", "exclusiveMinimum": 0},
    "note": {"type": "string", "maxLength": 1000},
    "date": {"type": "string"}
  }
})";

namespace {

// The filter keys of the list and the download, in the order their values
// are checked; the download also checks that "filter[amount]" is a number.
template <typename R>
httpkit::ListQuery<R> FilterKeys(httpkit::ListQuery<R> keys, bool amount) {
  keys = std::move(keys)
             .Int("filter[id]", &R::ID, "id")
             .Int("filter[user_id]", &R::UserId, "user_id")
             .Int("filter[category_id]", &R::CategoryID, "category_id");
  // For the list the key is merely allowed by the schema and its value is not put into the record.
  if (amount) keys = std::move(keys).Number("filter[amount]", &R::Amount, "amount");
  // Unknown sort values are let through because the list's schema refuses them itself. The
  // download has no schema: there an unknown column falls back to newest id first, and a direction
  // other than "desc" ascends.
  return std::move(keys)
      .DateTime("filter[date_from]", &R::DateFrom, "dateFrom")
      .DateTime("filter[date_to]", &R::DateTo, "dateTo")
      .Text("filter[type]", &R::Type)
      .Text("filter[note]", &R::Note)
      .Text("filter[search]", &R::Search)
      .Sort("sort[order_by]", &R::OrderBy, ExpenseSortColumns().Keys(), httpkit::Unknown::kPass)
      .Direction("sort[direction]", &R::OrderDirection, httpkit::Unknown::kPass);
}

// The path ids: a missing one is refused before the body is read (the
// router never hands over an empty one).
constexpr httpkit::PathIdRule kUpdateId{"id {raw} is not valid", "expense id is required in the url to update"};
constexpr httpkit::PathIdRule kDeleteId{"invalid expense id: {raw}", "expense id is required"};

// The bounds are compared with dates stored in UTC.
void BoundsInUtc(ExpenseFilter& filter) {
  // The instant stays and only the offset changes: 00:00+08:00 becomes 16:00Z of the day before.
  // The repository's rule for an end at midnight therefore looks at UTC midnight for these
  // requests.
  if (filter.DateFrom) filter.DateFrom = filter.DateFrom->In(0);
  if (filter.DateTo) filter.DateTo = filter.DateTo->In(0);
}

// A body's "date" as RFC 3339, its offset kept; empty: none.
Status ParseDate(const std::string& text, std::optional<ZonedTime>& out) {
  // An absent member leaves the text empty too, so an empty "date" counts as none given.
  if (text.empty()) return Status::OK();
  auto parsed = ParseRfc3339(text);
  if (!parsed.ok()) return httpkit::NewClientError(fmt::format("date {} is not valid, expected RFC3339 format", text));
  out = *parsed;
  return Status::OK();
}

}  // namespace

// Paging is added here and not in FilterKeys, which also serves the download's record, where there
// is no Pagination member.
GetExpenseRequestDecoder::GetExpenseRequestDecoder()
    : keys_(FilterKeys(httpkit::ListQuery<GetExpenseRequest>(kGetExpenseQuerySchema).Paging(&GetExpenseRequest::Pagination),
                       false)) {}

Result<GetExpenseRequest> GetExpenseRequestDecoder::operator()(const httpkit::Request& request) const {
  auto out = keys_.Read(request);
  if (out.ok()) BoundsInUtc(*out);
  return out;
}

DownloadExpenseRequestDecoder::DownloadExpenseRequestDecoder()
    : keys_(FilterKeys(httpkit::ListQuery<DownloadExpenseRequest>(), true)) {}

Result<DownloadExpenseRequest> DownloadExpenseRequestDecoder::operator()(const httpkit::Request& request) const {
  auto out = keys_.Read(request);
  if (out.ok()) BoundsInUtc(*out);
  return out;
}

CreateExpenseRequestDecoder::CreateExpenseRequestDecoder()
    : body_(kCreateExpenseSchema, [](httpkit::JsonReader& r, CreateExpenseRequest& out) {
        // The date is only copied as text here; the call operator parses it, where ParseDate's
        // error can be returned.
        r.Amount("amount", out.Amount).Read("category_id", out.CategoryID);
        r.Read("note", out.Note).Read("date", out.DateText);
      }) {}

Result<CreateExpenseRequest> CreateExpenseRequestDecoder::operator()(const httpkit::Request& request) const {
  auto out = body_(request);
  if (!out.ok()) return out;
  QUELMAR_RETURN_IF_ERROR(ParseDate(out->DateText, out->Date));
  return out;
}

// The ID is filled from the path through the member pointer; the JSON reader does not touch it.
UpdateExpenseRequestDecoder::UpdateExpenseRequestDecoder()
    : body_({kUpdateExpenseSchema,
             [](httpkit::JsonReader& r, UpdateExpenseRequest& out) {
               r.Read("category_id", out.CategoryID).Amount("amount", out.Amount);
               r.Read("note", out.Note).Read("date", out.DateText);
             }},
            &UpdateExpenseRequest::ID, kUpdateId) {}

Result<UpdateExpenseRequest> UpdateExpenseRequestDecoder::operator()(const httpkit::Request& request) const {
  QUELMAR_RETURN_IF_ERROR(httpkit::PathIdGiven(request, kUpdateId));
  auto out = body_(request);
  if (!out.ok()) return out;
  QUELMAR_RETURN_IF_ERROR(ParseDate(out->DateText, out->Date));
  return out;
}

Result<DeleteExpenseRequest> DeleteExpenseRequestDecoder::operator()(const httpkit::Request& request) const {
  auto id = httpkit::ParsePathId(request, kDeleteId);
  if (!id.ok()) return id.status();
  return DeleteExpenseRequest{*id};
}

Status encodeDownloadResponse(httpkit::Response& response, const DownloadExpenseResponse& answer) {
  response.status = 200;
  response.SetHeader("Content-Type", "text/csv");
  response.SetHeader("Content-Disposition", "attachment; filename=expenses_report.csv");
  // Body is mutable, so it can be moved out of the const answer. The move gives up the answer's
  // text, so an answer can be encoded only once.
  response.body = std::move(answer.Body);
  return Status::OK();
}

}  // namespace quelmar::expense
