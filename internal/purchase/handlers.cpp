#include "internal/purchase/handlers.h"

#include "internal/purchase/endpoint.h"

namespace quelmar::purchase {

Domain::Domain(const app::Deps& deps, const product::ProductReader& products,
               const supplier_account::SupplierAccountReader& ledger_reader,
               const supplier_account::SupplierAccountWriter& ledger_writer, const Clock* utc_clock)
    : deps_(deps),
      reader_(deps.db),
      stock_reader_(reader_),
      creator_(deps.db, deps.queue, products, ledger_reader, ledger_writer, utc_clock),
      updater_(deps.db, ledger_reader, ledger_writer, utc_clock),
      deleter_(deps.db, ledger_writer) {}

httpkit::Router Domain::MakeHandler() const {
  return httpkit::Router()
      .Handle("/purchase", {"GET"},
              app::Guarded(deps_, {"purchase", "read"}, list_decoder_, app::Bind(GetPurchaseEndpoint, reader_)))
      .Handle("/purchase", {"POST"},
              app::Guarded(deps_, {"purchase", "create"}, create_decoder_,
                           app::Bind(CreatePurchaseEndpoint, creator_)));
}

httpkit::Router Domain::MakeUpdateHandler() const {
  return httpkit::Router()
      .Handle("/purchase/{id}", {"PUT"},
              app::Guarded(deps_, {"purchase", "update"}, update_decoder_,
                           app::Bind(UpdatePurchaseEndpoint, updater_)))
      .Handle("/purchase/{id}", {"DELETE"},
              app::Guarded(deps_, {"purchase", "delete"}, delete_decoder_,
                           app::Bind(DeletePurchaseEndpoint, deleter_)));
}

}  // namespace quelmar::purchase
