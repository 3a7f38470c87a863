/*
 * Turns each decoded category request into one call of the service, and the outcome into a
 * response or an error answer. The service's result first passes through the route's ErrorAnswers
 * table together with the request, since the message templates have a place for both the request
 * and the error. Creation and update then cut the stored category down to its ID, while the list
 * goes out as the service built it.
 */
#include "internal/expense_category/endpoint.h"

#include "internal/core/describe.h"
#include "internal/httpkit/error_answers.h"

namespace quelmar::expense_category {

namespace {

const httpkit::ErrorAnswers kListAnswers{"failed to fetch data for request {request}, {error}"};
const httpkit::ErrorAnswers kCreateAnswers{"failed to create expense category with params {request}, {error}",
                                           {{ErrExpenseCategoryAlreadyExists, 409}}};
// An update can miss its row as well as meet a taken name, so it lists one kind more than
// creation. A kind absent from the table, such as a failed lookup, takes the template.
const httpkit::ErrorAnswers kUpdateAnswers{
    "failed to update expense category with params {request}, {error}",
    {{ErrExpenseCategoryNotFound, 400}, {ErrExpenseCategoryAlreadyExists, 409}}};

}  // namespace

std::string Describe(const GetExpenseCategoryRequest& r) {
  // The fields of the filter base stand flat beside the page, which goes in through Raw because
  // httpkit::Describe has already turned it into text.
  return quelmar::Describe("endpoint.GetExpenseCategoryRequest")
      .Field("ID", r.ID)
      .Field("Name", r.Name)
      .Field("Active", r.Active)
      .Field("Priority", r.Priority)
      .Field("Search", r.Search)
      .Field("OrderBy", r.OrderBy)
      .Field("OrderDirection", r.OrderDirection)
      .Raw("Pagination", httpkit::Describe(r.Pagination))
      .Done();
}

// Without this overload a request would convert to its base and be described as
// "service.SaveExpenseCategoryParams".
std::string Describe(const CreateExpenseCategoryRequest& r) {
  return quelmar::Describe("endpoint.CreateExpenseCategoryRequest")
      .Field("Name", r.Name)
      .Field("Active", r.Active)
      .Field("Priority", r.Priority)
      .Done();
}

std::string Describe(const UpdateExpenseCategoryRequest& r) {
  return quelmar::Describe("endpoint.UpdateExpenseCategoryRequest")
      .Field("ID", r.ID)
      .Field("Name", r.Name)
      .Field("Active", r.Active)
      .Field("Priority", r.Priority)
      .Done();
}

Result<ExpenseCategoryResponse> GetExpenseCategoryEndpoint(const ExpenseCategoryService& s, httpkit::RequestContext&,
                                                           GetExpenseCategoryRequest& req) {
  // The service takes the request as its filter base, which knows no page, so limit and offset
  // travel separately.
  return kListAnswers.Of(s.GetExpenseCategories(req, req.Pagination.Limit, req.Pagination.Offset), req);
}

Result<createExpenseCategoryResponse> CreateExpenseCategoryEndpoint(const ExpenseCategoryService& s,
                                                                    httpkit::RequestContext&,
                                                                    CreateExpenseCategoryRequest& req) {
  auto created = kCreateAnswers.Of(s.CreateExpenseCategory(req), req);
  if (!created.ok()) return created.status();
  return createExpenseCategoryResponse{created->row.ID};
}

Result<updateExpenseCategoryResponse> UpdateExpenseCategoryEndpoint(const ExpenseCategoryService& s,
                                                                    httpkit::RequestContext&,
                                                                    UpdateExpenseCategoryRequest& req) {
  auto updated = kUpdateAnswers.Of(s.UpdateExpenseCategory(req), req);
  if (!updated.ok()) return updated.status();
  return updateExpenseCategoryResponse{updated->row.ID};
}

}  // namespace quelmar::expense_category
