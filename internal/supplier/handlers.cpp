/*
 * Builds the supplier reader and writer on one database and routes requests to them, each route
 * behind its own permission. Reading goes to reader_, while creation and update share writer_. The
 * path with an id has a router of its own, and Mount in the header joins the two.
 */
#include "internal/supplier/handlers.h"

namespace quelmar::supplier {

Domain::Domain(const app::Deps& deps, const Clock* clock)
    : deps_(deps), reader_(deps.db), writer_(deps.db, clock) {}

httpkit::Router Domain::MakeHandler() const {
  return httpkit::Router()
      .Handle("/supplier", {"GET"},
              app::Guarded(deps_, {"supplier", "read"}, list_decoder_, app::Bind(GetSupplierEndpoint, reader_)))
      .Handle("/supplier", {"POST"},
              app::Guarded(deps_, {"supplier", "create"}, create_decoder_,
                           app::Bind(CreateSupplierEndpoint, writer_)));
}

httpkit::Router Domain::MakePutHandler() const {
  return httpkit::Router().Handle(
      "/supplier/{id}", {"PUT"},
      app::Guarded(deps_, {"supplier", "update"}, update_decoder_, app::Bind(UpdateSupplierEndpoint, writer_)));
}

}  // namespace quelmar::supplier
