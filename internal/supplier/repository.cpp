/*
 * Reads suppliers with their ledger balances and saves single supplier rows. FindBy turns the
 * filter into a WHERE clause shared by the count and the page, then gets the balances in one of
 * two ways: joined into the query when they decide the order, or summed afterwards for the page's
 * suppliers. Both ways have to give the same balance, so their two ledger queries must keep the
 * same condition on deleted rows.
 */
#include "internal/supplier/repository.h"

namespace quelmar::supplier {

// Built on the first call and kept for the life of the program, so pointers from Find stay valid.
// The key total_balance names an alias, not a column of suppliers; it exists just in the query
// that FindBy builds for that sort.
const db::SortColumns& SupplierSortColumns() {
  static const db::SortColumns columns = {
      {"id", "suppliers.id"},
      {"code", "suppliers.code"},
      {"name", "suppliers.name"},
      {"email", "suppliers.email"},
      {"phone", "suppliers.phone"},
      {"address", "suppliers.address"},
      {"created_at", "suppliers.created_at"},
      {"updated_at", "suppliers.updated_at"},
      {"total_balance", "total_balance"},
  };
  return columns;
}

namespace {

// ScanSupplier reads these columns by position, so the order here and the indexes there must
// change together.
constexpr char kColumns[] =
    "SELECT suppliers.id, suppliers.name, suppliers.code, suppliers.email, suppliers.phone, suppliers.address,"
    " suppliers.created_at, suppliers.updated_at";

// Every supplier's balance, summed from the live ledger rows in the order of
// the index on (supplier_id, deleted_at, amount).
constexpr char kAllBalances[] =
    "SELECT supplier_id, SUM(amount) AS total FROM supplier_accounts WHERE deleted_at IS NULL"
    " GROUP BY supplier_id";

// The balances of a page's suppliers only.
constexpr char kBalancesOfIds[] =
    "SELECT supplier_id, SUM(amount) FROM supplier_accounts WHERE supplier_id IN ({ids}) AND deleted_at IS NULL"
    " GROUP BY supplier_id";

db::Where Conditions(const SupplierFilter& f) {
  db::Where where;
  where.Equal("suppliers.id", f.ID)
      .Contains("suppliers.name", f.Name)
      .Contains("suppliers.email", f.Email)
      .Contains("suppliers.phone", f.Phone)
      .Contains("suppliers.code", f.Code);
  // The parentheses keep the OR terms one condition beside the other filters. The six placeholders
  // take their values in order: the text itself twice, then the pattern four times, "ac" becoming
  // "%ac%".
  if (!f.Search.empty()) {
    const std::string like = "%" + f.Search + "%";
    // The id column compares the text as a number ("12" finds supplier 12);
    // the code is compared whole.
    where.Add(
        "(suppliers.id = ? OR suppliers.code = ? OR suppliers.name LIKE ? OR suppliers.email LIKE ?"
        " OR suppliers.phone LIKE ? OR suppliers.address LIKE ?)",
        {f.Search, f.Search, like, like, like, like});
  }
  return where;
}

Supplier ScanSupplier(const db::Row& row) {
  Supplier s;
  s.ID = row.Int(0);
  s.Name = row.Text(1);
  s.Code = row.Text(2);
  s.Email = row.Text(3);
  s.Phone = row.Text(4);
  s.Address = row.Text(5);
  s.CreatedAt = row.OptTime(6);
  s.UpdatedAt = row.OptTime(7);
  // The ninth column is there just when the list is sorted by balance. Otherwise the balance stays
  // 0 until LoadBalances fills it.
  if (row.size() > 8) s.TotalBalance = row.Double(8);
  return s;
}

// The balances of the page's suppliers, summed for them alone.
Status LoadBalances(db::Conn& c, std::vector<Supplier>& suppliers) {
  db::ById<Supplier> by_id(suppliers, [](const Supplier& s) { return s.ID; });
  return db::QueryByIds(c, kBalancesOfIds, by_id.ids(), [&](const db::Row& row) {
    // A supplier without live ledger rows gets no group in the result and so keeps its 0.
    by_id.Each(row.Int(0), [&](Supplier& s) { s.TotalBalance = row.Double(1); });
    return Status::OK();
  });
}

}  // namespace

const std::string* SupplierReaderRepository::mapSortField(std::string_view key) const {
  return SupplierSortColumns().Find(key);
}

Result<SupplierPage> SupplierReaderRepository::FindBy(const SupplierFilter& f, int64_t limit, int64_t offset) const {
  const db::Where where = Conditions(f);
  // Only a sort by balance needs every supplier's balance; any other order
  // sums the ledger for the page's suppliers alone.
  const std::string* column = mapSortField(f.OrderBy);
  const bool by_balance = column != nullptr && *column == "total_balance";
  // The id settles ties between equal sort values, so that pages do not overlap or skip suppliers;
  // the last argument is the order for an unknown key.
  const std::string order =
      SupplierSortColumns().OrderBy(f.OrderBy, f.OrderDirection == "asc", "suppliers.id", "suppliers.id DESC");
  std::string rows = kColumns;
  if (by_balance) {
    // The LEFT JOIN keeps suppliers that have no ledger rows, and COALESCE turns their NULL into 0
    // so that they sort as a zero balance.
    rows += std::string(", COALESCE(balances.total, 0) AS total_balance FROM suppliers LEFT JOIN (") + kAllBalances +
            ") AS balances ON balances.supplier_id = suppliers.id";
  } else {
    rows += " FROM suppliers";
  }
  // The count can leave out the join because the balances hold one row per supplier and so never
  // multiply the rows. The joined query has no placeholders of its own, so the same parameters fit
  // both statements.
  const db::PageQuery q{.count = "SELECT COUNT(*) FROM suppliers" + where.Sql(),
                        .rows = rows + where.Sql() + order,
                        .params = where.params(),
                        .limit = limit,
                        .offset = offset,
                        .no_limit = db::NoLimit::kNever};
  SupplierPage page;
  QUELMAR_RETURN_IF_ERROR(ReadPage(q, page.Suppliers, page.Total, ScanSupplier, [&](db::Conn& c) {
    return by_balance ? Status::OK() : LoadBalances(c, page.Suppliers);
  }));
  return page;
}

// The caller's supplier is left unchanged; the new ID goes into the returned copy.
Result<Supplier> SupplierWriter::Save(const Supplier& in) const {
  Supplier saved = in;
  QUELMAR_RETURN_IF_ERROR(Write([&](db::Conn& c) -> Status {
    db::Params params = {in.Name, in.Code, in.Email, in.Phone, in.Address, db::TimeValue(in.CreatedAt),
                         db::TimeValue(in.UpdatedAt)};
    if (in.ID == 0) {
      auto id = c.Insert(
          "INSERT INTO suppliers (name, code, email, phone, address, created_at, updated_at)"
          " VALUES (?, ?, ?, ?, ?, ?, ?)",
          params);
      if (!id.ok()) return id.status();
      saved.ID = *id;
      return Status::OK();
    }
    // The id comes last to match the WHERE placeholder, after the seven column values. The number
    // of rows changed is not looked at, so a caller has to know that the row exists, as UpdateOn
    // does by reading it first.
    params.emplace_back(in.ID);
    return c.Exec(
                "UPDATE suppliers SET name = ?, code = ?, email = ?, phone = ?, address = ?, created_at = ?,"
                " updated_at = ? WHERE id = ?",
                params)
        .status();
  }));
  return saved;
}

}  // namespace quelmar::supplier
