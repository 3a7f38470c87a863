#include "internal/user/handlers.h"

#include <memory>

#include "internal/auth/auth_endpoint.h"
#include "internal/httpkit/server.h"
#include "internal/user/endpoint.h"
#include "internal/user/transport.h"

namespace quelmar::user {

httpkit::Router MakeLoginHandler(httpkit::LoggerPtr logger, db::Database& db, const auth::TokenManager& tokens,
                                 auth::PermissionManager& permissions) {
  auto reader = std::make_shared<const UserReaderRepository>(db);
  httpkit::Router router;
  router.Handle("/user/login", {"POST"},
                httpkit::NewServer(UserLoginEndpoint(reader, tokens, permissions), LoginRequestDecoder(),
                                   httpkit::EncodeJSONResponse, logger));
  return router;
}

httpkit::Router MakeUserHandler(httpkit::LoggerPtr logger, db::Database& db, const auth::TokenManager& tokens,
                                auth::PermissionManager& permissions, const Clock* today) {
  auto reader = std::make_shared<const UserReaderRepository>(db, today);
  auto service = std::make_shared<UserService>(db, permissions);
  auto list = auth::NewAuthEndpoint(tokens, permissions, GetUserEndpoint(reader, permissions), "user", "read");
  auto create = auth::NewAuthEndpoint(tokens, permissions, CreateUserEndpoint(service), "user", "create");
  httpkit::Router router;
  router.Handle("/user", {"GET"}, httpkit::NewServer(list, GetUserRequestDecoder, httpkit::EncodeJSONResponse, logger));
  router.Handle("/user", {"POST"},
                httpkit::NewServer(create, CreateUserRequestDecoder(), httpkit::EncodeJSONResponse, logger));
  return router;
}

httpkit::Router MakePutHandler(httpkit::LoggerPtr logger, db::Database& db, const auth::TokenManager& tokens,
                               auth::PermissionManager& permissions) {
  auto service = std::make_shared<UserService>(db, permissions);
  auto update = auth::NewAuthEndpoint(tokens, permissions, UpdateUserEndpoint(service), "user", "update");
  httpkit::Router router;
  router.Handle("/user/{id}", {"PUT"},
                httpkit::NewServer(update, updateUserRequestDecoder(), httpkit::EncodeJSONResponse, logger));
  return router;
}

}  // namespace quelmar::user
