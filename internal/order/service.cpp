/*
 * Answers sales orders as JSON, creates a sale, and adds payments to an existing one. A new sale
 * passes its amount checks first, then has its lines priced in a read transaction, and is then
 * saved in a write transaction that also queues its credit, stock and cost tasks. Added payments
 * take a single write transaction that reads the order, tests the new sum against the total, books
 * the receipt in the customer's account and saves the order. The JSON types work on rows already
 * loaded and run no queries of their own. Failures travel back as Status values, with context
 * added where they arise.
 */
#include "internal/order/service.h"

#include <unordered_map>

#include <fmt/format.h>

#include "internal/core/amount.h"
#include "internal/core/describe.h"
#include "internal/core/round.h"
#include "internal/order/listener/listener.h"
#include "internal/warehouse/tasks/stock_movement.h"

namespace quelmar::order {

// --- answers ----------------------------------------------------------------

namespace {

// Holds its row by reference, as the other answer types here do, so the order must outlive the
// writing. A line without options simply lacks the four option keys.
struct ItemAnswer {
  const SalesOrderItem& row;
  void ToJson(httpkit::JsonWriter& w) const {
    w.BeginObject();
    w.Member("product_id", row.ProductId).Member("qty", row.Qty).Member("name", row.Product.Name);
    w.Member("price", row.UnitPrice).Member("item_discount", row.ItemDiscount);
    w.Member("sold_unit_price", row.SoldUnitPrice).Member("cost_price_at_sale", row.CostPriceAtSale);
    // Each option key is tested on its own: a line with OptionValue "Red" but OptionValueId 0
    // answers option_value and no option_value_id.
    if (row.OptionId != 0) w.Member("option_id", row.OptionId);
    if (!row.OptionName.empty()) w.Member("option_name", row.OptionName);
    if (row.OptionValueId != 0) w.Member("option_value_id", row.OptionValueId);
    if (!row.OptionValue.empty()) w.Member("option_value", row.OptionValue);
    w.EndObject();
  }
};

// The acting user and salesperson of the payment stay out of the answer. created_at is written
// even when the row has no time.
struct PaymentAnswer {
  const SalesOrderPayments& row;
  void ToJson(httpkit::JsonWriter& w) const {
    w.BeginObject();
    w.Member("method", row.PaymentMethodName).Member("amount", row.Amount).Member("description", row.Description);
    w.Member("created_at", FormatRfc3339OrZero(row.CreatedAt));
    w.EndObject();
  }
};

struct ReturnItemAnswer {
  const OrderReturnItem& row;
  void ToJson(httpkit::JsonWriter& w) const {
    w.BeginObject();
    w.Member("return_id", row.ReturnID).Member("order_item_id", row.OrderItemID).Member("product_id", row.ProductID);
    w.Member("name", row.Product.Name).Member("qty", row.Qty).Member("unit_price", row.UnitPrice);
    w.Member("created_at", FormatRfc3339OrZero(row.CreatedAt)).Member("updated_at", FormatRfc3339OrZero(row.UpdatedAt));
    w.EndObject();
  }
};

// Amounts are sent as stored, so a deduction is not subtracted here. A return without lines has
// null for return_items.
struct ReturnAnswer {
  const OrderReturn& row;
  void ToJson(httpkit::JsonWriter& w) const {
    w.BeginObject();
    w.Member("order_id", row.OrderID).Member("return_date", FormatRfc3339OrZero(row.ReturnDate));
    w.Member("deduction_amount", row.DeductionAmount).Member("items_total", row.ItemsAmount);
    w.Member("total_amount", row.TotalAmount).Member("total_qty", row.TotalQty).Member("reason", row.Reason);
    w.Member("return_items", httpkit::NullWhenEmptyAs<ReturnItemAnswer>(row.SalesReturnItems));
    w.EndObject();
  }
};

// Product and warehouse names come from the joined rows, so a missing row gives an empty name
// while its id is still sent.
struct MovementAnswer {
  const WarehouseStockMovement& row;
  void ToJson(httpkit::JsonWriter& w) const {
    w.BeginObject();
    w.Member("id", row.ID).Member("warehouse_id", row.WarehouseID).Member("warehouse_name", row.Warehouse.Name);
    w.Member("product_id", row.ProductID).Member("product_name", row.Product.Name);
    w.Member("quantity", row.Quantity).Member("movement_type", row.MovementType);
    w.Member("reference_id", row.ReferenceID).Member("notes", row.Notes);
    w.EndObject();
  }
};

// The object is written even when no user row was found; id is then 0 and username empty, so
// clients can rely on the key being there.
void WriteUser(httpkit::JsonWriter& w, std::string_view key, const UserRef& user) {
  w.Key(key).BeginObject().Member("id", user.ID).Member("username", user.Username).EndObject();
}

struct PaymentTotalAnswer {
  const PaymentMethodTotal& row;
  void ToJson(httpkit::JsonWriter& w) const {
    w.BeginObject().Member("total_amount", row.TotalAmount).Member("payment_method_name", row.PaymentMethodName);
    w.EndObject();
  }
};

}  // namespace

// Sums cost times quantity without rounding: 2 at 3.50 and 1 at 4.00 give 11.00. A line whose cost
// is not stamped yet counts as 0, so the total of a fresh sale can grow once the cost task has
// run. Returned quantities are not taken off.
double TotalCostPrice(const SalesOrder& order) {
  double total = 0;
  for (const auto& item : order.SalesOrderItems) total += item.CostPriceAtSale * item.Qty;
  return total;
}

void SalesOrderAnswer::ToJson(httpkit::JsonWriter& w) const {
  w.BeginObject();
  w.Member("id", row.ID).Member("order_total", row.OrderTotal).Member("total_with_discount", row.TotalWithDiscount);
  w.Member("discount", row.Discount).Member("paid_by_customer", row.PaidByCustomer);
  w.Member("total_cost_price", TotalCostPrice(row));
  w.Member("status", row.Status).Member("payment_status", row.PaymentStatus);
  w.Member("order_date", FormatRfc3339OrZero(row.Date));
  // Left out when 0, so a client must read a missing vat_value as no VAT.
  if (row.VatValue != 0) w.Member("vat_value", row.VatValue);
  w.Key("customer").BeginObject();
  w.Member("id", row.Customer.ID).Member("name", row.Customer.Name).Member("balance", row.Customer.Balance);
  w.Member("phone", row.Customer.Phone);
  w.EndObject();
  w.Member("order_items", httpkit::ListAs<ItemAnswer>(row.SalesOrderItems));
  w.Member("payment_methods", httpkit::ListAs<PaymentAnswer>(row.SalesOrderPayment));
  w.Member("returns", httpkit::ListAs<ReturnAnswer>(row.SalesReturn));
  WriteUser(w, "user", row.User);
  WriteUser(w, "sales_person", row.SalesPerson);
  // Sent as null without movements, which is the case for a new sale until its stock task has run;
  // clients must accept null as well as a list.
  w.Member("stock_movements", httpkit::NullWhenEmptyAs<MovementAnswer>(row.WarehouseStockMovements));
  w.EndObject();
}

// The returned amount stands beside total_sales as its own figure; nothing is netted here.
void SaleSummaryAnswer::ToJson(httpkit::JsonWriter& w) const {
  w.BeginObject();
  w.Member("total_sales", summary.TotalSales).Member("total_orders", summary.TotalOrders);
  w.Member("total_paid_by_customer", summary.TotalPaidByCustomer).Member("total_discount", summary.TotalDiscount);
  w.Member("return_amount_for_these_orders", summary.ReturnAmountForTheseOrders);
  w.Member("payment_methods_summary", httpkit::NullWhenEmptyAs<PaymentTotalAnswer>(summary.PaymentMethodsSummary));
  w.EndObject();
}

void SalesOrderResponse::ToJson(httpkit::JsonWriter& w) const {
  w.BeginObject().Member("sale_orders", httpkit::NullWhenEmptyAs<SalesOrderAnswer>(Page.Orders));
  w.Key("meta").BeginObject().Member("total", Page.Total);
  const SaleSummary& s = Page.Summary;
  // The reader fills the summary only for some filters, and an unfilled one is all zeros, so the
  // figures themselves decide whether the key appears. A filter that matches no sales therefore
  // looks the same as one that asks for no summary. Discounts and returns are not part of the
  // test: a summary with nothing but a returned amount is left out.
  if (s.TotalSales != 0 || s.TotalPaidByCustomer != 0 || s.TotalOrders != 0) {
    w.Member("summary", SaleSummaryAnswer{s});
  }
  w.EndObject().EndObject();
}

std::string Describe(const FindSalesOrderParams& p) {
  // The namespace must be spelled out: within quelmar::order the overloads of this name hide the
  // outer function that starts a description.
  return quelmar::Describe("service.FindSalesOrderParams")
      .Field("ID", p.ID)
      .Field("UserID", p.UserID)
      .Field("SalespersonID", p.SalespersonID)
      .Field("Search", p.Search)
      .Field("CustomerID", p.CustomerID)
      .Field("DateFrom", p.DateFrom)
      .Field("DateTo", p.DateTo)
      .Field("Limit", p.Limit)
      .Field("Offset", p.Offset)
      .Field("OrderBy", p.OrderBy)
      .Field("OrderDirection", p.OrderDirection)
      .Done();
}

// The two lists are described element by element first and added with Raw, as they are already
// finished text. The result serves the error messages of both creating and updating an order.
std::string Describe(const SaveSalesOrderParams& p) {
  return quelmar::Describe("service.SaveSalesOrderParams")
      .Field("CustomerId", p.CustomerId)
      .Field("SalesPersonID", p.SalesPersonID)
      .Field("UserID", p.UserID)
      .Field("CustomerPhone", p.CustomerPhone)
      .Raw("OrderItems", DescribeList("[]service.SaveOrderItemParams", p.OrderItems,
                                      [](const SaveOrderItemParams& i) {
                                        return quelmar::Describe("service.SaveOrderItemParams")
                                            .Field("ProductId", i.ProductId)
                                            .Field("Qty", i.Qty)
                                            .Field("Price", i.Price)
                                            .Field("ItemDiscount", i.ItemDiscount)
                                            .Done();
                                      }))
      .Raw("PaymentMethods", DescribeList("[]service.SaveOrderPaymentMethodParams", p.PaymentMethods,
                                          [](const SaveOrderPaymentMethodParams& m) {
                                            return quelmar::Describe("service.SaveOrderPaymentMethodParams")
                                                .Field("Method", m.Method)
                                                .Field("Amount", m.Amount)
                                                .Field("Description", m.Description)
                                                .Done();
                                          }))
      .Done();
}

// --- the list ---------------------------------------------------------------

Result<SalesOrderResponse> SalesOrderReaderService::FindSalesOrders(const FindSalesOrderParams& p) const {
  // The parameters double as the reader's filter, while limit and offset are handed over
  // separately.
  auto page = Repository.FindBy(p, p.Limit, p.Offset);
  if (!page.ok()) {
    // Builds a new status from the text alone, so the reader's message survives but no code of its
    // own is passed on.
    return Status::Error(
        fmt::format("fail to find sales order with params {} {}", Describe(p), page.status().message()));
  }
  // Moves the page out of the result, which spares a copy of every order with its lines, payments
  // and movements.
  return SalesOrderResponse{std::move(page).value()};
}

Result<warehouse::tasks::SalesOrderResponse> OrderStockReader::FindSalesOrders(
    const warehouse::tasks::FindSalesOrderParams& params) const {
  // Only the id and the limit are taken over; the other conditions keep their defaults. An error
  // is returned unchanged because the service has already described it.
  FindSalesOrderParams find;
  find.ID = params.ID;
  find.Limit = params.Limit;
  auto found = reader_.FindSalesOrders(find);
  if (!found.ok()) return found.status();
  warehouse::tasks::SalesOrderResponse out;
  for (const SalesOrder& o : found->Page.Orders) {
    // The reference stays valid only until the next emplace_back, so the lines are filled within
    // the same round. An order without lines still gets its entry, with an empty list.
    auto& doc = out.SaleOrders.emplace_back(warehouse::tasks::SaleOrder{o.ID, {}});
    for (const auto& item : o.SalesOrderItems) doc.OrderItems.push_back({item.ProductId, item.Qty});
  }
  return out;
}

// --- the creation -----------------------------------------------------------

Status CheckCostFloor(const std::string& name, double price, double qty, double discount, double cost_price) {
  // A cost of 0 or less counts as no known cost, so such a product can be sold at any price.
  if (cost_price <= 0) return Status::OK();
  // What the customer pays per unit, as the totals charge it.
  const double charged = Round2(qty != 0 ? (price * qty - discount) / qty : price);
  // Both sides are compared at cents. Price 10, quantity 3 and discount 2 charge 28 / 3 = 9.33: a
  // cost of 9.333 also rounds to 9.33 and passes, a cost of 9.34 is refused. With quantity 0 the
  // plain price is compared, which avoids the division, and the discount plays no part.
  if (Round2(cost_price) <= charged) return Status::OK();
  return Status::Coded(ErrClientFault, 0,
                       fmt::format("cannot sell item {} with price {:.2f} under cost price", name, charged));
}

// Checks the amounts a sale would store before any database work is done. It repeats the sums
// CreateOrder makes later, so a change to how the totals are built must be made in both places.
Status CheckSaleTotals(const SaveSalesOrderParams& params) {
  double gross = 0;
  double discount = 0;
  for (size_t i = 0; i < params.OrderItems.size(); ++i) {
    const SaveOrderItemParams& item = params.OrderItems[i];
    // The index in the name counts from 0, so the second line is reported as items.1.total. Each
    // line is checked before it joins the sum, so the error can point at the line rather than at
    // the total.
    QUELMAR_RETURN_IF_ERROR(CheckAmount(fmt::format("items.{}.total", i), item.Price * item.Qty));
    gross += item.Price * item.Qty;
    discount += item.ItemDiscount;
  }
  QUELMAR_RETURN_IF_ERROR(CheckAmount("total_with_discount", gross));
  QUELMAR_RETURN_IF_ERROR(CheckAmount("discount", discount));
  QUELMAR_RETURN_IF_ERROR(CheckAmount("order_total", gross - discount));
  double paid = 0;
  for (const auto& method : params.PaymentMethods) {
    // Skips the same payments CreateOrder skips, so the sum checked here is the sum that gets
    // stored.
    if (method.Amount > 0) paid += method.Amount;
  }
  return CheckAmount("paid_by_customer", paid);
}

// A null utc_clock means the database's own clock. A clock passed in is kept as a pointer and must
// outlive the service.
SalesOrderWriterService::SalesOrderWriterService(db::Database& db, const product::ProductReader& products,
                                                 const customerService& customers, taskqueue::Queue& queue,
                                                 const Clock* utc_clock)
    : db_(db),
      writer_(db),
      productReader_(products),
      customerService_(customers),
      queue_(queue),
      clock_(utc_clock ? utc_clock : &db.clock()) {}

namespace {

// The sale's customer, found or made on the sale's own transaction: the
// write lock it holds makes a second sale for the same new phone wait, and
// then find the customer the first one made.
Result<int64_t> ResolveCustomer(const customerService& customers, db::Conn& tx, const SaveSalesOrderParams& p) {
  // A phone number takes precedence: when one is given, CustomerId is not looked at, not even to
  // check that it exists.
  if (!p.CustomerPhone.empty()) {
    auto found = customers.FindCustomer(tx, p.CustomerPhone);
    if (!found.ok()) return found.status().Wrap("failed to find customer");
    // The outer level tells whether the lookup worked, the inner one whether a customer has this
    // phone. An unknown phone is no error and leads on to the creation.
    if (*found) return **found;
    auto made = customers.CreateCustomer(tx, p.CustomerPhone);
    if (!made.ok()) return made.status().Wrap("failed to create customer");
    return *made;
  }
  // Neither phone nor id makes it a walk-in sale. Any other id must exist, or the sale is refused
  // as the client's fault.
  if (p.CustomerId == 0) return kWalkInCustomerID;
  auto exists = customers.CustomerExists(tx, p.CustomerId);
  if (!exists.ok()) return exists.status().Wrap("failed to find customer");
  if (!*exists) return Status::Coded(ErrClientFault, 0, fmt::format("customer not found with id {}", p.CustomerId));
  return p.CustomerId;
}

// Shared by the credit and cost tasks. The stock task goes through its own enqueue function and is
// given the same number of attempts there.
taskqueue::TaskOptions SaleTaskOptions(taskqueue::Payload payload) {
  taskqueue::TaskOptions options;
  options.priority = 1;
  options.max_retries = kSaleTaskAttempts;
  options.payload = std::move(payload);
  return options;
}

// The customer's balance once the sale's credit is booked must stay in
// range, counting what the customer's earlier sales will still book at its
// most (their whole totals): a bound, so one statement, however many of
// their tasks still wait.
Status CheckBalanceAfterSale(const customerService& customers, db::Conn& tx, const SalesOrder& order) {
  // Needs the order's customer and totals to be set already. A sale that books no credit leaves
  // the balance alone, so the two reads below are skipped.
  const double credit = listener::CreditAtSale(order);
  if (credit == 0) return Status::OK();
  auto balance = customers.Balance(tx, order.CustomerId);
  if (!balance.ok()) return balance.status().Wrap("failed to read the customer's balance");
  auto waiting = listener::CreditYetToBookAtMost(tx, order.CustomerId);
  if (!waiting.ok()) return waiting.status().Wrap("failed to read the customer's credit to book");
  // This sale's credit is added by hand because the order is not saved yet. With a balance of 100,
  // at most 250 still to book and a credit of 40, the value checked is 390.
  return CheckAmount("balance", *balance + *waiting + credit);
}

}  // namespace

// The order is built up across both transactions through captured variables: the read one adds the
// lines and sums, the code between them derives the totals and payments, the write one sets the
// customer and saves. Nothing is stored before the second transaction, so a refusal up to then
// leaves no trace.
Result<OrderRef> SalesOrderWriterService::CreateOrder(const SaveSalesOrderParams& params) const {
  QUELMAR_RETURN_IF_ERROR(CheckSaleTotals(params));
  // Taken once, so that the order and its payments carry the same time.
  const ZonedTime now = clock_->Now();
  SalesOrder order;
  // Without a named salesperson the sale is credited to the acting user; the payments below copy
  // the same choice.
  order.SalespersonId = params.SalesPersonID != 0 ? params.SalesPersonID : params.UserID;
  order.UserId = params.UserID;

  // Products and the cost floor first: reads only, before the write lock,
  // every line's product in one read, so that the lines wait for a commit
  // at most once between them, not at each of their statements.
  double gross = 0;
  double discount = 0;
  // Appends to the order and adds to gross and discount outside itself, so it must run just once
  // for an order; a second run would double the lines and the sums.
  auto read_lines = [&](db::Conn& conn) -> Status {
    std::vector<int64_t> ids;
    ids.reserve(params.OrderItems.size());
    for (const auto& item : params.OrderItems) ids.push_back(item.ProductId);
    auto found = productReader_.FindFigures(conn, ids);
    if (!found.ok()) {
      return found.status().Wrap(fmt::format("fail to find product options with params {}", Describe(params)));
    }
    // The map points into the products held by found, so found must stay alive and unchanged while
    // the lines are built. Two lines of the same product share one entry.
    std::unordered_map<int64_t, const product::Product*> by_id;
    for (const auto& p : *found) by_id.emplace(p.ID, &p);
    // Checked in the lines' order, so the first faulty line is the one named.
    for (const auto& item : params.OrderItems) {
      auto it = by_id.find(item.ProductId);
      if (it == by_id.end()) {
        return Status::Coded(ErrClientFault, 0, fmt::format("product not found with id {}", item.ProductId));
      }
      const product::Product& p = *it->second;
      QUELMAR_RETURN_IF_ERROR(CheckCostFloor(p.Name, item.Price, item.Qty, item.ItemDiscount, p.CostPrice));
      SalesOrderItem line;
      line.ProductId = item.ProductId;
      line.Qty = item.Qty;
      line.UnitPrice = item.Price;  // what the totals charge
      line.ItemDiscount = item.ItemDiscount;
      order.SalesOrderItems.push_back(std::move(line));
      gross += item.Price * item.Qty;
      discount += item.ItemDiscount;
    }
    return Status::OK();
  };
  db::TxStep lines_failed_at;
  Status lines = db_.WithTransaction(db::TxMode::kRead, read_lines, lines_failed_at);
  // A refused or failed line is named already; a read that could not begin
  // or end is named here.
  if (!lines.ok() && lines_failed_at != db::TxStep::kWork) {
    return lines.Wrap(fmt::format("fail to find product options with params {}", Describe(params)));
  }
  QUELMAR_RETURN_IF_ERROR(lines);
  // Valid only after the read above has succeeded, since that fills both sums. Lines of 2 x 10
  // with discount 1 and 1 x 5 give gross 25, discount 1 and net 24.
  const double net = gross - discount;

  double paid = 0;
  for (const auto& method : params.PaymentMethods) {
    // Payments of 0 or less are dropped silently here, whereas UpdateOrder refuses them.
    if (method.Amount <= 0) continue;
    SalesOrderPayments payment;
    payment.Amount = method.Amount;
    payment.PaymentMethodName = method.Method;
    payment.UserID = params.UserID;
    payment.SalespersonID = order.SalespersonId;
    payment.CreatedAt = now;
    payment.UpdatedAt = now;
    order.SalesOrderPayment.push_back(std::move(payment));
    paid += method.Amount;
  }

  // With a net of 24, a payment of 20 gives "credit", and 24 or more gives "paid". A sale with a
  // net of 0 is "paid" without any payment.
  order.PaymentStatus = net > paid ? "credit" : "paid";
  order.Status = "done";
  // Kept at 3 decimals, the precision at which UpdateOrder later compares payments with the total.
  order.OrderTotal = Round3(net);
  order.TotalWithDiscount = Round3(gross);
  order.Discount = Round3(discount);
  order.PaidByCustomer = paid;
  order.Date = now;
  order.CreatedAt = now;
  order.UpdatedAt = now;

  int64_t id = 0;
  db::TxStep failed_at;
  Status st = db_.WithTransaction(
      db::TxMode::kWrite,
      [&](db::Conn& tx) -> Status {
        auto customer = ResolveCustomer(customerService_, tx, params);
        if (!customer.ok()) return customer.status();
        // Must come before the balance check and the save, which both read the customer from the
        // order.
        order.CustomerId = *customer;
        QUELMAR_RETURN_IF_ERROR(CheckBalanceAfterSale(customerService_, tx, order));

        auto saved = writer_.WithTx(tx).Save(order);
        if (!saved.ok()) {
          return saved.status().Wrap(fmt::format("fail to create product with params {}", Describe(params)));
        }
        // The new id is needed at once, as it is both the reference and the payload of the
        // follow-up tasks. The caller receives it only after the commit.
        id = saved->ID;

        // The follow-up tasks commit with the order, or nothing does: a failed
        // enqueue leaves no order behind for a client's retry to duplicate.
        auto credit = queue_.Enqueue(tx, kCustomerAccountTaskType, kSaleOrderReference, id,
                                     SaleTaskOptions({{"order_id", id}}));
        if (!credit.ok()) return credit.status().Wrap("failed to enqueue customer accounts task");
        auto stock = warehouse::tasks::EnqueueStockMovement(queue_, tx, kSaleOrderReference, id,
                                                            {.MovementType = "sale", .OrderID = id}, kSaleTaskAttempts);
        if (!stock.ok()) return stock.status().Wrap("failed to enqueue stock movement task");
        auto cost = queue_.Enqueue(tx, kCostStorageTaskType, kSaleOrderReference, id,
                                   SaleTaskOptions({{"order_id", id}, {"type", std::string("sale")}}));
        return cost.status().Wrap("failed to enqueue cost storage task");
      },
      failed_at);
  // The step tells which message to add: a transaction that could not begin or commit has no
  // context yet and gets it here, while an error from the work was described inside and is
  // returned as it is.
  if (failed_at == db::TxStep::kBegin) return st.Wrap("fail to begin sales order transaction");
  if (failed_at == db::TxStep::kCommit && !st.ok()) {
    return st.Wrap(fmt::format("fail to decrement stock for product with request {}", Describe(params)));
  }
  if (!st.ok()) return st;
  return OrderRef{id};
}

// --- added payments ---------------------------------------------------------

SalesOrderUpdaterService::SalesOrderUpdaterService(db::Database& db, const Clock* utc_clock)
    : db_(db), writer_(db), reader_(db), customerAccountsWriter_(db), clock_(utc_clock ? utc_clock : &db.clock()) {}

namespace {

// Used both for an impossible id and for one without a row, so callers meet the same code in
// either case.
Status OrderNotFound(int64_t id) {
  return Status::Coded(ErrOrderNotFound, 0, fmt::format("order not found with id {}, {}", id, ErrOrderNotFound.text));
}

}  // namespace

// Adds payments only: the other fields of params appear in error messages but change nothing on
// the order. With no payments given, the order is still read and saved with a new UpdatedAt. The
// ledger entry, the payments and the order row commit together or not at all.
Result<OrderRef> SalesOrderUpdaterService::UpdateOrder(int64_t id, const SaveSalesOrderParams& params) const {
  // This must stay ahead of the read: an id of 0 means no condition in the filter, so the query
  // would return some other order and the payment would land on it.
  if (id <= 0) return OrderNotFound(id);
  double added = 0;
  for (const auto& payment : params.PaymentMethods) {
    // A payment of nothing, or a negative one, would book a receipt the
    // customer never made.
    if (payment.Amount <= 0) {
      return Status::Coded(ErrClientFault, 0, fmt::format("payment amount {} must be greater than 0",
                                                          ShortestDouble(payment.Amount)));
    }
    added += payment.Amount;
  }

  SalesOrder order;
  db::TxStep failed_at;
  Status st = db_.WithTransaction(
      db::TxMode::kWrite,
      [&](db::Conn& tx) -> Status {
        // Read inside the write transaction: the over-payment test sees every
        // payment committed before it, and none can commit until it ends.
        SalesOrderFilter filter;
        filter.ID = id;
        // The full order is loaded, not just its total, because Save rewrites every column of an
        // order with an id; a partly filled one would blank the rest.
        auto page = reader_.WithTx(tx).FindBy(filter, 1, 0);
        if (!page.ok()) return page.status().Wrap(fmt::format("fail to find order with params {}", Describe(params)));
        if (page->Orders.empty()) return OrderNotFound(id);
        order = std::move(page->Orders.front());
        const ZonedTime now = clock_->Now();
        order.UpdatedAt = now;

        if (!params.PaymentMethods.empty()) {
          // Summed from the payment rows rather than taken from PaidByCustomer. With a total of
          // 100 and rows of 60 and 30, adding 10 is accepted, while 10.01 makes 100.01 and is
          // refused.
          double existing = 0;
          for (const auto& payment : order.SalesOrderPayment) existing += payment.Amount;
          // At 3 decimals, as the totals are kept: 33.1 + 66.2 settles 99.3.
          if (Round3(existing + added) > Round3(order.OrderTotal)) {
            return Status::Coded(
                ErrPaymentExceedsTotal, 0,
                fmt::format("new payment amount + existing paid amount {:.3f} exceeds the total invoice "
                            "amount {:.3f}, {}",
                            existing + added, order.OrderTotal, ErrPaymentExceedsTotal.text));
          }
          for (const auto& method : params.PaymentMethods) {
            // Added payments carry neither user nor salesperson: only the payments
            // taken with the sale carry the acting user.
            SalesOrderPayments payment;
            // The order exists already, so its id can be set here. The payment's own ID stays 0,
            // which marks it as new: Save inserts these rows and leaves the earlier payments
            // alone.
            payment.OrderId = order.ID;
            payment.Amount = method.Amount;
            payment.PaymentMethodName = method.Method;
            payment.Description = method.Description;
            payment.CreatedAt = now;
            payment.UpdatedAt = now;
            order.SalesOrderPayment.push_back(std::move(payment));
          }
          // One ledger entry covers the whole request: payments of 10 and 15 book a single receipt
          // of 25. It runs on this transaction, so a failed save takes the entry back too.
          customer::accounts::CustomerAccounts received;
          received.CustomerId = order.CustomerId;
          received.Amount = added;
          received.Type = customer::accounts::kReceived;
          received.OrderId = order.ID;
          received.Date = now;
          received.CreatedAt = now;
          received.UpdatedAt = now;
          auto booked = customerAccountsWriter_.WithTx(tx).Save(received);
          if (!booked.ok()) {
            return booked.status().Wrap(
                fmt::format("fail to create customer accounts with params {}", Describe(params)));
          }
          // Raised by the same sum as the ledger entry, so the order row and the customer's
          // account move together.
          order.PaidByCustomer += added;
        }

        auto saved = writer_.WithTx(tx).Save(order);
        if (!saved.ok()) {
          return saved.status().Wrap(fmt::format("fail to update order with params {}", Describe(params)));
        }
        return Status::OK();
      },
      failed_at);
  if (failed_at == db::TxStep::kBegin) return st.Wrap("fail to begin order payment transaction");
  if (failed_at == db::TxStep::kCommit && !st.ok()) return st.Wrap("transaction commit failed");
  if (!st.ok()) return st;
  // The order was filled inside the transaction and is read here only after its success, so the id
  // is that of the row found.
  return OrderRef{order.ID};
}

}  // namespace quelmar::order
