// Rules of the expense categories: the list, a creation and an update, each
// refusing a name that another category has (compared exactly: "Rent" is
// not "rent"), the test and the write in one write transaction.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "internal/core/status.h"
#include "internal/expense_category/errors.h"
#include "internal/expense_category/repository.h"
#include "internal/httpkit/json_writer.h"

namespace quelmar::expense_category {

// A creation: an absent `active` is true, an absent `priority` 0.
struct SaveExpenseCategoryParams {
  std::string Name;
  std::optional<bool> Active;
  std::optional<int64_t> Priority;
};

// An update: the name always, `active` and `priority` only when given.
struct UpdateExpenseCategoryParams : SaveExpenseCategoryParams {
  int64_t ID = 0;
};

// A category as the services answer it; the stamps in RFC 3339, a stamp
// without an offset read as UTC, and the zero time for one that is empty
// or no date-time.
struct ExpenseCategoryAnswer {
  ExpenseCategory row;
  void ToJson(httpkit::JsonWriter& w) const;
};

// {"categories": [...] or null, "meta": {"total": n}}
struct ExpenseCategoryResponse {
  ExpenseCategoryPage Page;
  void ToJson(httpkit::JsonWriter& w) const;
};

std::string Describe(const SaveExpenseCategoryParams& p);
std::string Describe(const UpdateExpenseCategoryParams& p);

class ExpenseCategoryService {
 public:
  explicit ExpenseCategoryService(db::Database& db) : db_(db), reader(db), writer(db) {}

  // Errors: "failed to get expense categories: <cause>".
  [[nodiscard]] Result<ExpenseCategoryResponse> GetExpenseCategories(const ExpenseCategoryFilter& filter,
                                                                     int64_t limit, int64_t offset) const;
  // The name as given (not trimmed). A taken name is
  // ErrExpenseCategoryAlreadyExists: "expense category already exists:
  // expense category with name '<name>' already exists". Answers the
  // stored category with its new ID.
  [[nodiscard]] Result<ExpenseCategoryAnswer> CreateExpenseCategory(const SaveExpenseCategoryParams& params) const;
  // Sets the name, and `active` and `priority` when given; the stamps stay
  // as read. No such category is ErrExpenseCategoryNotFound ("expense
  // category not found: failed to find expense category by id: record not
  // found"), while a lookup that fails is a server error; a new name that
  // another category has is ErrExpenseCategoryAlreadyExists.
  [[nodiscard]] Result<ExpenseCategoryAnswer> UpdateExpenseCategory(const UpdateExpenseCategoryParams& params) const;

 private:
  // OK when no category has exactly `name` (on the reader given).
  [[nodiscard]] static Status CheckNameFree(const ExpenseCategoryReaderRepository& reader, const std::string& name);

  db::Database& db_;
  ExpenseCategoryReaderRepository reader;
  ExpenseCategoryWriterRepository writer;
};

}  // namespace quelmar::expense_category
