// The supplier domain, as the server assembles it.
//
//   MakeHandler     GET  /supplier        guarded ("supplier", "read")
//                   POST /supplier        guarded ("supplier", "create")
//   MakePutHandler  PUT  /supplier/{id}   guarded ("supplier", "update")
//
// Any other method on a path answers 405. The domain also gives the import
// its supplier lookup (Reader).
#pragma once

#include "internal/app/domain.h"
#include "internal/supplier/service.h"
#include "internal/supplier/transport.h"

namespace quelmar::supplier {

class Domain final : public app::Domain {
 public:
  // `clock` stamps the suppliers (the data layer's clock, UTC, when null).
  explicit Domain(const app::Deps& deps, const Clock* clock = nullptr);

  [[nodiscard]] httpkit::Router MakeHandler() const;
  [[nodiscard]] httpkit::Router MakePutHandler() const;
  void Mount(httpkit::Router& top) const override {
    top.Include(MakeHandler());
    top.Include(MakePutHandler());
  }

  const SupplierReaderService& Reader() const { return reader_; }

 private:
  const app::Deps deps_;
  const SupplierReaderService reader_;
  const SupplierWriterService writer_;
  const httpkit::ListQuery<GetSupplierRequest> list_decoder_ = GetSupplierRequestDecoder();
  const httpkit::JsonBodyDecoder<CreateSupplierRequest> create_decoder_ = CreateSupplierRequestDecoder();
  const httpkit::BodyWithPathId<UpdateSupplierRequest> update_decoder_ = UpdateSupplierRequestDecoder();
};

}  // namespace quelmar::supplier
