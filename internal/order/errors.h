// The named errors of the sales-order domain.
#pragma once

#include "internal/core/status.h"

namespace quelmar::order {

// No order with the id asked for: "order not found with id N, order not found".
inline const ErrorKind ErrOrderNotFound{"order not found"};
// Added payments that would take the paid amount above the order's total.
inline const ErrorKind ErrPaymentExceedsTotal{"payment amount exceeds the total amount"};
// A fault the client can mend (an unknown product or customer, a line sold
// under its cost, a payment of 0 or less). Its own text is empty: an error
// of this kind carries the whole message the client reads.
inline const ErrorKind ErrClientFault{""};

}  // namespace quelmar::order
