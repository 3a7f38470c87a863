// The inventory adjustment domain, as the server assembles it.
//
//   MakeHandler  GET  /inventory-adjustment   guarded ("product", "read")
//                POST /inventory-adjustment   guarded ("product", "create")
//
// Any other method on the path answers 405. The domain also gives the stock
// task its adjustment reader.
#pragma once

#include "internal/app/domain.h"
#include "internal/inventory_adjustment/service.h"
#include "internal/inventory_adjustment/transport.h"

namespace quelmar::inventory_adjustment {

class Domain final : public app::Domain {
 public:
  // `local_clock` dates the adjustments (the machine's local clock when null).
  explicit Domain(const app::Deps& deps, const Clock* local_clock = nullptr);

  [[nodiscard]] httpkit::Router MakeHandler() const;
  void Mount(httpkit::Router& top) const override { top.Include(MakeHandler()); }
  app::Indexes DeclaredIndexes() const override { return {"inventory adjustment", AdjustmentIndexes()}; }

  // What the stock task reads adjustments through.
  const warehouse::tasks::AdjustmentService& StockReader() const { return reader_; }

 private:
  const app::Deps deps_;
  const InventoryAdjustmentReaderService reader_;
  const AdjustmentCreatorService creator_;
  const httpkit::ListQuery<GetAdjustmentRequest> list_decoder_ = GetAdjustmentRequestDecoder();
  const httpkit::JsonBodyDecoder<CreateAdjustmentRequest> create_decoder_ = CreateAdjustmentRequestDecoder();
};

}  // namespace quelmar::inventory_adjustment
