// The customer domain, as the server assembles it.
//
//   MakeHandler          GET  /customer            guarded ("customer", "read")
//                        POST /customer            guarded ("customer", "create")
//   MakeDownloadHandler  GET  /customer/download   guarded ("customer", "read")
//   MakePutHandler       PUT  /customer/{id}       guarded ("customer", "update")
//
// Any other method on these paths answers 405. The domain also gives the
// sales domains its reader and writer services.
#pragma once

#include "internal/app/domain.h"
#include "internal/customer/service.h"
#include "internal/customer/transport.h"

namespace quelmar::customer {

class Domain final : public app::Domain {
 public:
  explicit Domain(const app::Deps& deps);

  [[nodiscard]] httpkit::Router MakeHandler() const;
  [[nodiscard]] httpkit::Router MakePutHandler() const;
  [[nodiscard]] httpkit::Router MakeDownloadHandler() const;
  app::Indexes DeclaredIndexes() const override { return {"customer", CustomerIndexes()}; }
  void Mount(httpkit::Router& top) const override {
    top.Include(MakeHandler());
    top.Include(MakeDownloadHandler());
    top.Include(MakePutHandler());
  }

  // The services sales orders and returns use (bind them with WithTx).
  const CustomerReaderService& Reader() const { return reader_; }
  const CustomerWriterService& Writer() const { return writer_; }

 private:
  const app::Deps deps_;
  const CustomerReaderService reader_;
  const CustomerWriterService writer_;
  const GetCustomerRequestDecoder list_decoder_;
  const httpkit::JsonBodyDecoder<CreateCustomerRequest> create_decoder_ = CreateCustomerRequestDecoder();
  const httpkit::BodyWithPathId<UpdateCustomerRequest> update_decoder_ = UpdateCustomerRequestDecoder();
};

}  // namespace quelmar::customer
