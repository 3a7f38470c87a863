// Request decoders of the ledger routes, and the readers of the ledger's
// query values that the statements' decoder shares. Every 400 is a client
// error whose message is a list of one text.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "internal/core/status.h"
#include "internal/core/timefmt.h"
#include "internal/httpkit/http.h"
#include "internal/httpkit/json_body.h"
#include "internal/httpkit/list_query.h"
#include "internal/supplier_account/download.h"
#include "internal/supplier_account/endpoint.h"

namespace quelmar::supplier_account {

extern const char kGetSupplierAccountQuerySchema[];
extern const char kCreateSupplierAccountSchema[];
extern const char kDownloadSupplierAccountQuerySchema[];

// An empty value is 0; otherwise a base-10 integer with an optional sign,
// else 400 "<key> '<value>' is not valid".
[[nodiscard]] Result<int64_t> atoiField(std::string_view key, const std::string& value);
// An empty value is no day (the zero time); otherwise a day "YYYY-MM-DD" as
// its midnight in UTC, else 400 "<key> '<value>' is not valid, expected
// YYYY-MM-DD".
[[nodiscard]] Result<std::optional<ZonedTime>> parseDate(std::string_view key, const std::string& value);

// The ledger's filter keys appended to `keys`, read in this order:
// "filter[id]", "filter[supplier_id]", "filter[reference_id]" (as
// atoiField), "filter[transaction_type]" (split at commas, each part trimmed,
// empty parts dropped), "filter[date_from]", "filter[date_to]" (as
// parseDate), "filter[search]" (as sent). For every request record that is a
// SupplierAccountFilter: the list and the statements.
template <typename R>
[[nodiscard]] httpkit::ListQuery<R> WithFilterKeys(httpkit::ListQuery<R> keys) {
  return std::move(keys)
      .QuotedInt("filter[id]", &R::ID)
      .QuotedInt("filter[supplier_id]", &R::SupplierId)
      .QuotedInt("filter[reference_id]", &R::ReferenceId)
      .TextList("filter[transaction_type]", &R::TransactionType)
      .QuotedDate("filter[date_from]", &R::DateFrom)
      .QuotedDate("filter[date_to]", &R::DateTo)
      .Text("filter[search]", &R::Search);
}

// GET: the keys checked against their JSON Schema (no other key admitted),
// then the page, the filter keys, "sort[direction]" ("asc" or "desc") and
// "sort[order_by]" ("sort[order_by] '<v>' is not valid, allowed values [id
// date amount transaction_type created_at]").
[[nodiscard]] httpkit::ListQuery<GetSupplierAccountRequest> GetSupplierAccountRequestDecoder();

// POST: the body checked against its JSON Schema and read (a body that
// passes the schema but does not read is a server error), then a non-empty
// "date" read as a day: "date '<v>' is not valid, expected YYYY-MM-DD".
class CreateSupplierAccountRequestDecoder {
 public:
  CreateSupplierAccountRequestDecoder();
  [[nodiscard]] Result<CreateSupplierAccountRequest> operator()(const httpkit::Request& request) const;

 private:
  // The body as sent: the request with the day still a text.
  struct Body {
    CreateSupplierAccountRequest request;
    std::string date;
  };
  httpkit::JsonBodyDecoder<Body> body_;
};

// GET /supplier-account/download: the keys checked against their JSON
// Schema (the list's keys and "format", "csv" or "pdf"; no other key
// admitted), then the filter keys, then "format" trimmed and lower-cased,
// "csv" when empty. The sort and page keys pass unread.
class DownloadSupplierAccountRequestDecoder {
 public:
  DownloadSupplierAccountRequestDecoder();
  [[nodiscard]] Result<DownloadSupplierAccountRequest> operator()(const httpkit::Request& request) const;

 private:
  httpkit::ListQuery<DownloadSupplierAccountRequest> keys_;
};

// The file: its content type, "attachment; filename=<name>", status 200.
[[nodiscard]] Status encodeDownloadResponse(httpkit::Response& response, const DownloadResult& result);
// An error handed to the download's encoder: 500, "application/json",
// {"error": <its text>}. (The route's own failures answer as every route's
// do; this is the form for an error that arrives as the answer itself.)
void encodeError(const Status& error, httpkit::Response& response);

}  // namespace quelmar::supplier_account
