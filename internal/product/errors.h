// The named errors of the product domain, for its own layers and for every
// domain that reports a fact about products.
#pragma once

#include "internal/core/status.h"

namespace quelmar::product {

// No live product with the id asked for.
inline const ErrorKind kErrProductNotFound{"product not found"};
// A UNIQUE refusal of a product or option-row write: "product already
// exists: <database message>".
inline const ErrorKind kErrProductAlreadyExists{"product already exists"};
// A creation whose SKU code or barcode is taken, after every attempt.
inline const ErrorKind kErrProductAlreadyExist{"product already exist"};

}  // namespace quelmar::product
