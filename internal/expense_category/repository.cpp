/*
 * Reads and writes category rows through SQL with bound parameters. The lookups and the list share
 * one column list and one row scanner, and the list uses one set of conditions for both its count
 * and its rows. Each failure is wrapped with the name of the operation, so the service can pass it
 * on or test its kind.
 */
#include "internal/expense_category/repository.h"

namespace quelmar::expense_category {

namespace {

// ScanCategory reads these columns by position, so the two change together. The text stops before
// any WHERE, and what callers append must start with a space.
constexpr char kColumns[] =
    "SELECT expense_categories.id, expense_categories.name, expense_categories.active, expense_categories.priority,"
    " expense_categories.created_at, expense_categories.updated_at FROM expense_categories";

db::Where Conditions(const ExpenseCategoryFilter& f) {
  db::Where where;
  // Every id but 0 narrows, a negative one to no category.
  if (f.ID != 0) where.Add("expense_categories.id = ?", {f.ID});
  where.Contains("expense_categories.name", f.Name).Equal("expense_categories.active", f.Active);
  // Presence decides here, not the value: a filter of 0 lists the categories with priority 0,
  // whereas an ID of 0 means no condition.
  if (f.Priority) where.Add("expense_categories.priority = ?", {*f.Priority});
  // The search is a second condition on the name: both must be found in it.
  where.Contains("expense_categories.name", f.Search);
  return where;
}

// The indexes follow kColumns and the values follow the member order of ExpenseCategory, so a
// column added in the middle shifts both.
ExpenseCategory ScanCategory(const db::Row& row) {
  return {row.Int(0), row.Text(1), row.Bool(2), row.Int(3), row.OptText(4), row.OptText(5)};
}

}  // namespace

// Maps the sort keys a request may name to columns. The same six keys stand in the enum of the
// list's query schema, so a new key has to be added in both places.
const db::SortColumns& ExpenseCategorySortColumns() {
  static const db::SortColumns columns = {
      {"id", "expense_categories.id"},
      {"name", "expense_categories.name"},
      {"active", "expense_categories.active"},
      {"priority", "expense_categories.priority"},
      {"created_at", "expense_categories.created_at"},
      {"updated_at", "expense_categories.updated_at"},
  };
  return columns;
}

Result<ExpenseCategoryPage> ExpenseCategoryReaderRepository::FindBy(const ExpenseCategoryFilter& f, int64_t limit,
                                                                    int64_t offset) const {
  const db::Where where = Conditions(f);
  // Everything but exactly "desc" ascends, the empty text included. Without a known key the last
  // argument applies, and the id parts equal priorities: ids 1, 2 and 3 with priorities 5, 0 and 0
  // come out as 2, 3, 1.
  const std::string order =
      ExpenseCategorySortColumns().OrderBy(f.OrderBy, f.OrderDirection != "desc", "expense_categories.id",
                                           "expense_categories.priority ASC, expense_categories.id ASC");
  ExpenseCategoryPage page;
  // Both statements carry the same conditions, so one parameter list serves them in the same
  // order. The count has no page, which makes Total every match.
  const db::PageQuery q{.count = "SELECT COUNT(*) FROM expense_categories" + where.Sql(),
                        .rows = std::string(kColumns) + where.Sql() + order,
                        .params = where.params(),
                        .limit = limit,
                        .offset = offset,
                        .no_limit = db::NoLimit::kAtZeroOrLess,
                        .count_error = "failed to count expense categories",
                        .rows_error = "failed to find expense categories"};
  QUELMAR_RETURN_IF_ERROR(ReadPage(q, page.Categories, page.Total, ScanCategory));
  return page;
}

Result<ExpenseCategory> ExpenseCategoryReaderRepository::FindByID(int64_t id) const {
  std::optional<ExpenseCategory> found;
  Status st = Read([&](db::Conn& c) -> Status {
    return c.Query(std::string(kColumns) + " WHERE expense_categories.id = ? LIMIT 1", {id}, [&](const db::Row& row) {
      found = ScanCategory(row);
      return Status::OK();
    });
  });
  // A query that matches nothing still succeeds, so the empty result becomes an error here.
  // UpdateExpenseCategory tests for this kind to tell a missing category from a failed lookup.
  if (st.ok() && !found) st = Status::Of(db::kNoRows);
  if (!st.ok()) return st.Wrap("failed to find expense category by id");
  return *found;
}

Result<std::optional<ExpenseCategory>> ExpenseCategoryReaderRepository::FindByName(const std::string& name) const {
  std::optional<ExpenseCategory> found;
  Status st = Read([&](db::Conn& c) -> Status {
    return c.Query(std::string(kColumns) + " WHERE expense_categories.name = ? LIMIT 1", {name},
                   [&](const db::Row& row) {
                     found = ScanCategory(row);
                     return Status::OK();
                   });
  });
  if (!st.ok()) return st.Wrap("failed to find expense category by name");
  // Here an empty result is a proper answer, not an error: CheckNameFree takes it to mean that the
  // name is free.
  return found;
}

Result<ExpenseCategory> ExpenseCategoryWriterRepository::Create(const ExpenseCategory& in) const {
  ExpenseCategory saved = in;
  Status st = Write([&](db::Conn& c) -> Status {
    auto id = c.Insert("INSERT INTO expense_categories (name, active, priority) VALUES (?, ?, ?)",
                       {in.Name, in.Active, in.Priority});
    if (!id.ok()) return id.status();
    // The ID must be set before the query below, which uses it to read back the row just inserted
    // on the same connection.
    saved.ID = *id;
    // The stamps the database gave the row.
    return c.Query("SELECT created_at, updated_at FROM expense_categories WHERE id = ?", {saved.ID},
                   [&](const db::Row& row) {
                     saved.CreatedAt = row.OptText(0);
                     saved.UpdatedAt = row.OptText(1);
                     return Status::OK();
                   });
  });
  if (!st.ok()) return st.Wrap("failed to create expense category");
  return saved;
}

// Overwrites the stamps too, so the record should come from a read: one built afresh, with absent
// stamps, would set both columns to NULL.
Result<ExpenseCategory> ExpenseCategoryWriterRepository::Update(const ExpenseCategory& in) const {
  Status st = Write([&](db::Conn& c) -> Status {
    return c
        .Exec(
            "UPDATE expense_categories SET name = ?, active = ?, priority = ?, created_at = ?, updated_at = ?"
            " WHERE id = ?",
            {in.Name, in.Active, in.Priority, in.CreatedAt, in.UpdatedAt, in.ID})
        .status();
  });
  if (!st.ok()) return st.Wrap("failed to update expense category");
  return in;
}

Status ExpenseCategoryWriterRepository::Delete(int64_t id) const {
  return Write([&](db::Conn& c) -> Status {
           return c.Exec("DELETE FROM expense_categories WHERE id = ?", {id}).status();
         })
      .Wrap("failed to delete expense category");
}

}  // namespace quelmar::expense_category
