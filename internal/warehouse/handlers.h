// The warehouse domain, as the server assembles it.
//
//   MakeHandler     GET  /warehouse        guarded ("product", "read")
//                   POST /warehouse        guarded ("product", "create")
//   MakePutHandler  PUT  /warehouse/{id}   guarded ("product", "update")
//   RegisterTasks   the `stock_movement` task
//
// Any other method on these paths answers 405.
#pragma once

#include <memory>

#include "internal/app/domain.h"
#include "internal/warehouse/service.h"
#include "internal/warehouse/tasks/stock_movement.h"
#include "internal/warehouse/transport.h"

namespace quelmar::warehouse {

class Domain final : public app::Domain {
 public:
  // The stock task reads sales orders, sales returns, purchases and
  // adjustments through `readers`, which their domains supply (one not
  // given fails its movements); they must outlive the domain.
  Domain(const app::Deps& deps, const tasks::StockReaders& readers, const Clock* local_clock = nullptr);

  [[nodiscard]] httpkit::Router MakeHandler() const;
  [[nodiscard]] httpkit::Router MakePutHandler() const;
  void Mount(httpkit::Router& top) const override {
    top.Include(MakeHandler());
    top.Include(MakePutHandler());
  }
  // Registers the stock task under "stock_movement"; the task completes
  // itself through the queue inside the movement's transaction.
  void RegisterTasks(taskqueue::WorkerPool& pool) const override;

 private:
  const app::Deps deps_;
  const WarehouseService service_;
  const std::shared_ptr<const tasks::StockMovement> movement_;
  const httpkit::ListQuery<GetWarehouseRequest> list_decoder_ = GetWarehouseRequestDecoder();
  const httpkit::JsonBodyDecoder<CreateWarehouseRequest> create_decoder_ = CreateWarehouseRequestDecoder();
  const httpkit::BodyWithPathId<UpdateWarehouseRequest> update_decoder_ = UpdateWarehouseRequestDecoder();
};

}  // namespace quelmar::warehouse
