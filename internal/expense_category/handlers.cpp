/*
 * Joins the category routes to the code that serves them: app::Guarded ties a permission pair, a
 * decoder and an endpoint bound to the one service_ into a handler. Every pair names "expense", so
 * a right granted there covers the categories too.
 */
#include "internal/expense_category/handlers.h"

namespace quelmar::expense_category {

httpkit::Router Domain::MakeExpenseCategoryHandler() const {
  return httpkit::Router()
      .Handle("/expense-categories", {"GET"},
              app::Guarded(deps_, {"expense", "read"}, list_decoder_, app::Bind(GetExpenseCategoryEndpoint, service_)))
      .Handle("/expense-categories", {"POST"},
              app::Guarded(deps_, {"expense", "create"}, create_decoder_,
                           app::Bind(CreateExpenseCategoryEndpoint, service_)));
}

httpkit::Router Domain::MakePutHandler() const {
  return httpkit::Router().Handle("/expense-categories/{id}", {"PUT"},
                                  app::Guarded(deps_, {"expense", "update"}, update_decoder_,
                                               app::Bind(UpdateExpenseCategoryEndpoint, service_)));
}

}  // namespace quelmar::expense_category
