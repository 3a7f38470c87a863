/*
 * Wires the sales-return services together and puts both routes behind their permission checks.
 */
#include "internal/order_return/handlers.h"

#include "internal/order_return/endpoint.h"

namespace quelmar::order_return {

// The creator is given orders_ and ledger_, so these must stay declared before it in the class:
// members are built in declaration order, whatever the order of this list.
Domain::Domain(const app::Deps& deps, const customer::CustomerReaderService& customers,
               const customer::accounts::CustomerAccountsWriter& ledger, const Clock* clock)
    : deps_(deps),
      orders_(deps.db),
      ledger_(ledger),
      reader_(deps.db, customers),
      creator_(deps.db, deps.queue, orders_, ledger_, clock) {}

httpkit::Router Domain::MakeHandler() const {
  return httpkit::Router()
      .Handle("/sales-return", {"POST"},
              app::Guarded(deps_, {"returns", "create"}, create_decoder_,
                           app::Bind(CreateSalesReturnEndpoint, creator_)))
      .Handle("/sales-return", {"GET"},
              app::Guarded(deps_, {"returns", "read"}, list_decoder_, app::Bind(GetSalesReturnEndpoint, reader_)));
}

}  // namespace quelmar::order_return
