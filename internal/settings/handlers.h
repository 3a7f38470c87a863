// Route makers of the business settings: GET and PUT /settings, and
// POST /settings/logo-image.
#pragma once

#include "internal/auth/jwt.h"
#include "internal/auth/permission.h"
#include "internal/database/database.h"
#include "internal/httpkit/logger.h"
#include "internal/httpkit/router.h"

namespace quelmar::settings {

httpkit::Router MakeHandler(httpkit::LoggerPtr logger, db::Database& db, const auth::TokenVerifier& tokens,
                            auth::PermissionManager& permissions);

httpkit::Router MakeLogoImageUploadHandler(httpkit::LoggerPtr logger, db::Database& db,
                                           const auth::TokenVerifier& tokens, auth::PermissionManager& permissions);

}  // namespace quelmar::settings
