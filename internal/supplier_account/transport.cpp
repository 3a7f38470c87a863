/*
 * Turns HTTP requests for the ledger into request records and writes the download's answers. Each
 * decoder first holds the input to a JSON Schema that admits no unknown key, and then converts the
 * texts into ids, dates and lists. The list and the download share their filter keys through
 * WithFilterKeys, so both understand a filter alike, and they differ in what they read besides:
 * page and sort for the one, the format for the other.
 */
#include "internal/supplier_account/transport.h"

#include <cstdio>

#include "internal/core/text.h"
#include "internal/httpkit/json_writer.h"

namespace quelmar::supplier_account {

// Each value is declared a string because query values arrive as text; whether an id or a date is
// well formed is decided later by the decoder. The pattern ".+" refuses an empty sort key or page
// value, while an empty filter value is let through. The allowed sort keys are not listed here,
// since the decoder checks them.
const char kGetSupplierAccountQuerySchema[] = R"({
  "$schema": "http://json-schema.org/draft-06/schema#",
  "title": "get supplier account request",
  "type": "object",
  "additionalProperties": false,
  "properties": {
    "filter[id]": {"type": "string"},
    "filter[supplier_id]": {"type": "string"},
    "filter[reference_id]": {"type": "string"},
    "filter[transaction_type]": {"type": "string"},
    "filter[date_from]": {"type": "string"},
    "filter[date_to]": {"type": "string"},
    "filter[search]": {"type": "string"},
    "sort[order_by]": {"type": "string", "pattern": ".+"},
    "sort[direction]": {"type": "string", "enum": ["asc", "desc"]},
    "page[number]": {"type": "string", "pattern": ".+"},
    "page[limit]": {"type": "string", "pattern": ".+"}
  }
})";

// The bound on `amount` refuses 0 and negative numbers before the creator sees them, although the
// creator itself would accept -50 as 50. `date` is any string here; its form is checked after the
// body has been read.
const char kCreateSupplierAccountSchema[] = R"({
  "$schema": "http://json-schema.org/draft-06/schema#",
  "title": "create supplier account endpoint",
  "type": "object",
  "additionalProperties": false,
  "required": ["supplier_id", "transaction_type", "amount"],
  "properties": {
    "supplier_id": {"type": "integer"},
    "transaction_type": {"type": "string",
      "enum": ["payment", "opening_balance", "return", "adjustment_increase", "adjustment_decrease"]},
    "reference_type": {"type": "string"},
    "reference_id": {"type": ["integer", "null"]},
    "amount": {"type": "number", "exclusiveMinimum": 0,
      "description": "Positive magnitude only; the sign is assigned by transaction_type"},
    "payment_method": {"type": "string"},
    "description": {"type": "string"},
    "date": {"type": "string"}
  }
})";

// Repeats the list's keys and adds `format`, so a filter key added to WithFilterKeys must be added
// to both query schemas or it is refused as unknown.
const char kDownloadSupplierAccountQuerySchema[] = R"({
  "$schema": "http://json-schema.org/draft-06/schema#",
  "title": "download supplier account request",
  "type": "object",
  "additionalProperties": false,
  "properties": {
    "filter[id]": {"type": "string"},
    "filter[supplier_id]": {"type": "string"},
    "filter[reference_id]": {"type": "string"},
    "filter[transaction_type]": {"type": "string"},
    "filter[date_from]": {"type": "string"},
    "filter[date_to]": {"type": "string"},
    "filter[search]": {"type": "string"},
    "sort[order_by]": {"type": "string", "pattern": ".+"},
    "sort[direction]": {"type": "string", "enum": ["asc", "desc"]},
    "page[number]": {"type": "string", "pattern": ".+"},
    "page[limit]": {"type": "string", "pattern": ".+"},
    "format": {"type": "string", "enum": ["csv", "pdf"]}
  }
})";

Result<int64_t> atoiField(std::string_view key, const std::string& value) {
  int64_t out = 0;
  // The empty text is kept from the integer reader, which leaves 0, the value that means no
  // condition in the filter.
  if (!value.empty()) QUELMAR_RETURN_IF_ERROR(httpkit::query_detail::ReadQuotedInt(key, value, out));
  return out;
}

Result<std::optional<ZonedTime>> parseDate(std::string_view key, const std::string& value) {
  std::optional<ZonedTime> out;
  // An empty text leaves the day absent instead of failing. "2024-03-05" becomes midnight UTC of
  // that day.
  if (!value.empty()) QUELMAR_RETURN_IF_ERROR(httpkit::query_detail::ReadQuotedDate(key, value, out));
  return out;
}

httpkit::ListQuery<GetSupplierAccountRequest> GetSupplierAccountRequestDecoder() {
  using R = GetSupplierAccountRequest;
  // The sort keys are taken from the table the ledger's ordering uses, so a column added there is
  // accepted here without a second list to maintain. An unknown key or direction is refused, not
  // replaced by a default.
  return WithFilterKeys(httpkit::ListQuery<R>(kGetSupplierAccountQuerySchema).Paging(&R::Pagination))
      .Direction("sort[direction]", &R::OrderDirection, httpkit::Unknown::kRefuse)
      .Sort("sort[order_by]", &R::OrderBy, SupplierAccountSortColumns().Keys(), httpkit::Unknown::kRefuseAsList);
}

CreateSupplierAccountRequestDecoder::CreateSupplierAccountRequestDecoder()
    : body_(kCreateSupplierAccountSchema, [](httpkit::JsonReader& r, Body& out) {
        CreateSupplierAccountRequest& e = out.request;
        r.Read("supplier_id", e.SupplierId).Read("transaction_type", e.TransactionType);
        r.Read("reference_type", e.ReferenceType).Read("reference_id", e.ReferenceId);
        r.Amount("amount", e.Amount).Read("payment_method", e.PaymentMethod).Read("description", e.Description);
        // The date goes to the text beside the request, because the request holds a parsed day and
        // the conversion can fail with its own message.
        r.Read("date", out.date);
      }) {}

Result<CreateSupplierAccountRequest> CreateSupplierAccountRequestDecoder::operator()(
    const httpkit::Request& request) const {
  auto body = body_(request);
  if (!body.ok()) return body.status();
  // Runs only after the whole body has been read, so a fault elsewhere in the body is reported
  // before a bad date. An absent or empty date leaves `Date` absent.
  auto day = parseDate("date", body->date);
  if (!day.ok()) return day.status();
  body->request.Date = *day;
  return std::move(body->request);
}

// No paging or sorting is attached, so those keys pass the schema but have no effect on the
// download.
DownloadSupplierAccountRequestDecoder::DownloadSupplierAccountRequestDecoder()
    : keys_(WithFilterKeys(httpkit::ListQuery<DownloadSupplierAccountRequest>(kDownloadSupplierAccountQuerySchema))
                .Text("format", &DownloadSupplierAccountRequest::Format)) {}

Result<DownloadSupplierAccountRequest> DownloadSupplierAccountRequestDecoder::operator()(
    const httpkit::Request& request) const {
  auto out = keys_.Read(request);
  if (!out.ok()) return out;
  out->Format = AsciiLower(TrimSpace(out->Format));
  // A query without `format` leaves the text empty, and this is where it gets its default.
  // Trimming comes first, so blanks alone would count as empty too.
  if (out->Format.empty()) out->Format = "csv";
  return out;
}

// Only fills in the response and has no failing path, so the status it returns is OK each time.
Status encodeDownloadResponse(httpkit::Response& response, const DownloadResult& result) {
  response.status = 200;
  response.SetHeader("Content-Type", result.ContentType);
  response.SetHeader("Content-Disposition", "attachment; filename=" + result.Filename);
  response.body = std::move(result.Data);
  return Status::OK();
}

void encodeError(const Status& error, httpkit::Response& response) {
  httpkit::JsonWriter w;
  w.BeginObject().Member("error", error.message()).EndObject();
  // The text is built and checked before the response is touched, so if it cannot be written the
  // response keeps the status, headers and body it came with, and only the log line tells of it.
  if (!w.status().ok()) {
    std::printf("Failed to write error response: %s\n", w.status().message().c_str());
    return;
  }
  response.status = 500;
  response.SetHeader("Content-Type", "application/json");
  response.body = w.Take();
}

}  // namespace quelmar::supplier_account
