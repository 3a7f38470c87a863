// The customer ledger domain, as the server assembles it.
//
//   MakeHandler  GET /customer/accounts   guarded ("customer_accounts", "read")
//
// Any other method on the path answers 405. The domain also owns the ledger
// writer and the creator that the sales domains use.
#pragma once

#include "internal/app/domain.h"
#include "internal/customer/accounts/service.h"
#include "internal/customer/accounts/transport.h"

namespace quelmar::customer::accounts {

class Domain final : public app::Domain {
 public:
  explicit Domain(const app::Deps& deps);

  [[nodiscard]] httpkit::Router MakeHandler() const;
  void Mount(httpkit::Router& top) const override { top.Include(MakeHandler()); }

  // The shared ledger writer (bind it to a transaction with WithTx).
  const CustomerAccountsWriter& Writer() const { return creator_.Writer; }
  // The creator of the `customer_account` task.
  const CustomerAccountCreator& Creator() const { return creator_; }

 private:
  const app::Deps deps_;
  const CustomerAccountReaderService reader_;
  const CustomerAccountCreator creator_;
  const httpkit::ListQuery<GetCustomerAccountRequest> list_decoder_ = GetCustomerAccountRequestDecoder();
};

}  // namespace quelmar::customer::accounts
