/*
 * Builds the option router: one guarded GET route wired from the dependencies, decoder and service
 * the domain holds.
 */
#include "internal/options/handlers.h"

namespace quelmar::options {

httpkit::Router Domain::MakeHandler() const {
  httpkit::Router router;
  router.Handle("/options", {"GET"},
                app::Guarded(deps_, {"product", "read"}, list_decoder_, app::Bind(GetOptionsEndpoint, service_)));
  return router;
}

}  // namespace quelmar::options
