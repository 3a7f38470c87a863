// The sales-order domain, as the server assembles it.
//
//   MakeDownloadHandler  GET  /sales-order/download  guarded ("order", "read")
//   MakeHandler          GET  /sales-order           guarded ("order", "read")
//                        POST /sales-order           guarded ("order", "create")
//   MakePutHandler       PUT  /sales-order/{id}      guarded ("order", "update")
//   RegisterTasks        the `customer_account` and `cost_storage` tasks
//
// The download is mounted before "/sales-order/{id}". Any other method on
// these paths answers 405. The domain also gives the stock task its order
// reader (StockReader), which the server hands to the warehouse domain.
#pragma once

#include "internal/app/domain.h"
#include "internal/cost/service.h"
#include "internal/customer/service.h"
#include "internal/order/customers.h"
#include "internal/order/listener/listener.h"
#include "internal/order/service.h"
#include "internal/order/transport.h"
#include "internal/product/repository.h"

namespace quelmar::order {

class Domain final : public app::Domain {
 public:
  // `products` is the catalogue's product reader; `utc_clock` dates orders,
  // payments and ledger entries (the database's clock when null). Both must
  // outlive the domain.
  Domain(const app::Deps& deps, const product::ProductReader& products, const Clock* utc_clock = nullptr);

  [[nodiscard]] httpkit::Router MakeHandler() const;
  [[nodiscard]] httpkit::Router MakeDownloadHandler() const;
  [[nodiscard]] httpkit::Router MakePutHandler() const;
  void Mount(httpkit::Router& top) const override {
    top.Include(MakeDownloadHandler());
    top.Include(MakeHandler());
    top.Include(MakePutHandler());
  }
  void RegisterTasks(taskqueue::WorkerPool& pool) const override;
  app::Indexes DeclaredIndexes() const override { return {"sales order", OrderIndexes()}; }

  // What the stock task reads sales orders through.
  const warehouse::tasks::OrderService& StockReader() const { return stock_reader_; }

 private:
  const app::Deps deps_;
  const SalesOrderReaderService reader_;
  const customer::CustomerReaderService customer_reader_;
  const customer::CustomerWriterService customer_writer_;
  const customerServiceWrapper customers_;
  const SalesOrderWriterService creator_;
  const SalesOrderUpdaterService updater_;
  const OrderStockReader stock_reader_;
  const cost::CostStorageService cost_;
  const listener::CreateCustomerCredit credit_;
  const listener::CostStorageListener cost_listener_;
  const httpkit::ListQuery<GetSalesOrderRequest> list_decoder_ = GetSalesOrderRequestDecoder();
  const httpkit::ListQuery<DownloadSalesOrderRequest> download_decoder_ = DownloadSalesOrderRequestDecoder();
  const httpkit::JsonBodyDecoder<CreateSalesOrderRequest> create_decoder_ = CreateOrderRequestDecoder();
  const httpkit::BodyWithPathId<UpdateOrderRequest> update_decoder_ = UpdateOrderRequestDecoder();
};

}  // namespace quelmar::order
