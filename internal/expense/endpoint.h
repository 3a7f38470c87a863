// Request records of the expense routes, their endpoints and the CSV file.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "internal/core/status.h"
#include "internal/core/timefmt.h"
#include "internal/expense/service.h"
#include "internal/httpkit/context.h"
#include "internal/httpkit/json_writer.h"
#include "internal/httpkit/pagination.h"

namespace quelmar::expense {

// GET /expense: the filter, search and sort with the page; the date bounds
// in UTC.
struct GetExpenseRequest : ExpenseFilter {
  httpkit::Pagination Pagination;
};

// GET /expense/download: the same filter, search and sort, unpaged.
struct DownloadExpenseRequest : ExpenseFilter {};

// POST /expense.
struct CreateExpenseRequest {
  double Amount = 0;
  int64_t CategoryID = 0;  // absent: category 1
  std::string Note;
  std::string DateText;           // "date" as sent
  std::optional<ZonedTime> Date;  // DateText read as RFC 3339, its offset kept; absent: now
};

// PUT /expense/{id}: every value optional (a zero or absent one keeps the
// stored value).
struct UpdateExpenseRequest {
  int64_t ID = 0;  // the path's id
  int64_t CategoryID = 0;
  double Amount = 0;
  std::string Note;
  std::string DateText;
  std::optional<ZonedTime> Date;
};

// DELETE /expense/{id}.
struct DeleteExpenseRequest {
  int64_t ID = 0;
};

// The file bytes of the download, written by encodeDownloadResponse.
struct DownloadExpenseResponse {
  // Mutable so that the encoder, which sees the answer as const, hands the
  // bytes on instead of copying the file.
  mutable std::string Body;
};

std::string Describe(const GetExpenseRequest& r);
std::string Describe(const DownloadExpenseRequest& r);
std::string Describe(const CreateExpenseRequest& r);
std::string Describe(const UpdateExpenseRequest& r);
std::string Describe(const DeleteExpenseRequest& r);

using createExpenseResponse = httpkit::CreatedResponse;
using UpdateExpenseResponse = httpkit::UpdatedResponse;
using DeleteExpenseResponse = httpkit::UpdatedResponse;

// Failures are server errors: "failed to fetch expense for request <request>, <error>".
Result<ExpenseResponse> GetExpenseEndpoint(const ExpenseReaderService& s, httpkit::RequestContext&,
                                           GetExpenseRequest& req);
// The acting user is the one the permission check put into the context
// (400 "invalid request, missing user id" without one); a missing or
// inactive category answers 400 with the error's text; other failures are
// server errors: "failed to create expense with params <request>, <error>".
Result<createExpenseResponse> CreateExpenseEndpoint(const ExpenseWriterService& s, httpkit::RequestContext& ctx,
                                                    CreateExpenseRequest& req);
// No such expense and a missing or inactive category answer 400 with the
// error's text; other failures are server errors: "failed to update
// expense with params <request>, <error>".
Result<UpdateExpenseResponse> UpdateExpenseEndpoint(const ExpenseWriterService& s, httpkit::RequestContext&,
                                                    UpdateExpenseRequest& req);
// No such expense answers 404 with the error's text; other failures are
// server errors: "failed to delete expense with id <id>, <error>".
Result<DeleteExpenseResponse> DeleteExpenseEndpoint(const ExpenseWriterService& s, httpkit::RequestContext&,
                                                    DeleteExpenseRequest& req);
// Every matching expense, unpaged, as the CSV file. Failures are server
// errors: "failed to fetch expense data for download: <error>", "failed to
// generate CSV: <error>".
Result<DownloadExpenseResponse> DownloadExpenseEndpoint(const ExpenseReaderService& s, httpkit::RequestContext&,
                                                        DownloadExpenseRequest& req);

// The file: the header record "ID,User ID,Username,Full Name,Amount,
// Category,Type,Note,Date,Created At,Updated At", then one record per
// expense in list order, the amount to three decimals and the times as
// "YYYY-MM-DD HH:MM:SS" in the offset each carries.
[[nodiscard]] Result<std::string> generateExpenseCSV(const std::vector<Expense>& expenses);

}  // namespace quelmar::expense
