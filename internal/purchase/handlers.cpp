/*
 * Builds the purchase services from the shared dependencies and publishes the list and creation
 * routes, each as a guard, a decoder and an endpoint bound to its service.
 */
#include "internal/purchase/handlers.h"

#include "internal/purchase/endpoint.h"

namespace quelmar::purchase {

// `stock_reader_` is built from `reader_`, so `reader_` must stay declared before it: members are
// initialised in declaration order.
Domain::Domain(const app::Deps& deps, const product::ProductReader& products,
               const supplier_account::SupplierAccountReader& ledger_reader,
               const supplier_account::SupplierAccountWriter& ledger_writer, const Clock* utc_clock)
    : deps_(deps),
      reader_(deps.db),
      stock_reader_(reader_),
      creator_(deps.db, deps.queue, products, ledger_reader, ledger_writer, utc_clock) {}

httpkit::Router Domain::MakeHandler() const {
  return httpkit::Router()
      .Handle("/purchase", {"GET"},
              app::Guarded(deps_, {"purchase", "read"}, list_decoder_, app::Bind(GetPurchaseEndpoint, reader_)))
      .Handle("/purchase", {"POST"},
              app::Guarded(deps_, {"purchase", "create"}, create_decoder_,
                           app::Bind(CreatePurchaseEndpoint, creator_)));
}

}  // namespace quelmar::purchase
