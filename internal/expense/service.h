// Rules of the expenses: the list with its sums, and the creation, update
// and deletion. An expense is filed under an active category (category 1
// when none is given) and copies the category's name into its `type`.
// Each change reads what it checks and writes in one write transaction, so
// a category deactivated or an expense deleted meanwhile is never written
// past.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "internal/core/describe.h"
#include "internal/core/status.h"
#include "internal/core/timefmt.h"
#include "internal/database/database.h"
#include "internal/expense/errors.h"
#include "internal/expense/repository.h"
#include "internal/httpkit/json_writer.h"

namespace quelmar::expense {

// The list's filter with its page.
struct FindExpenseParams : ExpenseFilter {
  int64_t Limit = 0;   // 0: every match
  int64_t Offset = 0;
};

// A creation or a change. On a change, a value at its zero (or an absent
// date) leaves the stored one.
struct SaveExpenseParams {
  int64_t UserID = 0;
  int64_t CategoryID = 0;  // 0 or below: category 1 on creation
  double Amount = 0;
  std::string Note;
  std::optional<ZonedTime> Date;  // any offset; stored in UTC
};

// An expense as the list answers it: `created_at` and `updated_at` in
// UTC, `date` in the offset it is stored with, `user` and `category` with
// zero values when the row has none.
struct ExpenseAnswer {
  const Expense& row;
  void ToJson(httpkit::JsonWriter& w) const;
};

// {"expenses": [...] or null, "meta": {"amount_sum": x, "total": n}}
struct ExpenseResponse {
  ExpensePage Page;
  void ToJson(httpkit::JsonWriter& w) const;
};

// The filter's fields, for the internal log texts of its records.
quelmar::Describe& DescribeFilter(quelmar::Describe& d, const ExpenseFilter& f);
std::string Describe(const FindExpenseParams& p);
std::string Describe(const SaveExpenseParams& p);

class ExpenseReaderService {
 public:
  explicit ExpenseReaderService(db::Database& db) : Repository(db) {}
  // Errors: "fail to find expense with params <params> <cause>".
  [[nodiscard]] Result<ExpenseResponse> FindExpense(const FindExpenseParams& params) const;
  // The list query itself, for the dashboard's expense sum.
  const ExpenseReaderRepository& Reader() const { return Repository; }

 private:
  ExpenseReaderRepository Repository;
};

class ExpenseWriterService {
 public:
  // `clock` stamps the expenses (the database's UTC clock when null); it
  // must outlive the service.
  explicit ExpenseWriterService(db::Database& db, const Clock* clock = nullptr)
      : db_(db), Writer(db), Repository(db), clock_(clock ? clock : &db.clock()) {}

  // Answers the new expense's ID. A missing or inactive category is
  // ErrInvalidExpenseCategory ("category with id 3 not found, invalid
  // expense category"); nothing is written then.
  [[nodiscard]] Result<int64_t> CreateExpense(const SaveExpenseParams& params) const;
  // No live expense with the id is ErrExpenseNotFound ("expense not found
  // with id 7, expense not found"); a category given is checked as on
  // creation and refreshes `type`.
  [[nodiscard]] Result<int64_t> UpdateExpense(int64_t id, const SaveExpenseParams& params) const;
  // Stamps the live expense as deleted; ErrExpenseNotFound as above.
  [[nodiscard]] Status DeleteExpense(int64_t id) const;

 private:
  // The active category `id`, read on `reader`. Only a missing row (or an
  // inactive one) is ErrInvalidExpenseCategory; a failing read is a server
  // error.
  [[nodiscard]] static Result<ExpenseCategory> resolveCategory(const ExpenseReaderRepository& reader, int64_t id);
  // The live expense `id`, read on `reader`. Only a missing row is
  // ErrExpenseNotFound; a failing read is a server error.
  [[nodiscard]] static Result<Expense> findLive(const ExpenseReaderRepository& reader, int64_t id);

  db::Database& db_;
  ExpenseWriter Writer;
  ExpenseReaderRepository Repository;
  const Clock* clock_;
};

}  // namespace quelmar::expense
