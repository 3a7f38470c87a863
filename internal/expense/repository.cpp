#include "internal/expense/repository.h"

#include <fmt/format.h>

namespace quelmar::expense {

const db::SortColumns& ExpenseSortColumns() {
  static const db::SortColumns columns = {
      {"id", "expenses.id"},
      {"amount", "expenses.amount"},
      {"type", "expenses.type"},
      {"note", "expenses.note"},
      {"date", "expenses.date"},
      {"category_id", "expenses.category_id"},
      {"created_at", "expenses.created_at"},
      {"updated_at", "expenses.updated_at"},
  };
  return columns;
}

std::span<const std::string_view> ExpenseIndexes() {
  static constexpr std::string_view kIndexes[] = {
      "CREATE INDEX IF NOT EXISTS idx_expenses_amount ON expenses (amount)",
      "CREATE INDEX IF NOT EXISTS idx_expenses_date ON expenses (date, deleted_at, amount)",
  };
  return kIndexes;
}

namespace {

db::Where Conditions(const ExpenseFilter& f) {
  db::Where where("expenses.deleted_at IS NULL");
  where.Equal("expenses.id", f.ID).Equal("expenses.user_id", f.UserId).Equal("expenses.category_id", f.CategoryID);
  where.Contains("expenses.type", f.Type).Contains("expenses.note", f.Note);
  // The system writes `date` in UTC; a bound in another offset keeps its
  // own midnight, and an end moved to the day's end is compared as before
  // the next midnight, so an expense in the day's last second stays in it.
  where.TimeRange("expenses.date", f.DateFrom, f.DateTo, db::StoredIn::kUtc, db::MidnightEnd::kWhenBothBounds);
  if (!f.Search.empty()) {
    // The search narrows the filtered rows; the amount is compared in its
    // text form (a search for 50 finds 1500). A number's text holds only
    // digits, a point, signs, an exponent or "Inf": a search with any other
    // character (the wildcards aside) cannot be found in it, so only an
    // amount stored as text is turned into text then, not every row's.
    const std::string like = "%" + f.Search + "%";
    const bool numeric_text = f.Search.find_first_not_of("0123456789.+-eEiInNfF%_") == std::string::npos;
    where.Add(numeric_text ? "(expenses.id = ? OR expenses.type LIKE ? OR expenses.note LIKE ? OR expenses.amount LIKE ?)"
                           : "(expenses.id = ? OR expenses.type LIKE ? OR expenses.note LIKE ?"
                             " OR (typeof(expenses.amount) NOT IN ('integer', 'real') AND expenses.amount LIKE ?))",
              {f.Search, like, like, like});
  }
  return where;
}

const std::string kExpenseColumns =
    "SELECT expenses.id, expenses.user_id, expenses.category_id, expenses.amount, expenses.type, expenses.note,"
    " expenses.date, expenses.created_at, expenses.updated_at, users.id, users.username, users.full_name,"
    " expense_categories.id, expense_categories.name"
    " FROM expenses LEFT JOIN users ON users.id = expenses.user_id"
    " LEFT JOIN expense_categories ON expense_categories.id = expenses.category_id";

Expense ScanExpense(const db::Row& row) {
  Expense e;
  e.ID = row.Int(0);
  e.UserID = row.Int(1);
  e.CategoryID = row.OptInt(2);
  e.Amount = row.Double(3);
  e.Type = row.Text(4);
  e.Note = row.Text(5);
  e.Date = row.OptTime(6);
  e.CreatedAt = row.OptTime(7);
  e.UpdatedAt = row.OptTime(8);
  if (!row.IsNull(9)) {
    e.User.ID = row.Int(9);
    e.User.Username = row.Text(10);
    e.User.FullName = row.Text(11);
  }
  if (!row.IsNull(12)) e.Category = ExpenseCategory{row.Int(12), row.Text(13)};
  return e;
}

}  // namespace

Result<ExpenseCategory> ExpenseReaderRepository::FindCategoryByID(int64_t id) const {
  std::optional<ExpenseCategory> found;
  Status st = Read([&](db::Conn& c) -> Status {
    return c.Query("SELECT id, name FROM expense_categories WHERE id = ? AND active = ? LIMIT 1", {id, true},
                   [&](const db::Row& row) {
                     found = ExpenseCategory{row.Int(0), row.Text(1)};
                     return Status::OK();
                   });
  });
  if (st.ok() && !found) st = Status::Of(db::kNoRows);
  if (!st.ok()) return st.Wrap(fmt::format("failed to find active expense category by id {}", id));
  return *found;
}

Result<ExpensePage> ExpenseReaderRepository::FindBy(const ExpenseFilter& f, int64_t limit, int64_t offset) const {
  const db::Where where = Conditions(f);
  const std::string order = ExpenseSortColumns().OrderBy(f.OrderBy, f.OrderDirection != "desc", "expenses.id",
                                                         "expenses.id DESC");
  ExpensePage page;
  // The count and the sum in one pass over the matches.
  const db::PageQuery q{.count = "SELECT COUNT(*), COALESCE(SUM(expenses.amount), 0) FROM expenses" + where.Sql(),
                        .rows = kExpenseColumns + where.Sql() + order,
                        .params = where.params(),
                        .limit = limit,
                        .offset = offset,
                        .no_limit = db::NoLimit::kAtZeroOrLess,
                        .count_error = "failed to get total amount",
                        .totals = [&](const db::Row& row) { page.TotalAmount = row.Double(1); }};
  QUELMAR_RETURN_IF_ERROR(ReadPage(q, page.Expenses, page.Total, ScanExpense));
  return page;
}

Result<Expense> ExpenseWriter::Save(const Expense& in) const {
  Expense saved = in;
  QUELMAR_RETURN_IF_ERROR(Write([&](db::Conn& c) -> Status {
    const db::Params values = {in.UserID,   in.CategoryID,         in.Amount,
                               in.Type,     in.Note,               db::TimeValue(in.Date),
                               db::TimeValue(in.CreatedAt), db::TimeValue(in.UpdatedAt)};
    if (in.ID == 0) {
      auto id = c.Insert(
          "INSERT INTO expenses (user_id, category_id, amount, type, note, date, created_at, updated_at)"
          " VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
          values);
      if (!id.ok()) return id.status();
      saved.ID = *id;
      return Status::OK();
    }
    db::Params update = values;
    update.emplace_back(in.ID);
    return c
        .Exec(
            "UPDATE expenses SET user_id = ?, category_id = ?, amount = ?, type = ?, note = ?, date = ?,"
            " created_at = ?, updated_at = ? WHERE id = ?",
            update)
        .status();
  }));
  return saved;
}

Status ExpenseWriter::Delete(int64_t id) const {
  return Write([&](db::Conn& c) -> Status {
    return c.Exec("UPDATE expenses SET deleted_at = ? WHERE id = ? AND deleted_at IS NULL", {c.NowStamp(), id})
        .status();
  });
}

}  // namespace quelmar::expense
