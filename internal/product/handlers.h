// Route makers of the product catalogue. Each returns a Router serving its
// full paths with their methods (any other method on those paths answers
// 405):
//
//   MakeHandler     GET  /product        guarded ("product", "read")
//                   POST /product        guarded ("product", "create")
//   MakeDownloadHandler  GET  /product/download  guarded ("product", "read")
//   MakeUploadHandler    POST /product/upload    guarded ("product", "create")
//   MakePutHandler  PUT  /product/{id}   guarded ("product", "update")
//
// The download and upload paths must be mounted before "/product/{id}".
// The upload accepts a request body of up to kUploadListenerBodyBytes
// (csv_transport.h), more than the listener's usual cap: its route declares
// that cap.
//
// Every route decodes (and validates) first and checks the token and the
// permission after, so a bad request answers 400 before any token check;
// but the upload, whose body may be large, checks them from the headers
// before its body is read (401 at once without them).
// The database, the token verifier and the permission manager are borrowed:
// they must outlive the routers.
#pragma once

#include "internal/auth/jwt.h"
#include "internal/auth/permission.h"
#include "internal/database/database.h"
#include "internal/httpkit/logger.h"
#include "internal/httpkit/router.h"

namespace quelmar::product {

[[nodiscard]] httpkit::Router MakeHandler(httpkit::LoggerPtr logger, db::Database& db,
                                          const auth::TokenVerifier& tokens, auth::PermissionManager& permissions);

[[nodiscard]] httpkit::Router MakeDownloadHandler(httpkit::LoggerPtr logger, db::Database& db,
                                                  const auth::TokenVerifier& tokens,
                                                  auth::PermissionManager& permissions);

[[nodiscard]] httpkit::Router MakeUploadHandler(httpkit::LoggerPtr logger, db::Database& db,
                                                const auth::TokenVerifier& tokens,
                                                auth::PermissionManager& permissions);

[[nodiscard]] httpkit::Router MakePutHandler(httpkit::LoggerPtr logger, db::Database& db,
                                             const auth::TokenVerifier& tokens, auth::PermissionManager& permissions);

}  // namespace quelmar::product
