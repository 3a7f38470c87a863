// Expenses: sums of money the business spent, one row of the table
// `expenses` each, booked by a user against a category of
// `expense_categories`. The stored record with the user and category it is
// shown with, the list's filter, and the reader and writer. A deleted
// expense keeps its row with a deletion stamp and is invisible to every
// read here.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "internal/core/status.h"
#include "internal/core/timefmt.h"
#include "internal/database/database.h"
#include "internal/database/repository.h"
#include "internal/database/select.h"

namespace quelmar::expense {

// The category an expense is filed under, as an expense reads it.
struct ExpenseCategory {
  int64_t ID = 0;
  std::string Name;
};

struct Expense {
  int64_t ID = 0;
  int64_t UserID = 0;
  std::optional<int64_t> CategoryID;  // NULL only on old rows never linked
  double Amount = 0;
  std::string Type;  // the category's name when the category was set
  std::string Note;
  // Read back in the offset they were stored with (UTC for rows written
  // here); absent when the stored text is no time.
  std::optional<ZonedTime> Date;
  std::optional<ZonedTime> CreatedAt;
  std::optional<ZonedTime> UpdatedAt;
  // Read only, loaded with the row; zero values when the row names none
  // or it is missing.
  struct {
    int64_t ID = 0;
    std::string Username;
    std::string FullName;
  } User;
  std::optional<ExpenseCategory> Category;  // shown whether active or not
};

// Zero values mean no condition.
struct ExpenseFilter {
  int64_t ID = 0;
  int64_t UserId = 0;
  int64_t CategoryID = 0;
  double Amount = 0;  // accepted, narrows nothing
  std::string Type;   // contained in `type`
  std::string Note;   // contained in `note`
  // With both bounds, an end at midnight of its own offset is the whole
  // day; a lone end is taken as written. Any offset may be given.
  std::optional<ZonedTime> DateFrom;
  std::optional<ZonedTime> DateTo;
  // The id equals it, or `type`, `note` or the amount's text contains it.
  std::string Search;
  std::string OrderBy;         // a key of ExpenseSortColumns(); others: newest id first
  std::string OrderDirection;  // exactly "desc" descends
};

struct ExpensePage {
  std::vector<Expense> Expenses;
  int64_t Total = 0;         // every matching row, not only the page
  double TotalAmount = 0;    // the sum of their amounts
};

// The sort keys of the list and what each orders by.
const db::SortColumns& ExpenseSortColumns();

// The indexes the list relies on: by amount (its sort) and by date (a
// range's count, sum and page, without reading the rows). Neither leads with
// the deletion stamp: without statistics the planner would take that
// column, NULL in nearly every row, for a selective one and read the whole
// table through the index.
std::span<const std::string_view> ExpenseIndexes();

class ExpenseReaderRepository : public db::Repository<ExpenseReaderRepository> {
 public:
  using Repository::Repository;
  // The active category with that id. A missing or inactive one is an
  // error of kind db::kNoRows: "failed to find active expense category by
  // id <id>: record not found".
  [[nodiscard]] Result<ExpenseCategory> FindCategoryByID(int64_t id) const;
  // The page of live expenses that match, with their users and categories,
  // the count and the amount sum of all matches. A limit of 0 reads every
  // match; an offset of 0 starts at the first. The midnight rule is applied
  // in each bound's own offset before the bounds are compared in UTC.
  [[nodiscard]] Result<ExpensePage> FindBy(const ExpenseFilter& filter, int64_t limit, int64_t offset) const;
};

class ExpenseWriter : public db::Repository<ExpenseWriter> {
 public:
  using Repository::Repository;
  // Inserts an expense whose ID is 0 and answers it with its new ID;
  // otherwise writes every column of the row with that ID from the record.
  [[nodiscard]] Result<Expense> Save(const Expense& expense) const;
  // Stamps the live row with that id as deleted (the database's UTC clock).
  [[nodiscard]] Status Delete(int64_t id) const;
};

}  // namespace quelmar::expense
