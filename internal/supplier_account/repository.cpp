/*
 * Stores and reads the ledger rows of suppliers, whose amounts carry their sign, so that a balance
 * is a plain sum. Lists, sums and the updates by reference leave out rows whose deleted_at is set.
 * Each public method of the reader and writer runs its statements inside Read or Write, which hand
 * it the connection, and passes a failure on as a status. A page is read in two steps: first the
 * rows, then the suppliers and purchases they point to.
 */
#include "internal/supplier_account/repository.h"

namespace quelmar::supplier_account {

// Gives the factor that turns an entered amount into a ledger amount: 250 as kPayment becomes
// -250, as kPurchase it stays 250. A type outside the table gives 0, which would wipe out the
// amount if multiplied in unchecked.
int SignFor(std::string_view transaction_type) {
  static constexpr std::pair<std::string_view, int> kSigns[] = {
      {kPurchase, 1},        {kPayment, -1},           {kOpeningBalance, 1},
      {kReturn, -1},         {kAdjustmentIncrease, 1}, {kAdjustmentDecrease, -1},
  };
  for (const auto& [type, sign] : kSigns) {
    if (type == transaction_type) return sign;
  }
  return 0;
}

// Maps the sort names a request may use to the columns put into the SQL text, so a column becomes
// sortable by being added here. The map is built on the first call and shared afterwards.
const db::SortColumns& SupplierAccountSortColumns() {
  static const db::SortColumns columns = {
      {"id", "supplier_accounts.id"},
      {"date", "supplier_accounts.date"},
      {"amount", "supplier_accounts.amount"},
      {"transaction_type", "supplier_accounts.transaction_type"},
      {"created_at", "supplier_accounts.created_at"},
  };
  return columns;
}

namespace {

constexpr char kLive[] = "supplier_accounts.deleted_at IS NULL";

// Builds the condition that the count and the row query of a page share, starting from live rows
// and narrowing with each filter.
db::Where Conditions(const SupplierAccountFilter& f) {
  db::Where where(kLive);
  where.Equal("supplier_accounts.id", f.ID)
      .Equal("supplier_accounts.supplier_id", f.SupplierId)
      .Equal("supplier_accounts.reference_id", f.ReferenceId);
  // An empty list means no restriction by type; without this test it would become an IN with
  // nothing inside. Two types give two placeholders and two parameters.
  if (!f.TransactionType.empty()) {
    db::Params types(f.TransactionType.begin(), f.TransactionType.end());
    where.Add("supplier_accounts.transaction_type IN (" + db::Placeholders(types.size()) + ")", types);
  }
  // Ledger dates are written in UTC and days are midnights in UTC; an end
  // day is taken whole as "before the next midnight", so a row late in its
  // last second stays in its day.
  where.TimeRange("supplier_accounts.date", f.DateFrom, f.DateTo, db::StoredIn::kUtc, db::MidnightEnd::kAlways);
  if (!f.Search.empty()) {
    // The same pattern is bound seven times, once for each LIKE below, so another searched column
    // needs another entry in the list. The outer parentheses keep the alternatives together as one
    // condition beside the other filters.
    const std::string like = "%" + f.Search + "%";
    // The invoice references of soft-deleted purchases are searched too,
    // whatever the row's reference type.
    where.Add(
        "(supplier_accounts.transaction_type LIKE ? OR supplier_accounts.description LIKE ?"
        " OR supplier_accounts.payment_method LIKE ? OR CAST(supplier_accounts.reference_id AS TEXT) LIKE ?"
        " OR supplier_accounts.supplier_id IN (SELECT id FROM suppliers WHERE name LIKE ? OR code LIKE ?)"
        " OR supplier_accounts.reference_id IN (SELECT id FROM purchases WHERE invoice_reference LIKE ?))",
        {like, like, like, like, like, like, like});
  }
  return where;
}

// Columns are read by position, so these numbers must follow the column order of the SELECT in
// FindBy. The reference id and the times may be NULL and are read as optional values.
SupplierAccount ScanRow(const db::Row& row) {
  SupplierAccount r;
  r.ID = row.Int(0);
  r.SupplierId = row.Int(1);
  r.TransactionType = row.Text(2);
  r.ReferenceType = row.Text(3);
  r.ReferenceId = row.OptInt(4);
  r.Amount = row.Double(5);
  r.PaymentMethod = row.Text(6);
  r.Description = row.Text(7);
  r.Date = row.OptTime(8);
  r.CreatedAt = row.OptTime(9);
  r.UpdatedAt = row.OptTime(10);
  return r;
}

// The supplier and the purchase of each row of the page, each loaded in one
// statement for the page's ids.
Status LoadRelations(db::Conn& c, std::vector<SupplierAccount>& rows) {
  db::ById<SupplierAccount> by_supplier(rows, [](const SupplierAccount& r) { return r.SupplierId; });
  // Several rows of a page can share a supplier, so Each hands the one supplier found to all of
  // them. A row whose supplier is not found keeps its empty Supplier.
  QUELMAR_RETURN_IF_ERROR(db::QueryByIds(c, "SELECT id, name, code, phone FROM suppliers WHERE id IN ({ids})",
                                         by_supplier.ids(), [&](const db::Row& row) {
                                           by_supplier.Each(row.Int(0), [&](SupplierAccount& r) {
                                             r.Supplier = {row.Int(0), row.Text(1), row.Text(2), row.Text(3)};
                                           });
                                           return Status::OK();
                                         }));
  // Holds pointers into rows, so that vector must not grow or shrink while they are in use.
  // Collecting only rows with a reference id is what lets the key function below dereference it
  // without a test.
  std::vector<SupplierAccount*> referencing;
  for (SupplierAccount& r : rows) {
    if (r.ReferenceId) referencing.push_back(&r);
  }
  if (referencing.empty()) return Status::OK();
  db::ById<SupplierAccount*> by_purchase(referencing, [](SupplierAccount* r) { return *r->ReferenceId; });
  // There is no test of deleted_at here, so a row still shows the invoice of a purchase that was
  // soft-deleted later.
  return db::QueryByIds(c, "SELECT id, invoice_reference, invoice_amount, date FROM purchases WHERE id IN ({ids})",
                        by_purchase.ids(), [&](const db::Row& row) {
                          SupplierAccount::PurchaseRef purchase{row.Int(0), row.Text(1), row.Double(2),
                                                                row.OptTime(3)};
                          by_purchase.Each(row.Int(0), [&](SupplierAccount* r) { r->Purchase = purchase; });
                          return Status::OK();
                        });
}

// Reads the one number a sum query answers.
Result<double> QuerySum(db::Conn& c, std::string_view sql, const db::Params& params) {
  double sum = 0;
  QUELMAR_RETURN_IF_ERROR(c.Query(sql, params, [&](const db::Row& row) {
    sum = row.Double(0);
    return Status::OK();
  }));
  return sum;
}

// The text ends inside its WHERE clause, which lets SumBalanceBefore append a further condition.
// SUM over no rows is NULL, and COALESCE makes that 0 for a supplier without entries.
constexpr char kBalanceSql[] =
    "SELECT COALESCE(SUM(amount), 0) FROM supplier_accounts WHERE supplier_id = ? AND deleted_at IS NULL";

}  // namespace

Result<SupplierAccountPage> SupplierAccountReader::FindBy(const SupplierAccountFilter& f, int64_t limit,
                                                          int64_t offset) const {
  const db::Where where = Conditions(f);
  // Without a sort name the rows are ordered by id. Only the exact text "asc" sorts upwards; an
  // empty or differently written direction sorts downwards.
  const std::string order =
      SupplierAccountSortColumns().OrderBy(f.OrderBy.empty() ? "id" : f.OrderBy, f.OrderDirection == "asc",
                                           "supplier_accounts.id", "supplier_accounts.id DESC");
  // Both statements take the same condition and parameters, so Total counts the rows of the whole
  // filter and not just those of the page.
  const db::PageQuery q{
      .count = "SELECT COUNT(*) FROM supplier_accounts" + where.Sql(),
      .rows = "SELECT supplier_accounts.id, supplier_accounts.supplier_id, supplier_accounts.transaction_type,"
              " supplier_accounts.reference_type, supplier_accounts.reference_id, supplier_accounts.amount,"
              " supplier_accounts.payment_method, supplier_accounts.description, supplier_accounts.date,"
              " supplier_accounts.created_at, supplier_accounts.updated_at FROM supplier_accounts" +
              where.Sql() + order,
      .params = where.params(),
      .limit = limit,
      .offset = offset,
      .no_limit = db::NoLimit::kNever};
  SupplierAccountPage page;
  // The relations are loaded by a callback on the same connection, once the page's rows are there
  // to supply the ids.
  QUELMAR_RETURN_IF_ERROR(ReadPage(q, page.SupplierAccounts, page.Total, ScanRow,
                                   [&](db::Conn& c) { return LoadRelations(c, page.SupplierAccounts); }));
  return page;
}

// Adds up the signed amounts of one supplier: a purchase of 1000, a payment of -400 and a return
// of -100 leave 500 owed to the supplier. The callback can return only a status, so the sum leaves
// it through the captured variable.
Result<double> SupplierAccountReader::SumBalance(int64_t supplier_id) const {
  double sum = 0;
  QUELMAR_RETURN_IF_ERROR(Read([&](db::Conn& c) -> Status {
    auto found = QuerySum(c, kBalanceSql, {supplier_id});
    if (!found.ok()) return found.status();
    sum = *found;
    return Status::OK();
  }));
  return sum;
}

// The bound is exclusive: an entry dated exactly at `before` is not counted, so a statement
// starting at that moment can list it without counting it twice. Entries without a date are left
// out as well, since a comparison with NULL is not true.
Result<double> SupplierAccountReader::SumBalanceBefore(int64_t supplier_id, const ZonedTime& before) const {
  double sum = 0;
  QUELMAR_RETURN_IF_ERROR(Read([&](db::Conn& c) -> Status {
    auto found = QuerySum(c, std::string(kBalanceSql) + " AND date < ?",
                          {supplier_id, db::TimeBound(before, db::StoredIn::kUtc)});
    if (!found.ok()) return found.status();
    sum = *found;
    return Status::OK();
  }));
  return sum;
}

// Found tells a missing or soft-deleted purchase apart from one whose invoice is 0, so callers
// should test it before using the amounts.
Result<InvoiceAndPaid> SupplierAccountReader::PurchaseInvoiceAndPaid(int64_t purchase_id) const {
  InvoiceAndPaid out;
  QUELMAR_RETURN_IF_ERROR(Read([&](db::Conn& c) -> Status {
    QUELMAR_RETURN_IF_ERROR(c.Query("SELECT invoice_amount FROM purchases WHERE id = ? AND deleted_at IS NULL LIMIT 1",
                                    {purchase_id}, [&](const db::Row& row) {
                                      out.Invoice = row.Double(0);
                                      out.Found = true;
                                      return Status::OK();
                                    }));
    if (!out.Found) return Status::OK();
    // Payments are stored below zero, so the sign is turned here: rows of -300 and -200 give 500
    // paid. Returns and adjustments on the same purchase do not count as paid.
    auto paid = QuerySum(c,
                         "SELECT COALESCE(SUM(-amount), 0) FROM supplier_accounts WHERE reference_type = ?"
                         " AND reference_id = ? AND transaction_type = ? AND deleted_at IS NULL",
                         {kPurchaseReference, purchase_id, kPayment});
    if (!paid.ok()) return paid.status();
    out.Paid = *paid;
    return Status::OK();
  }));
  return out;
}

// A purchase of another supplier gives false just like a missing or deleted one, while a failed
// query comes back as an error and not as false.
Result<bool> SupplierAccountReader::IsLivePurchaseOf(int64_t purchase_id, int64_t supplier_id) const {
  bool live = false;
  QUELMAR_RETURN_IF_ERROR(Read([&](db::Conn& c) -> Status {
    auto n = c.QueryInt("SELECT COUNT(*) FROM purchases WHERE id = ? AND supplier_id = ? AND deleted_at IS NULL",
                        {purchase_id, supplier_id});
    if (!n.ok()) return n.status();
    live = *n > 0;
    return Status::OK();
  }));
  return live;
}

// Inserts when the ID is 0 and otherwise overwrites the row with that ID. The update writes every
// column, the creation and deletion times included, so the caller must pass the complete row and
// not just its changed fields. The result is the input with its ID filled in, not a row read back.
Result<SupplierAccount> SupplierAccountWriter::Save(const SupplierAccount& in) const {
  SupplierAccount saved = in;
  QUELMAR_RETURN_IF_ERROR(Write([&](db::Conn& c) -> Status {
    const db::Params values = {in.SupplierId,         in.TransactionType,           in.ReferenceType,
                               in.ReferenceId,        in.Amount,                    in.PaymentMethod,
                               in.Description,        db::TimeValue(in.Date),       db::TimeValue(in.CreatedAt),
                               db::TimeValue(in.UpdatedAt), db::TimeValue(in.DeletedAt)};
    if (in.ID == 0) {
      auto id = c.Insert(
          "INSERT INTO supplier_accounts (supplier_id, transaction_type, reference_type, reference_id, amount,"
          " payment_method, description, date, created_at, updated_at, deleted_at)"
          " VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
          values);
      if (!id.ok()) return id.status();
      saved.ID = *id;
      return Status::OK();
    }
    // The values stand in the order of the SET list, and the id comes last because its placeholder
    // is in the WHERE clause.
    db::Params params = values;
    params.emplace_back(in.ID);
    return c.Exec(
                "UPDATE supplier_accounts SET supplier_id = ?, transaction_type = ?, reference_type = ?,"
                " reference_id = ?, amount = ?, payment_method = ?, description = ?, date = ?, created_at = ?,"
                " updated_at = ?, deleted_at = ? WHERE id = ?",
                params)
        .status();
  }));
  return saved;
}

// Marks the live rows of the reference as deleted, payments included, since the type is not
// tested. One stamp serves both columns, and rows deleted earlier keep their first deletion time.
Status SupplierAccountWriter::SoftDeleteByReference(std::string_view reference_type, int64_t reference_id) const {
  return Write([&](db::Conn& c) -> Status {
    const std::string now = c.NowStamp();
    return c.Exec(
                "UPDATE supplier_accounts SET deleted_at = ?, updated_at = ?"
                " WHERE reference_type = ? AND reference_id = ? AND deleted_at IS NULL",
                {now, now, reference_type, reference_id})
        .status();
  });
}

// Writes the amount as given, so the caller must apply the sign first. The type keeps other rows
// of the same reference apart: changing a purchase from 1000 to 1200 leaves its payment of -400 as
// it is.
Status SupplierAccountWriter::UpdateReferenceAmount(std::string_view reference_type, int64_t reference_id,
                                                    std::string_view transaction_type, double amount) const {
  return Write([&](db::Conn& c) -> Status {
    return c.Exec(
                "UPDATE supplier_accounts SET amount = ?, updated_at = ?"
                " WHERE reference_type = ? AND reference_id = ? AND transaction_type = ? AND deleted_at IS NULL",
                {amount, c.NowStamp(), reference_type, reference_id, transaction_type})
        .status();
  });
}

// Moves the live rows of the reference whatever their type. A purchase of 1000 and its payment of
// -400 go together, so 600 leaves the old supplier's balance and joins the new one's.
Status SupplierAccountWriter::UpdateReferenceSupplier(std::string_view reference_type, int64_t reference_id,
                                                      int64_t supplier_id) const {
  return Write([&](db::Conn& c) -> Status {
    return c.Exec(
                "UPDATE supplier_accounts SET supplier_id = ?, updated_at = ?"
                " WHERE reference_type = ? AND reference_id = ? AND deleted_at IS NULL",
                {supplier_id, c.NowStamp(), reference_type, reference_id})
        .status();
  });
}

// The array is static, so the returned span stays valid after the call.
std::span<const std::string_view> SupplierAccountIndexes() {
  // A supplier's live amounts read from the index alone: its balance, and
  // the balances of every supplier summed in index order. A supplier's rows
  // in date order: its statement read without a sort.
  static constexpr std::string_view kIndexes[] = {
      "CREATE INDEX IF NOT EXISTS idx_supplier_accounts_supplier_live_amount"
      " ON supplier_accounts (supplier_id, deleted_at, amount)",
      "CREATE INDEX IF NOT EXISTS idx_supplier_accounts_supplier_date ON supplier_accounts (supplier_id, date)",
  };
  return kIndexes;
}

}  // namespace quelmar::supplier_account
