// The named errors of the customer domain.
#pragma once

#include "internal/core/status.h"

namespace quelmar::customer {

// No customer with the id asked for.
inline const ErrorKind ErrCustomerNotFound{"customer Not Found"};

}  // namespace quelmar::customer
