#include "internal/inventory_adjustment/handlers.h"

#include <memory>

#include "internal/auth/auth_endpoint.h"
#include "internal/httpkit/server.h"
#include "internal/inventory_adjustment/endpoint.h"
#include "internal/inventory_adjustment/service.h"
#include "internal/inventory_adjustment/transport.h"

namespace quelmar::inventory_adjustment {

namespace {

// The services behind the two endpoints, kept alive by the routes.
struct Services final : AdjustmentLister, AdjustmentCreator {
  Services(db::Database& db, taskqueue::Queue& queue) : finder(db), reader(finder), creator(db, queue) {}
  Result<InventoryAdjustmentResponse> FindAdjustments(const FindAdjustmentParams& p) const override {
    return reader.FindAdjustments(p);
  }
  Result<Adjustment> CreateAdjustment(const SaveAdjustmentParams& p) const override {
    return creator.CreateAdjustment(p);
  }
  ReaderRepositoryFinder finder;
  InventoryAdjustmentReaderService reader;
  AdjustmentCreatorService creator;
};

template <typename Step>
struct Holding {
  std::shared_ptr<Services> services;
  Step step;
  template <typename... Args>
  auto operator()(Args&... args) const {
    return step(args...);
  }
};

}  // namespace

httpkit::Router MakeHandler(httpkit::LoggerPtr logger, db::Database& db, taskqueue::Queue& queue,
                            const auth::TokenVerifier& tokens, auth::PermissionManager& permissions) {
  auto services = std::make_shared<Services>(db, queue);
  auto list = auth::NewAuthEndpoint(
      tokens, permissions, Holding<GetAdjustmentEndpoint>{services, GetAdjustmentEndpoint(*services)}, "product",
      "read");
  auto create = auth::NewAuthEndpoint(
      tokens, permissions, Holding<CreateAdjustmentEndpoint>{services, CreateAdjustmentEndpoint(*services)},
      "product", "create");
  httpkit::Router router;
  router.Handle("/inventory-adjustment", {"GET"},
                httpkit::NewServer(list, GetAdjustmentRequestDecoder, httpkit::EncodeJSONResponse, logger));
  router.Handle("/inventory-adjustment", {"POST"},
                httpkit::NewServer(create, CreateAdjustmentRequestDecoder, httpkit::EncodeJSONResponse, logger));
  return router;
}

}  // namespace quelmar::inventory_adjustment
