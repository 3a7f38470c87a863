// Request records of the expense-category routes and their endpoints.
#pragma once

#include <cstdint>
#include <string>

#include "internal/core/status.h"
#include "internal/expense_category/service.h"
#include "internal/httpkit/context.h"
#include "internal/httpkit/json_writer.h"
#include "internal/httpkit/pagination.h"

namespace quelmar::expense_category {

// GET /expense-categories: the filter and its page.
struct GetExpenseCategoryRequest : ExpenseCategoryFilter {
  httpkit::Pagination Pagination;
};

// POST /expense-categories.
struct CreateExpenseCategoryRequest : SaveExpenseCategoryParams {};

// PUT /expense-categories/{id}: ID is the path's id (an integer id of the
// body gives way to it).
struct UpdateExpenseCategoryRequest : UpdateExpenseCategoryParams {};

std::string Describe(const GetExpenseCategoryRequest& r);
std::string Describe(const CreateExpenseCategoryRequest& r);
std::string Describe(const UpdateExpenseCategoryRequest& r);

using createExpenseCategoryResponse = httpkit::CreatedResponse;
using updateExpenseCategoryResponse = httpkit::UpdatedResponse;

// Failures are server errors: "failed to fetch data for request <request>, <error>".
Result<ExpenseCategoryResponse> GetExpenseCategoryEndpoint(const ExpenseCategoryService& s, httpkit::RequestContext&,
                                                           GetExpenseCategoryRequest& req);
// A taken name answers 409 with the error's text; other failures are server
// errors: "failed to create expense category with params <request>, <error>".
Result<createExpenseCategoryResponse> CreateExpenseCategoryEndpoint(const ExpenseCategoryService& s,
                                                                    httpkit::RequestContext&,
                                                                    CreateExpenseCategoryRequest& req);
// No such category answers 400, a taken name 409, each with the error's
// text; other failures are server errors: "failed to update expense
// category with params <request>, <error>".
Result<updateExpenseCategoryResponse> UpdateExpenseCategoryEndpoint(const ExpenseCategoryService& s,
                                                                    httpkit::RequestContext&,
                                                                    UpdateExpenseCategoryRequest& req);

}  // namespace quelmar::expense_category
