// Rules of the customer ledger: the ledger list, and the creator that books
// one entry outside any transaction (the `customer_account` task's only
// way in). Entries written inside a sale's or a return's transaction go
// through CustomerAccountsWriter::WithTx instead (repository.h).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "internal/core/status.h"
#include "internal/core/timefmt.h"
#include "internal/customer/accounts/repository.h"
#include "internal/httpkit/json_writer.h"

namespace quelmar::customer::accounts {

struct SaveCustomerAccountParams {
  int64_t CustomerId = 0;
  double Amount = 0;
  std::string Type;
  int64_t OrderId = 0;
  std::optional<ZonedTime> Date;
};

// The ledger's filter with its page (a limit of 0 or less: every entry).
struct FindCustomerAccountParams : CustomerAccountFilter {
  int64_t Limit = 0;
  int64_t Offset = 0;
};

// One entry as the list answers it.
struct CustomerAccountAnswer {
  const CustomerAccounts& row;
  void ToJson(httpkit::JsonWriter& w) const;
};

// {"customer_accounts": [...] or null, "meta": {"total": n}}
struct CustomerAccountResponse {
  CustomerAccountPage Page;
  void ToJson(httpkit::JsonWriter& w) const;
};

// The parameters in a source-like form, for internal log texts.
std::string Describe(const SaveCustomerAccountParams& p);
std::string Describe(const FindCustomerAccountParams& p);

class CustomerAccountReaderService {
 public:
  explicit CustomerAccountReaderService(db::Database& db) : reader_(db) {}
  // Errors: "fail to find customer account with params <params> <cause>".
  [[nodiscard]] Result<CustomerAccountResponse> FindCustomerAccount(const FindCustomerAccountParams& params) const;

 private:
  CustomerAccountReader reader_;
};

class CustomerAccountCreator {
 public:
  // `utc_clock` stamps the entry (the system's UTC clock when null).
  explicit CustomerAccountCreator(db::Database& db, const Clock* utc_clock = nullptr)
      : Writer(db), clock_(utc_clock ? utc_clock : &SystemUtcClock()) {}

  // Books one entry in a write transaction of its own and answers an entry
  // holding only its new ID and CustomerId. Checks nothing itself: a type
  // the table refuses fails the write. Errors: "fail to create customer
  // accounts with params <params> <cause>" (the cause's text only).
  [[nodiscard]] Result<CustomerAccounts> CreateCustomerAccount(const SaveCustomerAccountParams& params) const;

  const CustomerAccountsWriter Writer;

 private:
  const Clock* clock_;
};

}  // namespace quelmar::customer::accounts
