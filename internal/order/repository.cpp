/*
 * Reads and writes sales orders together with their lines, payments, returns, customer, users and
 * stock movements. A filter becomes one WHERE clause shared by the count and the page's rows, and
 * one loader per relation then fetches what belongs to the page's ids, instead of querying order
 * by order. Some filters also add sums to the page. Saving writes the order row first, because its
 * new lines and payments need its id. Columns reach fields by position, so a SELECT list and its
 * row reader have to change together.
 */
#include "internal/order/repository.h"

#include <cmath>

#include "internal/core/round.h"
#include "internal/core/text.h"
#include "internal/customer/repository.h"

namespace quelmar::order {

// Maps the sort keys a client may send to columns, so the client's text does not become SQL. The
// names carry their table because a search joins tables that also have an id. "date" and
// "order_date" sort by the same column.
const db::SortColumns& SalesOrderSortColumns() {
  static const db::SortColumns columns = {
      {"id", "sales_orders.id"},
      {"date", "sales_orders.date"},
      {"order_date", "sales_orders.date"},
      {"status", "sales_orders.status"},
      {"created_at", "sales_orders.created_at"},
      {"updated_at", "sales_orders.updated_at"},
      {"order_total", "sales_orders.order_total"},
      {"payment_status", "sales_orders.payment_status"},
      {"paid_by_customer", "sales_orders.paid_by_customer"},
      {"total_with_discount", "sales_orders.total_with_discount"},
      {"discount", "sales_orders.discount"},
      {"customer_id", "sales_orders.customer_id"},
      {"vat_value", "sales_orders.vat_value"},
      {"user_id", "sales_orders.user_id"},
      {"salesperson_id", "sales_orders.salesperson_id"},
  };
  return columns;
}

// "00120" becomes "120": zeros further in stay. Text made of zeros alone, such as "000", becomes
// empty, as does empty text.
std::string CutLeadingZeros(std::string_view text) {
  size_t first = text.find_first_not_of('0');
  return first == std::string_view::npos ? std::string() : std::string(text.substr(first));
}

namespace {

// The joins a search needs: it matches customers and the products of the
// order's lines.
constexpr char kSearchJoins[] =
    " LEFT JOIN customers ON sales_orders.customer_id = customers.id"
    " LEFT JOIN sales_order_items ON sales_orders.id = sales_order_items.order_id"
    " LEFT JOIN products ON sales_order_items.product_id = products.id";

// ScanOrder reads these columns by index, 0 to 13. A new column goes at the end, or the indexes
// there shift.
constexpr char kOrderColumns[] =
    "sales_orders.id, sales_orders.order_total, sales_orders.total_with_discount, sales_orders.discount,"
    " sales_orders.paid_by_customer, sales_orders.customer_id, sales_orders.status, sales_orders.payment_status,"
    " sales_orders.date, sales_orders.vat_value, sales_orders.user_id, sales_orders.salesperson_id,"
    " sales_orders.created_at, sales_orders.updated_at";

// Order dates are written in UTC; an end at midnight counts the whole day
// only when both bounds are given.
void AddDates(db::Where& where, std::string_view column, const SalesOrderFilter& f) {
  where.TimeRange(column, f.DateFrom, f.DateTo, db::StoredIn::kUtc, db::MidnightEnd::kWhenBothBounds);
}

// A search makes the clause name customers and products, so the statement that uses it needs
// kSearchJoins in its FROM. Without a search the sales_orders table is enough.
db::Where Conditions(const SalesOrderFilter& f) {
  db::Where where;
  where.Equal("sales_orders.id", f.ID)
      .Equal("sales_orders.customer_id", f.CustomerID)
      .Equal("sales_orders.user_id", f.UserID)
      .Equal("sales_orders.salesperson_id", f.SalespersonID);
  if (!f.Search.empty()) {
    const std::string& s = f.Search;
    const std::string like = "%" + s + "%";
    // Phones are compared without leading zeros: a search for "0120" looks for "%120%" in the
    // phone and for "%0120%" in the other text columns. The two ids are compared with the plain
    // text, not a pattern, so "12" does not find order 120.
    const std::string phone = "%" + CutLeadingZeros(s) + "%";
    where.Add(
        "(sales_orders.id = ? OR sales_orders.customer_id = ? OR sales_orders.order_total LIKE ?"
        " OR sales_orders.paid_by_customer LIKE ? OR sales_orders.status LIKE ? OR sales_orders.payment_status LIKE ?"
        " OR sales_orders.date LIKE ? OR customers.phone LIKE ? OR customers.name LIKE ? OR products.name LIKE ?"
        " OR products.barcode LIKE ? OR products.sku_code LIKE ?)",
        {s, s, like, like, like, like, like, phone, like, like, like, like});
  }
  AddDates(where, "sales_orders.date", f);
  return where;
}

// Fills the order's own columns. Its lines, payments, returns, customer, users and movements stay
// at their defaults until LoadRelations runs.
SalesOrder ScanOrder(const db::Row& row) {
  SalesOrder o;
  o.ID = row.Int(0);
  o.OrderTotal = row.Double(1);
  o.TotalWithDiscount = row.Double(2);
  o.Discount = row.Double(3);
  o.PaidByCustomer = row.Double(4);
  o.CustomerId = row.Int(5);
  o.Status = row.Text(6);
  o.PaymentStatus = row.Text(7);
  o.Date = row.OptTime(8);
  o.VatValue = row.Double(9);
  o.UserId = row.Int(10);
  o.SalespersonId = row.Int(11);
  o.CreatedAt = row.OptTime(12);
  o.UpdatedAt = row.OptTime(13);
  return o;
}

// ItemDiscount applies to the whole line, not to one unit: 3 pieces at 10 with a discount of 5
// give (30 - 5) / 3 = 8.33. A quantity of 0 returns 0 to avoid the division.
double SoldUnitPrice(const SalesOrderItem& item) {
  if (item.Qty == 0) return 0;
  return Round2((item.UnitPrice * item.Qty - item.ItemDiscount) / item.Qty);
}

// The LEFT JOIN keeps a line whose product row is gone; its Product is then read from NULL
// columns. Sorting by id gives each order its lines in the order they were inserted.
Status LoadItems(db::Conn& c, db::ById<SalesOrder>& by_id) {
  return db::QueryByIds(
      c,
      "SELECT sales_order_items.id, sales_order_items.order_id, sales_order_items.product_id,"
      " sales_order_items.option_id, products.id, products.name, sales_order_items.qty, sales_order_items.unit_price,"
      " sales_order_items.item_discount, sales_order_items.cost_price_at_sale, sales_order_items.option_name,"
      " sales_order_items.option_value_id, sales_order_items.option_value"
      " FROM sales_order_items LEFT JOIN products ON products.id = sales_order_items.product_id"
      " WHERE sales_order_items.order_id IN ({ids}) ORDER BY sales_order_items.id",
      by_id.ids(), [&](const db::Row& row) {
        SalesOrderItem item;
        item.ID = row.Int(0);
        item.OrderId = row.Int(1);
        item.ProductId = row.Int(2);
        item.OptionId = row.Int(3);
        item.Product = {row.Int(4), row.Text(5)};
        item.Qty = row.Double(6);
        item.UnitPrice = row.Double(7);
        item.ItemDiscount = row.Double(8);
        item.CostPriceAtSale = row.Double(9);
        item.OptionName = row.Text(10);
        item.OptionValueId = row.Int(11);
        item.OptionValue = row.Text(12);
        // This has to follow the quantity, price and discount, from which it is computed. It is
        // not a stored column, and Save does not write it.
        item.SoldUnitPrice = SoldUnitPrice(item);
        by_id.Each(item.OrderId, [&](SalesOrder& o) { o.SalesOrderItems.push_back(item); });
        return Status::OK();
      });
}

Status LoadPayments(db::Conn& c, db::ById<SalesOrder>& by_id) {
  return db::QueryByIds(
      c,
      "SELECT id, order_id, amount, payment_method_name, description, user_id, salesperson_id, created_at,"
      " updated_at FROM sales_order_payments WHERE order_id IN ({ids}) ORDER BY id",
      by_id.ids(), [&](const db::Row& row) {
        // The values are assigned by position, so the SELECT list and the fields of
        // SalesOrderPayments must keep the same order.
        SalesOrderPayments p{row.Int(0),    row.Int(1),     row.Double(2),  row.Text(3),   row.Text(4),
                             row.Int(5),    row.Int(6),     row.OptTime(7), row.OptTime(8)};
        by_id.Each(p.OrderId, [&](SalesOrder& o) { o.SalesOrderPayment.push_back(p); });
        return Status::OK();
      });
}

// Works in three steps: read the returns into a flat list, attach their items, then hand the
// finished returns to the orders.
Status LoadReturns(db::Conn& c, db::ById<SalesOrder>& by_id) {
  std::vector<OrderReturn> returns;
  QUELMAR_RETURN_IF_ERROR(db::QueryByIds(
      c,
      "SELECT id, order_id, return_date, items_amount, total_amount, total_qty, reason, deduction_amount"
      " FROM sales_returns WHERE order_id IN ({ids}) ORDER BY id",
      by_id.ids(), [&](const db::Row& row) {
        returns.push_back({row.Int(0), row.Int(1), row.OptTime(2), row.Double(3), row.Double(4), row.Double(5),
                           row.Text(6), row.Double(7), {}});
        return Status::OK();
      }));
  // Without returns there are no items to look for, and the second query is skipped.
  if (returns.empty()) return Status::OK();
  // The index is built once the list is complete, so it covers the id of each return read above.
  db::ById<OrderReturn> by_return(returns, [](const OrderReturn& r) { return r.ID; });
  QUELMAR_RETURN_IF_ERROR(db::QueryByIds(
      c,
      "SELECT sales_return_items.id, sales_return_items.order_id, sales_return_items.return_id,"
      " sales_return_items.order_item_id, sales_return_items.product_id, sales_return_items.qty,"
      " sales_return_items.unit_price, sales_return_items.created_at, sales_return_items.updated_at,"
      " products.id, products.name"
      " FROM sales_return_items LEFT JOIN products ON products.id = sales_return_items.product_id"
      " WHERE sales_return_items.return_id IN ({ids}) ORDER BY sales_return_items.id",
      by_return.ids(), [&](const db::Row& row) {
        OrderReturnItem item{row.Int(0),     row.Int(1),     row.Int(2),
                             row.Int(3),     row.Int(4),     row.Double(5),
                             row.Double(6),  row.OptTime(7), row.OptTime(8),
                             {row.Int(9), row.Text(10)}};
        by_return.Each(item.ReturnID, [&](OrderReturn& r) { r.SalesReturnItems.push_back(item); });
        return Status::OK();
      }));
  for (const OrderReturn& r : returns) {
    // push_back copies the return, so this must come after the items are attached. Copied earlier,
    // the orders would hold returns with empty item lists.
    by_id.Each(r.OrderID, [&](SalesOrder& o) { o.SalesReturn.push_back(r); });
  }
  return Status::OK();
}

// The orders are indexed by customer here, not by their own id, so several orders of one customer
// are filled from a single row.
Status LoadCustomers(db::Conn& c, std::vector<SalesOrder>& page) {
  db::ById<SalesOrder> by_customer(page, [](const SalesOrder& o) { return o.CustomerId; });
  Status st = db::QueryByIds(c, "SELECT id, name, phone FROM customers WHERE id IN ({ids})", by_customer.ids(),
                             [&](const db::Row& row) {
                               OrderCustomer customer{row.Int(0), row.Text(1), row.Text(2), 0};
                               // This sets the whole customer with a balance of 0, so the balances
                               // have to be read afterwards or they would be overwritten.
                               by_customer.Each(customer.ID, [&](SalesOrder& o) { o.Customer = customer; });
                               return Status::OK();
                             });
  if (!st.ok()) return st;
  return customer::ReadBalances(c, by_customer.ids(), [&](int64_t id, double balance) {
    by_customer.Each(id, [&](SalesOrder& o) {
      if (o.Customer.ID == id) o.Customer.Balance = balance;  // a customer row that exists
    });
  });
}

// An order refers to users twice, as its user and as its salesperson, so one query fetches both
// and the page is walked for each user found. Ids may repeat in the list; assigning the same user
// again changes nothing.
Status LoadUsers(db::Conn& c, std::vector<SalesOrder>& page) {
  std::vector<int64_t> ids;
  for (const SalesOrder& o : page) {
    ids.push_back(o.UserId);
    ids.push_back(o.SalespersonId);
  }
  return db::QueryByIds(c, "SELECT id, username FROM users WHERE id IN ({ids})", ids, [&](const db::Row& row) {
    UserRef user{row.Int(0), row.Text(1)};
    for (SalesOrder& o : page) {
      if (o.UserId == user.ID) o.User = user;
      if (o.SalespersonId == user.ID) o.SalesPerson = user;
    }
    return Status::OK();
  });
}

// reference_id alone does not say what it refers to, so the movement type "sale" limits the rows
// to those that belong to orders. deleted_at is read and passed on, not used as a condition.
Status LoadMovements(db::Conn& c, db::ById<SalesOrder>& by_id) {
  return db::QueryByIds(
      c,
      "SELECT m.id, m.warehouse_id, m.product_id, m.quantity, m.movement_type, m.reference_id, m.notes,"
      " m.created_at, m.updated_at, m.deleted_at, products.id, products.name, warehouses.id, warehouses.name"
      " FROM warehouse_stock_movements m"
      " LEFT JOIN products ON products.id = m.product_id"
      " LEFT JOIN warehouses ON warehouses.id = m.warehouse_id"
      // "+" keeps the planner on the reference index: by the movement type
      // alone it would walk every sale's movements.
      " WHERE m.reference_id IN ({ids}) AND +m.movement_type = ? ORDER BY m.id",
      by_id.ids(),
      [&](const db::Row& row) {
        WarehouseStockMovement m{row.Int(0),     row.Int(1),     row.Int(2),     row.Double(3),
                                 row.Text(4),    row.Int(5),     row.Text(6),    row.OptTime(7),
                                 row.OptTime(8), row.OptTime(9), {row.Int(10), row.Text(11)},
                                 {row.Int(12), row.Text(13)}};
        by_id.Each(m.ReferenceID, [&](SalesOrder& o) { o.WarehouseStockMovements.push_back(m); });
        return Status::OK();
      },
      {"sale"});
}

// Runs the loaders on the caller's connection and stops at the first failure. Each one fills
// fields of its own, so their order does not affect the result. The page must keep its size
// meanwhile, because by_id is built from the orders now in it.
Status LoadRelations(db::Conn& c, std::vector<SalesOrder>& page) {
  if (page.empty()) return Status::OK();
  db::ById<SalesOrder> by_id(page, [](const SalesOrder& o) { return o.ID; });
  QUELMAR_RETURN_IF_ERROR(LoadPayments(c, by_id));
  QUELMAR_RETURN_IF_ERROR(LoadReturns(c, by_id));
  QUELMAR_RETURN_IF_ERROR(LoadCustomers(c, page));
  QUELMAR_RETURN_IF_ERROR(LoadUsers(c, page));
  QUELMAR_RETURN_IF_ERROR(LoadItems(c, by_id));
  return LoadMovements(c, by_id);
}

// The user, salesperson and date conditions of one totals query.
db::Where TotalsWhere(const SalesOrderFilter& f, std::string_view user, std::string_view salesperson,
                      std::string_view date) {
  // ID, CustomerID and Search are not used here, so the sums do not narrow with them: a page
  // searched for one customer within a date range still carries the totals of the whole range.
  db::Where where;
  where.Equal(user, f.UserID).Equal(salesperson, f.SalespersonID);
  AddDates(where, date, f);
  return where;
}

// Runs three queries, each with the date and user columns that fit its table. Payment methods are
// appended to the list in `out`, so the caller must pass a fresh summary; a second call on the
// same one would list them twice.
Status Totals(db::Conn& c, const SalesOrderFilter& f, SaleSummary& out) {
  db::Where orders = TotalsWhere(f, "sales_orders.user_id", "sales_orders.salesperson_id", "sales_orders.date");
  // SUM over no rows is NULL, hence the COALESCE: a range without orders reports zeros. COUNT
  // gives 0 by itself.
  QUELMAR_RETURN_IF_ERROR(c.Query(
      "SELECT COALESCE(SUM(order_total), 0), COALESCE(SUM(discount), 0), COALESCE(SUM(paid_by_customer), 0),"
      " COUNT(id) FROM sales_orders" +
          orders.Sql(),
      orders.params(), [&](const db::Row& row) {
        out.TotalSales = row.Double(0);
        out.TotalDiscount = row.Double(1);
        out.TotalPaidByCustomer = row.Double(2);
        out.TotalOrders = row.Int(3);
        return Status::OK();
      }));
  // Payments go by their own user and creation time, not by those of the order. An order of March
  // paid in April counts in March's sales and in April's payments, so the two need not add up
  // within one range.
  db::Where payments = TotalsWhere(f, "sales_order_payments.user_id", "sales_order_payments.salesperson_id",
                                   "sales_order_payments.created_at");
  QUELMAR_RETURN_IF_ERROR(c.Query(
      "SELECT SUM(sales_order_payments.amount), sales_order_payments.payment_method_name FROM sales_order_payments"
      " LEFT JOIN sales_orders ON sales_orders.id = sales_order_payments.order_id" +
          payments.Sql() + " GROUP BY sales_order_payments.payment_method_name ORDER BY sales_order_payments.payment_method_name",
      payments.params(), [&](const db::Row& row) {
        out.PaymentMethodsSummary.push_back({row.Double(0), row.Text(1)});
        return Status::OK();
      }));
  // Returns are counted by the date and users of their order, not by return_date. A sale of March
  // returned in April therefore lowers the view of March.
  db::Where returns = TotalsWhere(f, "sales_orders.user_id", "sales_orders.salesperson_id", "sales_orders.date");
  return c.Query(
      "SELECT COALESCE(SUM(sales_returns.total_amount), 0) FROM sales_returns"
      " LEFT JOIN sales_orders ON sales_orders.id = sales_returns.order_id" +
          returns.Sql(),
      returns.params(), [&](const db::Row& row) {
        out.ReturnAmountForTheseOrders = row.Double(0);
        return Status::OK();
      });
}

}  // namespace

Result<SalesOrderPage> SalesOrderReaderRepository::FindBy(const SalesOrderFilter& f, int64_t limit,
                                                          int64_t offset) const {
  const db::Where where = Conditions(f);
  const bool search = !f.Search.empty();
  // The count and the rows share this text and its parameters, so the reported total describes the
  // same set the page is cut from.
  const std::string from = std::string(" FROM sales_orders") + (search ? kSearchJoins : "") + where.Sql();
  // A known key without a direction sorts descending; any other key sorts
  // by the newest id.
  const std::string order = SalesOrderSortColumns().OrderBy(f.OrderBy, AsciiLower(f.OrderDirection) == "asc",
                                                            "sales_orders.id", "sales_orders.id DESC");
  // One date bound is not enough for a summary; both are needed unless a user or salesperson is
  // given. Otherwise page.Summary keeps its defaults.
  const bool summary = f.UserID > 0 || f.SalespersonID > 0 || (f.DateFrom && f.DateTo);
  SalesOrderPage page;
  const db::PageQuery q{
      .count = std::string(search ? "SELECT COUNT(DISTINCT sales_orders.id)" : "SELECT COUNT(*)") + from,
      .rows = std::string("SELECT ") + kOrderColumns + from + (search ? " GROUP BY sales_orders.id" : "") + order,
      .params = where.params(),
      .limit = limit,
      .offset = offset,
      .no_limit = db::NoLimit::kAtZeroOrLess};
  QUELMAR_RETURN_IF_ERROR(ReadPage(q, page.Orders, page.Total, ScanOrder, [&](db::Conn& c) -> Status {
    // The relations are loaded on the connection ReadPage passes in, after the rows are in
    // page.Orders.
    QUELMAR_RETURN_IF_ERROR(LoadRelations(c, page.Orders));
    if (summary) return Totals(c, f, page.Summary);
    return Status::OK();
  }));
  return page;
}

// Runs the same totals without loading orders and without FindBy's test, so it also sums for a
// filter that has neither a user nor a full date range.
Result<SaleSummary> SalesOrderReaderRepository::FindTotalBy(const SalesOrderFilter& f) const {
  SaleSummary summary;
  QUELMAR_RETURN_IF_ERROR(Read([&](db::Conn& c) { return Totals(c, f, summary); }));
  return summary;
}

// An ID of 0 inserts the order; otherwise its row is updated. The update writes each column
// listed, so the caller must pass a complete order: a field left at its default replaces the
// stored value. The result is a copy of the input carrying the new ids.
Result<SalesOrder> SalesOrderWriter::Save(const SalesOrder& in) const {
  SalesOrder saved = in;
  QUELMAR_RETURN_IF_ERROR(Write([&](db::Conn& c) -> Status {
    // INSERT and UPDATE share this list, so both statements must name the columns in this order.
    const db::Params columns = {in.OrderTotal, in.TotalWithDiscount, in.Discount, in.PaidByCustomer,
                                in.CustomerId, in.Status,            in.PaymentStatus, db::TimeValue(in.Date),
                                in.VatValue,   in.UserId,            in.SalespersonId, db::TimeValue(in.CreatedAt),
                                db::TimeValue(in.UpdatedAt)};
    if (in.ID == 0) {
      auto id = c.Insert(
          "INSERT INTO sales_orders (order_total, total_with_discount, discount, paid_by_customer, customer_id,"
          " status, payment_status, date, vat_value, user_id, salesperson_id, created_at, updated_at)"
          " VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
          columns);
      if (!id.ok()) return id.status();
      saved.ID = *id;
    } else {
      db::Params params = columns;
      // The id goes last because the placeholder of the WHERE comes after those of the SET list.
      params.emplace_back(in.ID);
      auto changed = c.Exec(
          "UPDATE sales_orders SET order_total = ?, total_with_discount = ?, discount = ?, paid_by_customer = ?,"
          " customer_id = ?, status = ?, payment_status = ?, date = ?, vat_value = ?, user_id = ?,"
          " salesperson_id = ?, created_at = ?, updated_at = ? WHERE id = ?",
          params);
      if (!changed.ok()) return changed.status();
    }
    for (SalesOrderItem& item : saved.SalesOrderItems) {
      // Lines that already have an id are skipped, neither updated nor deleted, even if their
      // values differ from the stored ones.
      if (item.ID != 0) continue;
      item.OrderId = saved.ID;
      // The line has no stamps of its own: the database's default fills them.
      auto id = c.Insert(
          "INSERT INTO sales_order_items (order_id, product_id, qty, unit_price, item_discount, cost_price_at_sale,"
          " option_id, option_name, option_value_id, option_value) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
          {item.OrderId, item.ProductId, item.Qty, item.UnitPrice, item.ItemDiscount, item.CostPriceAtSale,
           item.OptionId, item.OptionName, item.OptionValueId, item.OptionValue});
      if (!id.ok()) return id.status();
      item.ID = *id;
    }
    for (SalesOrderPayments& payment : saved.SalesOrderPayment) {
      if (payment.ID != 0) continue;
      // The order's id replaces whatever the caller set. To add a payment to a stored order,
      // append one with ID 0 and save: the existing payments are skipped and just the new one is
      // inserted.
      payment.OrderId = saved.ID;
      auto id = c.Insert(
          "INSERT INTO sales_order_payments (order_id, amount, payment_method_name, description, user_id,"
          " salesperson_id, created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
          {payment.OrderId, payment.Amount, payment.PaymentMethodName, payment.Description, payment.UserID,
           payment.SalespersonID, db::TimeValue(payment.CreatedAt), db::TimeValue(payment.UpdatedAt)});
      if (!id.ok()) return id.status();
      // The new id is kept in the copy, so saving the returned order again does not insert the
      // payment twice.
      payment.ID = *id;
    }
    return Status::OK();
  }));
  return saved;
}

// IF NOT EXISTS lets the statements run again on a database that has the indexes. The array is
// static, so the returned span stays valid after the call.
std::span<const std::string_view> OrderIndexes() {
  // The first index serves LoadMovements, the second the check for an order's booked credit, and
  // the next two the queries of LoadReturns. The id column comes first because those queries look
  // rows up by id and then narrow by type.
  static constexpr std::string_view kIndexes[] = {
      "CREATE INDEX IF NOT EXISTS idx_warehouse_stock_movements_reference"
      " ON warehouse_stock_movements (reference_id, movement_type)",
      "CREATE INDEX IF NOT EXISTS idx_customer_accounts_order ON customer_accounts (order_id, type)",
      "CREATE INDEX IF NOT EXISTS idx_sales_returns_order ON sales_returns (order_id)",
      "CREATE INDEX IF NOT EXISTS idx_sales_return_items_return ON sales_return_items (return_id)",
      // The totals of a date range (the dashboard's summary).
      "CREATE INDEX IF NOT EXISTS idx_sales_orders_date ON sales_orders (date)",
      "CREATE INDEX IF NOT EXISTS idx_sales_order_payments_created_at ON sales_order_payments (created_at)",
  };
  return kIndexes;
}

}  // namespace quelmar::order
