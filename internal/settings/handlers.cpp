/*
 * Builds the routers for the settings routes, joining to each one a permission, a request decoder
 * and an endpoint bound to the reading or the writing service.
 */
#include "internal/settings/handlers.h"

#include "internal/settings/endpoint.h"
#include "internal/settings/logo.h"

namespace quelmar::settings {

httpkit::Router Domain::MakeHandler() const {
  httpkit::Router router;
  router.Handle("/settings", {"GET"},
                app::Guarded(deps_, {"settings", "read"}, GetSettingsRequestDecoder,
                             app::Bind(GetSettingsEndpoint, reader_)));
  router.Handle("/settings", {"PUT"},
                app::Guarded(deps_, {"settings", "update"}, update_decoder_, app::Bind(UpdateSettingsEndpoint, writer_)));
  return router;
}

httpkit::Router Domain::MakeLogoImageUploadHandler() const {
  httpkit::Router router;
  // Storing a logo also changes the settings row, hence the update permission. The body limit
  // comes to 2,097,152 + 65,536 = 2,162,688 bytes.
  router.Handle("/settings/logo-image", {"POST"},
                app::Guarded(deps_, {"settings", "update"}, UploadLogoImageRequestDecoder,
                             app::Bind(UploadLogoImageEndpoint, writer_)),
                app::LargeBody(deps_, {"settings", "update"}, kLogoUploadBodyBytes));
  return router;
}

}  // namespace quelmar::settings
