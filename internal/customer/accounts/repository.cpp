/*
 * Reads and appends rows of customer_accounts. A read turns the filter into one set of conditions,
 * uses it for both the count and the page query, and maps each row by column position. A write
 * inserts one row through the repository's Write and gives back a copy that carries the new id.
 */
#include "internal/customer/accounts/repository.h"

namespace quelmar::customer::accounts {

const db::SortColumns& CustomerAccountSortColumns() {
  // Built on the first call and kept for the whole run, so the returned reference stays valid for
  // callers that hold it.
  static const db::SortColumns columns = {
      {"id", "customer_accounts.id"},
      {"name", "customer_accounts.id"},
      {"email", "customer_accounts.id"},
      {"phone", "customer_accounts.id"},
  };
  return columns;
}

namespace {

db::Where Conditions(const CustomerAccountFilter& f) {
  db::Where where;
  where.Equal("customer_accounts.id", f.ID)
      .Equal("customer_accounts.customer_id", f.CustomerId)
      .Equal("customer_accounts.order_id", f.OrderId);
  where.Equal("customer_accounts.type", f.Type);
  // The writers store the booking time in UTC, so the instant is compared
  // as its UTC text whatever offset the client sent it in.
  if (f.Date) where.Add("customer_accounts.date = ?", {db::TimeBound(*f.Date, db::StoredIn::kUtc)});
  // An empty search would become "%%" and still drop rows where both columns are null, so it adds
  // no condition. "cred" becomes "%cred%" and finds "credit"; the pattern is bound twice, once for
  // each placeholder. The parentheses keep the OR together beside the other conditions.
  if (!f.Search.empty()) {
    const std::string like = "%" + f.Search + "%";
    where.Add("(customer_accounts.type LIKE ? OR customer_accounts.date LIKE ?)", {like, like});
  }
  return where;
}

}  // namespace

Result<CustomerAccountPage> CustomerAccountReader::FindBy(const CustomerAccountFilter& f, int64_t limit,
                                                          int64_t offset) const {
  const db::Where where = Conditions(f);
  // Only the exact text "asc" passes true, so an empty direction sorts descending.
  const std::string order = CustomerAccountSortColumns().OrderBy(
      f.OrderBy.empty() ? "id" : f.OrderBy, f.OrderDirection == "asc", "customer_accounts.id",
      "customer_accounts.id DESC");
  CustomerAccountPage page;
  const db::PageQuery q{.count = "SELECT COUNT(*) FROM customer_accounts" + where.Sql(),
                        .rows = "SELECT customer_accounts.id, customer_accounts.customer_id, customer_accounts.amount,"
                                " customer_accounts.type, customer_accounts.order_id, customer_accounts.date,"
                                " customer_accounts.created_at, customer_accounts.updated_at FROM customer_accounts" +
                                where.Sql() + order,
                        .params = where.params(),
                        .limit = limit,
                        .offset = offset,
                        .no_limit = db::NoLimit::kAtZeroOrLess};
  QUELMAR_RETURN_IF_ERROR(ReadPage(q, page.Accounts, page.Total, [](const db::Row& row) {
    // The indexes follow the SELECT list above: 0 is id, 4 is order_id, 7 is updated_at. A column
    // inserted in the middle shifts every later index.
    return CustomerAccounts{.ID = row.Int(0), .CustomerId = row.Int(1), .Amount = row.Double(2),
                            .Type = row.Text(3), .OrderId = row.Int(4), .Date = row.OptTime(5),
                            .CreatedAt = row.OptTime(6), .UpdatedAt = row.OptTime(7)};
  }));
  return page;
}

Result<CustomerAccounts> CustomerAccountsWriter::Save(const CustomerAccounts& in) const {
  CustomerAccounts saved = in;
  QUELMAR_RETURN_IF_ERROR(Write([&](db::Conn& c) -> Status {
    // The ID of `in` is not sent; the database assigns it. The seven columns, placeholders and
    // values must stay in the same order.
    auto id = c.Insert(
        "INSERT INTO customer_accounts (customer_id, amount, type, order_id, date, created_at, updated_at)"
        " VALUES (?, ?, ?, ?, ?, ?, ?)",
        {in.CustomerId, in.Amount, in.Type, in.OrderId, db::TimeValue(in.Date), db::TimeValue(in.CreatedAt),
         db::TimeValue(in.UpdatedAt)});
    if (!id.ok()) return id.status();
    saved.ID = *id;
    return Status::OK();
  }));
  return saved;
}

}  // namespace quelmar::customer::accounts
