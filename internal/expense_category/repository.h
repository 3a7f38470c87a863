// Expense categories: the headings the users file expenses under, one row
// of the table `expense_categories` each, with a unique name (compared
// exactly: "Rent" is not "rent"), an active flag (expenses are filed only
// under active ones) and a priority that orders the list. Rows are created
// and changed here, never deleted through the API.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "internal/core/status.h"
#include "internal/database/database.h"
#include "internal/database/repository.h"
#include "internal/database/select.h"

namespace quelmar::expense_category {

struct ExpenseCategory {
  int64_t ID = 0;
  std::string Name;
  bool Active = true;
  int64_t Priority = 0;
  // The stamps as stored (the database's default on creation), NULL as
  // absent; an update writes back what it read.
  std::optional<std::string> CreatedAt;
  std::optional<std::string> UpdatedAt;
};

// Empty values mean no condition.
struct ExpenseCategoryFilter {
  int64_t ID = 0;     // any value but 0 narrows
  std::string Name;   // contained in the name
  std::optional<bool> Active;
  std::optional<int64_t> Priority;  // 0 included
  std::string Search;          // contained in the name as well
  std::string OrderBy;         // a key of ExpenseCategorySortColumns(); others: by priority
  std::string OrderDirection;  // exactly "desc" descends
};

struct ExpenseCategoryPage {
  std::vector<ExpenseCategory> Categories;
  int64_t Total = 0;  // every matching row, not only the page
};

// The sort keys of the list and what each orders by.
const db::SortColumns& ExpenseCategorySortColumns();

class ExpenseCategoryReaderRepository : public db::Repository<ExpenseCategoryReaderRepository> {
 public:
  using Repository::Repository;
  // A limit or offset of 0 or below is none. Errors: "failed to count
  // expense categories: ...", "failed to find expense categories: ...".
  [[nodiscard]] Result<ExpenseCategoryPage> FindBy(const ExpenseCategoryFilter& filter, int64_t limit,
                                                   int64_t offset) const;
  // No row is db::kNoRows; every error reads "failed to find expense
  // category by id: <cause>".
  [[nodiscard]] Result<ExpenseCategory> FindByID(int64_t id) const;
  // The category whose name is exactly `name`, if any. Errors: "failed to
  // find expense category by name: <cause>".
  [[nodiscard]] Result<std::optional<ExpenseCategory>> FindByName(const std::string& name) const;
};

class ExpenseCategoryWriterRepository : public db::Repository<ExpenseCategoryWriterRepository> {
 public:
  using Repository::Repository;
  // Inserts the category, its stamps left to the database's default (UTC,
  // to the second), and returns it with its new ID. Errors: "failed to
  // create expense category: <cause>" (a taken name is a UNIQUE refusal).
  [[nodiscard]] Result<ExpenseCategory> Create(const ExpenseCategory& category) const;
  // Writes every column of the row with the category's ID, the stamps as
  // the record holds them. Errors: "failed to update expense category: <cause>".
  [[nodiscard]] Result<ExpenseCategory> Update(const ExpenseCategory& category) const;
  // Removes the row outright. Errors: "failed to delete expense category: <cause>".
  [[nodiscard]] Status Delete(int64_t id) const;
};

}  // namespace quelmar::expense_category
