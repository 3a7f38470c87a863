// The named errors of the purchases. The endpoints answer each with 400 and
// the error's full text; warehouse::ErrWarehouseNotFound and
// kErrAmountOutOfRange also answer 400 at the creation.
#pragma once

#include "internal/core/status.h"

namespace quelmar::purchase {

// A line names no live product ("no product found with id 7, not found").
inline const ErrorKind ErrNotFound{"not found"};
// No live purchase with the id asked for.
inline const ErrorKind ErrPurchaseNotFound{"purchase not found"};
// Payments above the invoice amount (by more than kPaymentTolerance).
inline const ErrorKind ErrPaymentExceedsTotal{"payment amount exceeds the total amount"};
// A line with a negative cost or quantity given to a correction.
inline const ErrorKind ErrInvalidItemData{"invalid item data"};
// A negative payment or invoice, or payments without a supplier to owe them.
inline const ErrorKind ErrInvalidPaymentData{"invalid payment data"};

}  // namespace quelmar::purchase
