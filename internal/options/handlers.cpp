#include "internal/options/handlers.h"

#include <memory>

#include "internal/auth/auth_endpoint.h"
#include "internal/httpkit/server.h"
#include "internal/options/endpoint.h"
#include "internal/options/transport.h"

namespace quelmar::options {

httpkit::Router MakeHandler(httpkit::LoggerPtr logger, db::Database& db, const auth::TokenVerifier& tokens,
                            auth::PermissionManager& permissions) {
  auto service = std::make_shared<const OptionsReaderService>(NewOptionReaderRepository(db));
  auto list = auth::NewAuthEndpoint(tokens, permissions, GetOptionsEndpoint(service), "product", "read");
  httpkit::Router router;
  router.Handle("/options", {"GET"},
                httpkit::NewServer(list, GetOptionsRequestDecoder(), httpkit::EncodeJSONResponse, logger));
  return router;
}

}  // namespace quelmar::options
