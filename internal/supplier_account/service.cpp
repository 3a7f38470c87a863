/*
 * Implements the supplier ledger's list, opening balance and manual entries on top of the reader
 * and writer of repository.h. A list request goes through the filter query and then, for a named
 * supplier, a second query for the balance. A manual entry is checked first without the database,
 * then built as a complete signed row, and then checked against stored data and saved inside one
 * write transaction. Failures from the data layer are wrapped with the parameters or ids involved,
 * while refusals keep their own error codes.
 */
#include "internal/supplier_account/service.h"

#include <cmath>

#include <fmt/format.h>

#include "internal/core/amount.h"
#include "internal/core/describe.h"
#include "internal/core/quote.h"
#include "internal/core/text.h"
#include "internal/supplier_account/errors.h"

namespace quelmar::supplier_account {

namespace {

// `purchase` is left out because purchases write their own rows. The same five types are spelled
// out in the refusal text of CreateSupplierAccount and in the enum of the POST body schema, so a
// change here must be made there too. A new type also needs a sign in SignFor, which gives 0 for a
// text it does not know and would make the stored amount 0.
constexpr std::string_view kManualEntryTypes[] = {kPayment, kOpeningBalance, kReturn, kAdjustmentIncrease,
                                                  kAdjustmentDecrease};

}  // namespace

// Takes the base filter, so any record derived from SupplierAccountFilter can print these fields
// first and then append its own, as the Describe for FindSupplierAccountParams does with its page.
void DescribeFilterFields(quelmar::Describe& d, const SupplierAccountFilter& f) {
  d.Field("ID", f.ID).Field("SupplierId", f.SupplierId).Field("ReferenceId", f.ReferenceId);
  d.Raw("TransactionType", DescribeList("[]string", f.TransactionType, [](const std::string& t) { return Quote(t); }));
  d.Field("DateFrom", f.DateFrom).Field("DateTo", f.DateTo).Field("Search", f.Search);
  d.Field("OrderBy", f.OrderBy).Field("OrderDirection", f.OrderDirection);
}

// The match is exact, letter case included: "payment" passes and "Payment" does not. This differs
// from the reference type, which CreateSupplierAccount compares in lower case.
bool IsManualEntryType(std::string_view transaction_type) {
  for (std::string_view type : kManualEntryTypes) {
    if (type == transaction_type) return true;
  }
  return false;
}

// The answer only refers to its row, so the row must outlive the call.
void SupplierAccountAnswer::ToJson(httpkit::JsonWriter& w) const {
  w.BeginObject();
  w.Member("id", row.ID).Member("supplier_id", row.SupplierId).Member("transaction_type", row.TransactionType);
  w.Member("reference_type", row.ReferenceType).Member("reference_id", row.ReferenceId);
  w.Member("amount", row.Amount).Member("payment_method", row.PaymentMethod).Member("description", row.Description);
  w.Member("date", FormatRfc3339OrZero(row.Date));
  w.Key("supplier").BeginObject();
  w.Member("id", row.Supplier.ID).Member("name", row.Supplier.Name);
  w.Member("code", row.Supplier.Code).Member("phone", row.Supplier.Phone);
  w.EndObject();
  w.Key("purchase");
  // The reader joins a purchase on the id alone, whatever the reference type. A row with reference
  // type "" and reference id 7 can therefore carry purchase 7, and without the second test it
  // would be shown as tied to it.
  if (row.Purchase && row.ReferenceType == kPurchaseReference) {
    const SupplierAccount::PurchaseRef& p = *row.Purchase;
    w.BeginObject();
    w.Member("id", p.ID).Member("invoice_reference", p.InvoiceReference).Member("invoice_amount", p.InvoiceAmount);
    w.Member("date", FormatRfc3339OrZero(p.Date));
    w.EndObject();
  } else {
    w.Null();
  }
  w.EndObject();
}

void SupplierAccountResponse::ToJson(httpkit::JsonWriter& w) const {
  w.BeginObject().Member("supplier_accounts", httpkit::NullWhenEmptyAs<SupplierAccountAnswer>(Page.SupplierAccounts));
  // `meta` is a map: its keys in sorted order.
  w.Key("meta").BeginObject();
  // Without a balance the key is left out, not written as null, so a reader of the answer can tell
  // "not asked for" from a balance of 0.
  if (Balance) w.Member("balance", *Balance);
  w.Member("total", Page.Total).EndObject();
  w.EndObject();
}

std::string Describe(const SaveSupplierAccountParams& p) {
  // The qualified name is needed: inside this namespace a plain `Describe` finds these functions,
  // not the builder class.
  return quelmar::Describe("service.SaveSupplierAccountParams")
      .Field("SupplierId", p.SupplierId)
      .Field("TransactionType", p.TransactionType)
      .Field("ReferenceType", p.ReferenceType)
      .Field("ReferenceId", p.ReferenceId)
      .Field("Amount", p.Amount)
      .Field("PaymentMethod", p.PaymentMethod)
      .Field("Description", p.Description)
      .Field("Date", p.Date)
      .Done();
}

std::string Describe(const FindSupplierAccountParams& p) {
  quelmar::Describe d("service.FindSupplierAccountParams");
  DescribeFilterFields(d, p);
  return d.Field("Limit", p.Limit).Field("Offset", p.Offset).Done();
}

Result<SupplierAccountResponse> SupplierAccountReaderService::FindSupplierAccount(
    const FindSupplierAccountParams& p) const {
  // `p` is itself a SupplierAccountFilter through its base, so it is passed as the filter and its
  // page separately.
  auto page = reader_.FindBy(p, p.Limit, p.Offset);
  if (!page.ok()) {
    return Status::Error(
        fmt::format("fail to find supplier account with params {} {}", Describe(p), page.status().message()));
  }
  SupplierAccountResponse out{std::move(page).value(), std::nullopt};
  // An id of 0 means no supplier condition, so there is no single balance to give. The sum ignores
  // the other filters: with a purchase of 1000 and a payment of 300, a list filtered to payments
  // shows only -300 but a balance of 700.
  if (p.SupplierId > 0) {
    auto balance = reader_.SumBalance(p.SupplierId);
    if (!balance.ok()) {
      return Status::Error(
          fmt::format("fail to compute supplier balance for id {} {}", p.SupplierId, balance.status().message()));
    }
    out.Balance = *balance;
  }
  return out;
}

Result<double> SupplierAccountReaderService::SupplierBalanceBefore(int64_t supplier_id,
                                                                   const std::optional<ZonedTime>& before) const {
  // Without a bound the answer is 0 and no query runs.
  if (!before) return 0.0;
  auto sum = reader_.SumBalanceBefore(supplier_id, *before);
  if (!sum.ok()) {
    return Status::Error(fmt::format("fail to compute supplier opening balance for id {} before {} {}", supplier_id,
                                     FormatRfc3339(*before), sum.status().message()));
  }
  return sum;
}

// The refusals that need only the parameters come before the transaction, so a malformed entry
// never opens one. Everything that depends on stored rows is left to CheckAndSave.
Result<SupplierAccount> SupplierAccountCreator::CreateSupplierAccount(const SaveSupplierAccountParams& p) const {
  if (!IsManualEntryType(p.TransactionType)) {
    return Status::Coded(ErrInvalidTransactionType, 0,
                         fmt::format("{}: {} (allowed: payment, opening_balance, return, adjustment_increase, "
                                     "adjustment_decrease)",
                                     ErrInvalidTransactionType.text, Quote(p.TransactionType)));
  }
  // The caller's sign is dropped here and set again from the type below, so a payment given as 250
  // or as -250 is stored the same way.
  const double magnitude = std::fabs(p.Amount);
  if (magnitude == 0) return Status::Of(ErrAmountMustBePositive);
  // Any spelling of "purchase" ties the entry to a purchase: it is stored as
  // "purchase", so the invoice check, the paid total and the purchase's
  // later updates and deletion all see it.
  const bool purchase_reference = AsciiLower(p.ReferenceType) == kPurchaseReference;
  if (purchase_reference && !p.ReferenceId) {
    return Status::Coded(ErrInvalidPurchaseReference, 0,
                         fmt::format("{}: reference_id is required when reference_type is purchase",
                                     ErrInvalidPurchaseReference.text));
  }

  // The clock is read once, so an entry without a date has exactly the same instant as its date,
  // creation and update time.
  const ZonedTime now = clock_->Now();
  SupplierAccount row;
  row.SupplierId = p.SupplierId;
  row.TransactionType = p.TransactionType;
  // Only the purchase spelling is normalised: "Purchase" becomes "purchase", while any other text
  // is kept as the caller wrote it.
  row.ReferenceType = purchase_reference ? kPurchaseReference : p.ReferenceType;
  row.ReferenceId = p.ReferenceId;
  // A payment of 250 becomes -1 x 250 = -250, and an adjustment_increase of 40 becomes +40. The
  // type was checked above, so the sign is not 0 here.
  row.Amount = SignFor(p.TransactionType) * magnitude;
  row.PaymentMethod = p.PaymentMethod;
  row.Description = p.Description;
  row.Date = p.Date ? *p.Date : now;
  row.CreatedAt = row.UpdatedAt = now;

  // Kept outside the lambda so that the code below can tell a failure inside the transaction from
  // one in beginning or committing it. It stays empty when the lambda never ran.
  std::optional<Result<int64_t>> saved;  // set once the transaction has begun
  Status committed = db_.WithTransaction(db::TxMode::kWrite, [&](db::Conn& tx) -> Status {
    saved = CheckAndSave(tx, p, row, purchase_reference);
    return saved->status();
  });
  // A refusal or a failure of the checks or the write comes back as it is;
  // a transaction that does not begin or commit gains the entry's context.
  if (saved && !saved->ok()) return saved->status();
  // Reached with a good `saved` when the commit itself failed; the id must not be answered then,
  // since the row was not committed.
  if (!committed.ok()) {
    return Status::Error(
        fmt::format("fail to create supplier account with params {} {}", Describe(p), committed.message()));
  }
  SupplierAccount created;
  // The first star opens the optional, the second the Result. Both hold a value here, because a
  // failed save and a failed transaction have already returned.
  created.ID = **saved;
  created.SupplierId = p.SupplierId;
  return created;
}

Result<int64_t> SupplierAccountCreator::CheckAndSave(db::Conn& tx, const SaveSupplierAccountParams& p,
                                                     const SupplierAccount& row, bool purchase_reference) const {
  // The reads must go through this bound copy. Through `invoices_` itself they would not belong to
  // the transaction that writes the row, and another payment could slip in between check and
  // write.
  const SupplierAccountReader invoices = invoices_.WithTx(tx);
  if (purchase_reference) {
    const int64_t purchase = *p.ReferenceId;
    // A missing purchase, a deleted one and one of another supplier all give the same refusal. For
    // other reference types the id is stored unchecked.
    auto live = invoices.IsLivePurchaseOf(purchase, p.SupplierId);
    if (!live.ok()) {
      return Status::Error(
          fmt::format("fail to check purchase reference {} {}", purchase, live.status().message()));
    }
    if (!*live) {
      return Status::Coded(ErrInvalidPurchaseReference, 0,
                           fmt::format("{}: purchase {} is not a live purchase of supplier {}",
                                       ErrInvalidPurchaseReference.text, purchase, p.SupplierId));
    }
    // Only payments are held to the invoice; a return or an adjustment against the same purchase
    // skips this test.
    if (p.TransactionType == kPayment) {
      auto invoice = invoices.PurchaseInvoiceAndPaid(purchase);
      if (!invoice.ok()) {
        return Status::Error(fmt::format("fail to check invoice payment room for purchase {} {}", purchase,
                                         invoice.status().message()));
      }
      const double magnitude = std::fabs(row.Amount);
      // With an invoice of 1000 and 900 already paid, a payment of 100 passes (1000 is not above
      // 1000.0001) and one of 100.01 is refused. The tolerance absorbs rounding in doubles, where
      // 0.1 + 0.2 comes out slightly above 0.3.
      if (invoice->Found && magnitude + invoice->Paid > invoice->Invoice + kInvoiceTolerance) {
        return Status::Coded(
            ErrPaymentExceedsInvoice, 0,
            fmt::format("{}: paying {:.2f} would make total paid {:.2f} exceed invoice {:.2f} (already paid {:.2f})",
                        ErrPaymentExceedsInvoice.text, magnitude, magnitude + invoice->Paid, invoice->Invoice,
                        invoice->Paid));
      }
    }
  }
  // The supplier's balance stays within the amount range.
  auto balance = invoices.SumBalance(p.SupplierId);
  if (!balance.ok()) {
    return Status::Error(
        fmt::format("fail to compute supplier balance for id {} {}", p.SupplierId, balance.status().message()));
  }
  // `row.Amount` is already signed, so it is added for every type: a balance of 700 and a payment
  // of 250 check 450. This runs for entries without a purchase as well.
  QUELMAR_RETURN_IF_ERROR(CheckAmount("balance", *balance + row.Amount));
  // The row's ID is still 0, which makes Save insert it. Binding to `tx` keeps the insert in the
  // transaction of the checks.
  auto saved = Writer.WithTx(tx).Save(row);
  if (!saved.ok()) {
    return Status::Error(
        fmt::format("fail to create supplier account with params {} {}", Describe(p), saved.status().message()));
  }
  return saved->ID;
}

}  // namespace quelmar::supplier_account
