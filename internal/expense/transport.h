// Request decoders of the expense routes and the file answer of the
// download. Every 400 is a client error whose message is a list of one
// text.
#pragma once

#include "internal/expense/endpoint.h"
#include "internal/httpkit/http.h"
#include "internal/httpkit/json_body.h"
#include "internal/httpkit/list_query.h"

namespace quelmar::expense {

extern const char kGetExpenseQuerySchema[];
extern const char kCreateExpenseSchema[];
extern const char kUpdateExpenseSchema[];

// GET /expense: the keys checked against their JSON Schema (no other key
// is admitted), the page, then "filter[id]" ("id <v> is not valid"),
// "filter[user_id]", "filter[category_id]", "filter[date_from]" ("dateFrom
// <v> is not valid") and "filter[date_to]" ("dateTo ..."); the two bounds
// are taken to UTC.
class GetExpenseRequestDecoder {
 public:
  GetExpenseRequestDecoder();
  [[nodiscard]] Result<GetExpenseRequest> operator()(const httpkit::Request& request) const;
  const httpkit::ListQuery<GetExpenseRequest>& keys() const { return keys_; }

 private:
  httpkit::ListQuery<GetExpenseRequest> keys_;
};

// GET /expense/download: the same keys without a schema or a page (other
// keys are ignored, a sort key outside the list sorts newest first), and
// "filter[amount]" must be a number ("amount <v> is not valid").
class DownloadExpenseRequestDecoder {
 public:
  DownloadExpenseRequestDecoder();
  [[nodiscard]] Result<DownloadExpenseRequest> operator()(const httpkit::Request& request) const;

 private:
  httpkit::ListQuery<DownloadExpenseRequest> keys_;
};

// POST /expense: the schema, the values (a body that passes the schema and
// does not read is a server error), then a non-empty "date" as RFC 3339
// ("date <v> is not valid, expected RFC3339 format").
class CreateExpenseRequestDecoder {
 public:
  CreateExpenseRequestDecoder();
  [[nodiscard]] Result<CreateExpenseRequest> operator()(const httpkit::Request& request) const;
  const httpkit::JsonBodyDecoder<CreateExpenseRequest>& body() const { return body_; }

 private:
  httpkit::JsonBodyDecoder<CreateExpenseRequest> body_;
};

// PUT /expense/{id}: the body as for POST (no other key admitted), then the
// path id ("id <v> is not valid"), then the date.
class UpdateExpenseRequestDecoder {
 public:
  UpdateExpenseRequestDecoder();
  [[nodiscard]] Result<UpdateExpenseRequest> operator()(const httpkit::Request& request) const;

 private:
  httpkit::BodyWithPathId<UpdateExpenseRequest> body_;
};

// DELETE /expense/{id}: the path id ("invalid expense id: <v>").
class DeleteExpenseRequestDecoder {
 public:
  [[nodiscard]] Result<DeleteExpenseRequest> operator()(const httpkit::Request& request) const;
};

// The file answer: "text/csv", "attachment; filename=expenses_report.csv", 200.
Status encodeDownloadResponse(httpkit::Response& response, const DownloadExpenseResponse& answer);

}  // namespace quelmar::expense
