// The sales-return domain, as the server assembles it.
//
//   MakeHandler  GET  /sales-return   guarded ("returns", "read")
//                POST /sales-return   guarded ("returns", "create")
//
// Any other method on the path answers 405. The domain also gives the stock
// task its return reader, and the dashboard the return totals.
#pragma once

#include "internal/app/domain.h"
#include "internal/order_return/order_reader.h"
#include "internal/order_return/service.h"
#include "internal/order_return/transport.h"

namespace quelmar::order_return {

class Domain final : public app::Domain {
 public:
  // A return reads its order through the sales-order reader, shows its
  // customer through `customers` and writes its credit reduction through
  // `ledger`; both must outlive the domain. `clock` stamps the returns (the
  // database's UTC clock when null).
  Domain(const app::Deps& deps, const customer::CustomerReaderService& customers,
         const customer::accounts::CustomerAccountsWriter& ledger, const Clock* clock = nullptr);

  [[nodiscard]] httpkit::Router MakeHandler() const;
  void Mount(httpkit::Router& top) const override { top.Include(MakeHandler()); }

  // What the stock task reads returns through, and the return totals.
  const SalesReturnReaderService& Reader() const { return reader_; }

 private:
  const app::Deps deps_;
  const SalesOrderLookup orders_;
  const CustomerLedger ledger_;
  const SalesReturnReaderService reader_;
  const SalesReturnWriterService creator_;
  const httpkit::ListQuery<GetSalesReturnRequest> list_decoder_ = GetSalesReturnRequestDecoder();
  const httpkit::JsonBodyDecoder<CreateSalesReturnRequest> create_decoder_ = SalesReturnRequestDecoder();
};

}  // namespace quelmar::order_return
