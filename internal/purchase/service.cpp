/*
 * Turns a purchase request into stored rows, and stored purchases into JSON answers or stock-task
 * input. A creation runs in a fixed order: the payments are checked in memory, the products are
 * read and the purchase is built, then one write transaction stores the purchase, books the
 * supplier ledger and enqueues the stock task. The ledger rows are prepared before the purchase
 * has an id and receive it once it is saved. Reads pass the repository's page on, either to the
 * answer records, which only refer to its rows, or to the adapter that reduces it to products,
 * quantities and warehouses.
 */
#include "internal/purchase/service.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <optional>

#include "internal/core/amount.h"
#include "internal/core/describe.h"
#include "internal/warehouse/tasks/stock_movement.h"

namespace quelmar::purchase {

namespace {

namespace ledger = supplier_account;

constexpr char kCompleted[] = "completed";

// Renders the lines as one finished text, which Describe inserts with Raw as a nested value.
std::string DescribeItems(const std::vector<SavePurchaseItemParams>& items) {
  return DescribeList("[]service.SavePurchaseItemParams", items, [](const SavePurchaseItemParams& i) {
    return quelmar::Describe("service.SavePurchaseItemParams")
        .Field("ID", i.ID)
        .Field("ProductId", i.ProductId)
        .Field("Qty", i.Qty)
        .Field("CostPrice", i.CostPrice)
        .Field("OptionId", i.OptionId)
        .Field("OptionValueId", i.OptionValueId)
        .Field("WarehouseId", i.WarehouseId)
        .Done();
  });
}

std::string DescribePayments(const std::vector<SavePurchasePaymentMethodParams>& payments) {
  return DescribeList("[]service.SavePurchasePaymentMethodParams", payments,
                      [](const SavePurchasePaymentMethodParams& p) {
                        return quelmar::Describe("service.SavePurchasePaymentMethodParams")
                            .Field("Method", p.Method)
                            .Field("Amount", p.Amount)
                            .Field("Description", p.Description)
                            .Done();
                      });
}

// Puts the specific reason before the general text and keeps the code ErrInvalidPaymentData, so a
// caller can match the code while the message names the cause.
Status InvalidPaymentData(std::string_view what) {
  return Status::Coded(ErrInvalidPaymentData, 0, fmt::format("{}, {}", what, ErrInvalidPaymentData.text));
}

// The payments' sum, when the payments and the invoice may be booked: none
// below 0 (the ledger would book a negative payment as a payment, and the
// ceiling below would count it as a refund), none without a supplier to
// owe them (they would be kept nowhere), and together not above an invoice
// above 0. Reads nothing stored.
Result<double> CheckPayments(const SavePurchaseParams& p) {
  // LedgerRows drops the sign of the amount it is given, so an invoice of -50 let through here
  // would be booked as 50 owed.
  if (p.InvoiceAmount < 0) return InvalidPaymentData("invoice amount must not be negative");
  double paid = 0;
  bool any = false;
  for (const auto& payment : p.PaymentMethods) {
    if (payment.Amount < 0) return InvalidPaymentData("payment amount must not be negative");
    // A payment of 0 does not count: it gets no ledger row, so it may come without a supplier.
    any = any || payment.Amount != 0;
    paid += payment.Amount;
  }
  if (any && p.SupplierId <= 0) return InvalidPaymentData("payments cannot be recorded without a supplier");
  // Stands before the ceiling because that one is skipped for an invoice of 0; this check bounds
  // the sum in either case.
  QUELMAR_RETURN_IF_ERROR(CheckAmount("payments", paid));
  // The tolerance absorbs rounding in the floating-point sum: for an invoice of 100, payments of
  // 100.00005 pass and 100.01 is refused. An invoice of 0 sets no ceiling, so a payment of 50 with
  // it is booked and lowers what the supplier is owed.
  if (p.InvoiceAmount > 0 && paid > p.InvoiceAmount + kPaymentTolerance) {
    return Status::Coded(ErrPaymentExceedsTotal, 0,
                         fmt::format("payments {:.2f} exceed the invoice amount {:.2f}, {}", paid, p.InvoiceAmount,
                                     ErrPaymentExceedsTotal.text));
  }
  return paid;
}

// The ledger rows of a new purchase: what is owed for the invoice (+) and
// each payment made with it (-), dated with the purchase. None without a
// supplier. `ReferenceId` is set when the purchase has its id.
std::vector<ledger::SupplierAccount> LedgerRows(const SavePurchaseParams& p, const Purchase& purchase) {
  std::vector<ledger::SupplierAccount> rows;
  if (p.SupplierId <= 0) return rows;
  // The sign comes from the type alone, whatever sign the amount has. An invoice of 100 with a
  // payment of 30 gives rows of +100 and -30, which leave 70 owed.
  auto row = [&](const char* type, double amount) {
    ledger::SupplierAccount r;
    r.SupplierId = p.SupplierId;
    r.TransactionType = type;
    r.ReferenceType = ledger::kPurchaseReference;
    r.Amount = ledger::SignFor(type) * std::fabs(amount);
    r.Date = purchase.Date;
    r.CreatedAt = r.UpdatedAt = purchase.CreatedAt;
    return r;
  };
  if (p.InvoiceAmount != 0) rows.push_back(row(ledger::kPurchase, p.InvoiceAmount));
  for (const auto& payment : p.PaymentMethods) {
    // Skips the same zero payments that CheckPayments lets pass without a supplier.
    if (payment.Amount == 0) continue;
    ledger::SupplierAccount r = row(ledger::kPayment, payment.Amount);
    r.PaymentMethod = payment.Method;
    r.Description = payment.Description;
    rows.push_back(std::move(r));
  }
  return rows;
}

}  // namespace

std::string Describe(const SavePurchaseParams& p) {
  return quelmar::Describe("service.SavePurchaseParams")
      .Field("SupplierId", p.SupplierId)
      .Field("UserId", p.UserId)
      .Field("Type", p.Type)
      .Field("InvoiceReference", p.InvoiceReference)
      .Field("InvoiceAmount", p.InvoiceAmount)
      .Field("ShippingCost", p.ShippingCost)
      .Field("Status", p.Status)
      .Field("Vat", p.Vat)
      .Raw("OrderItems", DescribeItems(p.OrderItems))
      .Raw("PaymentMethods", DescribePayments(p.PaymentMethods))
      .Done();
}

std::string Describe(const FindPurchaseParams& p) {
  return quelmar::Describe("service.FindPurchaseParams")
      .Field("ID", p.ID)
      .Field("SupplierID", p.SupplierID)
      .Field("UserID", p.UserID)
      .Field("ProductID", p.ProductID)
      .Field("DateFrom", p.DateFrom)
      .Field("DateTo", p.DateTo)
      .Field("InvoiceReference", p.InvoiceReference)
      .Field("Search", p.Search)
      .Field("OrderBy", p.OrderBy)
      .Field("OrderDirection", p.OrderDirection)
      .Field("Limit", p.Limit)
      .Field("Offset", p.Offset)
      .Done();
}

// --- answers ------------------------------------------------------------------

void PurchaseItemAnswer::ToJson(httpkit::JsonWriter& w) const {
  w.BeginObject();
  w.Member("id", row.ID).Member("product_id", row.ProductId).Member("qty", row.Qty);
  w.Member("name", row.Product.Name).Member("cost_price", row.UnitCostPrice);
  // The option fields are left out when not set.
  if (row.OptionId != 0) w.Member("option_id", row.OptionId);
  // Names and ids are tested separately, so a line may answer an option id without its name when
  // the product had no option to take the name from.
  if (!row.OptionName.empty()) w.Member("option_name", row.OptionName);
  if (row.OptionValueId != 0) w.Member("option_value_id", row.OptionValueId);
  if (!row.OptionValue.empty()) w.Member("option_value", row.OptionValue);
  w.Member("warehouse_id", row.WarehouseId);
  // The object is written even when the warehouse row is missing; it then holds id 0 and empty
  // values, while `warehouse_id` above still shows what the line stores.
  w.Key("warehouse").BeginObject();
  w.Member("id", row.Warehouse.ID).Member("name", row.Warehouse.Name).Member("location", row.Warehouse.Location);
  w.Member("priority", row.Warehouse.Priority).Member("is_active", row.Warehouse.IsActive);
  w.EndObject();
  w.EndObject();
}

void PurchasePaymentAnswer::ToJson(httpkit::JsonWriter& w) const {
  w.BeginObject();
  w.Member("method", row.PaymentMethodName).Member("amount", row.Amount).Member("description", row.Description);
  w.Member("created_at", FormatRfc3339OrZero(row.CreatedAt));
  w.EndObject();
}

void PurchaseAnswer::ToJson(httpkit::JsonWriter& w) const {
  w.BeginObject();
  w.Member("id", row.ID).Member("type", row.Type).Member("invoice_reference", row.InvoiceReference);
  w.Member("invoice_amount", row.InvoiceAmount).Member("shipping_cost", row.ShippingCost);
  w.Member("status", row.Status).Member("vat", row.Vat).Member("date", FormatRfc3339OrZero(row.Date));
  w.Member("total_paid_to_supplier", row.TotalPaidToSupplier);
  w.Member("purchase_order_items", httpkit::NullWhenEmptyAs<PurchaseItemAnswer>(row.PurchaseItems));
  w.Member("payments", httpkit::NullWhenEmptyAs<PurchasePaymentAnswer>(row.PurchasePayments));
  w.Key("supplier").BeginObject();
  w.Member("id", row.Supplier.ID).Member("name", row.Supplier.Name).Member("code", row.Supplier.Code);
  w.EndObject();
  w.Key("user").BeginObject();
  w.Member("id", row.User.ID).Member("username", row.User.Username).Member("full_name", row.User.FullName);
  w.EndObject();
  w.EndObject();
}

void PurchaseOrderResponse::ToJson(httpkit::JsonWriter& w) const {
  // The total counts the matches before paging, so it can exceed the list's length: with 57
  // matches and a limit of 20, the list holds 20 and the total is 57.
  w.Value(httpkit::ListOf<PurchaseAnswer>("purchase_orders", Page.Purchases, Page.Total));
}

// --- reads --------------------------------------------------------------------

Result<PurchaseOrderResponse> PurchaseOrderReaderService::FindPurchaseOrders(const FindPurchaseParams& p) const {
  // The parameters extend the repository's filter, so they serve as the filter themselves; limit
  // and offset are not part of it and go separately.
  auto page = Repository.FindBy(p, p.Limit, p.Offset);
  if (!page.ok()) {
    // A new error built from the cause's message only; a code on the cause is not passed on.
    return Status::Error(
        fmt::format("fail to find purchase order with params {} {}", Describe(p), page.status().message()));
  }
  return PurchaseOrderResponse{std::move(page).value()};
}

Result<warehouse::tasks::PurchaseOrderResponse> PurchaseStockReader::FindPurchaseOrders(
    const warehouse::tasks::FindPurchaseParams& params) const {
  // Only id and limit are carried over. An id of 0 is no condition for the reader, so the caller
  // must give a real one to get a single purchase.
  FindPurchaseParams find;
  find.ID = params.ID;
  find.Limit = params.Limit;
  auto found = reader_.FindPurchaseOrders(find);
  if (!found.ok()) return found.status();
  warehouse::tasks::PurchaseOrderResponse out;
  for (const auto& p : found->Page.Purchases) {
    auto& doc = out.PurchaseOrders.emplace_back(warehouse::tasks::PurchaseOrder{p.ID, {}});
    for (const auto& line : p.PurchaseItems) {
      // Negative ids fall back as well as 0: a line of product 7, quantity 3 and warehouse 0
      // becomes {7, 3, 1}.
      const int64_t warehouse = line.WarehouseId > 0 ? line.WarehouseId : kFallbackWarehouseID;
      doc.PurchaseOrderItems.push_back({line.ProductId, line.Qty, warehouse});
    }
  }
  return out;
}

// --- the creation ---------------------------------------------------------------

PurchaseCreatorService::PurchaseCreatorService(db::Database& db, taskqueue::Queue& queue,
                                               const product::ProductReader& products,
                                               const supplier_account::SupplierAccountReader& ledger_reader,
                                               const supplier_account::SupplierAccountWriter& ledger_writer,
                                               const Clock* utc_clock)
    : db_(db),
      queue_(queue),
      writer_(db),
      products_(products),
      ledger_reader_(ledger_reader),
      ledger_writer_(ledger_writer),
      clock_(utc_clock ? utc_clock : &db.clock()) {}

// Reads products but writes nothing. The single `now` stamps the purchase and its lines, and
// LedgerRows takes its dates from the purchase, so the records agree to the instant. The first
// line without a product ends the build.
Result<Purchase> PurchaseCreatorService::Build(const SavePurchaseParams& params, const ZonedTime& now) const {
  Purchase purchase;
  purchase.SupplierId = params.SupplierId;
  purchase.UserId = params.UserId;
  purchase.Type = params.Type;
  purchase.InvoiceReference = params.InvoiceReference;
  purchase.InvoiceAmount = params.InvoiceAmount;
  purchase.ShippingCost = params.ShippingCost;
  purchase.Vat = params.Vat;
  purchase.Status = kCompleted;
  purchase.Date = purchase.CreatedAt = purchase.UpdatedAt = now;
  if (params.OrderItems.empty()) return purchase;
  // One connection for every line's product; it goes back to the pool
  // before the write transaction takes one.
  bool connected = false;
  // The flag tells a failure to get a connection from one inside the callback, since both come
  // back through the same status.
  Status looked = writer_.InOneRead([&](db::Conn& conn) -> Status {
    connected = true;
    for (const auto& item : params.OrderItems) {
      // Ids of 0 and below name no product (a filter without an id would
      // answer any product).
      product::ProductPage page;
      // For an id of 0 or below the page stays empty and the check below answers not found.
      if (item.ProductId > 0) {
        product::ProductFilter filter;
        filter.ID = item.ProductId;
        filter.OptionID = item.OptionId;
        filter.OptionValueID = item.OptionValueId;
        auto found = products_.FindBy(conn, filter, 1, 0);
        if (!found.ok()) {
          return found.status().Wrap(fmt::format("fail to find product options with params {}", Describe(params)));
        }
        page = std::move(found).value();
      }
      if (page.Total == 0 || page.Products.empty()) {
        return Status::Coded(ErrNotFound, 0, fmt::format("no product found with id {}, {}", item.ProductId,
                                                         ErrNotFound.text));
      }
      PurchaseItem line;
      line.ProductId = item.ProductId;
      // With 0.0 as the first argument, std::max turns NaN into 0 as well as a negative value: the
      // comparison with NaN is false, so the first argument is returned.
      line.Qty = std::max(0.0, item.Qty);
      line.UnitCostPrice = std::max(0.0, item.CostPrice);
      line.OptionId = item.OptionId;
      line.OptionValueId = item.OptionValueId;
      // Passed on as given; the writer replaces 0 with the fallback and refuses a warehouse that
      // is not live.
      line.WarehouseId = item.WarehouseId;
      line.CreatedAt = line.UpdatedAt = now;
      // The names are copied into the line from the first option the filtered read returned; a
      // product without options leaves them empty.
      const auto& options = page.Products.front().ProductOptions;
      if (!options.empty()) {
        line.OptionName = options.front().Option.Name;
        line.OptionValue = options.front().OptionValue.OptionValue;
      }
      purchase.PurchaseItems.push_back(std::move(line));
    }
    return Status::OK();
  });
  // Errors from inside the callback already carry their text and return unchanged; only a failed
  // connection still needs the parameters added.
  if (!looked.ok() && !connected) {
    return looked.Wrap(fmt::format("fail to find product options with params {}", Describe(params)));
  }
  if (!looked.ok()) return looked;
  return purchase;
}

// Does every write of a creation on `tx`. An error at any step must reach InOneWrite as the
// callback's status, because that is what keeps the earlier steps from being committed.
Result<int64_t> PurchaseCreatorService::Store(db::Conn& tx, const SavePurchaseParams& params,
                                              const Purchase& purchase) const {
  std::vector<ledger::SupplierAccount> rows = LedgerRows(params, purchase);
  // Without rows the balance cannot change, so a purchase without a supplier never reads the
  // ledger.
  if (!rows.empty()) {
    // The supplier's balance stays within the amount range.
    auto balance = ledger_reader_.WithTx(tx).SumBalance(params.SupplierId);
    if (!balance.ok()) {
      return balance.status().Wrap(fmt::format("fail to write supplier ledger for purchase {}", Describe(params)));
    }
    double after = *balance;
    // The amounts are already signed, so they simply add up: a balance of 500 with an invoice of
    // 100 and a payment of 30 ends at 570. Only this end value is checked, not the steps between.
    for (const auto& row : rows) after += row.Amount;
    QUELMAR_RETURN_IF_ERROR(CheckAmount("balance", after));
  }

  auto saved = writer_.WithTx(tx).Save(purchase);
  if (!saved.ok()) return saved.status().Wrap(fmt::format("fail to create purchase with params {}", Describe(params)));
  const int64_t id = saved->ID;

  const ledger::SupplierAccountWriter ledger_writer = ledger_writer_.WithTx(tx);
  for (auto& row : rows) {
    // The id exists only after Save, which is why the rows are completed here and not in
    // LedgerRows.
    row.ReferenceId = id;
    auto booked = ledger_writer.Save(row);
    if (!booked.ok()) {
      return booked.status().Wrap(fmt::format("fail to write supplier ledger for purchase {}", Describe(params)));
    }
  }

  // Enqueued on `tx`, so the task is committed together with the purchase it names and a worker
  // cannot be sent after an id that was rolled back.
  auto task = warehouse::tasks::EnqueueStockMovement(queue_, tx, kPurchaseOrderReference, id,
                                                     {.MovementType = "purchase", .PurchaseOrderID = id},
                                                     kStockTaskAttempts);
  if (!task.ok()) return task.status().Wrap("failed to enqueue stock movement task");
  return id;
}

Result<PurchaseRef> PurchaseCreatorService::CreatePurchase(const SavePurchaseParams& params) const {
  // Comes first because it needs no connection; the sum it returns is not used here, only the
  // refusal.
  QUELMAR_RETURN_IF_ERROR(CheckPayments(params).status());
  // Products are read before the write transaction begins: the write lock is
  // held for the writes alone.
  auto purchase = Build(params, clock_->Now());
  if (!purchase.ok()) return purchase.status();

  std::optional<Result<int64_t>> stored;  // set once the transaction has begun
  // The callback returns Store's status so that a failure rolls back, and keeps the full result
  // outside because InOneWrite hands back only a status.
  Status committed = writer_.InOneWrite([&](db::Conn& tx) -> Status {
    stored = Store(tx, params, *purchase);
    return stored->status();
  });
  // Three failures are told apart in this order: Store's own error, returned as it is since its
  // text is complete; a transaction that never began, when `stored` is unset; and a commit that
  // failed although Store succeeded.
  if (stored && !stored->ok()) return stored->status();
  if (!stored) return committed.Wrap("fail to begin purchase transaction");
  if (!committed.ok()) {
    return committed.Wrap(fmt::format("fail to increase stock for product with request {}", Describe(params)));
  }
  // The first star opens the optional, the second the result; both are known to hold a value after
  // the checks above.
  return PurchaseRef{**stored};
}

}  // namespace quelmar::purchase
