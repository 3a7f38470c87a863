#include "internal/product/handlers.h"

#include <memory>

#include "internal/auth/auth_endpoint.h"
#include "internal/httpkit/server.h"
#include "internal/options/repository.h"
#include "internal/product/csv_endpoint.h"
#include "internal/product/csv_transport.h"
#include "internal/options/validator.h"
#include "internal/product/endpoint.h"
#include "internal/product/repository.h"
#include "internal/product/service.h"
#include "internal/product/transport.h"

namespace quelmar::product {
namespace {

std::shared_ptr<const options::OptionValuesValidator> NewOptionValidator(db::Database& db) {
  return std::make_shared<const options::OptionValueBelongsToOptionValidator>(
      options::NewOptionReaderRepository(db));
}

}  // namespace

httpkit::Router MakeHandler(httpkit::LoggerPtr logger, db::Database& db, const auth::TokenVerifier& tokens,
                            auth::PermissionManager& permissions) {
  // Readers share the database's one search index and valuation cache.
  auto reader = std::make_shared<const ProductReaderService>(NewProductReaderRepository(db));
  auto writer =
      std::make_shared<const ProductWriterService>(NewProductWriter(db), NewProductReaderRepository(db));

  auto list = auth::NewAuthEndpoint(tokens, permissions, GetProductEndpoint(reader), "product", "read");
  auto create = auth::NewAuthEndpoint(tokens, permissions, CreateProductEndpoint(writer), "product", "create");

  httpkit::Router router;
  router.Handle("/product", {"GET"},
                httpkit::NewServer(list, GetProductRequestDecoder(), httpkit::EncodeJSONResponse, logger));
  router.Handle("/product", {"POST"},
                httpkit::NewServer(create, CreateProductRequestDecoder(NewOptionValidator(db)),
                                   httpkit::EncodeJSONResponse, logger));
  return router;
}

httpkit::Router MakeDownloadHandler(httpkit::LoggerPtr logger, db::Database& db, const auth::TokenVerifier& tokens,
                                    auth::PermissionManager& permissions) {
  auto reader = std::make_shared<const ProductReaderService>(NewProductReaderRepository(db));
  auto download =
      auth::NewAuthEndpoint(tokens, permissions, DownloadProductEndpoint(reader), "product", "read");

  httpkit::Router router;
  router.Handle("/product/download", {"GET"},
                httpkit::NewServer(download, DownloadProductRequestDecoder, encodeDownloadResponse, logger));
  return router;
}

httpkit::Router MakeUploadHandler(httpkit::LoggerPtr logger, db::Database& db, const auth::TokenVerifier& tokens,
                                  auth::PermissionManager& permissions) {
  auto writer =
      std::make_shared<const ProductWriterService>(NewProductWriter(db), NewProductReaderRepository(db));
  auto upload = auth::NewAuthEndpoint(tokens, permissions, UploadProductEndpoint(writer), "product", "create");

  // The upload's body may be large: its own cap (the route answers past
  // kMaxUploadBodyBytes), and the token and grant checked from the headers
  // before the body is read.
  httpkit::RouteOptions body;
  body.max_body_bytes = kUploadListenerBodyBytes;
  body.before_body = auth::AuthorizeHead(tokens, permissions, "product", "create", logger);

  httpkit::Router router;
  router.Handle("/product/upload", {"POST"},
                httpkit::NewServer(upload, UploadProductRequestDecoder, httpkit::EncodeJSONResponse, logger),
                std::move(body));
  return router;
}

httpkit::Router MakePutHandler(httpkit::LoggerPtr logger, db::Database& db, const auth::TokenVerifier& tokens,
                               auth::PermissionManager& permissions) {
  auto writer =
      std::make_shared<const ProductWriterService>(NewProductWriter(db), NewProductReaderRepository(db));
  auto update = auth::NewAuthEndpoint(tokens, permissions, UpdateProductEndpoint(writer), "product", "update");

  httpkit::Router router;
  router.Handle("/product/{id}", {"PUT"},
                httpkit::NewServer(update, UpdateProductRequestDecoder(NewOptionValidator(db)),
                                   httpkit::EncodeJSONResponse, logger));
  return router;
}

}  // namespace quelmar::product
