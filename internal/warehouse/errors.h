// The named errors of the warehouse domain, for its own layers and for every
// domain that reports a fact about warehouses.
#pragma once

#include "internal/core/status.h"

namespace quelmar::warehouse {

// No live warehouse with the id asked for.
inline const ErrorKind ErrWarehouseNotFound{"warehouse Not Found"};

}  // namespace quelmar::warehouse
