// The purchase domain, as the server assembles it.
//
//   MakeHandler        GET    /purchase        guarded ("purchase", "read")
//                      POST   /purchase        guarded ("purchase", "create")
//   MakeUpdateHandler  PUT    /purchase/{id}   guarded ("purchase", "update")
//                      DELETE /purchase/{id}   guarded ("purchase", "delete")
//
// Any other method on these paths answers 405. The domain also gives the stock
// task its purchase reader (StockReader) and the dashboard the purchase
// totals (Reader().FindTotalBy).
#pragma once

#include "internal/app/domain.h"
#include "internal/product/repository.h"
#include "internal/purchase/service.h"
#include "internal/purchase/transport.h"
#include "internal/supplier_account/repository.h"

namespace quelmar::purchase {

class Domain final : public app::Domain {
 public:
  // `products` is the catalogue's product reader; `ledger_reader` and
  // `ledger_writer` are the supplier ledger's, which a purchase binds to its
  // transaction; `utc_clock` dates the purchases (the database's clock when
  // null). All must outlive the domain.
  Domain(const app::Deps& deps, const product::ProductReader& products,
         const supplier_account::SupplierAccountReader& ledger_reader,
         const supplier_account::SupplierAccountWriter& ledger_writer, const Clock* utc_clock = nullptr);

  [[nodiscard]] httpkit::Router MakeHandler() const;
  [[nodiscard]] httpkit::Router MakeUpdateHandler() const;
  void Mount(httpkit::Router& top) const override {
    top.Include(MakeHandler());
    top.Include(MakeUpdateHandler());
  }
  app::Indexes DeclaredIndexes() const override { return {"purchase", PurchaseIndexes()}; }

  // What the stock task reads purchases through.
  const warehouse::tasks::PurchaseStockMovementService& StockReader() const { return stock_reader_; }
  // The list and the purchase totals.
  const PurchaseOrderReaderService& Reader() const { return reader_; }

 private:
  const app::Deps deps_;
  const PurchaseOrderReaderService reader_;
  const PurchaseStockReader stock_reader_;
  const PurchaseCreatorService creator_;
  const PurchaseUpdateService updater_;
  const PurchaseDeleteService deleter_;
  const httpkit::ListQuery<GetPurchaseRequest> list_decoder_ = GetPurchaseOrderRequestDecoder();
  const httpkit::JsonBodyDecoder<CreatePurchaseOrderRequest> create_decoder_ = CreatePurchaseRequestDecoder();
  const httpkit::BodyWithPathId<UpdatePurchaseRequest> update_decoder_ = UpdatePurchaseRequestDecoder();
  const DeleteRequestDecoder delete_decoder_{};
};

}  // namespace quelmar::purchase
