/*
 * Lists sales returns, answers the stock task's reads and creates new returns. A creation checks
 * the request by itself, then opens one write transaction in which it reads the order, tests the
 * request against it, stores the merged lines, lowers the customer's credit if asked and enqueues
 * two tasks. The tasks need the new id, so they follow the save. The list takes its returns from
 * the repository and adds the customers from the customer service before the answer is written as
 * JSON.
 */
#include "internal/order_return/service.h"

#include <fmt/format.h>

#include "internal/core/describe.h"
#include "internal/order/service.h"
#include "internal/order_return/errors.h"
#include "internal/warehouse/tasks/stock_movement.h"

namespace quelmar::order_return {

namespace {

constexpr char kReferenceType[] = "sales_return";
constexpr int kTaskAttempts = 3;

std::string DescribeItems(const std::vector<SaveReturnItemsParams>& items) {
  return DescribeList("[]service.SaveReturnItemsParams", items, [](const SaveReturnItemsParams& i) {
    return quelmar::Describe::Plain()
        .Field("ProductID", i.ProductID)
        .Field("Qty", i.Qty)
        .Field("Price", i.Price)
        .Field("OptionID", i.OptionID)
        .Field("OptionValueId", i.OptionValueId)
        .Done();
  });
}

}  // namespace

// The answer holds a reference to the row, so the row must live until the JSON is written.
void SalesReturnItemAnswer::ToJson(httpkit::JsonWriter& w) const {
  w.BeginObject();
  w.Member("return_id", row.ReturnID).Member("order_item_id", row.OrderItemID).Member("product_id", row.ProductID);
  w.Member("name", row.Product.Name).Member("qty", row.Qty).Member("unit_price", row.UnitPrice);
  w.Member("created_at", FormatRfc3339OrZero(row.CreatedAt)).Member("updated_at", FormatRfc3339OrZero(row.UpdatedAt));
  w.EndObject();
}

void SalesReturnAnswer::ToJson(httpkit::JsonWriter& w) const {
  w.BeginObject();
  w.Member("id", row.ID).Member("order_id", row.OrderID).Member("return_date", FormatRfc3339OrZero(row.ReturnDate));
  w.Member("total_qty", row.TotalQty).Member("items_amount", row.ItemsAmount);
  w.Member("deduction_amount", row.DeductionAmount).Member("reason", row.Reason);
  w.Member("total_amount", row.TotalAmount);
  w.Member("created_at", FormatRfc3339OrZero(row.CreatedAt)).Member("updated_at", FormatRfc3339OrZero(row.UpdatedAt));
  w.Member("return_items", httpkit::NullWhenEmptyAs<SalesReturnItemAnswer>(row.ReturnItems));
  // Written even when no customer was found for the return; the object then holds id 0, an empty
  // name and balance 0.
  w.Key("customer").BeginObject();
  w.Member("id", row.Customer.ID).Member("name", row.Customer.Name).Member("balance", row.Customer.Balance);
  w.EndObject();
  w.EndObject();
}

void SalesReturnResponse::ToJson(httpkit::JsonWriter& w) const {
  w.Value(httpkit::ListOf<SalesReturnAnswer>("sale_returns", Page.Returns, Page.Total));
}

std::string Describe(const SaveSalesReturnParams& p) {
  return quelmar::Describe::Plain()
      .Field("OrderID", p.OrderID)
      .Field("DeductionAmount", p.DeductionAmount)
      .Field("CreditReductionAmount", p.CreditReductionAmount)
      .Field("Reason", p.Reason)
      .Field("UserID", p.UserID)
      .Raw("Items", DescribeItems(p.Items))
      .Done();
}

std::string Describe(const FindSalesReturnParams& p) {
  return quelmar::Describe("service.FindSalesReturnParams")
      .Field("ID", p.ID)
      .Field("OrderID", p.OrderID)
      .Field("CustomerID", p.CustomerID)
      .Field("DateFrom", p.DateFrom)
      .Field("DateTo", p.DateTo)
      .Field("Search", p.Search)
      .Field("OrderBy", p.OrderBy)
      .Field("OrderDirection", p.OrderDirection)
      .Field("Limit", p.Limit)
      .Field("Offset", p.Offset)
      .Done();
}

Status CustomerLedger::SaveReceived(db::Conn& tx, const ReceivedEntry& e) const {
  customer::accounts::CustomerAccounts row;
  row.CustomerId = e.CustomerID;
  row.Amount = e.Amount;
  row.Type = customer::accounts::kReceived;
  row.OrderId = e.OrderID;
  row.Date = row.CreatedAt = row.UpdatedAt = e.Date;
  return writer_.WithTx(tx).Save(row).status();
}

Result<SalesReturnResponse> SalesReturnReaderService::FindSalesReturns(const FindSalesReturnParams& p) const {
  // Copies just the filter part of the parameters; limit and offset go to FindBy as separate
  // arguments.
  SalesReturnFilter filter = p;
  filter.UserID = 0;  // the list never narrows by user
  auto page = Repository.FindBy(filter, p.Limit, p.Offset);
  if (!page.ok()) {
    return Status::Error(
        fmt::format("fail to find sales return with params {} {}", Describe(p), page.status().message()));
  }
  // Indexes the returns by customer so that one lookup serves the page, however many returns share
  // a customer. The loop below fills the returns inside the page through this index, so the page
  // is moved out only after it.
  db::ById<SalesReturn> by_customer(page->Returns, [](const SalesReturn& r) { return r.CustomerID; });
  auto customers = customers_.FindCustomersByIds(by_customer.ids());
  if (!customers.ok()) {
    return Status::Error(
        fmt::format("fail to find sales return with params {} {}", Describe(p), customers.status().message()));
  }
  // A customer the lookup does not give back leaves its returns with the zero values.
  for (const auto& c : *customers) {
    by_customer.Each(c.ID, [&](SalesReturn& r) {
      r.Customer.ID = c.ID;
      r.Customer.Name = c.Name;
      r.Customer.Balance = c.Balance;
    });
  }
  return SalesReturnResponse{std::move(page).value()};
}

Result<warehouse::tasks::SalesReturnResponse> SalesReturnReaderService::FindSalesReturns(
    const warehouse::tasks::FindSalesReturnParams& params) const {
  SalesReturnFilter filter;
  filter.ID = params.ID;
  auto found = Repository.FindBy(filter, params.Limit, 0);
  if (!found.ok()) return found.status().Wrap("fail to find sales return");
  warehouse::tasks::SalesReturnResponse out;
  for (const auto& r : found->Returns) {
    // The reference is good only until the next emplace_back, which may move the elements; the
    // lines are added before that.
    auto& doc = out.SaleReturns.emplace_back(warehouse::tasks::SaleReturn{r.ID, r.OrderID, {}});
    for (const auto& item : r.ReturnItems) doc.ReturnItems.push_back({item.ProductID, item.Qty});
  }
  return out;
}

// Adds sales credit that has not reached the ledger yet: a balance of 20 with 30 and 0 waiting
// gives 50. The waiting credits are read on tx, so the figure belongs to the same transaction as
// the entry that lowers it.
Result<double> SalesReturnWriterService::OutstandingBalance(db::Conn& tx, const ReturnableOrder& order) const {
  double balance = order.CustomerBalance;
  auto waiting = orders_.CreditYetToBook(tx, order.CustomerID);
  if (!waiting.ok()) return waiting.status();
  for (double credit : *waiting) balance += credit;
  return balance;
}

Result<SalesReturn> SalesReturnWriterService::CreateReturn(const SaveSalesReturnParams& params) const {
  // These checks need nothing from the database, so a bad request is refused before a write
  // transaction opens. The bounds come first because the merge inside the totals check divides by
  // the quantity sum.
  QUELMAR_RETURN_IF_ERROR(CheckReturnBounds(params.Items, params.DeductionAmount));
  QUELMAR_RETURN_IF_ERROR(CheckReturnTotals(params.Items, params.DeductionAmount));
  // Taken once, so the return, its lines and its ledger entry bear the same time.
  const ZonedTime now = clock_->Now();

  // The order, the earlier returns and the balance are read inside the write
  // transaction, so that what they allow still holds when the return commits.
  SalesReturn created;
  db::TxStep failed_at;
  Status st = db_.WithTransaction(
      db::TxMode::kWrite,
      [&](db::Conn& tx) -> Status {
        // Stays empty both for an id of 0 or below, which is not looked up, and for an id without
        // an order; both get the same refusal.
        std::optional<ReturnableOrder> order;
        if (params.OrderID > 0) {
          auto found = orders_.FindOrder(tx, params.OrderID);
          if (!found.ok()) return found.status().Wrap(fmt::format("fail to find order {}", params.OrderID));
          order = std::move(found).value();
        }
        if (!order) return Status::Coded(ErrClientFault, 0, "unable to find order");
        QUELMAR_RETURN_IF_ERROR(CheckAgainstOrder(*order, params.Items));

        SalesReturn sales_return;
        sales_return.OrderID = order->ID;
        sales_return.UserID = params.UserID;
        sales_return.ReturnDate = sales_return.CreatedAt = sales_return.UpdatedAt = now;
        sales_return.CustomerID = order->CustomerID;
        sales_return.DeductionAmount = params.DeductionAmount;
        sales_return.Reason = params.Reason;
        for (const auto& item : MergeReturnLines(params.Items)) {
          SalesReturnItems line;
          line.OrderID = order->ID;
          line.ProductID = item.ProductID;
          line.Qty = item.Qty;
          line.UnitPrice = item.Price;
          line.CreatedAt = line.UpdatedAt = now;
          // Several order lines can sell one product; the merged line refers to the first of them.
          // CheckAgainstOrder has made sure there is one.
          for (const auto& sold : order->Lines) {
            if (sold.ProductID == item.ProductID) {
              line.OrderItemID = sold.ID;
              break;
            }
          }
          // Summed over the merged lines in the same sequence as in CheckReturnTotals; adding the
          // requested lines instead could differ in the last bits from the checked figures.
          sales_return.TotalQty += item.Qty;
          sales_return.ItemsAmount += item.Price * item.Qty;
          sales_return.ReturnItems.push_back(line);
        }
        sales_return.TotalAmount = sales_return.ItemsAmount - sales_return.DeductionAmount;

        auto saved = writer_.WithTx(tx).Save(sales_return);
        if (!saved.ok()) {
          return saved.status().Wrap(fmt::format("fail to create sales return with params {}", Describe(params)));
        }
        // Just the id is kept, and the caller gets it only after the transaction has succeeded.
        created.ID = saved->ID;

        if (params.CreditReductionAmount > 0) {
          auto outstanding = OutstandingBalance(tx, *order);
          if (!outstanding.ok()) {
            return outstanding.status().Wrap(
                fmt::format("fail to reduce customer credit for return, params {}", Describe(params)));
          }
          // With 50 outstanding and 80 requested, 50 is booked. A result of 0 writes no ledger
          // entry, and the return is still stored.
          double amount = CreditReduction(*outstanding, params.CreditReductionAmount);
          if (amount > 0) {
            Status booked = ledger_.SaveReceived(
                tx, {.CustomerID = order->CustomerID, .Amount = amount, .OrderID = order->ID, .Date = now});
            if (!booked.ok()) {
              return booked.Wrap(fmt::format("fail to reduce customer credit for return, params {}", Describe(params)));
            }
          }
        }

        // The tasks are written in the same transaction: a return is never stored
        // without the tasks that move its stock back and stamp its cost.
        auto stock = warehouse::tasks::EnqueueStockMovement(
            queue_, tx, kReferenceType, created.ID, {.MovementType = "return", .ReturnID = created.ID}, kTaskAttempts);
        if (!stock.ok()) {
          return stock.status().Wrap(fmt::format("failed to enqueue stock movement task for return ID {}", created.ID));
        }
        taskqueue::TaskOptions cost{
            .priority = 1,
            .max_retries = kTaskAttempts,
            .payload = taskqueue::Payload{{"return_id", created.ID}, {"type", std::string("return")}}};
        auto cost_task = queue_.Enqueue(tx, order::kCostStorageTaskType, kReferenceType, created.ID, cost);
        // An error here leaves the transaction body, so the return, the ledger entry and the stock
        // task written above are not kept either.
        if (!cost_task.ok()) {
          return cost_task.status().Wrap(
              fmt::format("failed to enqueue cost storage task for return ID {}", created.ID));
        }
        return Status::OK();
      },
      failed_at);
  // failed_at tells the stages apart: begin and commit errors get their text here, while an error
  // from the body has its own already and passes unchanged, so a refusal keeps its ErrClientFault
  // kind.
  if (failed_at == db::TxStep::kBegin) return st.Wrap("fail to begin sales return transaction");
  if (failed_at == db::TxStep::kCommit && !st.ok()) {
    return st.Wrap(fmt::format("fail to commit transaction for request {}", Describe(params)));
  }
  if (!st.ok()) return st;
  return created;
}

}  // namespace quelmar::order_return
