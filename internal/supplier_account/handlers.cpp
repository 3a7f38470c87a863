/*
 * Ties the ledger's routes to their permission, request decoder and endpoint, with one set of
 * services built from the shared dependencies.
 */
#include "internal/supplier_account/handlers.h"

namespace quelmar::supplier_account {

// Both readers and the creator work on the same database; the clock goes to the creator alone,
// since reading stamps nothing.
Domain::Domain(const app::Deps& deps, const Clock* clock)
    : deps_(deps), ledger_reader_(deps.db), reader_(deps.db), creator_(deps.db, clock) {}

httpkit::Router Domain::MakeHandler() const {
  return httpkit::Router()
      .Handle("/supplier-account", {"GET"},
              app::Guarded(deps_, {"supplier", "read"}, list_decoder_,
                           app::Bind(GetSupplierAccountEndpoint, reader_)))
      .Handle("/supplier-account", {"POST"},
              app::Guarded(deps_, {"supplier", "create"}, create_decoder_,
                           app::Bind(CreateSupplierAccountEndpoint, creator_)));
}

httpkit::Router Domain::MakeDownloadHandler() const {
  // Unlike the other routes, this one names its own encoder, because the answer is a statement
  // file.
  return httpkit::Router().Handle(
      "/supplier-account/download", {"GET"},
      app::Guarded(deps_, {"supplier", "read"}, download_decoder_,
                   app::Bind(DownloadSupplierAccountEndpoint, reader_),
                   encodeDownloadResponse),
      app::Download());
}

}  // namespace quelmar::supplier_account
