/*
 * Builds the payment-method routes by joining, for each, a permission pair, a decoder and an
 * endpoint bound to the domain's service.
 */
#include "internal/payment_method/handlers.h"

namespace quelmar::payment_method {

httpkit::Router Domain::MakePaymentMethodHandler() const {
  // GET and POST share a path but are registered apart, because each has its own permission,
  // decoder and endpoint.
  return httpkit::Router()
      .Handle("/payment-methods", {"GET"},
              app::Guarded(deps_, {"order", "read"}, list_decoder_, app::Bind(GetPaymentMethodEndpoint, service_)))
      .Handle("/payment-methods", {"POST"}, app::Guarded(deps_, {"order", "create"}, create_decoder_,
                                                          app::Bind(CreatePaymentMethodEndpoint, service_)));
}

httpkit::Router Domain::MakePutHandler() const {
  return httpkit::Router().Handle("/payment-methods/{id}", {"PUT"},
                                  app::Guarded(deps_, {"order", "update"}, update_decoder_,
                                               app::Bind(UpdatePaymentMethodEndpoint, service_)));
}

}  // namespace quelmar::payment_method
