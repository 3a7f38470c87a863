/*
 * Writes the expense list as JSON and carries out creation, update and deletion over the two
 * repositories. A change opens a write transaction, binds both repositories to it with WithTx,
 * checks the category or the expense first and writes last, so a failed check returns before any
 * write. Dates given by a caller and the stamps set here are turned to UTC before saving.
 */
#include "internal/expense/service.h"

#include <fmt/format.h>

#include "internal/core/describe.h"

namespace quelmar::expense {

namespace {

// Offset 0 is UTC, so 10:00+08:00 is written as 02:00Z; an absent time stays absent for the
// formatter.
std::string UtcText(const std::optional<ZonedTime>& t) {
  return FormatRfc3339OrZero(t ? std::optional<ZonedTime>(t->In(0)) : std::nullopt);
}

}  // namespace

void ExpenseAnswer::ToJson(httpkit::JsonWriter& w) const {
  w.BeginObject();
  w.Member("id", row.ID).Member("user_id", row.UserID).Member("category_id", row.CategoryID.value_or(0));
  w.Member("amount", row.Amount).Member("type", row.Type).Member("note", row.Note);
  w.Member("date", FormatRfc3339OrZero(row.Date));
  w.Member("created_at", UtcText(row.CreatedAt)).Member("updated_at", UtcText(row.UpdatedAt));
  w.Key("user").BeginObject();
  w.Member("id", row.User.ID).Member("username", row.User.Username).Member("full_name", row.User.FullName);
  w.EndObject();
  // The category comes from a join, so it can be missing even when category_id is set; the object
  // is then written with id 0 and an empty name.
  const ExpenseCategory category = row.Category.value_or(ExpenseCategory{});
  w.Key("category").BeginObject().Member("id", category.ID).Member("name", category.Name).EndObject();
  w.EndObject();
}

void ExpenseResponse::ToJson(httpkit::JsonWriter& w) const {
  // ExpenseAnswer holds only a reference to its row, so the rows must stay in Page while the array
  // is written.
  w.BeginObject().Member("expenses", httpkit::NullWhenEmptyAs<ExpenseAnswer>(Page.Expenses));
  // A map: its keys in sorted order.
  w.Key("meta").BeginObject().Member("amount_sum", Page.TotalAmount).Member("total", Page.Total).EndObject();
  w.EndObject();
}

quelmar::Describe& DescribeFilter(quelmar::Describe& d, const ExpenseFilter& f) {
  return d.Field("ID", f.ID)
      .Field("UserId", f.UserId)
      .Field("CategoryID", f.CategoryID)
      .Field("Amount", f.Amount)
      .Field("Type", f.Type)
      .Field("Note", f.Note)
      .Field("DateFrom", f.DateFrom)
      .Field("DateTo", f.DateTo)
      .Field("Search", f.Search)
      .Field("OrderBy", f.OrderBy)
      .Field("OrderDirection", f.OrderDirection);
}

std::string Describe(const FindExpenseParams& p) {
  auto d = quelmar::Describe::Plain();
  return DescribeFilter(d, p).Field("Limit", p.Limit).Field("Offset", p.Offset).Done();
}

std::string Describe(const SaveExpenseParams& p) {
  return quelmar::Describe::Plain()
      .Field("UserID", p.UserID)
      .Field("CategoryID", p.CategoryID)
      .Field("Amount", p.Amount)
      .Field("Note", p.Note)
      .Field("Date", p.Date)
      .Done();
}

Result<ExpenseResponse> ExpenseReaderService::FindExpense(const FindExpenseParams& p) const {
  auto page = Repository.FindBy(p, p.Limit, p.Offset);
  if (!page.ok()) {
    return Status::Error(fmt::format("fail to find expense with params {} {}", Describe(p), page.status().message()));
  }
  return ExpenseResponse{std::move(page).value()};
}

Result<ExpenseCategory> ExpenseWriterService::resolveCategory(const ExpenseReaderRepository& reader, int64_t id) {
  auto found = reader.FindCategoryByID(id);
  if (found.ok()) return found;
  // The query asks for active rows only, so kNoRows covers a missing and an inactive category
  // alike. Other failures must not take this kind, or a database fault would be answered as bad
  // input.
  if (found.status().Is(db::kNoRows)) {
    return Status::Coded(ErrInvalidExpenseCategory, 0,
                         fmt::format("category with id {} not found, {}", id, ErrInvalidExpenseCategory.text));
  }
  return found.status().Wrap(fmt::format("failed to resolve expense category {}", id));
}

Result<Expense> ExpenseWriterService::findLive(const ExpenseReaderRepository& reader, int64_t id) {
  const Status not_found =
      Status::Coded(ErrExpenseNotFound, 0, fmt::format("expense not found with id {}, {}", id, ErrExpenseNotFound.text));
  // An id filter of 0 or below narrows nothing, so the lookup would find
  // the newest expense: such an id names none.
  if (id <= 0) return not_found;
  ExpenseFilter filter;
  filter.ID = id;
  // One row is enough, as the id is matched exactly. FindBy leaves out deleted rows, so a deleted
  // expense counts as not found.
  auto page = reader.FindBy(filter, 1, 0);
  if (!page.ok()) return Status::Error(fmt::format("fail to find expense with id {} {}", id, page.status().message()));
  if (page->Expenses.empty()) return not_found;
  return std::move(page->Expenses.front());
}

Result<int64_t> ExpenseWriterService::CreateExpense(const SaveExpenseParams& p) const {
  // 0 and -2 both become 1. The default is checked like a given id, so creation fails if category
  // 1 is missing or inactive.
  const int64_t category_id = p.CategoryID > 0 ? p.CategoryID : 1;
  // Read once, so an expense without a date gets the same moment as date, creation and update
  // stamp.
  const ZonedTime now = clock_->Now().In(0);
  Expense expense;
  Status st = db_.WithTransaction(db::TxMode::kWrite, [&](db::Conn& tx) -> Status {
    auto category = resolveCategory(Repository.WithTx(tx), category_id);
    if (!category.ok()) return category.status();
    expense.UserID = p.UserID;
    expense.CategoryID = category->ID;
    expense.Amount = p.Amount;
    expense.Note = p.Note;
    expense.Type = category->Name;
    expense.Date = p.Date ? p.Date->In(0) : now;
    expense.CreatedAt = expense.UpdatedAt = now;
    // The ID is still 0 here, which makes Save insert; the new ID is on the copy it returns.
    auto saved = Writer.WithTx(tx).Save(expense);
    if (!saved.ok()) {
      return Status::Error(
          fmt::format("fail to create Expense with params {} {}", Describe(p), saved.status().message()));
    }
    expense.ID = saved->ID;
    return Status::OK();
  });
  if (!st.ok()) return st;
  return expense.ID;
}

Result<int64_t> ExpenseWriterService::UpdateExpense(int64_t id, const SaveExpenseParams& p) const {
  Status st = db_.WithTransaction(db::TxMode::kWrite, [&](db::Conn& tx) -> Status {
    const ExpenseReaderRepository reader = Repository.WithTx(tx);
    auto found = findLive(reader, id);
    if (!found.ok()) return found.status();
    // Save writes every column, so the stored record is the base and only given values are laid
    // over it. The owner and the creation stamp stay; p.UserID is not applied.
    Expense expense = std::move(found).value();
    // With no category given, the stored link and type stay unchecked, so an expense under a
    // category deactivated since can still be changed.
    if (p.CategoryID > 0) {
      auto category = resolveCategory(reader, p.CategoryID);
      if (!category.ok()) return category.status();
      expense.CategoryID = category->ID;
      expense.Type = category->Name;
    }
    if (p.Amount > 0) expense.Amount = p.Amount;
    if (!p.Note.empty()) expense.Note = p.Note;
    if (p.Date) expense.Date = p.Date->In(0);
    expense.UpdatedAt = clock_->Now().In(0);
    auto saved = Writer.WithTx(tx).Save(expense);
    if (!saved.ok()) {
      return Status::Error(
          fmt::format("fail to update expense with params {} {}", Describe(p), saved.status().message()));
    }
    return Status::OK();
  });
  if (!st.ok()) return st;
  return id;
}

Status ExpenseWriterService::DeleteExpense(int64_t id) const {
  return db_.WithTransaction(db::TxMode::kWrite, [&](db::Conn& tx) -> Status {
    // This lookup is what reports an unknown id: an UPDATE that matches no row is no error, and
    // Delete hands back only the statement's status.
    auto found = findLive(Repository.WithTx(tx), id);
    if (!found.ok()) return found.status();
    Status deleted = Writer.WithTx(tx).Delete(id);
    if (!deleted.ok()) return Status::Error(fmt::format("fail to delete expense with id {} {}", id, deleted.message()));
    return Status::OK();
  });
}

}  // namespace quelmar::expense
