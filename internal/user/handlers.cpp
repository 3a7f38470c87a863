/*
 * Joins each user route to its decoder and to an endpoint bound to the readers or the service.
 * Every route but the login goes through app::Guarded with the resource and action it needs.
 */
#include "internal/user/handlers.h"

namespace quelmar::user {

// readers_ keeps a reference to the member users_, so users_ must stay declared before it, and a
// copy of readers_ is usable only while this domain lives.
Domain::Domain(const app::Deps& deps, const auth::TokenManager& tokens, const Clock* today)
    : deps_(deps),
      users_(deps.db, today),
      readers_{users_, tokens, deps.permissions},
      service_(deps.db, deps.permissions) {}

httpkit::Router Domain::MakeLoginHandler() const {
  httpkit::Router router;
  router.Handle("/user/login", {"POST"},
                httpkit::NewServer(app::Bind(UserLoginEndpoint, readers_), login_decoder_, httpkit::EncodeJSONResponse,
                                   deps_.logger));
  return router;
}

httpkit::Router Domain::MakeUserHandler() const {
  httpkit::Router router;
  router.Handle("/user", {"GET"},
                app::Guarded(deps_, {"user", "read"}, list_decoder_, app::Bind(GetUserEndpoint, readers_)));
  router.Handle("/user", {"POST"},
                app::Guarded(deps_, {"user", "create"}, create_decoder_, app::Bind(CreateUserEndpoint, service_)));
  return router;
}

httpkit::Router Domain::MakePutHandler() const {
  httpkit::Router router;
  router.Handle("/user/{id}", {"PUT"},
                app::Guarded(deps_, {"user", "update"}, update_decoder_, app::Bind(UpdateUserEndpoint, service_)));
  return router;
}

}  // namespace quelmar::user
