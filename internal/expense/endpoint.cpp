/*
 * Turns decoded expense requests into service calls, and the results into responses or errors for
 * the client. The list and download endpoints share FindExpense and build its parameters with
 * ParamsOf; the download then passes the rows to generateExpenseCSV. Service failures go through
 * the ErrorAnswers constant of their operation, which pairs a message template with the status
 * codes of the errors it knows. The Describe functions supply the request text for those messages.
 */
#include "internal/expense/endpoint.h"

#include <fmt/format.h>

#include "internal/core/describe.h"
#include "internal/csv/csv.h"
#include "internal/expense/errors.h"
#include "internal/httpkit/error_answers.h"

namespace quelmar::expense {

namespace {

const httpkit::ErrorAnswers kListAnswers{"failed to fetch expense for request {request}, {error}"};
const httpkit::ErrorAnswers kDownloadAnswers{"failed to fetch expense data for download: {error}"};
const httpkit::ErrorAnswers kCreateAnswers{"failed to create expense with params {request}, {error}",
                                           {{ErrInvalidExpenseCategory, 400}}};
// ErrExpenseNotFound answers 400 here but 404 for a delete, so the two tables cannot be merged
// without changing what clients see.
const httpkit::ErrorAnswers kUpdateAnswers{"failed to update expense with params {request}, {error}",
                                           {{ErrExpenseNotFound, 400}, {ErrInvalidExpenseCategory, 400}}};
const httpkit::ErrorAnswers kDeleteAnswers{"failed to delete expense with id {request}, {error}",
                                           {{ErrExpenseNotFound, 404}}};

FindExpenseParams ParamsOf(const ExpenseFilter& filter, int64_t limit, int64_t offset) {
  FindExpenseParams params;
  // Assigning through the base reference copies all filter fields at once and leaves the paging
  // fields alone. A field added to ExpenseFilter is therefore passed on without a change here.
  static_cast<ExpenseFilter&>(params) = filter;
  params.Limit = limit;
  params.Offset = offset;
  return params;
}

// A time as the file shows it; the zero time when the row has none.
std::string FileTime(const std::optional<ZonedTime>& t) {
  return t ? FormatDateTime(*t) : std::string("0001-01-01 00:00:00");
}

}  // namespace

std::string Describe(const GetExpenseRequest& r) {
  // The qualified name is needed: within this namespace plain Describe finds these functions,
  // which hide the class of the same name.
  quelmar::Describe d("endpoint.GetExpenseRequest");
  return DescribeFilter(d, r).Raw("Pagination", httpkit::Describe(r.Pagination)).Done();
}

std::string Describe(const DownloadExpenseRequest& r) {
  quelmar::Describe d("endpoint.DownloadExpenseRequest");
  return DescribeFilter(d, r).Done();
}

std::string Describe(const CreateExpenseRequest& r) {
  return quelmar::Describe("endpoint.CreateExpenseRequest")
      .Field("Amount", r.Amount)
      .Field("CategoryID", r.CategoryID)
      .Field("Note", r.Note)
      .Field("Date", r.Date)
      .Done();
}

std::string Describe(const UpdateExpenseRequest& r) {
  return quelmar::Describe("endpoint.UpdateExpenseRequest")
      .Field("ID", r.ID)
      .Field("CategoryID", r.CategoryID)
      .Field("Amount", r.Amount)
      .Field("Note", r.Note)
      .Field("Date", r.Date)
      .Done();
}

// The bare number suits the delete template, which already says "with id": ID 42 gives "failed to
// delete expense with id 42, ...".
std::string Describe(const DeleteExpenseRequest& r) { return std::to_string(r.ID); }

Result<ExpenseResponse> GetExpenseEndpoint(const ExpenseReaderService& s, httpkit::RequestContext&,
                                           GetExpenseRequest& req) {
  return kListAnswers.Of(s.FindExpense(ParamsOf(req, req.Pagination.Limit, req.Pagination.Offset)), req);
}

Result<createExpenseResponse> CreateExpenseEndpoint(const ExpenseWriterService& s, httpkit::RequestContext& ctx,
                                                    CreateExpenseRequest& req) {
  auto user = httpkit::GetUserID(ctx);
  // Checked before the service is called, so a request without a user creates nothing.
  if (!user) return Status::ClientList(400, {"invalid request, missing user id"});
  SaveExpenseParams params{.UserID = *user, .CategoryID = req.CategoryID, .Amount = req.Amount, .Note = req.Note,
                           .Date = req.Date};
  auto created = kCreateAnswers.Of(s.CreateExpense(params), req);
  // The service's value is wrapped in a response type of its own, so a failure has to be returned
  // before it is dereferenced.
  if (!created.ok()) return created.status();
  return createExpenseResponse{*created};
}

Result<UpdateExpenseResponse> UpdateExpenseEndpoint(const ExpenseWriterService& s, httpkit::RequestContext&,
                                                    UpdateExpenseRequest& req) {
  SaveExpenseParams params{.UserID = 0, .CategoryID = req.CategoryID, .Amount = req.Amount, .Note = req.Note,
                           .Date = req.Date};
  auto updated = kUpdateAnswers.Of(s.UpdateExpense(req.ID, params), req);
  if (!updated.ok()) return updated.status();
  return UpdateExpenseResponse{*updated};
}

Result<DeleteExpenseResponse> DeleteExpenseEndpoint(const ExpenseWriterService& s, httpkit::RequestContext&,
                                                    DeleteExpenseRequest& req) {
  Status deleted = s.DeleteExpense(req.ID);
  // The service returns a plain Status with no value to pass through, so Answer is called directly
  // with the request's text. On success the response repeats the requested ID.
  if (!deleted.ok()) return kDeleteAnswers.Answer(deleted, Describe(req));
  return DeleteExpenseResponse{req.ID};
}

Result<DownloadExpenseResponse> DownloadExpenseEndpoint(const ExpenseReaderService& s, httpkit::RequestContext&,
                                                        DownloadExpenseRequest& req) {
  // Limit and offset 0: every matching expense.
  auto found = kDownloadAnswers.Of(s.FindExpense(ParamsOf(req, 0, 0)), req);
  if (!found.ok()) return found.status();
  auto file = generateExpenseCSV(found->Page.Expenses);
  // A failure to write the file is not one of the service's errors, so it bypasses
  // kDownloadAnswers and becomes a server error.
  if (!file.ok()) return Status::Server(fmt::format("failed to generate CSV: {}", file.status().message()));
  return DownloadExpenseResponse{std::move(file).value()};
}

// Builds the whole file in memory. The header and the row list both have 11 entries that are
// matched by position only, so a new column has to go to the same place in both. The reserve grows
// with the rows: 100 expenses ask for 128 + 100 * 160 = 16128 bytes. An empty list gives a file
// with just the header.
Result<std::string> generateExpenseCSV(const std::vector<Expense>& expenses) {
  std::string out;
  // About the size of a row with a short note, so the file grows in few steps.
  out.reserve(128 + expenses.size() * 160);
  csv::Writer writer(out);
  Status header = writer.Write({"ID", "User ID", "Username", "Full Name", "Amount", "Category", "Type", "Note", "Date",
                                "Created At", "Updated At"});
  if (!header.ok()) return header.Wrap("error writing CSV headers");
  // Numbers skip GuardFormula and only texts pass through it. Amounts have three decimals, so 12.5
  // is written as 12.500, and an expense without a category gets an empty cell. The created and
  // updated times are converted with In(0), while the expense's date is written in the zone it
  // carries.
  for (const Expense& e : expenses) {
    // Typed texts never run as spreadsheet formulas.
    Status row = writer.Write({std::to_string(e.ID), std::to_string(e.UserID), csv::GuardFormula(e.User.Username),
                               csv::GuardFormula(e.User.FullName), fmt::format("{:.3f}", e.Amount),
                               csv::GuardFormula(e.Category ? e.Category->Name : std::string()),
                               csv::GuardFormula(e.Type), csv::GuardFormula(e.Note), FileTime(e.Date),
                               FileTime(e.CreatedAt ? std::optional<ZonedTime>(e.CreatedAt->In(0)) : std::nullopt),
                               FileTime(e.UpdatedAt ? std::optional<ZonedTime>(e.UpdatedAt->In(0)) : std::nullopt)});
    if (!row.ok()) return row.Wrap("error writing CSV row");
  }
  // The text is returned only after a successful flush, so a failed write never yields a partial
  // file.
  Status flushed = writer.Flush();
  if (!flushed.ok()) return flushed.Wrap("error flushing CSV writer");
  return out;
}

}  // namespace quelmar::expense
