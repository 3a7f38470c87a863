// The product domain, as the server assembles it. Its routers serve their
// full paths with their methods (any other method answers 405):
//
//   MakeHandler          GET  /product           guarded ("product", "read")
//                        POST /product           guarded ("product", "create")
//   MakeDownloadHandler  GET  /product/download  guarded ("product", "read")
//   MakeUploadHandler    POST /product/upload    guarded ("product", "create")
//   MakePutHandler       PUT  /product/{id}      guarded ("product", "update")
//
// The download and upload paths are mounted before "/product/{id}". The
// upload accepts a request body of up to kUploadListenerBodyBytes
// (csv_transport.h), more than the listener's usual cap, and checks the
// token and the grant from the headers before its body is read.
#pragma once

#include <memory>

#include "internal/app/domain.h"
#include "internal/options/validator.h"
#include "internal/product/csv_transport.h"
#include "internal/product/repository.h"
#include "internal/product/service.h"
#include "internal/product/transport.h"

namespace quelmar::product {

class Domain final : public app::Domain {
 public:
  // `options` checks the option pairs of bodies; it must outlive the domain.
  Domain(const app::Deps& deps, const options::OptionValuesValidator& options);

  [[nodiscard]] httpkit::Router MakeHandler() const;
  [[nodiscard]] httpkit::Router MakeDownloadHandler() const;
  [[nodiscard]] httpkit::Router MakeUploadHandler() const;
  [[nodiscard]] httpkit::Router MakePutHandler() const;
  void Mount(httpkit::Router& top) const override;
  app::Indexes DeclaredIndexes() const override { return {"product", ProductIndexes()}; }

  // The product query that sales and purchasing read products through.
  const ProductReader& Reader() const { return *repository_; }

 private:
  const app::Deps deps_;
  const std::shared_ptr<const ProductReaderRepository> repository_;
  const ProductReaderService reader_;
  const ProductWriterService writer_;
  const httpkit::ListQuery<GetProductRequest> list_decoder_ = GetProductRequestDecoder();
  const httpkit::ListQuery<DownloadProductRequest> download_decoder_ = DownloadProductRequestDecoder();
  const CreateProductRequestDecoder create_decoder_;
  const UpdateProductRequestDecoder update_decoder_;
};

}  // namespace quelmar::product
