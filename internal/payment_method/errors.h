// The named errors of the payment methods.
#pragma once

#include "internal/core/status.h"

namespace quelmar::payment_method {

// Another method already has the name.
inline const ErrorKind ErrPaymentMethodAlreadyExists{"payment method already exists"};
// No method with the id asked for.
inline const ErrorKind ErrPaymentMethodNotFound{"payment method not found"};

}  // namespace quelmar::payment_method
