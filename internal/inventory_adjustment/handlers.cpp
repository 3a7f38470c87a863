#include "internal/inventory_adjustment/handlers.h"

#include "internal/inventory_adjustment/endpoint.h"

namespace quelmar::inventory_adjustment {

Domain::Domain(const app::Deps& deps, const Clock* local_clock)
    : deps_(deps), reader_(deps.db), creator_(deps.db, deps.queue, local_clock), stock_reader_(deps.db) {}

httpkit::Router Domain::MakeHandler() const {
  httpkit::Router router;
  router.Handle("/inventory-adjustment", {"GET"},
                app::Guarded(deps_, {"product", "read"}, list_decoder_, app::Bind(GetAdjustmentEndpoint, reader_)));
  router.Handle("/inventory-adjustment", {"POST"},
                app::Guarded(deps_, {"product", "create"}, create_decoder_, app::Bind(CreateAdjustmentEndpoint, creator_)));
  return router;
}

}  // namespace quelmar::inventory_adjustment
