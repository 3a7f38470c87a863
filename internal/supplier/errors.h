// The named errors of the suppliers.
#pragma once

#include "internal/core/status.h"

namespace quelmar::supplier {

// A code, e-mail or phone that another supplier has (empty texts included).
inline const ErrorKind ErrUniqueConstraintViolation{"unique constraint violation"};
// No supplier with the id asked for.
inline const ErrorKind ErrSupplierNotFound{"supplier not found"};

}  // namespace quelmar::supplier
