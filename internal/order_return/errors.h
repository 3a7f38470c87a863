// The named errors of the sales returns.
#pragma once

#include "internal/core/status.h"

namespace quelmar::order_return {

// A return the client can mend (an unknown order, a product the order did
// not sell, a quantity or price out of bounds). The error of this kind
// carries the text the client reads.
inline const ErrorKind ErrClientFault{"sales return refused"};

}  // namespace quelmar::order_return
