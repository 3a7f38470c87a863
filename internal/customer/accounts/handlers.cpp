/*
 * Wires the ledger list to its route: the access guard, the query decoder and the endpoint bound
 * to the reader service become one router.
 */
#include "internal/customer/accounts/handlers.h"

namespace quelmar::customer::accounts {

Domain::Domain(const app::Deps& deps) : deps_(deps), reader_(deps.db), creator_(deps.db) {}

httpkit::Router Domain::MakeHandler() const {
  return httpkit::Router().Handle("/customer/accounts", {"GET"},
                                  app::Guarded(deps_, {"customer_accounts", "read"}, list_decoder_,
                                               app::Bind(GetCustomerAccountEndpoint, reader_)));
}

}  // namespace quelmar::customer::accounts
