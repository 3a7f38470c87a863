/*
 * Applies the category rules between the endpoints and the repositories, and renders the answers
 * as JSON. A list is one read, while creation and update each run their checks and their write
 * inside one write transaction, with reader and writer bound to it through WithTx. The result is
 * kept in a variable outside the transaction's callback and answered only once the transaction
 * reports success.
 */
#include "internal/expense_category/service.h"

#include <fmt/format.h>

#include "internal/core/describe.h"
#include "internal/core/timefmt.h"

namespace quelmar::expense_category {

namespace {

// A stored stamp in RFC 3339: the database's default stamp has no offset
// and is UTC; an empty text or one that is no date-time is the zero time.
std::string StampText(const std::optional<std::string>& stored) {
  // A NULL stamp also becomes the zero time, so both JSON members hold text and never null.
  if (!stored) return FormatRfc3339OrZero(std::nullopt);
  auto t = ParseStoredTime(*stored);
  return FormatRfc3339OrZero(t.ok() ? std::optional<ZonedTime>(*t) : std::nullopt);
}

}  // namespace

void ExpenseCategoryAnswer::ToJson(httpkit::JsonWriter& w) const {
  w.BeginObject();
  w.Member("id", row.ID).Member("name", row.Name).Member("active", row.Active).Member("priority", row.Priority);
  w.Member("created_at", StampText(row.CreatedAt)).Member("updated_at", StampText(row.UpdatedAt));
  w.EndObject();
}

void ExpenseCategoryResponse::ToJson(httpkit::JsonWriter& w) const {
  // Each row is wrapped as an ExpenseCategoryAnswer, so list entries look like single categories.
  // Total is the count of all matches: with 25 matches and a limit of 10 it is 25 beside ten
  // entries.
  w.Value(httpkit::ListOf<ExpenseCategoryAnswer>("categories", Page.Categories, Page.Total));
}

std::string Describe(const SaveExpenseCategoryParams& p) {
  return quelmar::Describe("service.SaveExpenseCategoryParams")
      .Field("Name", p.Name)
      .Field("Active", p.Active)
      .Field("Priority", p.Priority)
      .Done();
}

std::string Describe(const UpdateExpenseCategoryParams& p) {
  return quelmar::Describe("service.UpdateExpenseCategoryParams")
      .Field("ID", p.ID)
      .Field("Name", p.Name)
      .Field("Active", p.Active)
      .Field("Priority", p.Priority)
      .Done();
}

// Looks for the name without regard to whose it is, so a category's own row counts as taken. A
// failed lookup is returned as an error and not mistaken for a free name.
Status ExpenseCategoryService::CheckNameFree(const ExpenseCategoryReaderRepository& reader, const std::string& name) {
  auto found = reader.FindByName(name);
  if (!found.ok()) return found.status().Wrap("failed to check existing expense category");
  if (found->has_value()) {
    return Status::Coded(ErrExpenseCategoryAlreadyExists, 0,
                         fmt::format("{}: expense category with name '{}' already exists",
                                     ErrExpenseCategoryAlreadyExists.text, name));
  }
  return Status::OK();
}

Result<ExpenseCategoryResponse> ExpenseCategoryService::GetExpenseCategories(const ExpenseCategoryFilter& filter,
                                                                             int64_t limit, int64_t offset) const {
  auto page = reader.FindBy(filter, limit, offset);
  if (!page.ok()) return page.status().Wrap("failed to get expense categories");
  return ExpenseCategoryResponse{std::move(page).value()};
}

Result<ExpenseCategoryAnswer> ExpenseCategoryService::CreateExpenseCategory(const SaveExpenseCategoryParams& p) const {
  // The test and the insert share one write transaction, so two creations
  // of one name cannot both pass the test; the unique key stays the last
  // guard.
  ExpenseCategory stored;
  Status st = db_.WithTransaction(db::TxMode::kWrite, [&](db::Conn& tx) -> Status {
    QUELMAR_RETURN_IF_ERROR(CheckNameFree(reader.WithTx(tx), p.Name));
    ExpenseCategory row;
    row.Name = p.Name;
    // Only absence takes the default: an explicit false is stored as false.
    row.Active = p.Active.value_or(true);
    row.Priority = p.Priority.value_or(0);
    auto created = writer.WithTx(tx).Create(row);
    if (!created.ok()) return created.status();
    stored = std::move(created).value();
    return Status::OK();
  });
  if (!st.ok()) return st;
  return ExpenseCategoryAnswer{std::move(stored)};
}

Result<ExpenseCategoryAnswer> ExpenseCategoryService::UpdateExpenseCategory(
    const UpdateExpenseCategoryParams& p) const {
  ExpenseCategory category;
  Status st = db_.WithTransaction(db::TxMode::kWrite, [&](db::Conn& tx) -> Status {
    // The row is read first because it supplies what the request leaves out, and the stamps that
    // Update writes back.
    auto found = reader.WithTx(tx).FindByID(p.ID);
    if (!found.ok()) {
      // Only a missing row is "not found"; a lookup that fails is the server's.
      if (!found.status().Is(db::kNoRows)) return found.status();
      return Status::Coded(ErrExpenseCategoryNotFound, 0,
                           fmt::format("{}: {}", ErrExpenseCategoryNotFound.text, found.status().message()));
    }
    category = std::move(found).value();
    // An unchanged name skips the check, which would otherwise find this very row and refuse the
    // update. The comparison has to come before the assignment below, which makes both names
    // equal.
    if (p.Name != category.Name) QUELMAR_RETURN_IF_ERROR(CheckNameFree(reader.WithTx(tx), p.Name));
    category.Name = p.Name;
    // For a stored category that is active with priority 5, a body with priority 0 and no "active"
    // leaves it active and sets the priority to 0.
    if (p.Active) category.Active = *p.Active;
    if (p.Priority) category.Priority = *p.Priority;
    auto written = writer.WithTx(tx).Update(category);
    if (!written.ok()) return written.status();
    return Status::OK();
  });
  if (!st.ok()) return st;
  return ExpenseCategoryAnswer{std::move(category)};
}

}  // namespace quelmar::expense_category
