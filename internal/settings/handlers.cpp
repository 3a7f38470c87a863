#include "internal/settings/handlers.h"

#include <memory>

#include "internal/auth/auth_endpoint.h"
#include "internal/httpkit/server.h"
#include "internal/settings/endpoint.h"
#include "internal/settings/logo.h"
#include "internal/settings/transport.h"

namespace quelmar::settings {

httpkit::Router MakeHandler(httpkit::LoggerPtr logger, db::Database& db, const auth::TokenVerifier& tokens,
                            auth::PermissionManager& permissions) {
  // The services and the validator live as long as the routes that use them.
  auto reader = std::make_shared<SettingsReaderService>(db);
  auto writer = std::make_shared<SettingsWriterService>(db);
  auto validator = std::make_shared<httpkit::JsonSchemaValidator>(kUpdateSettingsSchema);

  httpkit::Router router;
  router.Handle("/settings", {"GET"},
                httpkit::NewServer(
                    [reader, guard = auth::NewAuthEndpoint(tokens, permissions, GetSettingsEndpoint(*reader),
                                                           "settings", "read")](
                        httpkit::RequestContext& ctx, GetSettingsRequest& req) mutable { return guard(ctx, req); },
                    GetSettingsRequestDecoder, httpkit::EncodeJSONResponse, logger));
  router.Handle(
      "/settings", {"PUT"},
      httpkit::NewServer(
          [writer, guard = auth::NewAuthEndpoint(tokens, permissions, UpdateSettingsEndpoint(*writer), "settings",
                                                 "update")](httpkit::RequestContext& ctx,
                                                            UpdateSettingsRequest& req) mutable {
            return guard(ctx, req);
          },
          [validator](const httpkit::Request& req) { return UpdateSettingsRequestDecoder(*validator)(req); },
          httpkit::EncodeJSONResponse, logger));
  return router;
}

httpkit::Router MakeLogoImageUploadHandler(httpkit::LoggerPtr logger, db::Database& db,
                                           const auth::TokenVerifier& tokens, auth::PermissionManager& permissions) {
  auto writer = std::make_shared<SettingsWriterService>(db);
  // A picture body: its own cap, and the token and grant checked from the
  // headers before the body is read.
  httpkit::RouteOptions body;
  body.max_body_bytes = kLogoUploadBodyBytes;
  body.before_body = auth::AuthorizeHead(tokens, permissions, "settings", "update", logger);
  httpkit::Router router;
  router.Handle("/settings/logo-image", {"POST"},
                httpkit::NewServer(
                    [writer, guard = auth::NewAuthEndpoint(tokens, permissions, UploadLogoImageEndpoint(*writer),
                                                           "settings", "update")](
                        httpkit::RequestContext& ctx, UploadLogoImageRequest& req) mutable { return guard(ctx, req); },
                    UploadLogoImageRequestDecoder, httpkit::EncodeJSONResponse, logger),
                std::move(body));
  return router;
}

}  // namespace quelmar::settings
