/*
 * Reads and writes purchases together with their lines, payments and users. A list read turns the
 * filter into one set of conditions for both the count and the rows, then loads each relation for
 * the whole page with a query by ids and hands the results out to the purchases. The summary adds
 * up purchases and supplier payments separately over the same dates. Payments are read from the
 * supplier ledger, with their sign turned. A save stores the purchase before its lines, which need
 * its id, and a deletion only stamps deleted_at.
 */
#include "internal/purchase/repository.h"

#include <fmt/format.h>

#include "internal/supplier_account/repository.h"
#include "internal/warehouse/errors.h"

namespace quelmar::purchase {

namespace {

// What a purchase's live ledger payments add up to (positive), for the sort
// by the paid total: one indexed sum per purchase of the page's order.
constexpr char kPaidTotal[] =
    "(SELECT COALESCE(SUM(-supplier_accounts.amount), 0) FROM supplier_accounts"
    " WHERE supplier_accounts.reference_type = 'purchase' AND supplier_accounts.reference_id = purchases.id"
    " AND supplier_accounts.transaction_type = 'payment' AND supplier_accounts.deleted_at IS NULL)";

// Shared by the sort table and FindBy, which compares the requested key with it to choose the
// default direction; the two must use the same text.
constexpr char kPaidTotalKey[] = "total_paid_to_supplier";

}  // namespace

// The sort keys a request may name, each with the SQL it stands for. Some columns answer to two
// keys, such as "date" and "purchase_date". The supplier name keys work only in a query that has
// kSupplierJoin, which FindBy puts into its row query with or without a search. The table is built
// once, on first use.
const db::SortColumns& PurchaseSortColumns() {
  static const db::SortColumns columns = {
      {"id", "purchases.id"},
      {"vat", "purchases.vat"},
      {"date", "purchases.date"},
      {"purchase_date", "purchases.date"},
      {"type", "purchases.type"},
      {"status", "purchases.status"},
      {"user_id", "purchases.user_id"},
      {"supplier_id", "purchases.supplier_id"},
      {"created_at", "purchases.created_at"},
      {"updated_at", "purchases.updated_at"},
      {"shipping_cost", "purchases.shipping_cost"},
      {"invoice_amount", "purchases.invoice_amount"},
      {"invoice_reference", "purchases.invoice_reference"},
      {"supplier.name", "suppliers.name"},
      {"supplier_name", "suppliers.name"},
      {kPaidTotalKey, kPaidTotal},
  };
  return columns;
}

namespace {

// The system writes purchase dates (and the ledger dates of their payments)
// in UTC. As in the sales-order list, an end at midnight is the whole day
// only when a start is given too.
void AddDates(db::Where& where, std::string_view column, const PurchaseOrderFilter& f) {
  where.TimeRange(column, f.DateFrom, f.DateTo, db::StoredIn::kUtc, db::MidnightEnd::kWhenBothBounds);
}

// The joins a search needs: it matches the supplier's name and the names of
// the products of the purchase's lines.
constexpr char kSearchJoins[] =
    " LEFT JOIN purchase_items ON purchase_items.purchase_id = purchases.id"
    " LEFT JOIN products ON products.id = purchase_items.product_id";
// A LEFT JOIN, so a purchase without a matching supplier stays in the list. The count without a
// search leaves this join out, which agrees with the rows as long as a supplier id names at most
// one row.
constexpr char kSupplierJoin[] = " LEFT JOIN suppliers ON suppliers.id = purchases.supplier_id";

// Builds the WHERE clause and its parameters for both the count and the rows of the list. The
// search condition names `suppliers` and `products`, so with a search text the query must contain
// kSupplierJoin and kSearchJoins; the other conditions need `purchases` alone.
db::Where Conditions(const PurchaseOrderFilter& f) {
  db::Where where("purchases.deleted_at IS NULL");
  where.Equal("purchases.id", f.ID).Equal("purchases.supplier_id", f.SupplierID).Equal("purchases.user_id", f.UserID);
  // EXISTS instead of a join keeps one row per purchase: a product on three lines of a purchase
  // would otherwise list it three times, and the count without a search has no DISTINCT to correct
  // that. Zero or a negative id means no product condition.
  if (f.ProductID > 0) {
    where.Add(
        "EXISTS (SELECT 1 FROM purchase_items AS line WHERE line.purchase_id = purchases.id AND line.product_id = ?)",
        {f.ProductID});
  }
  where.Contains("purchases.invoice_reference", f.InvoiceReference);
  // Ids must match whole, the other columns in part: "12" finds the purchase with id 12 but does
  // not match 112 as an id, while an invoice amount of 3120 matches. The three plain values and
  // five patterns are bound in the order of the placeholders.
  if (!f.Search.empty()) {
    const std::string& s = f.Search;
    const std::string like = "%" + s + "%";
    // The ids are compared with the text itself: the columns' integer
    // affinity turns digits into a number, and anything else matches none.
    where.Add(
        "(purchases.id = ? OR purchases.supplier_id = ? OR purchases.user_id = ?"
        " OR purchases.invoice_reference LIKE ? OR purchases.shipping_cost LIKE ? OR purchases.invoice_amount LIKE ?"
        " OR suppliers.name LIKE ? OR products.name LIKE ?)",
        {s, s, s, like, like, like, like, like});
  }
  AddDates(where, "purchases.date", f);
  return where;
}

// ScanPurchase reads these by position: 0 to 12 are the purchase's own columns, 13 to 15 the
// supplier's. A column added or moved here must be added or moved there too.
constexpr char kPurchaseColumns[] =
    "SELECT purchases.id, purchases.supplier_id, purchases.user_id, purchases.type, purchases.invoice_reference,"
    " purchases.invoice_amount, purchases.shipping_cost, purchases.status, purchases.date, purchases.vat,"
    " purchases.created_at, purchases.updated_at, purchases.deleted_at, suppliers.id, suppliers.name, suppliers.code";

// Fills the purchase's own fields and its supplier from one row of kPurchaseColumns. Lines,
// payments and the user are left to LoadRelations.
Purchase ScanPurchase(const db::Row& row) {
  Purchase p;
  p.ID = row.Int(0);
  p.SupplierId = row.Int(1);
  p.UserId = row.Int(2);
  p.Type = row.Text(3);
  p.InvoiceReference = row.Text(4);
  p.InvoiceAmount = row.Double(5);
  p.ShippingCost = row.Double(6);
  p.Status = row.Text(7);
  p.Date = row.OptTime(8);
  p.Vat = row.Double(9);
  p.CreatedAt = row.OptTime(10);
  p.UpdatedAt = row.OptTime(11);
  p.DeletedAt = row.OptTime(12);
  p.Supplier.ID = row.Int(13);
  p.Supplier.Name = row.Text(14);
  p.Supplier.Code = row.Text(15);
  return p;
}

// Reads the live lines of all the given purchases and appends each to its purchase, in line id
// order. It only appends, and LoadRelations does not clear the lines, so the purchases must arrive
// without any. The joins do not look at deleted_at, so a line keeps showing the name of a product
// or warehouse that was soft-deleted later.
Status LoadLines(db::Conn& c, const db::ById<Purchase>& by_id) {
  return db::QueryByIds(
      c,
      "SELECT purchase_items.id, purchase_items.purchase_id, purchase_items.product_id, purchase_items.qty,"
      " purchase_items.unit_cost_price, purchase_items.option_id, purchase_items.option_name,"
      " purchase_items.option_value_id, purchase_items.option_value, purchase_items.warehouse_id,"
      " purchase_items.created_at, purchase_items.updated_at, products.id, products.name, warehouses.id,"
      " warehouses.name, warehouses.location, warehouses.priority, warehouses.is_active"
      " FROM purchase_items"
      " LEFT JOIN products ON products.id = purchase_items.product_id"
      " LEFT JOIN warehouses ON warehouses.id = purchase_items.warehouse_id"
      " WHERE purchase_items.purchase_id IN ({ids}) AND purchase_items.deleted_at IS NULL ORDER BY purchase_items.id",
      by_id.ids(), [&](const db::Row& row) {
        // Read by position: 0 to 11 are the line's columns, 12 and 13 the product's, 14 to 18 the
        // warehouse's.
        PurchaseItem item;
        item.ID = row.Int(0);
        item.PurchaseId = row.Int(1);
        item.ProductId = row.Int(2);
        item.Qty = row.Double(3);
        item.UnitCostPrice = row.Double(4);
        item.OptionId = row.Int(5);
        item.OptionName = row.Text(6);
        item.OptionValueId = row.Int(7);
        item.OptionValue = row.Text(8);
        item.WarehouseId = row.Int(9);
        item.CreatedAt = row.OptTime(10);
        item.UpdatedAt = row.OptTime(11);
        item.Product.ID = row.Int(12);
        item.Product.Name = row.Text(13);
        item.Warehouse = {row.Int(14), row.Text(15), row.Text(16), row.Int(17), row.Bool(18)};
        by_id.Each(item.PurchaseId, [&](Purchase& p) { p.PurchaseItems.push_back(item); });
        return Status::OK();
      });
}

// The ledger's payments of the page's purchases replace whatever payment
// list they had; manual payments that reference a purchase count like its
// own.
Status LoadLedgerPayments(db::Conn& c, const db::ById<Purchase>& by_id) {
  // The two values at the end of this call fill the placeholders that follow {ids}, the reference
  // type first and the transaction type second.
  return db::QueryByIds(
      c,
      "SELECT id, reference_id, amount, payment_method, description, date FROM supplier_accounts"
      " WHERE reference_id IN ({ids}) AND reference_type = ? AND transaction_type = ? AND deleted_at IS NULL"
      " ORDER BY id",
      by_id.ids(),
      [&](const db::Row& row) {
        PurchasePayment payment;
        payment.ID = row.Int(0);
        payment.PurchaseId = row.Int(1);
        // The ledger amount changes sign here: an entry of -250 becomes a payment of 250 and
        // raises the paid total by 250.
        payment.Amount = -row.Double(2);
        payment.PaymentMethodName = row.Text(3);
        payment.Description = row.Text(4);
        // This is the entry's ledger date, the same column the summary's date range is applied to.
        payment.CreatedAt = row.OptTime(5);
        by_id.Each(payment.PurchaseId, [&](Purchase& p) {
          p.PurchasePayments.push_back(payment);
          p.TotalPaidToSupplier += payment.Amount;
        });
        return Status::OK();
      },
      {supplier_account::kPurchaseReference, supplier_account::kPayment});
}

// Sets the user of each purchase on the page. Grouping by UserId lets one row serve several
// purchases: if purchases 4 and 9 both belong to user 2, the single row of user 2 fills both. A
// UserId without a row leaves `User` as it was.
Status LoadUsers(db::Conn& c, std::vector<Purchase>& page) {
  db::ById<Purchase> by_user(page, [](const Purchase& p) { return p.UserId; });
  return db::QueryByIds(c, "SELECT id, username, full_name FROM users WHERE id IN ({ids})", by_user.ids(),
                        [&](const db::Row& row) {
                          by_user.Each(row.Int(0), [&](Purchase& p) { p.User = {row.Int(0), row.Text(1), row.Text(2)}; });
                          return Status::OK();
                        });
}

Status LoadRelations(db::Conn& c, std::vector<Purchase>& page) {
  // An empty page, for example from an offset past the last purchase, needs no query.
  if (page.empty()) return Status::OK();
  const db::ById<Purchase> by_id(page, [](const Purchase& p) { return p.ID; });
  // LoadLedgerPayments appends payments and adds to the total, so both must start from nothing;
  // otherwise purchases that already carried payments would count them twice.
  for (Purchase& p : page) {
    p.PurchasePayments.clear();
    p.TotalPaidToSupplier = 0;
  }
  QUELMAR_RETURN_IF_ERROR(LoadLines(c, by_id));
  QUELMAR_RETURN_IF_ERROR(LoadLedgerPayments(c, by_id));
  return LoadUsers(c, page);
}

// Inserts one line of purchase `line.PurchaseId` on `c`; see
// PurchaseWriter::CreatePurchaseItem. Sets the line's id and warehouse.
Status InsertLine(db::Conn& c, PurchaseItem& line) {
  // Id 0 means that no warehouse was named and takes the fallback without a lookup. A warehouse
  // that was named must exist and not be soft-deleted, or the line is refused before anything is
  // inserted.
  if (line.WarehouseId == 0) {
    line.WarehouseId = kFallbackWarehouseID;
  } else {
    auto live = c.QueryInt("SELECT COUNT(*) FROM warehouses WHERE id = ? AND deleted_at IS NULL", {line.WarehouseId});
    if (!live.ok()) return live.status();
    if (*live == 0) {
      return Status::Coded(warehouse::ErrWarehouseNotFound, 0,
                           fmt::format("warehouse not found with id {}", line.WarehouseId));
    }
  }
  // The valuation reads the latest line of a product by its creation stamp:
  // a line is never stored without one.
  const db::Value created = line.CreatedAt ? db::TimeValue(line.CreatedAt) : db::Value(c.NowStamp());
  // A line without an update stamp takes its creation stamp, so a line given neither gets the same
  // time in both columns.
  const db::Value updated = line.UpdatedAt ? db::TimeValue(line.UpdatedAt) : created;
  auto id = c.Insert(
      "INSERT INTO purchase_items (purchase_id, product_id, qty, unit_cost_price, option_id, option_name,"
      " option_value_id, option_value, warehouse_id, created_at, updated_at, deleted_at)"
      " VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
      {line.PurchaseId, line.ProductId, line.Qty, line.UnitCostPrice, line.OptionId, line.OptionName,
       line.OptionValueId, line.OptionValue, line.WarehouseId, created, updated, db::TimeValue(line.DeletedAt)});
  if (!id.ok()) return id.status();
  line.ID = *id;
  return Status::OK();
}

// Overwrites every column of the row with the id of `line`, so the caller must pass the complete
// record: a field left at its default replaces the stored value. Unlike InsertLine, it neither
// looks up the warehouse nor fills in absent stamps. An id that matches no row is not reported,
// since only the status is returned.
Status UpdateLine(db::Conn& c, const PurchaseItem& line) {
  return c
      .Exec("UPDATE purchase_items SET purchase_id = ?, product_id = ?, qty = ?, unit_cost_price = ?, option_id = ?,"
            " option_name = ?, option_value_id = ?, option_value = ?, warehouse_id = ?, created_at = ?,"
            " updated_at = ?, deleted_at = ? WHERE id = ?",
            {line.PurchaseId, line.ProductId, line.Qty, line.UnitCostPrice, line.OptionId, line.OptionName,
             line.OptionValueId, line.OptionValue, line.WarehouseId, db::TimeValue(line.CreatedAt),
             db::TimeValue(line.UpdatedAt), db::TimeValue(line.DeletedAt), line.ID})
      .status();
}

}  // namespace

// Reads one page of live purchases and the total over all pages. ReadPage is given the query, the
// two results to fill and a callback that loads the page's relations on the connection it
// receives. A limit of zero or less returns every matching purchase.
Result<PurchasePage> PurchaseReaderRepository::FindBy(const PurchaseOrderFilter& f, int64_t limit,
                                                      int64_t offset) const {
  const db::Where where = Conditions(f);
  const bool search = !f.Search.empty();
  const std::string joins = std::string(kSupplierJoin) + (search ? kSearchJoins : "");
  // A key with no direction sorts descending, but the paid total, which
  // puts the unpaid purchases first; any other key sorts by the newest id.
  const bool ascending = f.OrderDirection.empty() ? f.OrderBy == kPaidTotalKey : f.OrderDirection == "asc";
  // A direction that is given sorts ascending only when it is exactly "asc"; any other text sorts
  // descending.
  const std::string order = PurchaseSortColumns().OrderBy(f.OrderBy, ascending, "purchases.id", "purchases.id DESC");
  PurchasePage page;
  // With a search, the joins yield one row per line of a purchase. The rows are therefore grouped
  // by purchase id and the count takes distinct ids, so a purchase with three matching lines is
  // listed once and counted once. Without a search there is nothing to collapse, and the count
  // does without joins. Both queries take the same parameters, as both end in the same WHERE.
  const db::PageQuery q{
      .count = search ? "SELECT COUNT(DISTINCT purchases.id) FROM purchases" + joins + where.Sql()
                      : "SELECT COUNT(*) FROM purchases" + where.Sql(),
      .rows = kPurchaseColumns + (" FROM purchases" + joins) + where.Sql() + (search ? " GROUP BY purchases.id" : "") +
              order,
      .params = where.params(),
      .limit = limit,
      .offset = offset,
      .no_limit = db::NoLimit::kAtZeroOrLess};
  QUELMAR_RETURN_IF_ERROR(ReadPage(q, page.Purchases, page.Total, ScanPurchase,
                                   [&](db::Conn& c) { return LoadRelations(c, page.Purchases); }));
  return page;
}

// Sums the purchases dated within the range and, independently, the supplier payments dated within
// it. A payment made in March for a purchase of February counts towards March, its invoice towards
// February. Only the dates of the filter are used; its other fields have no effect here.
Result<PurchaseSummary> PurchaseReaderRepository::FindTotalBy(const PurchaseOrderFilter& f) const {
  db::Where purchases("purchases.deleted_at IS NULL");
  AddDates(purchases, "purchases.date", f);
  db::Where payments("supplier_accounts.deleted_at IS NULL");
  // Within a date range the date index finds the rows; "+" keeps the
  // planner off the reference index, which holds nearly every row.
  const bool dated = f.DateFrom.has_value() || f.DateTo.has_value();
  payments.Add("supplier_accounts.transaction_type = ?", {supplier_account::kPayment})
      .Add(dated ? "+supplier_accounts.reference_type = ?" : "supplier_accounts.reference_type = ?",
           {supplier_account::kPurchaseReference});
  // Added last, so that the date parameters follow the two type parameters. The bounds are read by
  // the same rules as those of the purchases, and both sums cover the same span.
  AddDates(payments, "supplier_accounts.date", f);
  PurchaseSummary summary;
  QUELMAR_RETURN_IF_ERROR(Read([&](db::Conn& c) -> Status {
    QUELMAR_RETURN_IF_ERROR(c.Query(
        "SELECT COALESCE(SUM(purchases.invoice_amount), 0), COALESCE(SUM(purchases.shipping_cost), 0),"
        " COUNT(purchases.id) FROM purchases" +
            purchases.Sql(),
        purchases.params(), [&](const db::Row& row) {
          // An aggregate without GROUP BY yields one row even when no purchase matches. SUM is
          // NULL then, and COALESCE turns it into 0.
          summary.TotalInvoiceAmount = row.Double(0);
          summary.TotalShippingCost = row.Double(1);
          summary.PurchaseCount = row.Int(2);
          return Status::OK();
        }));
    // A method stored as NULL and one stored empty are the same text.
    return c.Query(
        "SELECT SUM(-supplier_accounts.amount), COALESCE(supplier_accounts.payment_method, '') AS method"
        " FROM supplier_accounts" +
            payments.Sql() + " GROUP BY method ORDER BY method",
        payments.params(), [&](const db::Row& row) {
          // One row per payment method. Entries of -300 and -200 in cash and -100 by card give
          // cash 500, card 100 and a total of 600. Without payments there is no row, and the list
          // and the total stay as they started.
          summary.PaymentMethodsSummary.push_back({row.Double(0), row.Text(1)});
          summary.TotalPaidToSuppliers += row.Double(0);
          return Status::OK();
        });
  }));
  return summary;
}

// Stores a purchase and its lines in one Write. ID 0 inserts and any other id updates, for the
// purchase and for each line alike. The result is a copy of `in` carrying the new ids. Stored
// lines that are absent from `in` are left as they are, and its payments are not written.
Result<Purchase> PurchaseWriter::Save(const Purchase& in) const {
  Purchase saved = in;
  QUELMAR_RETURN_IF_ERROR(Write([&](db::Conn& c) -> Status {
    // Twelve values in the order that both the INSERT list and the UPDATE's SET list follow. The
    // update appends the id as the thirteenth, for its WHERE. A new column has to go into all
    // three places.
    const db::Params columns = {in.SupplierId,       in.UserId,          in.Type,
                                in.InvoiceReference, in.InvoiceAmount,   in.ShippingCost,
                                in.Status,           db::TimeValue(in.Date), in.Vat,
                                db::TimeValue(in.CreatedAt), db::TimeValue(in.UpdatedAt), db::TimeValue(in.DeletedAt)};
    if (in.ID == 0) {
      auto id = c.Insert(
          "INSERT INTO purchases (supplier_id, user_id, type, invoice_reference, invoice_amount, shipping_cost,"
          " status, date, vat, created_at, updated_at, deleted_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
          columns);
      if (!id.ok()) return id.status();
      saved.ID = *id;
    } else {
      db::Params params = columns;
      params.emplace_back(in.ID);
      auto changed = c.Exec(
          "UPDATE purchases SET supplier_id = ?, user_id = ?, type = ?, invoice_reference = ?, invoice_amount = ?,"
          " shipping_cost = ?, status = ?, date = ?, vat = ?, created_at = ?, updated_at = ?, deleted_at = ?"
          " WHERE id = ?",
          params);
      if (!changed.ok()) return changed.status();
    }
    for (PurchaseItem& line : saved.PurchaseItems) {
      // A new purchase has its id only after the insert above, so the lines cannot be stored
      // earlier. This also replaces whatever purchase id a line came with.
      line.PurchaseId = saved.ID;
      QUELMAR_RETURN_IF_ERROR(line.ID == 0 ? InsertLine(c, line) : UpdateLine(c, line));
    }
    return Status::OK();
  }));
  return saved;
}

// Works on a copy because InsertLine writes the new id, and the fallback warehouse where none was
// named, into the line it is given. Only the id is returned.
Result<int64_t> PurchaseWriter::CreatePurchaseItem(const PurchaseItem& item) const {
  PurchaseItem line = item;
  QUELMAR_RETURN_IF_ERROR(Write([&](db::Conn& c) { return InsertLine(c, line); }));
  return line.ID;
}

Status PurchaseWriter::UpdatePurchaseItem(const PurchaseItem& item) const {
  return Write([&](db::Conn& c) { return UpdateLine(c, item); });
}

// Soft-deletes the purchase, its lines and its rows in `purchase_payments`, using nothing of
// `purchase` but the ID. Rows already deleted keep their earlier stamp, so a second call changes
// nothing. The entries in `supplier_accounts` are not touched here.
Status PurchaseWriter::Delete(const Purchase& purchase) const {
  return Write([&](db::Conn& c) -> Status {
    // Taken once, so that the rows of all three tables carry the identical deletion time.
    const std::string now = c.NowStamp();
    QUELMAR_RETURN_IF_ERROR(
        c.Exec("UPDATE purchases SET deleted_at = ? WHERE id = ? AND deleted_at IS NULL", {now, purchase.ID}).status());
    QUELMAR_RETURN_IF_ERROR(
        c.Exec("UPDATE purchase_items SET deleted_at = ? WHERE purchase_id = ? AND deleted_at IS NULL",
               {now, purchase.ID})
            .status());
    return c
        .Exec("UPDATE purchase_payments SET deleted_at = ? WHERE purchase_id = ? AND deleted_at IS NULL",
              {now, purchase.ID})
        .status();
  });
}

std::span<const std::string_view> PurchaseIndexes() {
  // A date range's purchases and supplier payments, summed without a walk
  // through every row of either table.
  static constexpr std::string_view kIndexes[] = {
      "CREATE INDEX IF NOT EXISTS idx_purchases_date ON purchases (date)",
      "CREATE INDEX IF NOT EXISTS idx_supplier_accounts_date ON supplier_accounts (date)",
  };
  // The span points into a static array, so it stays valid after the return. Both statements use
  // IF NOT EXISTS and can be run again on a database that already has the indexes.
  return kIndexes;
}

}  // namespace quelmar::purchase
