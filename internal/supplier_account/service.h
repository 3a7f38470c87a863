// Rules of the supplier ledger: the list with a supplier's balance, the
// opening balance of a statement, and manual entries (payments, opening
// balances, returns and adjustments; purchases write their own rows).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "internal/core/describe.h"
#include "internal/core/status.h"
#include "internal/core/timefmt.h"
#include "internal/database/database.h"
#include "internal/httpkit/json_writer.h"
#include "internal/supplier_account/repository.h"

namespace quelmar::supplier_account {

// Payments may exceed what is left of an invoice by at most this much.
inline constexpr double kInvoiceTolerance = 0.0001;

// The types that can be entered by hand, in the order messages list them.
[[nodiscard]] bool IsManualEntryType(std::string_view transaction_type);

struct SaveSupplierAccountParams {
  int64_t SupplierId = 0;
  std::string TransactionType;
  std::string ReferenceType;
  std::optional<int64_t> ReferenceId;
  double Amount = 0;  // its magnitude counts; the type gives the sign
  std::string PaymentMethod;
  std::string Description;
  std::optional<ZonedTime> Date;  // absent: now, in UTC
};

// The list's filter with its page (a limit of -1 takes every row).
struct FindSupplierAccountParams : SupplierAccountFilter {
  int64_t Limit = 0;
  int64_t Offset = 0;
};

// One row as the list answers it: the row's fields, its supplier, and its
// purchase only when the reference type is exactly "purchase".
struct SupplierAccountAnswer {
  const SupplierAccount& row;
  void ToJson(httpkit::JsonWriter& w) const;
};

// {"supplier_accounts": [...] or null, "meta": {"balance": b, "total": n}};
// `balance` only when the query named a supplier.
struct SupplierAccountResponse {
  SupplierAccountPage Page;
  std::optional<double> Balance;
  void ToJson(httpkit::JsonWriter& w) const;
};

// The parameters as the internal log texts print them.
std::string Describe(const SaveSupplierAccountParams& p);
// The filter's fields, for the records that hold a filter.
void DescribeFilterFields(quelmar::Describe& d, const SupplierAccountFilter& f);
std::string Describe(const FindSupplierAccountParams& p);

// What a statement reads: the ledger rows of its filter and the balance
// carried in from before its period.
class supplierAccountDownloader {
 public:
  virtual ~supplierAccountDownloader() = default;
  [[nodiscard]] virtual Result<SupplierAccountResponse> FindSupplierAccount(
      const FindSupplierAccountParams& params) const = 0;
  [[nodiscard]] virtual Result<double> SupplierBalanceBefore(int64_t supplier_id,
                                                             const std::optional<ZonedTime>& before) const = 0;
};

// The ledger list and the statements' opening balance.
class SupplierAccountReaderService final : public supplierAccountDownloader {
 public:
  explicit SupplierAccountReaderService(db::Database& db) : reader_(db) {}

  // The page; with a supplier named (SupplierId above 0) also its whole
  // balance, whatever the other filters. Errors: "fail to find supplier
  // account with params <params> <cause>", "fail to compute supplier balance
  // for id <id> <cause>".
  [[nodiscard]] Result<SupplierAccountResponse> FindSupplierAccount(
      const FindSupplierAccountParams& params) const override;
  // The supplier's balance over its live rows dated before `before` (0 when
  // there is no bound: nothing lies before the zero time). Errors: "fail to
  // compute supplier opening balance for id <id> before <time> <cause>".
  [[nodiscard]] Result<double> SupplierBalanceBefore(int64_t supplier_id,
                                                     const std::optional<ZonedTime>& before) const override;

 private:
  SupplierAccountReader reader_;
};

// Manual entries.
class SupplierAccountCreator {
 public:
  // `utc_clock` dates and stamps the entries (the data layer's clock, UTC,
  // when null).
  explicit SupplierAccountCreator(db::Database& db, const Clock* utc_clock = nullptr)
      : Writer(db), db_(db), invoices_(db), clock_(utc_clock ? utc_clock : &db.clock()) {}

  // Writes one entry, amount = SignFor(type) x |Amount|, and answers a
  // record holding only its new ID and SupplierId. Refusals, in this order,
  // with nothing written:
  //   a type that cannot be entered by hand (ErrInvalidTransactionType);
  //   an amount of 0 (ErrAmountMustBePositive);
  //   a reference type "purchase" in any letter case without a reference id,
  //     or naming no live purchase of the entry's supplier
  //     (ErrInvalidPurchaseReference); such an entry is stored with the
  //     reference type "purchase";
  //   a payment that would take the purchase's paid total past its invoice
  //     by more than kInvoiceTolerance (ErrPaymentExceedsInvoice);
  //   a supplier's balance that the entry would take out of the amount range
  //     (kErrAmountOutOfRange, "balance 2e+12 is out of range").
  // The checks and the write run in one write transaction, so two payments
  // at once cannot together pass an invoice.
  [[nodiscard]] Result<SupplierAccount> CreateSupplierAccount(const SaveSupplierAccountParams& params) const;

  // The shared ledger writer (bind it to a transaction with WithTx).
  const SupplierAccountWriter Writer;

 private:
  // The checks and the write on the transaction `tx`; the new row's id.
  Result<int64_t> CheckAndSave(db::Conn& tx, const SaveSupplierAccountParams& p, const SupplierAccount& row,
                               bool purchase_reference) const;

  db::Database& db_;
  SupplierAccountReader invoices_;
  const Clock* clock_;
};

}  // namespace quelmar::supplier_account
