// The payment-method domain, as the server assembles it.
//
//   MakePaymentMethodHandler  GET  /payment-methods        guarded ("order", "read")
//                             POST /payment-methods        guarded ("order", "create")
//   MakePutHandler            PUT  /payment-methods/{id}   guarded ("order", "update")
//
// Any other method on these paths answers 405.
#pragma once

#include "internal/app/domain.h"
#include "internal/payment_method/service.h"
#include "internal/payment_method/transport.h"

namespace quelmar::payment_method {

class Domain final : public app::Domain {
 public:
  explicit Domain(const app::Deps& deps) : deps_(deps), service_(deps.db) {}

  [[nodiscard]] httpkit::Router MakePaymentMethodHandler() const;
  [[nodiscard]] httpkit::Router MakePutHandler() const;
  void Mount(httpkit::Router& top) const override {
    top.Include(MakePaymentMethodHandler());
    top.Include(MakePutHandler());
  }

 private:
  const app::Deps deps_;
  const PaymentMethodService service_;
  const httpkit::ListQuery<GetPaymentMethodRequest> list_decoder_ = GetPaymentMethodRequestDecoder();
  const httpkit::JsonBodyDecoder<CreatePaymentMethodRequest> create_decoder_ = CreatePaymentMethodRequestDecoder();
  const httpkit::BodyWithPathId<UpdatePaymentMethodRequest> update_decoder_ = UpdatePaymentMethodRequestDecoder();
};

}  // namespace quelmar::payment_method
