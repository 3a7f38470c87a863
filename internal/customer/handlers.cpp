/*
 * Ties each customer route to its permission, decoder, endpoint and service. Reads are bound to
 * the reader and writes to the writer, both built on the one database of `deps`.
 */
#include "internal/customer/handlers.h"

namespace quelmar::customer {

Domain::Domain(const app::Deps& deps) : deps_(deps), reader_(deps.db), writer_(deps.db) {}

httpkit::Router Domain::MakeHandler() const {
  return httpkit::Router()
      .Handle("/customer", {"GET"},
              app::Guarded(deps_, {"customer", "read"}, list_decoder_, app::Bind(GetCustomerEndpoint, reader_)))
      .Handle("/customer", {"POST"},
              app::Guarded(deps_, {"customer", "create"}, create_decoder_, app::Bind(CreateCustomerEndpoint, writer_)));
}

// Shares the list's decoder and permission, so it takes the same query as GET /customer. It names
// an encoder of its own because the answer is file bytes.
httpkit::Router Domain::MakeDownloadHandler() const {
  return httpkit::Router().Handle("/customer/download", {"GET"},
                                  app::Guarded(deps_, {"customer", "read"}, list_decoder_,
                                               app::Bind(DownloadCustomerEndpoint, reader_), encodeDownloadResponse),
                                  app::Download());
}

httpkit::Router Domain::MakePutHandler() const {
  return httpkit::Router().Handle(
      "/customer/{id}", {"PUT"},
      app::Guarded(deps_, {"customer", "update"}, update_decoder_, app::Bind(UpdateCustomerEndpoint, writer_)));
}

}  // namespace quelmar::customer
